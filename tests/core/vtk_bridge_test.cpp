// Mesh arrays to and from vtkPolyData, colour arrays and object pipelines.
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "tests/support/test_support.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkUnsignedCharArray.h>

namespace {

using testsupport::ModelTest;

// The tests pass meshes through vtkPolyData and back, some with plain arrays and some with the
// global model, which they fill through setModel or polyDataToModel. The plain-array calls are
// given the room available and must respect it.
class VtkBridgeTest : public ModelTest {};

// Builds a row of unit quads that share no points, so n quads have 4 * n points. The cells have
// four corners on purpose: they are polygons the triangle arrays cannot hold.
vtkSmartPointer<vtkPolyData> quadPolyData(int quads) {
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> pts;
  vtkNew<vtkCellArray> cells;
  for (int q = 0; q < quads; ++q) {
    vtkIdType base = pts->GetNumberOfPoints();
    pts->InsertNextPoint(q, 0, 0);
    pts->InsertNextPoint(q + 1, 0, 0);
    pts->InsertNextPoint(q + 1, 1, 0);
    pts->InsertNextPoint(q, 1, 0);
    vtkIdType ids[4] = {base, base + 1, base + 2, base + 3};
    cells->InsertNextCell(4, ids);
  }
  pd->SetPoints(pts);
  pd->SetPolys(cells);
  return pd;
}

TEST_F(VtkBridgeTest, RoundTripKeepsPositionsTrianglesAndColoursExactly) {
  // Tiny, huge and non-terminating values would show a rounding or a detour through text; the
  // comparisons below are exact.
  const std::vector<Vector3f> v = {{0.1f, 0.2f, 0.3f}, {1e-7f, -3.5f, 2e8f}, {7, 8, 9}, {-1, -2, -3}};
  const std::vector<int> t = {0, 1, 2, 2, 1, 3};
  const std::vector<ColorRGBA> c = {{0.1f, 0.2f, 0.3f, 0.5f}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0.33f, 0.66f, 0.99f, 1}};
  vtkSmartPointer<vtkPolyData> pd;
  ASSERT_TRUE(meshToPolyData(pd, c.data(), v.data(), t.data(), 4, 2));
  auto* colors = vtkFloatArray::SafeDownCast(pd->GetPointData()->GetArray("Colors"));
  ASSERT_NE(colors, nullptr);
  // Red, green and blue are stored but alpha is not, so the way back has no alpha to give. The
  // 0.75 preset in c2 must therefore survive.
  EXPECT_EQ(colors->GetNumberOfComponents(), 3);
  EXPECT_TRUE(hasColorArray(pd));

  std::vector<Vector3f> v2(4);
  std::vector<int> t2(6, -1);
  std::vector<ColorRGBA> c2(4, ColorRGBA(0, 0, 0, 0.75f));
  int np = 0, nt = 0;
  ASSERT_TRUE(polyDataToMesh(pd, c2.data(), v2.data(), t2.data(), 4, 2, &np, &nt));
  EXPECT_EQ(np, 4);
  EXPECT_EQ(nt, 2);
  EXPECT_EQ(t2, t);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v2[i].x, v[i].x);
    EXPECT_EQ(v2[i].y, v[i].y);
    EXPECT_EQ(v2[i].z, v[i].z);
    EXPECT_EQ(c2[i].r, c[i].r);
    EXPECT_EQ(c2[i].b, c[i].b);
    EXPECT_EQ(c2[i].a, 0.75f);  // alpha is the caller's
  }
}

TEST_F(VtkBridgeTest, QuadsAndByteColoursAreNotTakenBack) {
  auto pd = quadPolyData(2);
  vtkNew<vtkUnsignedCharArray> bytes;
  bytes->SetName("Colors");
  bytes->SetNumberOfComponents(3);
  // The array has the right name and three components but holds bytes. hasColorArray accepts it,
  // while polyDataToMesh leaves the caller's 0.5 colours alone.
  for (int i = 0; i < 8; ++i) bytes->InsertNextTuple3(255, 0, 0);
  pd->GetPointData()->AddArray(bytes);
  EXPECT_TRUE(hasColorArray(pd));
  std::vector<Vector3f> v(8);
  std::vector<int> t(6, -1);
  std::vector<ColorRGBA> c(8, ColorRGBA(0.5f, 0.5f, 0.5f));
  // The preset -1 shows that the count is really written: the call succeeds with 0 triangles,
  // because quads are not split into triangles.
  int nt = -1;
  ASSERT_TRUE(polyDataToMesh(pd, c.data(), v.data(), t.data(), 8, 2, nullptr, &nt));
  EXPECT_EQ(nt, 0);
  EXPECT_EQ(c[3].r, 0.5f);
}

TEST_F(VtkBridgeTest, ArraysAreNeverWrittenBeyondTheirSize) {
  auto pd = quadPolyData(25);  // 100 points
  std::vector<Vector3f> small(3, Vector3f(-1, -1, -1));
  // There is room for 3 points and 100 are offered: the call must refuse before writing, not fill
  // what fits.
  EXPECT_FALSE(polyDataToMesh(pd, nullptr, small.data(), nullptr, 3, 0));
  EXPECT_EQ(small[0].x, -1);

  // Into the model: arrays sized from the poly data, whatever the model held before.
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  vtkSmartPointer<vtkPolyData> tri;
  const std::vector<Vector3f> v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<int> t = {0, 1, 2, 0, 2, 3, 0, 3, 4};
  ASSERT_TRUE(meshToPolyData(tri, nullptr, v.data(), t.data(), 5, 3));
  ASSERT_TRUE(polyDataToModel(tri));
  EXPECT_EQ(gVertexCount, 5);
  EXPECT_EQ(gTriangleCount, 3);
  EXPECT_EQ(gVertices[4].z, 1.0f);
  EXPECT_EQ(gTriangles[8], 4);
  // The poly data has no colour array yet, so the model ends up without colours. After
  // addUniformColorArray the same call creates them.
  EXPECT_EQ(gVertexColors, nullptr);
  // The vertices and triangles were replaced, so rings built for the former model may no longer be
  // used.
  EXPECT_EQ(gVertexRingsStale, 1);

  addUniformColorArray(tri, 0.2f, 0.4f, 0.6f);
  ASSERT_TRUE(polyDataToModel(tri));
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_EQ(gVertexColors[4].g, 0.4f);
}

TEST_F(VtkBridgeTest, PointHelpers) {
  auto pd = quadPolyData(1);
  const Vector3f three[3] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
  // Three points for a poly data of four: the mismatch leaves the points as they were, so point 0
  // still has x = 0. With a matching count they are replaced.
  overwritePolyDataPoints(pd, three, 3);
  EXPECT_EQ(pd->GetPoint(0)[0], 0.0);
  const Vector3f four[4] = {{9, 9, 9}, {8, 8, 8}, {7, 7, 7}, {6, 6, 6}};
  overwritePolyDataPoints(pd, four, 4);
  EXPECT_EQ(pd->GetPoint(3)[0], 6.0);
  Vector3f out[4];
  // The last argument is the room in the output array; 3 is too little for 4 points and the copy
  // is refused.
  EXPECT_FALSE(copyVtkPoints(pd->GetPoints(), out, 3));
  EXPECT_TRUE(copyVtkPoints(pd->GetPoints(), out, 4));
  EXPECT_EQ(out[1].y, 8.0f);
}

TEST_F(VtkBridgeTest, MergeOldNewVerticesColoursEachPart) {
  std::vector<Vector3f> v(15);
  for (int i = 0; i < 15; ++i) v[i] = Vector3f(float(i), 0, 0);
  testsupport::setModel(v, {});
  // The split takes its border from this count: vertices 0 to 9 go to oldPart and 10 to 14 to
  // newPart, so newPart[0] is vertex 10.
  gOldVertexCount = 10;
  gVertexColors = newArrayNoThrow<ColorRGBA>(15);
  for (int i = 0; i < 15; ++i) gVertexColors[i] = ColorRGBA(i / 20.0f, 0, 0, 0.5f);
  Vector3f oldPart[10], newPart[5];
  splitOldNewVertices(oldPart, newPart);
  EXPECT_EQ(newPart[0].x, 10.0f);
  newPart[0].y = 3;
  mergeOldNewVertices(10, oldPart, newPart, 5);
  EXPECT_EQ(gVertices[10].y, 3.0f);
  EXPECT_EQ(gVertexColors[9].r, 0.0f);
  // Each part takes one colour. Vertex 10 had red 10 / 20 and now has the 13 / 20 that vertex 13
  // held; vertex 9 drops from 9 / 20 to 0. Alpha becomes 1 in place of 0.5.
  EXPECT_EQ(gVertexColors[10].r, 13 / 20.0f);
  EXPECT_EQ(gVertexColors[14].a, 1.0f);
}

TEST_F(VtkBridgeTest, PipelinesReleaseClean) {
  gObjectPipelines = new ObjectPipeline[3];
  gObjectPipelineCount = 2;
  for (int i = 0; i < 2; ++i) {
    ObjectPipeline& p = gObjectPipelines[i];
    const std::vector<Vector3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<int> t = {0, 1, 2};
    vtkSmartPointer<vtkPolyData> pd;
    ASSERT_TRUE(meshToPolyData(pd, nullptr, v.data(), t.data(), 3, 1));
    // A deep copy gives the pipeline its own data, independent of pd, which goes away at the end
    // of each pass.
    p.surface->DeepCopy(pd);
    p.normals->SetInputData(p.surface);
    // Runs the filter now, so that its output holds points and the emptiness checked after
    // releasePipelineData means something.
    p.normals->Update();
  }
  releasePipelineData(gObjectPipelines);
  EXPECT_EQ(gObjectPipelines[0].surface->GetNumberOfPoints(), 0);
  EXPECT_EQ(gObjectPipelines[1].normals->GetOutput()->GetNumberOfPoints(), 0);
  freeObjectPipelines();
  EXPECT_EQ(gObjectPipelines, nullptr);
  // Freeing clears the pointer but keeps the count, so the count alone does not prove that
  // pipelines exist. resetScene is what brings it to 0.
  EXPECT_EQ(gObjectPipelineCount, 2);
  resetScene(false);
  EXPECT_EQ(gObjectPipelineCount, 0);
}

}  // namespace

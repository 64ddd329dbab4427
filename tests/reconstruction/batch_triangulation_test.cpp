// Batch 2D triangulation of the object list: each object gives what vtkDelaunay2D (and the
// clean pass) gives when run directly on its points in its file coordinates, moved back to
// where the object sits; the surfaces show together in the objects' colours with the list
// kept; lists and objects that give no triangle leave the model alone.
#include "reconstruction/batch_triangulation.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/palette.h"
#include "core/vtk_bridge.h"
#include "reconstruction/batch_objects.h"
#include "reconstruction/surface_reconstruction.h"
#include "tests/reconstruction/batch_list_fixture.h"
#include "tests/reconstruction/mesh_poly_data.h"
#include "tests/support/test_support.h"

#include <vtkCleanPolyData.h>
#include <vtkDelaunay2D.h>
#include <vtkMatrix4x4.h>
#include <vtkIdList.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A wavy height field over a jittered n x n grid (a scan seen from +z in its own frame).
std::vector<Vector3f> scan(int n, float phase) {
  std::vector<Vector3f> v;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      v.emplace_back(i + 0.2f * std::sin(7.0f * j + i + phase), j + 0.15f * std::cos(5.0f * i + j),
                     0.3f * std::sin(0.9f * i + phase));
  return v;
}

vtkSmartPointer<vtkPolyData> pointSet(const std::vector<Vector3f>& points) {
  meshgen::Mesh m;
  m.vertices = points;
  return testsupport::polyDataOf(m);
}

// vtkDelaunay2D and the clean pass run directly on the file points, then the placement
// (row order, as in a PTS file) applied to the result.
vtkSmartPointer<vtkPolyData> expectedSurface(const std::vector<Vector3f>& filePoints, const float* rowMajor,
                                             double alpha, double tolerance) {
  auto delaunay = vtkSmartPointer<vtkDelaunay2D>::New();
  delaunay->SetInputData(pointSet(filePoints));
  delaunay->SetAlpha(alpha);
  delaunay->SetTolerance(tolerance);
  auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
  clean->SetTolerance(0.0);
  clean->ConvertLinesToPointsOn();
  clean->ConvertPolysToLinesOn();
  clean->ConvertStripsToPolysOn();
  clean->SetInputConnection(delaunay->GetOutputPort());
  auto matrix = vtkSmartPointer<vtkMatrix4x4>::New();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) matrix->SetElement(r, c, rowMajor ? rowMajor[4 * r + c] : (r == c ? 1.0 : 0.0));
  auto transform = vtkSmartPointer<vtkTransform>::New();
  transform->SetMatrix(matrix);
  auto moved = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  moved->SetInputConnection(clean->GetOutputPort());
  moved->SetTransform(transform);
  moved->Update();
  return moved->GetOutput();
}

void expectSameSurface(vtkPolyData* got, vtkPolyData* want) {
  ASSERT_EQ(got->GetNumberOfPoints(), want->GetNumberOfPoints());
  ASSERT_EQ(got->GetNumberOfPolys(), want->GetNumberOfPolys());
  for (vtkIdType i = 0; i < got->GetNumberOfPoints(); ++i) {
    double a[3], b[3];
    got->GetPoint(i, a);
    want->GetPoint(i, b);
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(a[k], b[k], 1e-4) << "point " << i;
  }
  auto a = vtkSmartPointer<vtkIdList>::New(), b = vtkSmartPointer<vtkIdList>::New();
  for (vtkIdType c = 0; c < got->GetNumberOfCells(); ++c) {
    got->GetCellPoints(c, a);
    want->GetCellPoints(c, b);
    ASSERT_EQ(a->GetNumberOfIds(), b->GetNumberOfIds());
    for (vtkIdType k = 0; k < a->GetNumberOfIds(); ++k) ASSERT_EQ(a->GetId(k), b->GetId(k)) << "cell " << c;
  }
}

void fillList(const std::vector<std::vector<Vector3f>>& objects, const std::vector<const float*>& placements) {
  BatchListBuilder list(static_cast<int>(objects.size()));
  std::string why;
  for (size_t i = 0; i < objects.size(); ++i)
    ASSERT_TRUE(list.addPointCloud(objects[i].data(), int(objects[i].size()), placements[i], why)) << why;
  list.commit();
}

class BatchTriangulationTest : public BatchListTest {};

TEST_F(BatchTriangulationTest, EachScanIsTriangulatedInItsFilePlaneAndShownInItsPlace) {
  // Scan 1 lies in a plane tilted by its matrix: in model coordinates it stands upright, so
  // triangulating it there would give a sliver mesh; in its file plane it is a height field.
  const std::vector<Vector3f> a = scan(7, 0.0f), b = scan(6, 1.0f);
  const float shift[16] = {1, 0, 0, -3, 0, 1, 0, 2, 0, 0, 1, 0.5f, 0, 0, 0, 1};
  const float upright[16] = {1, 0, 0, 10, 0, 0, -1, 0, 0, 1, 0, 4, 0, 0, 0, 1};
  fillList({a, b}, {shift, upright});
  ASSERT_TRUE(showBatchPointClouds());
  setToolbarSwitch(kSwitchPoints, 1);

  ASSERT_TRUE(triangulateObjects(kReconstructDelaunay2D, 0.0f, 0.0f, 0.0f, 0, 0, 0, 0.0));
  EXPECT_EQ(gObjectPipelineCount, 2);
  vtkPolyData* s0 = gObjectPipelines[0].normals->GetOutput();
  vtkPolyData* s1 = gObjectPipelines[1].normals->GetOutput();
  {
    SCOPED_TRACE("object 0");
    expectSameSurface(s0, expectedSurface(a, shift, 0.0, 0.0));
  }
  {
    SCOPED_TRACE("object 1");
    expectSameSurface(s1, expectedSurface(b, upright, 0.0, 0.0));
  }
  EXPECT_NE(s0->GetPointData()->GetNormals(), nullptr);

  const int n0 = static_cast<int>(s0->GetNumberOfPoints());
  EXPECT_EQ(gVertexCount, n0 + s1->GetNumberOfPoints());
  EXPECT_EQ(gTriangleCount, s0->GetNumberOfPolys() + s1->GetNumberOfPolys());
  expectTwoObjectColours(n0);
  EXPECT_EQ(gVertices[n0].x, static_cast<float>(s1->GetPoint(0)[0]));
  EXPECT_EQ(toolbarSwitchOn(kSwitchPoints), 0);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_TRUE(platform::testing::messages().empty());
}

TEST_F(BatchTriangulationTest, AlphaAndToleranceReachTheTriangulation) {
  // A large tolerance merges nearby points; a small alpha drops the long edges of the gap.
  std::vector<Vector3f> gap = scan(6, 0.5f);
  for (Vector3f& v : gap)
    if (v.x > 2.5f) v.x += 6.0f;
  struct Case {
    float alpha, tolerance;
  };
  for (const Case c : {Case{0.0f, 0.0f}, Case{1.5f, 0.0f}, Case{0.0f, 0.05f}}) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << " tolerance " << c.tolerance);
    fillList({gap}, {nullptr});
    ASSERT_TRUE(triangulateObjects(kReconstructDelaunay2D, c.alpha, c.tolerance, 0.0f, 0, 0, 0, 0.0));
    expectSameSurface(gObjectPipelines[0].normals->GetOutput(), expectedSurface(gap, nullptr, c.alpha, c.tolerance));
  }
}

TEST_F(BatchTriangulationTest, NothingToTriangulateLeavesTheModel) {
  std::vector<Vector3f> line;
  for (int i = 0; i < 20; ++i) line.emplace_back(0.5f * i, 0.25f * i, 1.0f);
  const std::vector<Vector3f> one{Vector3f(1, 2, 3)};
  struct Case {
    const char* name;
    std::vector<std::vector<Vector3f>> objects;
  };
  const Case cases[] = {
      {"an empty list", {}},
      {"points on a line", {line}},
      {"one point and a line", {one, line}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setUnitCubeModel();  // the scene reset empties the list
    if (!c.objects.empty()) fillList(c.objects, std::vector<const float*>(c.objects.size(), nullptr));
    EXPECT_FALSE(triangulateObjects(kReconstructDelaunay2D, 1.0f, 0.0f, 0.0f, 0, 0, 0, 0.0));
    EXPECT_EQ(gVertexCount, 8);
    EXPECT_EQ(gTriangleCount, 12);
    EXPECT_EQ(gObjectPipelineCount, static_cast<int>(c.objects.size()));
    // The objects' surfaces were replaced (by empty ones) nevertheless.
    for (int i = 0; i < gObjectPipelineCount; ++i)
      EXPECT_EQ(gObjectPipelines[i].normals->GetOutput()->GetNumberOfPolys(), 0) << i;
  }
  EXPECT_TRUE(platform::testing::messages().empty());
}

TEST_F(BatchTriangulationTest, AnObjectWithoutAPointSetEndsAtOnce) {
  const std::vector<Vector3f> a = scan(5, 0.0f);
  testsupport::setUnitCubeModel();
  fillList({a}, {nullptr});
  gObjectPipelines[0].surface->SetPoints(nullptr);
  EXPECT_FALSE(triangulateObjects(kReconstructDelaunay2D, 1.0f, 0.0f, 0.0f, 0, 0, 0, 0.0));
  EXPECT_EQ(gVertexCount, 8);
}

}  // namespace

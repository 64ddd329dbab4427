// The exact coincident-point merge gives what VTK's cleaning pipeline gives on the same
// arrays: for meshes the triangles with their "Colors" through vtkCleanPolyData (tolerance
// 0, degenerate cells converted), for bare point sets the points under the vertex cells of
// a vtkPointSource through the same cleaning. Success, counts, positions, numbering,
// triangles and colours all agree, and a failed merge writes nothing.
#include "reconstruction/merge_duplicates.h"

#include "core/app_state.h"
#include "core/duplicates.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"

#include "tests/core/mesh_generators.h"
#include "tests/reconstruction/mesh_poly_data.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPointSource.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct Arrays {
  std::vector<Vector3f> vertices;
  std::vector<ColorRGBA> colors;  // empty: none
  std::vector<int> triangles;     // empty: a point set
};

struct Merged {
  int result = 0;
  std::vector<Vector3f> vertices;
  std::vector<Vector3f> rgb;
  std::vector<int> triangles;
};

vtkSmartPointer<vtkCleanPolyData> cleanPass() {
  auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
  clean->SetTolerance(0.0);
  clean->ConvertLinesToPointsOn();
  clean->ConvertPolysToLinesOn();
  clean->ConvertStripsToPolysOn();
  clean->PointMergingOn();
  return clean;
}

// VTK's pipeline run directly on the arrays.
Merged mergeThroughVtk(const Arrays& in) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& v : in.vertices) points->InsertNextPoint(v.x, v.y, v.z);
  auto input = vtkSmartPointer<vtkPolyData>::New();
  const bool withTriangles = !in.triangles.empty();
  if (withTriangles) {
    input = testsupport::polyDataOf(meshgen::Mesh{in.vertices, in.triangles});
    if (!in.colors.empty()) {
      auto rgb = vtkSmartPointer<vtkFloatArray>::New();
      rgb->SetName("Colors");
      rgb->SetNumberOfComponents(3);
      for (const ColorRGBA& c : in.colors) rgb->InsertNextTuple3(c.r, c.g, c.b);
      input->GetPointData()->AddArray(rgb);
    }
  } else {
    // Vertex cells of a point source, its points replaced by the input points.
    auto source = vtkSmartPointer<vtkPointSource>::New();
    source->SetNumberOfPoints(static_cast<vtkIdType>(in.vertices.size()));
    source->Update();
    input->ShallowCopy(source->GetOutput());
    input->SetPoints(points);
  }
  vtkSmartPointer<vtkCleanPolyData> clean = cleanPass();
  clean->SetInputData(input);
  clean->Update();
  vtkPolyData* out = clean->GetOutput();

  Merged m;
  const bool usable = out->GetNumberOfPoints() >= 2 && (!withTriangles || out->GetNumberOfPolys() >= 1);
  if (!usable) return m;
  m.result = 1;
  for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i) {
    double p[3];
    out->GetPoint(i, p);
    m.vertices.emplace_back(float(p[0]), float(p[1]), float(p[2]));
  }
  if (auto* rgb = vtkFloatArray::SafeDownCast(out->GetPointData()->GetArray("Colors")))
    for (vtkIdType i = 0; i < rgb->GetNumberOfTuples(); ++i)
      m.rgb.emplace_back(float(rgb->GetComponent(i, 0)), float(rgb->GetComponent(i, 1)),
                         float(rgb->GetComponent(i, 2)));
  vtkIdType n;
  const vtkIdType* ids;
  vtkCellArray* polys = out->GetPolys();
  for (polys->InitTraversal(); polys->GetNextCell(n, ids);)
    for (vtkIdType k = 0; k < n; ++k) m.triangles.push_back(static_cast<int>(ids[k]));
  return m;
}

// The program's merge, in place as its callers run it.
Merged mergeInPlace(const Arrays& in, Arrays& after) {
  after = in;
  const int vertexCount = static_cast<int>(after.vertices.size());
  const int triangleCount = static_cast<int>(after.triangles.size() / 3);
  ColorRGBA* colors = after.colors.empty() ? nullptr : after.colors.data();
  int* triangles = after.triangles.empty() ? nullptr : after.triangles.data();
  int newVertices = -7, newTriangles = -7;
  Merged m;
  m.result = mergeDuplicatePoints(after.vertices.data(), vertexCount, colors, triangles, triangleCount,
                                  after.vertices.data(), colors, triangles, &newVertices, &newTriangles);
  if (!m.result) {
    EXPECT_EQ(newVertices, -7);
    EXPECT_EQ(newTriangles, -7);
    return m;
  }
  m.vertices.assign(after.vertices.begin(), after.vertices.begin() + newVertices);
  if (colors)
    for (int i = 0; i < newVertices; ++i) m.rgb.emplace_back(colors[i].r, colors[i].g, colors[i].b);
  if (triangles) {
    m.triangles.assign(after.triangles.begin(), after.triangles.begin() + 3 * newTriangles);
  } else {
    EXPECT_EQ(newTriangles, -7) << "the point-set path writes no triangle count";
  }
  return m;
}

Arrays coloured(const meshgen::Mesh& mesh) {
  Arrays a{mesh.vertices, {}, mesh.triangles};
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    const Vector3f& v = mesh.vertices[i];
    a.colors.emplace_back(0.5f + 0.5f * v.x, 0.5f + 0.5f * v.y, 0.5f + 0.5f * v.z, 1.0f);
  }
  return a;
}

TEST(MergeDuplicatePointsAgainstVtk, SameResultAsVtkCleaning) {
  const float justAbove = std::nextafter(1.0f, 2.0f);
  struct Case {
    std::string name;
    Arrays in;
    int expectedResult;
    int expectedPoints;  // -1: not checked
  } cases[] = {
      // As STL gives it: three own corners per facet; every shared corner stored once.
      {"facet soup of a sphere", coloured(meshgen::triangleSoup(meshgen::icosphere(1))), 1, 42},
      {"facet soup without colours", {meshgen::triangleSoup(meshgen::icosphere(0)).vertices, {},
                                      meshgen::triangleSoup(meshgen::icosphere(0)).triangles}, 1, 12},
      {"points differing by one float step stay apart",
       {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {justAbove, 0, 0}, {0, 0, 0}}, {}, {0, 1, 2, 4, 3, 2}}, 1, 4},
      {"signed zeros merge", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-0.0f, 0, -0.0f}}, {}, {0, 1, 2, 3, 2, 1}}, 1, 3},
      {"unused points are dropped", {{{5, 5, 5}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {6, 6, 6}}, {}, {1, 2, 3}}, 1, 3},
      {"a collapsing triangle leaves, the other stays",
       {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {}, {0, 1, 3, 0, 1, 2}}, 1, 3},
      {"every triangle collapses", {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {}, {0, 1, 2}}, 0, -1},
      {"point set with repeats keeps first occurrences in order",
       {{{1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 0, 0}, {-0.0f, 0, 0}, {0, 0, 0}}, {}, {}}, 1, 4},
      {"point set of one point", {{{4, 4, 4}}, {}, {}}, 0, -1},
      {"point set whose points all coincide", {{{4, 4, 4}, {4, 4, 4}, {4, 4, 4}}, {}, {}}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Merged expected = mergeThroughVtk(c.in);
    Arrays after;
    const Merged ours = mergeInPlace(c.in, after);
    ASSERT_EQ(expected.result, c.expectedResult);
    ASSERT_EQ(ours.result, expected.result);
    if (!ours.result) {
      // Nothing written.
      EXPECT_EQ(after.vertices, c.in.vertices);
      EXPECT_EQ(after.triangles, c.in.triangles);
      continue;
    }
    if (c.expectedPoints >= 0) {
      EXPECT_EQ(static_cast<int>(ours.vertices.size()), c.expectedPoints);
    }
    EXPECT_EQ(ours.vertices, expected.vertices);
    EXPECT_EQ(ours.triangles, expected.triangles);
    EXPECT_EQ(ours.rgb, expected.rgb);
    // The triangle count stays unless triangles collapse.
    if (c.name.find("soup") != std::string::npos) {
      EXPECT_EQ(ours.triangles.size(), c.in.triangles.size());
    }
  }
}

TEST(MergeDuplicatePointsAgainstVtk, ColoursTravelWithTheirPointsAndOnlyWhenBothArraysAreGiven) {
  const meshgen::Mesh soup = meshgen::triangleSoup(meshgen::icosphere(0));
  Arrays in = coloured(soup);
  for (size_t i = 0; i < in.colors.size(); ++i) in.colors[i].a = float(i) / in.colors.size();
  const int nv = static_cast<int>(in.vertices.size()), nt = soup.triangleCount();

  // Output colours left out: the colour array is not touched.
  Arrays after = in;
  int v = 0, t = 0;
  ASSERT_EQ(mergeDuplicatePoints(after.vertices.data(), nv, after.colors.data(), after.triangles.data(), nt,
                                 after.vertices.data(), nullptr, after.triangles.data(), &v, &t),
            1);
  for (size_t i = 0; i < in.colors.size(); ++i) {
    EXPECT_EQ(after.colors[i].r, in.colors[i].r) << i;
    EXPECT_EQ(after.colors[i].a, in.colors[i].a) << i;
  }
  EXPECT_EQ(v, 12);

  // With both: each output point has the colour (alpha included) of the input point it came from.
  after = in;
  ASSERT_EQ(mergeDuplicatePoints(after.vertices.data(), nv, after.colors.data(), after.triangles.data(), nt,
                                 after.vertices.data(), after.colors.data(), after.triangles.data(), &v, &t),
            1);
  for (int i = 0; i < v; ++i) {
    int source = -1;
    for (int j = 0; j < nv && source < 0; ++j)
      if (in.vertices[j] == after.vertices[i]) source = j;
    ASSERT_GE(source, 0);
    EXPECT_EQ(after.colors[i].r, in.colors[source].r) << i;
    EXPECT_EQ(after.colors[i].a, in.colors[source].a) << i;
  }
}

}  // namespace

namespace {

class RemoveDuplicatePointsCommandTest : public testsupport::ModelTest {};

// Data Reduction > "Remove Duplicate Points/Vertices" on the model: the model becomes what
// the cleaning pipeline gives (with colours), the normals follow, the view is told, and the
// number of vertices that went is recorded; a mesh that would vanish stays as it was.
TEST_F(RemoveDuplicatePointsCommandTest, ModelBecomesTheCleanedMeshAndCountsWhatWent) {
  const Arrays in = coloured(meshgen::triangleSoup(meshgen::icosphere(1)));  // 240 corners, 42 positions
  const Merged expected = mergeThroughVtk(in);
  ASSERT_EQ(expected.result, 1);
  testsupport::setModel(in.vertices, in.triangles);
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  std::copy(in.colors.begin(), in.colors.end(), gVertexColors);
  takeModelChanges();
  removeDuplicatePointsCb(nullptr, nullptr);
  ASSERT_EQ(gVertexCount, 42);
  EXPECT_EQ(gRemovedDuplicateCount, 240 - 42);
  EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), expected.vertices);
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount), expected.triangles);
  for (int i = 0; i < gVertexCount; ++i)
    ASSERT_EQ(Vector3f(gVertexColors[i].r, gVertexColors[i].g, gVertexColors[i].b), expected.rgb[i]) << i;
  // Shared corners now get one smooth normal pointing outward from the sphere's centre.
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& n = gVertexNormals[i];
    const Vector3f& p = gVertices[i];
    EXPECT_GT(n.x * p.x + n.y * p.y + n.z * p.z, 0.95f) << i;
  }
  const unsigned marks = pendingModelChanges();
  EXPECT_TRUE(marks & kChangedPositions);
  EXPECT_TRUE(marks & kChangedTriangles);
  EXPECT_TRUE(marks & kChangedColors);
}

}  // namespace

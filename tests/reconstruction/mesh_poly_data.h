// Test meshes as VTK poly data, built here without the program's bridge, and the check
// that the model holds exactly a given poly data's points and triangles.
#pragma once

#include "core/mesh_model.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <array>
#include <vector>

namespace testsupport {

// Points only, no cells.
inline vtkSmartPointer<vtkPolyData> pointSet(const std::vector<Vector3f>& points) {
  auto p = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& v : points) p->InsertNextPoint(v.x, v.y, v.z);
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  pd->SetPoints(p);
  return pd;
}

inline vtkSmartPointer<vtkPolyData> polyDataOf(const meshgen::Mesh& m) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& v : m.vertices) points->InsertNextPoint(v.x, v.y, v.z);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  for (size_t i = 0; i < m.triangles.size(); i += 3) {
    const vtkIdType ids[3] = {m.triangles[i], m.triangles[i + 1], m.triangles[i + 2]};
    cells->InsertNextCell(3, ids);
  }
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  pd->SetPoints(points);
  pd->SetPolys(cells);
  return pd;
}

// The model's counts, positions (as floats) and triangles are the poly data's, in order.
inline void expectModelHolds(vtkPolyData* expected) {
  ASSERT_EQ(gVertexCount, expected->GetNumberOfPoints());
  ASSERT_EQ(gTriangleCount, expected->GetNumberOfPolys());
  for (int i = 0; i < gVertexCount; ++i) {
    double p[3];
    expected->GetPoint(i, p);
    ASSERT_EQ(gVertices[i], Vector3f(float(p[0]), float(p[1]), float(p[2]))) << "point " << i;
  }
  vtkCellArray* polys = expected->GetPolys();
  vtkIdType n;
  const vtkIdType* ids;
  int t = 0;
  for (polys->InitTraversal(); polys->GetNextCell(n, ids); ++t)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(gTriangles[3 * t + k], ids[k]) << "triangle " << t;
}

// The same surface whatever the numbering: the triangles as corner positions, each turned
// to start at its smallest corner (the winding kept), sorted.
using Corner = std::array<float, 3>;
using TriangleCorners = std::array<Corner, 3>;
inline std::vector<TriangleCorners> trianglesByPosition(const std::vector<Vector3f>& points,
                                                       const std::vector<int>& ids) {
  std::vector<TriangleCorners> out;
  for (size_t t = 0; t + 2 < ids.size(); t += 3) {
    TriangleCorners c;
    for (int k = 0; k < 3; ++k) {
      const Vector3f& v = points[ids[t + k]];
      c[k] = {v.x, v.y, v.z};
    }
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    out.push_back(c);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testsupport

// The check the reconstruction tests share: the model holds exactly the poly data's points
// and triangles, in the same numbering.
#pragma once

#include "core/mesh_model.h"
#include "tests/support/test_support.h"

#include <vtkCellArray.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

namespace testsupport {

inline void expectModelIs(vtkPolyData* expected) {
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

}  // namespace testsupport

// Synchronized-templates case table and contouring kernel: the table against the
// marching-cubes geometry it is built from, the kernel against VTK's own iso-surface
// filters on small distance fields, and the kernel's rules (crossings at grid points,
// gradients, normals, attributes, refusals).
#include "vtkfilters/synchronized_templates_cases.h"
#include "vtkfilters/synchronized_templates_kernel.h"

#include <gtest/gtest.h>

#include <vtkBitArray.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkMarchingCubes.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkShortArray.h>
#include <vtkSmartPointer.h>
#include <vtkSynchronizedTemplates3D.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace {

using Tri = std::array<int, 3>;

std::vector<Tri> trianglesOfKey(int key) {
  const kvtk::TemplateCaseTable& t = kvtk::templateCaseTable();
  std::vector<Tri> out;
  for (const int* p = t.lists + t.index[key]; *p >= 0; p += 3) out.push_back({p[0], p[1], p[2]});
  return out;
}

int cornerState(int mcCase, const int pos[3]) {
  for (int c = 0; c < 8; ++c)
    if (kvtk::kMarchingCubesCorners[c][0] == pos[0] && kvtk::kMarchingCubesCorners[c][1] == pos[1] &&
        kvtk::kMarchingCubesCorners[c][2] == pos[2])
      return (mcCase >> c) & 1;
  return -1;
}

// ---------------------------------------------------------------- case table

TEST(SynchronizedTemplatesCases, TellingRowsGiveTheirKeysAndTriangles) {
  struct Row {
    int mcCase, key;
    std::vector<Tri> tris;
  } rows[] = {
      {0, 0, {}},
      {1, 3584, {{0, 1, 2}}},
      {2, 2432, {{0, 4, 3}}},
      {3, 1920, {{3, 1, 2}, {4, 3, 2}}},
      {15, 688, {{4, 7, 2}, {7, 6, 2}}},
      {65, 3603, {{0, 1, 2}, {10, 11, 7}}},
      {128, 4133, {{9, 6, 11}}},
      {254, 7680, {{0, 2, 1}}},
      {255, 4096, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mcCase);
    EXPECT_EQ(kvtk::templateKeyOfCase(r.mcCase), r.key);
    EXPECT_EQ(trianglesOfKey(r.key), r.tris);
  }
}

TEST(SynchronizedTemplatesCases, EdgesFollowTheMarchingCubesGeometry) {
  const int expected[12] = {0, 3, 5, 1, 8, 10, 11, 9, 2, 4, 6, 7};
  for (int e = 0; e < 12; ++e) EXPECT_EQ(kvtk::templateEdgeOfMarchingCubesEdge(e), expected[e]) << e;
  EXPECT_EQ(kvtk::templateEdgeOfMarchingCubesEdge(12), -1);
}

TEST(SynchronizedTemplatesCases, SizesAndTriangleCountsOfTheWholeTable) {
  const kvtk::TemplateCaseTable& t = kvtk::templateCaseTable();
  EXPECT_EQ(t.listSize, 2715);
  EXPECT_EQ(t.lists[0], -1);
  std::set<int> keys;
  std::map<int, int> casesWithCount;
  int triangles = 0;
  for (int c = 0; c < 256; ++c) {
    keys.insert(kvtk::templateKeyOfCase(c));
    int n = int(trianglesOfKey(kvtk::templateKeyOfCase(c)).size());
    ++casesWithCount[n];
    triangles += n;
  }
  EXPECT_EQ(keys.size(), 256u);
  EXPECT_EQ(triangles, 820);
  EXPECT_EQ(casesWithCount, (std::map<int, int>{{0, 2}, {1, 16}, {2, 50}, {3, 80}, {4, 76}, {5, 32}}));
  int empty = 0;
  for (int key = 0; key < kvtk::kTemplateKeyCount; ++key) empty += trianglesOfKey(key).empty();
  EXPECT_EQ(empty, 7936 + 2);  // the keys of no case, and cases 0 and 255
  for (int key : {0, 4096, 2048, 1, 4096 + 2048, 4096 + 1}) EXPECT_TRUE(trianglesOfKey(key).empty()) << key;
}

// For every corner pattern: triangles use only crossed edges, every crossed edge is
// used, each triangle's three corners differ, and every triangle faces the same way
// relative to the inside corners (the row's corner order is kept, never flipped).
TEST(SynchronizedTemplatesCases, EveryPatternUsesItsCrossedEdgesFacingOneWay) {
  auto mid = [](int e, double out[3]) {
    for (int a = 0; a < 3; ++a)
      out[a] = 0.5 * (kvtk::kTemplateEdgeEnds[e][0][a] + kvtk::kTemplateEdgeEnds[e][1][a]);
  };
  int facing[2] = {0, 0};
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    std::set<int> crossed, used;
    for (int e = 0; e < 12; ++e)
      if (cornerState(c, kvtk::kTemplateEdgeEnds[e][0]) != cornerState(c, kvtk::kTemplateEdgeEnds[e][1]))
        crossed.insert(e);
    int key = kvtk::templateKeyOfCase(c);
    for (const Tri& tri : trianglesOfKey(key)) {
      EXPECT_TRUE(tri[0] != tri[1] && tri[1] != tri[2] && tri[0] != tri[2]);
      double m[3][3], towardInside[3] = {0, 0, 0};
      for (int v = 0; v < 3; ++v) {
        EXPECT_TRUE(crossed.count(tri[v])) << "edge " << tri[v];
        used.insert(tri[v]);
        mid(tri[v], m[v]);
        const int* endIn = kvtk::kTemplateEdgeEnds[tri[v]][cornerState(c, kvtk::kTemplateEdgeEnds[tri[v]][0]) ? 0 : 1];
        for (int a = 0; a < 3; ++a) towardInside[a] += endIn[a] - m[v][a];
      }
      double u[3], w[3];
      for (int a = 0; a < 3; ++a) u[a] = m[1][a] - m[0][a], w[a] = m[2][a] - m[0][a];
      double nrm[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      double d = nrm[0] * towardInside[0] + nrm[1] * towardInside[1] + nrm[2] * towardInside[2];
      ++facing[d > 0 ? 1 : 0];
    }
    EXPECT_EQ(used, crossed);
    EXPECT_EQ((key & kvtk::kTemplateCurrentPointBit) != 0, bool(c & 0x80));
  }
  EXPECT_EQ(facing[0] == 0 || facing[1] == 0, true) << facing[0] << " / " << facing[1];
}

TEST(SynchronizedTemplatesCases, MalformedSourceRowsAreRefused) {
  static int rows[256][16];
  for (auto& r : rows) std::fill(std::begin(r), std::end(r), -1);
  int index[kvtk::kTemplateKeyCount], lists[64], size = 0;
  rows[1][0] = 0, rows[1][1] = 3, rows[1][2] = 8;
  EXPECT_TRUE(kvtk::buildTemplateCaseTable(rows, index, lists, 64, &size));
  EXPECT_EQ(size, 5);
  rows[1][2] = 12;  // no such edge
  EXPECT_FALSE(kvtk::buildTemplateCaseTable(rows, index, lists, 64, &size));
  rows[1][2] = 8, rows[1][3] = 9;  // not a whole triangle
  EXPECT_FALSE(kvtk::buildTemplateCaseTable(rows, index, lists, 64, &size));
  for (int i = 0; i < 16; ++i) rows[2][i] = 0;  // no terminator
  rows[1][3] = -1;
  EXPECT_FALSE(kvtk::buildTemplateCaseTable(rows, index, lists, 64, &size));
}

}  // namespace

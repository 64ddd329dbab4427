// Builds the synchronized-templates case table from the marching-cubes triangle cases.
#include "vtkfilters/synchronized_templates_cases.h"

#include <vtkMarchingCubesTriangleCases.h>

namespace kvtk {

const int kTemplateEdgeEnds[12][2][3] = {
    {{0, 0, 0}, {1, 0, 0}},  // 0: x-edge of (i, j-1), slice k-1
    {{0, 0, 0}, {0, 1, 0}},  // 1: y-edge of (i, j-1), slice k-1
    {{0, 0, 0}, {0, 0, 1}},  // 2: z-edge of (i, j-1), slice k-1
    {{1, 0, 0}, {1, 1, 0}},  // 3: y-edge of (i+1, j-1), slice k-1
    {{1, 0, 0}, {1, 0, 1}},  // 4: z-edge of (i+1, j-1), slice k-1
    {{0, 1, 0}, {1, 1, 0}},  // 5: x-edge of (i, j), slice k-1
    {{0, 1, 0}, {0, 1, 1}},  // 6: z-edge of (i, j), slice k-1
    {{1, 1, 0}, {1, 1, 1}},  // 7: z-edge of (i+1, j), slice k-1
    {{0, 0, 1}, {1, 0, 1}},  // 8: x-edge of (i, j-1), slice k
    {{0, 0, 1}, {0, 1, 1}},  // 9: y-edge of (i, j-1), slice k
    {{1, 0, 1}, {1, 1, 1}},  // 10: y-edge of (i+1, j-1), slice k
    {{0, 1, 1}, {1, 1, 1}},  // 11: x-edge of (i, j), slice k
};

const int kMarchingCubesCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const int kMarchingCubesEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6},
                                              {6, 7}, {4, 7}, {0, 4}, {1, 5}, {3, 7}, {2, 6}};

namespace {

int cornerAt(const int p[3]) {
  for (int c = 0; c < 8; ++c)
    if (kMarchingCubesCorners[c][0] == p[0] && kMarchingCubesCorners[c][1] == p[1] &&
        kMarchingCubesCorners[c][2] == p[2])
      return c;
  return -1;
}

// The edge map follows from the two edge lists: the kernel edge joining the same
// two corners as the marching-cubes edge.
struct EdgeMap {
  int to[12];
  EdgeMap() {
    for (int e = 0; e < 12; ++e) {
      to[e] = -1;
      for (int t = 0; t < 12; ++t) {
        int a = cornerAt(kTemplateEdgeEnds[t][0]), b = cornerAt(kTemplateEdgeEnds[t][1]);
        int c0 = kMarchingCubesEdgeCorners[e][0], c1 = kMarchingCubesEdgeCorners[e][1];
        if ((a == c0 && b == c1) || (a == c1 && b == c0)) to[e] = t;
      }
    }
  }
};

const EdgeMap& edgeMap() {
  static const EdgeMap map;
  return map;
}

}  // namespace

int templateEdgeOfMarchingCubesEdge(int e) { return (e >= 0 && e < 12) ? edgeMap().to[e] : -1; }

int templateKeyOfCase(int mcCase) {
  int key = (mcCase & 0x80) ? kTemplateCurrentPointBit : 0;  // corner 7 is (0,1,1)
  for (int e = 0; e < 12; ++e) {
    bool a = (mcCase >> kMarchingCubesEdgeCorners[e][0]) & 1;
    bool b = (mcCase >> kMarchingCubesEdgeCorners[e][1]) & 1;
    if (a != b) key |= 1 << (11 - edgeMap().to[e]);
  }
  return key;
}

bool buildTemplateCaseTable(const int (*mcRows)[16], int* index, int* lists, int listCapacity,
                            int* listSize) {
  int n = 0;
  if (listCapacity < 1) return false;
  lists[n++] = -1;  // the shared empty list
  for (int k = 0; k < kTemplateKeyCount; ++k) index[k] = 0;
  for (int c = 0; c < 256; ++c) {
    const int* row = mcRows[c];
    int len = 0;
    while (len < 16 && row[len] >= 0) ++len;
    if (len == 16 || len % 3 != 0) return false;
    for (int i = 0; i < len; ++i)
      if (row[i] > 11) return false;
    if (len == 0) continue;  // keeps the shared empty list
    if (n + len + 1 > listCapacity) return false;
    index[templateKeyOfCase(c)] = n;
    for (int i = 0; i < len; ++i) lists[n++] = edgeMap().to[row[i]];
    lists[n++] = -1;
  }
  *listSize = n;
  return true;
}

namespace {

constexpr int kListCapacity = 1 + 256 * 16;

struct BuiltTable {
  int index[kTemplateKeyCount];
  int lists[kListCapacity];
  TemplateCaseTable table{};
  BuiltTable() {
    int size = 0;
    const vtkMarchingCubesTriangleCases* cases = vtkMarchingCubesTriangleCases::GetCases();
    int rows[256][16];
    for (int c = 0; c < 256; ++c)
      for (int i = 0; i < 16; ++i) rows[c][i] = cases[c].edges[i];
    if (!buildTemplateCaseTable(rows, index, lists, kListCapacity, &size)) {
      // A malformed source table leaves every key empty rather than half built.
      for (int k = 0; k < kTemplateKeyCount; ++k) index[k] = 0;
      lists[0] = -1;
      size = 1;
    }
    table = TemplateCaseTable{index, lists, size};
  }
};

}  // namespace

const TemplateCaseTable& templateCaseTable() {
  static const BuiltTable built;
  return built.table;
}

}  // namespace kvtk

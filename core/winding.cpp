// Triangle winding correction window and its three repairs.
#include "core/winding.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/duplicates.h"
#include "core/geometry.h"
#include "core/messages.h"
#include "core/topology.h"
#include "platform/platform.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

int gWindingFillActive = 0;

const char* const kScanningWarning =
    "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate Scanned "
    "PointCloud.";

namespace {

const char* const kFillTooDeepText =
    "Something went wrong at #E0, this error may occure if mesh winiding is too complicated or mesh has "
    "overlapped unresolveable triangle windings.\nDo try with other 2D and 3D algorithms.";

long long gDepthLimitOverride = 0;

long long depthLimit() {
  if (gDepthLimitOverride > 0) return gDepthLimitOverride;
  return static_cast<long long>(gTriangleCount > 0 ? gTriangleCount : 0) + 1;
}

// Flips cur when it runs along an edge of prev in the same direction; true when flipped.
bool flipIfInconsistent(int* triangles, int prev, int cur) {
  const int* p = triangles + 3LL * prev;
  int* c = triangles + 3LL * cur;
  auto sameDirection = [p](int x, int y) {
    return (x == p[0] && y == p[1]) || (x == p[1] && y == p[2]) || (x == p[2] && y == p[0]);
  };
  if (sameDirection(c[0], c[1])) {
    std::swap(c[0], c[1]);
  } else if (sameDirection(c[1], c[2])) {
    std::swap(c[1], c[2]);
  } else if (sameDirection(c[2], c[0])) {
    std::swap(c[0], c[2]);
  } else {
    return false;
  }
  return true;
}

// One call of the fill as a frame: stage 0 tests and flips cur, stage 1 has descended into
// neighbour 0, stage 2 into neighbour 1; neighbour 2 continues in the same frame (tail).
struct Frame {
  int prev;
  int cur;
  int stage;
  int tailSteps;
};

// The fill from prev into cur, visiting exactly in the order of the recursive form:
// neighbour 0's whole fill, then neighbour 1's, then on into neighbour 2. The depth of
// the fill (frames plus tail steps) is bounded by the guard, which ends a fill whose flips
// chase each other on a non-orientable surface.
template <bool WithMarks>
void floodFill(int prev, int cur, int* triangles, const TriangleAdjacency* adjacency, int* marks) {
  const long long limit = depthLimit();
  std::vector<Frame> stack;
  stack.push_back({prev, cur, 0, 0});
  long long depth = 1;
  auto popFrame = [&]() {
    depth -= 1 + stack.back().tailSteps;
    stack.pop_back();
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    const int c = f.cur;
    if (f.stage == 0) {
      if (!gWindingFillActive || (WithMarks && marks[c]) || !flipIfInconsistent(triangles, f.prev, c)) {
        popFrame();
        continue;
      }
      if (WithMarks) marks[c] = 1;
      if (depth >= limit) {
        if (WithMarks) showInformationValue(kFillTooDeepText, static_cast<double>(depth) * sizeof(Frame));
        gWindingFillActive = 0;
        popFrame();
        continue;
      }
      f.stage = 1;
      const int n0 = adjacency[c].neighbour[0];
      if (n0 >= 0) {
        stack.push_back({c, n0, 0, 0});
        ++depth;
      }
    } else if (f.stage == 1) {
      f.stage = 2;
      const int n1 = adjacency[c].neighbour[1];
      if (n1 >= 0) {
        stack.push_back({c, n1, 0, 0});
        ++depth;
      }
    } else {
      const int n2 = adjacency[c].neighbour[2];
      if (n2 >= 0 && gWindingFillActive && !(WithMarks && marks[n2])) {
        f.prev = c;
        f.cur = n2;
        f.stage = 0;
        ++f.tailSteps;
        ++depth;
      } else {
        popFrame();
      }
    }
  }
}

// Runs fill(i, k) for every triangle i and each neighbour k in order, stopping as soon as
// the fill is no longer active. True when it was stopped.
template <class Fill>
bool fillFromEveryTriangle(Fill&& fill) {
  for (int i = 0; i < gTriangleCount; ++i)
    for (int e = 0; e < 3; ++e) {
      const int k = gTriangleAdjacency[i].neighbour[e];
      if (k < 0) continue;
      fill(i, k);
      if (!gWindingFillActive) return true;
    }
  return false;
}

bool modelHasNormalsAndTriangles() {
  return gVertices && gTriangles && gFaceNormals && gVertexNormals && gVertexCount > 0 && gTriangleCount > 0;
}

}  // namespace

namespace winding_testing {
void setDepthLimit(long long frames) { gDepthLimitOverride = frames; }
}  // namespace winding_testing

void fixWindingFlood(int prev, int cur, int* triangles, const TriangleAdjacency* adjacency) {
  floodFill<false>(prev, cur, triangles, adjacency, nullptr);
}

void fixWindingFloodVisited(int prev, int cur, int* triangles, const TriangleAdjacency* adjacency, int* marks) {
  floodFill<true>(prev, cur, triangles, adjacency, marks);
}

void fixTriangleWinding() {
  if (!gTriangles || !gTriangleAdjacency || gTriangleCount <= 0) return;
  gWindingFillActive = 1;
  const bool stopped =
      fillFromEveryTriangle([](int i, int k) { fixWindingFlood(i, k, gTriangles, gTriangleAdjacency); });
  if (!stopped) return;
  // The fill was stopped by the guard: up to three passes in which each triangle flips
  // at most once.
  for (int pass = 0; pass < 3; ++pass) {
    int* marks = newArrayNoThrow<int>(gTriangleCount);
    if (!marks) return;
    gWindingFillActive = 1;
    fillFromEveryTriangle(
        [marks](int i, int k) { fixWindingFloodVisited(i, k, gTriangles, gTriangleAdjacency, marks); });
    releaseArray(marks);
  }
}

void orientTrianglesCounterClockwiseXY(int* triangles, int count, const Vector3f* vertices) {
  if (!triangles || !vertices || count < 1) return;
  for (int t = 0; t < count; ++t) {
    int* c = triangles + 3LL * t;
    const Vector3f& p0 = vertices[c[0]];
    const Vector3f& p1 = vertices[c[1]];
    const Vector3f& p2 = vertices[c[2]];
    const double area = ((double(p0.x) * p1.y - double(p1.x) * p0.y) + (double(p1.x) * p2.y - double(p2.x) * p1.y) +
                         (double(p2.x) * p0.y - double(p0.x) * p2.y)) *
                        0.5;
    if (area < 0) std::swap(c[0], c[2]);
  }
}

void orientTrianglesToVertexNormals(int repeat, const Vector3f* vertices, Vector3f* faceNormals,
                                    Vector3f* vertexNormals, int* triangles, int vertexCount, int triangleCount) {
  if (!vertices || !triangles || triangleCount <= 0 || !faceNormals || !vertexNormals) return;
  auto dot = [](const Vector3f& a, const Vector3f& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
  };
  for (int r = 0; r < repeat; ++r) {
    for (int t = 0; t < triangleCount; ++t) {
      int* c = triangles + 3LL * t;
      const Vector3f& f = faceNormals[t];
      if (dot(f, vertexNormals[c[0]]) < 0 || dot(f, vertexNormals[c[1]]) < 0 || dot(f, vertexNormals[c[2]]) < 0)
        std::swap(c[0], c[2]);
    }
    computeFaceNormals(vertices, triangles, triangleCount, faceNormals);
    computeVertexNormals(faceNormals, triangles, vertexCount, triangleCount, vertexNormals);
  }
}

void fixWindingToViewPointCb(Fl_Widget*, void*) {
  orientTrianglesCounterClockwiseXY(gTriangles, gTriangleCount, gVertices);
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  if (gFaceNormals && gVertexNormals && gVertexCount > 0 && gTriangleCount > 0)
    computeVertexNormals(gFaceNormals, gTriangles, gVertexCount, gTriangleCount, gVertexNormals);
  markMeshRewritten();
}

void fixWindingByNormalsCb(Fl_Widget*, void*) {
  if (!modelHasNormalsAndTriangles()) return;
  orientTrianglesToVertexNormals(5, gVertices, gFaceNormals, gVertexNormals, gTriangles, gVertexCount,
                                 gTriangleCount);
  markMeshRewritten();
}

void fixEdgeWindingCb(Fl_Widget*, void*) {
  if (gScanningOn) {
    platform::showMessage("Warning", kScanningWarning, platform::MessageIcon::Information);
    return;
  }
  if (!gVertices || !gTriangles || gVertexCount <= 1 || gTriangleCount <= 0) return;
  removeDuplicatePointsCb(nullptr, nullptr);
  beginProgress();
  if (gAdjacencyStale || !gTriangleAdjacency) {
    allocateTriangleAdjacency();
    int borders = 0;
    buildTriangleAdjacency(&borders);
    gAdjacencyStale = gTriangleAdjacency ? 0 : 1;
  }
  endProgress();
  if (!gTriangleAdjacency) return;
  try {
    fixTriangleWinding();
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
    return;
  }
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  markMeshRewritten();
}

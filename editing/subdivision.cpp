// The own subdivision schemes and the in-place growth of the model arrays.
// Reads and writes the model arrays of core/mesh_model.h; the modified schemes read the
// vertex rings and triangle adjacency of core/topology.h.
#include "editing/subdivision.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/topology.h"
#include "platform/platform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

int gSubdivOldTriangleCount = 0;
int gSubdivOldVertexCount = 0;
int gSubdivLoopMode = 0;
int gSubdivButterflyMode = 0;

namespace {

// A new array of `capacity` entries holding the first `keep` entries of `old`.
template <class T>
bool grownCopy(const T* old, long long keep, long long capacity, ModelArray<T>& out) {
  if (!old) return true;
  // Each entry is written once: the old ones copied, the new ones cleared.
  out.reset(newArrayForOverwrite<T>(capacity));
  if (!out) return false;
  std::copy(old, old + keep, out.get());
  std::fill(out.get() + keep, out.get() + std::max(keep, capacity), T());
  return true;
}

template <class T>
void adopt(T*& slot, ModelArray<T>& grown) {
  if (!grown) return;
  releaseArray(slot);
  slot = grown.release();
}

Vector3f midpoint(const Vector3f& a, const Vector3f& b) {
  return Vector3f((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f);
}

int appendVertex(const Vector3f& p) {
  gVertices[gVertexCount] = p;
  return gVertexCount++;
}

// Writes triangles straight into the model (3-Split, the modified schemes).
struct PlainSink {
  void append(int a, int b, int c) { appendTriangleWithNormal(a, b, c); }
  void set(int a, int b, int c, int index) { setTriangleWithNormal(a, b, c, index); }
};

// Writes triangles into the model and keeps, per vertex, the triangles that use it, so
// that the triangle across an edge is found without walking the whole mesh.
class IncidenceSink {
 public:
  explicit IncidenceSink(long long vertexCapacity) : lists_(static_cast<std::size_t>(vertexCapacity)) {
    for (int t = 0; t < gTriangleCount; ++t) add(t);
  }
  void append(int a, int b, int c) {
    appendTriangleWithNormal(a, b, c);
    add(gTriangleCount - 1);
  }
  void set(int a, int b, int c, int index) {
    remove(index);
    setTriangleWithNormal(a, b, c, index);
    add(index);
  }
  // The last triangle (highest index) other than skip holding both a and b, and its third
  // corner; -1 when there is none.
  int across(int a, int b, int skip, int* third) const {
    int best = -1;
    for (int t : lists_[static_cast<std::size_t>(a)]) {
      if (t == skip || t <= best) continue;
      const int* c = gTriangles + 3LL * t;
      for (int k = 0; k < 3; ++k) {
        const int u = c[k], v = c[(k + 1) % 3];
        if ((u == a && v == b) || (u == b && v == a)) {
          best = t;
          *third = c[(k + 2) % 3];
          break;
        }
      }
    }
    return best;
  }

 private:
  template <class F>
  static void forDistinctCorners(int t, F f) {
    const int* c = gTriangles + 3LL * t;
    f(c[0]);
    if (c[1] != c[0]) f(c[1]);
    if (c[2] != c[0] && c[2] != c[1]) f(c[2]);
  }
  void add(int t) {
    forDistinctCorners(t, [&](int v) { lists_[static_cast<std::size_t>(v)].push_back(t); });
  }
  void remove(int t) {
    forDistinctCorners(t, [&](int v) {
      std::vector<int>& l = lists_[static_cast<std::size_t>(v)];
      auto it = std::find(l.begin(), l.end(), t);
      if (it != l.end()) {
        *it = l.back();
        l.pop_back();
      }
    });
  }
  std::vector<std::vector<int>> lists_;
};

template <class Sink>
void splitTriangleAtCentroid(int t, Sink& sink) {
  const int p0 = gTriangles[3LL * t], p1 = gTriangles[3LL * t + 1], p2 = gTriangles[3LL * t + 2];
  const Vector3f& a = gVertices[p0];
  const Vector3f& b = gVertices[p1];
  const Vector3f& c = gVertices[p2];
  const float third = 0.33333334f;
  const int m = appendVertex(Vector3f((c.x + (b.x + a.x)) * third, (c.y + (b.y + a.y)) * third,
                                      (c.z + (b.z + a.z)) * third));
  sink.append(p2, p0, m);
  sink.append(p1, p2, m);
  sink.set(p0, p1, m, t);
}

// Stores the counts, says "import a model first" on an empty model, and logs the counts.
bool beginPass(const char* trianglesLabel, const char* verticesLabel) {
  gSubdivOldTriangleCount = gTriangleCount;
  gSubdivOldVertexCount = gVertexCount;
  if (gTriangleCount <= 0 || gVertexCount <= 0 || !gVertices || !gTriangles || !gFaceNormals) {
    platform::showMessage("Error", "Why don't you import a model first?", platform::MessageIcon::Information);
    return false;
  }
  consoleLine("\t%s%d\n\t%s%d\n", trianglesLabel, gTriangleCount, verticesLabel, gVertexCount);
  return true;
}

void endPass(const char* trianglesLabel, const char* verticesLabel) {
  consoleLine("\t%s%d\n\t%s%d\n", trianglesLabel, gTriangleCount, verticesLabel, gVertexCount);
}

// Grows for the worst case of a pass; false (after the memory message) when the result
// would not fit the model's counts or the memory.
bool growFor(long long vertexCapacity, long long triangleCapacity) {
  if (vertexCapacity > INT_MAX || triangleCapacity > INT_MAX / 3) {
    showAllocationError(0);
    return false;
  }
  return growMeshArrays(gVertexCount, gTriangleCount, vertexCapacity, triangleCapacity);
}

// ---- Bi-tri ---------------------------------------------------------------------------

float distance(const Vector3f& a, const Vector3f& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void bitriSplitTriangle(int t, IncidenceSink& sink) {
  const int p0 = gTriangles[3LL * t], p1 = gTriangles[3LL * t + 1], p2 = gTriangles[3LL * t + 2];
  const int kind = classifyBitriCase(gVertices[p0], gVertices[p1], gVertices[p2]);
  if (kind == 0) {
    splitTriangleAtCentroid(t, sink);
    return;
  }
  // Edges bisected per case, the longest first: 0 = p0p1, 1 = p1p2, 2 = p2p0.
  static const int kBisected[7][2] = {{0, 0}, {0, 2}, {2, 0}, {0, 1}, {1, 0}, {2, 1}, {1, 2}};
  const int ends[3][2] = {{p0, p1}, {p1, p2}, {p2, p0}};
  int mid[3] = {-1, -1, -1};
  for (int e : kBisected[kind])
    mid[e] = appendVertex(midpoint(gVertices[ends[e][0]], gVertices[ends[e][1]]));
  const int m01 = mid[0], m12 = mid[1], m20 = mid[2];
  switch (kind) {
    case 1: sink.set(p0, m01, m20, t); sink.append(m01, p1, p2); sink.append(m01, p2, m20); break;
    case 2: sink.set(p0, m01, m20, t); sink.append(m20, p1, p2); sink.append(m20, m01, p1); break;
    case 3: sink.set(p0, m01, p2, t); sink.append(m12, m01, p1); sink.append(m12, p2, m01); break;
    case 4: sink.set(p0, m12, p2, t); sink.append(m12, m01, p1); sink.append(p0, m01, m12); break;
    case 5: sink.set(p0, p1, m20, t); sink.append(m12, m20, p1); sink.append(m12, p2, m20); break;
    default: sink.set(p0, p1, m12, t); sink.append(p0, m12, m20); sink.append(m12, p2, m20); break;
  }
  // The neighbours across the bisected edges are split at the same midpoints, in the
  // order p0p1, p2p0, p1p2.
  int e = -1, n = -1;
  if (m01 >= 0 && (n = sink.across(p0, p1, t, &e)) >= 0) {
    if (kind == 1) { sink.append(e, p1, m01); sink.set(e, m01, p0, n); }
    else { sink.append(m01, e, p1); sink.set(p0, e, m01, n); }
  }
  if (m20 >= 0 && (n = sink.across(p2, p0, t, &e)) >= 0) {
    if (kind == 1) { sink.append(m20, p2, e); sink.set(m20, e, p0, n); }
    else { sink.append(p2, e, m20); sink.set(p0, m20, e, n); }
  }
  if (m12 >= 0 && (n = sink.across(p1, p2, t, &e)) >= 0) {
    sink.append(m12, p1, e);
    sink.set(m12, e, p2, n);
  }
}

// ---- Modified Loop and Butterfly ---------------------------------------------------------

// The new vertex of edge (a, b) of triangle t (third vertex c, edge 0..2), or -1 when the
// edge has no usable neighbour (the caller appends a plain midpoint).
int computeEdgeVertex(int a, int b, int c, int edge, int t) {
  if (!gTriangleAdjacency) return -1;
  const int n = gTriangleAdjacency[t].neighbour[edge];
  const int d = gTriangleAdjacency[t].opposite[edge];
  if (n < 0 || d < 0 || n == t || n >= gSubdivOldTriangleCount || d >= gSubdivOldVertexCount) return -1;
  const Vector3f& A = gVertices[a];
  const Vector3f& B = gVertices[b];
  const Vector3f& C = gVertices[c];
  const Vector3f& D = gVertices[d];
  if (n < t) {
    // The neighbour made this edge's vertex already: take it from its centre triangle.
    const int* q = gTriangles + 3LL * n;
    const int* centre = gTriangles + 3LL * (gSubdivOldTriangleCount + n);
    return b == q[0] ? centre[0] : b == q[1] ? centre[1] : centre[2];
  }
  if (gSubdivLoopMode) {
    return appendVertex(Vector3f(0.375f * (A.x + B.x) + 0.125f * (D.x + C.x),
                                 0.375f * (A.y + B.y) + 0.125f * (D.y + C.y),
                                 0.375f * (A.z + B.z) + 0.125f * (D.z + C.z)));
  }
  // Butterfly: the four wing vertices beyond the edges (a,d), (b,d) of n and (b,c), (a,c) of t.
  const int wingRow[4] = {d, d, b, c};
  const int wingOther[4] = {a, b, c, a};
  const int wingSkip[4] = {n, n, t, t};
  Vector3f wings;
  for (int k = 0; k < 4; ++k) {
    int across = -1;
    findCoincidentIncidentTriangle(wingOther[k], wingRow[k], wingSkip[k], &across);
    if (across < 0) return -1;
    const int w = oppositeVertexInNeighbour(wingSkip[k], gTriangles, across);
    if (w < 0 || w >= gSubdivOldVertexCount) return -1;
    wings.x += gVertices[w].x;
    wings.y += gVertices[w].y;
    wings.z += gVertices[w].z;
  }
  return appendVertex(Vector3f((8.0f * (A.x + B.x) + 2.0f * (C.x + D.x) - wings.x) * 0.0625f,
                               (8.0f * (A.y + B.y) + 2.0f * (C.y + D.y) - wings.y) * 0.0625f,
                               (8.0f * (A.z + B.z) + 2.0f * (C.z + D.z) - wings.z) * 0.0625f));
}

void buildCentreTriangle(int t) {
  const int p[3] = {gTriangles[3LL * t], gTriangles[3LL * t + 1], gTriangles[3LL * t + 2]};
  int m[3];
  for (int e = 0; e < 3; ++e) {
    const int a = p[e], b = p[(e + 1) % 3], c = p[(e + 2) % 3];
    m[e] = computeEdgeVertex(a, b, c, e, t);
    if (m[e] < 0) m[e] = appendVertex(midpoint(gVertices[a], gVertices[b]));
  }
  appendTriangleWithNormal(m[0], m[1], m[2]);
}

// New positions of the old vertices under the Loop vertex rule; a vertex without ring
// neighbours stays where it is. Null when the memory is not there.
ModelArray<Vector3f> loopVertexPositions() {
  ModelArray<Vector3f> moved(newUnwrittenArray<Vector3f>(gVertexCount));
  if (!moved) return moved;
  std::copy(gVertices, gVertices + gVertexCount, moved.get());
  if (!gVertexRings) return moved;
  const double kTwoPi = 6.283185307179586;
  for (int i = 0; i < gVertexCount; ++i) {
    const VertexRing& ring = gVertexRings[i];
    const int n = std::min<int>(ring.neighbourCount, static_cast<int>(ring.neighbours.size()));
    if (n <= 0) continue;
    double sx = 0, sy = 0, sz = 0;
    for (int k = 0; k < n; ++k) {
      const Vector3f& q = gVertices[ring.neighbours[static_cast<std::size_t>(k)]];
      sx += q.x;
      sy += q.y;
      sz += q.z;
    }
    double beta;
    if (n <= 3) {
      beta = 0.1875 / n;
    } else {
      const double w = 0.375 + 0.25 * std::cos(kTwoPi / n);
      beta = (0.625 - w * w) / n;
    }
    const double self = 1.0 - n * beta;
    const Vector3f& p = gVertices[i];
    moved[i] = Vector3f(float(self * p.x + beta * sx), float(self * p.y + beta * sy), float(self * p.z + beta * sz));
  }
  return moved;
}

bool modifiedPass(bool loop) {
  if (!beginPass("Total Number of Triangles (before) = ", "Total Number of Vertices (before) = ")) return false;
  gSubdivLoopMode = loop ? 1 : 0;
  gSubdivButterflyMode = loop ? 0 : 1;
  const int oldV = gVertexCount, oldT = gTriangleCount;
  ModelArray<Vector3f> moved;
  if (loop) {
    moved = loopVertexPositions();
    if (!moved) {
      showAllocationError(0);
      return false;
    }
  }
  // Each old triangle adds its centre triangle and two corner triangles, and at most one
  // vertex per edge.
  if (!growFor(static_cast<long long>(oldV) + 3LL * oldT, 4LL * oldT)) return false;
  beginProgress();
  for (int t = 0; t < oldT; ++t) {
    buildCentreTriangle(t);
    updateProgress(t, oldT);
  }
  endProgress();
  for (int t = 0; t < oldT; ++t) {
    const int p0 = gTriangles[3LL * t], p1 = gTriangles[3LL * t + 1], p2 = gTriangles[3LL * t + 2];
    const int* centre = gTriangles + 3LL * (oldT + t);
    const int m01 = centre[0], m12 = centre[1], m20 = centre[2];
    appendTriangleWithNormal(p1, m12, m01);
    appendTriangleWithNormal(p2, m20, m12);
    setTriangleWithNormal(p0, m01, m20, t);
  }
  if (loop) std::copy(moved.get(), moved.get() + oldV, gVertices);
  if (loop) endPass("Total Triangles (after) = ", "Total Vertices (after) = ");
  else endPass("Total Number of Triangles = ", "Total Number of Vertices  = ");
  return true;
}

// ---- The menu frame ---------------------------------------------------------------------

bool subdivisionAllowed() {
  if (!gFaceNormals || !gTriangles || gTriangleCount <= 0) return false;
  if (refuseWhileScanning()) return false;
  // The normal lines and the colours are not carried through a subdivision.
  setToolbarSwitch(kSwitchVertexNormals, 0);
  setToolbarSwitch(kSwitchFaceNormals, 0);
  releaseArray(gVertexNormalLines);
  releaseArray(gFaceNormalLines);
  markModelChanged(kHideColors);
  return true;
}

// False when the rings or the adjacency could not be made (the message was shown).
bool prepareTopology() {
  beginProgress();
  const bool ready = ensureVertexRingsAndAdjacency();
  endProgress();
  return ready;
}

void finishSubdivision(bool refreshBounds) {
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  if (refreshBounds) updateModelBounds();
  freeVertexRings();
  freeTriangleAdjacency();
  markMeshRewritten();
  markModelChanged(kChangedColors | kChangedUVs | kChangedTexCoords);
}

// The frame of the two modified schemes: topology first, then the pass and the refresh.
void runModifiedScheme(bool loop) {
  if (!subdivisionAllowed()) return;
  gSubdivLoopMode = loop ? 1 : 0;
  gSubdivButterflyMode = loop ? 0 : 1;
  if (prepareTopology() && modifiedPass(loop)) finishSubdivision(true);
}

}  // namespace

bool growMeshArrays(int oldVertexCount, int oldTriangleCount, long long vertexCapacity, long long triangleCapacity) {
  const long long keepV = std::max<long long>(0, std::min<long long>(oldVertexCount, vertexCapacity));
  const long long keepT = std::max<long long>(0, std::min<long long>(oldTriangleCount, triangleCapacity));
  ModelArray<Vector3f> vertices, offset, vertexNormals, faceNormals;
  ModelArray<float> uvs, texCoords;
  ModelArray<ColorRGBA> colors;
  ModelArray<int> triangles;
  int failed = -1;
  if (!grownCopy(gVertices, keepV, vertexCapacity, vertices)) failed = 0;
  else if (!grownCopy(gVertexUVs, 2 * keepV, 2 * vertexCapacity, uvs)) failed = 4;
  else if (!grownCopy(gTexCoords, 3 * keepV, 3 * vertexCapacity, texCoords)) failed = 3;
  else if (!grownCopy(gVertexColors, keepV, vertexCapacity, colors)) failed = 2;
  else if (!grownCopy(gOffsetSurface, keepV, vertexCapacity, offset)) failed = 0;
  else if (!grownCopy(gVertexNormals, keepV, vertexCapacity, vertexNormals)) failed = 0;
  else if (!grownCopy(gFaceNormals, keepT, triangleCapacity, faceNormals)) failed = 0;
  else if (!grownCopy(gTriangles, 3 * keepT, 3 * triangleCapacity, triangles)) failed = 1;
  if (failed >= 0) {
    showAllocationError(failed);
    return false;
  }
  if (colors) std::fill(colors.get() + keepV, colors.get() + std::max(keepV, vertexCapacity), ColorRGBA(0, 0, 0, 1));
  adopt(gVertices, vertices);
  adopt(gVertexUVs, uvs);
  adopt(gTexCoords, texCoords);
  adopt(gVertexColors, colors);
  adopt(gOffsetSurface, offset);
  adopt(gVertexNormals, vertexNormals);
  adopt(gFaceNormals, faceNormals);
  adopt(gTriangles, triangles);
  return true;
}

int classifyBitriCase(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2) {
  const float l01 = distance(p0, p1), l12 = distance(p1, p2), l20 = distance(p2, p0);
  const float tol = 0.00001f;
  auto lt = [&](float a, float b) { return a < b && std::fabs(a - b) >= tol; };
  auto eq = [&](float a, float b) { return std::fabs(a - b) < tol; };
  if ((lt(l12, l20) && lt(l20, l01)) || (eq(l12, l20) && lt(l20, l01))) return 1;
  if ((lt(l12, l01) && lt(l01, l20)) || (eq(l01, l20) && lt(l12, l01))) return 2;
  if ((lt(l20, l12) && lt(l12, l01)) || (eq(l01, l12) && lt(l20, l12))) return 3;
  if ((lt(l20, l01) && lt(l01, l12)) || (eq(l01, l20) && lt(l01, l12))) return 4;
  if ((lt(l01, l12) && lt(l12, l20)) || (eq(l01, l12) && lt(l12, l20))) return 5;
  if ((lt(l01, l20) && lt(l20, l12)) || (lt(l01, l20) && eq(l12, l20))) return 6;
  return 0;
}

bool threeSplitMesh() {
  if (!beginPass("Total Triangles (before) = ", "Total Vertices (before) = ")) return false;
  const int oldT = gTriangleCount;
  if (!growFor(static_cast<long long>(gVertexCount) + oldT, 3LL * oldT)) return false;
  beginProgress();
  PlainSink sink;
  for (int t = 0; t < oldT; ++t) {
    splitTriangleAtCentroid(t, sink);
    updateProgress(t, oldT);
  }
  endProgress();
  endPass("Total Triangles (after) = ", "Total Vertices (after) = ");
  return true;
}

bool bitriMesh() {
  if (!beginPass("Total Triangles (before) = ", "Total Vertices (before) = ")) return false;
  const int oldT = gTriangleCount;
  // Each old triangle adds at most two midpoints and four triangles (two of its own, one
  // half of each split neighbour).
  const long long vertexCapacity = static_cast<long long>(gVertexCount) + 2LL * oldT;
  if (!growFor(vertexCapacity, 5LL * oldT)) return false;
  beginProgress();
  IncidenceSink sink(vertexCapacity);
  for (int t = 0; t < oldT; ++t) {
    bitriSplitTriangle(t, sink);
    updateProgress(t, oldT);
  }
  endProgress();
  endPass("Total Triangles = ", "Total Vertices  = ");
  return true;
}

bool loopSubdivideMesh() { return modifiedPass(true); }
bool butterflySubdivideMesh() { return modifiedPass(false); }

void loopModifiedCb(Fl_Widget*, void*) { runModifiedScheme(true); }
void butterflyModifiedCb(Fl_Widget*, void*) { runModifiedScheme(false); }

void threeSplitCb(Fl_Widget*, void*) {
  if (!subdivisionAllowed()) return;
  if (threeSplitMesh()) finishSubdivision(false);
}

void bitriCb(Fl_Widget*, void*) {
  if (!subdivisionAllowed()) return;
  if (bitriMesh()) finishSubdivision(false);
}

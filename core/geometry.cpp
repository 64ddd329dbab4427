// Bounding box, normals and the shared numeric routines.
#include "core/geometry.h"

#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/new_model.h"
#include "core/model_changes.h"
#include "core/parallel.h"
#include "core/point_measures.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

// Computes bounds, normals, centring, volume and small numeric helpers, partly on arrays handed in
// and partly on the global mesh. Face normals come from the corner positions and vertex normals
// are built from face normals, so after points or winding change the faces have to be recomputed
// before the vertices. The command functions check that the mesh has its normals, run the steps
// they need and then mark what changed. Long arrays are cut into ranges worked side by side,
// arranged so that the split does not alter the result. The box, its centre and its extent are
// shared state that setModelBounds writes together.
float gBoundingBoxMax[3] = {0, 0, 0};
float gBoundingBoxMin[3] = {0, 0, 0};
float gModelCenter[3] = {0, 0, 0};
float gModelExtent[3] = {0, 0, 0};
// Distance along the vertex normal, read when computeOffsetSurface runs; setting it moves nothing
// by itself.
float gOffsetThickness = 0.0f;
int gShowOffsetSurface = 0;

namespace {
inline void cross(double ax, double ay, double az, double bx, double by, double bz, double& x, double& y,
                  double& z) {
  x = ay * bz - az * by;
  y = az * bx - ax * bz;
  z = ax * by - ay * bx;
}
inline double lengthSquared(const Vector3f& a, const Vector3f& b) {
  double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return dx * dx + dy * dy + dz * dz;
}
inline void addScaled(Vector3f& out, const Vector3f& f, double w) {
  out.x = float(out.x + f.x * w);
  out.y = float(out.y + f.y * w);
  out.z = float(out.z + f.z * w);
}
// Does not look at gVertices or gTriangles, so code that reads those arrays directly has to test
// them as well.
inline bool modelNormalsReady() { return gFaceNormals && gVertexNormals && gVertexCount > 0 && gTriangleCount > 0; }

// Large arrays are split into consecutive ranges worked on side by side; every element
// is computed by the same code as in one pass, so results do not depend on the split.
constexpr long long kMinItemsPerThread = 1 << 16;

int workerCount(long long items) { return rangeCount(items, kMinItemsPerThread); }

// Needs at least one point, because points[0] is read even when the range is empty;
// computeBoundingBox turns away a count below 1 first.
void boundsOfRange(const Vector3f* points, long long first, long long last, float outMax[3], float outMin[3]) {
  // Every range starts from the first point, as one pass over all points does, so that a
  // NaN or a signed zero settles the same way whatever the split. The running values stay
  // local: ranges side by side would otherwise write one shared cache line at every point.
  float mx[3] = {points[0].x, points[0].y, points[0].z};
  float mn[3] = {mx[0], mx[1], mx[2]};
  for (long long i = first; i < last; ++i) {
    const float p[3] = {points[i].x, points[i].y, points[i].z};
    for (int k = 0; k < 3; ++k) {
      // Both comparisons are false for a NaN, so a NaN coordinate is passed over, except in the
      // first point, where it stays as both extremes of that axis.
      if (mn[k] > p[k]) mn[k] = p[k];
      if (p[k] > mx[k]) mx[k] = p[k];
    }
  }
  for (int k = 0; k < 3; ++k) {
    outMax[k] = mx[k];
    outMin[k] = mn[k];
  }
}

void faceNormalsOfRange(Vector3f* out, const Vector3f* v, const int* t, long long first, long long last) {
  for (long long i = first; i < last; ++i) out[i] = triangleUnitNormal(v[t[3 * i]], v[t[3 * i + 1]], v[t[3 * i + 2]]);
}

// Sums the face normals at the corners that fall in [vFirst, vLast), visiting the
// triangles of [tFirst, tLast) in order.
void sumCornerNormals(const Vector3f* faceNormals, const int* triangles, long long tFirst, long long tLast,
                      int vFirst, int vLast, int* counter, Vector3f* out) {
  const unsigned span = static_cast<unsigned>(vLast - vFirst);
  for (long long t = tFirst; t < tLast; ++t) {
    for (int k = 0; k < 3; ++k) {
      int v = triangles[3 * t + k];
      // One unsigned comparison tests both ends: with vFirst 100 and a span of 100, vertex 99
      // wraps to 4294967295 and is skipped just as 200 is. In the single pass it also keeps out
      // indices outside the vertex list.
      if (static_cast<unsigned>(v - vFirst) >= span) continue;
      const Vector3f& f = faceNormals[t];
      // Counts corners, not triangles: a triangle that names the same vertex twice adds its normal
      // and its count twice.
      counter[v] += 1;
      out[v].x += f.x;
      out[v].y += f.y;
      out[v].z += f.z;
    }
  }
}

// The unit direction of the mean of `count` normals whose sum is given.
inline Vector3f unitOfSum(const Vector3f& sum, int count) {
  double x = double(sum.x) / count, y = double(sum.y) / count, z = double(sum.z) / count;
  double len = std::sqrt(x * x + y * y + z * z);
  // Opposite normals that cancel leave the vertex without a direction: (0, 0, 0).
  return len > 0 ? Vector3f(float(x / len), float(y / len), float(z / len)) : Vector3f();
}

// A vertex that no triangle uses has a count of 0; skipping it avoids dividing by zero and leaves
// the (0, 0, 0) that the clearing step put there.
void normalizeVertexSums(const int* counter, Vector3f* out, long long first, long long last) {
  for (long long v = first; v < last; ++v)
    if (counter[v] > 0) out[v] = unitOfSum(out[v], counter[v]);
}
}  // namespace

// A missing array or an empty set gives a box of zeros rather than leaving the outputs unset.
void computeBoundingBox(const Vector3f* points, int count, float outMax[3], float outMin[3]) {
  if (!points || count < 1) {
    for (int k = 0; k < 3; ++k) outMax[k] = outMin[k] = 0.0f;
    return;
  }
  const int parts = workerCount(count);
  std::vector<float> mx(3 * static_cast<std::size_t>(parts)), mn(mx.size());
  // Each part writes just its own three slots of mx and mn, so no lock is needed; part 2 fills
  // entries 6, 7 and 8.
  forEachRangeIn(count, parts, [&](int part, long long first, long long last) {
    boundsOfRange(points, first, last, &mx[3 * part], &mn[3 * part]);
  });
  // Ranges merged in order with the comparisons of the single pass.
  for (int part = 1; part < parts; ++part)
    for (int k = 0; k < 3; ++k) {
      if (mn[k] > mn[3 * part + k]) mn[k] = mn[3 * part + k];
      if (mx[3 * part + k] > mx[k]) mx[k] = mx[3 * part + k];
    }
  for (int k = 0; k < 3; ++k) {
    outMax[k] = mx[k];
    outMin[k] = mn[k];
  }
}

void updateModelBounds() {
  // Without points the previous bounds stay, where computeBoundingBox alone would report zeros.
  if (!gVertices || gVertexCount < 1) return;
  float mx[3], mn[3];
  computeBoundingBox(gVertices, gVertexCount, mx, mn);
  setModelBounds(mx, mn);
}

void setModelBounds(const float max[3], const float min[3]) {
  for (int k = 0; k < 3; ++k) {
    gBoundingBoxMax[k] = max[k];
    gBoundingBoxMin[k] = min[k];
    // Midpoint of the two corners on this axis: a maximum of 3 and a minimum of -1 give 1.
    gModelCenter[k] = (gBoundingBoxMax[k] + gBoundingBoxMin[k]) / 2.0f;
    gModelExtent[k] = std::fabs(gBoundingBoxMax[k]) + std::fabs(gBoundingBoxMin[k]);
  }
}

// The direction follows the corner order by the right-hand rule: (0,0,0), (1,0,0), (0,1,0) gives
// (0,0,1), and swapping the last two corners gives (0,0,-1).
Vector3f triangleUnitNormal(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2) {
  // Edges and cross product in double: the product of two float edges is exact there, so
  // a triangle a millionth of a unit wide keeps its direction, and a wide one cannot overflow.
  double nx, ny, nz;
  cross(double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z, double(p2.x) - p0.x, double(p2.y) - p0.y,
        double(p2.z) - p0.z, nx, ny, nz);
  // The largest component first keeps the squares in range for any finite corners.
  const double big = std::max(std::fabs(nx), std::max(std::fabs(ny), std::fabs(nz)));
  // Written as a negated test so that a NaN is caught too. A triangle with a repeated corner has
  // no direction and returns (0, 0, 0), which adds nothing to the vertex sums.
  if (!(big > 0) || !std::isfinite(big)) return Vector3f();
  nx /= big, ny /= big, nz /= big;
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  return Vector3f(float(nx / len), float(ny / len), float(nz / len));
}

void computeFaceNormals(const Vector3f* v, const int* t, int triangleCount, Vector3f* out) {
  if (!out || !v || !t || triangleCount <= 0) return;
  forEachRange(triangleCount, kMinItemsPerThread, [&](int, long long first, long long last) {
    faceNormalsOfRange(out, v, t, first, last);
  });
}

// Points are taken three at a time as separate triangles with no index list, so v and
// vertexNormals need 3 entries per triangle and faceNormals one. As no corner is shared, a vertex
// normal depends on its own face alone.
void computeSoupNormals(const Vector3f* v, int triangleCount, Vector3f* faceNormals, Vector3f* vertexNormals) {
  if (!v || !faceNormals || !vertexNormals || triangleCount <= 0) return;
  forEachRange(triangleCount, kMinItemsPerThread, [&](int, long long first, long long last) {
    for (long long i = first; i < last; ++i) {
      const Vector3f f = triangleUnitNormal(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
      faceNormals[i] = f;
      // The vertex-normal pass's mean of one normal, formed as it forms it (its sums start
      // from zero, which turns a -0 into 0).
      const Vector3f n = unitOfSum(Vector3f(0.0f + f.x, 0.0f + f.y, 0.0f + f.z), 1);
      vertexNormals[3 * i] = n;
      vertexNormals[3 * i + 1] = n;
      vertexNormals[3 * i + 2] = n;
    }
  });
}

// The normals are left unscaled, so their length is twice the triangle's area: edges of 3 and 4 at
// a right angle give length 12 for an area of 6. Code that expects unit normals needs
// computeFaceNormals instead.
void computeRawFaceNormals() {
  if (!gFaceNormals || !gVertices || !gTriangles) return;
  for (int i = 0; i < gTriangleCount; ++i) {
    const Vector3f& p0 = gVertices[gTriangles[3 * i]];
    const Vector3f& p1 = gVertices[gTriangles[3 * i + 1]];
    const Vector3f& p2 = gVertices[gTriangles[3 * i + 2]];
    double nx, ny, nz;
    // The edges are rounded to float before the products are formed in double, unlike in
    // triangleUnitNormal, so the two can differ slightly in direction.
    cross(float(p1.x - p0.x), float(p1.y - p0.y), float(p1.z - p0.z), float(p2.x - p0.x), float(p2.y - p0.y),
          float(p2.z - p0.z), nx, ny, nz);
    gFaceNormals[i] = Vector3f(float(nx), float(ny), float(nz));
  }
}

void flipTriangleWinding() {
  if (!gTriangles) return;
  // Exchanging the first and last corner turns (a, b, c) into (c, b, a), which reverses the
  // facing; a second call restores the order. The normals are not touched here, so the caller has
  // to recompute them.
  for (int i = 0; i < gTriangleCount; ++i) std::swap(gTriangles[3 * i], gTriangles[3 * i + 2]);
}

void computeVertexNormals(const Vector3f* faceNormals, const int* triangles, int vertexCount, int triangleCount,
                          Vector3f* out) {
  // This form has no result to report failure with, so running out of memory for the counters goes
  // to checkAllocation as Fatal. Callers that can recover use tryComputeVertexNormals.
  if (!tryComputeVertexNormals(faceNormals, triangles, vertexCount, triangleCount, out))
    checkAllocation(nullptr, 6, AllocFailure::Fatal);
}

bool tryComputeVertexNormals(const Vector3f* faceNormals, const int* triangles, int vertexCount, int triangleCount,
                             Vector3f* out) {
  // Missing arrays or no vertices count as success with nothing written; false is kept for the
  // failed counter allocation, and in that case out has not been touched either.
  if (!faceNormals || !triangles || !out || vertexCount <= 0) return true;
  // The counters start uninitialised; computeVertexNormalsWithCounts clears them before it adds to
  // them.
  int* counter = newArrayForOverwrite<int>(vertexCount);
  if (!counter) return false;
  ModelArray<int> owner(counter);
  computeVertexNormalsWithCounts(faceNormals, triangles, vertexCount, triangleCount, out, counter);
  return true;
}

// counter needs vertexCount entries and may hold anything on entry. On return it tells how many
// triangle corners name each vertex. Below 65536 triangles the work is done in one pass, however
// many vertices there are.
void computeVertexNormalsWithCounts(const Vector3f* faceNormals, const int* triangles, int vertexCount,
                                    int triangleCount, Vector3f* out, int* counter) {
  if (!faceNormals || !triangles || !out || !counter || vertexCount <= 0) return;
  int parts =
      std::max(0, triangleCount) >= kMinItemsPerThread ? workerCount(std::max(vertexCount, triangleCount)) : 1;
  // The side-by-side pass keeps a bit set per block of triangles; without the memory for
  // them the one pass does the same sums.
  constexpr long long kBlock = 1024;
  // Rounded up so that a partly filled last block is counted: 100000 triangles make 98 blocks, the
  // last one holding 672.
  const long long blocks = (std::max(0, triangleCount) + kBlock - 1) / kBlock;
  std::unique_ptr<uint32_t[]> reach(
      parts > 1 ? new (std::nothrow) uint32_t[static_cast<std::size_t>(std::max(blocks, 1LL))] : nullptr);
  if (!reach) parts = 1;
  if (parts == 1) {
    std::fill(counter, counter + vertexCount, 0);
    std::fill(out, out + vertexCount, Vector3f());
    sumCornerNormals(faceNormals, triangles, 0, triangleCount, 0, vertexCount, counter, out);
    normalizeVertexSums(counter, out, 0, vertexCount);
    return;
  }
  // Each thread owns a stretch of vertices and adds, in triangle order, the corners that
  // fall in it, so every sum is formed in the order of one pass. The vertices are cut
  // into at most 2 x parts ranges of 2^shift; triangles are visited in blocks, and each
  // block keeps one bit per range its corners reach, so a thread passes over every block
  // that reaches none of its ranges (triangles spread over the whole vertex list, as
  // after a subdivision, still leave most blocks to a few ranges).
  int shift = 0;
  while ((2LL * parts << shift) < vertexCount) ++shift;
  // For 1000000 vertices and 8 parts, shift becomes 16, since 16 << 15 is still too small, and
  // 65536 vertices per range give 16 ranges. Each range needs its own bit in a uint32_t, so the
  // scheme depends on there being at most 32 ranges, that is, at most 16 parts.
  const int ranges = static_cast<int>(((static_cast<long long>(vertexCount) - 1) >> shift) + 1);
  forEachRangeIn(blocks, parts, [&](int, long long first, long long last) {
    for (long long b = first; b < last; ++b) {
      const int* c = triangles + 3 * b * kBlock;
      const int* e = triangles + 3 * std::min<long long>(triangleCount, (b + 1) * kBlock);
      // Gathers one bit for each vertex range the block touches. A corner outside the vertex list
      // sets none, in line with sumCornerNormals, which skips it as well.
      uint32_t bits = 0;
      for (; c < e; ++c)
        if (static_cast<unsigned>(*c) < static_cast<unsigned>(vertexCount)) bits |= 1u << (*c >> shift);
      reach[static_cast<std::size_t>(b)] = bits;
    }
  });
  // Reads every entry of reach, so it must not start before the pass above has filled them all.
  // Vertex ranges do not overlap, so each thread has its part of counter and out to itself.
  forEachRangeIn(ranges, std::min(parts, ranges), [&](int, long long rFirst, long long rLast) {
    const long long vFirst = rFirst << shift, vLast = std::min<long long>(vertexCount, rLast << shift);
    // Stops a stretch that begins at or past the end of the vertex list from clearing or summing
    // anything.
    if (vFirst >= vLast) return;
    // Sets the bits from rFirst up to but not including rLast: 2 and 4 give 15 & ~3 = 12, which is
    // bits 2 and 3. The shift is done in 64 bits because rLast can be 32, which a 32-bit shift
    // does not allow.
    const uint32_t mine = static_cast<uint32_t>(((uint64_t(1) << rLast) - 1) & ~((uint64_t(1) << rFirst) - 1));
    std::fill(counter + vFirst, counter + vLast, 0);
    std::fill(out + vFirst, out + vLast, Vector3f());
    for (long long b = 0; b < blocks; ++b) {
      if (!(reach[static_cast<std::size_t>(b)] & mine)) continue;
      sumCornerNormals(faceNormals, triangles, b * kBlock, std::min<long long>(triangleCount, (b + 1) * kBlock),
                       static_cast<int>(vFirst), static_cast<int>(vLast), counter, out);
    }
    // Safe to scale at this point because this thread alone adds to these vertices and has gone
    // through all the blocks.
    normalizeVertexSums(counter, out, vFirst, vLast);
  });
}

void updateVertexNormals() {
  // Uses gFaceNormals as they stand, so they must already match the current points and winding.
  if (!gFaceNormals || gVertexCount <= 0 || gTriangleCount <= 0) return;
  computeVertexNormals(gFaceNormals, gTriangles, gVertexCount, gTriangleCount, gVertexNormals);
}

namespace {
// Adds f / (|e1|^2 |e2|^2) at each corner; a corner with a zero-length edge adds nothing.
void accumulateInverseEdgeWeighted() {
  std::fill(gVertexNormals, gVertexNormals + gVertexCount, Vector3f());
  for (int t = 0; t < gTriangleCount; ++t) {
    int a = gTriangles[3 * t], b = gTriangles[3 * t + 1], c = gTriangles[3 * t + 2];
    const Vector3f& p0 = gVertices[a];
    const Vector3f& p1 = gVertices[b];
    const Vector3f& p2 = gVertices[c];
    const Vector3f& f = gFaceNormals[t];
    double l01 = lengthSquared(p0, p1), l12 = lengthSquared(p1, p2), l20 = lengthSquared(p2, p0);
    // Each weight is the product of the two squared edge lengths that meet at the corner. In a
    // 3-4-5 triangle with the right angle at a and b at the end of the side of 3, the weights are
    // 144, 225 and 400, so the corner between the short edges counts most.
    double wa = l20 * l01, wb = l12 * l01, wc = l20 * l12;
    if (wa > 0) addScaled(gVertexNormals[a], f, 1.0 / wa);
    if (wb > 0) addScaled(gVertexNormals[b], f, 1.0 / wb);
    if (wc > 0) addScaled(gVertexNormals[c], f, 1.0 / wc);
  }
}
}  // namespace

void accumulateMaxWeightedVertexNormals() {
  if (!modelNormalsReady() || !gVertices || !gTriangles) return;
  accumulateInverseEdgeWeighted();
}

// Shares its helper with accumulateMaxWeightedVertexNormals, so a change to the weighting reaches
// both.
void computeNelsonMaxVertexNormals() {
  if (!modelNormalsReady() || !gVertices || !gTriangles) return;
  accumulateInverseEdgeWeighted();
}

// Weighting by corner angle makes the direction independent of how a flat face is cut: a square
// corner adds pi/2 as one angle, and the same when a diagonal splits it into two of pi/4.
void computeAngleWeightedVertexNormals() {
  if (!modelNormalsReady() || !gVertices || !gTriangles) return;
  std::fill(gVertexNormals, gVertexNormals + gVertexCount, Vector3f());
  for (int t = 0; t < gTriangleCount; ++t) {
    const int* tri = gTriangles + 3 * t;
    const Vector3f& f = gFaceNormals[t];
    for (int k = 0; k < 3; ++k) {
      const Vector3f& p = gVertices[tri[k]];
      const Vector3f& q = gVertices[tri[(k + 1) % 3]];
      const Vector3f& r = gVertices[tri[(k + 2) % 3]];
      double ax = double(q.x) - p.x, ay = double(q.y) - p.y, az = double(q.z) - p.z;
      double bx = double(r.x) - p.x, by = double(r.y) - p.y, bz = double(r.z) - p.z;
      double la = std::sqrt(ax * ax + ay * ay + az * az), lb = std::sqrt(bx * bx + by * by + bz * bz);
      if (la <= 0 || lb <= 0) continue;  // a zero-length edge has no angle
      double d = (ax * bx + ay * by + az * bz) / (la * lb);
      // Rounding can push the cosine just past 1 for nearly parallel edges, and acos would then
      // return NaN and spoil the whole sum of the vertex.
      d = std::clamp(d, -1.0, 1.0);
      addScaled(gVertexNormals[tri[k]], f, std::acos(d));
    }
  }
}

void computeFeatureAngleVertexNormals(float threshold) {
  if (!gVertexRings || !gFaceNormals || !gVertexNormals) return;
  for (int i = 0; i < gVertexCount; ++i) {
    const VertexRing& ring = gVertexRings[i];
    // A vertex outside every triangle keeps the normal it came with.
    if (ring.triangleCount <= 0) continue;
    // The starting normal is copied before anything is written; it is what the faces are compared
    // with, so the caller must have put a meaningful one there.
    Vector3f r = gVertexNormals[i];
    double sx = 0, sy = 0, sz = 0;
    int k = 0;
    for (int j = 0; j < ring.triangleCount; ++j) {
      const Vector3f& f = gFaceNormals[ring.triangles[static_cast<size_t>(j)]];
      double m = std::fabs(double(r.x) * f.x + double(r.y) * f.y + double(r.z) * f.z);
      m = std::clamp(m, 0.0001, 1.0);
      if (threshold >= m) {
        sx += f.x;
        sy += f.y;
        sz += f.z;
        ++k;
      }
    }
    if (k > 0) {
      sx /= k;
      sy /= k;
      sz /= k;
      double len = std::sqrt(sx * sx + sy * sy + sz * sz);
      // Falls back to the starting normal when the averaged faces cancel out, rather than dividing
      // by zero.
      gVertexNormals[i] = len > 0 ? Vector3f(float(sx / len), float(sy / len), float(sz / len)) : r;
    }
  }
}

void centerPointsAtCentroid(int count, const Vector3f* source, Vector3f* destination) {
  if (count <= 0) return;
  // Sums in double over blocks of a fixed size, the blocks added in order: the mean is the
  // same whatever the number of cores. (A float running sum stops growing once it is large:
  // five million points around x = 100 came out 1.6 off.)
  const long long blocks = centroidBlocks(count);
  std::vector<double> sums(3 * static_cast<std::size_t>(blocks), 0.0);
  forEachRange(blocks, 4, [&](int, long long first, long long last) {
    for (long long b = first; b < last; ++b) {
      double sx = 0, sy = 0, sz = 0;
      for (long long i = b * kCentroidBlock, end = std::min<long long>(count, (b + 1) * kCentroidBlock); i < end; ++i) {
        sx += source[i].x;
        sy += source[i].y;
        sz += source[i].z;
      }
      sums[3 * b] = sx;
      sums[3 * b + 1] = sy;
      sums[3 * b + 2] = sz;
    }
  });
  // The sums are complete before the first point is written, which is why source and destination
  // may be the same array, as centreModelAtCentroid passes them.
  subtractPoint(count, source, destination, centroidOfBlockSums(sums.data(), count));
}

void centreModelAtCentroid() {
  if (!gVertices || gVertexCount <= 0) return;
  // When block sums and corners are already held for the current positions, the passes that would
  // add up and measure the points again are skipped; otherwise the full calculation below runs.
  const PointMeasures* measured = keptPositionMeasures();
  if (!measured) {
    centerPointsAtCentroid(gVertexCount, gVertices, gVertices);
    updateModelBounds();
    return;
  }
  const Vector3f c = centroidOfBlockSums(measured->blockSums.data(), gVertexCount);
  subtractPoint(gVertexCount, gVertices, gVertices, c);
  // x - c rounded never decreases as x grows: the corners of the moved points are the
  // moved corners.
  const float mx[3] = {measured->max[0] - c.x, measured->max[1] - c.y, measured->max[2] - c.z};
  const float mn[3] = {measured->min[0] - c.x, measured->min[1] - c.y, measured->min[2] - c.z};
  // The held measures describe the points before the move and must not be found again by a later
  // call. The new corners are worked out first because they are read through measured.
  forgetPositionMeasures();
  setModelBounds(mx, mn);
}

void subtractPoint(int count, const Vector3f* source, Vector3f* destination, const Vector3f& point) {
  // Copied to locals before any write, so point may itself be an element of destination.
  const float mx = point.x, my = point.y, mz = point.z;
  forEachRange(count, kMinItemsPerThread, [&](int, long long first, long long last) {
    for (long long i = first; i < last; ++i)
      destination[i] = Vector3f(source[i].x - mx, source[i].y - my, source[i].z - mz);
  });
}

void recomputeAngleWeightedNormalsCommand() {
  if (!modelNormalsReady()) return;
  // The face normals are taken as they are; only the vertex normals are rebuilt.
  computeAngleWeightedVertexNormals();
  markModelChanged(kChangedNormals);
}

void recomputeNelsonMaxNormalsCommand() {
  if (!modelNormalsReady()) return;
  computeNelsonMaxVertexNormals();
  markModelChanged(kChangedNormals);
}

void recomputeFaceNormalsCommand() {
  if (!modelNormalsReady()) return;
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  // Comes after the face pass because it averages the values that pass has just written.
  updateVertexNormals();
  markModelChanged(kChangedNormals);
}

void flipMeshWithNormalsCommand() {
  if (!modelNormalsReady()) return;
  // The order matters: the new winding reverses the face normals, and the vertex normals are then
  // averaged from those.
  flipTriangleWinding();
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  // The triangle array itself changed here, so marking only the normals, as the other commands do,
  // would not be enough.
  markMeshRewritten();
}

// ---- Geometry utilities -----------------------------------------------------------------

bool intersectSegmentTriangle(const float p0[3], const float p1[3], const float p2[3], const float P[3],
                              const float Q[3], Vector3f* outPoint) {
  double e1[3], e2[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = float(p1[k] - p0[k]);
    e2[k] = float(p2[k] - p0[k]);
  }
  double n[3];
  cross(e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], n[0], n[1], n[2]);
  double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A triangle with no area has no plane to cross, and the division below would be by zero.
  if (len <= 0) return false;
  for (double& c : n) c = float(c / len);
  double dP = 0, dQ = 0;
  for (int k = 0; k < 3; ++k) {
    // With n at unit length these are signed distances of the segment's ends from the triangle's
    // plane, so their signs tell the side.
    dP += (double(P[k]) - p0[k]) * n[k];
    dQ += (double(Q[k]) - p0[k]) * n[k];
  }
  dP = float(dP);
  dQ = float(dQ);
  // Ends clearly on one side give a positive product: 2 and 3 make 6 and stop here, while 2 and -2
  // make -4 and go on.
  if (dP * dQ >= double(0.0001f)) return false;
  // Nearly equal distances mean the segment runs along the plane; the next line would divide by
  // almost nothing.
  if (std::fabs(dP - dQ) < 0.00001) return false;
  // Fraction of the way from P to Q at which the distance reaches zero: distances of 1 and -3 give
  // -1 / -4 = 0.25.
  double s = -dP / (dQ - dP);
  float X[3];
  for (int k = 0; k < 3; ++k) X[k] = float(P[k] + (double(Q[k]) - P[k]) * s);
  const float* corners[3] = {p0, p1, p2};
  for (int e = 0; e < 3; ++e) {
    const float* a = corners[e];
    const float* b = corners[(e + 1) % 3];
    double ev[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    double m[3];
    // The normal crossed with an edge points into the triangle, because n was built from the same
    // corner order. The sign of d therefore tells on which side of the edge X lies.
    cross(n[0], n[1], n[2], ev[0], ev[1], ev[2], m[0], m[1], m[2]);
    double d = (double(X[0]) - a[0]) * m[0] + (double(X[1]) - a[1]) * m[1] + (double(X[2]) - a[2]) * m[2];
    // The crossing has to be inside all three edges by a margin, so a hit on an edge or a corner
    // does not count. The negated form also turns away a NaN.
    if (!(d >= 0.0001)) return false;
  }
  if (outPoint) *outPoint = Vector3f(X[0], X[1], X[2]);
  return true;
}

bool nearlyEqual(float a, float b, float eps) { return std::fabs(a - b) < eps; }
// A gap smaller than eps does not count as less: with eps 0.1, 1.0 is not below 1.05 but is below
// 1.5.
bool lessBeyondTolerance(float a, float b, float eps) { return a < b && std::fabs(a - b) >= eps; }
bool insideRangeBeyondTolerance(float a, float c, float h, float eps) {
  // h is the half width around c, and values close to either end are left out: with c 5, h 2 and
  // eps 0.1, 6.8 is inside and 6.95 is not.
  return a < c + h && a > c - h && std::fabs(a - (c + h)) >= eps && std::fabs(a - (c - h)) >= eps;
}
// The upper limit comes before the lower one in the argument list; with the two swapped the result
// is false for every value.
bool betweenBeyondTolerance(float a, float upper, float lower, float eps) {
  return a < upper && a > lower && std::fabs(a - upper) >= eps && std::fabs(a - lower) >= eps;
}

void setIdentityMatrix(Matrix4f* m) {
  if (m) *m = Matrix4f();
}

// Holds for rotation plus translation only: the inverse is the transposed 3x3 part and the
// translation turned back through it, so a pure move by (5, 0, 0) becomes (-5, 0, 0). A scale
// would be copied, not inverted. s and out must be different matrices, as entries are still read
// after others are written.
void invertRigidMatrix(const Matrix4f& s, Matrix4f* out) {
  const float* m = s.m;
  float* o = out->m;
  o[0] = m[0]; o[1] = m[4]; o[2] = m[8];
  o[4] = m[1]; o[5] = m[5]; o[6] = m[9];
  o[8] = m[2]; o[9] = m[6]; o[10] = m[10];
  o[12] = -(m[1] * m[13] + m[12] * m[0] + m[14] * m[2]);
  o[13] = -(m[12] * m[4] + m[5] * m[13] + m[14] * m[6]);
  o[14] = -(m[12] * m[8] + m[9] * m[13] + m[14] * m[10]);
  o[3] = m[3]; o[7] = m[7]; o[11] = m[11]; o[15] = m[15];
}

void transformPoints(const Matrix4f& mat, int count, Vector3f* p) {
  const float* m = mat.m;
  for (int i = 0; i < count; ++i) {
    // Copied first because p[i] is overwritten. The translation sits in entries 12 to 14; entries
    // 3, 7, 11 and 15 are not used, so there is no perspective divide.
    float x = p[i].x, y = p[i].y, z = p[i].z;
    p[i] = Vector3f(m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                    m[2] * x + m[6] * y + m[10] * z + m[14]);
  }
}

void transformPointsByMatrix4d(const double m[16], int count, Vector3f* p, int first) {
  // count is the end of the array, not the number of points to move: first 10 and count 15 move
  // points 10 to 14. A negative first starts at 0.
  for (int i = std::max(first, 0); i < count; ++i) {
    double x = p[i].x, y = p[i].y, z = p[i].z;
    p[i] = Vector3f(float(m[0] * x + m[4] * y + m[8] * z + m[12]), float(m[1] * x + m[5] * y + m[9] * z + m[13]),
                    float(m[2] * x + m[6] * y + m[10] * z + m[14]));
  }
}

void copyPoints(int count, const Vector3f* s, Vector3f* d) { std::copy(s, s + std::max(count, 0), d); }
// The 3LL keeps the length in 64 bits, since an int would overflow past 715827882 triangles. A
// negative count copies nothing, and d must not start inside the source range.
void copyTriangles(int count, const int* s, int* d) { std::copy(s, s + 3LL * std::max(count, 0), d); }
void copyPairs(int count, const float* s, float* d) { std::copy(s, s + 2LL * std::max(count, 0), d); }

void scalePoints(int count, Vector3f* p, float f) {
  for (int i = 0; i < count; ++i) p[i] = Vector3f(p[i].x * f, p[i].y * f, p[i].z * f);
}

void computeOffsetSurface() {
  // gOffsetSurface needs room for gVertexCount points. The shift equals the thickness only where
  // the vertex normal has unit length.
  if (!gOffsetSurface || !gVertices || !gVertexNormals) return;
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& v = gVertices[i];
    const Vector3f& n = gVertexNormals[i];
    gOffsetSurface[i] =
        Vector3f(v.x + n.x * gOffsetThickness, v.y + n.y * gOffsetThickness, v.z + n.z * gOffsetThickness);
  }
}

void computeModelStatistics(float* outVolume, float* outArea, float outCenter[3]) {
  double area = 0, volume = 0, cx = 0, cy = 0, cz = 0;
  if (gVertices && gTriangles) {
    for (int t = 0; t < gTriangleCount; ++t) {
      const Vector3f& a = gVertices[gTriangles[3 * t]];
      const Vector3f& b = gVertices[gTriangles[3 * t + 1]];
      const Vector3f& c = gVertices[gTriangles[3 * t + 2]];
      double nx, ny, nz;
      cross(double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z, double(c.x) - a.x, double(c.y) - a.y,
            double(c.z) - a.z, nx, ny, nz);
      area += std::sqrt(nx * nx + ny * ny + nz * nz) * 0.5;
      // Signed volume of the tetrahedron (origin, a, b, c) and its centroid.
      double v = (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                  double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                  double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) / 6.0;
      // The signs make the volume outside a closed, consistently wound mesh cancel. For the
      // triangle (1,0,0), (0,1,0), (0,0,1) v is 1/6, and the three faces through the origin that
      // close the solid add 0. Reversed winding gives a negative volume; on an open mesh the value
      // depends on where the origin lies.
      volume += v;
      cx += v * (double(a.x) + b.x + c.x) / 4.0;
      cy += v * (double(a.y) + b.y + c.y) / 4.0;
      cz += v * (double(a.z) + b.z + c.z) / 4.0;
    }
  }
  if (outVolume) *outVolume = float(volume);
  if (outArea) *outArea = float(area);
  if (outCenter) {
    // The weighted sums carry the same sign as the volume, so the centre is the same for either
    // winding. No triangles, or a volume of zero or NaN, gives the origin.
    if (std::fabs(volume) > 0) {
      outCenter[0] = float(cx / volume);
      outCenter[1] = float(cy / volume);
      outCenter[2] = float(cz / volume);
    } else {
      outCenter[0] = outCenter[1] = outCenter[2] = 0.0f;
    }
  }
}

namespace {
float largestSide(float sx, float sy, float sz) {
  if (sx >= sy && sx >= sz) return sx;
  if (sy >= sz) return sy;
  return sz;
}
}  // namespace

void normalizeToUnitBox(int count, Vector3f* p, float minX, float minY, float minZ, float maxX, float maxY,
                        float maxZ) {
  float h = largestSide(maxX - minX, maxY - minY, maxZ - minZ);
  // A box without size would divide by zero, so the points are left as they are.
  if (h <= 0) return;
  // Centres the box on the origin and scales its longest side to 2, keeping the proportions: on a
  // side from 0 to 4, the value 4 becomes (4 - 2) * 2 / 4 = 1.
  float cx = (minX + maxX) / 2, cy = (minY + maxY) / 2, cz = (minZ + maxZ) / 2;
  for (int i = 0; i < count; ++i)
    p[i] = Vector3f((p[i].x - cx) * 2 / h, (p[i].y - cy) * 2 / h, (p[i].z - cz) * 2 / h);
}

void fitPointsIntoBox(const Vector3f* source, bool centre, float minX, float minY, float minZ, float maxX,
                      float maxY, float maxZ, Vector3f* d) {
  int n = gVertexCount;
  // Without centre, source is not read at all and d must already hold the gVertexCount points to
  // be placed.
  if (centre) centerPointsAtCentroid(n, source, d);
  float t = largestSide(maxX - minX, maxY - minY, maxZ - minZ);
  float cx = (minX + maxX) / 2, cy = (minY + maxY) / 2, cz = (minZ + maxZ) / 2;
  // Starts the box inside out, so that the first point sets both corners.
  for (int k = 0; k < 3; ++k) {
    gBoundingBoxMax[k] = -FLT_MAX;
    gBoundingBoxMin[k] = FLT_MAX;
  }
  // An eighth of the longest side: a box 8 units long leaves the points at their own size before
  // they are moved to its centre.
  float s = 0.25f * (t * 0.5f);
  for (int i = 0; i < n; ++i) {
    d[i] = Vector3f(d[i].x * s + cx, d[i].y * s + cy, d[i].z * s + cz);
    const float q[3] = {d[i].x, d[i].y, d[i].z};
    for (int k = 0; k < 3; ++k) {
      gBoundingBoxMax[k] = std::max(gBoundingBoxMax[k], q[k]);
      gBoundingBoxMin[k] = std::min(gBoundingBoxMin[k], q[k]);
    }
  }
}

// Gives one of the 10000 steps from 0 to 0.9999, never 1. The sequence follows std::srand and is
// shared with other users of std::rand.
float randomUnitFloat() { return float(std::rand() % 10000) / 10000.0f; }

float medianOfFloats(int count, float* a) {
  if (count <= 0) return 0.0f;
  // For an even count this picks the lower of the two middle values, index 1 of 4, with no
  // averaging. The array is reordered along the way, so callers that need its order must pass a
  // copy.
  int k = (count - 1) / 2;
  int lo = 0, hi = count - 1;
  while (hi > lo) {
    // Median of three as the pivot.
    int mid = lo + (hi - lo) / 2;
    if (a[mid] < a[lo]) std::swap(a[mid], a[lo]);
    if (a[hi] < a[lo]) std::swap(a[hi], a[lo]);
    if (a[hi] < a[mid]) std::swap(a[hi], a[mid]);
    // Held by value because the swaps below can move the element at mid.
    float pivot = a[mid];
    int i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) ++i;
      while (pivot < a[j]) --j;
      // Equal values are swapped as well, which keeps both indices moving so the loop ends even
      // when all the values are the same.
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    }
    // Now lo to j holds nothing above the pivot and i to hi nothing below it, so only the side
    // containing k is searched further. If k falls between the two, the pivot is the answer: 3, 1,
    // 2 becomes 1, 2, 3 with j 0 and i 2, and k 1 ends the search.
    if (k <= j)
      hi = j;
    else if (k >= i)
      lo = i;
    else
      break;
  }
  return a[k];
}

Vector3f absVector3(const Vector3f& v) { return Vector3f(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }

int eraseVector3At(int n, int i, Vector3f* p) {
  // Moves the later points down by one, keeping their order. The last point needs no move, as the
  // smaller count already drops it.
  if (i >= 0 && i < n - 1) std::copy(p + i + 1, p + n, p + i);
  return n - 1;
}

void sortIntsDescending(int* v, int count) {
  // Each pass carries the smallest remaining value to the end: 1, 3, 2 becomes 3, 2, 1 in one. The
  // work grows with the square of count, so this suits short lists.
  for (int pass = 0; pass < count - 1; ++pass)
    for (int j = 0; j + 1 < count; ++j)
      if (v[j] < v[j + 1]) std::swap(v[j], v[j + 1]);
}

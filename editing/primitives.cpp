// Generated primitive meshes and their installation as the model.
// Writes gVertices, gTriangles, the normals, counts, bounds and colours of the model.
#include "editing/primitives.h"

#include "core/app_state.h"
#include "core/duplicates.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/services.h"
#include "editing/box_mesh.h"

#include <cmath>
#include <new>
#include <string>

namespace {

// Generates cylinders, spheres, boxes and tori and makes them the current model. The builders only
// fill arrays, so refused dimensions leave the present model untouched. The create functions then
// go through installModel, which resets the scene and fills the model arrays, and finishInstall,
// which derives bounds and normals and announces the new scene. Spheres and tori pass through
// mergeTolerantPoints on the way, because their builders repeat points on shared edges or seams.
// Whatever moves the points has to happen before finishInstall.
float snapNearZero(float v) { return (v > -1e-10f && v < 1e-10f) ? 0.0f : v; }

Vector3f normalizedOrZero(const Vector3f& p) {
  const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  // The length test avoids a division by zero. Sphere subdivision does not reach it, since its
  // edges join points at most 90 degrees apart.
  return len == 0.0f ? Vector3f() : Vector3f(p.x / len, p.y / len, p.z / len);
}

// Pushes the middle of an edge out to the unit sphere: (0, 0, 1) and (0.707, -0.707, 0) give
// (0.354, -0.354, 0.5), which normalizes to (0.5, -0.5, 0.707). Swapping a and b gives the same
// result, so both triangles at an edge get matching points.
Vector3f midpointOnSphere(const Vector3f& a, const Vector3f& b) {
  return normalizedOrZero(Vector3f((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f));
}

// Replaces the model by these arrays and refreshes bounds and normals.
void installModel(const std::vector<Vector3f>& positions, const std::vector<int>& triangles) {
  resetScene(true);
  // The counts are set after the reset and before the allocation, which is handed pointers but no
  // sizes.
  gVertexCount = static_cast<int>(positions.size());
  gTriangleCount = static_cast<int>(triangles.size() / 3);
  allocateMeshArraysFilled(positions.data(), triangles.data());
  gOldVertexCount = gVertexCount;
  gOldTriangleCount = gTriangleCount;
}

// Needs the final positions in gVertices. The caller's extra marks say whether vertex colours are
// shown or hidden.
void finishInstall(const char* name, unsigned extraMarks) {
  updateModelBounds();
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  markModelChanged(kSceneReplaced | extraMarks);
  setWindowTitleSuffix(std::string(" - ") + name);
  gModelLoaded = 1;
}

// Merges the points within the tolerance (first occurrences kept, in order), points every
// corner at its merged point and installs the result.
void mergeTolerantPoints(std::vector<Vector3f>& positions, std::vector<int>& triangles) {
  std::vector<int> keptIndexOf;
  const int kept = uniquePointsWithTolerance(static_cast<int>(positions.size()), positions.data(), &keptIndexOf);
  gRemovingDuplicates = 0;
  // Relies on the kept points having been moved to the front of the array. If point 3 of four
  // coincides with point 0, the map is {0, 1, 2, 0}, three points stay and corner 3 becomes 0. No
  // triangle is dropped here.
  positions.resize(static_cast<std::size_t>(kept));
  for (int& corner : triangles) corner = keptIndexOf[static_cast<std::size_t>(corner)];
  installModel(positions, triangles);
}

}  // namespace

// Turns the point about the z axis, leaving z alone: 90 degrees takes (2, 0, 0) to about (0, 2,
// 0).
Vector3f rotatePointInPlane(float angleDegrees, float x, float y, float z) {
  if (angleDegrees == 0.0f) return Vector3f(x, y, z);
  const double a = angleDegrees * 3.141592653589793 / 180.0;
  const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
  return Vector3f(x * c - y * s, x * s + y * c, z);
}

// The axis runs along y from -length to +length, so the full height is twice `length`; signs are
// ignored. The bottom cap is always made, the top one only for capMode 1. On false the outputs
// hold no usable mesh.
bool buildCylinderMesh(std::vector<Vector3f>& positions, std::vector<int>& triangles, int sides, float length,
                       float firstRadius, float secondRadius, int capMode) {
  positions.clear();
  triangles.clear();
  const float L = std::fabs(length), r1 = std::fabs(firstRadius), r2 = std::fabs(secondRadius);
  if (sides < 4 || sides > kMaxCylinderSides || L == 0.0f || r1 == 0.0f || r2 == 0.0f) return false;
  const int n = sides;
  try {
    positions.reserve(2 * static_cast<std::size_t>(n) + 2);
    // Room for 4n triangles of three corners: 2n on the side and n for each cap.
    triangles.reserve(12 * static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const float step = float(float(1.0f / n) * 6.2831855f);
  float t = 0.0f;
  // Bottom and top points alternate, so side i has its bottom point at 2i and its top point at 2i
  // + 1. With four sides the rings fill 0 to 7, and the cap centres become 8 and 9.
  for (int i = 0; i < n; ++i) {
    positions.emplace_back(r1 * std::sin(t), -L, r1 * std::cos(t));
    positions.emplace_back(r2 * std::sin(t), L, r2 * std::cos(t));
    t += step;
  }
  auto b = [](int i) { return 2 * i; };
  auto u = [](int i) { return 2 * i + 1; };
  auto add = [&](int p, int q, int r) { triangles.insert(triangles.end(), {p, q, r}); };
  for (int i = 0; i + 1 < n; ++i) {
    add(u(i), b(i), b(i + 1));
    add(u(i + 1), u(i), b(i + 1));
  }
  // The last side joins back to the points of side 0 instead of repeating them.
  add(u(n - 1), b(n - 1), b(0));
  add(u(0), u(n - 1), b(0));
  positions.emplace_back(0.0f, -L, 0.0f);
  const int bottom = 2 * n;
  // The bottom fan runs against the ring order and the top fan with it, so that both caps face
  // outward.
  for (int k = 0; k + 1 < n; ++k) add(bottom, b(k + 1), b(k));
  add(bottom, b(0), b(n - 1));
  if (capMode == 1) {
    positions.emplace_back(0.0f, L, 0.0f);
    const int top = 2 * n + 1;
    for (int k = 0; k + 1 < n; ++k) add(top, u(k), u(k + 1));
    add(top, u(n - 1), u(0));
  }
  return true;
}

// Starts from an octahedron and splits each triangle into four per iteration: 8, 32, 128 and so
// on. The result is a plain corner list, three points per triangle, with shared points repeated.
std::vector<Vector3f> buildSphereTriangles(int iterations) {
  const float s = static_cast<float>(1.0 / std::sqrt(2.0));
  const Vector3f N(0, 0, 1), S(0, 0, -1), E1(s, -s, 0), E2(s, s, 0), E3(-s, s, 0), E4(-s, -s, 0);
  std::vector<Vector3f> t = {N, E1, E2, N, E2, E3, N, E3, E4, N, E4, E1,
                             S, E2, E1, S, E3, E2, S, E4, E3, S, E1, E4};
  for (int k = 0; k < iterations; ++k) {
    // The count is fixed before the loop, so triangles appended in this round are not split again
    // until the next.
    const std::size_t count = t.size() / 3;
    t.reserve(t.size() * 4);
    for (std::size_t i = 0; i < count; ++i) {
      const Vector3f P = t[3 * i], Q = t[3 * i + 1], R = t[3 * i + 2];
      const Vector3f pq = midpointOnSphere(P, Q), qr = midpointOnSphere(Q, R), rp = midpointOnSphere(R, P);
      t.insert(t.end(), {P, pq, rp, pq, Q, qr, qr, R, rp});
      // The middle triangle takes over the slot of the one just split; the three outer ones were
      // appended.
      t[3 * i] = pq;
      t[3 * i + 1] = qr;
      t[3 * i + 2] = rp;
    }
  }
  return t;
}

bool buildTorusMesh(std::vector<Vector3f>& positions, std::vector<int>& triangles, int rings, float ringRadius,
                    float tubeRadius) {
  positions.clear();
  triangles.clear();
  if (rings < 3 || rings > kMaxTorusRings) return false;
  const int n = rings;
  try {
    // The grid has one extra row and column that repeat the first ones, so the triangle loop needs
    // no wrap-around. Three rings give 16 points and 18 triangles.
    positions.resize(static_cast<std::size_t>(n + 1) * (n + 1));
    triangles.reserve(6 * static_cast<std::size_t>(n) * n);
  } catch (const std::bad_alloc&) {
    positions.clear();
    return false;
  }
  // Row 0 is the tube's cross-section, shifted out by the ring radius. It has to be complete
  // first, as the other rows are turned copies of it about the y axis. Snapping turns rounding
  // residue, such as a cosine of 90 degrees near 6e-17, into exact zeros.
  for (int s = 0; s <= n; ++s) {
    const Vector3f p = rotatePointInPlane(static_cast<float>(s) * 360.0f / n, tubeRadius, 0, 0);
    positions[static_cast<std::size_t>(s)] = Vector3f(snapNearZero(p.x + ringRadius), snapNearZero(p.y), snapNearZero(p.z));
  }
  for (int i = 1; i <= n; ++i) {
    const double phi = (static_cast<float>(i) * 360.0f / n) * 3.141592653589793 / 180.0;
    const float c = static_cast<float>(std::cos(phi)), sn = static_cast<float>(std::sin(phi));
    for (int s = 0; s <= n; ++s) {
      const Vector3f& p = positions[static_cast<std::size_t>(s)];
      positions[static_cast<std::size_t>(i) * (n + 1) + s] =
          Vector3f(snapNearZero(p.z * sn + p.x * c), p.y, snapNearZero(p.z * c - p.x * sn));
    }
  }
  auto V = [n](int i, int s) { return i * (n + 1) + s; };
  for (int i = 0; i < n; ++i)
    for (int s = 0; s < n; ++s)
      triangles.insert(triangles.end(),
                       {V(i, s), V(i + 1, s), V(i, s + 1), V(i, s + 1), V(i + 1, s), V(i + 1, s + 1)});
  return true;
}

bool createCylinder(int sides, float length, float firstRadius, float secondRadius, bool closed) {
  std::vector<Vector3f> positions;
  std::vector<int> triangles;
  if (!buildCylinderMesh(positions, triangles, sides, length, firstRadius, secondRadius, closed ? 1 : 0))
    return false;
  // The axis is turned from Y onto X.
  const float s = std::sin(1.5707964f), c = std::cos(1.5707964f);
  // Takes (x, y) to about (y, -x), a true rotation that keeps the winding. Both coordinates are
  // copied first because p.x is overwritten before p.y is computed.
  for (Vector3f& p : positions) {
    const float x = p.x, y = p.y;
    p.x = y * s + x * c;
    p.y = y * c - x * s;
  }
  installModel(positions, triangles);
  finishInstall("Cylinder.stl", kHideColors);
  return true;
}

bool createSphere(int iterations, float radius) {
  // Six iterations already give 8 * 4^6 = 32768 triangles, or 98304 corners before merging.
  if (iterations < 0 || iterations > 6 || radius == 0.0f) return false;
  std::vector<Vector3f> corners = buildSphereTriangles(iterations);
  std::vector<int> triangles(corners.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) triangles[i] = static_cast<int>(i);
  // Points are merged on the unit sphere and scaled afterwards, so the merge tolerance does not
  // depend on the requested radius.
  mergeTolerantPoints(corners, triangles);
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  scalePoints(gVertexCount, gVertices, radius);
  finishInstall("Sphere.stl", kHideColors);
  fitSceneForNewModel(true);
  return true;
}

// The arguments are half extents around the origin: 1, 2, 3 gives a box of 2 x 4 x 6.
bool createBox(float halfX, float halfY, float halfZ) {
  if (halfX == 0.0f || halfY == 0.0f || halfZ == 0.0f) return false;
  Vector3f corners[kBoxMeshVertexCount];
  int triangles[3 * kBoxMeshTriangleCount];
  buildBoxMesh(Vector3f(-halfX, -halfY, -halfZ), Vector3f(halfX, halfY, halfZ), corners, triangles);
  installModel(std::vector<Vector3f>(corners, corners + kBoxMeshVertexCount),
               std::vector<int>(triangles, triangles + 3 * kBoxMeshTriangleCount));
  // Allocated after installModel, which resets the scene and sets gVertexCount.
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  if (!gVertexColors) {
    showAllocationError(1);
    return false;
  }
  const ColorRGBA green(0, 1, 0, 1), cyan(0, 1, 1, 1), grey(0.7f, 0.7f, 0.7f, 1), blue(0, 0, 1, 1), red(1, 0, 0, 1);
  // One colour per box corner, in the vertex order of buildBoxMesh; a change of that order moves
  // the colours.
  const ColorRGBA colors[kBoxMeshVertexCount] = {green, cyan, green, green, grey, blue, red, red};
  std::copy(colors, colors + kBoxMeshVertexCount, gVertexColors);
  finishInstall("Rectangle.stl", kChangedColors | kShowColors);
  fitSceneForNewModel(true);
  return true;
}

bool createTorus(int rings, float ringRadius, float tubeRadius) {
  std::vector<Vector3f> positions;
  std::vector<int> triangles;
  if (!buildTorusMesh(positions, triangles, rings, ringRadius, tubeRadius)) return false;
  // Joins the repeated first and last rows and columns, closing the seams of the grid.
  mergeTolerantPoints(positions, triangles);
  finishInstall("Torus.stl", kHideColors);
  fitSceneForNewModel(true);
  return true;
}

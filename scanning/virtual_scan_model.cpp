// The virtual scanner's model: install, normalisation, scaling and rotation.
#include "scanning/virtual_scan_model.h"

#include "core/bounds.h"
#include "core/normals.h"

#include <algorithm>
#include <cmath>

// Keeps the single mesh that the virtual scanner scans, with vertices in scene units, a box in
// file units and the factor that links the two. Installing checks and normalises the mesh in a
// local model and then moves it into the global one, while scaling edits the global one in place
// and rebuilds normals and box. Both, like clearing, raise the revision.
VirtualScanModel gVirtualModel;
unsigned long long gVirtualModelRevision = 0;

namespace {

// Face normals come first because the vertex normals are computed from them. The assign calls size
// both outputs, which are then filled through raw pointers.
void makeNormals(VirtualScanModel& m) {
  m.faceNormals.assign(m.triangleCount(), Vector3f());
  m.vertexNormals.assign(m.vertexCount(), Vector3f());
  computeFaceNormals(m.vertices.data(), m.triangles.data(), m.triangleCount(), m.faceNormals.data());
  computeVertexNormals(m.faceNormals.data(), m.triangles.data(), m.vertexCount(), m.triangleCount(),
                       m.vertexNormals.data());
}

// The model's box in the file's units.
void updateBox(VirtualScanModel& m) {
  // The vertices are in scene units, so the box is multiplied back: with 5 file units per scene
  // unit, a maximum of 4 is stored as 20.
  float mx[3], mn[3];
  computeBoundingBox(m.vertices.data(), m.vertexCount(), mx, mn);
  for (int k = 0; k < 3; ++k) {
    m.boxMax[k] = mx[k] * m.unitsPerSceneUnit;
    m.boxMin[k] = mn[k] * m.unitsPerSceneUnit;
  }
}

}  // namespace

bool installVirtualModel(std::vector<Vector3f> vertices, std::vector<int> triangles, std::vector<ColorRGBA> colors,
                         std::string* why) {
  auto refuse = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  const long long n = static_cast<long long>(vertices.size());
  if (n < 3 || triangles.size() < 3 || triangles.size() % 3 != 0) return refuse("The model needs at least 3 vertices and one triangle.");
  if (!colors.empty() && static_cast<long long>(colors.size()) != n) return refuse("The colours do not match the vertices.");
  for (int i : triangles)
    if (i < 0 || i >= n) return refuse("A triangle names a vertex the model does not have.");
  double c[3] = {0, 0, 0};
  for (const Vector3f& v : vertices) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return refuse("The model has a coordinate that is not a number.");
    c[0] += v.x, c[1] += v.y, c[2] += v.z;
  }
  for (double& x : c) x /= static_cast<double>(n);
  for (Vector3f& v : vertices)
    v = Vector3f(static_cast<float>(v.x - c[0]), static_cast<float>(v.y - c[1]), static_cast<float>(v.z - c[2]));
  float mx[3], mn[3];
  computeBoundingBox(vertices.data(), static_cast<int>(n), mx, mn);
  const float side = std::max({mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]});
  // Written as a negated comparison so that a NaN side is refused too. This also keeps the
  // divisions by side below from dividing by zero.
  if (!(side > 0) || !std::isfinite(side)) return refuse("The model has no extent.");
  VirtualScanModel m;
  m.unitsPerSceneUnit = side / kVirtualModelSpan;
  // The box is taken while the vertices are still in file units around their centroid. For a
  // largest side of 40, unitsPerSceneUnit is 40 / 8 = 5 and s is 0.2, so -20..20 becomes -4..4.
  for (int k = 0; k < 3; ++k) m.boxMax[k] = mx[k], m.boxMin[k] = mn[k];
  // Largest side to 2 about the box centre, then 4 times: 8 scene units.
  const float s = kVirtualModelSpan / side;
  const float mid[3] = {(mx[0] + mn[0]) / 2, (mx[1] + mn[1]) / 2, (mx[2] + mn[2]) / 2};
  for (Vector3f& v : vertices) v = Vector3f((v.x - mid[0]) * s, (v.y - mid[1]) * s, (v.z - mid[2]) * s);
  m.vertices = std::move(vertices);
  m.triangles = std::move(triangles);
  m.colors = std::move(colors);
  makeNormals(m);
  gVirtualModel = std::move(m);
  ++gVirtualModelRevision;
  return true;
}

// Works on the current vertices, so repeated calls add up. unitsPerSceneUnit stays as imported,
// which lets a factor of 2 double the box in file units as well. Positive angles turn against the
// right-hand rule: 90 degrees about X takes +Z to +Y.
void scaleAndRotateVirtualModel(float factor, float degreesX, float degreesY, float degreesZ) {
  VirtualScanModel& m = gVirtualModel;
  if (m.empty()) return;
  const double a = degreesX / 57.2957795131, b = degreesY / 57.2957795131, c = degreesZ / 57.2957795131;
  for (Vector3f& v : m.vertices) {
    double x = v.x * static_cast<double>(factor), y = v.y * static_cast<double>(factor),
           z = v.z * static_cast<double>(factor);
    double y1 = y * std::cos(a) + z * std::sin(a), z1 = z * std::cos(a) - y * std::sin(a);
    double x2 = x * std::cos(b) - z1 * std::sin(b), z2 = z1 * std::cos(b) + x * std::sin(b);
    double x3 = x2 * std::cos(c) + y1 * std::sin(c), y3 = y1 * std::cos(c) - x2 * std::sin(c);
    v = Vector3f(static_cast<float>(x3), static_cast<float>(y3), static_cast<float>(z2));
  }
  makeNormals(m);
  updateBox(m);
  ++gVirtualModelRevision;
}

void clearVirtualModel() {
  // The fresh model has a factor of 1 and a zero box; the revision goes on counting, so that
  // clearing also shows as a change.
  gVirtualModel = VirtualScanModel();
  ++gVirtualModelRevision;
}

// Cross-section profiles: sample positions, the grid that picks the triangles a line can
// meet, the outermost-hit rule and the two-column text writer.
#include "editing/cross_sections.h"

#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/parallel.h"
#include "platform/platform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

const SectionGraphInfo kGraphs[kSectionGraphCount] = {
    {0, 1, 2, "X vs Z - Top View", "Y - offset",
     "Graph 'X vs Z' Represents Cross-section of XZ Plane of Top View", "XZ-Top View (*.txt)"},
    {1, 0, 2, "Y vs Z - Top View", "X - offset",
     "Graph 'Y vs Z' Represents Cross-section of YZ Plane of Top View", "YZ-Top View (*.txt)"},
    {0, 2, 1, "X vs Y - Back View", "Z - offset",
     "Graph 'X vs Y' Represents Cross-section of XY Plane of Back View", "XY-Back View (*.txt)"},
    {2, 0, 1, "Z vs Y - Back View", "X - offset",
     "Graph 'Z vs Y' Represents Cross-section of ZY Plane of Back View", "ZY-Back View (*.txt)"},
    {2, 1, 0, "Z vs X - Right View", "Y - offset",
     "Graph 'Z vs X' Represents Cross-section of ZX Plane of Right View", "ZX-Right View (*.txt)"},
    {1, 2, 0, "Y vs X - Right View", "Z - offset",
     "Graph 'Y vs X' Represents Cross-section of YX Plane of Right View", "YX-Right View (*.txt)"},
};

constexpr float kSameHeight = 0.0001f;

float coord(const Vector3f& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

}  // namespace

std::vector<float> sectionLinePositions(float lo, float hi, int n) {
  std::vector<float> s;
  if (!(lo <= hi)) return s;
  if (lo == hi) return {lo};
  n = std::max(n, 1);
  s.resize(static_cast<std::size_t>(n) + 1);
  const double span = double(hi) - double(lo);
  for (int i = 0; i < n; ++i) s[i] = static_cast<float>(double(lo) + span * i / n);
  s[n] = hi;
  return s;
}

namespace {

// The kept hit of one line: the largest line coordinate m, then the first hit (in the
// order found, which is triangle order) within kSameHeight of m.
bool outermostHit(const std::vector<Vector3f>& hits, int lineAxis, Vector3f& out) {
  if (hits.empty()) return false;
  float m = -3.4028235e38f;
  for (const Vector3f& h : hits) m = std::max(m, coord(h, lineAxis));
  for (const Vector3f& h : hits)
    if (std::fabs(m - coord(h, lineAxis)) < kSameHeight) {
      out = h;
      return true;
    }
  out = hits.front();  // only for NaN coordinates
  return true;
}

bool triangleIndicesValid(const SectionMesh& mesh, int t) {
  const int* c = mesh.triangles + 3LL * t;
  for (int k = 0; k < 3; ++k)
    if (c[k] < 0 || c[k] >= mesh.vertexCount) return false;
  return true;
}

// Where the line parallel to `lineAxis` through (s, h) on the other two axes meets the
// triangle a b c: false when it passes beside it or the triangle is edge-on to it. The
// test runs on the triangle's shadow in the (scanned, held) plane with edge functions in
// double precision, edges and corners included, so a line through an edge that two
// triangles share meets both, whatever the triangles' size; the line coordinate is the
// barycentric mix of the corners'.
bool lineMeetsTriangle(const SectionGraphInfo& g, const Vector3f& a, const Vector3f& b, const Vector3f& c, float s,
                       float h, float& along) {
  const double ax = coord(a, g.scannedAxis), ay = coord(a, g.heldAxis);
  const double bx = coord(b, g.scannedAxis), by = coord(b, g.heldAxis);
  const double cx = coord(c, g.scannedAxis), cy = coord(c, g.heldAxis);
  const double wa = (bx - s) * (cy - h) - (by - h) * (cx - s);
  const double wb = (cx - s) * (ay - h) - (cy - h) * (ax - s);
  const double wc = (ax - s) * (by - h) - (ay - h) * (bx - s);
  const double area = wa + wb + wc;
  if (area == 0.0) return false;
  if (area > 0 ? (wa < 0 || wb < 0 || wc < 0) : (wa > 0 || wb > 0 || wc > 0)) return false;
  along = static_cast<float>(
      (wa * coord(a, g.lineAxis) + wb * coord(b, g.lineAxis) + wc * coord(c, g.lineAxis)) / area);
  return true;
}

// Shoots line i of `positions` against the triangles `candidates(i, visit)` hands to visit
// in ascending index order, side by side over the lines, and keeps the outermost hits in
// line order.
template <class Candidates>
std::vector<Vector3f> shootLines(const SectionGraphInfo& g, const SectionMesh& mesh,
                                 const std::vector<float>& positions, float offset, Candidates&& candidates) {
  const long long lines = static_cast<long long>(positions.size());
  std::vector<Vector3f> kept(positions.size());
  std::vector<char> found(positions.size(), 0);
  forEachRange(lines, 64, [&](int, long long first, long long last) {
    std::vector<Vector3f> hits;
    for (long long i = first; i < last; ++i) {
      hits.clear();
      candidates(i, [&](int t) {
        const int* c = mesh.triangles + 3LL * t;
        float along = 0;
        if (!lineMeetsTriangle(g, mesh.vertices[c[0]], mesh.vertices[c[1]], mesh.vertices[c[2]], positions[i], offset,
                               along))
          return;
        float x[3];
        x[g.scannedAxis] = positions[i];
        x[g.heldAxis] = offset;
        x[g.lineAxis] = along;
        hits.push_back(Vector3f(x[0], x[1], x[2]));
      });
      found[i] = outermostHit(hits, g.lineAxis, kept[i]);
    }
  });
  std::vector<Vector3f> out;
  out.reserve(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (found[i]) out.push_back(kept[i]);
  return out;
}

// Triangles that straddle the held offset, binned by the lines they can meet: bin b holds
// lines [b * L / B, (b + 1) * L / B). Ranges are widened a little so that rounding in the
// intersection never loses a triangle; a wider range only costs a test.
struct LineGrid {
  long long lines = 0;
  long long bins = 1;
  std::vector<long long> start;  // bins + 1 offsets into entries
  std::vector<int> entries;      // triangle indices, ascending within a bin

  long long binOf(long long line) const { return line * bins / lines; }

  void build(const SectionGraphInfo& g, const SectionMesh& mesh, const std::vector<float>& positions, float offset) {
    lines = static_cast<long long>(positions.size());
    struct Span {
      int triangle;
      long long first, last;  // lines the triangle may meet
    };
    std::vector<Span> spans;
    const double lo = positions.front();
    const double step = lines > 1 ? (double(positions.back()) - lo) / double(lines - 1) : 0.0;
    for (int t = 0; t < mesh.triangleCount; ++t) {
      if (!triangleIndicesValid(mesh, t)) continue;
      const int* c = mesh.triangles + 3LL * t;
      double hMin = 1e300, hMax = -1e300, sMin = 1e300, sMax = -1e300;
      for (int k = 0; k < 3; ++k) {
        const Vector3f& v = mesh.vertices[c[k]];
        hMin = std::min(hMin, double(coord(v, g.heldAxis)));
        hMax = std::max(hMax, double(coord(v, g.heldAxis)));
        sMin = std::min(sMin, double(coord(v, g.scannedAxis)));
        sMax = std::max(sMax, double(coord(v, g.scannedAxis)));
      }
      const double hPad = 1e-3 * (hMax - hMin) + 1e-5 * (1.0 + std::max(std::fabs(hMin), std::fabs(hMax)));
      if (!(offset >= hMin - hPad && offset <= hMax + hPad)) continue;
      long long first = 0, last = lines - 1;
      if (step > 0) {
        const double sPad = 1e-3 * (sMax - sMin) + 1e-5 * (1.0 + std::max(std::fabs(sMin), std::fabs(sMax)));
        const double a = std::floor((sMin - sPad - lo) / step) - 1;
        const double b = std::ceil((sMax + sPad - lo) / step) + 1;
        if (b < 0 || a > double(lines - 1)) continue;
        first = std::max(0LL, static_cast<long long>(std::max(a, 0.0)));
        last = std::min(lines - 1, static_cast<long long>(std::min(b, double(lines - 1))));
      }
      spans.push_back({t, first, last});
    }
    // As many bins as lines or straddling triangles, fewer when wide triangles would
    // repeat in so many bins that the table outgrows a few entries per line and triangle.
    bins = std::max<long long>(1, std::min<long long>(lines, static_cast<long long>(spans.size())));
    const long long budget = 16 * (lines + static_cast<long long>(spans.size()));
    for (;;) {
      long long total = 0;
      for (const Span& s : spans) total += binOf(s.last) - binOf(s.first) + 1;
      if (total <= budget || bins == 1) break;
      bins = std::max<long long>(1, bins / 2);
    }
    start.assign(static_cast<std::size_t>(bins) + 1, 0);
    for (const Span& s : spans)
      for (long long b = binOf(s.first); b <= binOf(s.last); ++b) ++start[b + 1];
    for (long long b = 0; b < bins; ++b) start[b + 1] += start[b];
    entries.resize(static_cast<std::size_t>(start[bins]));
    std::vector<long long> fill(start.begin(), start.end() - 1);
    for (const Span& s : spans)
      for (long long b = binOf(s.first); b <= binOf(s.last); ++b) entries[fill[b]++] = s.triangle;
  }
};

}  // namespace

const SectionGraphInfo& sectionGraphInfo(SectionGraph graph) { return kGraphs[static_cast<int>(graph)]; }

SectionMesh currentSectionMesh() {
  SectionMesh m;
  m.vertices = gVertices;
  m.vertexCount = gVertices ? gVertexCount : 0;
  m.triangles = gTriangles;
  m.triangleCount = gTriangles ? gTriangleCount : 0;
  return m;
}

bool sectionMeshPresent(const SectionMesh& mesh) {
  return mesh.vertices && mesh.triangles && mesh.vertexCount > 0 && mesh.triangleCount > 0;
}

std::vector<Vector3f> computeSection(SectionGraph graph, const SectionMesh& mesh, const float boxMin[3],
                                     const float boxMax[3], float offset, int n) {
  const SectionGraphInfo& g = sectionGraphInfo(graph);
  if (!sectionMeshPresent(mesh)) return {};
  const std::vector<float> positions = sectionLinePositions(boxMin[g.scannedAxis], boxMax[g.scannedAxis], n);
  if (positions.empty()) return {};
  LineGrid grid;
  grid.build(g, mesh, positions, offset);
  return shootLines(g, mesh, positions, offset, [&](long long line, auto&& visit) {
    const long long b = grid.binOf(line);
    for (long long e = grid.start[b]; e < grid.start[b + 1]; ++e) visit(grid.entries[e]);
  });
}

std::vector<Vector3f> computeSectionBruteForce(SectionGraph graph, const SectionMesh& mesh, const float boxMin[3],
                                               const float boxMax[3], float offset, int n) {
  const SectionGraphInfo& g = sectionGraphInfo(graph);
  if (!sectionMeshPresent(mesh)) return {};
  const std::vector<float> positions = sectionLinePositions(boxMin[g.scannedAxis], boxMax[g.scannedAxis], n);
  return shootLines(g, mesh, positions, offset, [&](long long, auto&& visit) {
    for (int t = 0; t < mesh.triangleCount; ++t)
      if (triangleIndicesValid(mesh, t)) visit(t);
  });
}

std::vector<Vector3f> computeModelSection(SectionGraph graph, float offset, int n) {
  return computeSection(graph, currentSectionMesh(), gBoundingBoxMin, gBoundingBoxMax, offset, n);
}

std::vector<Vector3f> computeSectionXZ(float offset, int n) { return computeModelSection(SectionGraph::XZ, offset, n); }
std::vector<Vector3f> computeSectionYZ(float offset, int n) { return computeModelSection(SectionGraph::YZ, offset, n); }
std::vector<Vector3f> computeSectionXY(float offset, int n) { return computeModelSection(SectionGraph::XY, offset, n); }
std::vector<Vector3f> computeSectionZY(float offset, int n) { return computeModelSection(SectionGraph::ZY, offset, n); }
std::vector<Vector3f> computeSectionZX(float offset, int n) { return computeModelSection(SectionGraph::ZX, offset, n); }
std::vector<Vector3f> computeSectionYX(float offset, int n) { return computeModelSection(SectionGraph::YX, offset, n); }

std::string formatGraphLine(float first, float second) {
  char buffer[160];
  char* p = buffer;
  char* const end = buffer + sizeof buffer;
  p = std::to_chars(p, end - 2, double(first), std::chars_format::fixed, 6).ptr;
  *p++ = ' ';
  p = std::to_chars(p, end - 1, double(second), std::chars_format::fixed, 6).ptr;
  *p++ = '\n';
  return std::string(buffer, p);
}

bool writeGraph(SectionGraph graph, const std::string& path, int n, float offset) {
  if (!sectionMeshPresent(currentSectionMesh())) return false;
  const SectionGraphInfo& g = sectionGraphInfo(graph);
  const std::vector<Vector3f> points = computeModelSection(graph, offset, n);
  std::string text;
  text.reserve(points.size() * 24);
  for (const Vector3f& p : points) text += formatGraphLine(coord(p, g.scannedAxis), coord(p, g.lineAxis));
  return platform::writeWholeFile(path, text);
}

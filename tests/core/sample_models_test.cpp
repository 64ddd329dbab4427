// The sample models of the installation (resources/Samples) and the generator that made
// them. The test regenerates every sample and compares it byte for byte with the
// committed file, and checks that each closed mesh is watertight with outward faces.
// To rewrite the committed files: KELMAR_WRITE_SAMPLES=<repo>/resources/Samples test_core
//   --gtest_filter='SampleModels.*'
#include "core/mesh_model.h"
#include "formats/import_commands.h"
#include "formats/open_dispatch.h"
#include "app/settings.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vec {
  double x, y, z;
};
struct Color {
  int r, g, b;
};

struct Model {
  std::vector<Vec> vertices;
  std::vector<Color> colors;  // empty, or one per vertex
  std::vector<std::array<int, 3>> triangles;
};

// A (u, v) grid over [0,1]^2. Wrapped directions reuse the first row or column; the
// triangles face the side that (du x dv) points to.
Model gridSurface(int nu, int nv, bool wrapU, bool wrapV, const std::function<Vec(double, double)>& f) {
  Model m;
  int cu = wrapU ? nu : nu + 1, cv = wrapV ? nv : nv + 1;
  for (int j = 0; j < cv; ++j)
    for (int i = 0; i < cu; ++i) m.vertices.push_back(f(double(i) / nu, double(j) / nv));
  auto id = [&](int i, int j) { return (j % cv) * cu + (i % cu); };
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      m.triangles.push_back({a, b, c});
      m.triangles.push_back({a, c, d});
    }
  return m;
}

// Closes the open ends of a surface of revolution (rings of n vertices at both ends)
// with a centre point each.
void addCap(Model& m, int firstRing, int n, Vec centre, bool reverse) {
  int c = int(m.vertices.size());
  m.vertices.push_back(centre);
  for (int i = 0; i < n; ++i) {
    int a = firstRing + i, b = firstRing + (i + 1) % n;
    if (reverse)
      m.triangles.push_back({c, b, a});
    else
      m.triangles.push_back({c, a, b});
  }
}

Model sphere() {
  // Poles as single vertices, 12 latitude rings of 24.
  Model m;
  const int rings = 12, seg = 24;
  m.vertices.push_back({0, 0, 1});
  for (int r = 1; r <= rings; ++r) {
    double t = kPi * r / (rings + 1);
    for (int s = 0; s < seg; ++s) {
      double p = 2 * kPi * s / seg;
      m.vertices.push_back({std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)});
    }
  }
  m.vertices.push_back({0, 0, -1});
  int south = int(m.vertices.size()) - 1;
  auto ring = [&](int r, int s) { return 1 + (r - 1) * seg + (s % seg); };
  for (int s = 0; s < seg; ++s) m.triangles.push_back({0, ring(1, s), ring(1, s + 1)});
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < seg; ++s) {
      m.triangles.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
      m.triangles.push_back({ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
    }
  for (int s = 0; s < seg; ++s) m.triangles.push_back({south, ring(rings, s + 1), ring(rings, s)});
  return m;
}

Model torus(double R, double r, int nu, int nv) {
  return gridSurface(nu, nv, true, true, [=](double u, double v) {
    double a = 2 * kPi * u, b = 2 * kPi * v;
    return Vec{(R + r * std::cos(b)) * std::cos(a), (R + r * std::cos(b)) * std::sin(a), r * std::sin(b)};
  });
}

Model box() {
  Model m;
  const double x = 1.0, y = 0.6, z = 0.4;
  m.vertices = {{-x, -y, -z}, {x, -y, -z}, {x, y, -z}, {-x, y, -z},
                {-x, -y, z},  {x, -y, z},  {x, y, z},  {-x, y, z}};
  m.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                 {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  return m;
}

// A deterministic generator for the scan noise.
struct Lcg {
  unsigned state = 12345u;
  double next() {
    state = state * 1103515245u + 12345u;
    return double((state >> 8) & 0xFFFF) / 65535.0 - 0.5;
  }
};

Model scanPoints() {
  // A bump as a scanner would see it from above: a grid with a little noise.
  Model m;
  Lcg rng;
  for (int j = 0; j < 30; ++j)
    for (int i = 0; i < 30; ++i) {
      double x = -1.5 + 3.0 * i / 29, y = -1.5 + 3.0 * j / 29;
      double z = 0.8 * std::exp(-(x * x + y * y)) + 0.01 * rng.next();
      m.vertices.push_back({x + 0.01 * rng.next(), y + 0.01 * rng.next(), z});
    }
  return m;
}

Model coloredWave() {
  Model m = gridSurface(24, 24, false, false, [](double u, double v) {
    double x = -2 + 4 * u, y = -2 + 4 * v;
    return Vec{x, y, 0.3 * std::sin(2 * x) * std::cos(2 * y)};
  });
  for (const Vec& p : m.vertices) {
    double t = (p.z + 0.3) / 0.6;  // height to a blue..green..red ramp
    int r = int(std::lround(255 * std::max(0.0, 2 * t - 1)));
    int g = int(std::lround(255 * (1 - std::fabs(2 * t - 1))));
    int b = int(std::lround(255 * std::max(0.0, 1 - 2 * t)));
    m.colors.push_back({r, g, b});
  }
  return m;
}

Model icosahedron() {
  const double t = (1 + std::sqrt(5.0)) / 2;
  Model m;
  m.vertices = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  m.triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                 {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                 {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  return m;
}

// A closed surface of revolution: radius(h) for h in [0,1] along z, capped at both ends.
Model revolution(int seg, int rows, double height, const std::function<double(double)>& radius) {
  Model m = gridSurface(seg, rows, true, false, [=](double u, double v) {
    double a = 2 * kPi * u;
    return Vec{radius(v) * std::cos(a), radius(v) * std::sin(a), height * v};
  });
  addCap(m, 0, seg, {0, 0, 0}, true);
  addCap(m, rows * seg, seg, {0, 0, height}, false);
  return m;
}

Model cylinder() { return revolution(32, 4, 2.0, [](double) { return 0.5; }); }
// The apex ring is kept small but not zero, so no triangle is degenerate.
Model cone() { return revolution(32, 6, 1.5, [](double v) { return 1.0 - 0.98 * v; }); }

Model knot() {
  // A (2, 3) torus knot swept by a tube.
  auto curve = [](double t) {
    double p = 2, q = 3, a = 2 * kPi * t;
    double r = 1 + 0.4 * std::cos(q * a);
    return Vec{r * std::cos(p * a), r * std::sin(p * a), 0.4 * std::sin(q * a)};
  };
  return gridSurface(120, 10, true, true, [&](double u, double v) {
    Vec c = curve(u), n = curve(u + 1e-4);
    Vec tng{n.x - c.x, n.y - c.y, n.z - c.z};
    double l = std::sqrt(tng.x * tng.x + tng.y * tng.y + tng.z * tng.z);
    tng = {tng.x / l, tng.y / l, tng.z / l};
    // Frame from the tangent and the radial direction in the xy plane.
    Vec radial{c.x, c.y, 0};
    double d = radial.x * tng.x + radial.y * tng.y;
    Vec nrm{radial.x - d * tng.x, radial.y - d * tng.y, -d * tng.z};
    l = std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z);
    nrm = {nrm.x / l, nrm.y / l, nrm.z / l};
    Vec bin{tng.y * nrm.z - tng.z * nrm.y, tng.z * nrm.x - tng.x * nrm.z, tng.x * nrm.y - tng.y * nrm.x};
    double b = -2 * kPi * v, r = 0.12;  // this sense makes the faces point outward
    return Vec{c.x + r * (std::cos(b) * nrm.x + std::sin(b) * bin.x),
               c.y + r * (std::cos(b) * nrm.y + std::sin(b) * bin.y),
               c.z + r * (std::cos(b) * nrm.z + std::sin(b) * bin.z)};
  });
}

Model helixPoints() {
  Model m;
  for (int i = 0; i < 300; ++i) {
    double a = 6 * kPi * i / 299;
    m.vertices.push_back({std::cos(a), std::sin(a), 0.1 * a});
  }
  return m;
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6f", std::fabs(v) < 5e-7 ? 0.0 : v);
  return b;
}

std::string asPly(const Model& m) {
  std::ostringstream o;
  o << "ply\nformat ascii 1.0\ncomment made by the KELMAR sample generator\n";
  o << "element vertex " << m.vertices.size() << "\nproperty float x\nproperty float y\nproperty float z\n";
  if (!m.colors.empty()) o << "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  o << "element face " << m.triangles.size() << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    const Vec& p = m.vertices[i];
    o << num(p.x) << ' ' << num(p.y) << ' ' << num(p.z);
    if (!m.colors.empty()) o << ' ' << m.colors[i].r << ' ' << m.colors[i].g << ' ' << m.colors[i].b;
    o << '\n';
  }
  for (const auto& t : m.triangles) o << "3 " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
  return o.str();
}

std::string asOff(const Model& m) {
  std::ostringstream o;
  o << "OFF\n" << m.vertices.size() << ' ' << m.triangles.size() << " 0\n";
  for (const Vec& p : m.vertices) o << num(p.x) << ' ' << num(p.y) << ' ' << num(p.z) << '\n';
  for (const auto& t : m.triangles) o << "3 " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
  return o.str();
}

std::string asXyz(const Model& m) {
  std::ostringstream o;
  for (const Vec& p : m.vertices) o << num(p.x) << ' ' << num(p.y) << ' ' << num(p.z) << '\n';
  return o.str();
}

struct Sample {
  const char* name;
  Model (*make)();
  std::string (*write)(const Model&);
  bool closed;  // a watertight surface
};

const Sample kSamples[] = {
    {"sphere.ply", sphere, asPly, true},
    {"torus.off", [] { return torus(1.0, 0.35, 32, 16); }, asOff, true},
    {"box.ply", box, asPly, true},
    {"scan_points.xyz", scanPoints, asXyz, false},
    {"colored_wave.ply", coloredWave, asPly, false},
    {"icosahedron.off", icosahedron, asOff, true},
    {"cylinder.off", cylinder, asOff, true},
    {"knot.ply", knot, asPly, true},
    {"helix_points.xyz", helixPoints, asXyz, false},
    {"cone.off", cone, asOff, true},
};

std::string samplesDir() { return std::string(KELMAR_TEST_DATA_DIR) + "/../../resources/Samples"; }

TEST(SampleModels, CommittedFilesAreWhatTheGeneratorMakes) {
  const char* writeTo = std::getenv("KELMAR_WRITE_SAMPLES");
  for (const Sample& s : kSamples) {
    std::string text = s.write(s.make());
    if (writeTo && *writeTo) {
      std::ofstream(std::string(writeTo) + "/" + s.name, std::ios::binary) << text;
      continue;
    }
    EXPECT_EQ(testsupport::readTestFile(samplesDir() + "/" + s.name), text) << s.name << " differs from the generator's output";
  }
}

TEST(SampleModels, DefaultRecentFilesNameEverySample) {
  RecentFileList recent = defaultRecentFiles();
  ASSERT_EQ(std::size(kSamples), recent.size());
  for (size_t i = 0; i < recent.size(); ++i) {
    EXPECT_EQ(recent[i], platform::installRoot() + "/Samples/" + kSamples[i].name);
    EXPECT_FALSE(testsupport::readTestFile(samplesDir() + "/" + kSamples[i].name).empty()) << kSamples[i].name;
  }
}

class SampleModelsOpen : public testsupport::ModelTest {};

// Each sample opens in the program with the generator's counts (the recent list offers them).
TEST_F(SampleModelsOpen, EverySampleOpens) {
  for (const Sample& s : kSamples) {
    Model m = s.make();
    testing::internal::CaptureStdout();
    int loaded = loadMeshFile((samplesDir() + "/" + s.name).c_str(), true);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(loaded, 1) << s.name;
    EXPECT_EQ(gVertexCount, int(m.vertices.size())) << s.name;
    EXPECT_EQ(gTriangleCount, int(m.triangles.size())) << s.name;
    EXPECT_EQ(gVertexColors != nullptr && !m.colors.empty(), !m.colors.empty()) << s.name;
    EXPECT_TRUE(platform::testing::messages().empty()) << s.name << ": " << platform::testing::messages()[0].text;
  }
}

// Closed samples: every edge is shared by exactly two triangles in opposite directions,
// no triangle is degenerate, and the signed volume is positive (faces point outward).
TEST(SampleModels, ClosedSamplesAreWatertightAndFaceOutward) {
  for (const Sample& s : kSamples) {
    if (!s.closed) continue;
    Model m = s.make();
    std::map<std::pair<int, int>, int> edges;
    double volume = 0;
    for (const auto& t : m.triangles) {
      for (int k = 0; k < 3; ++k) {
        ASSERT_GE(t[k], 0);
        ASSERT_LT(t[k], int(m.vertices.size()));
        ++edges[{t[k], t[(k + 1) % 3]}];
      }
      const Vec &a = m.vertices[t[0]], &b = m.vertices[t[1]], &c = m.vertices[t[2]];
      Vec u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
      Vec n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
      EXPECT_GT(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1e-9) << s.name << " has a degenerate triangle";
      volume += (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) / 6;
    }
    for (const auto& [edge, count] : edges) {
      EXPECT_EQ(count, 1) << s.name << " edge used twice in one direction";
      EXPECT_EQ(edges.count({edge.second, edge.first}), 1u) << s.name << " has an open edge";
    }
    EXPECT_GT(volume, 0) << s.name << " faces inward";
  }
}

}  // namespace

// Cross-section profiles: where the lines go, the outermost-hit rule on a sphere, a box
// away from the origin, a line through 1,500 triangles, the grid against testing every
// triangle, and the "%f %f" file in the "C" and in a German locale.
#include "tests/support/decimal_comma.h"
#include "tests/support/test_support.h"

#include "core/bounds.h"
#include "core/mesh_model.h"
#include "editing/cross_sections.h"
#include "editing/primitives.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::setModel;

class CrossSectionsTest : public testsupport::ModelTest {};

float axis(const Vector3f& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

// A sphere of radius r about the origin as an indexed mesh (separate triangles).
void setSphereModel(float r, int iterations) {
  std::vector<Vector3f> corners = buildSphereTriangles(iterations);
  std::vector<int> triangles;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    corners[i] = Vector3f(corners[i].x * r, corners[i].y * r, corners[i].z * r);
    triangles.push_back(static_cast<int>(i));
  }
  setModel(corners, triangles);
}

// The least distance from the origin to any triangle's plane: every point of the mesh
// lies at least this far out, so r minus it is the deepest chord sag.
float nearestPlaneDistance() {
  float nearest = 1e30f;
  for (int t = 0; t < gTriangleCount; ++t) {
    const Vector3f& a = gVertices[gTriangles[3 * t]];
    const Vector3f& b = gVertices[gTriangles[3 * t + 1]];
    const Vector3f& c = gVertices[gTriangles[3 * t + 2]];
    const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    nearest = std::min(nearest, static_cast<float>(std::fabs(n[0] * a.x + n[1] * a.y + n[2] * a.z) / len));
  }
  return nearest;
}

TEST(CrossSectionLines, RunFromMinToMaxWithNPlusOneLinesWhereverTheBoxIs) {
  struct Case {
    const char* name;
    float lo, hi;
    int n;
    std::size_t lines;
  } cases[] = {
      {"symmetric about the origin", -1, 1, 4, 5},
      {"away from the origin", 10, 12, 50, 51},
      {"far below the origin", -1000, -999, 7, 8},
      {"zero extent at the origin", 0, 0, 200, 1},
      {"zero extent away from it", 3.5f, 3.5f, 200, 1},
      {"N below 1", 0, 1, 0, 2},
      {"empty box", 1, -1, 10, 0},
  };
  for (const Case& c : cases) {
    const std::vector<float> s = sectionLinePositions(c.lo, c.hi, c.n);
    ASSERT_EQ(s.size(), c.lines) << c.name;
    if (s.empty()) continue;
    EXPECT_EQ(s.front(), c.lo) << c.name;
    EXPECT_EQ(s.back(), c.hi) << c.name;
    for (std::size_t i = 1; i < s.size(); ++i)
      EXPECT_NEAR(s[i] - s[i - 1], (c.hi - c.lo) / (s.size() - 1), 1e-4f) << c.name << " line " << i;
  }
}

TEST_F(CrossSectionsTest, SphereProfileKeepsTheTopHitWithinTheChordSag) {
  const float r = 3.0f;
  setSphereModel(r, 4);
  const float sag = r - nearestPlaneDistance();
  ASSERT_GT(sag, 0.0f);
  ASSERT_LT(sag, 0.05f);
  const float y = 0.01f;
  const int n = 200;
  const std::vector<Vector3f> points = computeSectionXZ(y, n);
  // Only the lines at the very ends of the box may pass beside the faceted sphere.
  EXPECT_GE(points.size(), static_cast<std::size_t>(n - 4));
  for (const Vector3f& p : points) {
    EXPECT_EQ(p.y, y);
    const float outer = std::sqrt(std::max(0.0f, r * r - p.x * p.x - y * y));
    const float inner = std::sqrt(std::max(0.0f, (r - sag) * (r - sag) - p.x * p.x - y * y));
    EXPECT_LE(p.z, outer + 1e-4f) << "x " << p.x;
    EXPECT_GE(p.z, inner - 1e-4f) << "x " << p.x << ": the lower hit or a hit inside the sphere was kept";
  }
}

TEST_F(CrossSectionsTest, BoxAwayFromTheOriginIsSampledAcrossItsOwnExtent) {
  // Box (10, 10, 10) .. (12, 13, 14): N + 1 lines from x = 10 to 12 all land on the top
  // at z = 14, the two along the top's edges too.
  std::vector<Vector3f> v = testsupport::cubeVertices(1.0f);
  for (Vector3f& p : v) p = Vector3f(10 + 2 * p.x, 10 + 3 * p.y, 10 + 4 * p.z);
  setModel(v, testsupport::cubeTriangles());
  const int n = 50;
  for (float y : {11.3f, 11.5f, 10.0f}) {
    const std::vector<Vector3f> points = computeSectionXZ(y, n);
    ASSERT_EQ(points.size(), static_cast<std::size_t>(n + 1)) << "y " << y;
    for (int i = 0; i <= n; ++i) {
      EXPECT_NEAR(points[i].x, 10 + 2.0f * i / n, 1e-5f) << i;
      EXPECT_FLOAT_EQ(points[i].z, 14.0f) << i;
    }
  }
  // Z vs X shoots along x: the largest x is the face at x = 12.
  const std::vector<Vector3f> side = computeSectionZX(11.3f, n);
  ASSERT_EQ(side.size(), static_cast<std::size_t>(n + 1));
  for (const Vector3f& p : side) EXPECT_FLOAT_EQ(p.x, 12.0f);
}

TEST_F(CrossSectionsTest, SmallTrianglesAreHitAsSurelyAsLargeOnes) {
  // A sphere of 131,072 triangles a hundredth wide: every line inside its outline meets it.
  setSphereModel(1.0f, 7);
  const int n = 400;
  const std::vector<Vector3f> points = computeSectionXZ(0.0f, n);
  EXPECT_GE(points.size(), static_cast<std::size_t>(n - 1));
  for (const Vector3f& p : points) EXPECT_NEAR(p.x * p.x + p.z * p.z, 1.0f, 1e-3f) << p;
}

// count flat triangles stacked along z (z = 0, 0.01, ...), each covering the square
// (-1, -1) .. (1, 1) in x and y with its diagonal away from the lines at y = 0.5.
void setTriangleStack(int count, bool topFirst) {
  std::vector<Vector3f> v;
  std::vector<int> t;
  for (int k = 0; k < count; ++k) {
    const float z = 0.01f * (topFirst ? count - 1 - k : k);
    const int base = static_cast<int>(v.size());
    v.push_back(Vector3f(-3, -1, z));
    v.push_back(Vector3f(3, -1, z));
    v.push_back(Vector3f(0, 3, z));
    t.insert(t.end(), {base, base + 1, base + 2});
  }
  setModel(v, t);
}

TEST_F(CrossSectionsTest, LineThroughFifteenHundredTrianglesKeepsTheTopmost) {
  for (bool topFirst : {false, true}) {
    setTriangleStack(1500, topFirst);
    const float top = 0.01f * 1499;
    // Every line within the triangles' shadow crosses all 1,500 of them.
    const float lo[3] = {-0.5f, -1, -1}, hi[3] = {0.5f, 3, 20};
    const std::vector<Vector3f> points = computeSection(SectionGraph::XZ, currentSectionMesh(), lo, hi, 0.5f, 10);
    ASSERT_EQ(points.size(), 11u) << "top first " << topFirst;
    for (const Vector3f& p : points) EXPECT_FLOAT_EQ(p.z, top) << "top first " << topFirst;
    EXPECT_EQ(points, computeSectionBruteForce(SectionGraph::XZ, currentSectionMesh(), lo, hi, 0.5f, 10));
  }
}

TEST_F(CrossSectionsTest, HitAtTheOriginAndZeroExtentAreKept) {
  // A plate in z = 0 around the origin: the middle line of a box symmetric about 0 hits
  // exactly (0, 0, 0).
  setModel({Vector3f(-1, -1, 0), Vector3f(2, -1, 0), Vector3f(-1, 2, 0)}, {0, 1, 2});
  const float lo[3] = {-0.5f, -1, -1}, hi[3] = {0.5f, 1, 1};
  const std::vector<Vector3f> points = computeSection(SectionGraph::XZ, currentSectionMesh(), lo, hi, 0.0f, 2);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1], Vector3f(0, 0, 0));
  // A box of no width on the scanned axis: one line, then the scan ends.
  const float flatLo[3] = {0.25f, -1, -1}, flatHi[3] = {0.25f, 1, 1};
  const std::vector<Vector3f> one = computeSection(SectionGraph::XZ, currentSectionMesh(), flatLo, flatHi, 0.0f, 200);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], Vector3f(0.25f, 0, 0));
}

TEST_F(CrossSectionsTest, GridFindsTheSameHitsAsTestingEveryTriangle) {
  // A triangle soup of small and large triangles, one with a corner index past the end.
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<Vector3f> v;
  std::vector<int> t;
  for (int k = 0; k < 600; ++k) {
    const float size = k % 10 == 0 ? 1.0f : 0.1f;
    const Vector3f c(u(rng), u(rng), u(rng));
    const int base = static_cast<int>(v.size());
    for (int j = 0; j < 3; ++j) v.push_back(Vector3f(c.x + size * u(rng), c.y + size * u(rng), c.z + size * u(rng)));
    t.insert(t.end(), {base, base + 1, base + 2});
  }
  t.insert(t.end(), {0, 1, static_cast<int>(v.size())});
  SectionMesh soup{v.data(), static_cast<int>(v.size()), t.data(), static_cast<int>(t.size() / 3)};
  const float lo[3] = {-2, -2, -2}, hi[3] = {2, 2, 2};
  for (int g = 0; g < kSectionGraphCount; ++g)
    for (float offset : {0.0f, 0.1234f, -0.5f, 1.5f})
      for (int n : {1, 37, 1000}) {
        const std::vector<Vector3f> grid = computeSection(static_cast<SectionGraph>(g), soup, lo, hi, offset, n);
        EXPECT_EQ(grid, computeSectionBruteForce(static_cast<SectionGraph>(g), soup, lo, hi, offset, n))
            << sectionGraphInfo(static_cast<SectionGraph>(g)).rowLabel << " offset " << offset << " n " << n;
        if (n == 1000 && offset == 0.0f) { EXPECT_FALSE(grid.empty()); }
      }
}

TEST_F(CrossSectionsTest, EachGraphKeepsTheLargestHitOnItsLineAxis) {
  setSphereModel(2.0f, 3);
  for (int g = 0; g < kSectionGraphCount; ++g) {
    const SectionGraphInfo& info = sectionGraphInfo(static_cast<SectionGraph>(g));
    const std::vector<Vector3f> points = computeModelSection(static_cast<SectionGraph>(g), 0.01f, 100);
    ASSERT_GT(points.size(), 90u) << info.rowLabel;
    for (const Vector3f& p : points) {
      EXPECT_EQ(axis(p, info.heldAxis), 0.01f) << info.rowLabel;
      EXPECT_GT(axis(p, info.lineAxis), 0.0f) << info.rowLabel << ": the far side's hit was kept";
    }
  }
}

// ---- The text file ----------------------------------------------------------------------

std::vector<std::pair<double, double>> readPairs(const std::string& path, std::string* text = nullptr) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  if (text) *text = all.str();
  std::vector<std::pair<double, double>> pairs;
  std::string line;
  std::istringstream lines(all.str());
  lines.imbue(std::locale::classic());
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    double a = 0, b = 0;
    fields >> a >> b;
    EXPECT_TRUE(fields && fields.eof()) << "line \"" << line << "\"";
    pairs.push_back({a, b});
  }
  return pairs;
}

TEST(GraphLine, FormatsAsPercentFInTheCLocale) {
  for (float a : {0.0f, -0.0f, 1.5f, -2.25f, 0.1234565f, 12345678.0f, -1e-7f, 3.4e38f}) {
    char want[160];
    std::snprintf(want, sizeof want, "%f %f\n", a, -a);
    EXPECT_EQ(formatGraphLine(a, -a), want) << a;
  }
}

TEST_F(CrossSectionsTest, SavedProfileReadsBackWithItsTwoColumns) {
  setSphereModel(3.0f, 3);
  const std::string dir = testsupport::tempDir();
  struct Case {
    SectionGraph graph;
    const char* file;
  } cases[] = {{SectionGraph::XZ, "xz.txt"}, {SectionGraph::ZY, "zy.txt"}, {SectionGraph::YX, "yx.txt"}};
  for (const Case& c : cases) {
    const SectionGraphInfo& info = sectionGraphInfo(c.graph);
    const std::string path = dir + "/" + c.file;
    ASSERT_TRUE(writeGraph(c.graph, path, 40, 0.01f)) << c.file;
    const std::vector<Vector3f> points = computeModelSection(c.graph, 0.01f, 40);
    const auto pairs = readPairs(path);
    ASSERT_EQ(pairs.size(), points.size()) << c.file;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_NEAR(pairs[i].first, axis(points[i], info.scannedAxis), 5e-7) << c.file << " line " << i;
      EXPECT_NEAR(pairs[i].second, axis(points[i], info.lineAxis), 5e-7) << c.file << " line " << i;
    }
  }
}

TEST_F(CrossSectionsTest, WriterReportsNoModelAndUnwritablePaths) {
  const std::string dir = testsupport::tempDir();
  EXPECT_FALSE(writeGraph(SectionGraph::XZ, dir + "/none.txt", 10, 0));
  EXPECT_FALSE(std::ifstream(dir + "/none.txt").good()) << "no file without a model";
  testsupport::setUnitCubeModel();
  EXPECT_FALSE(writeGraph(SectionGraph::XZ, dir + "/missing-folder/out.txt", 10, 0.5f));
  EXPECT_FALSE(writeGraph(SectionGraph::XZ, dir, 10, 0.5f)) << "a folder is not a file";
  if (std::ifstream("/dev/full").good()) { EXPECT_FALSE(writeGraph(SectionGraph::XZ, "/dev/full", 10, 0.5f)); }
}

TEST_F(CrossSectionsTest, SavedProfileUsesDecimalPointsInAGermanLocale) {
  setSphereModel(3.0f, 3);
  const std::string path = testsupport::tempDir() + "/de.txt";
  std::string text;
  {
    const testsupport::DecimalCommaLocale comma;
    if (!comma.active())
      GTEST_SKIP() << "no locale with a decimal comma: none installed, none buildable with localedef (package locales)";
    ASSERT_TRUE(writeGraph(SectionGraph::XZ, path, 30, 0.01f));
  }
  const auto pairs = readPairs(path, &text);
  EXPECT_EQ(text.find(','), std::string::npos) << text.substr(0, 80);
  EXPECT_EQ(pairs.size(), computeModelSection(SectionGraph::XZ, 0.01f, 30).size());
}

}  // namespace

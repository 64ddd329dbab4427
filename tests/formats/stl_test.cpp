// STL: kind detection, binary and ASCII reading, truncated and hostile files, the unify
// question, and writers that re-read equal (also through Assimp).
#include "formats/import_commands.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/services.h"
#include "editing/barycenter.h"
#include "formats/read_failure.h"
#include "formats/stl.h"
#include "reconstruction/merge_duplicates.h"
#include "tests/support/test_support.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

using testsupport::ModelTest;
namespace pt = platform::testing;

namespace {

class StlTest : public ModelTest {};

std::string writeBytes(const std::string& name, const std::string& bytes) {
  std::string path = testsupport::tempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putFloat(std::string& s, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  put32(s, u);
}

// Binary STL: facet i is the triangle (i,0,0) (i+1,0,0) (i,1,0), all corners distinct
// unless shared is set, when consecutive facets share two corners.
std::string binaryStl(std::uint32_t announced, int facets, const std::string& header = "binary") {
  std::string s = header;
  s.resize(80, '\0');
  put32(s, announced);
  for (int i = 0; i < facets; ++i) {
    for (float v : {0.f, 0.f, 1.f}) putFloat(s, v);
    float x = static_cast<float>(i);
    for (float v : {x, 0.f, 0.f, x + 1, 0.f, 0.f, x, 1.f, 0.f}) putFloat(s, v);
    s.append(2, '\0');
  }
  return s;
}

std::string asciiFacet(float x) {
  std::ostringstream o;
  o << "  facet normal 0 0 1\n    outer loop\n      vertex " << x << " 0 0\n      vertex " << x + 1
    << " 0 0\n      vertex " << x << " 1 0\n    endloop\n  endfacet\n";
  return o.str();
}

void expectCubeModelKept() {
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
}

TEST_F(StlTest, BinaryOfNFacetsGivesNTriangles) {
  for (int n : {1, 2, 12, 1000}) {
    std::string bytes = binaryStl(n, n);
    ASSERT_EQ(bytes.size(), 84u + 50u * n);
    std::string path = writeBytes("n.stl", bytes);
    EXPECT_EQ(isBinaryStl(path.c_str()), 1);
    ASSERT_TRUE(importStlFile(path.c_str())) << n;
    EXPECT_EQ(gTriangleCount, n);
    EXPECT_EQ(gVertexCount, 3 * n);
    EXPECT_FLOAT_EQ(gVertices[3 * (n - 1) + 1].x, static_cast<float>(n));
    EXPECT_EQ(gTriangles[3 * n - 1], 3 * n - 1);
    EXPECT_TRUE(pt::messages().empty());
  }
}

TEST_F(StlTest, KindDetection) {
  // A binary header may start with "solid"; the exact size decides.
  EXPECT_EQ(isBinaryStl(writeBytes("a.stl", binaryStl(2, 2, "solid exported")).c_str()), 1);
  // Trailing bytes after the facets: binary because bytes after the header are above 127.
  std::string trailing = binaryStl(2, 2);
  trailing[84 + 12 + 3] = static_cast<char>(0xC0);  // sign/exponent byte of a corner
  trailing += "xx";
  EXPECT_EQ(isBinaryStl(writeBytes("b.stl", trailing).c_str()), 1);
  // ASCII whose long solid name holds UTF-8 bytes past offset 84.
  std::string name(90, 'n');
  name += "\xC3\xA9\xC3\xA9\xC3\xA9 m\xC3\xBCller";
  std::string ascii = "solid " + name + "\n" + asciiFacet(0) + asciiFacet(1) + "endsolid " + name + "\n";
  std::string path = writeBytes("c.stl", ascii);
  EXPECT_EQ(isBinaryStl(path.c_str()), 0);
  ASSERT_TRUE(importStlFile(path.c_str()));
  EXPECT_EQ(gTriangleCount, 2);
  EXPECT_FLOAT_EQ(gVertices[4].x, 2.0f);
}

TEST_F(StlTest, TruncatedBinaryLoadsWhatItHoldsAndSaysSo) {
  struct Case {
    const char* name;
    std::uint32_t announced;
    int held;
  } cases[] = {{"short", 10, 4}, {"all ones", 0xFFFFFFFFu, 3}, {"absurd", 2000000000u, 2}};
  for (const Case& c : cases) {
    pt::clearRecords();
    std::string path = writeBytes("t.stl", binaryStl(c.announced, c.held) + "\x01");
    const ReadResult read = importStlFile(path.c_str());
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(gTriangleCount, c.held) << c.name;
    EXPECT_TRUE(pt::messages().empty()) << c.name;
    EXPECT_NE(read.note.find(std::to_string(c.announced)), std::string::npos) << c.name;
    // The command that opens it shows the note once, as a warning.
    ASSERT_EQ(loadMeshFile(path.c_str(), false), 1) << c.name;
    ASSERT_EQ(pt::messages().size(), 1u) << c.name;
    EXPECT_EQ(pt::messages()[0].caption, "Warning");
    EXPECT_NE(pt::messages()[0].text.find(std::to_string(c.announced)), std::string::npos);
  }
}

TEST_F(StlTest, MalformedFilesFailAndKeepTheModel) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"header only", binaryStl(5, 0)},
      {"announces facets, holds half of one", binaryStl(3, 0) + std::string(25, '\x80')},
      {"vertex with two numbers",
       "solid x\n facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0\n vertex 0 1 0\n endloop\n endfacet\n"
       "endsolid\n"},
      {"text in a number", "solid x\n" + asciiFacet(0) + " facet normal 0 0 1\n outer loop\n vertex a b c\n"},
      {"empty solid", "solid x\nendsolid x\n"},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    std::string path = writeBytes("bad.stl", c.bytes);
    const ReadResult result = importStlFile(path.c_str());
    EXPECT_FALSE(result) << c.name;
    expectCubeModelKept();
    EXPECT_TRUE(pt::messages().empty()) << c.name;
    EXPECT_EQ(firstLineOf(result.message), "File header doesn't match or incompatible file.") << c.name;
    // Opened through the command: one box, the known text, the file, the reason.
    EXPECT_EQ(loadMeshFile(path.c_str(), true), 0) << c.name;
    ASSERT_EQ(pt::messages().size(), 1u) << c.name;
    EXPECT_EQ(pt::messages()[0].caption, "Error");
    EXPECT_EQ(pt::messages()[0].text.rfind("File header doesn't match or incompatible file.\nFile: bad.stl\n", 0), 0u)
        << c.name << ": " << pt::messages()[0].text;
    expectCubeModelKept();
  }
  pt::clearRecords();
  EXPECT_EQ(firstLineOf(importStlFile("/nonexistent/dir/x.stl").message), "Error encountered while importing *.stl file.");
  EXPECT_TRUE(pt::messages().empty());
  expectCubeModelKept();
  // A folder is no file: it is refused at the open, as a missing one is.
  const std::string folder = testsupport::tempDir() + "/folder.stl";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(firstLineOf(importStlFile(folder.c_str()).message), "Error encountered while importing *.stl file.");
  EXPECT_TRUE(pt::messages().empty());
  expectCubeModelKept();
}

TEST_F(StlTest, CoordinatesThatAreNotFiniteAreRefusedWithTheirFacetOrLine) {
  // A flipped exponent bit in facet 3's second corner makes its y infinite.
  std::string flipped = binaryStl(4, 4);
  const std::uint32_t infinity = 0x7F800000u;
  std::memcpy(&flipped[84 + 2 * 50 + 12 + 12 + 4], &infinity, 4);
  std::string nanBits = binaryStl(4, 4);
  const std::uint32_t quietNan = 0x7FC00000u;
  std::memcpy(&nanBits[84 + 3 * 50 + 12], &quietNan, 4);
  struct Case {
    const char* name;
    std::string bytes;
    const char* where;
  } cases[] = {
      {"binary, flipped bit", flipped, "Facet 3 holds"},
      {"binary, nan", nanBits, "Facet 4 holds"},
      {"ASCII nan", "solid x\n" + asciiFacet(0) + "  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n"
                    "      vertex nan 0 0\n      vertex 0 1 0\n    endloop\n  endfacet\nendsolid\n",
       "Line 12 holds"},
      {"ASCII inf", "solid x\n" + asciiFacet(0) + "  facet normal 0 0 1\n    outer loop\n      vertex 0 0 inf\n"
                    "      vertex 1 0 0\n      vertex 0 1 0\n    endloop\n  endfacet\nendsolid\n",
       "Line 11 holds"},
  };
  for (const Case& c : cases) {
    testsupport::setUnitCubeModel();
    const ReadResult result = importStlFile(writeBytes("nan.stl", c.bytes).c_str());
    EXPECT_FALSE(result) << c.name;
    EXPECT_NE(result.message.find(c.where), std::string::npos) << c.name << ": " << result.message;
    expectCubeModelKept();
  }
}

TEST_F(StlTest, AsciiFileEndingInsideAFacetKeepsTheCompleteOnes) {
  std::string text = "solid x\n" + asciiFacet(0) + asciiFacet(1) + "  facet normal 0 0 1\n    outer loop\n vertex 1";
  ASSERT_TRUE(importStlFile(writeBytes("cut.stl", text).c_str()));
  EXPECT_EQ(gTriangleCount, 2);
}

TEST_F(StlTest, UnifyIsOfferedAboveTwoHundredThousandFacets) {
  // Facets of a strip share corners: facet i uses (i,0,0) (i+1,0,0) (i,1,0).
  std::string below = writeBytes("below.stl", binaryStl(kStlUnifyThreshold, kStlUnifyThreshold));
  ASSERT_TRUE(importStlFile(below.c_str()));
  EXPECT_TRUE(pt::messages().empty());
  EXPECT_EQ(gVertexCount, 3 * kStlUnifyThreshold);

  const int n = kStlUnifyThreshold + 1;
  std::string above = writeBytes("above.stl", binaryStl(n, n));
  // The reader itself asks nothing: without a question it keeps every facet's corners.
  ASSERT_TRUE(importStlFile(above.c_str()));
  EXPECT_TRUE(pt::messages().empty());
  EXPECT_EQ(gVertexCount, 3 * n);
  // The command that opens the file asks.
  pt::script().messageAnswers = {platform::MessageAnswer::No};
  ASSERT_EQ(loadMeshFile(above.c_str(), false), 1);
  ASSERT_EQ(pt::messages().size(), 1u);
  EXPECT_EQ(pt::messages()[0].text, "Do you want to unify duplicated vertices?");
  EXPECT_EQ(gVertexCount, 3 * n);
  EXPECT_EQ(gRemovedDuplicateCount, 0);
  // Every facet keeps its own corners, as read: facet 7's are vertices 21, 22, 23.
  EXPECT_EQ(gTriangles[21], 21);
  EXPECT_FLOAT_EQ(gVertices[21].x, 7.0f);
  EXPECT_FLOAT_EQ(gVertices[22].x, 8.0f);
  EXPECT_FLOAT_EQ(gVertices[23].y, 1.0f);

  pt::clearRecords();
  pt::script().messageAnswers = {platform::MessageAnswer::Yes};
  ASSERT_EQ(loadMeshFile(above.c_str(), false), 1);
  // Unique corners: (i,0,0) for i = 0..n and (i,1,0) for i = 0..n-1.
  EXPECT_EQ(gVertexCount, 2 * n + 1);
  EXPECT_EQ(gTriangleCount, n);
  EXPECT_EQ(gRemovedDuplicateCount, 3 * n - (2 * n + 1));
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  // Facet 7 still has its corners.
  EXPECT_FLOAT_EQ(gVertices[gTriangles[21]].x, 7.0f);
  EXPECT_FLOAT_EQ(gVertices[gTriangles[22]].x, 8.0f);
  EXPECT_FLOAT_EQ(gVertices[gTriangles[23]].y, 1.0f);
}

TEST_F(StlTest, UnifyMergesSignedZeroAndDropsCollapsedTriangles) {
  std::vector<Vector3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-0.0f, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  std::vector<int> t = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(unifyStlVertices(v, t), 3);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(t, (std::vector<int>{0, 1, 2}));
}

TEST_F(StlTest, UnifiedFileEqualsTheCoincidentPointMergeOfItsCorners) {
  // Corners from a small set of positions, so most coincide, -0 beside 0, and facets that
  // collapse to a line or a point; above the unify threshold, as a large file is read.
  std::mt19937 random(11);
  const float values[] = {0.0f, -0.0f, 1.0f, 2.5f, -3.25f, 1e-3f, 7.0f};
  std::uniform_int_distribution<int> pick(0, 6);
  const int facets = kStlUnifyThreshold + 17;
  std::vector<Vector3f> corners(3 * static_cast<std::size_t>(facets));
  std::string bytes(80, ' ');
  put32(bytes, facets);
  for (int f = 0; f < facets; ++f) {
    for (int k = 0; k < 3; ++k) putFloat(bytes, 0.0f);
    for (int c = 0; c < 3; ++c) {
      Vector3f& p = corners[3 * static_cast<std::size_t>(f) + c];
      // Every 50th facet repeats one corner; the others vary with the facet too.
      p = Vector3f(values[pick(random)], values[pick(random)], static_cast<float>(f % 101));
      if (f % 50 == 0 && c == 2) p = corners[3 * static_cast<std::size_t>(f)];
      putFloat(bytes, p.x);
      putFloat(bytes, p.y);
      putFloat(bytes, p.z);
    }
    bytes += std::string(2, '\0');
  }
  StagedMesh staged;
  std::string error;
  ASSERT_TRUE(readStlFile(writeBytes("soup.stl", bytes).c_str(), staged, error)) << error;
  int removed = 0;
  ASSERT_EQ(offerStlUnify(staged, &removed, [] { return true; }), StlUnifyResult::Unified);

  std::vector<int> triangles(corners.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) triangles[i] = static_cast<int>(i);
  int points = 0, kept = 0;
  ASSERT_EQ(mergeDuplicatePoints(corners.data(), static_cast<int>(corners.size()), nullptr, triangles.data(), facets,
                                 corners.data(), nullptr, triangles.data(), &points, &kept),
            1);
  corners.resize(static_cast<std::size_t>(points));
  triangles.resize(3 * static_cast<std::size_t>(kept));
  ASSERT_LT(kept, facets) << "the fixture has facets that collapse";
  EXPECT_EQ(removed, 3 * facets - points);
  EXPECT_EQ(std::vector<Vector3f>(staged.vertexData(), staged.vertexData() + staged.vertexCount()), corners);
  EXPECT_EQ(std::vector<int>(staged.triangleData(), staged.triangleData() + staged.triangleIntCount()), triangles);
  // The install takes the unified arrays over as they are: no copy of them is made beside
  // the model shown.
  const Vector3f* unifiedVertices = staged.vertexData();
  const int* unifiedTriangles = staged.triangleData();
  ASSERT_TRUE(installStagedMesh(std::move(staged), true));
  EXPECT_EQ(gVertices, unifiedVertices);
  EXPECT_EQ(gTriangles, unifiedTriangles);
  EXPECT_EQ(gVertexCount, points);
}

TEST_F(StlTest, ExportsReadBackEqualAndAssimpAgrees) {
  std::vector<Vector3f> verts = {{0.125f, -3.5e-7f, 12345.678f}, {1e20f, 2.5f, -0.0f}, {-7.25f, 1e-30f, 3.0f},
                                 {0.1f, 0.2f, 0.3f}};
  testsupport::setModel(verts, {0, 1, 2, 0, 2, 3, 1, 3, 2});
  const std::string dir = testsupport::tempDir();
  for (bool binary : {true, false}) {
    std::string path = dir + (binary ? "/b.stl" : "/a.stl");
    pt::script().messageAnswers = {binary ? platform::MessageAnswer::Yes : platform::MessageAnswer::No};
    ASSERT_TRUE(writeStlFile(path.c_str()));
    std::string bytes = testsupport::readTestFile(path);
    if (binary) {
      EXPECT_EQ(bytes.size(), 84u + 50u * 3);
      EXPECT_EQ(bytes.substr(0, 10), "DefaultSTL");
    } else {
      EXPECT_EQ(bytes.substr(0, 6), "solid\n");
      EXPECT_NE(bytes.find("      vertex   1.250000e-01 -3.500000e-07  1.234568e+04\n"), std::string::npos);
    }
    StagedMesh back;
    std::string error;
    ASSERT_TRUE(readStlFile(path.c_str(), back, error)) << error;
    ASSERT_EQ(back.triangleCount(), 3);
    for (int k = 0; k < 9; ++k) {
      const Vector3f& a = verts[static_cast<std::size_t>(gTriangles[k])];
      const Vector3f& b = back.vertices[static_cast<std::size_t>(k)];
      if (binary) {
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k;
      } else {
        for (int c = 0; c < 3; ++c) {
          float x = (&a.x)[c], y = (&b.x)[c];
          EXPECT_LE(std::fabs(x - y), 1e-6 * std::fabs(x) + 1e-37) << k;
        }
      }
    }
    const aiScene* scene = aiImportFile(path.c_str(), 0);
    ASSERT_NE(scene, nullptr) << path;
    ASSERT_EQ(scene->mNumMeshes, 1u);
    EXPECT_EQ(scene->mMeshes[0]->mNumFaces, 3u);
    EXPECT_EQ(scene->mMeshes[0]->mNumVertices, 9u);
    aiReleaseImport(scene);
  }
}

// A binary STL of the corners given, three a facet (facet normals zero).
std::string binaryStlOf(const std::vector<Vector3f>& corners) {
  std::string s(80, ' ');
  put32(s, static_cast<std::uint32_t>(corners.size() / 3));
  s.reserve(84 + 50 * corners.size() / 3);
  for (std::size_t f = 0; f + 2 < corners.size(); f += 3) {
    for (int k = 0; k < 3; ++k) putFloat(s, 0.0f);
    for (std::size_t c = f; c < f + 3; ++c) {
      putFloat(s, corners[c].x);
      putFloat(s, corners[c].y);
      putFloat(s, corners[c].z);
    }
    s.append(2, '\0');
  }
  return s;
}

// The same corners as ASCII, nine significant digits (a float reads back exactly).
std::string asciiStlOf(const std::vector<Vector3f>& corners) {
  std::string s = "solid soup\n";
  char line[160];
  for (std::size_t f = 0; f + 2 < corners.size(); f += 3) {
    s += "  facet normal 0 0 0\n    outer loop\n";
    for (std::size_t c = f; c < f + 3; ++c) {
      std::snprintf(line, sizeof line, "      vertex %.9g %.9g %.9g\n", corners[c].x, corners[c].y, corners[c].z);
      s += line;
    }
    s += "    endloop\n  endfacet\n";
  }
  return s + "endsolid soup\n";
}

// Corners of a soup of random triangles about a point off the origin, at the scale given:
// the centring then moves every point, and the sums run over several blocks.
std::vector<Vector3f> randomSoup(int facets, float scale, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> offset(-1.0f, 1.0f);
  std::vector<Vector3f> corners(3 * static_cast<std::size_t>(facets));
  for (std::size_t i = 0; i < corners.size(); ++i)
    corners[i] = Vector3f(scale * (37.5f + offset(random)), scale * (-12.25f + offset(random)),
                          scale * (0.3f * offset(random)));
  // -0 then 0 as the least x: the bounds keep the first of equal extremes, as one pass does.
  corners[4] = Vector3f(-0.0f, 0.0f, corners[3].z);
  corners[5] = Vector3f(0.0f, -0.0f, corners[3].z);
  return corners;
}

bool sameBits(const Vector3f& a, const Vector3f& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first index where two point lists differ in any bit; -1 when none does.
long long firstDifference(const Vector3f* a, const Vector3f* b, long long n) {
  for (long long i = 0; i < n; ++i)
    if (!sameBits(a[i], b[i])) return i;
  return -1;
}

// A soup is measured as it is read (finite, bounds, centroid sums) and its normals formed
// without sums: what the user gets must be the separate passes' result to the bit.
TEST_F(StlTest, SoupOpensToTheSamePointsBoundsAndNormalsAsTheSeparatePasses) {
  struct Case {
    const char* name;
    int facets;
    float scale;
    bool ascii;
  } cases[] = {
      {"binary, 1e-4", 30000, 1e-4f, false},
      {"binary, 1e4", 30000, 1e4f, false},
      {"ascii, 1e-4", 30000, 1e-4f, true},
      {"ascii, 1e4", 30000, 1e4f, true},
      // Enough facets for stretches read side by side: the unify question is answered No.
      {"binary, stretches side by side", 8 * 65536 + 7, 1.0f, false},
  };
  for (const Case& c : cases) {
    const std::vector<Vector3f> corners = randomSoup(c.facets, c.scale, 5);
    const std::string path = writeBytes(c.ascii ? "soup-a.stl" : "soup-b.stl",
                                        c.ascii ? asciiStlOf(corners) : binaryStlOf(corners));
    const long long n = static_cast<long long>(corners.size());
    // The separate passes on the same corners: bounds, then the centring and its bounds.
    float rawMax[3], rawMin[3], movedMax[3], movedMin[3];
    computeBoundingBox(corners.data(), static_cast<int>(n), rawMax, rawMin);
    std::vector<Vector3f> moved(corners);
    centerPointsAtCentroid(static_cast<int>(n), moved.data(), moved.data());
    computeBoundingBox(moved.data(), static_cast<int>(n), movedMax, movedMin);
    for (bool centre : {false, true}) {
      pt::clearRecords();
      pt::script().messageAnswers = {platform::MessageAnswer::No};
      ASSERT_EQ(loadMeshFile(path.c_str(), centre), 1) << c.name;
      ASSERT_EQ(gVertexCount, n) << c.name;
      ASSERT_EQ(gTriangleCount, c.facets) << c.name;
      const std::vector<Vector3f>& expected = centre ? moved : corners;
      EXPECT_EQ(firstDifference(gVertices, expected.data(), n), -1) << c.name << ", centred " << centre;
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(gBoundingBoxMax[k], centre ? movedMax[k] : rawMax[k]) << c.name << " axis " << k;
        EXPECT_EQ(gBoundingBoxMin[k], centre ? movedMin[k] : rawMin[k]) << c.name << " axis " << k;
        EXPECT_EQ(std::signbit(gBoundingBoxMax[k]), std::signbit(centre ? movedMax[k] : rawMax[k])) << c.name;
        EXPECT_EQ(std::signbit(gBoundingBoxMin[k]), std::signbit(centre ? movedMin[k] : rawMin[k])) << c.name;
      }
      // Normals: the face normals of the corners as read, and each corner's vertex normal
      // is its facet's, as the general pass (sums and counts) forms it.
      std::vector<int> triangles(static_cast<std::size_t>(n));
      for (long long i = 0; i < n; ++i) triangles[static_cast<std::size_t>(i)] = static_cast<int>(i);
      std::vector<Vector3f> faces(static_cast<std::size_t>(c.facets)), vertexNormals(corners.size());
      computeFaceNormals(corners.data(), triangles.data(), c.facets, faces.data());
      computeVertexNormals(faces.data(), triangles.data(), static_cast<int>(n), c.facets, vertexNormals.data());
      EXPECT_EQ(firstDifference(gFaceNormals, faces.data(), c.facets), -1) << c.name;
      EXPECT_EQ(firstDifference(gVertexNormals, vertexNormals.data(), n), -1) << c.name;
      for (long long i = 0; i < n; i += 997) {
        const Vector3f& f = gFaceNormals[i / 3];
        const Vector3f& v = gVertexNormals[i];
        EXPECT_NEAR(v.x, f.x, 1e-6f) << c.name << " corner " << i;
        EXPECT_NEAR(v.y, f.y, 1e-6f) << c.name << " corner " << i;
        EXPECT_NEAR(v.z, f.z, 1e-6f) << c.name << " corner " << i;
      }
      EXPECT_EQ(pt::messages().size(), c.facets > kStlUnifyThreshold ? 1u : 0u) << c.name;
    }
  }
}

// The measures the open took serve the centring of that open only: positions changed since
// are centred on their own centroid.
TEST_F(StlTest, CentringAfterAChangeOfPositionsDoesNotUseTheOpensMeasures) {
  const std::vector<Vector3f> corners = randomSoup(3000, 1.0f, 9);
  ASSERT_EQ(loadMeshFile(writeBytes("moved.stl", binaryStlOf(corners)).c_str(), false), 1);
  for (int i = 0; i < gVertexCount; ++i) gVertices[i].x += 0.5f * static_cast<float>(i % 7);
  markModelChanged(kChangedPositions);
  std::vector<Vector3f> expected(gVertices, gVertices + gVertexCount);
  centerPointsAtCentroid(gVertexCount, expected.data(), expected.data());
  float mx[3], mn[3];
  computeBoundingBox(expected.data(), gVertexCount, mx, mn);
  computeBarycenterCb(nullptr, nullptr);
  EXPECT_EQ(firstDifference(gVertices, expected.data(), gVertexCount), -1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(gBoundingBoxMax[k], mx[k]);
    EXPECT_EQ(gBoundingBoxMin[k], mn[k]);
  }
}

// A coordinate that is not finite is found by the measures of the stretch that reads it;
// the first in the file is named, whichever stretch finds one first.
TEST_F(StlTest, NonFiniteCoordinateIsNamedByItsFacetInAnyStretch) {
  const int facets = 8 * 65536 + 3;
  std::vector<Vector3f> corners(3 * static_cast<std::size_t>(facets));
  for (std::size_t i = 0; i < corners.size(); ++i)
    corners[i] = Vector3f(static_cast<float>(i % 1000), 1.0f, static_cast<float>(i % 17));
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<std::pair<int, Vector3f>> bad;  // facet (0-based), its third corner
    const char* where;
  } cases[] = {
      {"the last facet", {{facets - 1, Vector3f(0, inf, 0)}}, "Facet 524291 holds"},
      {"past the first block of sums", {{21846, Vector3f(nan, 0, 0)}}, "Facet 21847 holds"},
      {"in two stretches", {{4 * 65536 + 1, Vector3f(0, 0, -inf)}, {3 * 65536 + 5, Vector3f(nan, 0, 0)}},
       "Facet 196614 holds"},
      {"two in one block", {{100, Vector3f(nan, 0, 0)}, {50, Vector3f(inf, 0, 0)}}, "Facet 51 holds"},
  };
  for (const Case& c : cases) {
    std::vector<Vector3f> broken(corners);
    for (const auto& [facet, corner] : c.bad) broken[3 * static_cast<std::size_t>(facet) + 2] = corner;
    testsupport::setUnitCubeModel();
    const ReadResult result = importStlFile(writeBytes("bad.stl", binaryStlOf(broken)).c_str());
    EXPECT_FALSE(result) << c.name;
    EXPECT_NE(result.message.find(c.where), std::string::npos) << c.name << ": " << result.message;
    expectCubeModelKept();
  }
}

TEST_F(StlTest, WriterRefusesEmptyModelAndUnwritablePath) {
  EXPECT_FALSE(writeStlFile(0, nullptr, nullptr, nullptr, "/tmp/x.stl", true));
  testsupport::setUnitCubeModel();
  EXPECT_FALSE(writeStlFile(gTriangleCount, gVertices, gFaceNormals, gTriangles, "/nonexistent/dir/x.stl", true));
  EXPECT_FALSE(writeStlFile(gTriangleCount, gVertices, gFaceNormals, gTriangles, "/dev/full", true));
}

TEST_F(StlTest, CornerMatchingIndexesAFacetList) {
  // Two facets of a square and its four unique corners.
  std::vector<float> facets = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1.000001f, 0};
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 0, 0, 0, 0});
  matchStlCornersToVertices(4, facets.data());
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 6), (std::vector<int>{0, 1, 2, 0, 2, 3}));
}

}  // namespace

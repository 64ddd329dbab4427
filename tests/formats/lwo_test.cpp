// LWO2: layers and pivots, polygon fans, long indices, damaged files, the writer and
// counts against Assimp on third-party files and on our own exports.
#include "core/mesh_model.h"
#include "core/services.h"
#include "formats/import_commands.h"
#include "formats/lwo.h"
#include "tests/support/test_support.h"

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

using testsupport::ModelTest;
namespace pt = platform::testing;

namespace {

// Big-endian IFF chunks.
struct Iff {
  std::string bytes;
  // Takes exactly four bytes whatever they are, so a tag may hold a NUL; t must point at four
  // readable bytes.
  Iff& tag(const char* t) { bytes.append(t, 4); return *this; }
  // High byte first. Bits above the sixteenth are dropped, which u32 relies on only after it has
  // split its value.
  Iff& u16(unsigned v) { bytes += char((v >> 8) & 0xFF); bytes += char(v & 0xFF); return *this; }
  Iff& u32(std::uint32_t v) { u16(v >> 16); return u16(v & 0xFFFF); }
  // Copies the bit pattern instead of converting the value, so NAN and INFINITY reach the file
  // unchanged; 1.0f becomes 3F 80 00 00.
  Iff& f32(float f) { std::uint32_t b; std::memcpy(&b, &f, 4); return u32(b); }
  // An index below 0xFF00 takes two bytes, a larger one takes 0xFF and then 24 bits. A short index
  // therefore never starts with 0xFF, which is how a reader tells the forms apart: 0xFEFF is FE
  // FF, 0xFF00 is FF 00 FF 00 and 0x123456 is FF 12 34 56.
  Iff& vx(std::uint32_t i) {
    if (i < 0xFF00) return u16(i);
    bytes += char(0xFF); bytes += char((i >> 16) & 0xFF); bytes += char((i >> 8) & 0xFF); bytes += char(i & 0xFF);
    return *this;
  }
};

// A chunk: tag, size, data, pad byte when odd.
std::string chunk(const char* tag, const std::string& data, long long sizeOverride = -1) {
  Iff c;
  // A sizeOverride of zero or more is written in place of the real size, so a chunk can claim data
  // it does not have. The parameter is long long so that 0xFFFFFFF0 stays apart from the negative
  // default.
  c.tag(tag).u32(sizeOverride >= 0 ? std::uint32_t(sizeOverride) : std::uint32_t(data.size()));
  c.bytes += data;
  // The pad byte is not part of the size: "odd" is written with size 3 and takes four bytes.
  if (data.size() % 2) c.bytes += '\0';
  return c.bytes;
}

// The size counts the LWO2 tag and the chunks but not the eight bytes before them: form("") is 12
// bytes long and says 4.
std::string form(const std::string& chunks) {
  Iff f;
  f.tag("FORM").u32(std::uint32_t(4 + chunks.size())).tag("LWO2");
  return f.bytes + chunks;
}

// Points given as the file stores them (X, Y, Z).
std::string pnts(const std::vector<Vector3f>& ps) {
  Iff d;
  for (const Vector3f& p : ps) d.f32(p.x).f32(p.y).f32(p.z);
  return chunk("PNTS", d.bytes);
}

// Each polygon is a 16-bit corner count followed by its indices in the form vx picks, so {{0, 1,
// 2}} makes 4 + 2 + 3 * 2 = 12 bytes of data. The type applies to the whole chunk.
std::string pols(const std::vector<std::vector<std::uint32_t>>& polygons, const char* type = "FACE") {
  Iff d;
  d.tag(type);
  for (const auto& poly : polygons) {
    d.u16(unsigned(poly.size()));
    for (std::uint32_t i : poly) d.vx(i);
  }
  return chunk("POLS", d.bytes);
}

std::string layr(float px, float py, float pz) {
  Iff d;
  d.u16(0).u16(0).f32(px).f32(py).f32(pz);
  // The explicit length keeps the NUL, so the name fills two bytes and the chunk's data is 2 + 2 +
  // 12 + 2 = 18 bytes, with no padding.
  d.bytes += std::string("L\0", 2);
  return chunk("LAYR", d.bytes);
}

// Four corners of a unit square at height 0 and a fifth point off it, whose z of 2 makes a change
// of sign show.
const std::vector<Vector3f> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0.5f, 0, 2}};

std::vector<int> triangles() { return std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount); }

class LwoTest : public ModelTest {};

TEST_F(LwoTest, PolygonsBecomeFansAndSmallOnesAreDropped) {
  // Corner counts of 4, 2, 1 and 5 should give 2 + 0 + 0 + 3 = 5 triangles. The TEXT and VMAP
  // chunks around them have to be passed over without upsetting the geometry.
  const std::string file =
      form(chunk("TEXT", std::string("hello\0", 6)) + layr(0, 0, 0) + pnts(kSquare) +
           pols({{0, 1, 2, 3}, {0, 1}, {4}, {0, 1, 2, 3, 4}}) + chunk("VMAP", std::string("TXUV\0\0\0\0", 8)));
  ASSERT_TRUE(loadLwoFile(testsupport::writeTestFile("fan.lwo", file).c_str()).ok);
  EXPECT_EQ(gVertexCount, 5);
  // Fans from the first corner, each triangle turned round: LightWave's faces are clockwise.
  EXPECT_EQ(triangles(), (std::vector<int>{0, 2, 1, 0, 3, 2, 0, 2, 1, 0, 3, 2, 0, 4, 3}));
  // File (X, Y, Z) is (x, y, -z) here: LightWave's axes are left-handed, Y up.
  EXPECT_FLOAT_EQ(gVertices[4].x, 0.5f);
  EXPECT_FLOAT_EQ(gVertices[4].y, 0.0f);
  EXPECT_FLOAT_EQ(gVertices[4].z, -2.0f);
}

TEST_F(LwoTest, LayersAddTheirPivotAndNumberTheirOwnPoints) {
  // Both layers name their corners 0, 1, 2. The second layer starts after the three points of the
  // first, so its turned triangle 0, 2, 1 has to come out as 3, 5, 4. Its PTCH polygon counts as a
  // face like any other.
  const std::string file = form(layr(0, 0, 0) + pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) + pols({{0, 1, 2}}) +
                                layr(1, 2, 3) + pnts({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}) + pols({{0, 1, 2}}, "PTCH"));
  ASSERT_TRUE(loadLwoFile(testsupport::writeTestFile("layers.lwo", file).c_str()).ok);
  EXPECT_EQ(gVertexCount, 6);
  EXPECT_EQ(triangles(), (std::vector<int>{0, 2, 1, 3, 5, 4}));
  // A pivot of (1, 2, 3) moves the layer by (1, 2, -3).
  EXPECT_FLOAT_EQ(gVertices[3].x, 1.0f);
  EXPECT_FLOAT_EQ(gVertices[3].y, 2.0f);
  EXPECT_FLOAT_EQ(gVertices[3].z, -3.0f);
}

TEST_F(LwoTest, OtherPolygonTypesAreSkipped) {
  // The BONE triangle would come out first as 0, 2, 1 if it were taken. The file also has no LAYR
  // chunk, so points without a layer must load.
  const std::string file = form(pnts(kSquare) + pols({{0, 1, 2}}, "BONE") + pols({{1, 2, 3}}));
  ASSERT_TRUE(loadLwoFile(testsupport::writeTestFile("bone.lwo", file).c_str()).ok);
  EXPECT_EQ(triangles(), (std::vector<int>{1, 3, 2}));
}

TEST_F(LwoTest, DamagedFilesFailAndKeepTheModel) {
  // A valid body to put behind a broken chunk, so that only the broken chunk can be the cause of
  // the failure.
  const std::string good = pnts(kSquare) + pols({{0, 1, 2}});
  // The numbers sit just past what is valid: 14 bytes are one 12-byte point and two left over, and
  // index 5 is the first one beyond the five points.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"not a FORM", "RIFF\0\0\0\4LWO2"},
      {"LWOB kind", Iff().tag("FORM").u32(4).tag("LWOB").bytes},
      {"FORM size below its own tag", Iff().tag("FORM").u32(0).tag("LWO2").bytes + "LAYR" + std::string(2, '\0')},
      {"FORM size 2", Iff().tag("FORM").u32(2).tag("LWO2").bytes + "PNTS" + std::string(40, '\0')},
      {"polygons before points", form(pols({{0, 1, 2}}) + pnts(kSquare))},
      {"point chunk not of whole points", form(chunk("PNTS", std::string(14, '\0')) + pols({{0, 1, 2}}))},
      {"point chunk past the end", form(chunk("PNTS", std::string(12, '\0'), 1200) + pols({{0, 1, 2}}))},
      {"index past the points", form(pnts(kSquare) + pols({{0, 1, 5}}))},
      {"long index past the points", form(pnts(kSquare) + pols({{0, 1, 0x123456}}))},
      {"polygon cut short", form(pnts(kSquare) + chunk("POLS", Iff().tag("FACE").u16(3).u16(0).bytes))},
      {"layer cut short", form(chunk("LAYR", "ab") + good)},
      {"one point only", form(pnts({{1, 2, 3}}) + pols({{0, 0, 0}}))},
      {"no polygons", form(pnts(kSquare))},
      {"huge chunk size", form(chunk("TEXT", "ab", 0xFFFFFFF0LL) + good)},
      {"point that is not a number", form(pnts({{0, 0, 0}, {1, 0, 0}, {1, NAN, 1}}) + pols({{0, 1, 2}}))},
      {"layer pivot at infinity", form(layr(0, INFINITY, 0) + good)},
  };
  for (const Case& c : cases) {
    // The cube's 8 vertices and 12 triangles are the mark of an untouched model, so each case
    // starts from it again.
    testsupport::setUnitCubeModel();
    // Without this, a message left by the case before would satisfy the check for a message below.
    pt::clearRecords();
    const std::string path = testsupport::writeTestFile("bad.lwo", c.bytes);
    const ReadResult result = loadLwoFile(path.c_str());
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_NE(result.message.find("File data doesn't match or incompatible file."), std::string::npos) << c.name;
    EXPECT_EQ(gVertexCount, 8) << c.name;
    // The second reading goes through the general loader, which has to return 0 and leave a
    // message for the user.
    EXPECT_EQ(loadMeshFile(path.c_str(), false), 0) << c.name;
    EXPECT_FALSE(pt::messages().empty()) << c.name;
    EXPECT_EQ(gTriangleCount, 12) << c.name;
  }
  // A file that cannot be opened gets its own reason, not the one for damaged data.
  EXPECT_EQ(loadLwoFile("/nonexistent/x.lwo").message, "Could not open the file.");
}

// A file left with no triangle says why, as the user reads it in the box; a polygon kind
// the file names is quoted with its bytes escaped (a NUL would cut the box's text).
TEST_F(LwoTest, FilesWithoutTrianglesSayWhy) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"an empty FORM", form(""), "The object holds no points."},
      {"points only", form(pnts(kSquare)), "The object holds points but no polygons."},
      {"a single point", form(pnts({{1, 2, 3}}) + pols({{0, 0, 0}})), "The object holds a single point."},
      {"one polygon of two corners", form(pnts(kSquare) + pols({{0, 1}})),
       "The object's only polygon has fewer than three corners."},
      {"polygons of one and two corners", form(pnts(kSquare) + pols({{0, 1}, {2}, {3, 4}})),
       "All 3 polygons of the object have fewer than three corners."},
      {"bones only", form(pnts(kSquare) + pols({{0, 1, 2}}, "BONE")),
       "The object's polygons are of the kind \"BONE\", not faces."},
      {"a kind with a NUL and a control byte",
       form(pnts(kSquare) + pols({{0, 1, 2}}, std::string("C\0\x7fV", 4).c_str())),
       "The object's polygons are of the kind \"C\\x00\\x7FV\", not faces."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    const std::string path = testsupport::writeTestFile("none.lwo", c.bytes);
    EXPECT_EQ(loadMeshFile(path.c_str(), false), 0);
    // Exactly one box, and an ASSERT because the next line reads the first message.
    ASSERT_EQ(pt::messages().size(), 1u);
    const std::string& text = pt::messages()[0].text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(gTriangleCount, 12);
  }
}

// Finite points whose layer pivot moves them past the float range: the reader names the
// point (the open table's other importer may still read the file its own way).
TEST_F(LwoTest, PointsMovedBeyondTheFloatRangeAreRefused) {
  testsupport::setUnitCubeModel();
  // Point 1 moves to 1 + 3e38, which a float still holds. Point 2 moves to 6e38, beyond the
  // largest float of about 3.4e38, so it is the one named, counting from 1.
  const std::string path = testsupport::writeTestFile(
      "far.lwo", form(layr(3e38f, 0, 0) + pnts({{1, 0, 0}, {3e38f, 0, 0}, {1, 0, 1}}) + pols({{0, 1, 2}})));
  const ReadResult result = loadLwoFile(path.c_str());
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.message.find("Point 2 holds a coordinate that is not a finite number"), std::string::npos)
      << result.message;
  EXPECT_EQ(gVertexCount, 8);
}

TEST_F(LwoTest, CutsOfAGoodFileNeverReadPastTheirEnd) {
  // The three-byte TEXT adds a pad byte to the places a cut can fall. The first index of the
  // second polygon works out to 0, and the two polygons give 2 + 1 = 3 triangles.
  const std::string bytes = form(chunk("TEXT", "odd") + layr(1, 2, 3) + pnts(kSquare) + pols({{0, 1, 2, 3}, {0xFF00 - 0xFF00, 4, 3}}));
  // Runs from the empty file up to and including the whole one, which alone may succeed. A cut
  // between two chunks must fail too, although the chunks before it are complete.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    StagedMesh mesh;
    const ReadResult result = readLwoFile(testsupport::writeTestFile("cut.lwo", bytes.substr(0, n)).c_str(), mesh);
    if (n == bytes.size()) {
      EXPECT_TRUE(result.ok);
      EXPECT_EQ(mesh.triangleCount(), 3);
    } else {
      EXPECT_FALSE(result.ok) << n;
    }
  }
}

std::string readAll(const std::string& path) {
  // Binary mode keeps each byte as written, which the size and offset checks need. A file that
  // does not open gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(LwoTest, WriterRoundTripAndLongIndices) {
  // 65,283 points: the last ones need the four-byte index form.
  std::vector<Vector3f> vs;
  for (int i = 0; i < 0xFF03; ++i) vs.emplace_back(float(i % 100), float(i / 100), float(i % 7));
  // Five indices fit the short form and four need the long one. 0xFEFF is the last short index and
  // 0xFF00 the first long one, and the third triangle mixes both.
  const std::vector<int> ts = {0, 1, 2, 0xFF00, 0xFF01, 0xFF02, 5, 0xFEFF, 0xFF00};
  testsupport::setModel(vs, ts);
  const std::string path = testsupport::tempDir() + "/out.lwo";
  ASSERT_TRUE(writeLwoFile(path));
  const std::string bytes = readAll(path);
  // FORM size: 102 + 12 V + POLS data (4 + 2 T + 2 or 4 per index).
  const std::uint32_t pols = 4 + 2 * 3 + 2 * 5 + 4 * 4;
  // Here pols is 4 + 6 + 10 + 16 = 36, so the size is 102 + 783,396 + 36 = 783,534 and the file is
  // eight bytes longer.
  const std::uint32_t formSize = 102 + 12 * std::uint32_t(vs.size()) + pols;
  EXPECT_EQ(bytes.size(), 8 + formSize);
  // Offset 12 is just behind the FORM tag, its size and the kind, so TEXT must be the first chunk.
  EXPECT_EQ(bytes.substr(12, 4), "TEXT");
  // The length of 26 makes both NULs part of the search; a plain C string would end before them.
  EXPECT_NE(bytes.find(std::string("Created by KELMAR v1.4.0\0\0", 26)), std::string::npos);

  StagedMesh back;
  ASSERT_TRUE(readLwoFile(path.c_str(), back).ok);
  // The reader turns each triangle round, so equal indices mean that the writer has turned them
  // the other way first.
  EXPECT_EQ(back.triangles, ts);
  ASSERT_EQ(back.vertices.size(), vs.size());
  EXPECT_FLOAT_EQ(back.vertices[777].y, vs[777].y);
  EXPECT_FLOAT_EQ(back.vertices[777].z, vs[777].z);

  // A place that cannot be written: false and the reason kept for File > Export's one box;
  // the writer shows none of its own.
  pt::clearRecords();
  // Clears an earlier error, so the reason checked below can only come from this write.
  platform::clearLastWriteError();
  EXPECT_FALSE(writeLwoFile("/nonexistent/dir/out.lwo"));
  EXPECT_TRUE(pt::messages().empty());
  EXPECT_EQ(platform::writeErrorText(platform::lastWriteError()), "The folder does not exist.");
}

// Compares exactly, with no tolerance. 0.0 and -0.0 count as one position, so negating z does not
// change the result. NaN coordinates would break the set's ordering and must not be passed in.
long long distinctPositions(const std::vector<Vector3f>& ps) {
  std::set<std::tuple<float, float, float>> seen;
  for (const Vector3f& p : ps) seen.emplace(p.x, p.y, p.z);
  return static_cast<long long>(seen.size());
}

// The triangles of Assimp's polygons as fans (n - 2 each; Assimp's own triangulation
// gives up on self-intersecting ones) and its distinct positions (in the file's axes).
bool assimpCounts(const std::string& path, long long& faces, long long& positions) {
  // Pre-transforming puts the node transforms into the vertices, so meshes from different nodes
  // share one space. Without the triangulation flag, polygons keep their corner counts for the sum
  // below.
  const aiScene* scene = aiImportFile(path.c_str(), aiProcess_PreTransformVertices);
  if (!scene) return false;
  faces = 0;
  std::vector<Vector3f> ps;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh* m = scene->mMeshes[i];
    // The cast comes before the subtraction: a one-corner face gives -1 and is raised to 0, where
    // unsigned arithmetic would wrap to a huge count.
    for (unsigned f = 0; f < m->mNumFaces; ++f) faces += std::max(0, int(m->mFaces[f].mNumIndices) - 2);
    for (unsigned k = 0; k < m->mNumVertices; ++k) ps.emplace_back(m->mVertices[k].x, m->mVertices[k].y, m->mVertices[k].z);
  }
  positions = distinctPositions(ps);
  // The scene owns its meshes, so their positions are copied out before this call.
  aiReleaseImport(scene);
  return true;
}

// The signed volume of Assimp's triangles (its own triangulation), in the model's axes.
double assimpSignedVolume(const std::string& path) {
  const aiScene* scene = aiImportFile(path.c_str(), aiProcess_PreTransformVertices | aiProcess_Triangulate);
  if (!scene) return 0;
  std::vector<Vector3f> points;
  std::vector<int> triangles;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh* m = scene->mMeshes[i];
    // Each mesh numbers its vertices from 0, so its indices are shifted by the points already
    // gathered.
    const int first = static_cast<int>(points.size());
    for (unsigned k = 0; k < m->mNumVertices; ++k)
      points.emplace_back(m->mVertices[k].x, m->mVertices[k].y, m->mVertices[k].z);
    // Triangulation leaves points and lines as they are; those faces are skipped here because they
    // enclose nothing.
    for (unsigned f = 0; f < m->mNumFaces; ++f)
      if (m->mFaces[f].mNumIndices == 3)
        for (unsigned k = 0; k < 3; ++k) triangles.push_back(first + static_cast<int>(m->mFaces[f].mIndices[k]));
  }
  aiReleaseImport(scene);
  return testsupport::signedVolume(points, triangles);
}

// Counts only vertices that a triangle names. The reader keeps loose points as well, and these
// would spoil the comparison with Assimp's count.
long long usedPositions(const StagedMesh& mesh) {
  std::vector<Vector3f> used;
  for (int i : mesh.triangles) used.push_back(mesh.vertices[i]);
  return distinctPositions(used);
}

TEST_F(LwoTest, ExportReadsBackInAssimp) {
  testsupport::setUnitCubeModel();
  const std::string path = testsupport::tempDir() + "/cube.lwo";
  ASSERT_TRUE(writeLwoFile(path));
  long long faces = 0, positions = 0;
  ASSERT_TRUE(assimpCounts(path, faces, positions));
  EXPECT_EQ(faces, 12);
  // Distinct positions are compared because Assimp may hold a corner once for each face that uses
  // it.
  EXPECT_EQ(positions, 8);
}

TEST_F(LwoTest, ThirdPartyFilesMatchAssimp) {
  const std::filesystem::path folder = "/usr/share/assimp/models/LWO/LWO2";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "assimp-testmodels is not installed";
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".lwo") continue;
    const std::string path = entry.path().string();
    long long faces = 0, positions = 0;
    // A file Assimp cannot read offers nothing to compare with and is left out of the count.
    if (!assimpCounts(path, faces, positions)) continue;
    StagedMesh mesh;
    const ReadResult read = readLwoFile(path.c_str(), mesh);
    // Ends the whole test at the first file refused, since the checks below need a mesh.
    ASSERT_TRUE(read.ok) << path << ": " << read.message;
    EXPECT_EQ(mesh.triangleCount(), faces) << path;
    EXPECT_EQ(usedPositions(mesh), positions) << path;
    // Same axes and faces turned the same way: the same signed volume (a polygon that is not
    // flat encloses another volume when Assimp cuts it otherwise than into a fan).
    if (path.find("nonplanar") == std::string::npos) {
      const double theirs = assimpSignedVolume(path);
      // One percent of Assimp's volume, plus a small constant so that a flat object with volume 0
      // still has some tolerance. Faces turned the wrong way change the sign: -8 against 8 is far
      // outside 0.08.
      EXPECT_NEAR(testsupport::signedVolume(mesh.vertices, mesh.triangles), theirs, 1e-2 * std::fabs(theirs) + 1e-9)
          << path;
    }
    ++compared;
  }
  // Fails when the folder exists but no file was compared, so the test cannot pass without
  // checking anything.
  EXPECT_GT(compared, 0);
}

}  // namespace

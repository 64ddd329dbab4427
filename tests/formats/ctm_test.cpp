// OpenCTM: a file written by other tools, MG1 and MG2 round trips, the refused
// degenerate triangle, damaged and hostile files (checked before the library sees them).
#include "core/mesh_model.h"
#include "formats/ctm.h"
#include "formats/read_failure.h"
#include "tests/support/test_support.h"

#include <openctm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

using testsupport::ModelTest;
namespace pt = platform::testing;

namespace {

// Checks the CTM reader, writer and pre-check through the globals that hold the current model.
// Export tests load a model, write it to a temporary directory and read it back, either into a
// separate staged mesh or through the import that replaces the globals. Refusal tests load the
// unit cube first, so its 8 vertices and 12 triangles show whether a failed import left the model
// alone. Small helpers build files byte by byte for inputs that the exporter would not produce.
class CtmTest : public ModelTest {};

TEST_F(CtmTest, FileWrittenByOtherToolsOpens) {
  KELMAR_REQUIRE_SHARED_TESTDATA();
  ASSERT_TRUE(importCtmFile(testsupport::sharedDataPath("ctm/squares_python_openctm.ctm").c_str()));
  EXPECT_GT(gVertexCount, 0);
  EXPECT_GT(gTriangleCount, 0);
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  EXPECT_NE(gFaceNormals, nullptr);
}

TEST_F(CtmTest, LosslessAndPrecisionExportsReadBack) {
  std::vector<Vector3f> verts = testsupport::cubeVertices(3.0f);
  // Corner 6 gets values with many decimals, so any rounding in the lossless path shows up in the
  // exact comparison below.
  verts[6] = Vector3f(3.123456789f, -2.00004f, 7.77777f);
  testsupport::setModel(verts, testsupport::cubeTriangles());
  const std::string dir = testsupport::tempDir();
  for (bool lossless : {true, false}) {
    std::string path = dir + (lossless ? "/mg1.ctm" : "/mg2.ctm");
    // The answer must be scripted before the export asks its question. Yes is paired with the
    // exact comparison, No with the tolerance.
    pt::script().messageAnswers = {lossless ? platform::MessageAnswer::Yes : platform::MessageAnswer::No};
    ASSERT_TRUE(writeCtmFile(path.c_str()));
    StagedMesh back;
    std::string error;
    ASSERT_TRUE(readCtmFile(path.c_str(), back, error)) << error;
    ASSERT_EQ(back.vertexCount(), 8);
    // The library may reorder vertices and triangles: compare the triangles' corners.
    auto corners = [](const std::vector<Vector3f>& v, const std::vector<int>& t) {
      std::vector<std::array<float, 9>> out;
      for (std::size_t k = 0; k + 2 < t.size(); k += 3) {
        std::array<std::array<float, 3>, 3> c;
        for (int j = 0; j < 3; ++j) c[j] = {v[t[k + j]].x, v[t[k + j]].y, v[t[k + j]].z};
        // Rotating the smallest corner to the front gives each triangle one spelling without
        // hiding a flip. With A smallest, (B, C, A) gives first = 2 and the row A, B, C, while the
        // reversed (C, B, A) gives A, C, B and still differs.
        int first = static_cast<int>(std::min_element(c.begin(), c.end()) - c.begin());  // keeps the winding
        std::array<float, 9> row;
        for (int j = 0; j < 3; ++j)
          for (int a = 0; a < 3; ++a) row[3 * j + a] = c[(first + j) % 3][a];
        out.push_back(row);
      }
      // Sorting the rows removes the triangle order, so both lists can be compared index by index.
      std::sort(out.begin(), out.end());
      return out;
    };
    auto expected = corners(verts, testsupport::cubeTriangles());
    auto actual = corners(back.vertices, back.triangles);
    // Must stop the test on a mismatch, because the loop below indexes actual by the size of
    // expected.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
      for (int a = 0; a < 9; ++a) {
        // Lossless values must be equal as floats. The other mode may move a coordinate by 0.0001,
        // with 1e-6 added for float rounding.
        if (lossless) EXPECT_EQ(actual[k][a], expected[k][a]);
        else EXPECT_LE(std::fabs(actual[k][a] - expected[k][a]), 0.0001f + 1e-6f);
      }
  }
}

TEST_F(CtmTest, RefusedAndDamagedFilesKeepTheModel) {
  const std::string dir = testsupport::tempDir();
  // A point cloud saved as one triangle (0, 0, 0).
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 0});
  std::string degenerate = dir + "/point.ctm";
  // Writing the degenerate triangle succeeds; the refusal is expected only when it is read. It is
  // exported before the cube is loaded, as the cube has to stay the current model through the
  // loop.
  ASSERT_TRUE(writeCtmFile(degenerate.c_str(), true));
  testsupport::setUnitCubeModel();
  std::string good = dir + "/cube.ctm";
  ASSERT_TRUE(writeCtmFile(good.c_str(), false));
  std::string bytes = testsupport::readTestFile(good);
  std::string truncated = dir + "/cut.ctm", garbage = dir + "/garbage.ctm";
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // the import opens it.
  std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  // Starts with the right four letters, so recognising them is not enough to refuse the file.
  std::ofstream(garbage, std::ios::binary) << "OCTM this is not a mesh at all";
  for (const std::string& path : {degenerate, truncated, garbage, std::string("/nonexistent/x.ctm")}) {
    pt::clearRecords();
    const ReadResult result = importCtmFile(path.c_str());
    EXPECT_FALSE(result) << path;
    EXPECT_EQ(gVertexCount, 8);
    EXPECT_EQ(gTriangleCount, 12);
    // The reader shows nothing; its result carries the box text and the reason.
    EXPECT_TRUE(pt::messages().empty()) << path;
    EXPECT_EQ(firstLineOf(result.message), "File data doesn't match or incompatible file.");
    EXPECT_FALSE(reasonOf(result.message).empty()) << path;
  }
  // Comes last because the loop above still needs the cube. With the scene reset, the export has
  // to report failure.
  resetScene(true);
  EXPECT_FALSE(writeCtmFile((dir + "/none.ctm").c_str(), true));
}

// ---- Files made byte by byte -------------------------------------------------------------

std::string le32(std::uint32_t v) {
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  // The explicit length keeps zero bytes, which would otherwise end the string.
  return std::string(b, 4);
}
std::string le32f(float f) {
  // Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and is written as
  // 00 00 80 3F.
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  return le32(v);
}

// The defaults describe the valid one-triangle RAW file, so a test changes only the fields it is
// about. method needs at least three characters, since header() copies exactly three.
struct CtmHeader {
  const char* method = "RAW";
  std::uint32_t vertices = 3, triangles = 1, uvMaps = 0, attributeMaps = 0, flags = 0, commentLength = 0;
};

std::string header(const CtmHeader& h) {
  // Always 36 bytes: the mark, the version, the method padded to four bytes, and six counts. No
  // comment bytes are appended, even when commentLength is not zero.
  return std::string("OCTM") + le32(5) + std::string(h.method, 3) + std::string(1, '\0') + le32(h.vertices) +
         le32(h.triangles) + le32(h.uvMaps) + le32(h.attributeMaps) + le32(h.flags) + le32(h.commentLength);
}

// A RAW file of one triangle whose vertices are given (three per vertex).
std::string rawTriangle(const std::vector<float>& xyz, const CtmHeader& h = CtmHeader()) {
  // The body depends on xyz alone and ignores the counts in h, so header and data can be made to
  // disagree. With nine floats the file has 92 bytes.
  std::string out = header(h) + "INDX" + le32(0) + le32(1) + le32(2) + "VERT";
  for (float f : xyz) out += le32f(f);
  return out;
}

std::string padded(std::string bytes, std::size_t size) {
  bytes.resize(size, '\0');
  return bytes;
}

TEST_F(CtmTest, HostileHeadersAreRefusedBeforeTheLibraryReadsThem) {
  const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  CtmHeader manyUv;
  manyUv.method = "MG1";
  manyUv.uvMaps = 0x7FFFFFFF;
  CtmHeader nineAttributes;
  nineAttributes.attributeMaps = 9;
  CtmHeader hugeComment;
  // Added to an offset in 32 bits this would wrap: 0xFFFFFFFF + 36 gives 35, which looks like a
  // position inside the file.
  hugeComment.commentLength = 0xFFFFFFFF;
  CtmHeader mg1;
  mg1.method = "MG1";
  CtmHeader mg2;
  mg2.method = "MG2";
  CtmHeader tooManyVertices;
  tooManyVertices.vertices = 0xFFFFFFF0u;
  CtmHeader rawMore;
  // 1000 vertices need 12000 bytes of coordinates, while the body holds 36.
  rawMore.vertices = 1000;
  // An MG1 triangle block that announces 1 byte of data and a vertex count far beyond
  // what a few bytes can unpack to.
  CtmHeader mg1Huge;
  mg1Huge.method = "MG1";
  mg1Huge.vertices = 10000000;
  const std::string tinyPacked = le32(1) + std::string(5, '\0') + std::string(1, '\0');
  // Literals with embedded zeros carry an explicit length, or they would end at the first zero.
  // The last two cases reuse the valid triangle: substr(8) drops the mark and version, substr(12)
  // the method as well, and changed fields take their place.
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // part of the reason given
  } cases[] = {
      {"header cut after the method", std::string("OCTM\5\0\0\0MG1\0", 12), "cut short"},
      {"2^31-1 UV maps in 106 bytes", padded(header(manyUv), 106), "UV maps"},
      {"nine attribute maps", rawTriangle(triangle, nineAttributes), "at most 8"},
      {"comment longer than the file", rawTriangle(triangle, hugeComment), "comment"},
      {"header without a body", header(mg1), "INDX"},
      {"MG2 header without a body", header(mg2), "MG2H"},
      {"vertex count beyond the model", rawTriangle(triangle, tooManyVertices), "more vertices"},
      {"RAW body shorter than its counts", rawTriangle(triangle, rawMore), "too short"},
      {"packed block past the end", header(mg1) + "INDX" + le32(4096) + std::string(5, '\0'), "past the end"},
      {"counts far beyond the packed bytes", header(mg1Huge) + "INDX" + tinyPacked + "VERT" + tinyPacked, "too small"},
      {"other version", "OCTM" + le32(4) + rawTriangle(triangle).substr(8), "version 4"},
      {"unknown method", "OCTM" + le32(5) + "ZIP" + std::string(1, '\0') + rawTriangle(triangle).substr(12),
       "compression method"},
  };
  for (const Case& c : cases) {
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    const std::string path = testsupport::writeTestFile("hostile.ctm", c.bytes);
    // The check is called directly first, then the import has to give the same reason, which shows
    // that it passes the check's finding on.
    EXPECT_NE(checkCtmFile(path.c_str()).find(c.reason), std::string::npos) << c.name << ": " << checkCtmFile(path.c_str());
    const ReadResult result = importCtmFile(path.c_str());
    EXPECT_FALSE(result) << c.name;
    EXPECT_NE(result.message.find(c.reason), std::string::npos) << c.name << ": " << result.message;
    EXPECT_EQ(gVertexCount, 8) << c.name;
    EXPECT_EQ(gTriangleCount, 12) << c.name;
    EXPECT_TRUE(pt::messages().empty()) << c.name;
  }
  // The hand-made RAW triangle itself is sound and loads.
  ASSERT_TRUE(importCtmFile(testsupport::writeTestFile("raw.ctm", rawTriangle(triangle)).c_str()));
  EXPECT_EQ(gVertexCount, 3);
  // The second vertex was written as (1, 0, 0), so this also confirms the order of the
  // coordinates.
  EXPECT_FLOAT_EQ(gVertices[1].x, 1.0f);
}

TEST_F(CtmTest, FilesWithEveryKindOfMapPassTheCheckAndLoad) {
  const CTMfloat vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
  const CTMuint indices[] = {0, 1, 2, 1, 3, 2};
  const CTMfloat normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const CTMfloat uv[] = {0, 0, 1, 0, 0, 1, 1, 1};
  // Four floats for each of the four vertices; all but the first are zero.
  const CTMfloat attributes[16] = {0.5f};
  for (CTMenum method : {CTM_METHOD_RAW, CTM_METHOD_MG1, CTM_METHOD_MG2}) {
    const std::string path = testsupport::tempDir() + "/maps.ctm";
    CTMcontext context = ctmNewContext(CTM_EXPORT);
    ctmCompressionMethod(context, method);
    // The library keeps pointers to these arrays instead of copying them, so they must outlive
    // ctmSave.
    ctmDefineMesh(context, vertices, 4, indices, 2, normals);
    ctmAddUVMap(context, uv, "surface", "surface.png");
    ctmAddUVMap(context, uv, "second", nullptr);
    ctmAddAttribMap(context, attributes, "weights");
    ctmSave(context, path.c_str());
    // The library holds an error until it is asked for, so one query here also covers the calls
    // before the save.
    ASSERT_EQ(ctmGetError(context), CTM_NONE);
    ctmFreeContext(context);
    EXPECT_EQ(checkCtmFile(path.c_str()), "") << method;
    const ReadResult result = importCtmFile(path.c_str());
    ASSERT_TRUE(result) << method << ": " << result.message;
    EXPECT_EQ(gVertexCount, 4);
    EXPECT_EQ(gTriangleCount, 2);
  }
}

TEST_F(CtmTest, CoordinatesThatAreNotFiniteAreRefused) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  // Size and counts are correct in both files, so only the coordinate values can cause the
  // refusal. NaN needs its own case because every ordered comparison with it is false, and a plain
  // range test can miss it.
  for (const std::vector<float>& xyz : {std::vector<float>{0, 0, 0, 1, nan, 0, 0, 1, 0},
                                        std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, -inf}}) {
    testsupport::setUnitCubeModel();
    const ReadResult result = importCtmFile(testsupport::writeTestFile("nan.ctm", rawTriangle(xyz)).c_str());
    EXPECT_FALSE(result);
    EXPECT_NE(result.message.find("not a finite number"), std::string::npos) << result.message;
    EXPECT_EQ(gVertexCount, 8);
  }
}

}  // namespace

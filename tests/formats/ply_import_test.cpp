// PLY files opened as the current model and the model written as ASCII PLY: the body
// forms, quads and colours, malformed files that must leave the model as it was, real
// files written by other tools, and the exported file read back here and by Assimp.
#include "formats/import_commands.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "formats/ply.h"
#include "formats/ply_io.h"
#include "formats/read_failure.h"
#include "formats/staged_mesh.h"
#include "tests/formats/ply_test_bytes.h"
#include "tests/support/decimal_comma.h"
#include "tests/support/test_support.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using testsupport::cubeTriangles;
using testsupport::cubeVertices;

const char* const kUnreadable = "File data doesn't match or incompatible file.";
// Headers of small ASCII files: three vertices of x, y, z, then one face of int indices.
const std::string kThreeVertexHead =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
const std::string kOneFaceTail = "element face 1\nproperty list uchar int vertex_indices\nend_header\n";

// The unit cube of the test support as a PLY file in the given body form.
std::string cubeFile(const std::string& format) {
  std::vector<Vector3f> v = cubeVertices();
  std::vector<int> t = cubeTriangles();
  std::ostringstream out;
  out << "ply\nformat " << format << " 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
      << "property float z\nelement face 12\nproperty list uchar int vertex_indices\nend_header\n";
  std::string body;
  // Byte order matters only for the binary forms. For "binary_little_endian" the flag is false and
  // bytesOf is asked for the other order.
  bool big = format == "binary_big_endian";
  for (const Vector3f& p : v) {
    // ASCII records go straight into the header's stream, while binary ones collect in body, which
    // stays empty for ASCII. The return joins the two, so both forms leave through the same line.
    if (format == "ascii") out << p.x << ' ' << p.y << ' ' << p.z << '\n';
    else body += bytesOf(p.x, big) + bytesOf(p.y, big) + bytesOf(p.z, big);
  }
  // Every three entries of the index list make one face. In binary a face takes 13 bytes: the
  // uchar count 3 and three 4-byte indices, as the header's "list uchar int" declares.
  for (size_t i = 0; i < t.size(); i += 3) {
    if (format == "ascii") out << "3 " << t[i] << ' ' << t[i + 1] << ' ' << t[i + 2] << '\n';
    else body += std::string(1, '\3') + bytesOf(t[i], big) + bytesOf(t[i + 1], big) + bytesOf(t[i + 2], big);
  }
  return out.str() + body;
}

// Copies the model's index array, three ints per triangle, so that it can be compared by value and
// kept after another open replaces the model.
std::vector<int> modelTriangles() { return std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount); }

// Fixture for tests that open files over the current model. A test that expects a refusal first
// calls setUnitCubeModel and afterwards expectUnitCubeIntact, so a reader that had already
// replaced part of the model before failing would be caught.
class PlyImportTest : public testsupport::ModelTest {
 protected:
  // The unit cube as the user's current model.
  void expectUnitCubeIntact() {
    // The counts are asserted before the arrays are read, since vertex 6 and the 36 indices exist
    // only if they hold. A failed ASSERT leaves just this helper; the calling test goes on with
    // its next case.
    ASSERT_EQ(gVertexCount, 8);
    ASSERT_EQ(gTriangleCount, 12);
    EXPECT_EQ(modelTriangles(), cubeTriangles());
    EXPECT_FLOAT_EQ(gVertices[6].x, 1.0f);
  }
};

TEST_F(PlyImportTest, CubeReadsTheSameInEveryBodyForm) {
  for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
    // The same name is written again for each form, so the reader has to tell the form from the
    // header's format line and not from the name.
    ASSERT_TRUE(importPlyFile(testsupport::writeTestFile("cube.ply", cubeFile(format)).c_str())) << format;
    ASSERT_EQ(gVertexCount, 8) << format;
    ASSERT_EQ(gTriangleCount, 12) << format;
    std::vector<Vector3f> expected = cubeVertices();
    for (int i = 0; i < 8; ++i) {
      EXPECT_NEAR(gVertices[i].x, expected[i].x, 1e-6) << format;
      EXPECT_NEAR(gVertices[i].y, expected[i].y, 1e-6) << format;
      EXPECT_NEAR(gVertices[i].z, expected[i].z, 1e-6) << format;
    }
    EXPECT_EQ(modelTriangles(), cubeTriangles()) << format;
    // A file without colour properties must leave no colour array at all, not one filled with a
    // default.
    EXPECT_EQ(gVertexColors, nullptr);
    EXPECT_FLOAT_EQ(gBoundingBoxMax[0], 1.0f);
    EXPECT_FLOAT_EQ(gModelExtent[2], 1.0f);
    EXPECT_NEAR(gFaceNormals[0].z, -1.0f, 1e-6);  // normals computed
  }
  EXPECT_TRUE(platform::testing::messages().empty());
}

TEST_F(PlyImportTest, QuadsSplitAndOtherPolygonsAreDropped) {
  // CR LF line ends and the property name vertex_index, where the other files here use
  // vertex_indices, are both part of the test. Its three faces are a quad, a pentagon and a
  // triangle.
  std::string text =
      "ply\r\nformat ascii 1.0\r\nelement vertex 5\r\nproperty float x\r\nproperty float y\r\nproperty float z\r\n"
      "element face 3\r\nproperty list uchar int vertex_index\r\nend_header\r\n"
      "0 0 0\r\n1 0 0\r\n1 1 0\r\n0 1 0\r\n2 2 0\r\n4 0 1 2 3\r\n5 0 1 2 3 4\r\n3 1 4 2\r\n";
  ASSERT_TRUE(importPlyFile(testsupport::writeTestFile("quad.ply", text).c_str()));
  // The quad 0 1 2 3 is split along the diagonal 0-2 into 0 1 2 and 0 2 3, the pentagon vanishes,
  // and the triangle 1 4 2 follows in file order. Three declared faces therefore give three
  // triangles, though not one for one.
  EXPECT_EQ(modelTriangles(), (std::vector<int>{0, 1, 2, 0, 2, 3, 1, 4, 2}));
}

TEST_F(PlyImportTest, ColoursByPropertyType) {
  const std::string& head = kThreeVertexHead;
  const std::string& tail = kOneFaceTail;
  // One row per way of declaring colour. A uchar channel is divided by 255, so 51 becomes 0.2,
  // while a float channel is taken as it is. With red alone, green and blue are expected as 1/255
  // and not as zero.
  struct Case {
    const char* name;
    std::string colourProperties;
    std::string colourValues[3];
    ColorRGBA first;
  } cases[] = {
      {"uchar", "property uchar red\nproperty uchar green\nproperty uchar blue\n", {"255 0 51", "0 0 0", "1 2 3"},
       ColorRGBA(1.0f, 0.0f, 0.2f)},
      {"red only", "property uchar red\n", {"255", "0", "0"}, ColorRGBA(1.0f, 1 / 255.0f, 1 / 255.0f)},
      {"float 0..1", "property float red\nproperty float green\nproperty float blue\n", {"0.5 0.25 1", "0 0 0", "1 1 1"},
       ColorRGBA(0.5f, 0.25f, 1.0f)},
  };
  for (const Case& c : cases) {
    std::string text = head + c.colourProperties + tail;
    // The vertices lie at (0,0), (1,1) and (2,4): i * i for y keeps them off one straight line, so
    // the face has an area. The colour words follow the coordinates on the same line, in the order
    // the header declares them.
    for (int i = 0; i < 3; ++i) text += std::to_string(i) + " " + std::to_string(i * i) + " 0 " + c.colourValues[i] + "\n";
    text += "3 0 1 2\n";
    ASSERT_TRUE(importPlyFile(testsupport::writeTestFile("c.ply", text).c_str())) << c.name;
    // Asserted before the array is indexed, because a null pointer here would end the whole run
    // and not just this case.
    ASSERT_NE(gVertexColors, nullptr) << c.name;
    EXPECT_NEAR(gVertexColors[0].r, c.first.r, 1e-6) << c.name;
    EXPECT_NEAR(gVertexColors[0].g, c.first.g, 1e-6) << c.name;
    EXPECT_NEAR(gVertexColors[0].b, c.first.b, 1e-6) << c.name;
    // None of the files has an alpha property, so the reader has to fill in full opacity itself.
    EXPECT_EQ(gVertexColors[0].a, 1.0f) << c.name;
  }
}

TEST_F(PlyImportTest, MalformedFilesLeaveTheModelIntact) {
  const std::string& head3 = kThreeVertexHead;
  const std::string& faces1 = kOneFaceTail;
  const std::string verts = "0 0 0\n1 0 0\n0 1 0\n";
  // Two faces are declared so that the truncated binary case can hold one whole face of 13 bytes
  // and then only 6 bytes of the second. The failure comes in the middle of a record, after good
  // data was read.
  const std::string binHead =
      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
  // Three vertices of three 4-byte floats make 36 bytes.
  const std::string binVerts(36, '\0');
  // Each row breaks one thing. The huge count claims 2,000,000,000 vertices of 12 bytes, about 24
  // GB, with 36 bytes of them present. In "property before element", substr(21) drops the 21
  // characters of the "ply" and format lines, so the early property stands before the first
  // element line. In "two vertices" the indices 0 1 1 all exist, which leaves the vertex count as
  // the cause.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"not a PLY file", "solid cube\nendsolid\n"},
      {"truncated ASCII body", head3 + faces1 + "0 0 0\n1 0 0\n0 1 0 \n3 0 1\n"},
      {"ASCII body ends before the faces", head3 + faces1 + verts},
      {"truncated binary body", binHead + binVerts + std::string(1, '\3') + std::string(12, '\0') + std::string(1, '\3') +
                                    std::string(5, '\0')},
      {"int64 property", "ply\nformat ascii 1.0\nelement vertex 3\nproperty int64 x\nproperty float y\nproperty float z\n" +
                             faces1 + verts + "3 0 1 2\n"},
      {"negative count", "ply\nformat ascii 1.0\nelement vertex -3\nproperty float x\nproperty float y\nproperty float z\n" +
                             faces1 + verts + "3 0 1 2\n"},
      {"huge count", "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
                     "property float y\nproperty float z\n" + faces1 + binVerts},
      {"index out of range", head3 + faces1 + verts + "3 0 1 3\n"},
      {"negative index", head3 + faces1 + verts + "3 0 -1 2\n"},
      {"5,000-character line", head3 + faces1 + verts + "3 0 1 2 " + std::string(5000, ' ') + "\n"},
      {"property before element", "ply\nformat ascii 1.0\nproperty float w\n" + head3.substr(21) + faces1 + verts +
                                      "3 0 1 2\n"},
      {"vertices only", head3 + "end_header\n" + verts},
      {"two vertices", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n" +
                           faces1 + "0 0 0\n1 0 0\n3 0 1 1\n"},
      {"no z", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n" + faces1 +
                   "0 0\n1 0\n0 1\n3 0 1 2\n"},
      {"word that is not a number", head3 + faces1 + "0 0 0\n1 zero 0\n0 1 0\n3 0 1 2\n"},
      // Values of properties the reader does not keep are still checked.
      {"unused property not a number", head3 + "property float confidence\n" + faces1 +
                                           "0 0 0 1\n1 0 0 one\n0 1 0 1\n3 0 1 2\n"},
      {"unused property beyond any float", head3 + "property float confidence\n" + faces1 +
                                               "0 0 0 1\n1 0 0 1e400\n0 1 0 1\n3 0 1 2\n"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh cube and an empty message record, so a changed model or a
    // stray message can be blamed on the case that caused it.
    testsupport::setUnitCubeModel();
    platform::testing::clearRecords();
    const std::string path = testsupport::writeTestFile("bad.ply", c.bytes);
    // The reader only says why ...
    const ReadResult result = importPlyFile(path.c_str());
    EXPECT_FALSE(result) << c.name;
    EXPECT_TRUE(platform::testing::messages().empty()) << c.name;
    // ... and the command that opens the file shows it once: the known text, the file's
    // name and the reason.
    EXPECT_EQ(loadMeshFile(path.c_str(), true), 0) << c.name;
    // Exactly one message: a reader that also showed its own would make it two. The assertion also
    // keeps the index 0 below valid.
    ASSERT_EQ(platform::testing::messages().size(), 1u) << c.name;
    EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
    EXPECT_EQ(platform::testing::messages()[0].text, std::string(kUnreadable) + "\nFile: bad.ply\n" + reasonOf(result.message))
        << c.name;
    // The text comparison above would still pass if both reasons were empty, so the presence of a
    // reason is checked separately.
    EXPECT_FALSE(reasonOf(result.message).empty()) << c.name;
    EXPECT_EQ(platform::testing::messages()[0].icon, platform::MessageIcon::Error);
    // By now the file has been refused twice, once by the reader and once by the command, and
    // neither may have touched the cube.
    expectUnitCubeIntact();
  }
  platform::testing::clearRecords();
  // A path that cannot be opened is treated like a bad file: a false result and no message from
  // the reader itself.
  EXPECT_FALSE(importPlyFile((testsupport::tempDir() + "/missing.ply").c_str()));
  EXPECT_TRUE(platform::testing::messages().empty());
}

TEST_F(PlyImportTest, CoordinatesThatAreNotFiniteAreRefusedWithTheirRecord) {
  const std::string& faces1 = kOneFaceTail;
  const std::string& asciiHead = kThreeVertexHead;
  const std::string binaryHead =
      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\n";
  // A binary body whose second vertex has a flipped exponent bit: y becomes infinite.
  std::string binaryBody(36, '\0');
  // The IEEE 754 single-precision pattern of positive infinity: all exponent bits set and the
  // fraction zero.
  const std::uint32_t infinity = 0x7F800000u;
  // Offset 16 is the 12 bytes of the first vertex plus the 4 bytes of the second one's x, which
  // makes this the second vertex's y.
  std::memcpy(&binaryBody[16], &infinity, 4);
  // The lengths are passed explicitly because a std::string made from a literal alone would stop
  // at its first zero byte. The face is the count 3 and the little-endian indices 0, 1 and 2.
  const std::string binaryFace = std::string(1, '\3') + std::string(4, '\0') + std::string("\1\0\0\0", 4) +
                                 std::string("\2\0\0\0", 4);
  struct Case {
    const char* name;
    std::string bytes;
    const char* where;
  } cases[] = {
      {"ASCII nan", asciiHead + faces1 + "0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n", "Line 11 holds"},
      {"ASCII inf", asciiHead + faces1 + "0 0 0\n1 0 0\n0 1 -inf\n3 0 1 2\n", "Line 12 holds"},
      {"binary flipped bit", binaryHead + faces1 + binaryBody + binaryFace, "Vertex 2 holds"},
  };
  for (const Case& c : cases) {
    testsupport::setUnitCubeModel();
    const std::string path = testsupport::writeTestFile("nan.ply", c.bytes);
    const ReadResult result = importPlyFile(path.c_str());
    EXPECT_FALSE(result) << c.name;
    EXPECT_NE(result.message.find(c.where), std::string::npos) << c.name << ": " << result.message;
    // The staged reader is called directly as well: it has to give the same place through its
    // error string, without help from the import on top of it.
    StagedMesh staged;
    std::string error;
    EXPECT_FALSE(readPlyStaged(path.c_str(), &staged, &error)) << c.name;
    EXPECT_NE(error.find(c.where), std::string::npos) << c.name << ": " << error;
    expectUnitCubeIntact();
  }
}

// The file is opened once: each way of failing before the body still gets its own reason,
// and a coordinate that is not a number is named by its line even when a face is bad too.
TEST_F(PlyImportTest, FailuresBeforeAndAfterTheBodyKeepTheirReasons) {
  const std::string& head3 = kThreeVertexHead;
  const std::string& faces1 = kOneFaceTail;
  // The files are written while the table is being built, before the loop starts, so each case
  // needs a file name of its own; a shared name would leave only the last content.
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing file", testsupport::tempDir() + "/missing.ply", "The file cannot be opened."},
      {"empty file", testsupport::writeTestFile("empty.ply", ""), "The file is empty or cannot be read."},
      {"not a PLY file", testsupport::writeTestFile("solid.ply", "solid cube\n"), "The file is not a PLY file."},
      {"nan and a bad index", testsupport::writeTestFile("both.ply", head3 + faces1 + "0 0 0\n1 nan 0\n0 1 0\n3 0 1 7\n"),
       "Line 11 holds"},
      {"bad index", testsupport::writeTestFile("index.ply", head3 + faces1 + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n"),
       "A face refers to a vertex that does not exist."},
  };
  for (const Case& c : cases) {
    testsupport::setUnitCubeModel();
    const ReadResult result = importPlyFile(c.path.c_str());
    EXPECT_FALSE(result) << c.name;
    EXPECT_NE(reasonOf(result.message).find(c.reason), std::string::npos) << c.name << ": " << result.message;
    expectUnitCubeIntact();
  }
}

// Coordinates read as the C library reads the word (strtod, narrowed to float), one line
// after the other and in parts read side by side, whatever form the writer chose; words
// that are no finite float are refused with their line.
TEST_F(PlyImportTest, CoordinateWordsReadAsTheCLibraryReadsThem) {
  // Chosen for the places where a hand-written number reader can part from strtod: more digits
  // than a double holds, signs, a missing part before or after the point, both ends of the float
  // range, subnormals and values that vanish. For instance 16777217 lies halfway between two
  // floats and becomes 16777216, and 1e-50 becomes zero.
  const char* const values[] = {
      "0.037916999310255051", "-0.11238700151443481", "0.0044746701605618", "-0.0022874099668115377",
      "12345.678901234567",   "1234567890.123456789", "0.00012345678901234567", "00000000000000000000001.5",
      "+1.5",                 "-2.25",                ".5",                    "5.",
      "-.75",                 "+0",                   "-0",                    "1e3",
      "1.5E-3",               "-2.5e+2",              "3.4028234663852886e38", "-3.4028234663852886e+38",
      "1.1754943508222875e-38", "1e-40",             "7.0064923216240861e-46", "1e-50",
      "12345678901234567890", "0.12345678901234567890123", "16777217",        "9.999999999999999e22",
  };
  // strtod follows the numeric locale. Under one with a decimal comma it would stop at the point,
  // and the expected values computed below would be wrong.
  std::setlocale(LC_NUMERIC, "C");
  const std::string head = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                           "property float z\n" + kOneFaceTail;
  for (const char* word : values) {
    // The word in every column of one line, and as the last word of the file's first line.
    const std::string body = std::string(word) + " 0 1\n0 " + word + " " + word + "\n1 0 " + word + "\n0 1 0\n3 0 1 2";
    const std::string path = testsupport::writeTestFile("word.ply", head + body + "\n");
    // Read as a double and then narrowed, in two steps. Rounding straight to float can differ in
    // the last bit, so the expected value must be made in the way the reader promises.
    const float want = static_cast<float>(std::strtod(word, nullptr));
    for (bool sideBySide : {false, true}) {
      // Parts of one line: three records take the side-by-side way.
      ply_set_fast_paths(sideBySide, 0, 1, 0);
      StagedMesh mesh;
      std::string error;
      const bool read = readPlyStaged(path.c_str(), &mesh, &error);
      // The setting outlasts the call, so it is put back before the assertions; an ASSERT that
      // leaves the test early would otherwise hand the one-line parts on to later tests.
      ply_set_fast_paths(true);
      ASSERT_TRUE(read) << word << ": " << error;
      ASSERT_EQ(mesh.vertexCount(), 4) << word;
      // The four places where the body puts the word: x of the first vertex, y and z of the
      // second, and z of the third. That covers a word at the start, in the middle and at the end
      // of a line.
      const float got[4] = {mesh.vertices[0].x, mesh.vertices[1].y, mesh.vertices[1].z, mesh.vertices[2].z};
      // Compared bit by bit, because == takes -0 and +0 as equal, and the word "-0" has to keep
      // its sign.
      for (float g : got)
        EXPECT_EQ(std::memcmp(&g, &want, 4), 0) << word << (sideBySide ? " side by side" : "") << ": " << g;
    }
  }
  // Three kinds of refusal. A number too large for a float is quoted with its line, even 1e400,
  // which strtod itself turns into infinity. A written inf or nan is called a coordinate that is
  // not finite. A word that is no number is quoted with its element.
  struct Refused {
    const char* word;
    const char* reason;
  } refused[] = {
      {"1e40", "Line 11: the number 1e40 is beyond the range of a float."},
      {"-1e39", "Line 11: the number -1e39 is beyond the range of a float."},
      {"inf", "Line 11 holds a coordinate that is not a finite number"},
      {"nan", "Line 11 holds a coordinate that is not a finite number"},
      {"1e400", "Line 11: the number 1e400 is beyond the range of a float."},
      {"--1", "'--1' in element 'vertex' is not a number."},
      {".", "'.' in element 'vertex' is not a number."},
  };
  for (const Refused& r : refused) {
    const std::string body = "0 0 0\n1 " + std::string(r.word) + " 0\n0 1 0\n1 1 1\n3 0 1 2\n";
    const std::string path = testsupport::writeTestFile("word.ply", head + body);
    for (bool sideBySide : {false, true}) {
      testsupport::setUnitCubeModel();
      // Both ways of reading must refuse the word with the same reason, so a failure met in a part
      // read side by side must still lead to the right line number.
      ply_set_fast_paths(sideBySide, 0, 1, 0);
      const ReadResult result = importPlyFile(path.c_str());
      ply_set_fast_paths(true);
      EXPECT_FALSE(result) << r.word;
      EXPECT_NE(reasonOf(result.message).find(r.reason), std::string::npos) << r.word << ": " << result.message;
      expectUnitCubeIntact();
    }
  }
}

// Memory that runs out while the file is read (its positions, triangles or records) or
// while its model is made (the normals, the colours, the vertex-normal pass) ends the open
// with the memory message and the reason; the user's model stays. Every allocation of the
// open is made to fail in turn, until the open no longer needs one more.
TEST_F(PlyImportTest, MemoryRunningOutWhileOpeningKeepsTheModel) {
  for (const char* format : {"ascii", "binary_little_endian"}) {
    int readRefusals = 0, installRefusals = 0;
    bool opened = false;
    // The limit of 40 only keeps the loop finite. If the open still failed after that many tries,
    // opened would stay false and the check after the loop would report it.
    for (int allocation = 0; allocation < 40 && !opened; ++allocation) {
      SCOPED_TRACE(testing::Message() << format << ", allocation " << allocation);
      // The cube and the file are made before the refusal is armed, so that the count begins with
      // the open itself.
      testsupport::setUnitCubeModel();
      const std::string path = testsupport::writeTestFile("cube.ply", cubeFile(format));
      allocation_testing::failAllocationAfter(allocation);
      const ReadResult result = importPlyFile(path.c_str());
      // Switched off straight after the open, before the checks build strings and read the model.
      allocation_testing::failAllocationAfter(-1);
      // The first open that succeeds asked for no more allocations than were let through, so each
      // earlier point of failure has been tried and the loop can end.
      if (result) {
        opened = true;
        break;
      }
      EXPECT_EQ(firstLineOf(result.message), "Your computer RAM memory is not enough to process this operation.");
      const std::string reason = reasonOf(result.message);
      // The reason tells which stage ran out: reading the file, or building the new model from
      // what was read. Both are counted, so the test also shows that the failures reached each
      // stage; any other wording is an error.
      if (reason == "There is not enough memory to read the file.") ++readRefusals;
      else if (reason.rfind("The new model needs ", 0) == 0) ++installRefusals;
      else ADD_FAILURE() << result.message;
      // Checked after each refusal, because the late ones come when part of the new model has
      // already been made, and that part must not show in the current one.
      expectUnitCubeIntact();
    }
    EXPECT_TRUE(opened) << format;
    EXPECT_GE(readRefusals, 1) << format;
    // The face normals, the vertex normals and the vertex pass's counts at least.
    EXPECT_GE(installRefusals, 3) << format;
  }
}

TEST_F(PlyImportTest, FilesWrittenByOtherTools) {
  KELMAR_REQUIRE_SHARED_TESTDATA();
  struct Case {
    const char* file;
    int vertices, triangles;
  } cases[] = {
      {"ply/bun_zipper.ply", 35947, 69451},        // extra confidence and intensity properties
      {"ply/bun_zipper_res4.ply", 453, 948},
      {"ply/bun000_vcglib.ply", 40256, 79312},     // binary little endian with normals
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(importPlyFile(testsupport::sharedDataPath(c.file).c_str())) << c.file;
    EXPECT_EQ(gVertexCount, c.vertices) << c.file;
    EXPECT_EQ(gTriangleCount, c.triangles) << c.file;
    // -1 means that no triangle refers to a vertex outside the model.
    EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  }
  // A range scan: vertices and a range_grid element, no faces.
  testsupport::setUnitCubeModel();
  platform::testing::clearRecords();
  // The triangle count starts at -1 and not 0, so a count that was never written can be told from
  // a file that declares zero faces.
  int nV = 0, nT = -1, colours = 0;
  // Counting succeeds on a file that the import refuses: the header is well formed, but there are
  // no faces to make a model from.
  EXPECT_TRUE(countPlyElements(testsupport::sharedDataPath("ply/bun000_rangescan.ply").c_str(), &nV, &nT, &colours));
  EXPECT_EQ(nV, 40256);
  EXPECT_EQ(nT, -1);  // no face element: left as it was
  EXPECT_FALSE(importPlyFile(testsupport::sharedDataPath("ply/bun000_rangescan.ply").c_str()));
  EXPECT_TRUE(platform::testing::messages().empty());
  expectUnitCubeIntact();
}

TEST_F(PlyImportTest, ManyFacesWithQuadsAreSizedFromWhatIsRead) {
  // 1,500,000 quads: the header's face count is half the triangle count.
  const int quads = 1500000;
  std::string bytes =
      "ply\nformat binary_big_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
      "element face " + std::to_string(quads) + "\nproperty list uchar int vertex_indices\nend_header\n";
  // The corners are counted in binary, x from the low bit and y from the high one: (0,0), (1,0),
  // (0,1), (1,1). Going round the square therefore means the order 0 1 3 2, which is how the quad
  // is written.
  for (int i = 0; i < 4; ++i)
    bytes += bytesOf<float>(i & 1, true) + bytesOf<float>(i >> 1, true) + bytesOf<float>(0, true);
  std::string quad = std::string(1, '\4') + bytesOf<int>(0, true) + bytesOf<int>(1, true) + bytesOf<int>(3, true) +
                     bytesOf<int>(2, true);
  // A quad takes 17 bytes, so the faces come to 25,500,000 bytes; reserving them once spares the
  // repeated growth of the string.
  bytes.reserve(bytes.size() + quad.size() * quads);
  for (int i = 0; i < quads; ++i) bytes += quad;
  std::string path = testsupport::writeTestFile("quads.ply", bytes);
  int nV = 0, nF = 0, colours = 0;
  // The probe reports faces as the header declares them, 1,500,000, which is only half of what the
  // import must make room for.
  ASSERT_TRUE(probePlyHeader(path.c_str(), &nV, &nF, &colours));
  EXPECT_EQ(nF, quads);
  ASSERT_TRUE(importPlyFile(path.c_str()));
  EXPECT_EQ(gTriangleCount, 2 * quads);
  // The quad 0 1 3 2 splits into 0 1 3 and 0 3 2, so the very last index, number 8,999,999, is 2.
  // Reading it shows that the array was filled to its end.
  EXPECT_EQ(gTriangles[6 * quads - 1], 2);
}

TEST_F(PlyImportTest, ReadIntoCallerArraysRespectsTheirSize) {
  std::string path = testsupport::writeTestFile("cube.ply", cubeFile("binary_little_endian"));
  int nV = 0, nT = 0, colours = 0;
  ASSERT_TRUE(countPlyElements(path.c_str(), &nV, &nT, &colours));
  EXPECT_EQ(nV, 8);
  EXPECT_EQ(nT, 12);
  EXPECT_EQ(colours, 0);
  std::vector<Vector3f> v(8);
  // Twelve triangles of three indices. The caller owns both arrays, and the reader learns their
  // sizes only from the last two arguments.
  std::vector<int> t(36);
  EXPECT_TRUE(readPlyMesh(path.c_str(), v.data(), nullptr, 0, t.data(), 8, 12));
  EXPECT_EQ(t, cubeTriangles());
  // Room for 11 triangles where the file has 12: the read must fail rather than write past the
  // array or return a mesh that was cut short.
  EXPECT_FALSE(readPlyMesh(path.c_str(), v.data(), nullptr, 0, t.data(), 8, 11));
}

// ---- Large bodies: the side-by-side paths against one instance after the other -----------

// A mesh of n vertices with uchar colours and faces that are mostly triangles, with runs of
// quads, dropped pentagons, CR LF and odd spacing, as ASCII or binary text.
std::string largeFile(const std::string& format, int n, bool colours) {
  const bool big = format == "binary_big_endian", ascii = format == "ascii";
  std::ostringstream head;
  const int faces = 2 * n;
  head << "ply\nformat " << format << " 1.0\nelement vertex " << n
       << "\nproperty float x\nproperty float y\nproperty float z\n";
  if (colours) head << "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  head << "element face " << faces << "\nproperty list uchar int vertex_indices\nend_header\n";
  std::string body;
  for (int i = 0; i < n; ++i) {
    // The three columns differ in kind: x grows in steps of an eighth, y is negative and repeats
    // after 977 vertices, and z is tiny. In ASCII, %.6f rounds most of z away, so results can be
    // compared only between reads of the same file, not between the body forms.
    const float x = i * 0.125f, y = -0.001f * static_cast<float>(i % 977), z = 1e-7f * static_cast<float>(i % 13);
    if (ascii) {
      char line[128];
      // Every fifth line has two spaces before z and writes it with an exponent, so that a fast
      // path made for plain decimals and single spaces meets the other form all through the body.
      std::snprintf(line, sizeof line, i % 5 == 0 ? "%.6f %.9g  %.3e" : "%.6f %.9g %.6f", x, y, z);
      body += line;
      if (colours) body += " " + std::to_string(i % 256) + " " + std::to_string((i * 7) % 256) + " 9";
      body += i % 11 == 0 ? "\r\n" : "\n";
    } else {
      body += bytesOf(x, big) + bytesOf(y, big) + bytesOf(z, big);
      if (colours) body += std::string{static_cast<char>(i % 256), static_cast<char>((i * 7) % 256), '\x09'};
    }
  }
  for (int f = 0; f < faces; ++f) {
    // The remainder by n - 4 keeps a at n - 5 or less, so that even the pentagon's last index, a +
    // 4, is at most n - 1 and the file stays valid.
    const int a = f % (n - 4);
    std::vector<int> face = {a, a + 1, a + 2};
    // Faces 9000 to 11999 are quads, and so is the last quarter of each further 12,000 faces. The
    // runs are long enough for whole parts to hold only quads, while others cross from one face
    // size to the next.
    if ((f / 3000) % 4 == 3) face.push_back(a + 3);                   // runs of quads
    // Replaces the face whatever it was, so single pentagons at 7, 4106, 8205 and so on fall among
    // triangles and among quads. In binary they also shift all later records, as they are longer.
    if (f % 4099 == 7) face = {a, a + 1, a + 2, a + 3, a + 4};      // dropped
    if (ascii) {
      body += std::to_string(face.size());
      for (int v : face) body += (f % 17 == 0 ? "  " : " ") + std::to_string(v);
      body += f % 13 == 0 ? " \r\n" : "\n";
    } else {
      body += static_cast<char>(face.size());
      for (int v : face) body += bytesOf(v, big);
    }
  }
  return head.str() + body;
}

// Reads the file three ways: one instance after the other, the side-by-side paths as they
// are, and with small windows, parts and read pieces so that many of each meet.
struct ThreeReads {
  // Index 0 is the reference, read one instance after the other; 1 and 2 are the side-by-side
  // reads that have to match it.
  bool ok[3];
  StagedMesh mesh[3];
  std::string error[3];
};

ThreeReads readThreeWays(const std::string& path) {
  ThreeReads r;
  ply_set_fast_paths(false);
  r.ok[0] = readPlyStaged(path.c_str(), &r.mesh[0], &r.error[0]);
  ply_set_fast_paths(true);
  r.ok[1] = readPlyStaged(path.c_str(), &r.mesh[1], &r.error[1]);
  ply_set_fast_paths(true, 40000, 500, 4099);
  r.ok[2] = readPlyStaged(path.c_str(), &r.mesh[2], &r.error[2]);
  // Leaves the side-by-side paths on with the usual settings, since the choice lasts beyond this
  // function.
  ply_set_fast_paths(true);
  return r;
}

// Bits are compared, not values, so a differing sign of zero counts as a difference. The size is
// tested first because an empty array may have a null pointer, which memcmp must not be given even
// for zero bytes.
bool sameBits(const void* a, const void* b, std::size_t bytes) { return bytes == 0 || std::memcmp(a, b, bytes) == 0; }

TEST(PlyLargeBodyTest, SideBySidePathsGiveTheSameMesh) {
  for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"})
    for (bool colours : {false, true}) {
      const std::string name = std::string(format) + (colours ? " colours" : "");
      std::string path = testsupport::writeTestFile("large.ply", largeFile(format, 60000, colours));
      ThreeReads r = readThreeWays(path);
      ASSERT_TRUE(r.ok[0]) << name << ": " << r.error[0];
      ASSERT_EQ(r.mesh[0].vertexCount(), 60000) << name;
      // With 60,000 vertices there are 120,000 faces. The runs of quads add some 30,000 triangles
      // and only 30 pentagons are lost, so a count above 120,000 proves that quads were split.
      ASSERT_GT(r.mesh[0].triangleCount(), 120000) << name;
      EXPECT_EQ(r.mesh[0].colors.size(), colours ? 60000u : 0u) << name;
      for (int k = 1; k < 3; ++k) {
        ASSERT_TRUE(r.ok[k]) << name << " " << k << ": " << r.error[k];
        const StagedMesh& a = r.mesh[0];
        const StagedMesh& b = r.mesh[k];
        // Equal sizes are asserted first, as the comparison below reads as many bytes from the
        // second mesh as the first one holds.
        ASSERT_EQ(a.vertices.size(), b.vertices.size()) << name << " " << k;
        EXPECT_TRUE(sameBits(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(Vector3f)))
            << name << " " << k;
        EXPECT_EQ(a.triangles, b.triangles) << name << " " << k;
        ASSERT_EQ(a.colors.size(), b.colors.size()) << name << " " << k;
        EXPECT_TRUE(sameBits(a.colors.data(), b.colors.data(), a.colors.size() * sizeof(ColorRGBA)))
            << name << " " << k;
      }
    }
}

// Without colours the positions are staged in the array the install takes over.
TEST_F(PlyImportTest, LargeFilesOpenAsTheOneByOneReaderReadsThem) {
  for (const char* format : {"ascii", "binary_big_endian"})
    for (bool colours : {true, false}) {
      std::string path = testsupport::writeTestFile("large.ply", largeFile(format, 60000, colours));
      StagedMesh expected;
      std::string error;
      // The expected mesh comes from the plain reader; the paths are then switched on again, so
      // the import is what exercises them.
      ply_set_fast_paths(false);
      ASSERT_TRUE(readPlyStaged(path.c_str(), &expected, &error)) << error;
      ply_set_fast_paths(true);
      ASSERT_TRUE(importPlyFile(path.c_str())) << format;
      ASSERT_EQ(gVertexCount, expected.vertexCount()) << format;
      ASSERT_EQ(gTriangleCount, expected.triangleCount()) << format;
      EXPECT_TRUE(sameBits(gVertices, expected.vertices.data(), expected.vertices.size() * sizeof(Vector3f))) << format;
      EXPECT_EQ(modelTriangles(), expected.triangles) << format;
      // Without colours the size is zero, and sameBits returns before it looks at either pointer.
      EXPECT_TRUE(sameBits(gVertexColors, expected.colors.data(), expected.colors.size() * sizeof(ColorRGBA))) << format;
    }
}

TEST(PlyLargeBodyTest, ErrorsInsideLargeBodiesAreReportedAsOneByOne) {
  const int n = 60000;
  const std::string ascii = largeFile("ascii", n, true);
  const std::string binary = largeFile("binary_little_endian", n, false);
  // 11 is the length of "end_header" with its line feed, so this is the offset of the first body
  // byte.
  const std::size_t body = ascii.find("end_header\n") + 11;
  const std::size_t binBody = binary.find("end_header\n") + 11;
  // Start of the k-th body line of the ASCII file.
  auto lineAt = [&](int k) {
    // Lines count from zero: 0 to n - 1 are vertices, and n + f is face f. Offsets are looked up
    // in the unchanged text, so they fit an edited copy only up to the first place where its
    // length changed.
    std::size_t at = body;
    for (int i = 0; i < k; ++i) at = ascii.find('\n', at) + 1;
    return at;
  };
  std::string twoBadWords = ascii;
  // One character replaces another, so nothing shifts and the second offset stays right. The later
  // line is spoiled with a different letter, which lets the check at the end of the test see which
  // of the two was reported.
  twoBadWords.replace(lineAt(50000), 1, "q");
  twoBadWords.replace(lineAt(31000), 1, "w");  // the first in file order is the one reported
  std::string tooFew = ascii;
  // The inserted face announces three indices and gives one.
  tooFew.insert(lineAt(n + 70000), "3 1\n");
  std::string longLine = ascii;
  longLine.insert(lineAt(40000) + 3, std::string(5000, ' '));
  std::string longAfterBad = longLine;
  longAfterBad.replace(lineAt(20000), 1, "x");
  std::string negativeList = ascii;
  negativeList.replace(lineAt(n + 90000), 1, "-");
  std::string badIndex = ascii;
  // Puts a whole extra face in front of the line and gives back the 3 it replaced, so the old face
  // stays readable. Index 7,000,000 is far beyond the 60,000 vertices.
  badIndex.replace(lineAt(n + 100000), 1, "3 1 2 7000000\n3");
  std::string binaryLongList = binary;
  binaryLongList[binBody + 12 * n + 13 * 5000] = '\xff';
  // Both cut files end among the faces, after all vertices were read. The ASCII one stops three
  // characters into a face line. The binary one keeps 1,170,005 bytes of faces, where 120,000
  // faces need at least 1,560,000.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"two words that are not numbers", twoBadWords},
      {"face line with too few values", tooFew},
      {"5,000-character line", longLine},
      {"bad word before a long line", longAfterBad},
      {"negative list length", negativeList},
      {"index out of range", badIndex},
      {"ASCII body cut short", ascii.substr(0, lineAt(n + 80000) + 3)},
      {"binary body cut short", binary.substr(0, binBody + 12 * n + 13 * 90000 + 5)},
      {"binary list longer than the file", binaryLongList},
  };
  for (const Case& c : cases) {
    ThreeReads r = readThreeWays(testsupport::writeTestFile("bad-large.ply", c.bytes));
    EXPECT_FALSE(r.ok[0]) << c.name;
    EXPECT_FALSE(r.error[0].empty()) << c.name;
    for (int k = 1; k < 3; ++k) {
      EXPECT_FALSE(r.ok[k]) << c.name << " " << k;
      // The whole text must be equal, so a part that fails early in time but late in the file must
      // not replace the error that comes first in file order.
      EXPECT_EQ(r.error[k], r.error[0]) << c.name << " " << k;
    }
  }
  EXPECT_NE(readThreeWays(testsupport::writeTestFile("bad-large.ply", twoBadWords)).error[1].find("'w"),
            std::string::npos);
}

// ---- Export -------------------------------------------------------------------------------

std::vector<std::string> fileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // getline drops the line feed, and the file's last one adds no empty entry, so the size is the
  // number of lines. A file that cannot be opened gives an empty list.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class PlyExportTest : public PlyImportTest {};

TEST_F(PlyExportTest, HeaderAndLinesWithAndWithoutColours) {
  const Vector3f v[3] = {{0, 0, 0}, {1.5f, 0, 0}, {0, -2, 0.25f}};
  // The second colour lies outside 0..1 on purpose in red and green, to see both ends clamped.
  const ColorRGBA c[3] = {{1, 0.5f, 0}, {2, -1, 0.999f}, {0, 0, 0}};
  const int t[3] = {0, 1, 2};
  std::string dir = testsupport::tempDir();
  ASSERT_TRUE(writePlyAscii((dir + "/plain.ply").c_str(), false, 3, 1, v, nullptr, t));
  EXPECT_TRUE(platform::testing::messages().empty());  // nothing asked without colours
  std::vector<std::string> plain = fileLines(dir + "/plain.ply");
  // Ten header lines, three vertices and one face. The header ends at index 9, so the vertices
  // start at index 10.
  ASSERT_EQ(plain.size(), 14u);
  EXPECT_EQ(plain[2], "comment Exported by KELMAR v1.8.0");
  EXPECT_EQ(plain[3], "element vertex 3");
  EXPECT_EQ(plain[9], "end_header");
  EXPECT_EQ(plain[11], "1.500000 0.000000 0.000000");
  EXPECT_EQ(plain[13], "3 0 1 2");

  // Sets the answer the user would give. With colours present and false as the second argument,
  // the export asks before it writes them.
  platform::testing::script().messageAnswers = {platform::MessageAnswer::Yes};
  ASSERT_TRUE(writePlyAscii((dir + "/asked.ply").c_str(), false, 3, 1, v, c, t));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Do you want to export colors also?");
  EXPECT_EQ(platform::testing::messages()[0].caption, "Warning");
  std::vector<std::string> coloured = fileLines(dir + "/asked.ply");
  // Three colour property lines more than the plain file, so the vertices now start at index 13.
  ASSERT_EQ(coloured.size(), 17u);
  EXPECT_EQ(coloured[7], "property uchar red");
  // Channels are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and is written as 127, and
  // 0.999 gives 254.745 and is written as 254.
  EXPECT_EQ(coloured[13], "0.000000 0.000000 0.000000 255 127 0");
  EXPECT_EQ(coloured[14], "1.500000 0.000000 0.000000 255 0 254");  // out-of-range colours clamped

  platform::testing::script().messageAnswers = {platform::MessageAnswer::No};
  ASSERT_TRUE(writePlyAscii((dir + "/declined.ply").c_str(), false, 3, 1, v, c, t));
  // Declining still exports the mesh, with the 14 lines of the file without colours.
  EXPECT_EQ(fileLines(dir + "/declined.ply").size(), 14u);

  EXPECT_FALSE(writePlyAscii((dir + "/empty.ply").c_str(), true, 0, 1, v, nullptr, t));
  EXPECT_FALSE(writePlyAscii((dir + "/none.ply").c_str(), true, 3, 0, v, nullptr, t));
  EXPECT_FALSE(writePlyAscii((dir + "/no/such/folder.ply").c_str(), true, 3, 1, v, nullptr, t));
  // On Linux this device opens normally and then refuses the data as if the disk were full, so the
  // export has to notice failed writes and not only a failed open.
  EXPECT_FALSE(writePlyAscii("/dev/full", true, 3, 1, v, nullptr, t));
}

TEST_F(PlyExportTest, ExportReadsBackHereAndInAssimp) {
  KELMAR_REQUIRE_SHARED_TESTDATA();
  // A coloured bunny: real coordinates with many digits.
  ASSERT_TRUE(importPlyFile(testsupport::sharedDataPath("ply/bun_zipper_res4.ply").c_str()));
  // Copies are needed because the model's own arrays are replaced twice below, by the cube and by
  // the file read back.
  std::vector<Vector3f> vertices(gVertices, gVertices + gVertexCount);
  std::vector<int> triangles = modelTriangles();
  std::vector<ColorRGBA> colours;
  for (int i = 0; i < gVertexCount; ++i) colours.emplace_back((i % 256) / 255.0f, 0.5f, 1.0f);
  std::string path = testsupport::tempDir() + "/bunny.ply";
  // Numbers are written in the "C" locale whatever the user's locale (a decimal comma here
  // where one can be had).
  {
    // The guard lives only for this block, so the file is read back outside it.
    const testsupport::DecimalCommaLocale comma(LC_NUMERIC);
    ASSERT_TRUE(writePlyAscii(path.c_str(), true, gVertexCount, gTriangleCount, vertices.data(), colours.data(),
                              triangles.data()));
  }

  // Puts a different model in place, so the checks below cannot pass on data left from the first
  // import.
  testsupport::setUnitCubeModel();
  ASSERT_TRUE(importPlyFile(path.c_str()));
  ASSERT_EQ(gVertexCount, static_cast<int>(vertices.size()));
  EXPECT_EQ(modelTriangles(), triangles);
  for (size_t i = 0; i < vertices.size(); ++i) {
    // Coordinates are written with six decimals, which moves them by at most half a millionth;
    // 1e-6 leaves room for that and for the rounding to float.
    EXPECT_NEAR(gVertices[i].x, vertices[i].x, 1e-6);
    EXPECT_NEAR(gVertices[i].y, vertices[i].y, 1e-6);
    EXPECT_NEAR(gVertices[i].z, vertices[i].z, 1e-6);
  }
  ASSERT_NE(gVertexColors, nullptr);
  // Cutting to a whole step of 255 loses less than one step, which is the tolerance for red. Blue
  // is 1.0, written as 255, and comes back exactly.
  EXPECT_NEAR(gVertexColors[200].r, colours[200].r, 1.0 / 255);
  EXPECT_NEAR(gVertexColors[200].b, 1.0f, 1e-6);

  // Without post-processing flags only the faces are compared. They are summed over the meshes,
  // since the importer decides how many it makes.
  const aiScene* scene = aiImportFile(path.c_str(), 0);
  ASSERT_NE(scene, nullptr) << aiGetErrorString();
  unsigned faces = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
  EXPECT_EQ(faces, triangles.size() / 3);
  // The C interface hands the scene to the caller, so it is released before the pointer is used
  // for the second import.
  aiReleaseImport(scene);
  // An importer may give each face its own copies of its corners. Joining identical vertices
  // undoes that, so the count can be compared with the number of vertices exported.
  scene = aiImportFile(path.c_str(), 0x2 /* aiProcess_JoinIdenticalVertices */);
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(scene->mNumMeshes, 1u);
  EXPECT_EQ(scene->mMeshes[0]->mNumVertices, vertices.size());
  aiReleaseImport(scene);
}

}  // namespace

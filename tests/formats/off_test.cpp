// OFF and COFF: header forms, colours as bytes or fractions, polygon handling, index
// checks, truncated files and the writer.
#include "formats/import_commands.h"
#include "core/mesh_model.h"
#include "core/services.h"
#include "formats/off.h"
#include "tests/support/test_support.h"
#include "view/view_state.h"
#include "view/model_sync.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <fstream>
#include <sstream>

using testsupport::ModelTest;
namespace pt = platform::testing;

namespace {

class OffTest : public ModelTest {};

// Flattens the installed model into 3 * gTriangleCount vertex indices, so that one comparison
// covers the number of triangles, their order and the corner order inside each of them.
std::vector<int> modelTriangles() { return std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount); }

const char* kFourVertices = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";

TEST_F(OffTest, TrianglesAreStoredInReverseFileOrder) {
  // The last polygon carries four colour numbers after its indices. They must not be taken for
  // more corners, nor make vertex colours appear in a plain OFF file.
  std::string text = std::string("OFF\n4 3 0\n") + kFourVertices + "3 0 1 2\n3 0 2 3\n3 1 2 3 255 0 0 255\n";
  ASSERT_TRUE(importOffFile(testsupport::writeTestFile("a.off", text).c_str()));
  EXPECT_EQ(gVertexCount, 4);
  // The triangle read last comes first, while the corners of each keep their file order: 0 1 2, 0
  // 2 3, 1 2 3 becomes 1 2 3, 0 2 3, 0 1 2.
  EXPECT_EQ(modelTriangles(), (std::vector<int>{1, 2, 3, 0, 2, 3, 0, 1, 2}));
  EXPECT_EQ(gVertexColors, nullptr);
}

TEST_F(OffTest, HeaderForms) {
  struct Case {
    const char* name;
    std::string header;
  } cases[] = {
      {"counts on their own line", "OFF\n4 1 0\n"},
      {"counts on the keyword line", "OFF 4 1 0\n"},
      {"comment before the counts", "OFF\n# made by hand\n4 1 0\n"},
      {"lower-case keyword, CR LF", "off\r\n4 1 0\r\n"},
  };
  // The same vertices and triangle follow each header, so equal counts show that all four forms
  // are read alike.
  for (const Case& c : cases) {
    ASSERT_TRUE(importOffFile(testsupport::writeTestFile("h.off", c.header + kFourVertices + "3 0 1 2\n").c_str())) << c.name;
    EXPECT_EQ(gVertexCount, 4) << c.name;
    EXPECT_EQ(gTriangleCount, 1) << c.name;
  }
  // The keyword line holds the counts and the first vertex has integer coordinates: the
  // counts of the keyword line win.
  ASSERT_TRUE(importOffFile(testsupport::writeTestFile("k.off", std::string("OFF 4 1 0\n") + kFourVertices + "3 1 2 3\n").c_str()));
  // Had the vertex line "0 0 0" been taken for the counts, the model would have come out with no
  // vertices.
  EXPECT_EQ(gVertexCount, 4);
  EXPECT_FLOAT_EQ(gVertices[2].y, 1.0f);
}

TEST_F(OffTest, CoffColoursAsBytesOrAsFractions) {
  struct Case {
    const char* name;
    std::string vertices;
    // The red expected at vertex 1. All four rows describe the same 0.2, since 51 / 255 = 0.2. A
    // decimal point alone does not make a fraction: 51.0 beside 255.0 is still divided by 255,
    // while 0.2 beside 1.0 is kept.
    float red;
  } cases[] = {
      {"bytes with alpha", "0 0 0 255 0 0 128\n1 0 0 51 0 0 255\n0 1 0 0 0 0 255\n", 51.0f / 255.0f},
      {"fractions", "0 0 0 1.0 0 0\n1 0 0 0.2 0 0\n0 1 0 0.0 0 0\n", 0.2f},
      {"fractions with alpha", "0 0 0 1.0 0 0 0.5\n1 0 0 0.2 0 0 1\n0 1 0 0 0 0 1\n", 0.2f},
      {"decimals above one are bytes", "0 0 0 255.0 0 0\n1 0 0 51.0 0 0\n0 1 0 0 0 0\n", 51.0f / 255.0f},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the 1 checked at the end comes from this file and not from
    // the case before.
    gColorsOn = 0;
    ASSERT_TRUE(importOffFile(testsupport::writeTestFile("c.off", "COFF\n3 1 0\n" + c.vertices + "3 0 1 2\n").c_str())) << c.name;
    ASSERT_NE(gVertexColors, nullptr) << c.name;
    EXPECT_FLOAT_EQ(gVertexColors[0].r, 1.0f) << c.name;
    EXPECT_FLOAT_EQ(gVertexColors[1].r, c.red) << c.name;
    // The file's alpha is not taken over: vertex 0 has 128 in the first case and 0.5 in the third,
    // and both end up opaque.
    EXPECT_FLOAT_EQ(gVertexColors[0].a, 1.0f) << c.name;
    applyModelChanges();  // what the next frame shows: the file's colours
    EXPECT_EQ(gColorsOn, 1);
  }
}

TEST_F(OffTest, TwoVertexPolygonsAndShortFilesLeaveNoZeroTriangles) {
  // 10 polygons announced, one of them two-vertex, the file ends after four.
  std::string text = std::string("OFF\n4 10 0\n") + kFourVertices + "3 0 1 2\n2 0 3\n3 1 2 3\n3 0 2 3\n";
  // A file that stops inside its polygon list still opens with what was read, unlike one that
  // stops inside its vertices, which fails with kOffBadVertex.
  ASSERT_TRUE(importOffFile(testsupport::writeTestFile("s.off", text).c_str()));
  // Of the four polygon lines the two-vertex one is dropped without leaving a slot, and the three
  // others are reversed. A triangle count taken from the announced 10 would show here as extra
  // entries.
  EXPECT_EQ(modelTriangles(), (std::vector<int>{0, 2, 3, 1, 2, 3, 0, 1, 2}));
}

TEST_F(OffTest, MalformedFilesFailAndKeepTheModel) {
  const std::string head = "OFF\n4 1 0\n";
  struct Case {
    const char* name;
    std::string text;
    // The code readOffFile must return. It is checked apart from the text, as several cases share
    // a code but differ in the line or the cause they name.
    int code;
    const char* reason;  // part of what the user is told
  } cases[] = {
      {"negative index", head + kFourVertices + "3 0 -1 2\n", kOffIndexOutOfRange, "Line 7: a triangle refers to vertex -1"},
      {"index equal to the vertex count", head + kFourVertices + "3 0 1 4\n", kOffIndexOutOfRange, "vertex 4"},
      {"quad", head + kFourVertices + "4 0 1 2 3\n", kOffUnsupportedPolygon, "Line 7: a polygon of 4 corners"},
      {"twelve corners (not a 1)", head + kFourVertices + "12 0 1 2 3 0 1 2 3 0 1 2 3\n", kOffUnsupportedPolygon,
       "a polygon of 12 corners"},
      {"triangle with two indices", head + kFourVertices + "3 0 1\n", kOffBadTriangle, "Line 7"},
      {"text in a vertex", head + "0 0 0\n1 x 0\n1 1 0\n0 1 0\n3 0 1 2\n", kOffBadVertex, "Line 4"},
      {"nan in a vertex", head + "0 0 0\n1 nan 0\n1 1 0\n0 1 0\n3 0 1 2\n", kOffBadVertex,
       "Line 4 holds a coordinate that is not a finite number"},
      {"inf in a vertex", head + "0 0 0\n1 1 0\n1 1 0\n0 1 -inf\n3 0 1 2\n", kOffBadVertex, "Line 6 holds"},
      {"fewer vertices than announced", "OFF\n400000000 1 0\n" + std::string(kFourVertices), kOffBadVertex,
       "ends after 4"},
      {"no counts", "OFF\nhello\n", kOffNoCounts, "no vertex and polygon counts"},
      {"empty", "", kOffNoCounts, "counts"},
  };
  for (const Case& c : cases) {
    // Installed anew for each case, so that the 8 vertices and 12 triangles checked below can only
    // be the cube that this file failed to replace.
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    std::string path = testsupport::writeTestFile("bad.off", c.text);
    StagedMesh staged;
    std::string reason;
    // Each file goes through three layers: readOffFile gives the code and the reason,
    // importOffFile must leave the model alone and show no box, and loadMeshFile turns the reason
    // into the one box the user sees.
    EXPECT_EQ(readOffFile(path.c_str(), staged, &reason), c.code) << c.name;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    EXPECT_EQ(staged.vertexCount(), 0) << c.name;
    const ReadResult result = importOffFile(path.c_str());
    EXPECT_FALSE(result) << c.name;
    EXPECT_TRUE(pt::messages().empty()) << c.name;
    EXPECT_EQ(gVertexCount, 8) << c.name;
    EXPECT_EQ(gTriangleCount, 12) << c.name;
    // Opened as a user opens it: one box, the known text first, then the file and why.
    EXPECT_EQ(loadMeshFile(path.c_str(), true), 0) << c.name;
    ASSERT_EQ(pt::messages().size(), 1u) << c.name;
    // A search backwards from position 0 can only match at the start, so a result of 0 means that
    // the text begins with these words.
    EXPECT_EQ(pt::messages()[0].text.rfind(
                  "File data doesn't match or incompatible file. Please try to match your file with the sample obj "
                  "file of this software.\nFile: bad.off\n",
                  0),
              0u)
        << pt::messages()[0].text;
    EXPECT_NE(pt::messages()[0].text.find(c.reason), std::string::npos) << c.name << ": " << pt::messages()[0].text;
    EXPECT_EQ(gVertexCount, 8) << c.name;
  }
}

TEST_F(OffTest, CountsAndColourTest) {
  std::string coff = testsupport::writeTestFile("c.off", "COFF 3 1 0\n0 0 0 1 1 1\n1 0 0 1 1 1\n0 1 0 1 1 1\n3 0 1 2\n");
  auto counts = readOffCounts(coff.c_str());
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->vertexCount, 3);
  EXPECT_EQ(counts->polygonCount, 1);
  EXPECT_EQ(isColorOff(coff.c_str()), 1);
  // The file has a header and no vertices at all, and the question about its colours is still
  // answered.
  EXPECT_EQ(isColorOff(testsupport::writeTestFile("o.off", "OFF 3 1 0\n").c_str()), 0);
  EXPECT_FALSE(readOffCounts("/nonexistent/x.off").has_value());
}

TEST_F(OffTest, WriterWithAndWithoutColours) {
  testsupport::setUnitCubeModel();
  const std::string dir = testsupport::tempDir();
  std::string plain = dir + "/plain.off";
  ASSERT_TRUE(writeOffFile(plain.c_str()));
  std::ifstream in(plain);
  std::string l1, l2, l3;
  std::getline(in, l1);
  std::getline(in, l2);
  std::getline(in, l3);
  EXPECT_EQ(l1, "OFF");
  // Vertices, triangles and edges; the writer puts 0 for the edges.
  EXPECT_EQ(l2, "8 12 0");
  EXPECT_EQ(l3, "0.000000 0.000000 0.000000");
  // Assimp serves as a second reader, so the check does not rest on this program's own importer
  // agreeing with its own writer. The scene owns its meshes and is released only after the last
  // look at them.
  const aiScene* scene = aiImportFile(plain.c_str(), 0);
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(scene->mNumMeshes, 1u);
  EXPECT_EQ(scene->mMeshes[0]->mNumFaces, 12u);
  aiReleaseImport(scene);

  gVertexColors = newArrayNoThrow<ColorRGBA>(8);
  for (int i = 0; i < 8; ++i) gVertexColors[i] = ColorRGBA(i / 7.0f, 0.5f, 1.0f, 1.0f);
  gVertexColors[7].r = 1.5f;  // out of range, clamped to a byte
  std::string colored = dir + "/color.off";
  // The answer has to be scripted before the call, because writeOffFile asks its question while it
  // runs.
  pt::script().messageAnswers = {platform::MessageAnswer::Yes};
  ASSERT_TRUE(writeOffFile(colored.c_str()));
  EXPECT_EQ(pt::messages().back().text, "Do you want to export colors?");
  ASSERT_TRUE(importOffFile(colored.c_str()));
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_EQ(modelTriangles().size(), 36u);
  // Colours are cut down to bytes, not rounded: 3 / 7 * 255 = 109.28 is written as 109, and the
  // green of 0.5 * 255 = 127.5 as 127. Rounding would give 128 and fail the next check.
  EXPECT_NEAR(gVertexColors[3].r, static_cast<int>(3 / 7.0f * 255.0) / 255.0f, 1e-6);
  EXPECT_NEAR(gVertexColors[3].g, 127 / 255.0f, 1e-6);
  EXPECT_FLOAT_EQ(gVertexColors[7].r, 1.0f);
  EXPECT_FALSE(writeOffFile("/nonexistent/dir/x.off"));
}

}  // namespace

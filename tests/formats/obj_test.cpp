// OBJ: face corner forms, relative indices, fan triangulation, per-corner texture
// coordinates, material libraries, malformed files, the CNC tool reader and the writer.
#include "core/mesh_model.h"
#include "formats/obj.h"
#include "tests/support/test_support.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <fstream>
#include <sstream>

using testsupport::ModelTest;
namespace pt = platform::testing;

namespace {

class ObjTest : public ModelTest {};

// Copies three indices per triangle out of the flat global array, so a whole index list can be
// compared with one ==. The indices count from 0, while the faces in the files count from 1.
std::vector<int> modelTriangles() { return std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount); }

// Holds no face, so each test appends its own. With four positions, four vt lines and one vn line,
// relative index -4 means position 1 or vt 1, and -1 in the normal place means vn 1.
const char* kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n";

TEST_F(ObjTest, EveryCornerFormGivesTheSameTriangle) {
  // Every entry names positions 1, 2 and 3. A relative index counts back from the lines read so
  // far: -3 with four positions is position 2, stored as index 1. The last entry mixes three
  // corner forms and both index kinds within one face.
  const char* faces[] = {"f 1/1/1 2/2/1 3/3/1\n", "f 1//1 2//1 3//1\n", "f 1/1 2/2 3/3\n", "f 1 2 3\n",
                         "f -4/-4/-1 -3/-3/-1 -2/-2/-1\n", "f -4 -3 -2\n", "f 1/-4 -3//1 3\n"};
  for (const char* f : faces) {
    std::string path = testsupport::writeTestFile("forms.obj", std::string(kSquare) + f);
    ASSERT_TRUE(importObjFile(path.c_str())) << f;
    // The fourth position is used by no face and still counts.
    EXPECT_EQ(gVertexCount, 4) << f;
    EXPECT_EQ(modelTriangles(), (std::vector<int>{0, 1, 2})) << f;
  }
}

TEST_F(ObjTest, PolygonsAreFanTriangulated) {
  // Faces of four and of five corners share the same positions.
  std::string path = testsupport::writeTestFile("fan.obj", "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 1 2 0\nv 0 1 0\nf 1 2 3 4\nf 1 2 3 4 5\n");
  ASSERT_TRUE(importObjFile(path.c_str()));
  // A face of n corners gives n - 2 triangles that all start at its first corner: the quad gives 0
  // 1 2 and 0 2 3, and the pentagon adds 0 3 4 to that pattern.
  EXPECT_EQ(modelTriangles(), (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3, 0, 3, 4}));
}

TEST_F(ObjTest, CornersTakeTheTextureCoordinateTheirFaceNames) {
  // 4 positions and 6 "vt" lines; the faces name vt 5, 6, 2, 3 for the positions.
  std::string text =
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "vt 0.0 0.0\nvt 0.1 0.1\nvt 0.2 0.2\nvt 0.3 0.3\nvt 0.4 0.4\nvt 0.5 0.5\n"
      "f 1/5 2/6 3/2\nf 1/5 3/2 4/3\n";
  ASSERT_TRUE(importObjFile(testsupport::writeTestFile("uv.obj", text).c_str()));
  ASSERT_EQ(gVertexCount, 4);
  ASSERT_NE(gVertexUVs, nullptr);
  // Position 1 names vt 5, hence 0.4, and position 3 names vt 2, hence 0.1. Pairing by order would
  // give 0.0, 0.1, 0.2, 0.3 instead. Both numbers on each vt line are equal, so one expected value
  // serves u and v.
  const float expected[] = {0.4f, 0.5f, 0.1f, 0.2f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(gVertexUVs[2 * i], expected[i]) << i;
    EXPECT_FLOAT_EQ(gVertexUVs[2 * i + 1], expected[i]) << i;
  }
}

TEST_F(ObjTest, APositionWithTwoTextureCoordinatesIsSplit) {
  // Position 2 lies on a seam: vt 2 in the first face, vt 3 in the second.
  std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0.9 0\nvt 1 1\nf 1/1 2/2 3/4\nf 3/4 1/1 2/3\n";
  ASSERT_TRUE(importObjFile(testsupport::writeTestFile("seam.obj", text).c_str()));
  ASSERT_EQ(gVertexCount, 4);
  // The second use of position 2 becomes a new vertex, index 3, placed after the three of the
  // file. Positions 1 and 3 keep their texture coordinate in both faces and stay shared.
  EXPECT_EQ(modelTriangles(), (std::vector<int>{0, 1, 2, 2, 0, 3}));
  // The added vertex repeats the coordinates of position 2; only its texture coordinate differs.
  EXPECT_FLOAT_EQ(gVertices[3].x, 1.0f);
  // The array holds u and v in turn, so 2 is the u of vertex 1 and 6 is the u of vertex 3.
  EXPECT_FLOAT_EQ(gVertexUVs[2], 1.0f);
  EXPECT_FLOAT_EQ(gVertexUVs[6], 0.9f);
}

TEST_F(ObjTest, FacesWithoutTextureIndicesPairVerticesWithVtLinesInOrder) {
  std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0.5 0.25\nvt 0.75 1\nf 1 2 3\n";
  ASSERT_TRUE(importObjFile(testsupport::writeTestFile("order.obj", text).c_str()));
  EXPECT_FLOAT_EQ(gVertexUVs[2], 0.75f);
  EXPECT_FLOAT_EQ(gVertexUVs[4], 0.0f);  // fewer vt lines than vertices: (0, 0)
}

TEST_F(ObjTest, MaterialLibraryLeavesTheModelToAssimp) {
  testsupport::setUnitCubeModel();
  std::string path = testsupport::writeTestFile("m.obj", "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // Starts as the opposite of the expected value, so the check below proves that the reader set
  // it.
  bool materialLibrary = false;
  const ReadResult result = importObjFile(path.c_str(), &materialLibrary);
  EXPECT_FALSE(result);
  EXPECT_TRUE(materialLibrary);
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
}

// Covers both ends of the index range: with three positions, 4 and 0 are out, and -4 would land
// one before the first. The binary case passes its length, 5, explicitly.
TEST_F(ObjTest, MalformedFilesFailAndKeepTheModel) {
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"index beyond the vertices", tri + "f 1 2 4\n"},
      {"index 0", tri + "f 0 1 2\n"},
      {"relative index before the first vertex", tri + "f -1 -2 -4\n"},
      {"texture index out of range", tri + "vt 0 0\nf 1/1 2/2 3/1\n"},
      {"face with two corners", tri + "f 1 2\n"},
      {"text in a face", tri + "f 1 two 3\n"},
      {"text in a position", "v 0 0 zero\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"parameter line", tri + "vp 0.5\nf 1 2 3\n"},
      {"capital L token", tri + "L 1 2\n"},
      {"binary bytes", std::string("\x01\x02\x03 v", 5)},
      {"two positions, no face", "v 0 0 0\nv 1 1 1\n"},
      {"huge index", tri + "f 1 2 99999999999999999999\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    // Starts true, so a malformed file must actively clear it; otherwise it would look like one
    // that names a material library.
    bool materialLibrary = true;
    const ReadResult result = importObjFile(testsupport::writeTestFile("bad.obj", c.text).c_str(), &materialLibrary);
    EXPECT_FALSE(result) << c.name;
    EXPECT_FALSE(materialLibrary) << c.name;
    // The reader says why and shows nothing: the command that ran it shows the box.
    EXPECT_EQ(result.message.rfind("File data doesn't match or incompatible file.\n", 0), 0u) << c.name;
    EXPECT_TRUE(pt::messages().empty()) << c.name;
    EXPECT_EQ(gVertexCount, 8) << c.name;
    EXPECT_EQ(gTriangleCount, 12) << c.name;
  }
  EXPECT_FALSE(importObjFile("/nonexistent/x.obj"));
}

TEST_F(ObjTest, CoordinatesAreReadAsStrtodReadsThem) {
  // A number ends where what follows cannot continue it; what follows the third
  // coordinate is skipped with the rest of the line.
  struct Case {
    const char* line;
    float x, y, z;
  } cases[] = {
      {"v 0 1 3.1+e2", 0.0f, 1.0f, 3.1f},
      {"v 1e2 -2.5E-1 +3", 100.0f, -0.25f, 3.0f},
      {"v .5 -.5 5. 1.0", 0.5f, -0.5f, 5.0f},  // a fourth (w) value is skipped
      {"v 1 2 3# comment", 1.0f, 2.0f, 3.0f},
      {"v 1 2 3e", 1.0f, 2.0f, 3.0f},
  };
  // The tested line comes first, so its numbers land in vertex 0; the two lines after it only
  // complete the triangle.
  for (const Case& c : cases) {
    const std::string text = std::string(c.line) + "\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const ReadResult result = importObjFile(testsupport::writeTestFile("n.obj", text).c_str());
    ASSERT_TRUE(result) << c.line << ": " << result.message;
    EXPECT_FLOAT_EQ(gVertices[0].x, c.x) << c.line;
    EXPECT_FLOAT_EQ(gVertices[0].y, c.y) << c.line;
    EXPECT_FLOAT_EQ(gVertices[0].z, c.z) << c.line;
  }
}

TEST_F(ObjTest, CoordinatesThatAreNotFiniteAreRefusedWithTheirLine) {
  for (const char* bad : {"nan", "-inf", "INF", "inf"}) {
    testsupport::setUnitCubeModel();
    const std::string text = std::string("# made by hand\nv 0 0 0\nv 1 0 0\nv 0 ") + bad + " 0\nf 1 2 3\n";
    const ReadResult result = importObjFile(testsupport::writeTestFile("nan.obj", text).c_str());
    EXPECT_FALSE(result) << bad;
    EXPECT_NE(result.message.find("Line 4 holds a coordinate that is not a finite number"), std::string::npos)
        << bad << ": " << result.message;
    EXPECT_EQ(gVertexCount, 8) << bad;
  }
}

// The tool reader works in two passes: the first counts, the caller sizes its arrays from that,
// and the second fills them.
TEST_F(ObjTest, ToolModelReader) {
  std::string text = "# tool\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvn 0 0 1\nvn 0 1 0\nvt 0 0\n"
                     "f 1//1 2//1 3//1\nf 1//2 2//2 4//2\n";
  std::string path = testsupport::writeTestFile("tool.obj", text);
  auto counts = countObjWithNormals(path.c_str());
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->vertexCount, 4);
  EXPECT_EQ(counts->faceCount, 2);
  // Counts every line, including the comment and the vt line: 1 + 4 + 2 + 1 + 2.
  EXPECT_EQ(counts->lineCount, 10);
  std::vector<Vector3f> v(4), n(4);
  std::vector<int> t(6);
  ASSERT_TRUE(readObjWithNormals(v.data(), n.data(), path.c_str(), *counts, t.data()));
  EXPECT_EQ(t, (std::vector<int>{0, 1, 2, 0, 1, 3}));
  EXPECT_FLOAT_EQ(v[3].z, 1.0f);
  // Position 2 has vn 1 in the first face and vn 2 in the second. The first alone would leave y at
  // 0.
  EXPECT_FLOAT_EQ(n[1].y, 1.0f);

  // A face naming a position not read yet zeroes the counts.
  auto bad = countObjWithNormals(testsupport::writeTestFile("tool2.obj", "v 0 0 0\nv 1 0 0\nf 1//1 2//1 3//1\nv 0 1 0\n").c_str());
  // A file that opens but has a bad face still returns counts, all zero here; an empty optional is
  // what a missing file gives.
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->vertexCount, 0);
  EXPECT_EQ(bad->faceCount, 0);
  // More faces than the arrays were sized for: refused instead of overrun.
  ObjToolCounts small = *counts;
  small.faceCount = 1;
  EXPECT_FALSE(readObjWithNormals(v.data(), n.data(), path.c_str(), small, t.data()));
  EXPECT_FALSE(countObjWithNormals("/nonexistent/tool.obj").has_value());
  // A coordinate that is not a finite number: refused, its line named.
  const std::string nan = testsupport::writeTestFile("tool3.obj", "v 0 0 0\nv 1 0 0\nv 0 nan 0\nf 1//1 2//1 3//1\n");
  auto nanCounts = countObjWithNormals(nan.c_str());
  // The counting pass accepts the nan; the refusal comes from the reading pass.
  ASSERT_TRUE(nanCounts.has_value());
  const ReadResult refused = readObjWithNormals(v.data(), n.data(), nan.c_str(), *nanCounts, t.data());
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.message.find("Line 3"), std::string::npos) << refused.message;
}

TEST_F(ObjTest, PlainExportOfACube) {
  testsupport::setUnitCubeModel();
  std::string path = testsupport::tempDir() + "/cube.obj";
  ASSERT_TRUE(writeObjFile(path.c_str()));
  EXPECT_TRUE(pt::messages().empty());  // no UVs, no question
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Ten header lines, a blank, eight positions, a blank and twelve faces, so positions start at
  // lines[11] and faces at lines[20].
  ASSERT_EQ(lines.size(), 10u + 1 + 8 + 1 + 12);
  EXPECT_EQ(lines[0], "##########   Header   ##########");
  EXPECT_EQ(lines[2], "# OBJ Created by KELMAR v1.8.0");
  EXPECT_EQ(lines[6], "# Vertices 8");
  EXPECT_EQ(lines[7], "# Faces 12");
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[12], "v 1.000000 0.000000 0.000000");
  EXPECT_EQ(lines[19], "");
  EXPECT_EQ(lines[20], "f 1 3 2");
  // Assimp checks the file independently of the program's own reader. Flags of 0 ask for no
  // post-processing, and the scene must be released by the caller.
  const aiScene* scene = aiImportFile(path.c_str(), 0);
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(scene->mNumMeshes, 1u);
  EXPECT_EQ(scene->mMeshes[0]->mNumFaces, 12u);
  aiReleaseImport(scene);
  ASSERT_TRUE(importObjFile(path.c_str()));
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(modelTriangles(), testsupport::cubeTriangles());
}

TEST_F(ObjTest, ExportWithUvsReadsBackTheUvs) {
  testsupport::setUnitCubeModel();
  gVertexUVs = newArrayNoThrow<float>(16);
  // 0.0625 is 1/16, so each value up to 0.9375 is exact in a float and needs at most four
  // decimals. All sixteen differ, so a swapped pair would show.
  for (int i = 0; i < 16; ++i) gVertexUVs[i] = 0.0625f * i;
  std::string path = testsupport::tempDir() + "/uv.obj";
  // The answer must be queued before the writer runs, because a model with UVs makes it ask.
  pt::script().messageAnswers = {platform::MessageAnswer::Yes};
  ASSERT_TRUE(writeObjFile(path.c_str()));
  ASSERT_EQ(pt::messages().size(), 1u);
  EXPECT_EQ(pt::messages()[0].text, "Do you want to export vertex normals and UV coordinates?");
  ASSERT_TRUE(importObjFile(path.c_str()));
  // Each position has a single texture coordinate, so reading back splits nothing.
  ASSERT_EQ(gVertexCount, 8);
  ASSERT_NE(gVertexUVs, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(gVertexUVs[i], 0.0625f * i);
}

}  // namespace

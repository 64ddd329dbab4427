// FCS: header scan, body reading with decimal indices, round trip and malformed files.
#include "core/mesh_model.h"
#include "formats/fcs.h"
#include "formats/read_failure.h"
#include "tests/support/test_support.h"

#include <fstream>

using testsupport::ModelTest;
namespace pt = platform::testing;

namespace {

// Builds FCS text, reads it through the FCS functions and checks the global model arrays that
// result. header makes the eleven lines ahead of the data, and the tests append vertices and faces
// to it, so a case can spoil one part and leave the rest valid. The round trip compares against a
// copy of the vertices taken before the scene is reset. The refusal tests load the unit cube
// first, because its 8 vertices and 12 triangles show whether a failed read replaced the model.
class FcsTest : public ModelTest {};

std::string header(const std::string& vertices, const std::string& faces) {
  return "#Version 2.0\nShell type : GENERIC\nProjection Matrix\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n" +
         vertices + "\n" + faces + "\nHas Vertex Color : 0\nHas Face Color : 0\n";
}

// Five triples: five vertices when the header says 5, or four vertices and one line left over when
// it says 4.
const char* kBody = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4.0 5.0 6.0\n";

TEST_F(FcsTest, WrittenFileReadsBack) {
  testsupport::setUnitCubeModel();
  // 1e-7 lies below the 5e-7 tolerance used further down, so it may come back as zero. That
  // tolerance is half a unit in the sixth decimal place.
  gVertices[6] = Vector3f(1.25f, -0.5f, 1e-7f);
  std::vector<Vector3f> before(gVertices, gVertices + 8);
  std::string path = testsupport::tempDir() + "/cube.fcs";
  ASSERT_TRUE(writeFcsFile(path.c_str()));
  int nV = -1, nF = -1;
  ASSERT_TRUE(readFcsHeader(path.c_str(), nV, nF));
  EXPECT_EQ(nV, 8);
  EXPECT_EQ(nF, 12);
  resetScene(true);
  ASSERT_TRUE(importFcsFile(path.c_str()));
  ASSERT_EQ(gVertexCount, 8);
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 36), testsupport::cubeTriangles());
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(gVertices[i].x, before[i].x, 5e-7);
    EXPECT_NEAR(gVertices[i].y, before[i].y, 5e-7);
    EXPECT_NEAR(gVertices[i].z, before[i].z, 5e-7);
  }
}

TEST_F(FcsTest, DecimalIndicesAndVertexOnlyFiles) {
  std::string text = header("Number of Vertices : 7", "Number of Faces : 1") + kBody + "1.9 2 3.0\n";
  // Seven vertices (the "4.0 5.0 6.0" triple is vertex 4), then the face 1.9 2 3.0 -> 1 2 3.
  text = header("Number of Vertices : 5", "Number of Faces : 2") + kBody + "1.9 2 3.0\n0 4 1\n";
  ASSERT_TRUE(importFcsFile(testsupport::writeTestFile("d.fcs", text).c_str()));
  // 1.9 becomes 1, so the fraction is cut off; rounding would give 2 2 3.
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 6), (std::vector<int>{1, 2, 3, 0, 4, 1}));
  // An "x" takes the place of the faces line, so the file gives no face count, and the fifth
  // triple of kBody must not be taken for a face.
  ASSERT_TRUE(importFcsFile(testsupport::writeTestFile("v.fcs", header("Number of Vertices : 4", "x") + kBody).c_str()));
  EXPECT_EQ(gVertexCount, 4);
  EXPECT_EQ(gTriangleCount, 0);
}

TEST_F(FcsTest, MalformedFilesFailAndKeepTheModel) {
  // With 4 vertices the valid indices are 0 to 3, so 4 and -1 fall just outside on either side. A
  // count of 2,000,000,000 fits a 32-bit int, but three coordinates for each vertex make
  // 6,000,000,000, which does not.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"index out of range", header("Number of Vertices : 4", "Number of Faces : 1") + "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 4\n"},
      {"negative index", header("Number of Vertices : 4", "Number of Faces : 1") + "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 -1 2\n"},
      {"faces line before vertices line", header("Number of Faces : 1", "Number of Vertices : 4") + kBody + "0 1 2\n"},
      {"truncated body", header("Number of Vertices : 4", "Number of Faces : 2") + kBody},
      {"absurd counts", header("Number of Vertices : 2000000000", "Number of Faces : 2000000000") + kBody},
      {"text in a vertex", header("Number of Vertices : 4", "Number of Faces : 0") + "0 0 0\n1 x 0\n1 1 0\n0 1 0\n"},
      {"infinite index", header("Number of Vertices : 4", "Number of Faces : 1") + "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 inf\n"},
      {"no counts", "hello\n"},
  };
  for (const Case& c : cases) {
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    const ReadResult result = importFcsFile(testsupport::writeTestFile("bad.fcs", c.text).c_str());
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(gVertexCount, 8) << c.name;
    EXPECT_EQ(gTriangleCount, 12) << c.name;
    EXPECT_TRUE(pt::messages().empty()) << c.name;  // the command shows the box, not the reader
    EXPECT_EQ(firstLineOf(result.message), "File data doesn't match or incompatible file.") << c.name;
    EXPECT_FALSE(reasonOf(result.message).empty()) << c.name;
  }
}

TEST_F(FcsTest, CoordinatesThatAreNotFiniteAreRefusedWithTheirLine) {
  for (const char* bad : {"nan", "inf", "-INF"}) {
    testsupport::setUnitCubeModel();
    // The face 0 1 2 is valid, which leaves the coordinate as the only reason to refuse.
    const std::string text = header("Number of Vertices : 4", "Number of Faces : 1") + "0 0 0\n1 " + bad +
                             " 0\n1 1 0\n0 1 0\n0 1 2\n";
    const ReadResult result = importFcsFile(testsupport::writeTestFile("nan.fcs", text).c_str());
    EXPECT_FALSE(result) << bad;
    // Eleven header lines, then the vertices: the second vertex is on line 13.
    EXPECT_NE(result.message.find("Line 13 holds a coordinate that is not a finite number"), std::string::npos)
        << bad << ": " << result.message;
    EXPECT_EQ(gVertexCount, 8) << bad;
  }
}

}  // namespace

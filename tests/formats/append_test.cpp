// Appending files and parts to the current model.
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "formats/append_dispatch.h"
#include "formats/multi_object.h"
#include "formats/open_dispatch.h"
#include "tests/support/test_support.h"

#include <limits>

#include <cstring>
#include <fstream>
#include <string>

namespace {

// A 10 x 5 grid of 100 vertices (two layers) and 50 triangles.
void setHundredFiftyModel() {
  // x and y both run from 0 to 9 and z stays 0, so vertex 99 is (9, 9, 0). The tests read it to
  // see that old coordinates survive.
  std::vector<Vector3f> v;
  for (int i = 0; i < 100; ++i) v.push_back(Vector3f(float(i % 10), float(i / 10), 0));
  std::vector<int> t;
  // The highest index is 49 + 10 = 59, inside the 100 vertices. Triangle 49 starts at entry 3 * 49
  // = 147 and begins with index 49.
  for (int i = 0; i < 50; ++i) {
    t.push_back(i);
    t.push_back(i + 1);
    t.push_back(i + 10);
  }
  testsupport::setModel(v, t);
}

// A unit square at z 5, cut along the diagonal from 0 to 2. Its indices count from 0 within the
// part, so the commit has to shift them. With colored false the colour array stays empty, which
// marks a part without colours.
StagedMesh twoTrianglePart(bool colored) {
  StagedMesh part;
  part.vertices = {{0, 0, 5}, {1, 0, 5}, {1, 1, 5}, {0, 1, 5}};
  part.triangles = {0, 1, 2, 0, 2, 3};
  if (colored) part.colors.assign(4, ColorRGBA(1, 0, 0, 1));
  return part;
}

class AppendTest : public testsupport::ModelTest {
 protected:
  // One test sets this global to 1. It is cleared here as well, so leaving that test early cannot
  // pass the flag on to the next one.
  void TearDown() override {
    gPointCloudLoaded = 0;
    ModelTest::TearDown();
  }
};

TEST_F(AppendTest, MeshPartFollowsTheModelWithShiftedIndices) {
  setHundredFiftyModel();
  ASSERT_TRUE(commitMeshPart(twoTrianglePart(false)));
  EXPECT_EQ(gVertexCount, 104);
  EXPECT_EQ(gTriangleCount, 52);
  EXPECT_EQ(gOldVertexCount, 100);  // the loaded model still ends here
  EXPECT_EQ(gOldTriangleCount, 50);
  // The part's 0, 1, 2, 0, 2, 3 plus the 100 old vertices. They start at entry 150 because the 50
  // old triangles take 3 * 50 entries.
  const int expected[6] = {100, 101, 102, 100, 102, 103};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(gTriangles[150 + i], expected[i]);
  EXPECT_EQ(gTriangles[147], 49);  // old triangles unchanged
  EXPECT_FLOAT_EQ(gVertices[103].y, 1.0f);
  EXPECT_FLOAT_EQ(gVertices[99].x, 9.0f);
  EXPECT_EQ(gVertexColors, nullptr);  // two uncoloured parts stay colourless
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
}

TEST_F(AppendTest, FilesThroughTheTable) {
  setHundredFiftyModel();
  ASSERT_TRUE(appendMeshFile(testsupport::dataPath("cmd_two_triangles.ply").c_str()));
  ASSERT_EQ(gVertexCount, 104);
  ASSERT_EQ(gTriangleCount, 52);
  EXPECT_EQ(gTriangles[150], 100);
  EXPECT_EQ(gTriangles[155], 103);
  EXPECT_EQ(gVertexColors, nullptr);
  // The model has 104 vertices and no colours at this point. A coloured part needs a colour array
  // for the whole model, so vertices 0 to 103 get a fill colour and the file's own colours begin
  // at 104.
  ASSERT_TRUE(appendMeshFile(testsupport::dataPath("cmd_two_triangles_colored.ply").c_str()));
  ASSERT_EQ(gVertexCount, 108);
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_FLOAT_EQ(gVertexColors[103].g, 0.6f);  // both earlier parts grey
  EXPECT_FLOAT_EQ(gVertexColors[104].r, 1.0f);
  EXPECT_FLOAT_EQ(gVertexColors[104].g, 0.0f);

  // A broken file: the reason, no box (the command shows it), the model as it was.
  platform::testing::clearRecords();
  const ReadResult broken = appendMeshFile(testsupport::dataPath("cmd_truncated.ply").c_str());
  EXPECT_FALSE(broken);
  EXPECT_EQ(gVertexCount, 108);
  EXPECT_EQ(gTriangleCount, 54);
  EXPECT_TRUE(platform::testing::messages().empty());
  // rfind with position 0 can match at the very beginning only, so this asks that the message
  // starts with the text and leaves the rest open.
  EXPECT_EQ(broken.message.rfind("File data doesn't match or incompatible file.\n", 0), 0u) << broken.message;

  // Points join a point cloud read from a file.
  testsupport::setModel({{5, 5, 5}}, {});
  // The model is now one vertex without triangles, so a point file is accepted. Its three points
  // become vertices 1 to 3.
  ASSERT_TRUE(appendMeshFile(testsupport::dataPath("cmd_points.xyz").c_str()));
  EXPECT_EQ(gVertexCount, 4);
  EXPECT_EQ(gOldVertexCount, 1);
  EXPECT_FLOAT_EQ(gVertices[3].y, 1.0f);
}

// File > Append reads ".vtk" through the same reader as File > Import.
TEST_F(AppendTest, LegacyVtkFilesAreAddedLikeTheImportReadsThem) {
  // "POLYGONS 2 8" announces two polygons in eight integers: 2 * (1 count + 3 indices).
  const std::string square = testsupport::writeTestFile(
      "square.vtk",
      "# vtk DataFile Version 3.0\nsquare\nASCII\nDATASET POLYDATA\nPOINTS 4 float\n"
      "0.01 0.02 0.5  0.11 0.02 0.5  0.11 0.12 0.5  0.01 0.12 0.5\nPOLYGONS 2 8\n3 0 1 2\n3 0 2 3\n");
  setHundredFiftyModel();
  const ReadResult added = appendMeshFile(square.c_str());
  ASSERT_TRUE(added) << added.message;
  ASSERT_EQ(gVertexCount, 104);
  ASSERT_EQ(gTriangleCount, 52);
  const int expected[6] = {100, 101, 102, 100, 102, 103};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(gTriangles[150 + i], expected[i]);
  EXPECT_FLOAT_EQ(gVertices[102].x, 0.11f);
  EXPECT_FLOAT_EQ(gVertices[102].y, 0.12f);
  EXPECT_FLOAT_EQ(gVertices[103].z, 0.5f);
  EXPECT_FLOAT_EQ(gVertices[99].x, 9.0f);  // the old model is kept as it was

  // A file the import refuses is refused here too, with the import's reason; nothing changes.
  const std::string cut = testsupport::writeTestFile(
      "cut.vtk", "# vtk DataFile Version 3.0\ncut\nASCII\nDATASET POLYDATA\nPOINTS 4 float\n0 0 0 1 0 0\n");
  // The header promises 4 points, 12 coordinates, but 6 follow. The counts checked below are those
  // after the successful append, 104 and 52, not the 100 and 50 of the starting model.
  const ReadResult refused = appendMeshFile(cut.c_str());
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.message.rfind("File data doesn't match or incompatible file.", 0), 0u) << refused.message;
  EXPECT_EQ(gVertexCount, 104);
  EXPECT_EQ(gTriangleCount, 52);
}

// Whichever side lacks colours must turn grey 0.6 while the other keeps its own. The fourth
// combination, no colours at all, makes no array and is checked in
// MeshPartFollowsTheModelWithShiftedIndices.
TEST_F(AppendTest, ColoursOfOldAndNewParts) {
  struct Case {
    const char* name;
    bool modelColored, partColored;
    ColorRGBA oldColor, newColor;
  } cases[] = {
      {"coloured part onto uncoloured model", false, true, {0.6f, 0.6f, 0.6f, 1}, {1, 0, 0, 1}},
      {"uncoloured part onto coloured model", true, false, {0, 0, 1, 1}, {0.6f, 0.6f, 0.6f, 1}},
      {"coloured onto coloured", true, true, {0, 0, 1, 1}, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setHundredFiftyModel();
    if (c.modelColored) {
      gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
      for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(0, 0, 1, 1);
    }
    ASSERT_TRUE(commitMeshPart(twoTrianglePart(c.partColored)));
    ASSERT_NE(gVertexColors, nullptr);
    // The first and last vertex of the old part, then of the new one, so that a colour written one
    // place off at the seam between 99 and 100 shows.
    for (int i : {0, 99}) {
      EXPECT_FLOAT_EQ(gVertexColors[i].r, c.oldColor.r);
      EXPECT_FLOAT_EQ(gVertexColors[i].b, c.oldColor.b);
    }
    for (int i : {100, 103}) {
      EXPECT_FLOAT_EQ(gVertexColors[i].r, c.newColor.r);
      EXPECT_FLOAT_EQ(gVertexColors[i].g, c.newColor.g);
    }
  }
}

TEST_F(AppendTest, RefusedAppendsLeaveTheModelAsItWas) {
  setHundredFiftyModel();
  gVertexUVs = newArrayNoThrow<float>(200);
  // The addresses are kept as well as the counts: a refused append must not even swap in an equal
  // copy of the arrays.
  const Vector3f* vertices = gVertices;
  const int* triangles = gTriangles;
  auto unchanged = [&]() {
    EXPECT_EQ(gVertexCount, 100);
    EXPECT_EQ(gTriangleCount, 50);
    EXPECT_EQ(gVertices, vertices);
    EXPECT_EQ(gTriangles, triangles);
  };
  {
    SCOPED_TRACE("index outside the part");
    StagedMesh bad = twoTrianglePart(false);
    // The part has vertices 0 to 3, so 4 is the first index outside it. Shifted by 100 it would be
    // 104, one past the joined model's last vertex.
    bad.triangles[4] = 4;
    EXPECT_FALSE(commitMeshPart(std::move(bad)));
    unchanged();
  }
  {
    SCOPED_TRACE("memory runs out half way through the grown arrays");
    // Each round moves the failure to another allocation, and all six must refuse. That works only
    // if the new arrays are complete before the model's pointers and counts change.
    for (int n = 0; n < 6; ++n) {
      allocation_testing::failAllocationAfter(n);
      EXPECT_FALSE(commitMeshPart(twoTrianglePart(true)));
      allocation_testing::failAllocationAfter(-1);
      unchanged();
      // The coloured part would have given this colourless model a colour array; a failed commit
      // must not leave one behind.
      EXPECT_EQ(gVertexColors, nullptr);
    }
  }
  {
    SCOPED_TRACE("mesh onto a point cloud");
    // The flag alone causes the refusal: the model still has its 50 triangles.
    gPointCloudLoaded = 1;
    // A leftover count from earlier work. The commit must clear it even when it then refuses the
    // part.
    gRemovedDuplicateCount = 7;
    EXPECT_FALSE(commitMeshPart(twoTrianglePart(false)));
    EXPECT_EQ(gRemovedDuplicateCount, 0);
    EXPECT_FALSE(appendMeshFile(testsupport::dataPath("cmd_two_triangles.ply").c_str()));
    unchanged();
    gPointCloudLoaded = 0;
  }
  {
    SCOPED_TRACE("no row for the extension; point file onto a mesh; images");
    // This test writes none of these files; the refusal rests on the extension and the kind of
    // model. "xyz" does have a row, as FilesThroughTheTable shows, but its points cannot join a
    // model with triangles.
    for (const char* name : {"model.txt", "cloud.xyz", "cloud.PTS", "scan.dcm", "photo.png", ""}) {
      const ReadResult result = appendMeshFile(name);
      EXPECT_FALSE(result) << name;
      EXPECT_EQ(result.message.rfind("Unknown file type or not supported in this module.", 0), 0u) << name;
      unchanged();
    }
  }
  {
    SCOPED_TRACE("coordinates that are not finite");
    StagedMesh part = twoTrianglePart(false);
    part.vertices[1].y = std::numeric_limits<float>::infinity();
    const ReadResult result = commitMeshPart(std::move(part));
    EXPECT_FALSE(result);
    // The message counts vertices from 1, so index 1 is reported as vertex 2.
    EXPECT_NE(result.message.find("Vertex 2 holds"), std::string::npos) << result.message;
    unchanged();
  }
}

// A PLY file read whole that holds no mesh (points without faces, fewer than three points)
// is refused by File > Append with the box File > Import shows for it, and the mesh keeps
// its vertices: its points are not added as loose vertices.
TEST_F(AppendTest, APlyFileImportRefusesIsRefusedByAppendWithTheSameBox) {
  // The text stops just before the vertex count, so each case supplies its own.
  const std::string head = "ply\nformat ascii 1.0\nelement vertex ";
  const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"points without a face element", head + "4\n" + xyz + "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n"},
      {"a face element of none", head + "4\n" + xyz +
                                     "element face 0\nproperty list uchar int vertex_indices\nend_header\n"
                                     "0 0 0\n1 0 0\n1 1 0\n0 1 0\n"},
      {"two points", head + "2\n" + xyz + "end_header\n0 0 0\n1 0 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testsupport::writeTestFile("faceless.ply", c.text);
    setHundredFiftyModel();
    const ReadResult imported = openMeshFile(path.c_str(), true);
    EXPECT_FALSE(imported);
    // Set again so that the append starts from the same model whatever the import did, and the
    // counts below speak for the append alone.
    setHundredFiftyModel();
    const ReadResult appended = appendMeshFile(path.c_str());
    EXPECT_FALSE(appended);
    EXPECT_EQ(appended.message, imported.message);
    EXPECT_NE(appended.message.find("no triangle"), std::string::npos) << appended.message;
    EXPECT_EQ(gVertexCount, 100);
    EXPECT_EQ(gTriangleCount, 50);
  }
}

TEST_F(AppendTest, PerVertexArraysGrowWithThePart) {
  setHundredFiftyModel();
  gVertexUVs = newArrayNoThrow<float>(200);
  // The last old entry is marked, so a copy that stops short is noticed.
  gVertexUVs[199] = 0.5f;
  // Three floats per vertex, against two in gVertexUVs. The old entries are not filled, so the
  // checks read new ones only.
  gTexCoords = newArrayNoThrow<float>(300);
  gOffsetSurface = newArrayNoThrow<Vector3f>(100);
  gOffsetSurface[99] = Vector3f(1, 2, 3);
  StagedMesh part = twoTrianglePart(false);
  part.uvs = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  ASSERT_TRUE(commitMeshPart(std::move(part)));
  EXPECT_FLOAT_EQ(gVertexUVs[199], 0.5f);
  EXPECT_FLOAT_EQ(gVertexUVs[207], 0.8f);
  // The part brings UVs only, yet the commit also writes them into the first two of the three
  // floats. For vertex 103 these are entries 309 and 310, taken from the part's last pair, 0.7 and
  // 0.8.
  EXPECT_FLOAT_EQ(gTexCoords[3 * 103], 0.7f);
  EXPECT_FLOAT_EQ(gTexCoords[3 * 103 + 1], 0.8f);
  EXPECT_FLOAT_EQ(gOffsetSurface[99].z, 3.0f);
  // The part has no offset surface of its own, so its vertices get zeros.
  EXPECT_FLOAT_EQ(gOffsetSurface[103].z, 0.0f);
}

TEST_F(AppendTest, PointsJoinAPointCloudWithOneNewColour) {
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
  gVertexColors = newArrayNoThrow<ColorRGBA>(3);
  for (int i = 0; i < 3; ++i) gVertexColors[i] = ColorRGBA(0.9f, 0.9f, 0.9f, 1);
  ASSERT_TRUE(commitPointPart({{5, 5, 5}, {6, 6, 6}}));
  EXPECT_EQ(gVertexCount, 5);
  EXPECT_EQ(gOldVertexCount, 3);
  EXPECT_FLOAT_EQ(gVertices[4].z, 6.0f);
  EXPECT_FLOAT_EQ(gVertexColors[2].r, 0.9f);
  // The test asks that the new points share one colour, not which colour it is.
  EXPECT_FLOAT_EQ(gVertexColors[3].r, gVertexColors[4].r);
  EXPECT_FLOAT_EQ(gVertexColors[3].b, gVertexColors[4].b);
  EXPECT_FLOAT_EQ(gVertexColors[4].a, 1.0f);
  // Points never join a mesh.
  testsupport::setUnitCubeModel();
  EXPECT_FALSE(commitPointPart({{5, 5, 5}}));
  EXPECT_EQ(gVertexCount, 8);
}

TEST_F(AppendTest, TableKeepsItsOrder) {
  const std::vector<AppendRow>& table = appendTable();
  // A row added or removed changes this count and may move the fixed positions checked below.
  ASSERT_EQ(table.size(), 57u);
  const char* firstEight[] = {"ply", "fcs", "stl", "obj", "off", "ctm", "vtk", "3ds"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(table[i].extension, firstEight[i]);
  EXPECT_STREQ(table[8].extension, "wrl");
  EXPECT_STREQ(table[9].extension, "iv");
  EXPECT_STREQ(table[10].extension, "x3d");  // after "iv", and before the row "3d"
  EXPECT_STREQ(table[11].extension, "3d");
  EXPECT_STREQ(table[51].extension, "prj");
  EXPECT_STREQ(table[52].extension, "pcloud");
  EXPECT_STREQ(table[55].extension, "pts");
  for (int i = 52; i < 56; ++i) EXPECT_EQ(table[i].kind, AppendKind::PointPart);
  EXPECT_STREQ(table[56].extension, "coff");
}

TEST_F(AppendTest, ObjectFileAppendKeepsAListForEveryObject) {
  // An object reader as the multi-object formats use it, put in front of a copy of the
  // 3DS row.
  struct Reader {
    // Both arguments are ignored, so "objects.3ds" need not exist. The result is handed over
    // through gObjects and gObjectCount.
    static bool read(const std::string&, std::string&) {
      // This overwrites the list pointer. The append must have set the model's three records aside
      // before calling the reader, or the final list could not hold five.
      gObjects = new ObjectRecord[2];
      gObjectCount = 2;
      for (int i = 0; i < 2; ++i) {
        gObjects[i].vertexCount = 3;
        gObjects[i].triangleCount = 1;
        gObjects[i].vertices = new Vector3f[3]{{0, 0, float(i)}, {1, 0, float(i)}, {0, 1, float(i)}};
        gObjects[i].triangles = new int[3]{0, 1, 2};
      }
      gObjects[1].color = ColorRGBA(0, 1, 0, 1);
      return true;
    }
  };
  setHundredFiftyModel();
  gObjects = new ObjectRecord[3];
  gObjectCount = 3;
  // Row 7 is "3ds", as TableKeepsItsOrder fixes. The row is copied, so swapping its reader leaves
  // the shared table alone.
  AppendRow row = appendTable()[7];
  row.objectReaders[0] = Reader::read;
  ASSERT_TRUE(appendWithRow(row, "objects.3ds"));
  EXPECT_EQ(gVertexCount, 106);
  EXPECT_EQ(gTriangleCount, 52);
  // Triangle 51 belongs to the second object: its index 0 is shifted by 100 old vertices and the
  // first object's 3.
  EXPECT_EQ(gTriangles[3 * 51], 103);
  ASSERT_EQ(gObjectCount, 5);
  EXPECT_EQ(gObjects[4].vertexCount, 3);
  EXPECT_FLOAT_EQ(gObjects[4].color.g, 1.0f);
  EXPECT_FLOAT_EQ(gVertexColors[0].r, 0.6f);  // the old part turned grey
  EXPECT_FLOAT_EQ(gVertexColors[105].g, 1.0f);
}

}  // namespace

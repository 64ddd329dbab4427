// Opening a file by the end of its name: the path helpers, the order of the open table,
// the title and point-cloud flag after a load, and the scene fit after it.
#include "formats/import_commands.h"
#include "cnc/cnc_state.h"
#include "core/geometry.h"
#include "core/messages.h"
#include "core/mesh_model.h"
#include "formats/open_dispatch.h"
#include "formats/path_utils.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(PathHelpersTest, ExtensionsIgnoreCaseAndMatchWhole) {
  struct Case {
    const char* path;
    const char* extension;
    bool expected;
  } cases[] = {
      {"/m/cube.ply", "ply", true},  {"C:\\M\\CUBE.PLY", "ply", true}, {"cube.Ply", "ply", true},
      {"cube.pLy", "PLY", true},     {"bunnyply", "ply", false},       {"ply", "ply", false},
      {"ly", "ply", false},          {"", "x", false},                 {"a.fbx", "x", false},
      {"a.coff", "off", false},      {"a.mesh.xml", "mesh.xml", true}, {"a.plyx", "ply", false},
      // The extension is what follows a dot of the file name, taken whole.
      {"model.rwx", "x", false},     {"model.u3d", "3d", false},       {"model.x", "x", true},
      {"scan.ply.pcloud", "pcloud", true}, {"scan.ply.pcloud", "ply", false},
      {"/m/.ply", "ply", false},     {"C:\\m\\.ply", "ply", false},  {"a.b.STL", "stl", true},
      {"shot", ".ply", false},       {"shot.ply", ".ply", true},       {"", "", false},
  };
  // A match needs a dot with a name before it, so "ply" and "/m/.ply" have no extension. The
  // wanted text may hold a dot itself, as "mesh.xml" does, or start with one, as ".ply" does, and
  // letter case counts on neither side.
  for (const Case& c : cases) EXPECT_EQ(hasExtension(c.path, c.extension), c.expected) << c.path << " " << c.extension;
}

// Both separators count on every platform, and the last one of either kind decides. The directory
// keeps that separator, so directory and name joined give the path back; without a separator the
// directory is empty.
TEST(PathHelpersTest, FileNameAndDirectorySplitAtEitherSeparator) {
  struct Case {
    const char* path;
    const char* name;
    const char* directory;
  } cases[] = {
      {"cube.ply", "cube.ply", ""},
      {"C:\\KELMAR\\Samples\\cube.ply", "cube.ply", "C:\\KELMAR\\Samples\\"},
      {"/home/u/models/cube.ply", "cube.ply", "/home/u/models/"},
      {"/home/u\\mixed/cube.ply", "cube.ply", "/home/u\\mixed/"},
      {"folder/", "", "folder/"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileNameOfPath(c.path), c.name) << c.path;
    EXPECT_EQ(directoryOfPath(c.path), c.directory) << c.path;
  }
}

// Turns the found row into its position in the table, or -1 when no row matches. The subtraction
// relies on findOpenRow returning a pointer into the array that openTable() returns.
int rowIndex(const char* path) {
  const OpenRow* row = findOpenRow(path);
  return row ? static_cast<int>(row - openTable()) : -1;
}

TEST(OpenTableTest, RowsInTheirBindingOrder) {
  // Stops the test when the size differs, since the fixed positions below, up to 70, are read
  // straight from the table.
  ASSERT_EQ(openTableSize(), 72u);
  EXPECT_STREQ(openTable()[0].extension, "ply");
  EXPECT_STREQ(openTable()[0].steps[0].readerName, "importPlyFile");
  EXPECT_STREQ(openTable()[53].extension, "dae");
  EXPECT_STREQ(openTable()[70].extension, "dib");
  struct Case {
    const char* path;
    const char* row;
  } cases[] = {
      {"scene.X3D", "x3d"},      // the scene-graph reader, never Assimp
      {"model.b3d", "b3d"},      {"model.ms3d", "ms3d"}, {"model.3d", "3d"},
      {"model.fbx", "fbx"},      {"model.x", "x"},
      {"model.coff", "coff"},    {"a.dae", "dae"},     {"cloud.ply.pcloud", "pcloud"},
      {"scan.XYZ", "xyz"},       {"photo.JPG", "jpg"}, {"a.mesh.xml", "mesh.xml"},
  };
  for (const Case& c : cases) {
    int i = rowIndex(c.path);
    // A missing row gives -1, which must not reach the table lookup on the next line.
    ASSERT_GE(i, 0) << c.path;
    EXPECT_STREQ(openTable()[i].extension, c.row) << c.path;
  }
  EXPECT_EQ(rowIndex("notes.txt"), -1);
  // A name that only ends like a row's extension has no row: RenderWare (.rwx), U3D (.u3d),
  // a name without a dot.
  for (const char* path : {"model.rwx", "model.u3d", "model.q3d", "bunnyply", "cube.plyx"})
    EXPECT_EQ(rowIndex(path), -1) << path;
  EXPECT_TRUE(openTable()[rowIndex("a.3ds")].flags & kOpenRowFirstReasonWins);
  // A null path counts as a name without a row, so callers get "not found" for it.
  EXPECT_EQ(rowIndex(nullptr), -1);
  // The readers of the fall-back chains, in order.
  const OpenRow& wrl = openTable()[rowIndex("a.wrl")];
  EXPECT_STREQ(wrl.steps[1].readerName, "loadSceneGraphFile");
  EXPECT_TRUE(wrl.flags & kOpenRowEndProgressOnFailure);
  const OpenRow& obj = openTable()[rowIndex("a.obj")];
  EXPECT_STREQ(obj.steps[1].readerName, "loadAssimpFile");
  EXPECT_STREQ(obj.steps[0].readerName, "importObjFile");
  EXPECT_STREQ(openTable()[rowIndex("a.lwo")].steps[1].readerName, "loadLwoFile");
  EXPECT_STREQ(openTable()[rowIndex("a.dae")].steps[2].readerName, "loadColladaPoints");
}

class LoadMeshFileTest : public testsupport::ModelTest {
 protected:
  // Puts the bytes of cube.ply under another name in the temporary directory, as the name is what
  // picks the reader. Existing copies are overwritten, because fs::copy_file would otherwise fail
  // on a name used before.
  std::string copyCube(const std::string& name) {
    std::string path = testsupport::tempDir() + "/" + name;
    fs::copy_file(testsupport::dataPath("cube.ply"), path, fs::copy_options::overwrite_existing);
    return path;
  }
};

TEST_F(LoadMeshFileTest, PlyInAnyLetterCaseOpensAndTitlesTheWindow) {
  for (const char* name : {"cube.ply", "cube.PLY", "cube.Ply"}) {
    resetScene(true);
    // Set beforehand so that the 0 checked below shows the load itself clearing the flag.
    gPointCloudLoaded = 1;
    ASSERT_EQ(loadMeshFile(copyCube(name).c_str(), false), 1) << name;
    EXPECT_EQ(gVertexCount, 8);
    EXPECT_EQ(gTriangleCount, 12);
    const std::string title = currentWindowTitle();
    // Compares the end of the title only. The 3 stands for the length of " - ", so for cube.ply
    // the last 8 + 3 = 11 characters are taken.
    EXPECT_EQ(title.substr(title.size() - std::string(name).size() - 3), std::string(" - ") + name);
    EXPECT_EQ(gPointCloudLoaded, 0);
  }
  EXPECT_TRUE(platform::testing::messages().empty());
}

TEST_F(LoadMeshFileTest, CentreMovesTheBarycentreToTheOrigin) {
  // The cube file spans 10..12 on every axis.
  ASSERT_EQ(loadMeshFile(copyCube("a.ply").c_str(), false), 1);
  EXPECT_FLOAT_EQ(gBoundingBoxMin[0], 10.0f);
  // With the second argument true the model is moved by its centre, which is 11 on each axis: 10 -
  // 11 = -1 and 12 - 11 = 1. The extent stays 2. The first load, with false, left the file's
  // coordinates as they were.
  ASSERT_EQ(loadMeshFile(copyCube("b.ply").c_str(), true), 1);
  EXPECT_FLOAT_EQ(gBoundingBoxMin[0], -1.0f);
  EXPECT_FLOAT_EQ(gBoundingBoxMax[2], 1.0f);
  EXPECT_FLOAT_EQ(gModelCenter[1], 0.0f);
  EXPECT_FLOAT_EQ(gModelExtent[1], 2.0f);
}

TEST_F(LoadMeshFileTest, FailuresChangeNothing) {
  testsupport::setUnitCubeModel();
  setWindowTitleSuffix(" - before.ply");
  const std::string title = currentWindowTitle();
  // This flag and gToolY are given values that a successful load would replace, so finding them
  // unchanged at the end shows that no failed open got as far as the steps after a load.
  gPointCloudLoaded = 1;
  gToolY = 123.0f;

  // No row matches: the user is told the kind of file is not read.
  std::string txt = copyCube("cube.txt");
  // The copy holds a valid PLY cube, so only its name can be the cause of the refusal.
  EXPECT_EQ(loadMeshFile(txt.c_str(), true), 0);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text,
            "Unknown file type or not supported in this module.\nFile: cube.txt\nNo reader of this program opens "
            "\".txt\" files.");
  // The dispatch itself shows nothing: it only says why.
  platform::testing::clearRecords();
  // openMeshFile hands the reason back in its result, and loadMeshFile is the one that shows it.
  // This keeps a failure to a single box.
  const ReadResult refused = openMeshFile(txt.c_str(), true);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(platform::testing::messages().empty());

  // A bad PLY file: one message, with the reason.
  std::string bad = testsupport::tempDir() + "/bad.ply";
  FILE* f = std::fopen(bad.c_str(), "wb");
  // The header stops after announcing three vertices, without an end_header line, so the PLY
  // reader is chosen by name and then fails on the content.
  std::fputs("ply\nformat ascii 1.0\nelement vertex 3\n", f);
  std::fclose(f);
  EXPECT_EQ(loadMeshFile(bad.c_str(), true), 0);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text.rfind("File data doesn't match or incompatible file.\nFile: bad.ply\n", 0), 0u)
      << platform::testing::messages()[0].text;

  // A row whose readers are not part of this build reports the file as unreadable.
  for (size_t i = 0; i < openTableSize(); ++i) {
    const OpenRow& row = openTable()[i];
    bool anyReader = false;
    for (const OpenStep& s : row.steps) anyReader = anyReader || s.handler;
    if (anyReader) continue;
    platform::testing::clearRecords();
    std::string path = copyCube(std::string("model.") + row.extension);
    EXPECT_EQ(loadMeshFile(path.c_str(), true), 0) << row.extension;
    ASSERT_EQ(platform::testing::messages().size(), 1u) << row.extension;
    EXPECT_EQ(platform::testing::messages()[0].text, "File data doesn't match or incompatible file.\nFile: model." +
                                                         std::string(row.extension) + "\nThis build has no reader for ." +
                                                         row.extension + " files.");
    break;
  }

  // Checked once, after all the failed opens above, so a change made by any of them would show
  // here.
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_FLOAT_EQ(gBoundingBoxMax[0], 1.0f);
  EXPECT_EQ(currentWindowTitle(), title);
  EXPECT_EQ(gPointCloudLoaded, 1);
  EXPECT_EQ(gToolY, 123.0f);
}

TEST_F(LoadMeshFileTest, FitSetsTheWorkpieceAndCutterPositions) {
  // The box measures 150 along x, 50 along y and 1 along z. The checks below expect the x extent
  // as the workpiece length and the y extent as its diameter.
  testsupport::setModel({{-60, -20, 0}, {90, 30, 0}, {0, 0, 1}}, {0, 1, 2});
  gCutterRadius = 5;
  gCutDepth = 2;
  gCutter2Radius = 5;
  gCut2Depth = 2;
  gToolOffset = 20;
  gShowBitModel = 1;
  gShowMillModel = 0;
  fitSceneAfterLoad(false);
  EXPECT_FLOAT_EQ(gWorkpieceDiameter, 50.0f);
  EXPECT_FLOAT_EQ(gWorkpieceLength, 150.0f);
  EXPECT_FLOAT_EQ(gToolX, -10.0f);
  EXPECT_FLOAT_EQ(gToolY, 28.0f);
  EXPECT_FLOAT_EQ(gToolZ, -5.0f);
  EXPECT_FLOAT_EQ(gBitX, -10.0f);
  EXPECT_FLOAT_EQ(gBitY, 28.0f);
  EXPECT_FLOAT_EQ(gBitZ, -5.0f);
  // The second tool stands at -10 - 20 = -30, which is gToolOffset below the first one's x.
  EXPECT_FLOAT_EQ(gTool2X, -30.0f);
  EXPECT_FLOAT_EQ(gTool2Y, 28.0f);
  EXPECT_FLOAT_EQ(gTool2Z, 0.0f);
  gShowMillModel = 1;  // both families: the mill's 0 wins
  fitSceneAfterLoad(false);
  EXPECT_FLOAT_EQ(gToolZ, 0.0f);
  // With neither family shown the fit leaves gToolZ alone, so the 7 set here must survive it.
  gShowBitModel = gShowMillModel = 0;
  gToolZ = 7.0f;
  fitSceneAfterLoad(false);
  EXPECT_FLOAT_EQ(gToolZ, 7.0f);
}

#if __has_include("core/topology.h")
TEST_F(LoadMeshFileTest, BorderEdgesOnlyBelowFiftyThousandTriangles) {
  // The two sizes lie on either side of the limit: 49999 is the last that gets its border edges,
  // 50000 the first that does not.
  for (int triangles : {49999, 50000}) {
    // A strip of triangles: every one has border edges.
    std::vector<Vector3f> v;
    std::vector<int> t;
    // Two rows of points, numbered in turn: 0 is (0, 0), 1 is (0, 1), 2 is (1, 0), 3 is (1, 1).
    // Each triangle after the first needs one more point, hence triangles + 2.
    for (int i = 0; i < triangles + 2; ++i) v.emplace_back(static_cast<float>(i / 2), static_cast<float>(i % 2), 0.0f);
    for (int i = 0; i < triangles; ++i) {
      // Odd triangles swap their first two corners so that the whole strip faces one way: triangle
      // 0 is 0 1 2 and triangle 1 is 2 1 3, which run along their shared edge in opposite
      // directions.
      if (i % 2 == 0) t.insert(t.end(), {i, i + 1, i + 2});
      else t.insert(t.end(), {i + 1, i, i + 2});
    }
    testsupport::setModel(v, t);
    fitSceneAfterLoad(false);
    // The larger strip has open edges too, so its 0 comes from the size limit and not from its
    // shape, and the count of the smaller strip must not linger.
    if (triangles < 50000) EXPECT_GT(gBorderEdgeCount, 0);
    else EXPECT_EQ(gBorderEdgeCount, 0);
  }
}
#endif

}  // namespace

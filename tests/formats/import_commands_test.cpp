// File > Import, Import without Barycenter, Reload and Append.
#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "app/settings.h"
#include "app/startup.h"
#include "formats/import_commands.h"
#include "tests/support/test_support.h"
#include "view/view_state.h"

#include <filesystem>

namespace {

using platform::FileChooserResult;

// Drives the import, append and reload commands without a user: a test queues dialog answers in
// the platform's script, calls the command's callback, then checks the recorded messages, the
// chooser requests and the global model. chosen builds one such answer, a confirmed dialog with
// the given files. Answers have to be queued before the callback runs, because the command asks
// for them while it works. The model arrays, the remembered path and the scanning flag are
// globals, so they are set or cleared around the tests that depend on them.
FileChooserResult chosen(std::vector<std::string> files) {
  FileChooserResult r;
  r.ok = true;
  r.files = std::move(files);
  return r;
}

class ImportCommandsTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // The remembered path is a global that outlives a test, and the append test expects to find it
    // empty.
    gCurrentFilePath.clear();
  }
  void TearDown() override {
    // Left at 1, this flag would make the append command refuse in the tests that follow.
    gScanningOn = 0;
    ModelTest::TearDown();
  }
  // Four vertices and two triangles, with the first vertex at z = 5. Centring therefore shows as
  // that z going to 0.
  static std::string plain() { return testsupport::dataPath("cmd_two_triangles.ply"); }
  static std::string colored() { return testsupport::dataPath("cmd_two_triangles_colored.ply"); }
};

TEST_F(ImportCommandsTest, LargeMeshPromptAboveOneMillionTriangles) {
  // A count exactly at the limit must stay silent; the prompt starts one triangle above it.
  gTriangleCount = kLargeMeshTriangles;
  promptShadersForLargeMesh();
  EXPECT_TRUE(platform::testing::messages().empty());
  // The hook is a plain function: its count lives outside it, set to nought for each run.
  static int enabled;
  enabled = 0;
  gEnableDefaultShaderHook = [] { ++enabled; };
  gTriangleCount = kLargeMeshTriangles + 1;
  // The answers are used in order: No on the first prompt leaves enabled at 0, Yes on the second
  // raises it to 1.
  platform::testing::script().messageAnswers = {platform::MessageAnswer::No, platform::MessageAnswer::Yes};
  promptShadersForLargeMesh();
  EXPECT_EQ(enabled, 0);
  promptShadersForLargeMesh();
  EXPECT_EQ(enabled, 1);
  // The hook is global, so it is taken out again before other tests can reach it.
  gEnableDefaultShaderHook = nullptr;
  ASSERT_EQ(platform::testing::messages().size(), 2u);
  const platform::MessageRecord& m = platform::testing::messages()[0];
  EXPECT_EQ(m.caption, "Warning");
  EXPECT_EQ(m.buttons, platform::MessageButtons::YesNo);
  EXPECT_EQ(m.icon, platform::MessageIcon::Question);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the text begins with this sentence. Later checks use the same form.
  EXPECT_EQ(m.text.rfind("Mesh is too large having more than 1 million triangles.", 0), 0u);
  // Only the count was changed, with no triangles behind it, so it goes back to zero before the
  // teardown.
  gTriangleCount = 0;
}

TEST_F(ImportCommandsTest, AppendRefusalsComeBeforeTheDialog) {
  appendMeshCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text,
            "You haven't imported any model yet. First import and then try to append again.");
  // There is still no model at this point, yet the scanning text is expected, so the scanning
  // check has to come before the check for a model.
  gScanningOn = 1;
  appendMeshCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 2u);
  EXPECT_EQ(platform::testing::messages()[1].caption, "Warning");
  EXPECT_EQ(platform::testing::messages()[1].text.rfind("Stop scanning first", 0), 0u);
  EXPECT_TRUE(platform::testing::chooserRequests().empty());
}

TEST_F(ImportCommandsTest, AppendOfAnUnsupportedFileSaysSo) {
  testsupport::setUnitCubeModel();
  const std::string notes = testsupport::tempDir() + "/notes.txt";
  std::FILE* f = std::fopen(notes.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("a text, not a model\n", f);
  std::fclose(f);
  // The second answer keeps its default values and serves as the cancelled dialog at the end of
  // the test.
  platform::testing::script().chooserAnswers = {chosen({notes}), FileChooserResult{}};
  appendMeshCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text.rfind("Unknown file type or not supported in this module.\nFile: notes.txt\n", 0), 0u)
      << platform::testing::messages()[0].text;
  EXPECT_EQ(platform::testing::messages()[0].icon, platform::MessageIcon::Error);
  EXPECT_EQ(gModelLoaded, 1);
  // The busy flag has to be cleared on the refused path as well as after a successful read.
  EXPECT_EQ(gBusyReadingFiles, 0);
  ASSERT_EQ(gVertexCount, 8);
  ASSERT_EQ(platform::testing::chooserRequests().size(), 1u);
  EXPECT_EQ(platform::testing::chooserRequests()[0].title, "Open 3D Object");
  EXPECT_EQ(platform::testing::chooserRequests()[0].filter.find("DICOM"), std::string::npos);
  // Cancelling the dialog changes nothing and says nothing.
  appendMeshCb(nullptr, nullptr);
  EXPECT_EQ(platform::testing::messages().size(), 1u);
}

TEST_F(ImportCommandsTest, AppendCommandAddsAFile) {
  testsupport::setUnitCubeModel();
  platform::testing::script().chooserAnswers = {chosen({colored()})};
  appendMeshCb(nullptr, nullptr);
  EXPECT_TRUE(platform::testing::messages().empty());
  // The cube's 8 vertices and 12 triangles plus the file's 4 and 2 give 12 and 14.
  ASSERT_EQ(gVertexCount, 12);
  ASSERT_EQ(gTriangleCount, 14);
  EXPECT_FLOAT_EQ(gBoundingBoxMax[2], 5.0f);  // bounds cover the appended part
  EXPECT_EQ(gCurrentFilePath, "");            // an appended file is not remembered
}

TEST_F(ImportCommandsTest, ImportOfThreeFilesThenReload) {
  platform::testing::script().chooserAnswers = {chosen({plain(), colored(), plain()})};
  importMeshCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::chooserRequests().size(), 1u);
  EXPECT_EQ(platform::testing::chooserRequests()[0].title, "Open Mesh, PointCloud or Image File");
  EXPECT_EQ(platform::testing::chooserRequests()[0].filter.rfind("All Supported Formats\t*.{ply,fcs,stl,", 0), 0u);
  ASSERT_EQ(gVertexCount, 12);
  ASSERT_EQ(gTriangleCount, 6);
  EXPECT_FLOAT_EQ(gVertices[0].z, 5.0f);  // the first file is not centred
  // Entry 15 is the first corner of triangle 5, the second triangle of the third file. The 4 + 4
  // vertices before that file shift its corner 0 to 8.
  EXPECT_EQ(gTriangles[15], 8);           // third file after the second
  ASSERT_NE(gVertexColors, nullptr);
  // Vertex 4 is the first of the second file and vertex 8 the first of the third, so these two
  // checks show that colors stay lined up with the merged vertices.
  EXPECT_FLOAT_EQ(gVertexColors[4].r, 1.0f);
  EXPECT_FLOAT_EQ(gVertexColors[8].g, 0.6f);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_EQ(gBusyReadingFiles, 0);
  // The first file's path is the one remembered, which is why the reload below brings back 4
  // vertices and not 12.
  EXPECT_EQ(gCurrentFilePath, plain());

  // These view values are set by hand so that a reload which reset the view would fail the checks
  // below.
  gViewRotX = 33.0f;
  gViewDistance = 7.5f;
  gDefaultView = 0;
  gViewTop = 1;
  reloadMeshCb(nullptr, nullptr);
  ASSERT_EQ(gVertexCount, 4);
  ASSERT_EQ(gTriangleCount, 2);
  EXPECT_NEAR(gVertices[0].z, 0.0f, 1e-6);  // Reload centres
  EXPECT_FLOAT_EQ(gViewRotX, 33.0f);
  EXPECT_FLOAT_EQ(gViewDistance, 7.5f);
  EXPECT_EQ(gViewTop, 1);
  EXPECT_EQ(gDefaultView, 0);
}

TEST_F(ImportCommandsTest, ImportOfOneFileCentresIt) {
  platform::testing::script().chooserAnswers = {chosen({plain()})};
  importMeshCb(nullptr, nullptr);
  ASSERT_EQ(gVertexCount, 4);
  // A file imported alone is centred, so z goes from 5 to 0; the first of several files keeps its
  // 5.
  EXPECT_NEAR(gVertices[0].z, 0.0f, 1e-6);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_NE(currentWindowTitle().find(" - cmd_two_triangles.ply"), std::string::npos);
}

TEST_F(ImportCommandsTest, ImportWhoseFirstFileCannotOpenAppendsNothing) {
  testsupport::setUnitCubeModel();
  // The second file is readable. Appending it after the first one failed would give 12 vertices
  // where 8 are expected.
  platform::testing::script().chooserAnswers = {chosen({"/tmp/model.unknown", plain()})};
  importMeshCb(nullptr, nullptr);
  ASSERT_EQ(gVertexCount, 8);
  ASSERT_EQ(gTriangleCount, 12);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_EQ(gBusyReadingFiles, 0);
  // The user is told which file and why.
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text,
            "Unknown file type or not supported in this module.\nFile: model.unknown\n"
            "No reader of this program opens \".unknown\" files.");
}

// Every way a file is opened tells the user once why it was refused: the text this
// program has always shown first, then the file's name, then the reader's reason.
TEST_F(ImportCommandsTest, AFailedOpenSaysWhyOnceWhateverOpenedIt) {
  const std::string dir = testsupport::tempDir();
  auto file = [&](const std::string& name, const std::string& bytes) {
    return testsupport::writeTestFile(name, bytes);
  };
  const char* const kUnknown = "Unknown file type or not supported in this module.";
  const char* const kData = "File data doesn't match or incompatible file.";
  // The OFF refusal carries a second sentence on its first line, so those cases need a longer text
  // to compare with.
  const std::string kOffText = std::string(kData) + " Please try to match your file with the sample obj file of this software.";
  struct Case {
    const char* name;
    std::string path;
    std::string first;   // the box's first line
    const char* reason;  // part of the lines after the file's name
  } cases[] = {
      {"amf", file("part.amf", "<amf/>"), kUnknown, "\".amf\""},
      {"gts", file("surface.gts", "3 1 1\n"), kUnknown, "\".gts\""},
      {"x3dv", file("scene.x3dv", "#X3D V3.0\n"), kUnknown, "\".x3dv\""},
      {"zae", file("scene.zae", "PK"), kUnknown, "\".zae\""},
      {"wrl.gz", file("world.wrl.gz", "\x1f\x8b"), kUnknown, "\".gz\""},
      {"OFF quad", file("dodec.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"), kOffText,
       "Line 7: a polygon of 4 corners"},
      {"PLY header beyond the file",
       file("short.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 1000000\nproperty float x\n"
                         "property float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                         "end_header\n"),
       kData, "vertex"},
      {"OBJ nan", file("nan.obj", "v 0 0 0\nv nan 1 0\nv 0 1 0\nf 1 2 3\n"), kData, "Line 2 holds"},
      {"hostile CTM", file("t.ctm", std::string("OCTM\5\0\0\0MG1\0", 12)), kData, "cut short"},
  };
  using Opener = void (*)(const std::string&);
  // The lambdas capture nothing, which lets them convert to the plain function pointer Opener; the
  // path reaches them as an argument.
  struct Way {
    const char* name;
    Opener open;
  } ways[] = {
      {"File > Import", [](const std::string& p) {
         platform::testing::script().chooserAnswers = {chosen({p})};
         importMeshCb(nullptr, nullptr);
       }},
      {"Import without Barycenter", [](const std::string& p) {
         platform::testing::script().chooserAnswers = {chosen({p})};
         importWithoutBarycenterCb(nullptr, nullptr);
       }},
      {"command line, pipe, recent files", [](const std::string& p) { openMeshAndRemember(p.c_str()); }},
  };
  for (const Way& way : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.name);
      // The cube and the empty message list are renewed for each pair of way and case, so the
      // counts and the single message below belong to this one opening.
      testsupport::setUnitCubeModel();
      gModelLoaded = 1;
      platform::testing::clearRecords();
      way.open(c.path);
      EXPECT_EQ(gVertexCount, 8);
      EXPECT_EQ(gTriangleCount, 12);
      EXPECT_EQ(gModelLoaded, 1);
      // An ASSERT is needed here because the next line reads element 0. A size of exactly 1 also
      // rules out a second box for the same failure.
      ASSERT_EQ(platform::testing::messages().size(), 1u);
      const platform::MessageRecord& m = platform::testing::messages()[0];
      EXPECT_EQ(m.caption, "Error");
      EXPECT_EQ(m.icon, platform::MessageIcon::Error);
      const std::string name = std::filesystem::path(c.path).filename().string();
      // The box names the file without its folder, so the expected name is cut from the full path
      // first.
      EXPECT_EQ(m.text.rfind(c.first + "\nFile: " + name + "\n", 0), 0u) << m.text;
      EXPECT_NE(m.text.find(c.reason), std::string::npos) << m.text;
    }
  }
}

TEST_F(ImportCommandsTest, FilesLeftOutOfAMultiFileImportAreNamed) {
  const std::string broken = testsupport::writeTestFile("broken.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n5 0 1 2 3 0\n");
  // The two unreadable files stand between two readable ones, so the last file is reached only if
  // the import carries on after a failure.
  platform::testing::script().chooserAnswers = {chosen({plain(), broken, "/tmp/notes.txt", colored()})};
  importMeshCb(nullptr, nullptr);
  // 4 + 4 vertices: a failure after the first file skips that file alone, whereas a failure of the
  // first file stops the whole import.
  ASSERT_EQ(gVertexCount, 8);  // the first and the last file
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  const std::string& text = platform::testing::messages()[0].text;
  // The first line is true of both files; each entry opens with its own refusal.
  EXPECT_EQ(text.rfind("2 of the 4 files could not be read into the model:\n\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nFile: broken.off\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a polygon of 5 corners"), std::string::npos) << text;
  EXPECT_NE(text.find("Unknown file type or not supported in this module.\nFile: notes.txt"), std::string::npos)
      << text;
}

TEST_F(ImportCommandsTest, ImportWithoutBarycenterKeepsFileCoordinates) {
  platform::testing::script().chooserAnswers = {chosen({plain()})};
  importWithoutBarycenterCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::chooserRequests().size(), 1u);
  EXPECT_EQ(platform::testing::chooserRequests()[0].title, "Open 3D Mesh File");
  EXPECT_EQ(platform::testing::chooserRequests()[0].kind, platform::ChooserKind::OpenSingle);
  ASSERT_EQ(gVertexCount, 4);
  // The same file imported alone through the ordinary command ends at z = 0; here it keeps the 5
  // from the file.
  EXPECT_FLOAT_EQ(gVertices[0].z, 5.0f);
  EXPECT_EQ(gCurrentFilePath, plain());
}

}  // namespace

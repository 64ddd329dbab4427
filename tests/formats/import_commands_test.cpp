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

namespace {

using platform::FileChooserResult;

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
    gCurrentFilePath.clear();
  }
  void TearDown() override {
    gScanningOn = 0;
    ModelTest::TearDown();
  }
  static std::string plain() { return testsupport::dataPath("cmd_two_triangles.ply"); }
  static std::string colored() { return testsupport::dataPath("cmd_two_triangles_colored.ply"); }
};

TEST_F(ImportCommandsTest, LargeMeshPromptAboveOneMillionTriangles) {
  gTriangleCount = kLargeMeshTriangles;
  promptShadersForLargeMesh();
  EXPECT_TRUE(platform::testing::messages().empty());
  static int enabled = 0;
  gEnableDefaultShaderHook = [] { ++enabled; };
  gTriangleCount = kLargeMeshTriangles + 1;
  platform::testing::script().messageAnswers = {platform::MessageAnswer::No, platform::MessageAnswer::Yes};
  promptShadersForLargeMesh();
  EXPECT_EQ(enabled, 0);
  promptShadersForLargeMesh();
  EXPECT_EQ(enabled, 1);
  gEnableDefaultShaderHook = nullptr;
  ASSERT_EQ(platform::testing::messages().size(), 2u);
  const platform::MessageRecord& m = platform::testing::messages()[0];
  EXPECT_EQ(m.caption, "Warning");
  EXPECT_EQ(m.buttons, platform::MessageButtons::YesNo);
  EXPECT_EQ(m.icon, platform::MessageIcon::Question);
  EXPECT_EQ(m.text.rfind("Mesh is too large having more than 1 million triangles.", 0), 0u);
  gTriangleCount = 0;
}

TEST_F(ImportCommandsTest, AppendRefusalsComeBeforeTheDialog) {
  appendMeshCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text,
            "You haven't imported any model yet. First import and then try to append again.");
  gScanningOn = 1;
  appendMeshCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 2u);
  EXPECT_EQ(platform::testing::messages()[1].caption, "Warning");
  EXPECT_EQ(platform::testing::messages()[1].text.rfind("Stop scanning first", 0), 0u);
  EXPECT_TRUE(platform::testing::chooserRequests().empty());
}

TEST_F(ImportCommandsTest, AppendOfAnUnsupportedFileSaysSo) {
  testsupport::setUnitCubeModel();
  platform::testing::script().chooserAnswers = {chosen({"/tmp/notes.txt"}), FileChooserResult{}};
  appendMeshCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Unknown file type or not supported in this module.");
  EXPECT_EQ(platform::testing::messages()[0].icon, platform::MessageIcon::Error);
  EXPECT_EQ(gModelLoaded, 1);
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
  EXPECT_EQ(gTriangles[15], 8);           // third file after the second
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_FLOAT_EQ(gVertexColors[4].r, 1.0f);
  EXPECT_FLOAT_EQ(gVertexColors[8].g, 0.6f);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_EQ(gBusyReadingFiles, 0);
  EXPECT_EQ(gCurrentFilePath, plain());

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
  EXPECT_NEAR(gVertices[0].z, 0.0f, 1e-6);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_NE(currentWindowTitle().find(" - cmd_two_triangles.ply"), std::string::npos);
}

TEST_F(ImportCommandsTest, ImportWhoseFirstFileCannotOpenAppendsNothing) {
  testsupport::setUnitCubeModel();
  platform::testing::script().chooserAnswers = {chosen({"/tmp/model.unknown", plain()})};
  importMeshCb(nullptr, nullptr);
  ASSERT_EQ(gVertexCount, 8);
  ASSERT_EQ(gTriangleCount, 12);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_EQ(gBusyReadingFiles, 0);
}

TEST_F(ImportCommandsTest, ImportWithoutBarycenterKeepsFileCoordinates) {
  platform::testing::script().chooserAnswers = {chosen({plain()})};
  importWithoutBarycenterCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::chooserRequests().size(), 1u);
  EXPECT_EQ(platform::testing::chooserRequests()[0].title, "Open 3D Mesh File");
  EXPECT_EQ(platform::testing::chooserRequests()[0].kind, platform::ChooserKind::OpenSingle);
  ASSERT_EQ(gVertexCount, 4);
  EXPECT_FLOAT_EQ(gVertices[0].z, 5.0f);
  EXPECT_EQ(gCurrentFilePath, plain());
}

}  // namespace

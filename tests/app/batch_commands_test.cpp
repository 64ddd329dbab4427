// The Batch Process file rows of the main menu: importing point clouds shows them as points
// (the toolbar's "Points" on, "Smooth" off), importing meshes shows a shaded mesh, and the
// export rows write the numbered files the save dialog's name and filter ask for.
#include "app/main_menu.h"
#include "core/app_state.h"
#include "core/choosers.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Menu_Item.H>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

class BatchMenuTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    testsupport::ensureMainWindow();
    points_ = toolbarSwitchOn(kSwitchPoints);
    smooth_ = toolbarSwitchOn(kSwitchSmooth);
  }
  void TearDown() override {
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    setWindowTitleSuffix("");  // the imports name their file in the title
    setToolbarSwitch(kSwitchPoints, points_);
    setToolbarSwitch(kSwitchSmooth, smooth_);
    testsupport::ModelTest::TearDown();
  }
  int points_ = 0, smooth_ = 0;
};

void runRow(const char* label) {
  const int n = gMainMenuItems[0].size();
  for (int i = 0; i < n; ++i) {
    const Fl_Menu_Item& row = gMainMenuItems[i];
    if (row.label() && std::strcmp(row.label(), label) == 0) {
      ASSERT_TRUE(row.active()) << label;
      ASSERT_NE(row.callback(), nullptr) << label;
      row.do_callback(nullptr);
      Fl::check();
      return;
    }
  }
  FAIL() << "no menu row " << label;
}

platform::FileChooserResult chosen(std::vector<std::string> files, int filterIndex = 0) {
  platform::FileChooserResult answer;
  answer.ok = true;
  answer.files = std::move(files);
  answer.filterIndex = filterIndex;
  return answer;
}

}  // namespace

TEST_F(BatchMenuTest, PointCloudRowsImportAsPointsAndExportNumberedFiles) {
  setToolbarSwitch(kSwitchSmooth, 1);
  setToolbarSwitch(kSwitchPoints, 0);
  const std::string a = testsupport::writeTestFile("a.xyz", "0 0 0\n1 0 0\n0 1 0\n");
  const std::string b = testsupport::writeTestFile("b.asc", "0, 0, 5\n1, 0, 5\n");
  const std::string base = testsupport::writeTestFile("out", "") + "put";
  platform::testing::script().chooserAnswers = {chosen({a, b}), chosen({base})};
  runRow("Import PointClouds");
  EXPECT_EQ(gObjectPipelineCount, 2);
  EXPECT_EQ(gVertexCount, 5);
  EXPECT_EQ(gTriangleCount, 0);
  EXPECT_EQ(toolbarSwitchOn(kSwitchPoints), 1);
  EXPECT_EQ(toolbarSwitchOn(kSwitchSmooth), 0);
  runRow("Export PointClouds");
  EXPECT_TRUE(std::filesystem::exists(base + "_0.pts"));
  EXPECT_TRUE(std::filesystem::exists(base + "_1.pts"));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text,
            "2 files have been exported at " +
                platform::shownPath(std::filesystem::path(base).parent_path().string() + "/") +
                ":\noutput_0.pts\noutput_1.pts");
}

TEST_F(BatchMenuTest, MeshRowsImportAMeshAndExportTheChosenFormat) {
  const std::string fcs = testsupport::writeTestFile(
      "t.fcs", "#Version 2.0\n\n\n\n\n\n\n\nNumber of Vertices : 3\nNumber of Faces : 1\n\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n");
  const std::string base = testsupport::writeTestFile("m", "") + "esh";
  platform::testing::script().chooserAnswers = {chosen({fcs, fcs}), chosen({base}, 3)};
  runRow("Import Meshes");
  EXPECT_EQ(gObjectPipelineCount, 2);
  EXPECT_EQ(gTriangleCount, 2);
  EXPECT_EQ(gModelLoaded, 1);
  runRow("Export Meshes");
  EXPECT_TRUE(std::filesystem::exists(base + "_0.fcs"));
  EXPECT_TRUE(std::filesystem::exists(base + "_1.fcs"));

  // Into a folder others may write, over files with second names: they are replaced, and the
  // box says that their other names keep the old contents, one line a file.
  const std::string shared = testsupport::tempDir() + "/shared-batch";
  std::filesystem::remove_all(shared);
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  for (const char* name : {"/part_0.stl", "/part_1.stl"}) {
    ASSERT_TRUE(platform::writeWholeFile(shared + name, std::string("old")));
    std::filesystem::create_hard_link(shared + name, shared + name + std::string(".kept"));
  }
  platform::testing::clearRecords();
  platform::testing::script().chooserAnswers = {chosen({shared + "/part"}, 1)};
  runRow("Export Meshes");
  ASSERT_FALSE(platform::testing::messages().empty());  // the STL question (binary or text), then the box
  const std::string text = platform::testing::messages().back().text;
  EXPECT_EQ(text.rfind("2 files have been exported at ", 0), 0u) << text;
  for (const char* name : {"part_0.stl has other names (hard links)", "part_1.stl has other names (hard links)"})
    EXPECT_NE(text.find(name), std::string::npos) << text;
  EXPECT_EQ(std::filesystem::file_size(shared + "/part_0.stl.kept"), 3u);
  EXPECT_GT(std::filesystem::file_size(shared + "/part_0.stl"), 3u);
}

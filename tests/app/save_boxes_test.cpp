// Every box that confirms a save gives the save's note: a picture, a tool path, a filtered
// picture, patterns, phase pictures and calibration files saved over a file with another
// name (a hard link) in a folder other users may write in are replaced, not written into,
// and the box says that the other name keeps the old contents.
// OpenCV before FLTK: the X11 headers behind FLTK define macros that clash with it.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/calibration_window.h"
#include "app/pattern_dialog.h"
#include "cnc/cnc_state.h"
#include "cnc/tool_path_file.h"
#include "core/mesh_model.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "scanning/camera_calibration.h"
#include "scanning/fringe_patterns.h"
#include "scanning/image_filters.h"
#include "scanning/image_grid.h"
#include "scanning/phase_maps.h"
#include "scanning/scanning_state.h"
#include "tests/support/calibration_boards.h"
#include "tests/support/test_support.h"
#include "view/image_viewer.h"
#include "view/phase_view_commands.h"
#include "view/screenshots.h"
#include "view/view_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/glut.H>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::testing::messages;
using platform::testing::script;

const std::string kOldBytes = "the old contents, kept under the other name\n";

class SaveBoxesTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the view and the windows need a display (set DISPLAY, e.g. an Xvfb)";
    testsupport::ModelTest::SetUp();
    testsupport::ensureMainWindow();
    Fl::check();
    releaseAllScanBuffers();
    patternType_ = gPatternType;
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gCalibrationWindow) closeCalibrationWindowCb(gCalibrationWindow, nullptr);
    closeImageViewers();
    Fl::check();
    releaseAllScanBuffers();
    gPatternType = patternType_;
    gToolPathCount = 0;
    testsupport::ModelTest::TearDown();
  }
  static void chooses(const std::string& path, int filterIndex) {
    platform::FileChooserResult answer;
    answer.ok = true;
    answer.files = {path};
    answer.filterIndex = filterIndex;
    script().chooserAnswers.push_back(answer);
  }
  int patternType_ = 2;
};

// Each row saves through its box into a folder all users may write in (0777), where the file
// it writes is already there with a second name; the row's files are laid out by `before`
// (false: it cannot be set up here), and `save` runs the command as the user does.
TEST_F(SaveBoxesTest, EveryBoxThatConfirmsASaveGivesItsNote) {
  struct Row {
    const char* name;
    // The file with the second name, below the shared folder (or the installation's folder
    // of the calibration files, made shared for the row), and what is done before the save.
    std::function<std::string(const std::string& shared)> linked;
    std::function<bool(const std::string& shared)> before;
    std::function<void(const std::string& shared)> save;
    const char* done;  // the start of the box's text
  } rows[] = {
      {"File > Save Screenshot", [](const std::string& shared) { return shared + "/view.png"; },
       [](const std::string&) { return gViewWindow && gViewWindow->shown(); },
       [](const std::string& shared) {
         chooses(shared + "/view.png", 0);
         saveScreenshotCb();
       },
       "Image has been saved at "},
      {"the CNC tool path's export", [](const std::string& shared) { return shared + "/path.txt"; },
       [](const std::string&) {
         if (!allocateToolPathRecords(2)) return false;
         gToolPathCount = 2;
         return true;
       },
       [](const std::string& shared) { exportToolPath(shared + "/path.txt"); }, "File has been exported at "},
      {"the 2D filter's save", [](const std::string& shared) { return shared + "/picture.png"; },
       [](const std::string& shared) {
         const std::string path = shared + "/picture.png";
         if (!cv::imwrite(path, cv::Mat(30, 40, CV_8UC3, cv::Scalar(10, 200, 30)))) return false;
         if (!importImageAsMesh(path.c_str()).ok) return false;
         gCurrentFilePath = path;
         applyImageFilter(kFilterNegative);
         return true;
       },
       [](const std::string&) {
         script().messageAnswers.push_back(platform::MessageAnswer::Yes);  // overwrite the file
         saveFilteredImage();
       },
       "The filtered image was saved to\n"},
      {"the patterns' save", [](const std::string& shared) { return shared + "/set0.png"; },
       [](const std::string&) {
         gPatternType = 2;
         PatternSettings settings;
         settings.width = 64;
         settings.height = 32;
         return generateFringePatterns(settings).ok;
       },
       [](const std::string& shared) {
         chooses(shared + "/set", 1);  // png
         savePatternsCb(nullptr, nullptr);
       },
       "Sinusoidal Patterns have been saved at "},
      {"the phase pictures' save", [](const std::string& shared) { return shared + "/ph_Color_Map.png"; },
       [](const std::string&) {
         if (!allocateObjectPhaseMaps(24, 32) || !allocateWrappedCopies(24, 32)) return false;
         gWrappedObjectPhase.setTo(0.25f);
         gObjectPhase.setTo(3.0f);
         gColorMap.setTo(cv::Scalar(0.5f, 0.2f, 0.1f));
         return true;
       },
       [](const std::string& shared) {
         chooses(shared + "/ph", 1);  // png
         saveAllPhasesCb(nullptr, nullptr);
       },
       "All Images have been saved at "},
      {"the calibration files", [](const std::string&) { return intrinsicParametersPath(); },
       [](const std::string& shared) {
         testsupport::writeCalibrationSeries(shared + "/series", "img", "png", 15);
         showCameraCalibrationCb();
         Fl::check();
         return gCalibrationWindow != nullptr;
       },
       [](const std::string& shared) {
         chooses(shared + "/series/img0.png", 2);  // png
         pickCalibrationImagesCb(nullptr, nullptr);
         Fl::check();
       },
       "Output files of Intrinsics and Extrinsics have been saved at "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    platform::testing::clearRecords();
    const std::string dir = testsupport::tempDir();
    const std::string shared = dir + "/shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string linked = r.linked(shared);
    const std::string folder = fs::path(linked).parent_path().string();
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_TRUE(r.before(shared)) << "the row cannot be set up";
    if (!fs::exists(linked)) std::ofstream(linked, std::ios::binary) << kOldBytes;
    const std::string other = dir + "/other-name";
    ASSERT_EQ(::link(linked.c_str(), other.c_str()), 0);
    const std::string oldContents = testsupport::readTestFile(other);
    platform::testing::clearRecords();
    r.save(shared);
    ASSERT_FALSE(messages().empty());
    const std::string text = messages().back().text;
    EXPECT_EQ(messages().back().caption, "Done") << text;
    EXPECT_EQ(text.rfind(r.done, 0), 0u) << text;
    const std::string note = platform::shownPath(linked) +
                             " has other names (hard links), and they keep the old contents: other users may write in "
                             "its folder, so it was replaced, not written into.";
    EXPECT_NE(text.find("\n\n" + note), std::string::npos) << text;
    // Replaced: the other name keeps the old contents, the file has the new ones.
    EXPECT_EQ(testsupport::readTestFile(other), oldContents);
    EXPECT_NE(testsupport::readTestFile(linked), oldContents);
    EXPECT_EQ(fs::hard_link_count(linked), 1u);
    ::chmod(folder.c_str(), 0755);
  }
}

}  // namespace

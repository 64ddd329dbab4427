// The virtual scanner's window under a display: one window at a time, the phase models'
// camera and projector positions, Step-1 and Step-2 with the pattern dialog, the viewpoint
// items, the close resetting the set-up, the "Save Phases" and "Export" items, and scans in
// a row each ending in a mesh.
#include "app/virtual_scanner_window.h"
#include "platform/shown_bytes.h"

#include "app/pattern_dialog.h"

#include "core/app_state.h"
#include "core/choosers.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "platform/platform.h"
#include "scanning/fringe_patterns.h"
#include "scanning/phase_maps.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scan_model.h"
#include "scanning/virtual_scanner.h"
#include "tests/support/shown_texts.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"
#include "view/virtual_scanner_view.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Slider.H>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Fixture for all tests here. The scanner keeps its state in globals that outlive a test, so SetUp
// opens the window through the program's own callback and TearDown puts back the flags and buffers
// the tests change. The static helpers act on those globals and on the open window, so they need a
// SetUp that succeeded.
class VirtualScannerWindowTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so without a display neither the base fixture nor the
    // window is set up.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the virtual scanner window needs a display (set DISPLAY, e.g. an Xvfb)";
    testsupport::ModelTest::SetUp();
    showVirtualScannerWindowCb(nullptr, nullptr);
    ASSERT_NE(gVirtualScannerWindow, nullptr);
    // Lets FLTK handle the pending window events before the test body starts.
    Fl::check();
  }
  void TearDown() override {
    // googletest runs TearDown even after a skipped SetUp. The same check as there keeps it from
    // undoing what was never set up.
    if (!std::getenv("DISPLAY")) return;
    // The close callback leaves the pointer null, so this test also covers a body that has closed
    // the window itself.
    if (gVirtualScannerWindow) closeVirtualScannerCb(nullptr, nullptr);
    if (gPatternDialog) closePatternDialogCb(nullptr, nullptr);
    // Patterns applied but not taken by a Step-2 would otherwise still count as ready in the next
    // test, and a changed pattern type would carry over too.
    gPatternsGenerated = 0;
    gPatternType = 2;
    gVirtualScanTriangulationOn = 0;
    gScanningOn = 0;
    releaseAllScanBuffers();
    Fl::check();
    testsupport::ModelTest::TearDown();
  }
  static double value(const char* label) {
    // Finds the control by its label and reads it as a spinner or a value slider. A missing label
    // gives a null pointer, which fails both casts, so it ends in the same reported failure as a
    // control of another kind.
    Fl_Widget* w = virtualScannerControl(label);
    if (auto* s = dynamic_cast<Fl_Spinner*>(w)) return s->value();
    if (auto* s = dynamic_cast<Fl_Value_Slider*>(w)) return s->value();
    ADD_FAILURE() << "no control " << label;
    // A number that no expectation in these tests uses, so a comparison with it fails as well.
    return -12345;
  }
  // Picks the item with this text in whichever choice of the scanner window holds it, as a
  // click on it would.
  static void pickItem(const char* text) {
    // Looks only at the window's direct children. A choice nested in a group would not be found.
    for (int i = 0; i < gVirtualScannerWindow->children(); ++i) {
      auto* choice = dynamic_cast<Fl_Choice*>(gVirtualScannerWindow->child(i));
      if (!choice) continue;
      // The text must match exactly, leading spaces included. The item without a label ends the
      // menu, and next() steps over the contents of submenus, so only top-level items can be
      // picked.
      for (const Fl_Menu_Item* item = choice->menu(); item && item->label(); item = item->next())
        if (std::strcmp(item->label(), text) == 0) {
          choice->picked(item);
          return;
        }
    }
    ADD_FAILURE() << "no item " << text;
  }
  // Step-1 (the pattern dialog) with these settings, then the dialog's "Apply".
  static void makePatterns(int width, int height, int pitch) {
    // A dialog that is already open is used again, so a test can call this repeatedly with other
    // settings.
    if (!gPatternDialog) pickItem(" Step-1: Create 4-Step Sin Patterns");
    // A failed ASSERT in a helper returns from the helper only. The calling test carries on, which
    // is why tests check the resulting state again where they depend on it.
    ASSERT_NE(gPatternDialog, nullptr) << "Step-1 opens the pattern dialog";
    // Setting a spinner's value from code does not run its callback. The new settings count only
    // once the apply callback below has run.
    gPitchSpinner->value(pitch);
    gPatternWidthSpinner->value(width);
    gPatternHeightSpinner->value(height);
    applyPatternSettingsCb(nullptr, nullptr);
  }
  // A small scan after Step-2: every pixel unwrapped, the object phase lifted by `lift`
  // cycles inside a centred block of 15 x 11 pixels.
  static void writeScan(float lift) {
    // The size comes from the object phase map, so Step-2 must have run before. With 64 x 48
    // patterns there are 48 rows and 64 columns.
    const int rows = gObjectPhase.rows, cols = gObjectPhase.cols;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        // One cycle every 16 columns, the pitch used by the tests that call this: column 32 has
        // phase 2.0.
        const float ref = c / 16.0f;
        // Strict bounds around the centre: at 64 x 48 these are columns 25 to 39 and rows 19 to
        // 29, thus 15 x 11 = 165 pixels.
        const bool inside = std::abs(c - cols / 2) < 8 && std::abs(r - rows / 2) < 6;
        gReferencePhase.at<float>(r, c) = ref;
        gObjectPhase.at<float>(r, c) = ref + (inside ? lift : 0.0f);
      }
    gWrappedObjectPhase.setTo(0.25f);
    gUnwrapMap.setTo(kUnwrappedMarker);
    gObjectModulationMask.setTo(0);
    // Raised by hand in place of a capture cycle of the view. It is the flag scanOneCycle waits
    // for before it runs the conversion step.
    gVirtualFrameDrawn = 1;
  }
  // Builds the scripted answer of a file chooser. The filter index decides the format: for "Save
  // Phases" 0 gives .bmp and 1 gives .png.
  static platform::FileChooserResult chosenFile(const std::string& path, int filterIndex) {
    platform::FileChooserResult answer;
    answer.ok = true;
    answer.files = {path};
    answer.filterIndex = filterIndex;
    return answer;
  }
};

TEST_F(VirtualScannerWindowTest, OpeningTwiceKeepsTheOneWindow) {
  Fl_Double_Window* first = gVirtualScannerWindow;
  showVirtualScannerWindowCb(nullptr, nullptr);
  EXPECT_EQ(gVirtualScannerWindow, first);
  EXPECT_STREQ(first->label(), "Real-time Virtual 3D Scanner");
  EXPECT_EQ(value("Trans. Projector in X"), -60);
  EXPECT_EQ(value("Trans. Camera in Z"), 200);
}

// "Save" says where the phase images go: the folder below this machine's installation root;
// no text of the window names a drive.
TEST_F(VirtualScannerWindowTest, TextsNameTheInstalledFolderAndNoDrive) {
  const std::vector<std::string> drives = testsupport::textsNamingADrive(gVirtualScannerWindow);
  // The streamed message is evaluated only when the check fails, and then the list has a first
  // element.
  EXPECT_TRUE(drives.empty()) << drives.front();
  const Fl_Widget* save = virtualScannerControl("Save");
  ASSERT_NE(save, nullptr);
  ASSERT_NE(save->tooltip(), nullptr);
  const std::string tip = save->tooltip();
  // KELMAR_HOME must be set in the environment here, as a std::string cannot be built from a null
  // pointer.
  const std::string folder = std::string(std::getenv("KELMAR_HOME")) + "/CapturedImages/";
  // Keeps the subtraction below from wrapping round when the tooltip is shorter than the folder.
  // The folder has to be the end of the tooltip, whatever text precedes it.
  ASSERT_GE(tip.size(), folder.size()) << tip;
  EXPECT_EQ(tip.substr(tip.size() - folder.size()), folder) << tip;
}

TEST_F(VirtualScannerWindowTest, PhaseModelsPlaceCameraAndProjector) {
  // Camera and projector are 60 apart in each case, along X for vertical patterns and along Y for
  // horizontal ones. The order matters: the cases run on the same window, so the third must clear
  // the collimating flag set by the second, and the fourth the horizontal flag set by the third.
  struct Case {
    const char* item;
    int model, collimating, horizontal;
    float camera[3], projector[3];
  } cases[] = {
      {"   3 - Aligned Projector (Perspective)", 3, 0, 0, {-60, 0, 200}, {0, 0, 200}},
      {"   4 - Aligned Camera (Collimating)", 4, 1, 0, {0, 0, 200}, {-60, 0, 200}},
      {"   Horizontal Patterns - Aligned Camera (Perspective)", 1, 0, 1, {0, 0, 200}, {0, -60, 200}},
      {"   5 - Aligned Laser (Collimating)", 5, 1, 0, {-60, 0, 200}, {0, 0, 200}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(selectVirtualPhaseModel(c.item)) << c.item;
    const VirtualScanSetup& s = gVirtualSetup;
    EXPECT_EQ(gPhaseModel, c.model) << c.item;
    EXPECT_EQ(gPhaseModelCollimating, c.collimating) << c.item;
    EXPECT_EQ(s.horizontalPatterns, c.horizontal) << c.item;
    EXPECT_EQ(s.cameraX, c.camera[0]) << c.item;
    EXPECT_EQ(s.projectorX, c.projector[0]) << c.item;
    EXPECT_EQ(s.projectorY, c.projector[1]) << c.item;
    // Reads the widgets rather than the set-up, so a model change that left the sliders behind
    // would be noticed.
    EXPECT_EQ(value("Trans. Projector in X"), c.projector[0]) << "the sliders follow: " << c.item;
    EXPECT_EQ(value("Trans. Camera in X"), c.camera[0]) << c.item;
  }
  EXPECT_FALSE(selectVirtualPhaseModel("   9 - Nothing"));
  // 5 is what the last case of the loop left.
  EXPECT_EQ(gPhaseModel, 5) << "an unknown item changes nothing";
}

TEST_F(VirtualScannerWindowTest, StepTwoSizesTheViewAndThePlane) {
  createVirtualScanningWindowCb(nullptr, nullptr);
  EXPECT_EQ(gVirtualScannerView, nullptr) << "Step-2 before any patterns does nothing";
  makePatterns(640, 480, 32);
  createVirtualScanningWindowCb(nullptr, nullptr);
  ASSERT_NE(gVirtualScannerView, nullptr);
  EXPECT_EQ(gVirtualScannerView->w(), 640);
  EXPECT_EQ(gVirtualScannerView->h(), 480);
  // The plane keeps the proportions of the patterns: 640 / 480 = 16 / 12.
  EXPECT_EQ(value("W="), 16);
  EXPECT_EQ(value("H="), 12);
  // The window grows with the view and leaves 620 pixels of width and 30 of height beside it.
  EXPECT_EQ(gVirtualScannerWindow->w(), 640 + 620);
  EXPECT_EQ(gVirtualScannerWindow->h(), 480 + 30);
  EXPECT_EQ(gObjectPhase.cols, 640);
  // A second Step-2 without new patterns does nothing.
  VirtualScannerView* view = gVirtualScannerView;
  // The first Step-2 used up the patterns. The unchanged pointer shows that the view was not built
  // anew.
  createVirtualScanningWindowCb(nullptr, nullptr);
  EXPECT_EQ(gVirtualScannerView, view);
}

TEST_F(VirtualScannerWindowTest, StepTwoTakesThePatternsAndPitchOfTheDialog) {
  // Bright stripes start at column 0 and repeat every pitch columns; each pitch gives
  // other slides and another "P=".
  for (int pitch : {32, 20}) {
    makePatterns(64, 48, pitch);
    ASSERT_EQ(gPatternsGenerated, 1);
    pickItem(" Step-2: Create Scanning Window");
    ASSERT_NE(gVirtualScannerView, nullptr) << "pitch " << pitch;
    EXPECT_EQ(gPatternsGenerated, 0) << "Step-2 takes the patterns";
    EXPECT_EQ(value("P="), pitch);
    const cv::Mat& bright = gVirtualPatternSlides[0];
    const cv::Mat& dark = gVirtualPatternSlides[2];
    ASSERT_EQ(bright.size(), cv::Size(64, 48));
    ASSERT_EQ(bright.type(), CV_8UC1);
    // With 64 columns, pitch 32 checks columns 0 and 32, and pitch 20 checks 0, 20, 40 and 60.
    // Slide 2 is half a period from slide 0, so it is darkest where slide 0 is brightest.
    for (int c = 0; c < 64; c += pitch) {
      EXPECT_EQ(bright.at<unsigned char>(10, c), 255) << "pitch " << pitch << " column " << c;
      EXPECT_EQ(dark.at<unsigned char>(10, c), 0) << "pitch " << pitch << " column " << c;
    }
    // Column 16 for pitch 32 and column 10 for pitch 20. The small margin allows for rounding to 8
    // bits.
    EXPECT_LT(bright.at<unsigned char>(10, pitch / 2), 3) << "dark half a period on, pitch " << pitch;
    // A shift by a quarter period moves the peak from column 0 to three quarters of the pitch:
    // column 24 for pitch 32, 15 for pitch 20. Both pitches are multiples of 4, so the peak falls
    // on a whole column.
    EXPECT_EQ(gVirtualPatternSlides[1].at<unsigned char>(10, 3 * pitch / 4), 255)
        << "the second slide is a quarter period on, pitch " << pitch;
    // The comparison marks each differing pixel, so a count of zero means that the first and the
    // last of the 48 rows are equal.
    EXPECT_EQ(cv::countNonZero(bright.row(0) != bright.row(47)), 0) << "vertical fringes";
    EXPECT_TRUE(gPatternImages[0].empty() || gPatternImages[0].type() == CV_8UC1)
        << "the float patterns gave way to the capture frames";
  }
}

TEST_F(VirtualScannerWindowTest, StepTwoRefusesPatternsTheDialogNoLongerDescribes) {
  // Three steps are not enough for the four slides.
  gPatternType = 1;
  makePatterns(64, 48, 16);
  ASSERT_EQ(gPatternsGenerated, 1);
  createVirtualScanningWindowCb(nullptr, nullptr);
  EXPECT_EQ(gVirtualScannerView, nullptr);
  // A refused Step-2 must not use up the patterns.
  EXPECT_EQ(gPatternsGenerated, 1);

  // A size or pitch changed after "Apply": the slides would not match the scan.
  gPatternType = 2;
  makePatterns(64, 48, 16);
  // Each case changes one spinner and puts back the applied value afterwards, so exactly one
  // setting differs from the applied ones at a time.
  struct Case {
    const char* name;
    Fl_Spinner* spinner;
    double changed, kept;
  } cases[] = {{"width", gPatternWidthSpinner, 80, 64},
               {"height", gPatternHeightSpinner, 60, 48},
               {"pitch", gPitchSpinner, 24, 16}};
  for (const Case& c : cases) {
    // Cleared in each round, so that the count of one below covers this Step-2 alone.
    platform::testing::clearRecords();
    c.spinner->value(c.changed);
    createVirtualScanningWindowCb(nullptr, nullptr);
    EXPECT_EQ(gVirtualScannerView, nullptr) << c.name;
    EXPECT_EQ(gPatternsGenerated, 1) << "the patterns stay for a later Step-2: " << c.name;
    ASSERT_EQ(platform::testing::messages().size(), 1u) << c.name;
    EXPECT_EQ(platform::testing::messages()[0].caption, "Error") << c.name;
    EXPECT_NE(platform::testing::messages()[0].text.find("Apply"), std::string::npos) << c.name;
    c.spinner->value(c.kept);
  }
  createVirtualScanningWindowCb(nullptr, nullptr);
  EXPECT_NE(gVirtualScannerView, nullptr) << "with the dialog back at its values Step-2 runs";
}

TEST_F(VirtualScannerWindowTest, SavePhasesWritesTheMapsOrSaysWhichFailed) {
  // Before a scan: no maps, no dialog.
  pickItem(" Save Phases");
  EXPECT_TRUE(platform::testing::chooserRequests().empty());

  makePatterns(64, 48, 16);
  createVirtualScanningWindowCb(nullptr, nullptr);
  // Must follow Step-2, which sizes the maps this fills.
  writeScan(0.2f);
  const std::string base = testsupport::tempDir() + "/virtual";
  platform::testing::clearRecords();
  platform::testing::script().chooserAnswers = {chosenFile(base, 1)};  // png
  pickItem(" Save Phases");
  ASSERT_EQ(platform::testing::chooserRequests().size(), 1u);
  for (const char* suffix : {"_Wrapped_Object", "_Wrapped_Reference", "_Unwrapped_Object", "_Unwrapped_Reference",
                             "_Phase_Depth"}) {
    const std::string file = base + suffix + ".png";
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
    // file_size throws for a missing file, so the existence is asked again and a missing file
    // counts as 0 bytes.
    EXPECT_GT(std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0, 0u) << file;
  }
  ASSERT_FALSE(platform::testing::messages().empty());
  EXPECT_EQ(platform::testing::messages().back().caption, "Done");
  // The message names the chosen base name, without the suffixes and extensions of the five files.
  EXPECT_EQ(platform::testing::messages().back().text, "All Images have been saved at " + base);

  // A folder that does not exist: nothing is claimed, the files are named.
  const std::string missing = testsupport::tempDir() + "/no/such/folder/virtual";
  platform::testing::clearRecords();
  platform::testing::script().chooserAnswers = {chosenFile(missing, 0)};
  pickItem(" Save Phases");
  // Exactly one message, so no "Done" can stand beside the error.
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
  EXPECT_NE(platform::testing::messages()[0].text.find(missing + "_Unwrapped_Object.bmp"), std::string::npos)
      << platform::testing::messages()[0].text;

  // Without the reference phase the item does nothing.
  gReferencePhase.release();
  platform::testing::clearRecords();
  pickItem(" Save Phases");
  EXPECT_TRUE(platform::testing::chooserRequests().empty());
  EXPECT_TRUE(platform::testing::messages().empty());
}

TEST_F(VirtualScannerWindowTest, ExportWritesTheScannedMeshOrReportsTheFailure) {
  // Nothing scanned: nothing asked.
  pickItem(" - CCW Triangles (*.ply)");
  EXPECT_TRUE(platform::testing::chooserRequests().empty());

  makePatterns(64, 48, 16);
  createVirtualScanningWindowCb(nullptr, nullptr);
  writeScan(0.2f);
  runScanConversionStep();
  // 15 x 11 = 165: one vertex for each lifted pixel and none for the flat surroundings, where
  // object and reference phase are equal.
  ASSERT_EQ(gVertexCount, 15 * 11) << "the lifted block became the point cloud";
  virtualScannerControl("ON\nTriangulation")->do_callback();
  gVirtualScanTriangulationOn = 1;  // "Start/Stop" checked
  // Raised again to offer the same maps to a second conversion, this time with triangulation on.
  // The first one was checked for its points only.
  gVirtualFrameDrawn = 1;
  runScanConversionStep();
  ASSERT_GT(gTriangleCount, 0);

  const std::string name = testsupport::tempDir() + "/virtual_scan";
  platform::testing::clearRecords();
  platform::testing::script().chooserAnswers = {chosenFile(name, 0)};
  pickItem(" - CCW Triangles (*.ply)");
  std::ifstream in(name + ".ply");
  ASSERT_TRUE(in.good()) << "the name gets .ply";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind with position 0 can match only at the start, so this tests how the file begins.
  EXPECT_EQ(text.rfind("ply\nformat ascii 1.0\n", 0), 0u);
  EXPECT_NE(text.find("element vertex " + std::to_string(gVertexCount) + "\n"), std::string::npos);
  EXPECT_NE(text.find("element face "), std::string::npos);
  ASSERT_FALSE(platform::testing::messages().empty());
  EXPECT_EQ(platform::testing::messages().back().caption, "Done");
  // The message shows the name as chosen, without the added .ply, and in the form shownPath gives
  // it.
  EXPECT_EQ(platform::testing::messages().back().text, "File has been exported at " + platform::shownPath(name));

  const std::string missing = testsupport::tempDir() + "/no/such/folder/scan";
  platform::testing::clearRecords();
  platform::testing::script().chooserAnswers = {chosenFile(missing, 0)};
  pickItem(" - CCW Triangles (*.ply)");
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
  EXPECT_EQ(platform::testing::messages()[0].text.rfind("File is not saved.", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(missing + ".ply"));
}

TEST_F(VirtualScannerWindowTest, ViewpointsAreChosenByItemText) {
  EXPECT_TRUE(selectVirtualViewpoint("Camera - 3"));
  EXPECT_EQ(gVirtualSetup.viewpoint, 3);
  EXPECT_FALSE(selectVirtualViewpoint("Camera - 9"));
  // The refused item leaves the earlier choice in place.
  EXPECT_EQ(gVirtualSetup.viewpoint, 3);
}

TEST_F(VirtualScannerWindowTest, ClosingResetsTheSetUpAndTheModel) {
  std::vector<Vector3f> v = testsupport::cubeVertices(2);
  std::string why;
  ASSERT_TRUE(installVirtualModel(v, testsupport::cubeTriangles(), {}, &why));
  // Moves the camera to X -60 and the projector to X 0, both away from the values expected after
  // closing, so the reset can be seen.
  selectVirtualPhaseModel("   3 - Aligned Projector (Perspective)");
  gVirtualSetup.modelOffsetX = 5;
  closeVirtualScannerCb(nullptr, nullptr);
  EXPECT_EQ(gVirtualScannerWindow, nullptr);
  EXPECT_EQ(gPhaseModel, 2);
  EXPECT_EQ(gVirtualSetup.cameraX, 0);
  EXPECT_EQ(gVirtualSetup.projectorX, -60);
  EXPECT_EQ(gVirtualSetup.modelOffsetX, 0);
  EXPECT_TRUE(gVirtualModel.empty());
  // virtualScannerControl still finds the controls although the window pointer is null. pickItem
  // would not work here, as it goes through that pointer.
  EXPECT_EQ(value("Trans. Projector in X"), -60) << "the hidden window's sliders show the reset";
  showVirtualScannerWindowCb(nullptr, nullptr);
  EXPECT_EQ(value("Trans. Camera in X"), 0);
}

// ---- Scan after scan: "Start/Stop", "ON Triangulation", "OFF Scanning".

void press(const char* label, int value = -1) {
  Fl_Widget* w = virtualScannerControl(label);
  ASSERT_NE(w, nullptr) << label;
  // do_callback runs only the callback and does not toggle the button as a click would, so the
  // wanted state is set first. The default of -1 leaves the state alone.
  if (auto* b = dynamic_cast<Fl_Button*>(w))
    if (value >= 0) b->value(value);
  w->do_callback();
}
// The cast is unchecked: the control must exist and be a button.
int startStop() { return static_cast<Fl_Button*>(virtualScannerControl("Start/Stop"))->value(); }
// Step-2 and Step-3 with the test cube (after Step-1).
void setUpScan() {
  createVirtualScanningWindowCb(nullptr, nullptr);
  ASSERT_NE(gVirtualScannerView, nullptr);
  // The model is loaded after Step-2, once the scanner view exists.
  ASSERT_TRUE(importVirtualScanModel(std::string(KELMAR_TEST_DATA_DIR) + "/cube.ply"));
}
// Frames of the scanner view until a capture cycle computed its phase, then the idle
// step's conversion. A view made by Step-2 draws once the X server has mapped it: its
// first frame is awaited before the cycle's frames are counted.
void scanOneCycle() {
  ASSERT_TRUE(testsupport::waitFor("the scanner view's first frame", [] {
    return gVirtualScannerView->framesDrawn > 0;
  })) << "the scanner view is drawn once it is on screen";
  ASSERT_TRUE(testsupport::waitFor("a capture cycle of the scanner view", [] {
    // Asks for another frame only while the cycle is unfinished, so no extra frame is requested
    // once the flag is up.
    if (!gVirtualFrameDrawn) gVirtualScannerView->redraw();
    return gVirtualFrameDrawn != 0;
  }));
  // The wait ends at any nonzero value, but the conversion is to start from exactly 1.
  ASSERT_EQ(gVirtualFrameDrawn, 1);
  runScanConversionStep();
}
// "Start/Stop", the points, "ON Triangulation", the mesh, "OFF Scanning" and its pause.
void scanToMesh() {
  // The order counts: points come first with capture running, then triangulation turns them into a
  // live mesh, and only then is there a scan to stop.
  press("Start/Stop", 1);
  ASSERT_EQ(gVirtualScanRunning, 1);
  scanOneCycle();
  ASSERT_GT(gVertexCount, 100) << "the scan's points reach the model";
  press("ON\nTriangulation");
  ASSERT_EQ(gScanningOn, 1);
  scanOneCycle();
  ASSERT_GT(gTriangleCount, 100) << "the live mesh";
  press("OFF\nScanning");
  ASSERT_TRUE(scanStopPending());
  // The button only requests the stop, which is still pending right after the press. The results
  // are final once it has gone through.
  ASSERT_TRUE(testsupport::waitFor("the scan to stop", [] { return !scanStopPending(); }));
}

TEST_F(VirtualScannerWindowTest, TwoScansInARowEndInMeshesAndAThirdSaysWhyItCannotStart) {
  for (int scan = 1; scan <= 2; ++scan) {
    SCOPED_TRACE("scan " + std::to_string(scan));
    // Needed in each round, because Step-2 uses up the patterns.
    makePatterns(160, 120, 16);
    setUpScan();
    scanToMesh();
    EXPECT_EQ(gScanningOn, 0);
    EXPECT_GT(gTriangleCount, 100);
    // -1 means that no triangle was found invalid against the current vertex count.
    EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
    EXPECT_NE(currentWindowTitle().find(" - Untitled.stl"), std::string::npos) << currentWindowTitle();
    // The scan is over: "Start/Stop" is unticked and nothing captures any more.
    EXPECT_EQ(startStop(), 0);
    EXPECT_EQ(gVirtualScanRunning, 0);
  }
  // Kept to show at the end that the refused start did not touch the second scan's mesh.
  const int triangles = gTriangleCount;

  // Without a new set-up there is nothing to capture: one box says why, the tick does not stay.
  platform::testing::clearRecords();
  press("Start/Stop", 1);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, kVirtualScanNotSetUpText);
  EXPECT_EQ(startStop(), 0);
  EXPECT_EQ(gVirtualScanRunning, 0);
  // Pressed with the refused scan's state still in place. The message count at the end also covers
  // this press.
  press("Save");
  // A few frames of the view, in which a scan that had started would go on.
  const int framesBefore = gVirtualScannerView->framesDrawn;
  // Counts from the frames already drawn, as the view has been drawing since the earlier scans.
  ASSERT_TRUE(testsupport::waitFor("five more frames of the scanner view", [&] {
    gVirtualScannerView->redraw();
    return gVirtualScannerView->framesDrawn >= framesBefore + 5;
  }));
  EXPECT_EQ(platform::testing::messages().size(), 1u) << "no further box";
  EXPECT_EQ(gTriangleCount, triangles) << "the last scan's mesh stays";
}

}  // namespace

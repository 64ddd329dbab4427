// The fringe pattern dialog and the scanning module window under a display: start values,
// Apply / Display / Save through the dialog, the activation rules between offline and
// real-time work, the triangulation switch's refusal, and what closing and reopening do.
// OpenCV before FLTK: the X11 headers behind FLTK define macros that clash with it.
#include <opencv2/core.hpp>

#include "app/pattern_dialog.h"
#include "app/scanning_window.h"
#include "core/mesh_model.h"
#include "scanning/fringe_patterns.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"
#include "view/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Dial.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Tells only whether DISPLAY is set, not whether a display server answers there. SetUp() and
// TearDown() both ask it, so a skipped test also skips its cleanup.
bool hasDisplay() { return std::getenv("DISPLAY") != nullptr; }

// Common ground for the dialog and the scanning window tests. Each test that runs starts with no
// scan buffers, pattern type 2 and no generated patterns, and whatever windows it leaves open are
// closed after it.
class WindowTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only. A derived SetUp() goes on running afterwards and
    // has to ask IsSkipped() itself.
    if (!hasDisplay()) GTEST_SKIP() << "these windows need a display (set DISPLAY, e.g. an Xvfb)";
    testsupport::ModelTest::SetUp();
    releaseAllScanBuffers();
    gPatternType = 2;
    gPatternsGenerated = 0;
  }
  void TearDown() override {
    // GoogleTest calls TearDown() even after a skip in SetUp(). The base SetUp() did not run in
    // that case, so its TearDown() must not run either.
    if (!hasDisplay()) return;
    // The window pointers are null once their close callbacks have run, so a test that closed its
    // own window is not closed a second time here.
    if (gScanningModuleWindow) closeScanningModuleCb(gScanningModuleWindow, nullptr);
    if (gPatternDialog) closePatternDialogCb(gPatternDialog, nullptr);
    closeImageViewerCb(nullptr, nullptr);
    // Gives FLTK a turn to handle what closing the windows left pending, before the buffers are
    // released.
    Fl::check();
    releaseAllScanBuffers();
    gPatternType = 2;
    // Opening the scanning window sets these scales to 14.67 and -30.48. Without the reset they
    // would leak into later tests of the same process.
    gPhaseOffsetScale = gPhaseDepthScale = 1.0f;
    testsupport::ModelTest::TearDown();
  }
  // Acts as a click: FLTK's value() changes the state without running the callback, so both steps
  // are needed, in this order. The value is ignored for widgets that are not buttons. The callback
  // runs even on an inactive widget, so tests check activity separately. A failed ASSERT here
  // leaves only this helper, not the calling test.
  static void press(Fl_Widget* w, int value) {
    ASSERT_NE(w, nullptr);
    if (auto* b = dynamic_cast<Fl_Button*>(w)) b->value(value);
    w->do_callback();
  }
  // The item must match the menu text exactly, leading blanks included. find_index() gives -1 for
  // an unknown item, which stops the helper before that index reaches the choice.
  static void pick(Fl_Choice* choice, const char* item) {
    ASSERT_NE(choice, nullptr);
    const int index = choice->find_index(item);
    ASSERT_GE(index, 0) << item;
    choice->value(index);
    choice->do_callback();
  }
};

// ---- The fringe pattern dialog.

using PatternDialog = WindowTest;

// Goes through the dialog in the order a user would, each step building on the state left by the
// one before. The message records are cleared between steps, so a count of one means one message
// from that step.
TEST_F(PatternDialog, ApplyDisplayAndSaveWithTheDialogsSettings) {
  showPatternDialogCb(nullptr, nullptr);
  ASSERT_NE(gPatternDialog, nullptr);
  EXPECT_EQ(gPatternDialog->w(), 400);
  EXPECT_EQ(gPatternDialog->h(), 350);
  EXPECT_STREQ(gPatternDialog->label(), "Sinusoidal Fringe Pattern Generation");
  // The dial and the spinner start at different values, 16 and 32. The dial reaches the spinner
  // only when its callback runs, as the step with 20 shows.
  EXPECT_EQ(gPitchDial->value(), 16);
  EXPECT_EQ(gPitchSpinner->value(), 32);

  // Display before Apply says there is nothing to show.
  displayPatternCb(nullptr, nullptr);
  EXPECT_EQ(gImageViewerWindow, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Ops! Sinusoidal Patterns are not generated yet!");
  platform::testing::clearRecords();

  // The dial sets the pitch; the choice sets the set.
  gPitchDial->value(20);
  gPitchDial->do_callback();
  EXPECT_EQ(gPitchSpinner->value(), 20);
  Fl_Choice* choice = nullptr;
  // The choice is looked up by type among the dialog's direct children, and the last match wins.
  // If there is none, pick() fails on the null pointer.
  for (int i = 0; i < gPatternDialog->children(); ++i)
    if (auto* c = dynamic_cast<Fl_Choice*>(gPatternDialog->child(i))) choice = c;
  pick(choice, "Vertical 3-Step");
  // The fixture set type 2, so a 1 here can only come from the choice's callback.
  EXPECT_EQ(gPatternType, 1);
  // No callback is run for the two sizes: Apply has to read them from the spinners itself.
  gPatternWidthSpinner->value(100);
  gPatternHeightSpinner->value(40);
  applyPatternSettingsCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Done");
  EXPECT_EQ(platform::testing::messages()[0].text, "3-Step sinusoidal patterns has been generated successfully!");
  // cv::Size takes the width first, so this is 100 columns by 40 rows.
  ASSERT_EQ(gPatternImages[0].size(), cv::Size(100, 40));
  // at() takes row, then column. Column 20 is one whole period from column 0, and the start values
  // 127.5 for average and modulation put the crest at 127.5 + 127.5 = 255. Had the pitch stayed
  // 32, a wave with its crest at column 0 would be at 225 degrees here, near 37.
  EXPECT_NEAR(gPatternImages[1].at<float>(0, 20), 255.0f, 1e-3f);  // period 20 from the dial

  displayPatternCb(nullptr, nullptr);
  ASSERT_NE(gImageViewerWindow, nullptr);
  // The viewer is 10 pixels wider than the 100-pixel image.
  EXPECT_EQ(gImageViewerWindow->w(), 110);

  const std::string dir = testsupport::tempDir();
  platform::FileChooserResult answer;
  answer.ok = true;
  // The answer is a base name without number or extension. Saving adds both, giving set0.jpg,
  // set1.jpg and set2.jpg.
  answer.files = {dir + "/set"};
  answer.filterIndex = 4;  // jpg
  platform::testing::script().chooserAnswers = {answer};
  platform::testing::clearRecords();
  savePatternsCb(nullptr, nullptr);
  int files = 0;
  // Counting all regular files also catches extra ones, which the check by name below would miss.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file();
  EXPECT_EQ(files, 3);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::filesystem::exists(dir + "/set" + std::to_string(k) + ".jpg")) << k;
  ASSERT_FALSE(platform::testing::messages().empty());
  EXPECT_EQ(platform::testing::messages().back().text, "Sinusoidal Patterns have been saved at " + dir + "/set");
}

// A million by a million is 10^12 pixels, beyond a 32-bit count and about 4 TB for one float
// image. The refusal must come before anything is stored, leaving the images empty and the
// generated flag at 0.
TEST_F(PatternDialog, TooLargeASizeIsRefusedWithAMessage) {
  showPatternDialogCb(nullptr, nullptr);
  gPatternWidthSpinner->value(1000000);
  gPatternHeightSpinner->value(1000000);
  applyPatternSettingsCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
  EXPECT_NE(platform::testing::messages()[0].text.find("too large"), std::string::npos);
  EXPECT_TRUE(gPatternImages[0].empty());
  EXPECT_EQ(gPatternsGenerated, 0);
}

TEST_F(PatternDialog, ReopeningShowsTheInitialValuesAndKeepsTheChosenSet) {
  showPatternDialogCb(nullptr, nullptr);
  // Kept to look at the old window after the close. The test does not call Fl::check() before the
  // last use of this pointer, so it gives FLTK no turn to clean up in between.
  Fl_Double_Window* first = gPatternDialog;
  gPitchSpinner->value(50);
  gAverageIntensitySpinner->value(10);
  // Set directly rather than through the choice. Unlike the spinner values, this global must
  // survive closing and reopening.
  gPatternType = 6;
  closePatternDialogCb(first, nullptr);
  EXPECT_EQ(gPatternDialog, nullptr);
  EXPECT_FALSE(first->shown());
  EXPECT_EQ(gPitchSpinner->value(), 50);  // the closed dialog's controls stay readable
  showPatternDialogCb(nullptr, nullptr);
  ASSERT_NE(gPatternDialog, nullptr);
  EXPECT_NE(gPatternDialog, first);
  // The table is filled after reopening because the spinner globals now point to the new dialog's
  // widgets. Built earlier, it would hold the old ones.
  const struct {
    Fl_Spinner* spinner;
    double value;
  } starts[] = {{gPitchSpinner, 32},
                {gPatternWidthSpinner, 512},
                {gPatternHeightSpinner, 512},
                {gAverageIntensitySpinner, 127.5},
                {gIntensityModulationSpinner, 127.5}};
  for (const auto& s : starts) EXPECT_EQ(s.spinner->value(), s.value) << s.spinner->label();
  EXPECT_EQ(gPatternType, 6);
}

// ---- The scanning module window.

class ScanningWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // A skip in the base SetUp() does not end this one. Without the check, FLTK would try to open
    // a window with no display and end the whole test program.
    if (IsSkipped()) return;
    showScanningModuleCb(nullptr, nullptr);
    ASSERT_NE(gScanningModuleWindow, nullptr);
    Fl::check();
  }
  // The controls that work on stored images, switched as a group when real-time scanning goes on
  // or off. The pointers are read anew on each call, so after reopening the list names the new
  // window's widgets. Call it only while the window is open.
  static std::vector<Fl_Widget*> offlineControls() {
    return {gGaussianSizeInput,   gResidueSpinner,        gRangeSpinner,          gOffline3StepButton,
            gOffline4StepButton,  gOffline5StepButton,    gQualityGButton,        gFloodFillButton,
            gMultiLevelButton,    gLinearButton,          gPhaseViewChoice,       gPlaneWidthSpinner,
            gPlaneHeightSpinner,  gStartRenderingButton,  gSkewSlider,            gScaleSlider,
            gRefPhaseShiftChoice, gRefUnwrapChoice,       gRefResidueSpinner,     gRefRangeSpinner,
            gPitchMmSpinner,      gDistanceLSpinner,      gDistanceDSpinner,      gAxisOffsetSpinner,
            gFocalLengthSpinner,  gRefPlaneWidthSpinner,  gRefPlaneHeightSpinner, gScaleXSpinner,
            gScaleYSpinner,       gScaleZSpinner,         gPhaseModelChoice,      gStartRefRenderingButton,
            gRefPhaseViewChoice};
  }
  // Names of the controls in the list whose activity is not `active`.
  static std::string notInState(const std::vector<Fl_Widget*>& controls, bool active) {
    // Returning the labels instead of a bool lets a comparison with "" print exactly which
    // controls are wrong. A null pointer counts as wrong in either state. active() looks at the
    // widget's own flag, not at its parents.
    std::string wrong;
    for (Fl_Widget* w : controls)
      if (!w || (w->active() != 0) != active) wrong += std::string(w && w->label() ? w->label() : "(unlabelled)") + " ";
    return wrong;
  }
};

TEST_F(ScanningWindow, OpeningSetsTheStartValues) {
  EXPECT_EQ(gScanningModuleWindow->w(), 765);
  EXPECT_EQ(gScanningModuleWindow->h(), 440);
  EXPECT_STREQ(gScanningModuleWindow->label(), "Structured Light 3D Scanning Module");
  EXPECT_FLOAT_EQ(gPhaseOffsetScale, 14.67f);
  EXPECT_FLOAT_EQ(gPhaseDepthScale, -30.48f);
  EXPECT_EQ(gScanGeometry.rotX, 180.0f);
  EXPECT_EQ(gScanGeometry.step, 3);
  EXPECT_TRUE(gScanGeometry.barycenter);
  EXPECT_EQ(notInState(offlineControls(), true), "");
  EXPECT_TRUE(gEnableRtsButton->active());
  EXPECT_EQ(notInState({gRtsWithoutRefButton, gRtsWithRefButton, gRtsPhaseShiftChoice, gGenPatternsButton,
                        gLiveScanButton, gMultiPatchesButton, gAlignPatchesButton, gOptimizedAlignButton,
                        gAlignRadiusSpinner, gAlignIterationsSpinner, gRunScanButton, gRemoveLastPatchButton},
                       false),
            "");
  EXPECT_TRUE(gRotXSpinner->active());
  // These controls have no global pointer and are found by their label, in which the line break
  // counts.
  EXPECT_NE(scanningModuleControl("ON\nTriangulation"), nullptr);
  EXPECT_NE(scanningModuleControl("Mesh Filter"), nullptr);

  // Geometry controls reach the conversion's values.
  gPitchMmSpinner->value(40);
  // Setting the value alone does not touch the geometry; the callback carries it over.
  gPitchMmSpinner->do_callback();
  EXPECT_FLOAT_EQ(gScanGeometry.pitch, 40.0f);
  gSkewSlider->value(2.5);
  gSkewSlider->do_callback();
  // The skew slider writes the phase offset scale, which held 14.67 since opening.
  EXPECT_FLOAT_EQ(gPhaseOffsetScale, 2.5f);
}

// Follows the activation through three states: offline, real-time with no mode chosen, and
// real-time without reference. Each step is undone again, to show that the way back restores the
// state before it.
TEST_F(ScanningWindow, EnableRtsSwitchesBetweenOfflineAndRealTime) {
  press(gEnableRtsButton, 1);
  EXPECT_STREQ(gEnableRtsButton->label(), "Disable RTS");
  EXPECT_EQ(notInState(offlineControls(), false), "");
  EXPECT_EQ(notInState({gRtsWithoutRefButton, gRtsWithRefButton, gGenPatternsButton, gLiveScanButton,
                        gMultiPatchesButton},
                       true),
            "");
  // Enabling real-time work is not enough for this choice; it waits for "With Ref".
  EXPECT_FALSE(gRtsPhaseShiftChoice->active());

  // Without Ref: the plain rendering controls come back, GN= and the step buttons do not.
  press(gRtsWithoutRefButton, 1);
  // The two reference modes exclude each other: pressing one locks the other until it is released.
  EXPECT_FALSE(gRtsWithRefButton->active());
  EXPECT_EQ(notInState({gStartRenderingButton, gRangeSpinner, gResidueSpinner, gPlaneWidthSpinner,
                        gPlaneHeightSpinner, gPhaseViewChoice, gSkewSlider, gScaleSlider, gQualityGButton,
                        gFloodFillButton, gMultiLevelButton, gLinearButton},
                       true),
            "");
  EXPECT_EQ(notInState({gGaussianSizeInput, gOffline3StepButton, gOffline4StepButton, gOffline5StepButton,
                        gPitchMmSpinner, gScaleZSpinner, gRefRangeSpinner, gPhaseModelChoice,
                        gStartRefRenderingButton, gRefPhaseViewChoice},
                       false),
            "");
  press(gRtsWithoutRefButton, 0);
  EXPECT_TRUE(gRtsWithRefButton->active());
  // Releasing the mode returns to plain real-time work, not to offline work, so the whole offline
  // group is inactive again.
  EXPECT_EQ(notInState(offlineControls(), false), "");

  press(gEnableRtsButton, 0);
  EXPECT_STREQ(gEnableRtsButton->label(), "Enable RTS");
  EXPECT_EQ(notInState(offlineControls(), true), "");
  EXPECT_EQ(notInState({gRtsWithoutRefButton, gRtsWithRefButton, gRtsPhaseShiftChoice, gGenPatternsButton,
                        gLiveScanButton, gMultiPatchesButton},
                       false),
            "");
}

TEST_F(ScanningWindow, WithRefAndItsPhaseShiftChoice) {
  press(gEnableRtsButton, 1);
  press(gRtsWithRefButton, 1);
  EXPECT_FALSE(gRtsWithoutRefButton->active());
  EXPECT_EQ(notInState({gRtsPhaseShiftChoice, gRefRangeSpinner, gRefResidueSpinner, gRefUnwrapChoice}, true), "");

  // The title item switches the controls but imports nothing.
  pick(gRtsPhaseShiftChoice, "Phase-Shifting Algorithms");
  EXPECT_EQ(notInState({gPitchMmSpinner, gDistanceLSpinner, gFocalLengthSpinner, gScaleZSpinner, gPhaseModelChoice,
                        gStartRefRenderingButton, gRefPhaseViewChoice},
                       true),
            "");
  // The reverse of "Without Ref": the reference controls are on and the plain rendering controls
  // off.
  EXPECT_EQ(notInState({gStartRenderingButton, gRangeSpinner, gResidueSpinner, gPlaneWidthSpinner, gSkewSlider,
                        gScaleSlider, gPhaseViewChoice},
                       false),
            "");
  // The fixture released the maps, so a map here could only come from an import.
  EXPECT_TRUE(gReferencePhase.empty());

  press(gRtsWithRefButton, 0);
  EXPECT_TRUE(gRtsWithoutRefButton->active());
  EXPECT_FALSE(gRtsPhaseShiftChoice->active());
  EXPECT_EQ(notInState(offlineControls(), false), "");

  // A scan that ends puts the real-time controls back; the offline ones stay inactive.
  resetRtsControls();
  // The button reads 0 and "Enable RTS" as after a press that switches it off, but that press
  // would also reactivate the offline controls. The reset does not, and the range spinner below
  // stands for that group.
  EXPECT_EQ(gEnableRtsButton->value(), 0);
  EXPECT_STREQ(gEnableRtsButton->label(), "Enable RTS");
  EXPECT_EQ(notInState({gRtsWithoutRefButton, gRtsWithRefButton, gLiveScanButton, gGenPatternsButton,
                        gMultiPatchesButton},
                       false),
            "");
  EXPECT_FALSE(gRangeSpinner->active());
}

TEST_F(ScanningWindow, TriangulationWithFewerThanThreeVerticesDoesNothing) {
  // The maps exist and every cell carries the unwrapped marker, so the case tested is the model's
  // two vertices, one short of a triangle. The refusal is silent and leaves the model as it was.
  ASSERT_TRUE(allocateObjectPhaseMaps(4, 4));
  gUnwrapMap.setTo(kUnwrappedMarker);
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}}, {});
  Fl_Widget* on = scanningModuleControl("ON\nTriangulation");
  ASSERT_NE(on, nullptr);
  on->do_callback();
  EXPECT_EQ(gVertexCount, 2);
  EXPECT_EQ(gTriangleCount, 0);
  EXPECT_FLOAT_EQ(gVertices[1].x, 1.0f);
  EXPECT_TRUE(platform::testing::messages().empty());
}

TEST_F(ScanningWindow, CheckButtonsSetTheScanSwitches) {
  press(gStopStartCheck, 1);
  // This check works in reverse: ticked stops the rendering, cleared starts it.
  EXPECT_EQ(gPointCloudRenderingOn, 0);
  press(gStopStartCheck, 0);
  EXPECT_EQ(gPointCloudRenderingOn, 1);
  press(scanningModuleControl("Mesh Filter"), 1);
  EXPECT_EQ(gScanMeshFilterOn, 1);
  press(gRemoveReferenceCheck, 1);
  EXPECT_TRUE(gScanGeometry.removeReference);
}

TEST_F(ScanningWindow, ClosingReleasesThePatternsAndReopeningShowsTheInitialValues) {
  gPatternType = 2;
  ASSERT_TRUE(generateFringePatterns(PatternSettings{}).ok);
  ASSERT_TRUE(allocateObjectPhaseMaps(8, 8));
  ASSERT_TRUE(allocateReferencePhaseMaps(8, 8));
  pick(gPhaseModelChoice, "   4 - Aligned Camera (Collimating)");
  EXPECT_EQ(gPhaseModel, 4);
  press(scanningModuleControl("Mesh Filter"), 1);
  // These values differ from the start values checked after reopening (3, 128, 1 and 0), so a
  // control that merely kept its state would show.
  gRenderStepSlider->value(9);
  gColorIntensitySpinner->value(40);
  press(gOptimizedAlignButton, 0);
  press(gEnableRtsButton, 1);

  Fl_Double_Window* first = gScanningModuleWindow;
  closeScanningModuleCb(first, nullptr);
  EXPECT_EQ(gScanningModuleWindow, nullptr);
  EXPECT_FALSE(first->shown());
  // Closing puts the model number back from the 4 picked above to 2.
  EXPECT_EQ(gPhaseModel, 2);
  EXPECT_EQ(gScanMeshFilterOn, 0);
  EXPECT_TRUE(gPatternImages[0].empty());
  EXPECT_TRUE(gObjectPhase.empty());
  EXPECT_TRUE(gReferencePhase.empty());
  platform::testing::clearRecords();
  // Patterns were generated at the start of the test, so this refusal shows that the close also
  // cleared the record of them, not just the images.
  displayPatternCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Ops! Sinusoidal Patterns are not generated yet!");

  showScanningModuleCb(nullptr, nullptr);
  ASSERT_NE(gScanningModuleWindow, nullptr);
  EXPECT_EQ(gRenderStepSlider->value(), 3);
  EXPECT_EQ(gColorIntensitySpinner->value(), 128);
  EXPECT_EQ(gOptimizedAlignButton->value(), 1);
  EXPECT_EQ(gEnableRtsButton->value(), 0);
  EXPECT_STREQ(gEnableRtsButton->label(), "Enable RTS");
  EXPECT_EQ(notInState(offlineControls(), true), "");
  EXPECT_EQ(gPhaseModelChoice->value(), 0);
  const Fl_Menu_Item* model2 = gPhaseModelChoice->menu() + gPhaseModelChoice->find_index("   2 - Aligned Camera (Perspective)");
  // The text shown by the choice and the mark on a menu item are separate: the choice shows item
  // 0, while model 2 is the marked one in the menu. menu() points to the first item, so adding the
  // index reaches the wanted one.
  EXPECT_TRUE(model2->value());
}

}  // namespace

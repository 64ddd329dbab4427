// The CNC window under a display: its spinners' start values, the refusal without a model,
// the tool choice, Reset Parameters, the simulation switch and closing the window.
#include "app/cnc_window.h"
#include "app/graphs_dialog.h"
#include "tests/cnc/cnc_fixture.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

#include <cstdlib>

namespace {

// Drives the CNC window by running its widgets' callbacks directly. SetUp opens the window over
// the fixture's start values, press finds a control by label and fires it, and spin reads a
// spinner back. The tests then compare the shared globals and the recorded messages with what was
// typed. Tests that need a model call setTube first, because the model-bound controls refuse
// without one. Without DISPLAY every test is skipped.
class CncWindowTest : public cnctest::CncTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the CNC window needs a display (set DISPLAY, e.g. an Xvfb)";
    CncTest::SetUp();
    showCncSimulationDialog();
    ASSERT_NE(gCncWindow, nullptr);
    Fl::check();
  }
  void TearDown() override {
    // GoogleTest still runs TearDown after a skip in SetUp, so the same check keeps it from
    // undoing a setup that never happened.
    if (!std::getenv("DISPLAY")) return;
    // A test may already have closed the window, which leaves the global null.
    if (gCncWindow) closeCncSimulationDialogCb(gCncWindow, nullptr);
    Fl::check();
    CncTest::TearDown();
  }
  // do_callback alone does not toggle a button as a real click does, so the wanted state is set
  // first. It matters for toggles such as "Run Gc". A failed ASSERT here leaves only this helper,
  // and the calling test goes on.
  static void press(const char* label, int checked = 1) {
    Fl_Widget* w = cncControl(label);
    ASSERT_NE(w, nullptr) << label;
    if (Fl_Button* b = dynamic_cast<Fl_Button*>(w)) b->value(checked);
    w->do_callback();
  }
  // A missing spinner gives -12345, which no test expects, so the comparison fails instead of
  // dereferencing null.
  static float spin(const char* label) {
    Fl_Spinner* s = cncSpinner(label);
    return s ? static_cast<float>(s->value()) : -12345.0f;
  }
};

struct SpinnerValue {
  const char* label;
  float value;
};
// The start values of the simulation (the fixture sets them before the window is built).
const SpinnerValue kStartValues[] = {
    {"C1 Radius", 5},  {"C1 Cut Depth", 2}, {"CL1-X", -10},         {"CL1-Y", 48},      {"CL1-Z", -5},
    {"C2 Radius", 5},  {"C2 Cut Depth", 2}, {"CL2-X", -30},         {"CL2-Y", 48},      {"CL2-Z", 0},
    {"C Angle", -30},  {"C Offset", 20},    {"Feedrate", 1},        {"Spindle Speed", 0.5f},
    {"Model Dia", 50}, {"Model length", 150}};

TEST_F(CncWindowTest, ShowsSixteenSpinnersWithTheStartValues) {
  EXPECT_EQ(gCncWindow->w(), 670);
  EXPECT_EQ(gCncWindow->h(), 360);
  EXPECT_STREQ(gCncWindow->label(), "CNC Cutting Simulation Module");
  for (const SpinnerValue& s : kStartValues) {
    ASSERT_NE(cncSpinner(s.label), nullptr) << s.label;
    EXPECT_FLOAT_EQ(spin(s.label), s.value) << s.label;
    // visible_r() also needs every parent to be visible, so this fails if the window itself is not
    // shown.
    EXPECT_TRUE(cncSpinner(s.label)->visible_r()) << s.label;
  }
  EXPECT_FALSE(cncControl("Enable Multi-threading")->active());
}

TEST_F(CncWindowTest, EveryControlRefusesWithoutAModel) {
  const char* const labels[] = {"Apply", "Load Tools", "Ball Mill", "End Mill", "Aligned Bit", "Rotated Bit",
                                "2-Tools - End Mill", "2-Tools - Ball Mill", "Top", "Default", "Generate Tool Path",
                                "Surfaces - On/Off", "Run Gc", "Smooth/Flat Rendering", "Reset Model",
                                "Reset Parameters", "Stop After 1 Finish Round", "Simulation - ON/OFF"};
  // The 9 differs from the start radius 5, so a control that read the spinners before refusing
  // would show up in gCutterRadius below.
  cncSpinner("C1 Radius")->value(9);
  for (const char* label : labels) {
    // Clearing on each turn makes the size check mean exactly one message per control.
    platform::testing::clearRecords();
    press(label);
    ASSERT_EQ(platform::testing::messages().size(), 1u) << label;
    EXPECT_EQ(platform::testing::messages()[0].text, "Why don't you import a triangular model first?") << label;
    EXPECT_EQ(platform::testing::messages()[0].caption, "Error") << label;
  }
  EXPECT_EQ(gSimulationOn, 0);
  EXPECT_EQ(gCutterRadius, 5);  // nothing was read from the spinners
}

// No model is set here: these two buttons must work without one, hence the empty message list at
// the end.
TEST_F(CncWindowTest, BothGraphButtonsOpenTheGraphsModule) {
  for (const char* label : {"Show X vs Y Graph - Back View", "Save Graphs"}) {
    press(label);
    ASSERT_NE(gGraphsWindow, nullptr) << label;
    EXPECT_STREQ(gGraphsWindow->label(), "Graphs Module") << label;
    EXPECT_TRUE(gGraphsWindow->shown()) << label;
    // Closing on each turn makes the second button open the module itself instead of finding it
    // already up.
    closeGraphsModuleDialogCb(gGraphsWindow, nullptr);
  }
  EXPECT_TRUE(platform::testing::messages().empty());
}

TEST_F(CncWindowTest, ApplyReadsParametersButNotLocationsAndToolChoiceShowsTheHeight) {
  setTube(0, 150, 12, 10);
  cncSpinner("C1 Radius")->value(6);
  cncSpinner("Feedrate")->value(3);
  cncSpinner("CL1-Y")->value(77);
  press("Apply");
  EXPECT_FLOAT_EQ(gCutterRadius, 6);
  EXPECT_FLOAT_EQ(gFeedRate, 3);
  // CL1-Y was set to 77, but Apply leaves the tool at its start height of 48.
  EXPECT_FLOAT_EQ(gToolY, 48);

  // The choice places the tool 20 above its cutting height and the spinner shows it, so
  // switching the simulation on starts from there.
  gToolPathCount = 5;
  press("Ball Mill");
  // Half the model diameter 50 is 25, plus the applied radius 6, minus cut depth 2, plus 20
  // clearance: 49.
  EXPECT_FLOAT_EQ(gToolY, 25 + 6 - 2 + 20);
  EXPECT_FLOAT_EQ(spin("CL1-Y"), gToolY);
  EXPECT_FLOAT_EQ(spin("CL1-Z"), 0);
  // The count was seeded with 5, so 0 shows that choosing a tool drops the recorded path.
  EXPECT_EQ(gToolPathCount, 0);
  EXPECT_EQ(gShowMillModel, 1);
  press("Simulation - ON/OFF", 1);
  EXPECT_EQ(gSimulationOn, 1);
  EXPECT_FLOAT_EQ(gToolY, 25 + 6 - 2 + 20);
  // Choosing a bit swaps the two model flags and moves CL1-Z from 0 to -5.
  press("Aligned Bit");
  EXPECT_EQ(gShowBitModel, 1);
  EXPECT_EQ(gShowMillModel, 0);
  EXPECT_FLOAT_EQ(spin("CL1-Z"), -5);
}

TEST_F(CncWindowTest, ResetParametersGivesTheDefaultsAndKeepsOffsetAndModelSize) {
  setTube(0, 150, 12, 10);
  const SpinnerValue changed[] = {{"C1 Radius", 7},  {"C1 Cut Depth", 3}, {"C2 Radius", 4},    {"C2 Cut Depth", 1},
                                  {"C Angle", 10},   {"C Offset", 12},    {"Feedrate", 9},     {"Spindle Speed", 2},
                                  {"Model Dia", 40}, {"Model length", 90}};
  // Apply is not pressed: Reset Parameters has to read the diameter, length and offset from the
  // spinners itself, or 40, 90 and 12 would be lost.
  for (const SpinnerValue& s : changed) cncSpinner(s.label)->value(s.value);
  gShowMillModel = 1;
  press("Reset Parameters");
  // D = 40 (read by the same press); C2 height uses r2 = 4, d2 = 1 from before the reset.
  const SpinnerValue expected[] = {
      {"C1 Radius", 5},  {"C1 Cut Depth", 2},     {"C2 Radius", 5},  {"C2 Cut Depth", 2},  {"C Angle", -30},
      {"C Offset", 12},  {"Feedrate", 1},         {"Spindle Speed", 0.5f}, {"Model Dia", 40}, {"Model length", 90},
      {"CL1-X", -10},    {"CL1-Y", 20 + 5 - 2},   {"CL1-Z", 0},      {"CL2-X", -22},       {"CL2-Y", 4 + 20 - 1 + 20},
      {"CL2-Z", 0}};
  // CL1-Y is 20 + 5 - 2 = 23 from the default radius and depth; the old 7 and 3 would give 24.
  // CL2-X follows the kept offset: -10 - 12 = -22, as the start value -30 is -10 - 20.
  for (const SpinnerValue& s : expected) EXPECT_FLOAT_EQ(spin(s.label), s.value) << s.label;
  EXPECT_FLOAT_EQ(gBitY, 5 + 20 - 2 + 20);
  EXPECT_FLOAT_EQ(gToolOffset, 12);
}

TEST_F(CncWindowTest, ClosingStopsSimulationRecordingAndToolDrawing) {
  setTube(0, 150, 12, 10);
  press("Simulation - ON/OFF", 1);
  gGenerateToolPath = 1;
  gToolsLoaded = 1;
  // The callback nulls gCncWindow, so the pointer is kept to query the window afterwards; the
  // object has to outlive its own close callback.
  Fl_Double_Window* win = gCncWindow;
  win->do_callback();
  EXPECT_EQ(gCncWindow, nullptr);
  EXPECT_FALSE(win->shown());
  EXPECT_EQ(gSimulationOn, 0);
  EXPECT_EQ(gGenerateToolPath, 0);
  EXPECT_EQ(gToolsLoaded, 0);
  // The spinners keep their last values after the close.
  EXPECT_FLOAT_EQ(spin("C1 Radius"), 5);
}

TEST_F(CncWindowTest, RunGcActsOnlyAfterAnImport) {
  setTube(0, 150, 12, 10);
  press("Run Gc", 1);
  // Nothing has been imported, so the press leaves the mode at 1. After an import the button works
  // inverted: on gives 0, off gives 1.
  EXPECT_EQ(gSimulateMode, 1);
  gToolPathImported = 1;
  press("Run Gc", 1);
  EXPECT_EQ(gSimulateMode, 0);
  press("Run Gc", 0);
  EXPECT_EQ(gSimulateMode, 1);
  // The flag is a global set by hand, so it is put back for the tests that follow.
  gToolPathImported = 0;
}

}  // namespace

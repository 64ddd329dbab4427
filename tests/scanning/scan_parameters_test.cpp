// The scan parameter callbacks, their reset with the scene, and the two output helpers.
#include "core/mesh_model.h"
#include "scanning/scan_parameters.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"

#include <FL/Fl_Choice.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Spinner.H>

#include <gtest/gtest.h>

namespace {

using ScanParameters = testsupport::ModelTest;

// There are two ways in: the radio callback reads the button's own label, the menu callback the
// text of the chosen item. The labels must be spelled exactly as unwrapMethodName gives them back,
// or the round trip in the loop fails.
TEST_F(ScanParameters, UnwrapMethodFollowsButtonLabelsAndMenuItems) {
  struct Case {
    const char* label;
    UnwrapMethod expected;
  } cases[] = {{"Flood-Fill", UnwrapMethod::FloodFill}, {"MultiLevel", UnwrapMethod::MultiLevel},
               {"Linear", UnwrapMethod::Linear},        {"Quality-G", UnwrapMethod::QualityGuided}};
  for (const Case& c : cases) {
    Fl_Round_Button button(0, 0, 10, 10, c.label);
    unwrapMethodRadioCb(&button, nullptr);
    EXPECT_EQ(gUnwrapMethod, c.expected) << c.label;
    EXPECT_STREQ(unwrapMethodName(gUnwrapMethod), c.label);
  }
  Fl_Choice menu(0, 0, 10, 10);
  menu.add("Quality-G");
  menu.add("Linear");
  menu.add("Quality");  // no method of that name: kept
  // Menu values count from zero, so 1 is "Linear" and 2 is the unknown "Quality".
  menu.value(1);
  unwrapMethodMenuCb(&menu, nullptr);
  EXPECT_EQ(gUnwrapMethod, UnwrapMethod::Linear);
  menu.value(2);
  unwrapMethodMenuCb(&menu, nullptr);
  EXPECT_EQ(gUnwrapMethod, UnwrapMethod::Linear);
  // The method is Linear here, so QualityGuided can only come from the reset.
  resetScene(true);
  EXPECT_EQ(gUnwrapMethod, UnwrapMethod::QualityGuided);
}

// The cases share the globals and must keep their order: the last one expects model 3 and flag 0
// because the fourth left them so.
TEST_F(ScanParameters, PhaseModelSetsTheCollimatingFlagForModelsFourAndFive) {
  struct Case {
    const char* item;
    bool accepted;
    int model, collimating;
  } cases[] = {{"   4 - Aligned Camera (Collimating)", true, 4, 1},
               {"   1 - Aligned Camera (Perspective)", true, 1, 0},
               {"   5 - Aligned Laser (Collimating)", true, 5, 1},
               {"   3 - Aligned Projector (Perspective)", true, 3, 0},
               {"1 - Aligned Camera (Perspective)", false, 3, 0}};  // without the three blanks: nothing changes
  for (const Case& c : cases) {
    EXPECT_EQ(selectPhaseModel(c.item), c.accepted) << c.item;
    EXPECT_EQ(gPhaseModel, c.model) << c.item;
    EXPECT_EQ(gPhaseModelCollimating, c.collimating) << c.item;
  }
  // The loop ends with model 3, so finding 2 proves that the reset wrote it.
  resetScene(true);
  EXPECT_EQ(gPhaseModel, 2);
  EXPECT_EQ(gPhaseModelCollimating, 0);
}

TEST_F(ScanParameters, ResidueSpinnerSetsTheThreshold) {
  Fl_Spinner spinner(0, 0, 60, 24);
  spinner.type(FL_FLOAT_INPUT);
  spinner.range(0, 1);
  spinner.value(0.04);
  setResidueThresholdCb(&spinner, nullptr);
  // The spinner holds a double and the threshold a float, so the comparison allows for float
  // rounding.
  EXPECT_FLOAT_EQ(gResidueThreshold, 0.04f);
  spinner.value(0.1);
  setResidueThresholdCb(&spinner, nullptr);
  EXPECT_FLOAT_EQ(gResidueThreshold, 0.1f);
}

TEST_F(ScanParameters, OutputsShowSizeAndResolution) {
  Fl_Output out(0, 0, 100, 60);
  // One ordinary value, one far too large and one negative. The large one is shown as 0.00 and
  // also set to 0 in the caller's array, while the negative one passes unchanged.
  float size[3] = {12.345f, 2e9f, -3.0f};
  showScannedSize(&out, size);
  EXPECT_STREQ(out.value(), "W=12.35 \nH=0.00 \nD=-3.00");
  EXPECT_EQ(size[1], 0.0f);
  // The same widget is used again: the new text must replace the three size lines.
  showCameraResolution(&out, 640, 480);
  EXPECT_STREQ(out.value(), "W=640  pixels\nH=480 pixels");
}

}  // namespace

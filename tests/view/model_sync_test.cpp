// The view's pull of the model's change marks: what the next frame shows after a command
// or a reader announced its changes (no window needed: without a GL context only the
// switches change).
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/support/test_support.h"
#include "view/model_sync.h"
#include "view/view_state.h"

#include <vector>

namespace {

using ModelSyncTest = testsupport::ModelTest;

TEST_F(ModelSyncTest, SwitchesFollowTheMarks) {
  struct Case {
    const char* name;
    std::vector<unsigned> marks;  // in this order before the frame
    int colorsOn, borderEdges;
  } cases[] = {
      {"colours shown", {kChangedColors | kShowColors}, 1, 0},
      {"colours hidden", {kHideColors}, 0, 0},
      {"the later colour wish wins", {kShowColors, kHideColors}, 0, 0},
      {"border lines computed", {kChangedBorderEdges}, 0, 1},
      {"positions only touch no switch", {kChangedPositions | kChangedNormals}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gColorsOn = gShowBorderEdges = 0;
    for (unsigned m : c.marks) markModelChanged(m);
    applyModelChanges();
    EXPECT_EQ(gColorsOn, c.colorsOn);
    EXPECT_EQ(gShowBorderEdges, c.borderEdges);
    EXPECT_EQ(pendingModelChanges(), 0u) << "the frame takes every mark";
  }
}

TEST_F(ModelSyncTest, ColourWishOfAReplacedModelDoesNotCarryOver) {
  // A coloured model announced its colours, then a new scene came before any frame.
  markModelChanged(kChangedColors | kShowColors);
  resetScene(true);
  applyModelChanges();
  EXPECT_EQ(gColorsOn, 0);
}

}  // namespace

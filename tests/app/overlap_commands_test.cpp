// The "Overlap Removal" window under a display: opened from Data Reduction, its widgets and
// start values, a further window per request, Apply thinning the model's two parts with
// the values of its own window, and the refusal while scanning.
#include "app/overlap_commands.h"
#include "tests/app/dialog_lookup.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <cstdlib>
#include <string>
#include <vector>

using platform::testing::messages;

namespace {

class OverlapDialogTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the overlap window needs a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    for (Fl_Double_Window* w : opened_)
      if (w && w->callback()) w->do_callback();
    Fl::check();
    gScanningOn = 0;
    ModelTest::TearDown();
  }
  Fl_Double_Window* open() {
    const Fl_Menu_Item* item = testsupport::submenuItem("&Data Reduction", "Overlap Points Removal/Merger");
    EXPECT_NE(item, nullptr);
    if (!item || !item->callback_) return nullptr;
    Fl_Spinner* before = gOverlapRadiusSpinner;
    item->callback_(nullptr, item->user_data_);
    Fl::check();
    if (gOverlapRadiusSpinner == before) return nullptr;
    auto* w = static_cast<Fl_Double_Window*>(gOverlapRadiusSpinner->window());
    opened_.push_back(w);
    return w;
  }
  std::vector<Fl_Double_Window*> opened_;
};

TEST_F(OverlapDialogTest, WidgetsAndStartValues) {
  Fl_Double_Window* w = open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::string(w->label()), "Overlap Removal");
  EXPECT_TRUE(w->shown());
  EXPECT_EQ(w->w(), 230);
  EXPECT_EQ(w->h(), 360);
  Fl_Spinner* s = gOverlapRadiusSpinner;
  EXPECT_EQ(std::string(s->label()), "Radius for Closest Points");
  EXPECT_EQ(s->x(), 60);
  EXPECT_EQ(s->y(), 30);
  EXPECT_DOUBLE_EQ(s->value(), 1.0);
  EXPECT_DOUBLE_EQ(s->minimum(), 0);
  EXPECT_DOUBLE_EQ(s->maximum(), 10000);
  EXPECT_DOUBLE_EQ(s->step(), 0.1);
  EXPECT_EQ(std::string(s->format()), "%.*f");
  EXPECT_EQ(std::string(s->tooltip()), "Specify radius value for closest points.");
  ASSERT_NE(gOverlapMergeButton, nullptr);
  EXPECT_EQ(gOverlapMergeButton->window(), w);
  EXPECT_EQ(std::string(gOverlapMergeButton->label()), "Merge using Average Method");
  EXPECT_EQ(gOverlapMergeButton->value(), 1);
  Fl_Widget* apply = testsupport::childLabelled(w, "Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->x(), 65);
  EXPECT_EQ(apply->y(), 320);

  // Every request opens a further window; the globals follow the newest.
  Fl_Double_Window* second = open();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, w);
  EXPECT_TRUE(w->shown());
  EXPECT_EQ(gOverlapRadiusSpinner->window(), second);
}

TEST_F(OverlapDialogTest, ApplyUsesTheValuesOfItsOwnWindow) {
  // Old part: two points; appended part: two points, one 0.3 from the old part's first.
  const std::vector<Vector3f> points = {{0, 0, 0}, {9, 0, 0}, {0, 0.3f, 0}, {20, 0, 0}};
  testsupport::setModel(points, {});
  gOldVertexCount = 2;

  Fl_Double_Window* first = open();
  ASSERT_NE(first, nullptr);
  Fl_Spinner* firstRadius = gOverlapRadiusSpinner;
  Fl_Light_Button* firstMerge = gOverlapMergeButton;
  firstRadius->value(0.5);
  firstMerge->value(0);  // removal
  Fl_Double_Window* second = open();
  ASSERT_NE(second, nullptr);
  gOverlapRadiusSpinner->value(0.1);  // would find nothing

  testsupport::childLabelled(first, "Apply")->do_callback();
  ASSERT_EQ(gVertexCount, 3);  // the old part's first point was removed
  EXPECT_EQ(gVertices[0], Vector3f(9, 0, 0));
  EXPECT_EQ(gOldVertexCount, 1);

  // The newest window's own values (radius 0.1) find nothing more.
  testsupport::childLabelled(second, "Apply")->do_callback();
  EXPECT_EQ(gVertexCount, 3);
  EXPECT_TRUE(messages().empty());
}

TEST_F(OverlapDialogTest, RefusedWhileScanning) {
  gScanningOn = 1;
  Fl_Spinner* before = gOverlapRadiusSpinner;
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(gOverlapRadiusSpinner, before);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  EXPECT_EQ(messages()[0].text.rfind("Stop scanning first", 0), 0u);
}

}  // namespace

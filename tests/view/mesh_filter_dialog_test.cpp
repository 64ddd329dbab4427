// The "Mesh Filter" dialog on a real display: what it shows, that one request builds one
// window, that its spinners set the filter and its buttons filter and reset the model.
#include "tests/support/test_support.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "editing/backup.h"
#include "editing/editing_state.h"
#include "editing/mesh_filter.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class MeshFilterDialogTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the dialog tests need an X display (Xvfb)";
    testsupport::ModelTest::SetUp();
    gMeshFilterAlpha = 80;
    gMeshFilterNeighbors = 11;
  }
  void TearDown() override {
    if (gMeshFilterWindow) {
      Fl_Double_Window* w = gMeshFilterWindow;
      w->do_callback();
      delete w;
    }
    testsupport::ModelTest::TearDown();
  }
  template <class W>
  static W* child(const char* label) {
    for (int i = 0; i < gMeshFilterWindow->children(); ++i) {
      Fl_Widget* c = gMeshFilterWindow->child(i);
      if (c->label() && std::strcmp(c->label(), label) == 0) return dynamic_cast<W*>(c);
    }
    return nullptr;
  }
};

// A flat 4 x 4 grid of points (9 cells, 18 triangles) and, beside it, one triangle standing up.
void setGridWithWall() {
  std::vector<Vector3f> v;
  std::vector<int> t;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) v.emplace_back(float(i), float(j), 0);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const int a = 4 * j + i;
      t.insert(t.end(), {a, a + 1, a + 5, a, a + 5, a + 4});
    }
  v.insert(v.end(), {Vector3f(0, 5, 0), Vector3f(3, 5, 0), Vector3f(3, 5, 2)});
  t.insert(t.end(), {16, 17, 18});
  testsupport::setModel(v, t);
}

TEST_F(MeshFilterDialogTest, ShowsItsSettingsOnceAndForgetsTheWindowWhenClosed) {
  gMeshFilterAlpha = 30;  // a value set in an earlier dialog
  showMeshFilterDialog(nullptr, nullptr);
  ASSERT_NE(gMeshFilterWindow, nullptr);
  Fl::check();
  Fl_Double_Window* first = gMeshFilterWindow;
  EXPECT_TRUE(first->shown());
  EXPECT_STREQ(first->label(), "Mesh Filter");
  EXPECT_EQ(first->w(), 230);
  EXPECT_EQ(first->h(), 360);

  struct Row {
    const char* label;
    double value;
    bool active;
  } rows[] = {{"Alpha", 80, true}, {"Beta", 5, false}, {"Neighbors", 11, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Fl_Spinner* s = child<Fl_Spinner>(r.label);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->value(), r.value);  // each new dialog starts from the first values
    EXPECT_EQ(s->active() != 0, r.active);
    EXPECT_NE(s->tooltip(), nullptr);
  }
  Fl_Button* reset = child<Fl_Button>("Reset");
  ASSERT_NE(reset, nullptr);
  EXPECT_STREQ(reset->tooltip(), "Reset model to its original shape.");
  EXPECT_EQ(gMeshFilterAlpha, 30.0f);  // the setting itself is kept until a spinner changes it

  showMeshFilterDialog(nullptr, nullptr);  // a second request while it is open
  EXPECT_EQ(gMeshFilterWindow, first);

  first->do_callback();  // the close box
  EXPECT_EQ(gMeshFilterWindow, nullptr);
  EXPECT_FALSE(first->shown());
  delete first;
}

TEST_F(MeshFilterDialogTest, SpinnersSetTheFilterAndTheButtonsFilterAndReset) {
  setGridWithWall();
  createBackupCb(nullptr, nullptr);
  showMeshFilterDialog(nullptr, nullptr);
  ASSERT_NE(gMeshFilterWindow, nullptr);
  Fl_Spinner* alpha = child<Fl_Spinner>("Alpha");
  Fl_Spinner* neighbors = child<Fl_Spinner>("Neighbors");
  ASSERT_TRUE(alpha && neighbors);
  alpha->value(60);
  alpha->do_callback();
  neighbors->value(0);
  neighbors->do_callback();
  EXPECT_EQ(gMeshFilterAlpha, 60.0f);
  EXPECT_EQ(gMeshFilterNeighbors, 0);

  child<Fl_Button>("Apply")->do_callback();
  EXPECT_EQ(gTriangleCount, 18);  // the standing triangle went, the flat grid stayed
  EXPECT_EQ(gVertexCount, 16);
  EXPECT_EQ(gPickedTriangleCount, 1);
  EXPECT_EQ(gBusyFiltering, 0);

  child<Fl_Button>("Reset")->do_callback();
  EXPECT_EQ(gTriangleCount, 19);
  EXPECT_EQ(gVertexCount, 19);
}

}  // namespace

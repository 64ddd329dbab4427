// The Data Reduction windows opened from the main menu: "Using Cutting Planes" builds the
// "Model Reduction" window whose Apply cuts the model with the window's depth, and the two
// pick-and-delete windows switch picking on and off and delete what was picked.
#include "app/main_menu.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "editing/cutting_reduction.h"
#include "editing/editing_state.h"
#include "editing/pick_delete.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The main menu row with this label, searched through the submenus.
const Fl_Menu_Item* findRow(const Fl_Menu_Item* m, const char* label) {
  for (; m && m->text; m = m->next()) {
    if (std::strcmp(m->text, label) == 0) return m;
    if (m->flags & FL_SUBMENU)
      if (const Fl_Menu_Item* found = findRow(m + 1, label)) return found;
  }
  return nullptr;
}
const Fl_Menu_Item* menuRow(const char* label) { return findRow(gMainMenuItems, label); }

// The widget of the window with this label (first match).
template <class W>
W* child(Fl_Group* group, const char* label) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* w = group->child(i);
    if (w->label() && std::strcmp(w->label(), label) == 0) return dynamic_cast<W*>(w);
  }
  return nullptr;
}

void runRow(const char* label) {
  const Fl_Menu_Item* row = menuRow(label);
  ASSERT_NE(row, nullptr) << label;
  ASSERT_TRUE(row->active()) << label;
  ASSERT_NE(row->callback(), nullptr) << label;
  row->do_callback(nullptr);
  Fl::check();
}

class DataReductionWindowsTest : public testsupport::ModelTest {
 protected:
  void TearDown() override {
    for (Fl_Double_Window** w : {&gModelReductionWindow, &gPickVerticesWindow, &gPickTrianglesWindow})
      if (*w) {
        (*w)->do_callback();  // close as the close box does
        (*w)->hide();
      }
    Fl::check();
    gPointPicked = 0;
    testsupport::ModelTest::TearDown();
  }
  // 36 sectors of a ring between radius 1 and 2 at z = 1.
  static void setRing() {
    std::vector<Vector3f> v;
    std::vector<int> t;
    const int n = 36;
    for (int k = 0; k < n; ++k) {
      const double a = 2 * M_PI * k / n;
      v.emplace_back(float(std::cos(a)), float(std::sin(a)), 1.0f);
      v.emplace_back(float(2 * std::cos(a)), float(2 * std::sin(a)), 1.0f);
    }
    for (int k = 0; k < n; ++k) {
      const int a = 2 * k, b = a + 1, c = 2 * ((k + 1) % n), d = c + 1;
      t.insert(t.end(), {a, b, d, a, d, c});
    }
    testsupport::setModel(v, t);
    gModelLoaded = 1;
  }
};

TEST_F(DataReductionWindowsTest, ModelReductionWindowCutsWithItsDepthAndIsBuiltOnce) {
  setRing();
  runRow("Using Cutting Planes");
  ASSERT_NE(gModelReductionWindow, nullptr);
  Fl_Double_Window* window = gModelReductionWindow;
  EXPECT_STREQ(window->label(), "Model Reduction");
  EXPECT_EQ(window->w(), 230);
  EXPECT_EQ(window->h(), 360);
  EXPECT_TRUE(window->shown());
  ASSERT_NE(gCuttingDepthSpinner, nullptr);
  ASSERT_NE(gCuttingPlanesToggle, nullptr);
  EXPECT_EQ(gCuttingDepthSpinner->value(), 0);
  EXPECT_EQ(gCuttingPlanesToggle->value(), 1);
  runRow("Using Cutting Planes");
  EXPECT_EQ(gModelReductionWindow, window) << "a second request brings the same window back";

  Fl_Button* apply = child<Fl_Button>(window, "Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->x(), 120);
  // A depth above the ring keeps nothing: the message, and the model stays.
  gPickPoint = Vector3f(1.5f, 0.1f, 1);
  gPointPicked = 1;
  gCuttingDepth = 1.0;  // about 57 degrees: a sixth of the ring's sectors
  gCuttingDepthSpinner->value(2);
  apply->do_callback();
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Triangles are not detected inside of cutting planes. Try again...");
  EXPECT_EQ(gTriangleCount, 72);
  // Below the ring: the wedge stays.
  gCuttingDepthSpinner->value(0);
  apply->do_callback();
  EXPECT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_GT(gTriangleCount, 0);
  EXPECT_LT(gTriangleCount, 72 / 4);
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  gCuttingDepth = 0.15;
}

TEST_F(DataReductionWindowsTest, PickWindowsSwitchPickingAndDeleteThePicked) {
  setRing();
  runRow("Remove Selected Points");
  ASSERT_NE(gPickVerticesWindow, nullptr);
  EXPECT_STREQ(gPickVerticesWindow->label(), "Pick And Delete Vertices");
  auto* on = child<Fl_Light_Button>(gPickVerticesWindow, "Press to ON");
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(child<Fl_Button>(gPickVerticesWindow, "Reset"), nullptr);
  on->value(1);
  on->do_callback();
  EXPECT_EQ(gSelectVerticesMode, 1);
  ASSERT_GE(gPickedVertexCapacity, gVertexCount);
  // Pick vertex 0 (inner ring at angle 0) by hand, as a frame's selection would.
  gPickedVertices[0] = gVertices[0].x, gPickedVertices[1] = gVertices[0].y, gPickedVertices[2] = gVertices[0].z;
  gPickedVertexCount = 1;
  child<Fl_Button>(gPickVerticesWindow, "Apply")->do_callback();
  EXPECT_EQ(gVertexCount, 71);
  EXPECT_EQ(gTriangleCount, 72 - 3) << "the three triangles around the vertex go";
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  // Closing the window switches picking off.
  gPickVerticesWindow->do_callback();
  EXPECT_EQ(gSelectVerticesMode, 0);
  EXPECT_EQ(gPickedVertices, nullptr);
  EXPECT_FALSE(gPickVerticesWindow->shown());

  runRow("Remove Selected Triangles");
  ASSERT_NE(gPickTrianglesWindow, nullptr);
  EXPECT_STREQ(gPickTrianglesWindow->label(), "Pick And Delete Triangles");
  EXPECT_NE(child<Fl_Button>(gPickTrianglesWindow, "Reset"), nullptr);
  auto* onT = child<Fl_Light_Button>(gPickTrianglesWindow, "Press to ON");
  onT->value(1);
  onT->do_callback();
  ASSERT_EQ(gSelectTrianglesMode, 1);
  gPickedTriangles[0] = 10;
  gPickedTriangleCount = 1;
  child<Fl_Button>(gPickTrianglesWindow, "Apply")->do_callback();
  EXPECT_EQ(gTriangleCount, 72 - 4);
  EXPECT_EQ(gPickedTriangleCount, 0);
  onT->value(0);
  onT->do_callback();
  EXPECT_EQ(gSelectTrianglesMode, 0);
}

}  // namespace

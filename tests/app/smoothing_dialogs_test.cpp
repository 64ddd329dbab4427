// The smoothing dialogs under a display: opened from the Mesh Smoothing menu, one window
// per filter, defaults on reopening, Apply with the values the widgets show, and the
// refusal while scanning.
#include "app/main_menu.h"
#include "app/smoothing_dialogs.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct DialogCase {
  const char* menuLabel;
  const char* title;
  Fl_Double_Window** window;
  SmoothingDialogWidgets* widgets;
  Fl_Callback* close;
  std::vector<double> defaults;  // spinner values in order
};

const DialogCase kDialogs[] = {
    {"Laplacian Smooth", "LapLacian Smoothing", &gLaplacianDialog, &gLaplacianWidgets, closeLaplacianDialogCb,
     {2}},
    {"Laplacian using Weighted Angle", "Weighted Angle Smoothing", &gWeightedAngleDialog, &gWeightedAngleWidgets,
     closeWeightedAngleDialogCb, {5, 0.9}},
    {"Laplacian HC-Smooth", "Laplacian-HC Smoothing", &gLaplacianHcDialog, &gLaplacianHcWidgets,
     closeLaplacianHcDialogCb, {5, 1.0, 0.5}},
    {"Taubin Smooth", "Taubin Smoothing", &gTaubinDialog, &gTaubinWidgets, closeTaubinDialogCb, {30, 0.5, -0.53}},
};

// The Mesh Smoothing item whose label starts with the text (the first is padded).
const Fl_Menu_Item* meshSmoothingItem(const std::string& label) {
  // The flat menu array: find the submenu title, then walk its items to the end marker.
  const Fl_Menu_Item* m = gMainMenuItems;
  int depth = 0;
  for (; depth >= 0; ++m) {
    if (!m->text) {
      --depth;
    } else if (m->flags & FL_SUBMENU) {
      if (std::string(m->text) == "&Mesh Smoothing") break;
      ++depth;
    }
  }
  if (depth < 0) return nullptr;
  for (++m; m->text; ++m)
    if (std::string(m->text).rfind(label, 0) == 0) return m;
  return nullptr;
}

class SmoothingDialogTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the smoothing dialogs need a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    for (const DialogCase& c : kDialogs)
      if (*c.window) c.close(*c.window, nullptr);
    Fl::check();
    ModelTest::TearDown();
  }
  static void open(const DialogCase& c) {
    const Fl_Menu_Item* item = meshSmoothingItem(c.menuLabel);
    ASSERT_NE(item, nullptr) << c.menuLabel;
    ASSERT_NE(item->callback_, nullptr) << c.menuLabel;
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
  static void pressApply(const DialogCase& c) {
    for (int i = 0; i < (*c.window)->children(); ++i) {
      Fl_Widget* w = (*c.window)->child(i);
      if (w->label() && std::string(w->label()) == "Apply") {
        w->do_callback();
        return;
      }
    }
    FAIL() << "no Apply button in " << c.title;
  }
};

// Grid 4 x 4 with its centre vertex raised by 1.
meshgen::Mesh bump() {
  meshgen::Mesh m = meshgen::grid(4, 4);
  m.vertices[12].z = 1.0f;
  return m;
}

// Height of the model's vertex at (x, y) (the first Apply renumbers the points by first
// use); NaN when there is none.
float heightAt(float x, float y) {
  for (int i = 0; i < gVertexCount; ++i)
    if (gVertices[i].x == x && gVertices[i].y == y) return gVertices[i].z;
  return std::nanf("");
}

TEST_F(SmoothingDialogTest, OneWindowPerFilterAndDefaultsOnReopening) {
  for (const DialogCase& c : kDialogs) {
    open(c);
    Fl_Double_Window* first = *c.window;
    ASSERT_NE(first, nullptr) << c.title;
    EXPECT_EQ(std::string(first->label()), c.title);
    EXPECT_TRUE(first->shown());
    for (std::size_t k = 0; k < c.defaults.size(); ++k)
      EXPECT_DOUBLE_EQ(c.widgets->spinners[k]->value(), c.defaults[k]) << c.title << " spinner " << k;
    ASSERT_NE(c.widgets->holdBorders, nullptr);
    EXPECT_EQ(c.widgets->holdBorders->value(), 1);

    // A second request keeps the window and what was typed into it.
    c.widgets->spinners[0]->value(7);
    c.widgets->holdBorders->value(0);
    open(c);
    EXPECT_EQ(*c.window, first) << c.title;
    EXPECT_DOUBLE_EQ(c.widgets->spinners[0]->value(), 7);

    // Closing forgets the values: the next window shows the defaults.
    c.close(first, nullptr);
    EXPECT_EQ(*c.window, nullptr);
    Fl::check();
    open(c);
    ASSERT_NE(*c.window, nullptr);
    EXPECT_DOUBLE_EQ(c.widgets->spinners[0]->value(), c.defaults[0]) << c.title;
    EXPECT_EQ(c.widgets->holdBorders->value(), 1);
  }
  // What the spinners show: whole iterations, reals with as many decimals as their step.
  auto shown = [](Fl_Spinner* s) { return std::string(static_cast<Fl_Input*>(s->child(0))->value()); };
  EXPECT_EQ(shown(gTaubinWidgets.spinners[0]), "30");
  EXPECT_EQ(shown(gTaubinWidgets.spinners[2]), "-0.5300");
  EXPECT_EQ(shown(gWeightedAngleWidgets.spinners[1]), "0.9000");
  // Several dialogs may be open at once.
  for (const DialogCase& c : kDialogs) EXPECT_NE(*c.window, nullptr) << c.title;
}

TEST_F(SmoothingDialogTest, ApplyUsesTheValuesShownNow) {
  const meshgen::Mesh m = bump();
  testsupport::setModel(m.vertices, m.triangles);
  const DialogCase& taubin = kDialogs[3];
  open(taubin);
  taubin.widgets->spinners[0]->value(1);
  pressApply(taubin);
  EXPECT_NEAR(heightAt(2, 2), 0.720833f, 1e-6);

  testsupport::setModel(m.vertices, m.triangles);
  const DialogCase& laplacian = kDialogs[0];
  open(laplacian);
  laplacian.widgets->spinners[0]->value(1);
  pressApply(laplacian);
  EXPECT_FLOAT_EQ(heightAt(2, 2), 0.0f);
  EXPECT_FLOAT_EQ(heightAt(2, 1), 1.0f / 6.0f);
  EXPECT_TRUE(platform::testing::messages().empty());
}

TEST_F(SmoothingDialogTest, ApplyWhileScanningWarnsAndLeavesTheMesh) {
  const meshgen::Mesh m = bump();
  testsupport::setModel(m.vertices, m.triangles);
  gScanningOn = 1;
  for (const DialogCase& c : kDialogs) {
    open(c);
    pressApply(c);
  }
  gScanningOn = 0;
  EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), m.vertices);
  ASSERT_EQ(platform::testing::messages().size(), 4u);
  for (const auto& message : platform::testing::messages()) {
    EXPECT_EQ(message.caption, "Warning");
    EXPECT_NE(message.text.find("Stop scanning first"), std::string::npos);
  }
}

}  // namespace

// The transform and Create dialogs under a display: a second request keeps the open
// window, Apply reads the spinners and part buttons, the Create dialogs install their
// meshes (the cylinder also sizes the CNC work-piece), and closing forgets the window.
#include "app/edit_dialogs.h"
#include "cnc/cnc_state.h"
#include "core/mesh_model.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using testsupport::setModel;

// Exercises the transform and Create dialogs by setting their widgets and firing Apply, then
// checking the global mesh. The helpers look controls up by label inside a given window, so each
// test first calls the matching show function, which fills that window's global. Dialogs in one
// test share the mesh, so later steps work on what earlier ones left. TearDown closes whatever is
// still open before the base fixture cleans up.
class EditDialogsTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the dialogs need a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    // The list copies the pointers before the loop starts, so callbacks that null the globals do
    // not disturb it. Dialogs that were not opened, or are already closed, are null and skipped.
    for (Fl_Double_Window* w : {gTranslateWindow, gRotateWindow, gScaleWindow, gCylinderWindow, gSphereWindow,
                                gRectangleWindow, gTorusWindow})
      if (w) w->do_callback();
    Fl::check();
    ModelTest::TearDown();
  }
};

// A null window gives null rather than a crash. Children without a label are passed over, since
// strcmp cannot take null.
Fl_Widget* control(Fl_Double_Window* w, const char* label) {
  for (int i = 0; w && i < w->children(); ++i)
    if (w->child(i)->label() && std::strcmp(w->child(i)->label(), label) == 0) return w->child(i);
  return nullptr;
}

// dynamic_cast turns null into null, so the one ASSERT catches both a missing control and one of
// another type.
void setSpinner(Fl_Double_Window* w, const char* label, double value) {
  auto* s = dynamic_cast<Fl_Spinner*>(control(w, label));
  ASSERT_NE(s, nullptr) << label;
  s->value(value);
}

// Sets the state only; value() does not run the button's callback, so no dialog logic reacts
// before Apply.
void setButton(Fl_Double_Window* w, const char* label, int on) {
  auto* b = dynamic_cast<Fl_Button*>(control(w, label));
  ASSERT_NE(b, nullptr) << label;
  b->value(on);
}

// Returns -1 for a missing button, which cannot be mistaken for off (0) or on (1).
int buttonValue(Fl_Double_Window* w, const char* label) {
  auto* b = dynamic_cast<Fl_Button*>(control(w, label));
  return b ? b->value() : -1;
}

void apply(Fl_Double_Window* w) {
  Fl_Widget* b = control(w, "Apply");
  ASSERT_NE(b, nullptr);
  b->do_callback();
  Fl::check();
}

TEST_F(EditDialogsTest, CreateDialogsInstallTheirMeshesWithDefaultValues) {
  struct Case {
    const char* name;
    void (*show)(Fl_Widget*, void*);
    // Holds the address of the global, because the window does not exist yet when the table is
    // built and the global must read null again after closing.
    Fl_Double_Window** window;
    const char* title;
    int vertices, triangles;
  } cases[] = {{"cylinder", showCylinderDialog, &gCylinderWindow, "Create a Cylinder", 74, 144},
               {"sphere", showSphereDialog, &gSphereWindow, "Create a Sphere", 258, 512},
               {"rectangle", showRectangleDialog, &gRectangleWindow, "Create a Rectangle", 8, 12},
               {"torus", showTorusDialog, &gTorusWindow, "Create a Torus", 900, 1800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.show(nullptr, nullptr);
    Fl_Double_Window* w = *c.window;
    ASSERT_NE(w, nullptr);
    c.show(nullptr, nullptr);
    EXPECT_EQ(*c.window, w);
    EXPECT_STREQ(w->label(), c.title);
    EXPECT_EQ(w->w(), 230);
    EXPECT_EQ(w->h(), 360);
    apply(w);
    // The counts fit closed surfaces: cylinder, sphere and box have 2V - 4 triangles (2 * 74 - 4 =
    // 144), the torus 2V (2 * 900 = 1800).
    EXPECT_EQ(gVertexCount, c.vertices);
    EXPECT_EQ(gTriangleCount, c.triangles);
    w->do_callback();
    EXPECT_EQ(*c.window, nullptr);
  }
}

TEST_F(EditDialogsTest, CylinderSizesTheWorkpieceAndRefusalsKeepTheModel) {
  showCylinderDialog(nullptr, nullptr);
  apply(gCylinderWindow);
  EXPECT_NEAR(gWorkpieceLength, 200, 1e-3);
  EXPECT_NEAR(gWorkpieceDiameter, 40, 0.1);
  setSpinner(gCylinderWindow, "Sides", 1e9);
  apply(gCylinderWindow);
  // An absurd side count must leave the 74-vertex cylinder in place.
  EXPECT_EQ(gVertexCount, 74);

  showSphereDialog(nullptr, nullptr);
  auto* iterations = dynamic_cast<Fl_Spinner*>(control(gSphereWindow, "No. of Iterations"));
  ASSERT_NE(iterations, nullptr);
  // The range is set so that it includes 7, the smallest count the dialog refuses.
  iterations->range(0, 10);
  iterations->value(7);
  apply(gSphereWindow);
  // Still the cylinder's 74 vertices: the refused sphere replaced nothing.
  EXPECT_EQ(gVertexCount, 74);
  ASSERT_FALSE(platform::testing::messages().empty());
  // Looks at the last message, since the cylinder's refusal above may have recorded one too.
  EXPECT_EQ(platform::testing::messages().back().text, "Iterations must be less than 7.");
}

TEST_F(EditDialogsTest, TranslateWithBothPartsMovesTheOldPartAndSwitchesNewOff) {
  setModel({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(5, 0, 0), Vector3f(6, 0, 0),
            Vector3f(5, 1, 0)},
           {0, 1, 2, 3, 4, 5});
  // Splits the mesh: vertices 0 to 2 are the old part, 3 to 5 the new one.
  gOldVertexCount = 3;
  showTranslateDialog(nullptr, nullptr);
  setSpinner(gTranslateWindow, "Z", 2);
  setButton(gTranslateWindow, "Old Mesh", 1);
  setButton(gTranslateWindow, "New Mesh", 1);
  apply(gTranslateWindow);
  EXPECT_EQ(buttonValue(gTranslateWindow, "New Mesh"), 0);
  EXPECT_EQ(buttonValue(gTranslateWindow, "Old Mesh"), 1);
  // Old vertex 0 rises from z = 0 to 2 while new vertex 3 stays at 0, so with both buttons on only
  // the old part moves.
  EXPECT_FLOAT_EQ(gVertices[0].z, 2);
  EXPECT_FLOAT_EQ(gVertices[3].z, 0);

  showRotateDialog(nullptr, nullptr);
  setSpinner(gRotateWindow, "X (deg)", 90);
  apply(gRotateWindow);
  EXPECT_NEAR(gVertices[2].z, -1, 1e-5);  // (0, 1, 2) turns to (0, 2, -1)
  EXPECT_NEAR(gVertices[2].y, 2, 1e-5);

  showScaleDialog(nullptr, nullptr);
  setSpinner(gScaleWindow, "Scaling Factor", 2);
  setButton(gScaleWindow, "New Mesh", 1);
  apply(gScaleWindow);
  // New vertex 4 goes from x = 6 to 12, and old vertex 1 keeps x = 1. The earlier turn about X
  // left both x values alone.
  EXPECT_NEAR(gVertices[4].x, 12, 1e-5);
  EXPECT_NEAR(gVertices[1].x, 1, 1e-5);
}

}  // namespace

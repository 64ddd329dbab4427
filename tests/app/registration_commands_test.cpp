// The two registration dialogs under a display: opened from Rendering > Batch Process,
// their widgets and start values, one window at a time, "Register Meshes" refused while
// scanning and "Mesh Registration" not, and Apply registering the batch list onto the model.
#include "app/registration_commands.h"
#include "tests/app/dialog_lookup.h"
#include "tests/reconstruction/object_list_fixture.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <cstdlib>
#include <string>

using platform::testing::messages;

namespace {

using testsupport::childLabelled;
using testsupport::SpinnerCase;

// The row of Rendering > Batch Process with exactly this label (the submenu holds a nested
// submenu before it, so the whole flat menu is walked).
const Fl_Menu_Item* batchProcessItem(const std::string& label) {
  // FLTK keeps nested menus in one flat array: a row with FL_SUBMENU opens a level and a row with
  // null text closes one. Entering a menu, its submenu and a nested submenu takes depth to 3, and
  // the end of the nested one brings it back to 2. The null row that ends the whole array takes
  // depth from 0 to -1, which stops the loop before it reads further.
  int depth = 0;
  for (const Fl_Menu_Item* m = gMainMenuItems; depth >= 0; ++m) {
    if (!m->text) {
      --depth;
      continue;
    }
    // Submenu titles are never returned, even when the text matches. Among ordinary rows the first
    // match in the whole menu wins, so a label looked up here must not occur earlier in another
    // menu.
    if (m->flags & FL_SUBMENU) ++depth;
    else if (label == m->text) return m;
  }
  return nullptr;
}

// The menu label and the window title are separate fields because they differ for the second
// dialog. The spinners use the shared SpinnerCase, whose `shows` part holds the expected position,
// values and texts.
struct DialogCase {
  const char* menuLabel;
  const char* title;
  Fl_Double_Window** window;
  int applyX;
  std::vector<SpinnerCase> spinners;
};

// The start value test changes spinners[1] of each row to its minimum, so that spinner's start
// value must differ from it: here 1 against 0 and 200 against 0.
const DialogCase kDialogs[] = {
    {"Register Meshes",
     "Register Meshes",
     &gRegisterMeshesDialog,
     120,
     {{&gRegisterIterationsSpinner, "Iterations", 20, 30, 100, 1, 100000, 1, "%.0f",
       "Specify the number of iterations you want to run."},
      {&gRegisterRadiusSpinner, "Overlap Radius", 20, 70, 1, 0, 10000, 0.1, "%.*f",
       "Specify the radius around a point for optimization. If the minimum distance between two patches is more "
       "than this value, then alignment may not occur. This value must be bigger than the minimum distance between "
       "two patches."},
      {&gRegisterThresholdSpinner, "Threshold", 20, 110, 0.5, 0, 10000, 0.1, "%.*f",
       "Specify the curvature threshold value. Lower value increases the accuracy."},
      {&gRegisterToleranceSpinner, "Tolerance", 20, 150, 0.0001, 0, 10000, 0.0001, "%.*f",
       "Specify the tolerance value."},
      {&gRegisterDeltaSpinner, "Delta", 20, 190, 0.8, 0, 10000, 0.1, "%.*f", "RSpecify the delta value."}}},
    {"Fast Register Meshes",
     "Mesh Registration",
     &gFastRegisterMeshesDialog,
     65,
     {{&gFastRegisterLandmarksSpinner, "N Iterations", 60, 70, 200, 1, 100000, 1, "%.0f",
       "Specify how many times do you want to run the optimization loop?"},
      {&gFastRegisterIterationsSpinner, "Optimization Iterations", 60, 120, 200, 0, 100000, 1, "%.0f",
       "Specify how many times do you want to run the optimization loop?"},
      {&gFastRegisterDistanceSpinner, "Maximum Distant", 60, 170, 0.0001, 0, 1, 0.0001, "%.*f",
       "Specify the maximum mean distance value for loop stopping criteria."}}},
};

class RegistrationDialogTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the registration dialogs need a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped the test, and then there is nothing of the base class
    // to undo.
    if (!std::getenv("DISPLAY")) return;
    // Each dialog is closed only if a test left it open, so the global pointers are null again for
    // the next test.
    if (gRegisterMeshesDialog) closeRegisterMeshesCb(gRegisterMeshesDialog, nullptr);
    if (gFastRegisterMeshesDialog) closeFastRegisterMeshesCb(gFastRegisterMeshesDialog, nullptr);
    Fl::check();
    gScanningOn = 0;
    // The batch list is shared state like the scanning flag; it is emptied so that no objects
    // carry over into the next test.
    objectlist::clearObjectList();
    ModelTest::TearDown();
  }
  // Runs the row's callback with its own user data, as choosing it in the menu would, but with a
  // null widget. A failed assertion leaves only this helper.
  static void open(const char* label) {
    const Fl_Menu_Item* item = batchProcessItem(label);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->callback_, nullptr);
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
};

TEST_F(RegistrationDialogTest, WidgetsAndStartValuesAndOneWindowAtATime) {
  for (const DialogCase& d : kDialogs) {
    SCOPED_TRACE(d.title);
    open(d.menuLabel);
    Fl_Double_Window* first = *d.window;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->label()), d.title);
    EXPECT_TRUE(first->shown());
    EXPECT_EQ(first->w(), 230);
    EXPECT_EQ(first->h(), 360);
    for (const SpinnerCase& c : d.spinners) testsupport::expectSpinner(c, first);
    Fl_Widget* apply = childLabelled(first, "Apply");
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->x(), d.applyX);
    EXPECT_EQ(apply->y(), 320);

    // A second request keeps the window and its values; closing forgets them.
    Fl_Spinner* changed = *d.spinners[1].spinner;
    // Moves the value away from its start, so a kept window and a rebuilt one can be told apart.
    changed->value(changed->minimum());
    open(d.menuLabel);
    EXPECT_EQ(*d.window, first);
    EXPECT_DOUBLE_EQ((*d.spinners[1].spinner)->value(), d.spinners[1].shows.minimum);
    // After this `first` and `changed` are not used again; the widgets are reached through the
    // globals, which must be null until the next opening.
    first->do_callback();
    EXPECT_EQ(*d.window, nullptr);
    EXPECT_EQ(*d.spinners[1].spinner, nullptr);
    open(d.menuLabel);
    ASSERT_NE(*d.window, nullptr);
    EXPECT_DOUBLE_EQ((*d.spinners[1].spinner)->value(), d.spinners[1].shows.value);
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(RegistrationDialogTest, OnlyTheCurvatureRegistrationIsRefusedWhileScanning) {
  gScanningOn = 1;
  open("Register Meshes");
  EXPECT_EQ(gRegisterMeshesDialog, nullptr);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  EXPECT_EQ(messages()[0].text,
            "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate Scanned "
            "PointCloud.");
  open("Fast Register Meshes");
  EXPECT_NE(gFastRegisterMeshesDialog, nullptr);
  // The records were not cleared since the refusal, so a count still at 1 means that opening the
  // second dialog gave no message.
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(RegistrationDialogTest, ApplyRegistersTheListAndShowsItAsTheModel) {
  vtkSmartPointer<vtkPolyData> shape = objectlist::ellipsoid(20);
  for (const DialogCase& d : kDialogs) {
    SCOPED_TRACE(d.title);
    testsupport::setUnitCubeModel();
    // The second object is a displaced copy of the first, so the right result is known:
    // registration has to bring it back onto `shape`. The list is set again for each dialog
    // because the one before has already moved its second object.
    objectlist::setObjectList({shape, objectlist::moved(shape, objectlist::smallMotion(3, 0.05, 0.03, -0.02))});
    open(d.menuLabel);
    // Called after the model and the list are set and just before Apply, so that the
    // kSceneReplaced bit tested below comes from Apply.
    takeModelChanges();
    Fl_Widget* apply = childLabelled(*d.window, "Apply");
    ASSERT_NE(apply, nullptr);
    apply->do_callback();
    EXPECT_EQ(gBusyRegistering, 0);
    // The unit cube is gone from the model: it now holds the points of both list objects.
    EXPECT_EQ(gVertexCount, 2 * shape->GetNumberOfPoints());
    EXPECT_EQ(gObjectPipelineCount, 2);
    EXPECT_TRUE(pendingModelChanges() & kSceneReplaced);
    // objectSurface counts from 0, so index 1 is the object the message calls "object 2".
    EXPECT_LT(objectlist::rmsPointDistance(objectlist::objectSurface(1), shape), 0.01);
    // The box says which object moved, how far, and what the model shows now.
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Done");
    const std::string& text = messages()[0].text;
    // rfind with position 0 can match only at the start, so this tests the beginning of the text.
    // Ending the pattern in "0." also demands a reported distance below 1.
    EXPECT_EQ(text.rfind("Registered 1 object onto the objects before them:\nobject 2: moved 0.", 0), 0u) << text;
    EXPECT_NE(text.find("% of the list's size) on average"), std::string::npos) << text;
    const std::string shows = "\nThe model now shows all 2 objects: " + std::to_string(gVertexCount) + " vertices, " +
                              std::to_string(gTriangleCount) + " triangles.";
    // Compares the end of the text with `shows`. The min keeps the start position from wrapping
    // below zero: a text of 10 characters gives position 0 and a plain mismatch, where the bare
    // subtraction would make substr throw.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), shows.size())), shows) << text;
    platform::testing::clearRecords();
  }
}

// Lists the registrations cannot work on: the box says why and the model stays.
TEST_F(RegistrationDialogTest, ApplyOnListsWithoutMeshesSaysNothingChanged) {
  vtkSmartPointer<vtkPolyData> shape = objectlist::ellipsoid(12);
  vtkSmartPointer<vtkPolyData> cloud = objectlist::pointsOnly(shape);
  // One list with the message expected from each of the two dialogs. An empty string means that
  // the list is not tried with that dialog.
  struct Case {
    const char* what;
    std::vector<vtkSmartPointer<vtkPolyData>> list;
    std::string registerMeshes, fastRegister;
  } cases[] = {
      {"one mesh",
       {shape},
       "Registration needs at least two meshes in the batch list (Batch Process > Import Meshes): nothing was "
       "changed.",
       "Registration needs at least two meshes in the batch list (Batch Process > Import Meshes): nothing was "
       "changed."},
      {"two point clouds",
       {cloud, cloud},
       "No object was registered: object 2 has no triangles to register (point clouds are registered by Register "
       "PointClouds).\nNothing was changed.",
       "The first object of the batch list has no triangles to register onto: nothing was changed."},
      {"a mesh and two point clouds",
       {shape, cloud, cloud},
       "No object was registered: objects 2 and 3 have no triangles to register (point clouds are registered by "
       "Register PointClouds).\nThe model now shows all 3 objects: " +
           std::to_string(3 * shape->GetNumberOfPoints()) + " vertices, " +
           std::to_string(shape->GetNumberOfPolys()) + " triangles.",
       ""},
  };
  for (const Case& c : cases) {
    for (const DialogCase& d : kDialogs) {
      // The address of the window pointer tells the dialogs apart, so the order of kDialogs does
      // not matter here.
      const std::string& want = d.window == &gRegisterMeshesDialog ? c.registerMeshes : c.fastRegister;
      if (want.empty()) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + d.title);
      // Put back for every run because the list with one mesh and two clouds ends with the model
      // showing its objects.
      testsupport::setUnitCubeModel();
      objectlist::setObjectList(c.list);
      open(d.menuLabel);
      // Cleared after opening, so the single message counted below can only come from Apply.
      platform::testing::clearRecords();
      Fl_Widget* apply = childLabelled(*d.window, "Apply");
      ASSERT_NE(apply, nullptr);
      apply->do_callback();
      EXPECT_EQ(gBusyRegistering, 0);
      ASSERT_EQ(messages().size(), 1u);
      EXPECT_EQ(messages()[0].text, want);
      // Both spellings are needed: the phrase follows a colon in some messages and starts a
      // sentence in another. The message for the mesh with two clouds contains neither, so its
      // caption and the cube are not checked.
      if (want.find("Nothing was changed") != std::string::npos ||
          want.find("nothing was changed") != std::string::npos) {
        EXPECT_EQ(messages()[0].caption, "Information");
        // The unit cube has 8 vertices, so any list shown as the model would change this count.
        EXPECT_EQ(gVertexCount, 8) << "the cube model stays";
      }
    }
  }
}

}  // namespace

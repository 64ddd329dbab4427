// Redraw on demand as a person sees it: with nothing changing the view draws no frame; a
// camera move, a switch, a model change or a click draws one at once; the spinning cube
// keeps frames coming until it is switched off. The frames come from the program's own
// event loop, as they do in the running program.
#include "tests/support/wait.h"
#include "tests/view/view_fixture.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "platform/platform.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scanner.h"
#include "view/frame_pacing.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/Fl.H>
#include <FL/glut.H>
#include <FL/Fl_Window.H>

#include <functional>
#include <string>

namespace viewtest {
namespace {

class FramePacingTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    setSwitch(kSwitchCube, false);
    gShowCube = 0;
    gAnimating = 0;
    setSphereModel(12, 24);
    settle();
  }

  // Runs the event loop for the given wall-clock time; returns the frames drawn meanwhile.
  unsigned long long framesDuring(double seconds) {
    const unsigned long long before = viewFramesDrawn();
    testsupport::pumpFor(seconds);
    return viewFramesDrawn() - before;
  }

  // Lets the frames asked for so far be drawn: the events pending are handled and the view
  // has no redraw outstanding.
  void settle() {
    testsupport::pumpFor(0.1);
    ASSERT_TRUE(testsupport::waitFor("the view's outstanding redraw", [] { return !gViewWindow->damage(); }));
  }

  // Frames drawn by the event loop for a change, waiting (within the deadline) for the first.
  unsigned long long framesAfter(const std::function<void()>& change) {
    const unsigned long long before = viewFramesDrawn();
    change();
    EXPECT_TRUE(testsupport::waitFor("a frame for the change", [&] { return viewFramesDrawn() > before; }));
    return viewFramesDrawn() - before;
  }

  // Waits for `count` more frames drawn by the event loop alone (an animation's).
  ::testing::AssertionResult framesFollow(unsigned long long count, const char* what) {
    const unsigned long long before = viewFramesDrawn();
    return testsupport::waitFor(what, [&] { return viewFramesDrawn() >= before + count; });
  }
};

TEST_F(FramePacingTest, NoFramesWhileNothingChangesAndOneAfterEachChange) {
  EXPECT_EQ(framesDuring(2.0), 0u) << "a still model is not drawn again and again";
  struct Change {
    const char* name;
    std::function<void()> apply;
  } changes[] = {
      {"camera turned", [] { gViewRotY += 15; }},
      {"camera moved back", [] { gViewDistance += 0.5f; }},
      {"switch turned on", [this] { setSwitch(kSwitchBoundingBox, true); }},
      {"model changed", [] { markModelChanged(kChangedColors); }},
      {"status text", [] { gStatusText = "Smoothing meshes (Please wait...)"; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(framesAfter(c.apply), 1u) << "the change is drawn at once";
    EXPECT_EQ(framesDuring(0.3), 0u) << "and then the view rests again";
  }
}

TEST_F(FramePacingTest, TheSpinningCubeAnimatesUntilItIsSwitchedOff) {
  setSwitch(kSwitchCube, true);
  // The switch is read by the frame the change asks for; the cube then keeps turning.
  const float angle = gCubeSpinAngle;
  EXPECT_TRUE(framesFollow(5, "five frames of the spinning cube"));
  EXPECT_NE(gCubeSpinAngle, angle);
  setSwitch(kSwitchCube, false);
  settle();
  EXPECT_EQ(framesDuring(0.5), 0u) << "no frames once nothing moves";
}

// A tick of the cube alone draws the scene kept from the last frame under the cube: the
// picture is the one a whole frame draws.
TEST_F(FramePacingTest, ACubeTickShowsTheSamePictureAsAWholeFrame) {
  setSwitch(kSwitchCube, true);
  gShowCube = 1;
  settle();
  auto frameAt = [](float angle, bool wholeScene) {
    gCubeSpinAngle = angle;
    if (wholeScene) markViewSceneChanged();
    gViewWindow->make_current();
    drawDisplayFrame();
    glFinish();
    Frame f;
    f.rgb.resize(3 * kWidth * kHeight);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
    return f;
  };
  const Frame whole = frameAt(30, true);
  const unsigned long long scenes = viewScenesDrawn();
  const Frame tick = frameAt(30, false);
  EXPECT_EQ(viewScenesDrawn(), scenes) << "the tick reused the scene";
  EXPECT_EQ(tick.differingPixels(whole), 0) << "and shows the same picture";
  const Frame turned = frameAt(75, false);
  EXPECT_GT(turned.differingPixels(whole), 0) << "the cube itself turns";

  // A camera change draws the scene again.
  gViewRotY += 20;
  EXPECT_TRUE(testsupport::waitFor("the scene drawn again", [&] { return viewScenesDrawn() > scenes; }));
  setSwitch(kSwitchCube, false);
  settle();
}

TEST_F(FramePacingTest, TheTurntableAnimatesWhileItRuns) {
  gAnimating = 1;
  scheduleViewAnimation();
  const float angle = gAnimationAngle;
  EXPECT_TRUE(framesFollow(5, "five frames of the turntable"));
  EXPECT_NE(gAnimationAngle, angle) << "the model turns";
  gAnimating = 0;
  settle();
  EXPECT_EQ(framesDuring(0.3), 0u);
}

// The virtual scanner shows its results here: a scanner that is set up but not capturing
// leaves the view at rest; a running capture keeps the steps coming.
TEST_F(FramePacingTest, AVirtualScannerAtRestLetsTheViewRest) {
  gVirtualScanRenderingOn = 1;
  gVirtualScanRunning = 0;
  gVirtualFrameDrawn = 0;
  settle();
  EXPECT_EQ(framesDuring(1.0), 0u) << "a set-up scanner with nothing to convert";
  gVirtualScanRunning = 1;
  scheduleViewAnimation();
  EXPECT_TRUE(framesFollow(5, "five steps of the running capture"));
  gVirtualScanRunning = 0;
  gVirtualScanRenderingOn = 0;
  gVirtualFrameDrawn = 0;
  settle();
}

}  // namespace
}  // namespace viewtest

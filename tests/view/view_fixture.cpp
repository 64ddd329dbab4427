/*
 * Draws real OpenGL frames in a window and turns the pixels read back into counts that tests can
 * compare. The first suite to run opens the window and later ones reuse it, while SetUp returns
 * the switches, the view size and the GL error state to a known start. A loader puts geometry into
 * the global model, drawFrame renders it and copies colour and depth into a Frame, and the Frame's
 * methods count pixels. GL calls need the view's context to be current, so SetUp and drawFrame
 * select it first.
 */
#include "tests/view/view_fixture.h"
#include "tests/support/wait.h"

#include "core/app_state.h"
#include "app/main_window.h"
#include "core/mesh_model.h"
#include "view/buffers.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Window.H>
#include <FL/glut.H>

#include <cmath>
#include <cstdlib>

namespace viewtest {
namespace {
Fl_Window* gTestWindow = nullptr;
}

int Frame::count(const std::function<bool(int, int, int)>& predicate) const {
  int n = 0;
  // Adding to i instead of subtracting from the unsigned size keeps an empty frame from wrapping
  // round; it simply counts 0.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (predicate(rgb[i], rgb[i + 1], rgb[i + 2])) ++n;
  return n;
}

// A pixel differs when at least one channel is off by more than 8: 100 against 108 is still equal,
// 109 is not. Only the length both frames share is compared.
int Frame::differingPixels(const Frame& other) const {
  int n = 0;
  for (size_t i = 0; i + 2 < rgb.size() && i + 2 < other.rgb.size(); i += 3)
    if (std::abs(rgb[i] - other.rgb[i]) > 8 || std::abs(rgb[i + 1] - other.rgb[i + 1]) > 8 ||
        std::abs(rgb[i + 2] - other.rgb[i + 2]) > 8)
      ++n;
  return n;
}

int Frame::coverage() const {
  int n = 0;
  for (float d : depth)
    if (d < 1.0f) ++n;
  return n;
}

// Compares whether a pixel is covered, not how deep it is, so a surface that moves nearer within
// the same outline counts 0.
int Frame::coverageDifference(const Frame& other) const {
  int n = 0;
  for (size_t i = 0; i < depth.size() && i < other.depth.size(); ++i)
    if ((depth[i] < 1.0f) != (other.depth[i] < 1.0f)) ++n;
  return n;
}

// A sphere of radius 1 around the origin: rings x segments quads, outward winding.
void setSphereModel(int rings, int segments) {
  const float pi = 3.14159265f;
  std::vector<Vector3f> v;
  std::vector<int> t;
  v.emplace_back(0, 1, 0);
  for (int r = 1; r < rings; ++r) {
    const float phi = pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      const float theta = 2 * pi * s / segments;
      // The minus on z makes growing theta run counter-clockwise seen from above, which the
      // triangle order below relies on to face outward.
      v.emplace_back(std::sin(phi) * std::cos(theta), std::cos(phi), -std::sin(phi) * std::sin(theta));
    }
  }
  v.emplace_back(0, -1, 0);
  const int south = static_cast<int>(v.size()) - 1;
  // Index 0 is the north pole and rings count from 1. The modulo closes the seam: with 8 segments
  // at(2, 3) is 12, and at(1, 8) is 1 again, the same as at(1, 0).
  auto at = [&](int ring, int s) { return 1 + (ring - 1) * segments + (s % segments); };
  for (int s = 0; s < segments; ++s) t.insert(t.end(), {0, at(1, s), at(1, s + 1)});
  for (int r = 1; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      t.insert(t.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      t.insert(t.end(), {at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  // The two ring vertices are swapped compared with the north cap, because this cap is seen from
  // below.
  for (int s = 0; s < segments; ++s) t.insert(t.end(), {south, at(rings - 1, s + 1), at(rings - 1, s)});
  testsupport::setModel(v, t);
  gModelLoaded = 1;
  gViewRotX = gViewRotY = gViewRotZ = 0;
}

void placeLightInEye(const float position[4]) {
  gViewWindow->make_current();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // OpenGL transforms a light position by the modelview matrix current at the call, so the
  // identity makes it an eye position. Push and pop keep the view's own matrix.
  glLoadIdentity();
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glPopMatrix();
}

void ViewTest::SetUpTestSuite() {
  if (gTestWindow) return;
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the view tests need an X display (Xvfb)";
  // With no current group, FLTK does not add the new buttons to whatever group was left open.
  Fl_Group::current(nullptr);
  for (int i = 0; i < kToolbarSwitchCount; ++i) gToolbarButtons[i] = new Fl_Check_Button(0, 0, 10, 10);
  Fl_Group::current(nullptr);
  gTestWindow = new Fl_Window(kWidth, kHeight + 25, "view test");
  gTestWindow->begin();
  createViewWindow(0, 25, kWidth, kHeight);
  gTestWindow->end();
  gTestWindow->show();
  EXPECT_TRUE(testsupport::waitShown(gTestWindow, "the view test's window"));
  testsupport::flushEvents();
}

void ViewTest::SetUp() {
  testsupport::ModelTest::SetUp();
  for (int i = 0; i < kToolbarSwitchCount; ++i) gToolbarButtons[i]->value(0);
  gViewWindow->make_current();
  gViewWidth = kWidth;
  gViewHeight = kHeight;
  // glGetError hands out one recorded error at a time, so it is drained here; otherwise drawFrame
  // would blame its frame for an older error.
  while (glGetError() != GL_NO_ERROR) {
  }
  resetFrameCounter();
}

void ViewTest::TearDown() {
  gViewWindow->make_current();
  testsupport::ModelTest::TearDown();
}

Frame ViewTest::drawFrame() {
  gViewWindow->make_current();
  drawViewFrame();
  glFinish();
  std::string switches;
  for (int i = 0; i < kToolbarSwitchCount; ++i) switches += toolbarSwitchOn(i) ? '1' : '0';
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "switches " << switches;
  Frame frame;
  frame.rgb.resize(3 * kWidth * kHeight);
  glReadBuffer(GL_BACK);
  // Rows are packed without padding to match the buffer size; the default alignment of 4 would
  // overrun it for a width such as 321.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
  frame.depth.resize(kWidth * kHeight);
  glReadPixels(0, 0, kWidth, kHeight, GL_DEPTH_COMPONENT, GL_FLOAT, frame.depth.data());
  return frame;
}

void ViewTest::loadCube() {
  testsupport::setUnitCubeModel();
  gModelLoaded = 1;
  deleteModelBuffers();
  createModelBuffers();
}

void ViewTest::loadCentredCubeFacingTheView() {
  std::vector<Vector3f> v = testsupport::cubeVertices();
  for (Vector3f& p : v) p = Vector3f(p.x - 0.5f, p.y - 0.5f, p.z - 0.5f);
  testsupport::setModel(v, testsupport::cubeTriangles());
  gModelLoaded = 1;
  deleteModelBuffers();
  createModelBuffers();
  gViewRotX = gViewRotY = gViewRotZ = 0;
  drawFrame();
}

void ViewTest::setSwitch(int index, bool on) { gToolbarButtons[index]->value(on ? 1 : 0); }

}  // namespace viewtest

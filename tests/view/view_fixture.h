// A real view window for the view tests: a top-level window holding the GLUT-style view
// (created before the window is shown, as the main window does), the fifteen toolbar
// switches, and helpers that draw a frame and read its pixels back.
#pragma once

#include "tests/support/test_support.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace viewtest {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

struct Frame {
  std::vector<std::uint8_t> rgb;  // kWidth x kHeight, bottom row first
  std::vector<float> depth;       // the same pixels; 1 where nothing was drawn
  std::array<int, 3> at(int x, int y) const {
    const std::uint8_t* p = &rgb[3 * (static_cast<size_t>(y) * kWidth + x)];
    return {p[0], p[1], p[2]};
  }
  int count(const std::function<bool(int r, int g, int b)>& predicate) const;
  int differingPixels(const Frame& other) const;
  // Pixels covered by depth-tested geometry, and those covered in one frame only.
  int coverage() const;
  int coverageDifference(const Frame& other) const;
};

// The mean colour of a set of pixels: add them, then finish.
struct MeanColour {
  int pixels = 0;
  double r = 0, g = 0, b = 0;
  void add(const std::array<int, 3>& p) {
    r += p[0], g += p[1], b += p[2];
    ++pixels;
  }
  void finish() {
    if (pixels > 0) r /= pixels, g /= pixels, b /= pixels;
  }
  double brightness() const { return (r + g + b) / 3; }
};

// Puts the view's light 0 at a position in eye coordinates (w = 0: a light from that
// direction) until the view's material is applied again.
void placeLightInEye(const float position[4]);

// A sphere of radius 1 around the origin (rings x segments quads, outward winding) put
// into the model as a loaded model, seen without rotation.
void setSphereModel(int rings, int segments);

class ViewTest : public testsupport::ModelTest {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Draws one frame into the back buffer; fails the test when GL reports an error.
  Frame drawFrame();
  // Puts the unit cube into the model as a loaded model with its buffers.
  void loadCube();
  // The same cube centred at the origin, seen straight from the front (no rotation); one
  // frame is drawn so that the picking matrices are those of this view.
  void loadCentredCubeFacingTheView();
  void setSwitch(int index, bool on);
};

}  // namespace viewtest

// Shading of the model as a person sees it: a lit sphere is bright where the light falls
// and dark where it does not, the same on the flat path (face normals, immediate mode),
// the smooth path over buffer objects and the smooth path of a model whose buffers were
// never made (a model read before the window had a GL context); vertex colours show on
// every path.
#include "tests/view/view_fixture.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/services.h"
#include "view/buffers.h"
#include "view/lights.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace viewtest {
namespace {

// Mean brightness and mean colour of the covered pixels of one region of the sphere's
// image, the region given in units of the image's radius around its centre.
using Region = MeanColour;

struct SphereImage {
  double cx = 0, cy = 0, radius = 0;
  int covered = 0;
};

SphereImage locateSphere(const Frame& f) {
  SphereImage s;
  int x0 = kWidth, x1 = -1, y0 = kHeight, y1 = -1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (f.depth[static_cast<size_t>(y) * kWidth + x] < 1.0f) {
        ++s.covered;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  if (s.covered == 0) return s;
  s.cx = (x0 + x1) / 2.0;
  s.cy = (y0 + y1) / 2.0;
  s.radius = (x1 - x0 + 1) / 2.0;
  return s;
}

// Pixels whose offset (dx, dy) from the centre, in radii, the predicate accepts.
template <class Inside>
Region measure(const Frame& f, const SphereImage& s, Inside inside) {
  Region region;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (f.depth[static_cast<size_t>(y) * kWidth + x] >= 1.0f) continue;
      const double dx = (x - s.cx) / s.radius, dy = (y - s.cy) / s.radius;
      if (!inside(dx, dy)) continue;
      region.add(f.at(x, y));
    }
  region.finish();
  return region;
}

// The lit and the shadowed part of the sphere for one light.
struct LightCase {
  const char* name;
  float position[4];  // eye coordinates; w = 0: a light from that direction
  bool (*lit)(double dx, double dy);
  bool (*shadowed)(double dx, double dy);
};

bool centreDisc(double dx, double dy) { return dx * dx + dy * dy < 0.3 * 0.3; }
bool rimRing(double dx, double dy) {
  const double d = std::sqrt(dx * dx + dy * dy);
  return d > 0.8 && d < 0.92;
}
bool leftSide(double dx, double dy) { return dx < -0.35 && dx * dx + dy * dy < 0.85 * 0.85; }
bool rightSide(double dx, double dy) { return dx > 0.35 && dx * dx + dy * dy < 0.85 * 0.85; }

const LightCase kLights[] = {
    // The view's own light, from the camera: the middle faces it, the rim turns away.
    {"headlight", {0.5f, 0.5f, 10000, 0}, centreDisc, rimRing},
    // A light from the left and a little in front.
    {"light from the left", {-1, 0, 0.3f, 0}, leftSide, rightSide},
};

enum class Path { Flat, SmoothBuffers, SmoothWithoutBuffers };
const char* pathName(Path p) {
  return p == Path::Flat ? "flat" : p == Path::SmoothBuffers ? "smooth (buffers)" : "smooth (no buffers)";
}
const Path kPaths[] = {Path::Flat, Path::SmoothBuffers, Path::SmoothWithoutBuffers};

class ShadingTest : public ViewTest {
 protected:
  void TearDown() override {
    applyMaterial(gDefaultMaterial);  // puts light 0 back where the view keeps it
    ViewTest::TearDown();
  }

  static void placeLight(const float position[4]) { placeLightInEye(position); }

  // One frame of the sphere on the given path.
  Frame drawOn(Path path) {
    setSwitch(kSwitchSmooth, path != Path::Flat);
    deleteModelBuffers();
    if (path != Path::SmoothWithoutBuffers) createModelBuffers();
    if (gVertexColors && path != Path::SmoothWithoutBuffers) createColorBuffer(gVertexCount);
    return drawFrame();
  }
};

TEST_F(ShadingTest, LitSideIsBrighterThanShadowedSideOnEveryPath) {
  setSphereModel(24, 48);
  for (const LightCase& light : kLights) {
    double litReference = -1, shadowReference = -1;
    for (Path path : kPaths) {
      SCOPED_TRACE(std::string(light.name) + ", " + pathName(path));
      gViewWindow->make_current();
      placeLight(light.position);
      const Frame f = drawOn(path);
      const SphereImage s = locateSphere(f);
      ASSERT_GT(s.covered, 3000) << "the sphere is on screen";
      const Region lit = measure(f, s, light.lit);
      const Region shadow = measure(f, s, light.shadowed);
      ASSERT_GT(lit.pixels, 100);
      ASSERT_GT(shadow.pixels, 100);
      EXPECT_GT(lit.brightness(), 90) << "the lit side is not dark";
      EXPECT_GT(lit.brightness(), shadow.brightness() + 60)
          << "lit " << lit.brightness() << ", shadowed " << shadow.brightness();
      // Grey material, white light: no colour cast.
      EXPECT_NEAR(lit.r, lit.b, 12);
      EXPECT_NEAR(lit.g, lit.b, 12);
      if (litReference < 0) {
        litReference = lit.brightness();
        shadowReference = shadow.brightness();
      } else {
        EXPECT_NEAR(lit.brightness(), litReference, 25) << "lit side as bright as on the flat path";
        EXPECT_NEAR(shadow.brightness(), shadowReference, 25) << "shadowed side as on the flat path";
      }
    }
  }
}

TEST_F(ShadingTest, RedVertexColoursAreRedAndShadedOnEveryPath) {
  setSphereModel(16, 32);
  ensureVertexColors();
  for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(1, 0, 0, 1);
  markModelChanged(kChangedColors | kShowColors);
  const LightCase& light = kLights[1];
  for (Path path : kPaths) {
    SCOPED_TRACE(pathName(path));
    gViewWindow->make_current();
    placeLight(light.position);
    const Frame f = drawOn(path);
    const SphereImage s = locateSphere(f);
    ASSERT_GT(s.covered, 3000);
    const Region lit = measure(f, s, light.lit);
    const Region shadow = measure(f, s, light.shadowed);
    EXPECT_GT(lit.r, 150) << "red where the light falls";
    EXPECT_LT(lit.g, 60);
    EXPECT_LT(lit.b, 60);
    EXPECT_GT(lit.r, shadow.r + 60) << "and darker red away from it";
  }
  {
    SCOPED_TRACE("smooth, colour buffer not covering the model");
    setSwitch(kSwitchSmooth, true);
    deleteModelBuffers();
    createModelBuffers();
    createColorBuffer(0);
    gViewWindow->make_current();
    placeLight(light.position);
    glColor4f(0, 0, 1, 1);  // the colour an earlier drawing step left current
    const Frame f = drawFrame();
    const Region lit = measure(f, locateSphere(f), light.lit);
    EXPECT_GT(lit.r, 150) << "the model's colours, not a colour left behind";
    EXPECT_LT(lit.b, 60);
  }
  // Colours off: the grey material again, on the buffer path too.
  markModelChanged(kHideColors);
  placeLight(light.position);
  const Frame grey = drawOn(Path::SmoothBuffers);
  const Region lit = measure(grey, locateSphere(grey), light.lit);
  EXPECT_GT(lit.g, 100);
  EXPECT_NEAR(lit.r, lit.g, 12);
}

}  // namespace
}  // namespace viewtest

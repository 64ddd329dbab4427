// Flat shading from buffer objects draws through the flat shading program over the model's
// own buffers: the picture is the one the corners drawn one by one with their face's
// normal give (lights, materials, vertex colours, one- or two-sided lighting), on a coarse
// sphere at a scanner's scale where every facet shows; no per-corner copy of the model is
// made; a change of the model shows in the next frame; a shader program of the user's
// still gets the face normal at every corner.
#include "tests/view/view_fixture.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "platform/platform.h"
#include "view/buffers.h"
#include "view/draw_model.h"
#include "view/lights.h"
#include "view/shaders.h"
#include "view/vertex_colors.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace viewtest {
namespace {

// Pixels covered in both frames whose colours differ by more than `tolerance` in a channel.
int differingCovered(const Frame& a, const Frame& b, int tolerance) {
  int n = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = static_cast<size_t>(y) * kWidth + x;
      if (a.depth[i] >= 1.0f || b.depth[i] >= 1.0f) continue;
      const auto p = a.at(x, y), q = b.at(x, y);
      if (std::abs(p[0] - q[0]) > tolerance || std::abs(p[1] - q[1]) > tolerance || std::abs(p[2] - q[2]) > tolerance)
        ++n;
    }
  return n;
}

// A sphere of radius 0.05 (a scanned part's size) with facets large enough to see. Open:
// without the half facing the viewer, so its inside (the back faces) shows.
void installCoarseSphere(bool open = false) {
  setSphereModel(10, 20);
  std::vector<Vector3f> v(gVertices, gVertices + gVertexCount);
  std::vector<int> t;
  for (int i = 0; i < gTriangleCount; ++i) {
    const int* c = gTriangles + 3LL * i;
    if (open && v[c[0]].z + v[c[1]].z + v[c[2]].z > 0) continue;
    t.insert(t.end(), c, c + 3);
  }
  for (Vector3f& p : v) p = Vector3f(p.x * 0.05f, p.y * 0.05f, p.z * 0.05f);
  testsupport::setModel(v, t);
  gModelLoaded = 1;
  gViewDistance = 0;
  gViewPanX = gViewPanY = 0;
  gViewRotX = open ? 0 : 20;
  gViewRotY = open ? 0 : 30;
  gViewRotZ = 0;
}

// Vertex colours that change along the model, so a triangle's corners differ.
void paintVertices() {
  newColorArray();
  for (int i = 0; i < gVertexCount; ++i) {
    const float s = 0.5f + 0.5f * gVertices[i].x / 0.05f, u = 0.5f + 0.5f * gVertices[i].y / 0.05f;
    gVertexColors[i] = ColorRGBA(s, 0.3f + 0.5f * u, 1.0f - s, 1.0f);
  }
  markModelChanged(kChangedColors | kShowColors);
}

enum class Way { Program, CornerBuffers, CornerByCorner };

class FlatShadingTest : public ViewTest {
 protected:
  void TearDown() override {
    removeShaderProgram();
    view_testing::useFlatCornerBuffers(true);
    view_testing::useFlatShadingProgram(true);
    setSwitch(kSwitchHiddenLines, false);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_FALSE);
    applyMaterial(gDefaultMaterial);
    ViewTest::TearDown();
  }

  Frame drawFlat(Way way) {
    setSwitch(kSwitchSmooth, false);
    gViewWindow->make_current();
    deleteModelBuffers();
    createModelBuffers();
    if (gVertexColors) createColorBuffer(gVertexCount);
    view_testing::useFlatCornerBuffers(way != Way::CornerByCorner);
    view_testing::useFlatShadingProgram(way == Way::Program);
    return drawFrame();
  }
};

struct LookCase {
  const char* name;
  MaterialRecord material;
  float light[4];  // light 0 in eye coordinates
  bool colours, oneSided, localViewer, open;
  // Largest channel difference from the corner-by-corner picture. With vertex colours the
  // corners clamp their lit colour before it blends across the triangle and the program
  // clamps each pixel: the two part only by a few levels, where a corner is saturated.
  int tolerance;
};
const MaterialRecord kShiny = {{0.1f, 0.05f, 0.05f, 1}, {0.7f, 0.4f, 0.3f, 1}, {0.9f, 0.9f, 0.9f, 1}, 12};
const MaterialRecord kAmbient = {{0.35f, 0.35f, 0.35f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.3f, 0.3f, 0.3f, 1}, 20};
const LookCase kLooks[] = {
    {"default material, light from the front", gDefaultMaterial, {0.5f, 0.5f, 1, 0}, false, false, false, false, 3},
    {"shiny material, light from the upper left", kShiny, {-1, 1, 0.5f, 0}, false, false, false, false, 3},
    {"vertex colours over an ambient material", kAmbient, {1, 0.2f, 0.4f, 0}, true, false, false, false, 12},
    {"near viewer", kShiny, {0.2f, 0.1f, 1, 0}, false, false, true, false, 3},
    {"inside of an open sphere, two-sided", kShiny, {0.2f, 0.3f, 1, 0}, false, false, false, true, 3},
    {"inside of an open sphere, one-sided", kShiny, {0.2f, 0.3f, -1, 0}, false, true, false, true, 3},
};

TEST_F(FlatShadingTest, ProgramGivesTheCornerByCornerPicture) {
  for (const LookCase& c : kLooks) {
    SCOPED_TRACE(c.name);
    installCoarseSphere(c.open);
    // Back faces are culled unless Hidden Lines is on.
    setSwitch(kSwitchHiddenLines, c.open);
    drawFrame();  // the new model is in place
    if (c.colours) paintVertices();
    gViewWindow->make_current();
    applyMaterial(c.material);
    placeLightInEye(c.light);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, c.oneSided ? GL_FALSE : GL_TRUE);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, c.localViewer ? GL_TRUE : GL_FALSE);
    const Frame reference = drawFlat(Way::CornerByCorner);
    const Frame program = drawFlat(Way::Program);
    const Frame corners = drawFlat(Way::CornerBuffers);
    const int covered = reference.coverage();
    ASSERT_GT(covered, 5000) << "the sphere fills a good part of the view";
    EXPECT_LT(program.coverageDifference(reference), covered / 200) << "the same outline";
    EXPECT_LT(differingCovered(program, reference, c.tolerance), covered / 100) << "the same lit colours";
    EXPECT_LT(differingCovered(corners, reference, 3), covered / 100) << "corner buffers: the same lit colours";
    if (c.colours) {
      // The colours run from blue on one side to red on the other.
      EXPECT_GT(program.count([](int r, int, int b) { return r > b + 40; }), covered / 10);
      EXPECT_GT(program.count([](int r, int, int b) { return b > r + 40; }), covered / 10);
    }
  }
  // The facets show: smooth shading of the same sphere is another picture.
  installCoarseSphere();
  setSwitch(kSwitchHiddenLines, false);
  gColorsOn = 0;
  applyMaterial(gDefaultMaterial);
  const Frame flat = drawFlat(Way::Program);
  setSwitch(kSwitchSmooth, true);
  const Frame smooth = drawFrame();
  EXPECT_GT(differingCovered(flat, smooth, 3), flat.coverage() / 5) << "flat is faceted, smooth is not";
}

TEST_F(FlatShadingTest, DrawsFromTheModelBuffersAndFollowsModelChanges) {
  installCoarseSphere();
  const Frame before = drawFlat(Way::Program);
  EXPECT_EQ(flatCornerBuffers().positions, 0u) << "no per-corner copy of the model is made";
  EXPECT_EQ(flatCornerBuffers().triangles, 0);
  // The model shrinks to half its size, as an edit announces it; the next frame shows it.
  for (int i = 0; i < gVertexCount; ++i)
    gVertices[i] = Vector3f(gVertices[i].x * 0.5f, gVertices[i].y * 0.5f, gVertices[i].z * 0.5f);
  markModelChanged(kChangedPositions);
  const Frame after = drawFrame();
  ASSERT_GT(before.coverage(), 5000);
  EXPECT_NEAR(after.coverage(), before.coverage() / 4.0, before.coverage() / 20.0) << "the smaller model is drawn";
}

TEST_F(FlatShadingTest, UserShaderProgramGetsTheFaceNormalAtEveryCorner) {
  installCoarseSphere();
  EXPECT_TRUE(platform::ensureInstallRoot());
  gViewWindow->make_current();
  enableDefaultShader();
  ASSERT_NE(gShaderProgram, 0u) << "the default shader is installed with the program";
  const Frame withShader = drawFlat(Way::Program);
  EXPECT_GT(flatCornerBuffers().triangles, 0) << "the shader reads normals from the corner buffers";
  // Each facet is one colour under the shader too: facets differ from the smooth picture.
  setSwitch(kSwitchSmooth, true);
  const Frame smooth = drawFrame();
  EXPECT_GT(differingCovered(withShader, smooth, 3), withShader.coverage() / 5);
}

}  // namespace
}  // namespace viewtest

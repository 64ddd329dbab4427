// Lights and materials as a person sees them: the Rendering > Material items of the real
// menu set the GL material of their row, "22.  NoNe" draws the model black, "0.   My Mat"
// teal; the Lighting window shows which lights are really on, switches them (the lit side
// follows) and resets their colours; a light colour tints the model; "Add Optimized
// Shines" lasts until the next material; random object colours give each object its own.
#include "tests/view/view_fixture.h"

#include "tests/support/wait.h"

#include "app/main_menu.h"
#include "app/material_commands.h"
#include "core/app_state.h"
#include "core/services.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/object_list.h"
#include "platform/platform.h"
#include "view/buffers.h"
#include "view/lighting_dialog.h"
#include "view/lights.h"
#include "view/shaders.h"
#include "view/vertex_colors.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/glut.H>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace viewtest {
namespace {

struct Brightness {
  double r = 0, g = 0, b = 0;
  int pixels = 0;
  double mean() const { return (r + g + b) / 3; }
};

// Mean colour of the covered pixels whose x lies in [x0, x1) of the image.
Brightness meanColour(const Frame& f, int x0, int x1) {
  Brightness m;
  for (int y = 0; y < kHeight; ++y)
    for (int x = x0; x < x1; ++x) {
      if (f.depth[static_cast<size_t>(y) * kWidth + x] >= 1.0f) continue;
      const std::array<int, 3> p = f.at(x, y);
      m.r += p[0];
      m.g += p[1];
      m.b += p[2];
      ++m.pixels;
    }
  if (m.pixels) {
    m.r /= m.pixels;
    m.g /= m.pixels;
    m.b /= m.pixels;
  }
  return m;
}

std::array<float, 4> material(GLenum what) {
  std::array<float, 4> v{};
  glGetMaterialfv(GL_FRONT, what, v.data());
  return v;
}
std::array<float, 4> light(int index, GLenum what) {
  std::array<float, 4> v{};
  glGetLightfv(GL_LIGHT0 + index, what, v.data());
  return v;
}
void expectNear(const std::array<float, 4>& actual, const std::array<float, 4>& wanted, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], wanted[i], 1e-5) << what << " component " << i;
}

class LightsMaterialsTest : public ViewTest {
 protected:
  static void SetUpTestSuite() {
    ViewTest::SetUpTestSuite();
    if (!menuBar_) {
      Fl_Group::current(nullptr);
      menuBar_ = new Fl_Menu_Bar(0, 0, 100, 20);
      installMainMenu(menuBar_);
    }
  }
  void SetUp() override {
    ViewTest::SetUp();
    view_testing::clearColorChooserRecords();
    gLightEnabled[0] = 1;
    for (int i = 1; i < 5; ++i) gLightEnabled[i] = 0;
  }
  void TearDown() override {
    closeLightingDialogCb(nullptr, nullptr);
    view_testing::clearColorChooserRecords();
    gLightEnabled[0] = 1;
    for (int i = 1; i < 5; ++i) gLightEnabled[i] = 0;
    gViewWindow->make_current();
    applyMaterial(gDefaultMaterial);
    ViewTest::TearDown();
  }
  // Picks the main menu's item of that label, as a click does.
  static void pick(const char* label) {
    for (const Fl_Menu_Item* m = menuBar_->menu(); m && (m->text || m[1].text); ++m) {
      if (m->text && std::strcmp(m->text, label) == 0) {
        ASSERT_TRUE(m->active()) << label << " is active";
        menuBar_->picked(m);
        return;
      }
    }
    FAIL() << "no menu item " << label;
  }
  // A lit sphere drawn on the flat or the buffer path, light 0 as the view keeps it.
  Frame sphereFrame(bool smooth) {
    setSwitch(kSwitchSmooth, smooth);
    deleteModelBuffers();
    createModelBuffers();
    if (gVertexColors) createColorBuffer(gVertexCount);
    return drawFrame();
  }
  static Fl_Menu_Bar* menuBar_;
};
Fl_Menu_Bar* LightsMaterialsTest::menuBar_ = nullptr;

TEST_F(LightsMaterialsTest, MenuMaterialsBecomeTheGlMaterialAndReplaceTheLightRig) {
  struct Case {
    const char* label;
    std::array<float, 4> ambient, diffuse, specular;
    float shininess;
  } cases[] = {
      {"2.   Aluminium", {0.25f, 0.25f, 0.25f, 1}, {0.4f, 0.4f, 0.4f, 1}, {0.5774597f, 0.5774597f, 0.5774597f, 1}, 25.800003f},
      {"22.  NoNe", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
      {"14.  Emerald", {0.0215f, 0.1745f, 0.0215f, 0.55f}, {0.07568f, 0.61424f, 0.07568f, 0.55f}, {0.633f, 0.727811f, 0.633f, 0.55f}, 76.8f},
      {"1.   Diffused", {0, 0, 0, 1}, {0.6f, 0.6f, 0.6f, 1}, {0.4f, 0.4f, 0.4f, 1}, 32},
      {"20.  Black_Rubber", {0.02f, 0.02f, 0.02f, 1}, {0.01f, 0.01f, 0.01f, 1}, {0.4f, 0.4f, 0.4f, 1}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    setLightDiffuse(3, 1, 0, 0);  // a colour of the Lighting window, undone by any material
    pick(c.label);
    gViewWindow->make_current();
    expectNear(material(GL_AMBIENT), c.ambient, "ambient");
    expectNear(material(GL_DIFFUSE), c.diffuse, "diffuse");
    expectNear(material(GL_SPECULAR), c.specular, "specular");
    GLfloat shininess = -1;
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    EXPECT_NEAR(shininess, c.shininess, 1e-4);
    expectNear(light(0, GL_DIFFUSE), {1, 1, 1, 1}, "light 0 diffuse");
    expectNear(light(0, GL_SPECULAR), c.specular, "light 0 specular is the material's");
    for (int i = 1; i < 5; ++i) expectNear(light(i, GL_DIFFUSE), {0.3f, 0.3f, 0.3f, 1}, "rig light diffuse");
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  }
  for (const MenuMaterial& m : kMenuMaterials) EXPECT_EQ(findMenuMaterial(m.label), &m.record);
}

TEST_F(LightsMaterialsTest, MaterialsShowTheirColourOnBothPaths) {
  setSphereModel(16, 32);
  for (bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "buffer path" : "flat path");
    pick("0.   My Mat");
    const Brightness teal = meanColour(sphereFrame(smooth), 0, kWidth);
    ASSERT_GT(teal.pixels, 3000);
    EXPECT_GT(teal.b, teal.r + 50) << "My Mat is blue-green";
    EXPECT_GT(teal.g, teal.r + 40);
    pick("22.  NoNe");
    const Brightness none = meanColour(sphereFrame(smooth), 0, kWidth);
    EXPECT_LT(none.mean(), 8) << "no material reflects nothing";
    pick("9.   Gold");
    const Brightness gold = meanColour(sphereFrame(smooth), 0, kWidth);
    EXPECT_GT(gold.r, gold.b + 40) << "gold is yellow";
    EXPECT_GT(gold.g, gold.b + 25);
  }
}

TEST_F(LightsMaterialsTest, LightingWindowShowsTheLightsThatAreOnAndSwitchesThem) {
  setSphereModel(16, 32);  // a new scene switches the lights back first
  applyMaterial(gDefaultMaterial);
  gLightEnabled[1] = gLightEnabled[2] = 1;
  pick("Lighting");
  ASSERT_NE(gLightingDialog, nullptr);
  EXPECT_STREQ(gLightingDialog->label(), "Lighting");
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(lightingDialogSwitch(i)->value(), gLightEnabled[i]) << "switch " << i + 1 << " shows the real state";
  EXPECT_STREQ(lightingDialogSwitch(1)->label(), "Light-2");
  EXPECT_STREQ(lightingDialogSwitch(1)->tooltip(), "If it is checked, 2nd light will be on.");
  Fl_Double_Window* first = gLightingDialog;
  showLightingDialog();
  EXPECT_EQ(gLightingDialog, first) << "one window at a time";

  // Only light 2 (from +x) on: the sphere's right side is lit, its left side dark.
  auto setSwitch = [](int i, bool on) {
    lightingDialogSwitch(i)->value(on ? 1 : 0);
    lightingDialogSwitch(i)->do_callback();
  };
  setSwitch(0, false);
  setSwitch(2, false);
  EXPECT_EQ(gLightEnabled[0], 0);
  EXPECT_EQ(gLightEnabled[1], 1);
  const Frame f = sphereFrame(true);
  const Brightness left = meanColour(f, 0, kWidth / 2 - 20), right = meanColour(f, kWidth / 2 + 20, kWidth);
  EXPECT_GT(right.mean(), left.mean() + 15) << "lit from the right: right " << right.mean() << ", left " << left.mean();

  closeLightingDialogCb(nullptr, nullptr);
  EXPECT_EQ(gLightingDialog, nullptr);
}

TEST_F(LightsMaterialsTest, ResetGivesTheDefaultLightsUntilTheNextMaterial) {
  showLightingDialog();
  for (int i = 0; i < 5; ++i) setLightDiffuse(i, 0.9f, 0.1f, 0.2f);
  gLightEnabled[3] = 1;
  lightingDialogSwitch(0)->value(0);
  resetLightsCb(nullptr, nullptr);
  gViewWindow->make_current();
  const float wanted[5] = {1, 0.3f, 0.3f, 0.1f, 0.1f};
  for (int i = 0; i < 5; ++i) {
    expectNear(light(i, GL_DIFFUSE), {wanted[i], wanted[i], wanted[i], 1}, "diffuse after Reset");
    EXPECT_EQ(gLightEnabled[i], i == 0 ? 1 : 0);
    EXPECT_EQ(lightingDialogSwitch(i)->value(), i == 0 ? 1 : 0);
  }
  pick("6.   Chrome");
  gViewWindow->make_current();
  expectNear(light(3, GL_DIFFUSE), {0.3f, 0.3f, 0.3f, 1}, "a material puts the rig back");
}

TEST_F(LightsMaterialsTest, LightColourTintsTheModel) {
  setSphereModel(16, 32);
  applyMaterial(gDefaultMaterial);
  view_testing::scriptColorChoices({std::array<unsigned char, 3>{255, 0, 0}, std::nullopt});
  chooseLightColorCb(nullptr, reinterpret_cast<void*>(0));
  chooseLightColorCb(nullptr, reinterpret_cast<void*>(2));  // cancelled: light 3 unchanged
  ASSERT_EQ(view_testing::colorChooserStarts().size(), 2u);
  EXPECT_EQ(view_testing::colorChooserStarts()[0], (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(view_testing::colorChooserStarts()[1], (std::array<int, 3>{76, 76, 76}));
  gViewWindow->make_current();
  expectNear(light(2, GL_DIFFUSE), {0.3f, 0.3f, 0.3f, 1}, "cancelled light");
  const Brightness tint = meanColour(sphereFrame(true), 0, kWidth);
  EXPECT_GT(tint.r, tint.g + 60) << "a red light makes the grey model red";
  EXPECT_GT(tint.r, tint.b + 60);
}

TEST_F(LightsMaterialsTest, OptimizedShinesLastUntilTheNextMaterial) {
  pick("3.   Brass");
  pick("Add Optimized Shines");
  gViewWindow->make_current();
  expectNear(material(GL_SPECULAR), {0.6f, 0.6f, 0.6f, 1}, "shine");
  expectNear(light(0, GL_SPECULAR), {0.6f, 0.6f, 0.6f, 1}, "light 0 shine");
  GLfloat shininess = 0;
  glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
  EXPECT_EQ(shininess, 64);
  EXPECT_NEAR(gCurrentMaterialSpecular[0], 0.992157f, 1e-6) << "the current material stays";
  pick("12.  Silver");
  gViewWindow->make_current();
  expectNear(material(GL_SPECULAR), {0.508273f, 0.508273f, 0.508273f, 1}, "shine gone");
}

// Another GL window of the program (the virtual scanner's view): once it has drawn, its
// context is the current one when the next command runs.
class OtherGlWindow : public Fl_Gl_Window {
 public:
  OtherGlWindow() : Fl_Gl_Window(0, 0, 64, 64, "another GL window") {}
  int frames = 0;
  void draw() override {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ++frames;
  }
};

// Render > Colors turned off gives the default material in the view also when another GL
// window drew last; and a material's light rig is fixed to the eye whatever model-view
// turn the last drawing left current: the model is lit from the front as before.
TEST_F(LightsMaterialsTest, MaterialsReachTheViewWhicheverWindowOrMatrixWasCurrent) {
  setSphereModel(16, 32);
  const Brightness grey = meanColour(sphereFrame(false), 0, kWidth);
  pick("9.   Gold");
  // The model's own colours, shown.
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  ASSERT_NE(gVertexColors, nullptr);
  for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(0.1f, 0.2f, 0.9f, 1);
  gColorsOn = 1;
  markModelChanged(kShowColors);
  const Brightness blue = meanColour(sphereFrame(false), 0, kWidth);
  EXPECT_GT(blue.b, blue.r + 60) << "the model's colours show";

  Fl_Group::current(nullptr);
  OtherGlWindow other;
  other.show();
  ASSERT_TRUE(testsupport::waitFor("the other GL window's first frame", [&] {
    if (other.frames == 0) other.redraw();
    Fl::check();
    return other.frames > 0;
  }));
  other.make_current();
  const Fl_Menu_Item* colours = nullptr;
  for (const Fl_Menu_Item* m = menuBar_->menu(); m && (m->text || m[1].text); ++m)
    if (m->text && std::strcmp(m->text, "Colors") == 0) colours = m;
  ASSERT_NE(colours, nullptr);
  const bool wasOn = colours->value() != 0;
  const int colorsOn = gColorsOn;
  const_cast<Fl_Menu_Item*>(colours)->set();
  pick("Colors");  // off
  EXPECT_EQ(gColorsOn, 0);
  const Brightness off = meanColour(sphereFrame(false), 0, kWidth);
  EXPECT_NEAR(off.r, grey.r, 12) << "the default material, not the gold picked before the colours";
  EXPECT_NEAR(off.b, grey.b, 12);
  other.hide();

  gViewWindow->make_current();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glRotatef(150, 0, 1, 0);  // a turn a drawing step left behind
  pick("1.   Diffused");
  gViewWindow->make_current();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  expectNear(light(0, GL_POSITION), {0.5f, 0.5f, 10000, 0}, "light 0 toward the eye");
  const Brightness again = meanColour(sphereFrame(false), 0, kWidth);
  EXPECT_NEAR(again.mean(), grey.mean(), 6) << "lit from the front as at the start";
  if (wasOn) const_cast<Fl_Menu_Item*>(colours)->set();
  gColorsOn = colorsOn;
}

// Render > Colors off under the default shader: the shader reads the current colour where
// the model gives none, and the model shows in its grey material, not in the red the
// silhouette outline of an earlier frame left current.
TEST_F(LightsMaterialsTest, ColoursOffUnderTheDefaultShaderShowTheMaterialNotTheOutlinesRed) {
  ASSERT_TRUE(platform::ensureInstallRoot());
  setSphereModel(16, 32);
  enableDefaultShader();
  ASSERT_NE(gShaderProgram, 0u);
  ASSERT_NE(gVertexColors, nullptr) << "the default shader gives the model grey colours";
  gSilhouetteEdges = 1;
  sphereFrame(true);
  gSilhouetteEdges = 0;
  const Fl_Menu_Item* colours = nullptr;
  for (const Fl_Menu_Item* m = menuBar_->menu(); m && (m->text || m[1].text); ++m)
    if (m->text && std::strcmp(m->text, "Colors") == 0) colours = m;
  ASSERT_NE(colours, nullptr);
  const bool wasOn = colours->value() != 0;
  const_cast<Fl_Menu_Item*>(colours)->set();
  pick("Colors");  // off
  ASSERT_EQ(gColorsOn, 0);
  const Brightness shown = meanColour(sphereFrame(true), 0, kWidth);
  disableShadersCb(nullptr, nullptr);
  if (wasOn) const_cast<Fl_Menu_Item*>(colours)->set();
  ASSERT_GT(shown.pixels, 3000);
  EXPECT_GT(shown.mean(), 60) << "lit";
  EXPECT_NEAR(shown.r, shown.g, 12) << "grey, not red";
  EXPECT_NEAR(shown.g, shown.b, 12);
}

// Two objects of a model as loaded: each gets one colour of its own, anew on every use;
// the object list stays. A model edited since it was loaded keeps its colours.
TEST_F(LightsMaterialsTest, RandomMaterialsColourEachObjectOnItsOwn) {
  testsupport::setUnitCubeModel();
  gOldVertexCount = gVertexCount;
  gOldTriangleCount = gTriangleCount;
  delete[] gObjects;
  gObjects = new ObjectRecord[2];
  gObjectCount = 2;
  gObjects[0].vertexCount = 3;
  gObjects[1].vertexCount = 5;
  pick("Apply Random Materials (Objects > 1)");
  ASSERT_NE(gVertexColors, nullptr);
  auto same = [](const ColorRGBA& a, const ColorRGBA& b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
  for (int i = 1; i < 3; ++i) EXPECT_TRUE(same(gVertexColors[i], gVertexColors[0])) << "object 1, vertex " << i;
  for (int i = 4; i < 8; ++i) EXPECT_TRUE(same(gVertexColors[i], gVertexColors[3])) << "object 2, vertex " << i;
  EXPECT_FALSE(same(gVertexColors[0], gVertexColors[3])) << "two objects, two colours";
  EXPECT_TRUE(pendingModelChanges() & kShowColors);
  const ColorRGBA firstUse = gVertexColors[0];
  pick("Apply Random Materials (Objects > 1)");
  EXPECT_FALSE(same(gVertexColors[0], firstUse)) << "a new colour on every use";
  ASSERT_NE(gObjects, nullptr);
  EXPECT_EQ(gObjectCount, 2);

  const ColorRGBA before = gVertexColors[0];
  gOldVertexCount = 5;  // appended to since the load
  pick("Apply Random Materials (Objects > 1)");
  EXPECT_TRUE(same(gVertexColors[0], before));
  delete[] gObjects;
  gObjects = nullptr;
  gObjectCount = 0;
}

}  // namespace
}  // namespace viewtest

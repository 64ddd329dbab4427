// Colour gradients as a user meets them: the colour maps at their break points, the colour
// each mode gives the corners of the model, a flat model without NaN, the two-colour
// commands' questions, the "Colorize Mesh" window, and the colours on screen.
#include "tests/view/view_fixture.h"

#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "view/gradients.h"
#include "view/vertex_colors.h"
#include "view/view_state.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rgb {
  float r, g, b;
};

// Alpha is checked apart from the wanted colour, since each colour map must return an opaque
// colour.
void expectColour(const ColorRGBA& got, Rgb want, float tolerance, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
  EXPECT_FLOAT_EQ(got.a, 1.0f) << what;
}

// Values outside 0 to 1 are held to the ends, so -0.5 gives the colour of 0 and 2 that of 1. The
// last two rows lie between break points: 0.0375 is half of 0.075, so red has fallen to 0.5; at
// 0.95 green is (1 - 0.95) / (1/7) = 0.35 on its way from yellow to red.
TEST(ColourMaps, AxisGradientAtItsBreakPoints) {
  const struct {
    float t;
    Rgb colour;
  } cases[] = {
      {-0.5f, {1, 0, 1}},        {0.0f, {1, 0, 1}},        {0.075f, {0, 0, 1}},   {4.0f / 9.0f, {0, 1, 1}},
      {5.0f / 7.0f, {0, 1, 0}}, {6.0f / 7.0f, {1, 1, 0}}, {1.0f, {1, 0, 0}},     {2.0f, {1, 0, 0}},
      {0.0375f, {0.5f, 0, 1}},   {0.95f, {1, 0.35f, 0}},
  };
  for (const auto& c : cases) expectColour(axisGradientColor(c.t), c.colour, 1e-5f, "t = " + std::to_string(c.t));
}

// The hues change at sixths of the range, but grey belongs only to 0 and below. Just above 0 the
// colour jumps to red and blue starts to rise: at 1e-4 it is 6 * 1e-4 = 0.0006.
TEST(ColourMaps, RainbowRunsFromGreyThroughTheHuesBackToRed) {
  const struct {
    float t;
    Rgb colour;
  } cases[] = {
      {0.0f, {0.5f, 0.5f, 0.5f}}, {-1.0f, {0.5f, 0.5f, 0.5f}}, {1.0f / 6, {1, 0, 1}}, {1.0f / 3, {0, 0, 1}},
      {0.5f, {0, 1, 1}},          {2.0f / 3, {0, 1, 0}},        {5.0f / 6, {1, 1, 0}}, {1.0f, {1, 0, 0}},
      {1e-4f, {1, 0, 0.0006f}},
  };
  for (const auto& c : cases)
    expectColour(rainbowGradientColor(c.t), c.colour, 2e-3f, "t = " + std::to_string(c.t));
}

TEST(ColourMaps, HslGivesGreyWithoutSaturationAndTheLightnessForNoValue) {
  expectColour(hslToRgb(0.3, 0.0, 0.25), {0.25f, 0.25f, 0.25f}, 1e-6f, "no saturation");
  expectColour(hslToRgb(0.3, 1.0, 0.0), {0, 0, 0}, 1e-6f, "no lightness");
  // Lightness 0.75 at full saturation leaves a channel spread of 1 - |2 * 0.75 - 1| = 0.5 around
  // 0.75, so red is 1 and the other two are 0.5.
  expectColour(hslToRgb(0.0, 1.0, 0.75), {1, 0.5f, 0.5f}, 1e-6f, "light red");
}

TEST(ColourMaps, XyzToSrgbOfTheCorners) {
  double rgb[3];
  xyzToSrgb(0, 0, 0, rgb);
  // Black has no largest channel to scale by; a division by it would give NaN, which fails this
  // comparison.
  EXPECT_DOUBLE_EQ(rgb[0] + rgb[1] + rgb[2], 0.0);
  xyzToSrgb(1, 1, 1, rgb);
  // Largest channel scaled to 1, none negative.
  EXPECT_NEAR(std::max({rgb[0], rgb[1], rgb[2]}), 1.0, 1e-12);
  for (double c : rgb) EXPECT_GE(c, 0.0);
}

// The box [0, 2] x [0, 1] x [0, 4] and the colour each mode gives chosen points in it.
TEST(ColourMaps, EachModeColoursTheBoxCorners) {
  // The three extents differ, so a mode that scaled one axis by the extent of another would miss
  // its expected colour.
  const float low[3] = {0, 0, 0}, high[3] = {2, 1, 4};
  const float green[3] = {0, 1, 0}, blue[3] = {0, 0, 1};
  // The single-axis rows put the other axes at the opposite end or mix them, so following the
  // wrong axis shows. In the two-colour rows the first colour, green, belongs to the maximum and
  // blue to the minimum; x = 1 of 2 gives half of each.
  const struct {
    const char* name;
    ColorGradientMode mode;
    Vector3f p;
    Rgb colour;
    float tolerance;
  } cases[] = {
      {"xyz minimum corner black", ColorGradientMode::XyzToRgb, {0, 0, 0}, {0, 0, 0}, 1e-6f},
      {"xyz maximum corner", ColorGradientMode::XyzToRgb, {2, 1, 4}, {0.9003f, 1, 0.8835f}, 2e-3f},
      {"xyz at x maximum only", ColorGradientMode::XyzToRgb, {2, 0, 0}, {0, 1, 0.157f}, 2e-3f},
      {"min to max: y high, x and z low is red", ColorGradientMode::MinToMax, {0, 1, 0}, {1, 0, 0}, 1e-6f},
      {"min to max: x high is green", ColorGradientMode::MinToMax, {2, 0, 0}, {0, 1, 0}, 1e-6f},
      {"axis x at its minimum magenta", ColorGradientMode::AxisX, {0, 1, 4}, {1, 0, 1}, 1e-6f},
      {"axis x at its maximum red", ColorGradientMode::AxisX, {2, 0, 0}, {1, 0, 0}, 1e-6f},
      {"axis y follows y", ColorGradientMode::AxisY, {2, 1, 0}, {1, 0, 0}, 1e-6f},
      {"axis z follows z", ColorGradientMode::AxisZ, {2, 1, 0}, {1, 0, 1}, 1e-6f},
      {"rainbow z at its maximum red", ColorGradientMode::RainbowZ, {0, 0, 4}, {1, 0, 0}, 1e-5f},
      {"rainbow y at its minimum grey", ColorGradientMode::RainbowY, {2, 0, 4}, {0.5f, 0.5f, 0.5f}, 1e-5f},
      {"two colours: first at the maximum", ColorGradientMode::TwoColorsX, {2, 0, 0}, {0, 1, 0}, 1e-6f},
      {"two colours: second at the minimum", ColorGradientMode::TwoColorsX, {0, 0, 0}, {0, 0, 1}, 1e-6f},
      {"two colours: half way", ColorGradientMode::TwoColorsX, {1, 0, 0}, {0, 0.5f, 0.5f}, 1e-6f},
  };
  for (const auto& c : cases) expectColour(gradientColorAt(c.mode, c.p, low, high, green, blue), c.colour, c.tolerance, c.name);
}

// A model without extent along an axis: every mode stays finite, and along the flat axis
// every vertex takes the gradient's start colour.
TEST(ColourMaps, AFlatAxisGivesTheStartColourAndNoNaN) {
  const float low[3] = {0, 0, 3}, high[3] = {1, 1, 3};
  const float first[3] = {1, 0, 0}, second[3] = {0, 0, 1};
  // Visits the modes as the integers from 0 to TwoColorsZ, so a mode placed after TwoColorsZ in
  // the enum would not be tested here.
  for (int m = 0; m <= static_cast<int>(ColorGradientMode::TwoColorsZ); ++m) {
    for (const Vector3f& p : {Vector3f(0, 0, 3), Vector3f(1, 1, 3), Vector3f(0.5f, 0.2f, 3)}) {
      const ColorRGBA c = gradientColorAt(static_cast<ColorGradientMode>(m), p, low, high, first, second);
      EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) << "mode " << m;
    }
  }
  expectColour(gradientColorAt(ColorGradientMode::AxisZ, {1, 1, 3}, low, high, first, second), {1, 0, 1}, 1e-6f,
               "axis z on a flat z");
  // The start colour of a two-colour gradient is the second one, because parameter 0 stands for
  // the minimum.
  expectColour(gradientColorAt(ColorGradientMode::TwoColorsZ, {1, 1, 3}, low, high, first, second), {0, 0, 1},
               1e-6f, "two colours z on a flat z");
  // An empty or reversed range gives exactly 0, even for a value above it. Dividing would give 2 /
  // 0 here and 2 / -1 in the next line, and holding the value to the range would give 1 for the
  // first.
  EXPECT_EQ(gradientParameter(5.0f, 3.0f, 3.0f), 0.0f);
  EXPECT_EQ(gradientParameter(5.0f, 3.0f, 2.0f), 0.0f);
}

// ---- Commands on the model ---------------------------------------------------------------

class GradientCommandTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    view_testing::clearColorChooserRecords();
    testsupport::setUnitCubeModel();
    // Drains the change flags left by building the cube, so a test sees only those its own command
    // raises.
    takeModelChanges();
  }
  // Runs after every test, so closing must also work when no Colorize Mesh window is open.
  // Clearing the chooser records keeps unused scripted answers from reaching the next test.
  void TearDown() override {
    closeColorizeMeshDialogCb(nullptr, nullptr);
    view_testing::clearColorChooserRecords();
    ModelTest::TearDown();
  }
  // The vertex at the largest (or smallest) x.
  static int vertexAtX(float x) {
    // Exact comparison works because callers pass a bounding box limit, which is the coordinate of
    // some vertex.
    for (int i = 0; i < gVertexCount; ++i)
      if (gVertices[i].x == x) return i;
    // No vertex matched; the result must not be used as an index then.
    return -1;
  }
};

TEST_F(GradientCommandTest, AGradientCreatesColoursAndShowsThem) {
  // Without colours at the start, the array found afterwards must come from the command.
  ASSERT_EQ(gVertexColors, nullptr);
  applyColorGradient(ColorGradientMode::AxisX, nullptr, nullptr);
  ASSERT_NE(gVertexColors, nullptr);
  // The mask lets other flags be raised too, but both of these are required.
  EXPECT_EQ(takeModelChanges() & (kChangedColors | kShowColors), unsigned(kChangedColors | kShowColors));
  expectColour(gVertexColors[vertexAtX(gBoundingBoxMin[0])], {1, 0, 1}, 1e-6f, "low x");
  expectColour(gVertexColors[vertexAtX(gBoundingBoxMax[0])], {1, 0, 0}, 1e-6f, "high x");
}

TEST_F(GradientCommandTest, NothingWithoutVertices) {
  resetScene(true);
  // Emptying the scene may raise flags of its own; they are taken here so that the zero below
  // speaks for the gradient alone.
  takeModelChanges();
  applyColorGradient(ColorGradientMode::MinToMax, nullptr, nullptr);
  EXPECT_EQ(gVertexColors, nullptr);
  EXPECT_EQ(takeModelChanges(), 0u);
}

// A planar model (every z equal) coloured by z: finite colours, all the start colour.
TEST_F(GradientCommandTest, APlanarMeshGetsNoNaN) {
  testsupport::setModel({{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}, {0, 1, 2});
  for (ColorGradientMode mode : {ColorGradientMode::AxisZ, ColorGradientMode::RainbowZ, ColorGradientMode::XyzToRgb,
                                 ColorGradientMode::MinToMax}) {
    applyColorGradient(mode, nullptr, nullptr);
    for (int i = 0; i < gVertexCount; ++i)
      EXPECT_TRUE(std::isfinite(gVertexColors[i].r) && std::isfinite(gVertexColors[i].g) &&
                  std::isfinite(gVertexColors[i].b))
          << "mode " << static_cast<int>(mode) << " vertex " << i;
  }
  // Applied again because the loop ended with MinToMax, whose colours are still in the array.
  applyColorGradient(ColorGradientMode::AxisZ, nullptr, nullptr);
  for (int i = 0; i < gVertexCount; ++i) expectColour(gVertexColors[i], {1, 0, 1}, 1e-6f, "flat z");
}

TEST_F(GradientCommandTest, TwoColourCommandsAskForBothColoursAndCancelChangesNothing) {
  const struct {
    ColorGradientMode mode;
    std::array<int, 3> firstStart, secondStart;
  } cases[] = {
      {ColorGradientMode::TwoColorsX, {0, 255, 0}, {0, 0, 255}},
      {ColorGradientMode::TwoColorsY, {255, 255, 0}, {0, 0, 255}},
      {ColorGradientMode::TwoColorsZ, {255, 0, 0}, {0, 255, 0}},
  };
  for (const auto& c : cases) {
    // The starts are recorded per chooser opened, so without clearing, the second command would
    // find four instead of two.
    view_testing::clearColorChooserRecords();
    // Answers the first chooser with red and the second with blue, whatever colours the choosers
    // start with.
    view_testing::scriptColorChoices({std::array<unsigned char, 3>{255, 0, 0}, std::array<unsigned char, 3>{0, 0, 255}});
    colorGradientCb(nullptr, gradientModeData(c.mode));
    ASSERT_EQ(view_testing::colorChooserStarts().size(), 2u);
    EXPECT_EQ(view_testing::colorChooserStarts()[0], c.firstStart);
    EXPECT_EQ(view_testing::colorChooserStarts()[1], c.secondStart);
  }
  // The last run coloured along z: red at the top, blue at the bottom.
  for (int i = 0; i < gVertexCount; ++i)
    expectColour(gVertexColors[i], gVertices[i].z == gBoundingBoxMax[2] ? Rgb{1, 0, 0} : Rgb{0, 0, 1}, 1e-6f,
                 "vertex " + std::to_string(i));

  // A copy, since the commands below would write to the same array if a cancel were ignored.
  const std::vector<ColorRGBA> before(gVertexColors, gVertexColors + gVertexCount);
  // Script 0 cancels the first chooser; script 1 answers the first and cancels the second. The
  // second case shows that nothing is applied until both colours are known.
  for (auto script : {0, 1}) {
    if (script == 0)
      view_testing::scriptColorChoices({std::nullopt});
    else
      view_testing::scriptColorChoices({std::array<unsigned char, 3>{9, 9, 9}, std::nullopt});
    takeModelChanges();
    colorGradientCb(nullptr, gradientModeData(ColorGradientMode::TwoColorsX));
    EXPECT_EQ(takeModelChanges(), 0u) << "cancel in chooser " << script + 1;
    for (int i = 0; i < gVertexCount; ++i) EXPECT_EQ(gVertexColors[i].b, before[i].b);
  }
}

TEST_F(GradientCommandTest, ColorizeMeshWindowButtonsRunTheGradients) {
  showColorizeMeshDialog(nullptr, nullptr);
  Fl_Double_Window* window = view_testing::colorizeMeshDialog();
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(window->label(), "Colorize Mesh");
  EXPECT_EQ(window->w(), 230);
  EXPECT_EQ(window->h(), 360);
  showColorizeMeshDialog(nullptr, nullptr);
  EXPECT_EQ(view_testing::colorizeMeshDialog(), window) << "a second request builds no second window";
  std::vector<std::string> labels;
  Fl_Button* axisX = nullptr;
  for (int i = 0; i < window->children(); ++i) {
    // The window may hold children that are not buttons; the cast gives null for them and they are
    // skipped.
    auto* button = dynamic_cast<Fl_Button*>(window->child(i));
    if (!button) continue;
    labels.emplace_back(button->label());
    if (labels.back() == "Gradient From -X to X") axisX = button;
  }
  EXPECT_EQ(labels.size(), 14u);
  // Children are listed in the order they were added, so the first and last labels also pin the
  // layout order.
  EXPECT_EQ(labels.front(), "Apply Selected Color to Mesh");
  EXPECT_EQ(labels.back(), "Reset");
  ASSERT_NE(axisX, nullptr);
  // Runs the button's callback directly, without a mouse event.
  axisX->do_callback();
  ASSERT_NE(gVertexColors, nullptr);
  expectColour(gVertexColors[vertexAtX(gBoundingBoxMax[0])], {1, 0, 0}, 1e-6f, "button colours high x red");
  closeColorizeMeshDialogCb(nullptr, nullptr);
  EXPECT_EQ(view_testing::colorizeMeshDialog(), nullptr);
}

}  // namespace

// ---- On screen -----------------------------------------------------------------------------

namespace viewtest {
namespace {

using GradientViewTest = ViewTest;

// The centred cube seen from the front, coloured from blue on the left (low x) to red on
// the right (high x): the left part of the face is blue, the right part red.
TEST_F(GradientViewTest, TwoColourGradientAlongXShowsTheStartColourLeftAndTheEndColourRight) {
  loadCentredCubeFacingTheView();
  // The first colour goes to the maximum, so red is passed first to appear on the right.
  const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
  applyColorGradient(ColorGradientMode::TwoColorsX, red, blue);
  const Frame frame = drawFrame();
  // The face's extent on screen from the depth coverage of the middle row.
  int left = kWidth, right = -1;
  // The cleared depth is 1, so a smaller value means the model covers the pixel. Scanning
  // rightwards, the last such x is the right edge.
  for (int x = 0; x < kWidth; ++x)
    if (frame.depth[static_cast<size_t>(kHeight / 2) * kWidth + x] < 1.0f) left = std::min(left, x), right = x;
  ASSERT_LT(left, right);
  const int span = right - left;
  MeanColour low, high;
  // Averages 21 rows and about a sixth of the face at each end, leaving out the outermost covered
  // column, where edge pixels could mix in the background. With a span of 120, the left sample is
  // the 19 columns from left + 1 to left + 19.
  for (int y = kHeight / 2 - 10; y <= kHeight / 2 + 10; ++y) {
    for (int x = left + 1; x < left + span / 6; ++x) low.add(frame.at(x, y));
    for (int x = right - span / 6; x < right; ++x) high.add(frame.at(x, y));
  }
  // The sums must be finished into means before the channels are compared.
  low.finish();
  high.finish();
  // Lighting scales the colours, so the channels are compared with each other rather than with
  // fixed values. Over the left sixth the gradient averages about 1/12 red to 11/12 blue, well
  // beyond the factor of 2; the added 20 keeps a black picture from passing.
  EXPECT_GT(low.b, 2 * low.r + 20) << "left end blue";
  EXPECT_GT(high.r, 2 * high.b + 20) << "right end red";
}

}  // namespace
}  // namespace viewtest

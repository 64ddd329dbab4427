// Vertex colour commands as a user meets them: the numbers the adjustments leave in the
// colour array, what a typed answer is taken as (and what is refused), the colour chooser's
// start colour and answer, part colours after an append, and the Color Intensity sliders
// with a backup made for another vertex count.
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/support/test_support.h"
#include "view/color_intensity_dialog.h"
#include "view/vertex_colors.h"
#include "view/view_state.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Value_Slider.H>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::testing::messages;
using platform::testing::script;

// Fixture whose tests start from the unit cube, eight vertices without colours, with an empty
// chooser record and no pending model changes. Commands run by calling their callbacks directly,
// with typed answers and chosen colours scripted beforehand. The model, the dialog and the records
// are globals, so what a test leaves behind is cleared in TearDown.
class VertexColorsTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    view_testing::clearColorChooserRecords();
    testsupport::setUnitCubeModel();
    // Makes the whole cube the old part; a test that wants appended vertices lowers this count
    // itself.
    gOldVertexCount = gVertexCount;
    // Discards the changes that loading the cube raised, so a later look at the pending changes
    // sees what the tested command raised.
    takeModelChanges();
  }
  void TearDown() override {
    // Tests may end with the dialog still open, so it is closed before the base class tears down
    // the model it works on. This also runs when no dialog was opened.
    closeColorIntensityDialogCb(nullptr, nullptr);
    view_testing::clearColorChooserRecords();
    ModelTest::TearDown();
  }
  // Every vertex coloured c.
  static void paintAll(ColorRGBA c) {
    // The new array is sized by the current vertex count, so a test that swaps the model has to
    // paint after the swap. Writing the array directly raises no model change, which keeps the
    // pending flags for the command under test.
    releaseArray(gVertexColors);
    gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
    for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = c;
  }
  static void expectAll(ColorRGBA c, const char* what) {
    // This assertion leaves only the helper: after a null array the calling test goes on with its
    // next line.
    ASSERT_NE(gVertexColors, nullptr) << what;
    for (int i = 0; i < gVertexCount; ++i) {
      EXPECT_NEAR(gVertexColors[i].r, c.r, 1e-6) << what << " vertex " << i;
      EXPECT_NEAR(gVertexColors[i].g, c.g, 1e-6) << what << " vertex " << i;
      EXPECT_NEAR(gVertexColors[i].b, c.b, 1e-6) << what << " vertex " << i;
      EXPECT_NEAR(gVertexColors[i].a, c.a, 1e-6) << what << " vertex " << i;
    }
  }
};

// The adjustments keep alpha and leave values outside 0..1 in the array (gamma clamps).
TEST_F(VertexColorsTest, AdjustmentsLeaveTheseValues) {
  // Contrast multiplies, 0.6 * 2 = 1.2. Gamma raises to 1 / gamma: 0.5 gives the exponent 2, so
  // 0.2 becomes 0.04, while 2 gives the exponent 0.5, so 0.25 becomes 0.5. The last row also shows
  // the clamp: 1.5 ends at 1 and -0.2 at 0. The alphas other than 1 would reveal a command that
  // touches alpha.
  struct Case {
    const char* name;
    ColorRGBA before;
    void (*command)(Fl_Widget*, void*);
    std::optional<std::string> answer;  // typed text, when the command asks
    ColorRGBA after;
  } cases[] = {
      {"contrast 2 on 0.6 grey stores 1.2", {0.6f, 0.6f, 0.6f, 0.7f}, changeContrastCb, "2", {1.2f, 1.2f, 1.2f, 0.7f}},
      {"contrast 0 turns black", {0.6f, 0.2f, 0.9f, 1}, changeContrastCb, "0", {0, 0, 0, 1}},
      {"brightness adds", {0.2f, 0.5f, 0.9f, 1}, changeBrightnessCb, "0.25", {0.45f, 0.75f, 1.15f, 1}},
      {"grey of pure red", {1, 0, 0, 0.5f}, rgbToGrayCb, std::nullopt, {0.2126f, 0.2126f, 0.2126f, 0.5f}},
      {"grey of pure green", {0, 1, 0, 1}, rgbToGrayCb, std::nullopt, {0.7152f, 0.7152f, 0.7152f, 1}},
      {"invert", {0.25f, 0.5f, 1, 0.3f}, invertColorCb, std::nullopt, {0.75f, 0.5f, 0, 0.3f}},
      {"gamma 0.5 squares", {0.5f, 0.2f, 1, 1}, gammaCorrectionCb, "0.5", {0.25f, 0.04f, 1, 1}},
      {"gamma 2 takes the root and clamps", {0.25f, 1.5f, -0.2f, 1}, gammaCorrectionCb, "2", {0.5f, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    paintAll(c.before);
    // Replaces the whole answer list, so an entry that a command without a prompt leaves unused
    // does not reach the next case.
    script().textAnswers = {c.answer};
    c.command(nullptr, nullptr);
    expectAll(c.after, c.name);
    EXPECT_TRUE(pendingModelChanges() & kChangedColors) << "the view is told to upload the colours";
    // Clears the flag again; otherwise the next case would pass on the change raised by this one.
    takeModelChanges();
  }
}

TEST_F(VertexColorsTest, InvertTwiceGivesTheColoursBack) {
  paintAll({0.1f, 0.37f, 0.92f, 0.4f});
  // One vertex differs from the rest, so inverting from a single shared colour would be noticed.
  gVertexColors[3] = ColorRGBA(1, 0, 0.5f, 1);
  // A copy of the values, since the commands work on the global array itself.
  const std::vector<ColorRGBA> before(gVertexColors, gVertexColors + gVertexCount);
  invertColorCb(nullptr, nullptr);
  // Checks the halfway state, 1 - 1 = 0; without it two commands that do nothing would pass as
  // well.
  EXPECT_NEAR(gVertexColors[3].r, 0, 1e-6);
  invertColorCb(nullptr, nullptr);
  for (int i = 0; i < gVertexCount; ++i) {
    EXPECT_NEAR(gVertexColors[i].r, before[i].r, 1e-6);
    EXPECT_NEAR(gVertexColors[i].g, before[i].g, 1e-6);
    EXPECT_NEAR(gVertexColors[i].b, before[i].b, 1e-6);
    // Alpha is compared exactly because inversion does no arithmetic on it, while 1 - (1 - x) may
    // round in the other channels.
    EXPECT_EQ(gVertexColors[i].a, before[i].a);
  }
}

// Answers that are not a usable number change nothing: empty or malformed text is refused
// with the number message (never read as 0), out-of-range values silently, Cancel silently.
TEST_F(VertexColorsTest, UnusableAnswersChangeNothing) {
  // The message column separates two kinds of refusal. "-0.5" counts as malformed text and brings
  // the message, whereas "1.5" is read as a number and then dropped for its range without one. A
  // missing answer stands for Cancel.
  struct Case {
    const char* name;
    void (*command)(Fl_Widget*, void*);
    std::optional<std::string> answer;
    bool message;
  } cases[] = {
      {"empty contrast", changeContrastCb, "", true},
      {"letters as contrast", changeContrastCb, "abc", true},
      {"negative brightness", changeBrightnessCb, "-0.5", true},
      {"empty gamma", gammaCorrectionCb, "", true},
      {"gamma 0 (an infinite exponent)", gammaCorrectionCb, "0", false},
      {"brightness above 1", changeBrightnessCb, "1.5", false},
      {"contrast above 100000", changeContrastCb, "100001", false},
      {"gamma above 10000", gammaCorrectionCb, "20000", false},
      {"cancelled contrast", changeContrastCb, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    paintAll({0.6f, 0.3f, 0.9f, 1});
    // Empties the message record, so the count below belongs to this case alone.
    platform::testing::clearRecords();
    script().textAnswers = {c.answer};
    c.command(nullptr, nullptr);
    expectAll({0.6f, 0.3f, 0.9f, 1}, c.name);
    EXPECT_EQ(messages().size(), c.message ? 1u : 0u);
  }
}

TEST_F(VertexColorsTest, AlphaPromptSetsEveryAlphaAndPlainBlending) {
  paintAll({0.2f, 0.4f, 0.6f, 1});
  // Starts with additive blending on, so the 0 expected below can only come from the prompt.
  gAdditiveBlending = 1;
  script().textAnswers = {std::string("0.25")};
  EXPECT_TRUE(promptVertexAlpha());
  expectAll({0.2f, 0.4f, 0.6f, 0.25f}, "alpha 0.25");
  EXPECT_EQ(gAdditiveBlending, 0);
  // Guards the next line, as back() on an empty list is undefined.
  ASSERT_FALSE(platform::testing::questions().empty());
  EXPECT_EQ(platform::testing::questions().back(), "Enter the Value of Alpha (0 ~ 1):");

  // The colours still hold the accepted 0.25, so an empty answer read as 0 would show up as a
  // changed alpha.
  for (const char* refused : {"", "2", "x"}) {
    script().textAnswers = {std::string(refused)};
    EXPECT_FALSE(promptVertexAlpha()) << "answer '" << refused << "'";
    expectAll({0.2f, 0.4f, 0.6f, 0.25f}, refused);
  }
}

TEST_F(VertexColorsTest, ChooserStartsFromTheLowBytesAndCancelKeepsTheResult) {
  // The start colour is on the 0..255 scale and is cut to a byte: 266 keeps its low byte 10, and
  // 20.9 loses its fraction to become 20. The result is on the 0..1 scale, so a chosen 51 comes
  // back as 51 / 255 = 0.2.
  const float start[3] = {256 + 10, 20.9f, 30};
  float result[3] = {-1, -1, -1};
  // Scripted choices are used in order: the first opening is cancelled, the second picks a colour.
  view_testing::scriptColorChoices({std::nullopt, std::array<unsigned char, 3>{255, 0, 51}});
  EXPECT_FALSE(chooseColor(start, result));
  EXPECT_EQ(result[0], -1) << "Cancel leaves the result alone";
  EXPECT_TRUE(chooseColor(start, result));
  EXPECT_FLOAT_EQ(result[0], 1.0f);
  EXPECT_FLOAT_EQ(result[1], 0.0f);
  EXPECT_FLOAT_EQ(result[2], 0.2f);
  // The cancelled opening is recorded too, hence two starts.
  ASSERT_EQ(view_testing::colorChooserStarts().size(), 2u);
  EXPECT_EQ(view_testing::colorChooserStarts()[0], (std::array<int, 3>{10, 20, 30}));
  unsigned char r, g, b;
  Fl::get_color(static_cast<Fl_Color>(16), r, g, b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(b, 51) << "the choice is kept as colour 16";
}

TEST_F(VertexColorsTest, SelectedColourPaintsTheWholeModelAndShowsIt) {
  // The cube has no colours yet, so the command also has to create the array before it can paint.
  view_testing::scriptColorChoices({std::array<unsigned char, 3>{0, 255, 0}});
  applySelectedColorCb(nullptr, nullptr);
  expectAll({0, 1, 0, 1}, "green");
  EXPECT_EQ(view_testing::colorChooserStarts().at(0), (std::array<int, 3>{192, 192, 192}));
  EXPECT_TRUE(pendingModelChanges() & kShowColors);

  // Cancel changes nothing.
  view_testing::scriptColorChoices({std::nullopt});
  applySelectedColorCb(nullptr, nullptr);
  expectAll({0, 1, 0, 1}, "after Cancel");
}

TEST_F(VertexColorsTest, OldAndNewPartsAreColouredApart) {
  // Splits the eight vertices into 0..4 as the old part and 5..7 as the new one.
  gOldVertexCount = 5;  // vertices 5..7 were appended
  // Blue goes to the first command, which paints the new part, and red to the second, which paints
  // the old part.
  view_testing::scriptColorChoices({std::array<unsigned char, 3>{0, 0, 255}, std::array<unsigned char, 3>{255, 0, 0}});
  colorizeNewPartCb(nullptr, nullptr);
  ASSERT_NE(gVertexColors, nullptr) << "a model without colours gets grey ones first";
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(gVertexColors[i].r, 0.6f) << "old vertex " << i << " stays grey";
  for (int i = 5; i < 8; ++i) EXPECT_FLOAT_EQ(gVertexColors[i].b, 1.0f) << "new vertex " << i << " is blue";
  colorizeOldPartCb(nullptr, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(gVertexColors[i].r, 1.0f) << "old vertex " << i << " is red";
  for (int i = 5; i < 8; ++i) EXPECT_FLOAT_EQ(gVertexColors[i].b, 1.0f) << "new vertex " << i << " stays blue";
  EXPECT_EQ(view_testing::colorChooserStarts().at(0), (std::array<int, 3>{192, 0, 0}));

  // A model never appended to: the old part is the whole model, the new part is empty.
  gOldVertexCount = gVertexCount;
  view_testing::scriptColorChoices({std::array<unsigned char, 3>{0, 255, 0}});
  colorizeNewPartCb(nullptr, nullptr);
  // Red and blue both have a green channel of 0, so a vertex painted with the scripted green would
  // stand out as 1.
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(gVertexColors[i].g, 0.0f);
}

TEST_F(VertexColorsTest, ResetToOriginalColourDropsTheColours) {
  paintAll({1, 0, 0, 1});
  gColorsOn = 1;
  resetToOriginalColor();
  // A null array is what a model without colours has, the state in which the intensity dialog
  // refuses to open.
  EXPECT_EQ(gVertexColors, nullptr);
  EXPECT_TRUE(pendingModelChanges() & kHideColors);
}

TEST_F(VertexColorsTest, IntensityWithoutColoursSaysSo) {
  showColorIntensityDialog();
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  EXPECT_EQ(messages()[0].text, "Object does not have any color.");
  EXPECT_EQ(gColorIntensityDialog, nullptr);
}

TEST_F(VertexColorsTest, IntensitySlidersDarkenFromTheBackupAndResetRestoresIt) {
  paintAll({0.8f, 0.6f, 0.4f, 0.9f});
  showColorIntensityDialog();
  ASSERT_NE(gColorIntensityDialog, nullptr);
  // Setting an FLTK slider's value from code does not run its callback, so the callback is called
  // by hand.
  colorIntensitySlider(0)->value(-0.25);
  rgbIntensityCb(nullptr, nullptr);
  expectAll({0.55f, 0.35f, 0.15f, 0.9f}, "RGB -0.25");
  colorIntensitySlider(2)->value(-0.5);
  channelIntensityCb(nullptr, nullptr);
  // Green is 0.6 - 0.5 = 0.1, and red is back at 0.8 rather than 0.55: the channel sliders neither
  // build on the RGB result nor add the RGB slider's -0.25.
  expectAll({0.8f, 0.1f, 0.4f, 0.9f}, "green -0.5 starts again from the backup");
  // Alpha is spoilt by hand because the sliders leave it alone; the reset has to bring it back
  // from the backup as well.
  gVertexColors[0].a = 0.1f;
  resetIntensityCb(nullptr, nullptr);
  expectAll({0.8f, 0.6f, 0.4f, 0.9f}, "reset");
  EXPECT_EQ(colorIntensitySlider(2)->value(), 0);
  EXPECT_EQ(colorIntensitySlider(0)->value(), -0.25) << "the RGB slider keeps its place";
}

// A backup made for fewer vertices than the model now has is never read past its end.
TEST_F(VertexColorsTest, IntensityWithABackupOfAnotherVertexCountStaysInside) {
  // The internal backup of Tools > Backup, made for 3 vertices.
  gBackupVertices = newArrayNoThrow<Vector3f>(3);
  gBackupColors = newArrayNoThrow<ColorRGBA>(3);
  gBackupVertexCount = 3;
  // A grey unlike the model's 0.8, so a slider that did use these entries would leave 0.5 - 0.5 =
  // 0 in the first three vertices.
  for (int i = 0; i < 3; ++i) gBackupColors[i] = ColorRGBA(0.5f, 0.5f, 0.5f, 1);
  paintAll({0.8f, 0.8f, 0.8f, 1});
  showColorIntensityDialog();
  ASSERT_NE(gColorIntensityDialog, nullptr);
  colorIntensitySlider(0)->value(-0.5);
  rgbIntensityCb(nullptr, nullptr);
  channelIntensityCb(nullptr, nullptr);
  resetIntensityCb(nullptr, nullptr);
  expectAll({0.8f, 0.8f, 0.8f, 1}, "the sliders refuse a short backup");
  EXPECT_EQ(gBackupVertexCount, 3) << "the internal backup is kept for its revert";
  closeColorIntensityDialogCb(nullptr, nullptr);

  // A backup this window made, then the model grew: the next opening makes a new one.
  releaseArray(gBackupVertices);
  releaseArray(gBackupColors);
  // The count goes to 0 together with the arrays, because it tells how many backup entries may be
  // read.
  gBackupVertexCount = 0;
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  paintAll({0.4f, 0.4f, 0.4f, 1});
  showColorIntensityDialog();
  // Closing leaves the three-entry backup in place, which sets up the mismatch once the cube is
  // loaded.
  closeColorIntensityDialogCb(nullptr, nullptr);
  testsupport::setUnitCubeModel();
  paintAll({0.9f, 0.9f, 0.9f, 1});
  // Runs while the window is closed and the model has grown from 3 to 8 vertices.
  rgbIntensityCb(nullptr, nullptr);
  expectAll({0.9f, 0.9f, 0.9f, 1}, "a 3-entry backup is not read for 8 vertices");
  showColorIntensityDialog();
  colorIntensitySlider(0)->value(-0.5);
  rgbIntensityCb(nullptr, nullptr);
  // 0.9 - 0.5 = 0.4, which only happens to equal the triangle's grey; the old entries would have
  // given 0.4 - 0.5 = -0.1.
  expectAll({0.4f, 0.4f, 0.4f, 1}, "a fresh backup of the 8 current colours");
}

}  // namespace

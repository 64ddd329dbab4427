// Vertex colour commands and the colour chooser.
#include "view/vertex_colors.h"

#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "platform/platform.h"
#include "view/lights.h"
#include "view/view_state.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Color_Chooser.H>
#include <FL/Fl_Double_Window.H>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <string>

namespace {
// Changes the model's per-vertex colours in the shared gVertexColors array. A command checks that
// the model has what it needs, takes a colour from chooseColor or a number from askValueInRange
// where it wants one, runs a plain loop over the array and marks the model as changed. Input comes
// before the array is written, so Cancel leaves the colours alone; colouring one part differs, as
// it may create grey colours first. The plain loops treat a null array as nothing to do.
std::deque<std::optional<std::array<unsigned char, 3>>> gScriptedChoices;
// Grows by one entry per chooseColor call, with the real chooser as well as with scripted answers,
// until clearColorChooserRecords empties it.
std::vector<std::array<int, 3>> gChooserStarts;

bool modelHasVertices() { return gVertices && gVertexCount > 0; }
// The guard of the commands that adjust existing colours; without an array they return before
// asking anything.
bool modelHasColors() { return modelHasVertices() && gVertexColors; }

// Asks for a number with the toolkit's text input; nothing on Cancel, on text that is not
// a positive number (after its message) or on a value outside [low, high] (silently).
std::optional<float> askValueInRange(const char* question, const char* defaultText, float low, float high) {
  const std::optional<std::string> text = platform::askText(question, defaultText);
  if (!text || !isPositiveNumber(text->c_str())) return std::nullopt;
  const float value = std::strtof(text->c_str(), nullptr);
  // Written as a negated test so that a NaN, which fails both comparisons, is turned down as well.
  if (!(value >= low && value <= high)) return std::nullopt;
  return value;
}

}  // namespace

bool newColorArray() {
  // The array holds one colour per vertex whatever it holds: one that is there is written
  // over in place, so a command on a coloured model needs no new memory and cannot lose
  // the colours for the want of it.
  if (gVertexColors) {
    // Old values do not survive this, alpha included. Callers that can be cancelled must therefore
    // ask the user before calling it.
    std::fill_n(gVertexColors, gVertexCount, ColorRGBA());
    return true;
  }
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  return checkAllocation(gVertexColors, 2, AllocFailure::Warn);
}

bool chooseColor(const float start[3], float result[3]) {
  unsigned char rgb[3];
  // The start is on the 0..255 scale while the result is 0..1. The cast drops the fraction and the
  // mask keeps the low byte: 192.9 gives 192, and 256 gives 0.
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<unsigned char>(static_cast<int>(start[i]) & 0xff);
  gChooserStarts.push_back({rgb[0], rgb[1], rgb[2]});
  bool ok;
  if (!gScriptedChoices.empty()) {
    // Copied before pop_front, which destroys the queued element.
    const std::optional<std::array<unsigned char, 3>> answer = gScriptedChoices.front();
    gScriptedChoices.pop_front();
    ok = answer.has_value();
    if (ok) std::copy(answer->begin(), answer->end(), rgb);
  } else {
    ok = fl_color_chooser("New color:", rgb[0], rgb[1], rgb[2], 3 /* HSV display */) != 0;
  }
  // On Cancel result is left unwritten, so callers may read it only after true.
  if (!ok) return false;
  Fl::set_color(static_cast<Fl_Color>(16), rgb[0], rgb[1], rgb[2]);
  for (int i = 0; i < 3; ++i) result[i] = rgb[i] / 255.0f;
  return true;
}

// Nothing is clamped: 0.8 with factor 1.5 is stored as 1.2, so a later factor can still bring it
// back.
void scaleColors(ColorRGBA* colors, int count, float factor) {
  for (int i = 0; colors && i < count; ++i) {
    colors[i].r *= factor;
    colors[i].g *= factor;
    colors[i].b *= factor;
  }
}

// The sum is not clamped either: 0.8 + 0.5 stays 1.3.
void offsetColors(ColorRGBA* colors, int count, float offset) {
  for (int i = 0; colors && i < count; ++i) {
    colors[i].r += offset;
    colors[i].g += offset;
    colors[i].b += offset;
  }
}

void colorsToGrey(ColorRGBA* colors, int count) {
  for (int i = 0; colors && i < count; ++i) {
    ColorRGBA& c = colors[i];
    // Computed in double and rounded once at the end. The weights add up to 1, so a grey keeps its
    // brightness, while pure red (1, 0, 0) becomes 0.2126.
    const double y = double(0.2126f) * c.r + double(0.7152f) * c.g + double(0.0722f) * c.b;
    c.r = c.g = c.b = static_cast<float>(y);
  }
}

void invertColors(ColorRGBA* colors, int count) {
  for (int i = 0; colors && i < count; ++i) {
    colors[i].r = 1 - colors[i].r;
    colors[i].g = 1 - colors[i].g;
    colors[i].b = 1 - colors[i].b;
  }
}

void gammaCorrectColors(ColorRGBA* colors, int count, float gamma) {
  // A gamma below 1 darkens and one above 1 brightens: gamma 0.5 gives exponent 2, so 0.5 becomes
  // 0.25; gamma 2 gives exponent 0.5, so 0.25 becomes 0.5.
  const float exponent = static_cast<float>(1.0 / gamma);
  auto correct = [exponent](float c) {
    const float v = std::pow(c, exponent);
    if (!(v > 0)) return 0.0f;  // also a NaN from a negative channel
    return v >= 1 ? 1.0f : v;
  };
  for (int i = 0; colors && i < count; ++i) {
    colors[i].r = correct(colors[i].r);
    colors[i].g = correct(colors[i].g);
    colors[i].b = correct(colors[i].b);
  }
}

void setColorAlpha(ColorRGBA* colors, int count, float alpha) {
  for (int i = 0; colors && i < count; ++i) colors[i].a = alpha;
}

void fillColors(ColorRGBA* colors, int first, int last, float r, float g, float b) {
  // A negative first is raised to 0, but last is not checked against the array, so the caller must
  // keep it within the vertex count. When last is not above first nothing is written.
  for (int i = std::max(0, first); colors && i < last; ++i) {
    colors[i].r = r;
    colors[i].g = g;
    colors[i].b = b;
  }
}

void createGreyColorsIfMissing() {
  // The tests run in this order so that newColorArray is reached only when there are no colours;
  // it would otherwise overwrite them.
  if (!modelHasVertices() || gVertexColors || !newColorArray()) return;
  for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(0.6f, 0.6f, 0.6f, 1);
  markModelChanged(kChangedColors | kShowColors);
}

void applySelectedColorCb(Fl_Widget*, void*) {
  if (!modelHasVertices()) return;
  const float start[3] = {192, 192, 192};
  float rgb[3];
  // The chooser runs first because newColorArray resets the existing colours; in the other order
  // Cancel would leave the model black.
  if (!chooseColor(start, rgb) || !newColorArray()) return;
  fillColors(gVertexColors, 0, gVertexCount, rgb[0], rgb[1], rgb[2]);
  markModelChanged(kChangedColors | kShowColors);
}

namespace {
// Colours one part of the model (vertices [first, last)), creating 0.6 grey colours first
// for a model without colours.
void colorizePart(const float start[3], bool oldPart) {
  if (!modelHasVertices()) return;
  // This happens before the chooser, so a model without colours keeps the new grey even after
  // Cancel.
  createGreyColorsIfMissing();
  float rgb[3];
  if (chooseColor(start, rgb)) {
    // With 500 old vertices out of 800, the old part is 0..499 and the new part 500..799. The
    // clamp keeps an old count larger than the model inside the array; the new part is then empty.
    const int split = std::clamp(gOldVertexCount, 0, gVertexCount);
    if (oldPart)
      fillColors(gVertexColors, 0, split, rgb[0], rgb[1], rgb[2]);
    else
      fillColors(gVertexColors, split, gVertexCount, rgb[0], rgb[1], rgb[2]);
  }
  markModelChanged(kChangedColors);
}
}  // namespace

void colorizeOldPartCb(Fl_Widget*, void*) {
  const float start[3] = {192, 192, 192};
  colorizePart(start, true);
}

void colorizeNewPartCb(Fl_Widget*, void*) {
  // The new part starts from dark red, unlike the grey start of the old part.
  const float start[3] = {192, 0, 0};
  colorizePart(start, false);
}

void showColorizePartsDialog(Fl_Widget*, void*) {
  auto* window = new Fl_Double_Window(230, 360, "Colorize");
  window->color(fl_rgb_color(240, 240, 240));
  auto* frame = new Fl_Box(FL_ENGRAVED_FRAME, 10, 10, 210, 300, nullptr);
  (void)frame;
  const char* tip =
      "When a new triangular model or point cloud is appended into the already imported model, then there can be "
      "needed to colorize both models separately.";
  // The toolkit keeps the label and tooltip pointers without copying the text. The row table ends
  // with this function, but the string literals it points to live on.
  struct Row {
    int y;
    const char* label;
    Fl_Callback* cb;
  } rows[] = {{40, "Old Mesh/Point cloud", colorizeOldPartCb}, {100, "New Mesh/Point cloud", colorizeNewPartCb}};
  for (const Row& row : rows) {
    auto* b = new Fl_Button(20, row.y, 190, 40, row.label);
    b->labelsize(11);
    b->selection_color(fl_rgb_color(0, 235, 0));
    b->tooltip(tip);
    b->callback(row.cb);
  }
  window->end();
  window->show();
}

bool promptVertexAlpha() {
  if (!modelHasColors()) return false;
  const std::optional<float> alpha = askValueInRange("Enter the Value of Alpha (0 ~ 1):", "0.5", 0, 1);
  if (!alpha) return false;
  setColorAlpha(gVertexColors, gVertexCount, *alpha);
  // Switched off only once a value has been accepted, so Cancel keeps the current blending.
  gAdditiveBlending = 0;
  markModelChanged(kChangedColors);
  return true;
}

void resetToOriginalColor() {
  if (!modelHasColors()) return;
  // The colours are released, not saved, so after this the model has none until a command creates
  // them again.
  releaseArray(gVertexColors);
  markModelChanged(kHideColors);
  applyMaterial(gDefaultMaterial);
}

namespace {
// The adjustments that ask for a value: the value, checked, goes to the work function.
void adjustWithValue(const char* question, const char* defaultText, float low, float high,
                     void (*work)(ColorRGBA*, int, float)) {
  // Checked before the question, so the work function gets a live array.
  if (!modelHasColors()) return;
  const std::optional<float> value = askValueInRange(question, defaultText, low, high);
  if (!value) return;
  work(gVertexColors, gVertexCount, *value);
  markModelChanged(kChangedColors);
}
}  // namespace

void changeContrastCb(Fl_Widget*, void*) {
  adjustWithValue("Specify the contrast value:", "1.5", 0, 100000, scaleColors);
}

void changeBrightnessCb(Fl_Widget*, void*) {
  // The accepted range has no negative offsets, so this command can brighten but not darken.
  adjustWithValue("Specify the brightness value: (0 ~ 1)", "0.5", 0, 1, offsetColors);
}

void gammaCorrectionCb(Fl_Widget*, void*) {
  // Gamma 0 would be an infinite exponent: the smallest value taken is above 0.
  adjustWithValue("Specify the gamma value:", "0.5", std::numeric_limits<float>::min(), 10000, gammaCorrectColors);
}

void rgbToGrayCb(Fl_Widget*, void*) {
  if (!modelHasColors()) return;
  colorsToGrey(gVertexColors, gVertexCount);
  markModelChanged(kChangedColors);
}

void invertColorCb(Fl_Widget*, void*) {
  if (!modelHasColors()) return;
  invertColors(gVertexColors, gVertexCount);
  markModelChanged(kChangedColors);
}

namespace view_testing {
void scriptColorChoices(std::initializer_list<std::optional<std::array<unsigned char, 3>>> answers) {
  // assign replaces answers still waiting from an earlier call instead of adding to them.
  gScriptedChoices.assign(answers.begin(), answers.end());
}
const std::vector<std::array<int, 3>>& colorChooserStarts() { return gChooserStarts; }
void clearColorChooserRecords() {
  gChooserStarts.clear();
  gScriptedChoices.clear();
}
}  // namespace view_testing

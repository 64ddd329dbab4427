// Gradient colour maps, the gradient worker and the "Colorize Mesh" window.
#include "view/gradients.h"

#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/prompts.h"
#include "view/color_intensity_dialog.h"
#include "view/dialog_window.h"
#include "view/vertex_colors.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>

#include <algorithm>
#include <cmath>

namespace {

// Set while the window is open; a non-null value makes showColorizeMeshDialog return without
// building a second one.
Fl_Double_Window* gColorizeMeshDialog = nullptr;

// NaN fails both comparisons and comes back unchanged.
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Negative input takes the linear branch, so pow never sees a negative base; xyzToSrgb cuts the
// negative result afterwards. For example, 0.5 becomes about 0.735.
double srgbTransfer(double c) { return c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c; }

// The result indexes both the per-axis parameters and kTwoColorStarts. The default covers the X
// modes, and also the two modes without a single axis, for which no caller asks.
int axisOf(ColorGradientMode mode) {
  switch (mode) {
    case ColorGradientMode::AxisY:
    case ColorGradientMode::RainbowY:
    case ColorGradientMode::TwoColorsY:
      return 1;
    case ColorGradientMode::AxisZ:
    case ColorGradientMode::RainbowZ:
    case ColorGradientMode::TwoColorsZ:
      return 2;
    default:
      return 0;
  }
}

bool isTwoColorMode(ColorGradientMode mode) {
  return mode == ColorGradientMode::TwoColorsX || mode == ColorGradientMode::TwoColorsY ||
         mode == ColorGradientMode::TwoColorsZ;
}

// Start colours of the two choosers (maximum, minimum) per axis of the two-colour modes.
const float kTwoColorStarts[3][2][3] = {
    {{0, 255, 0}, {0, 0, 255}},
    {{255, 255, 0}, {0, 0, 255}},
    {{255, 0, 0}, {0, 255, 0}},
};

}  // namespace

void xyzToSrgb(double x, double y, double z, double rgb[3]) {
  rgb[0] = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  rgb[1] = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  rgb[2] = 0.0557 * x - 0.204 * y + 1.057 * z;
  for (int i = 0; i < 3; ++i) rgb[i] = srgbTransfer(rgb[i]);
  // Dividing all three channels by the largest keeps their proportions, where cutting each at 1
  // would shift the hue. XYZ (1, 1, 1) gives about (1.085, 0.977, 0.959) after the curve and (1,
  // 0.90, 0.88) after the division.
  const double largest = std::max({rgb[0], rgb[1], rgb[2]});
  if (largest > 1.0)
    for (int i = 0; i < 3; ++i) rgb[i] /= largest;
  for (int i = 0; i < 3; ++i) rgb[i] = std::max(rgb[i], 0.0);
}

ColorRGBA axisGradientColor(float t) {
  // The ends of the colour segments. Each segment moves one channel and starts at the colour where
  // the previous one stopped, so a changed breakpoint must be used on both sides. At t = 0.5,
  // between b and c, blue is (0.714 - 0.5) / (0.714 - 0.444), about 0.79, with green at 1.
  const float a = 0.075f, b = 4.0f / 9.0f, c = 5.0f / 7.0f, d = 6.0f / 7.0f;
  t = clamp01(t);
  ColorRGBA out(0, 0, 0, 1);
  if (t <= a)
    out = ColorRGBA((a - t) / a, 0, 1);
  else if (t <= b)
    out = ColorRGBA(0, (t - a) / (b - a), 1);
  else if (t <= c)
    out = ColorRGBA(0, 1, (c - t) / (c - b));
  else if (t <= d)
    out = ColorRGBA((t - c) / (d - c), 1, 0);
  else
    out = ColorRGBA(1, (1 - t) / (1 - d), 0);
  return ColorRGBA(clamp01(out.r), clamp01(out.g), clamp01(out.b), 1);
}

ColorRGBA rainbowGradientColor(float t) {
  t = clamp01(t);
  // Each line blends an end value with a start value. Only the hue varies, as 1 - t; at t = 0.5 it
  // is 0.5, which gives cyan.
  const float hue = t * 0.0f + (1 - t) * 1.0f;
  const float saturation = t * 1.0f + (1 - t) * 1.0f;
  const float lightness = t * 0.5f + (1 - t) * 0.5f;
  return hslToRgb(hue, saturation, lightness);
}

ColorRGBA hslToRgb(double h, double s, double l) {
  // v is the largest channel of the result and m, below, the smallest; their mean is the
  // lightness.
  const double v = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
  // Black leaves here, which also keeps the division by v below from dividing by zero.
  if (v <= 0) return ColorRGBA(float(l), float(l), float(l), 1);
  const double m = 2 * l - v;
  // The whole part of 6h picks the pair of primary and secondary colours, and f is the position
  // between them. With h = 0.25, s = 1 and l = 0.5, 6h is 1.5: sextant 1, f = 0.5, v = 1, m = 0,
  // and the colour is (0.5, 1, 0).
  const int sextant = static_cast<int>(6 * h);
  const double f = 6 * h - sextant;
  const double vsf = v * ((v - m) / v) * f;
  const double mid1 = m + vsf, mid2 = v - vsf;
  double r = l, g = l, b = l;
  switch (sextant) {
    case 0: r = v, g = mid1, b = m; break;
    case 1: r = mid2, g = v, b = m; break;
    case 2: r = m, g = v, b = mid1; break;
    case 3: r = m, g = mid2, b = v; break;
    case 4: r = mid1, g = m, b = v; break;
    case 5: r = v, g = m, b = mid2; break;
    default: break;
  }
  return ColorRGBA(float(r), float(g), float(b), 1);
}

// The quotient is not clamped: with low 2 and high 6, p = 3 gives 0.25 and p = 7 gives 1.25. The
// axis, rainbow and two-colour maps clamp it themselves.
float gradientParameter(float p, float low, float high) {
  const float span = high - low;
  // Written as a negation so that a NaN span is caught too; an inverted box and a span that
  // overflows to infinity also end here.
  if (!(span > 0.0f) || !std::isfinite(span)) return 0.0f;
  const float offset = p - low;
  const float t = offset / span;
  return std::isfinite(t) ? t : 0.0f;
}

ColorRGBA gradientColorAt(ColorGradientMode mode, const Vector3f& p, const float low[3], const float high[3],
                          const float first[3], const float second[3]) {
  const float t[3] = {gradientParameter(p.x, low[0], high[0]), gradientParameter(p.y, low[1], high[1]),
                      gradientParameter(p.z, low[2], high[2])};
  switch (mode) {
    case ColorGradientMode::XyzToRgb: {
      double rgb[3];
      xyzToSrgb(t[0], t[1], t[2], rgb);
      // The second channel goes into red and the first into green, the same order as in MinToMax.
      return ColorRGBA(float(rgb[1]), float(rgb[0]), float(rgb[2]), 1);
    }
    case ColorGradientMode::MinToMax:
      // Y drives red, X green and Z blue, so the box's minimum corner is black and its maximum
      // corner white.
      return ColorRGBA(t[1], t[0], t[2], 1);
    case ColorGradientMode::AxisX:
    case ColorGradientMode::AxisY:
    case ColorGradientMode::AxisZ:
      return axisGradientColor(t[axisOf(mode)]);
    case ColorGradientMode::RainbowX:
    case ColorGradientMode::RainbowY:
    case ColorGradientMode::RainbowZ:
      return rainbowGradientColor(t[axisOf(mode)]);
    case ColorGradientMode::TwoColorsX:
    case ColorGradientMode::TwoColorsY:
    case ColorGradientMode::TwoColorsZ: {
      // The weight of first: at 0.25 the colour is a quarter first and three quarters second.
      const float v = clamp01(t[axisOf(mode)]);
      return ColorRGBA(first[0] * v + second[0] * (1 - v), first[1] * v + second[1] * (1 - v),
                       first[2] * v + second[2] * (1 - v), 1);
    }
  }
  // Reached only by a value that is no enumerator, which the cast in colorGradientCb could let
  // through.
  return ColorRGBA(0, 0, 0, 1);
}

// A null colour counts as black, so modes that read neither may pass null. The bounding box is
// used as it stands and must already fit the vertices.
void applyColorGradient(ColorGradientMode mode, const float first[3], const float second[3]) {
  if (!gVertices || gVertexCount < 1) return;
  const float none[3] = {0, 0, 0};
  if (!first) first = none;
  if (!second) second = none;
  if (!newColorArray()) return;
  for (int i = 0; i < gVertexCount; ++i)
    gVertexColors[i] = gradientColorAt(mode, gVertices[i], gBoundingBoxMin, gBoundingBoxMax, first, second);
  // Marked only once every colour is written; the early returns above report no change.
  markModelChanged(kChangedColors | kShowColors);
}

void colorGradientCb(Fl_Widget*, void* data) {
  // The mode travels in the pointer value itself, as packed by gradientModeData; it is never
  // dereferenced or freed.
  const auto mode = static_cast<ColorGradientMode>(reinterpret_cast<long>(data));
  float first[3] = {0, 0, 0}, second[3] = {0, 0, 0};
  if (isTwoColorMode(mode)) {
    const int axis = axisOf(mode);
    // Both choices are made before any colour is touched, so cancelling the second also discards
    // the first.
    if (!chooseColor(kTwoColorStarts[axis][0], first)) return;
    if (!chooseColor(kTwoColorStarts[axis][1], second)) return;
  }
  applyColorGradient(mode, first, second);
}

// ---- The "Colorize Mesh" window --------------------------------------------------------

void closeColorizeMeshDialogCb(Fl_Widget*, void*) { closeToolWindow(gColorizeMeshDialog); }

// Must stay the inverse of the cast in colorGradientCb, through the same integer type.
void* gradientModeData(ColorGradientMode mode) { return reinterpret_cast<void*>(static_cast<long>(mode)); }

namespace {
void resetColorButtonCb(Fl_Widget*, void*) { resetToOriginalColor(); }
}  // namespace

void showColorizeMeshDialog(Fl_Widget*, void*) {
  if (gColorizeMeshDialog) return;
  struct Row {
    const char* label;
    const char* tip;
    Fl_Callback* callback;
    void* data;
  };
  // The array dies with this function, but FLTK keeps only the label and tooltip pointers, so
  // these texts must be string literals or otherwise outlive the buttons.
  const Row rows[] = {
      {"Apply Selected Color to Mesh", "Apply any color to mesh.", applySelectedColorCb, nullptr},
      {"Gradient From Min to Max",
       "Apply color gradient to mesh from minimum bounding box to maximum bounding box.", colorGradientCb,
       gradientModeData(ColorGradientMode::MinToMax)},
      {"Gradient From -X to X", "Apply color gradient to mesh from minimum X to maximum X.", colorGradientCb,
       gradientModeData(ColorGradientMode::AxisX)},
      {"Gradient From -Y to Y", "Apply color gradient to mesh from minimum Y to maximum Y.", colorGradientCb,
       gradientModeData(ColorGradientMode::AxisY)},
      {"Gradient From -Z to Z", "Apply color gradient to mesh from minimum Z to maximum Z.", colorGradientCb,
       gradientModeData(ColorGradientMode::AxisZ)},
      {"2 Colors Gradient From -X to X", "Apply two colors gradient to mesh from minimum X to maximum X.",
       colorGradientCb, gradientModeData(ColorGradientMode::TwoColorsX)},
      {"2 Colors Gradient From -Y to Y", "Apply two colors gradient to mesh from minimum Y to maximum Y.",
       colorGradientCb, gradientModeData(ColorGradientMode::TwoColorsY)},
      {"2 Colors Gradient From -Z to Z", "Apply two colors gradient to mesh from minimum Z to maximum Z.",
       colorGradientCb, gradientModeData(ColorGradientMode::TwoColorsZ)},
      {"Rainbow Gradient From -X to X", "Apply color gradient to mesh from minimum X to maximum X.",
       colorGradientCb, gradientModeData(ColorGradientMode::RainbowX)},
      {"Rainbow Gradient From -Y to Y", "Apply color gradient to mesh from minimum Y to maximum Y.",
       colorGradientCb, gradientModeData(ColorGradientMode::RainbowY)},
      {"Rainbow Gradient From -Z to Z", "Apply color gradient to mesh from minimum Z to maximum Z.",
       colorGradientCb, gradientModeData(ColorGradientMode::RainbowZ)},
      {"Change Color Intensity", "Adjust the colors intensity.", showColorIntensityDialog, nullptr},
      {"Change Contrast", "Adjust contrast of the colors.", changeContrastCb, nullptr},
  };
  gColorizeMeshDialog = makeCentredToolWindow(230, 360, "Colorize Mesh");
  auto* frame = new Fl_Box(10, 10, 210, 310);
  frame->box(FL_ENGRAVED_BOX);
  // Thirteen rows at a step of 22 put the last button at 284 to 304, inside the frame that ends at
  // 320. Another row would reach 326, so the frame, the Reset button and the window height would
  // have to grow with it.
  int y = 20;
  for (const Row& row : rows) {
    auto* button = new Fl_Button(20, y, 190, 20, row.label);
    button->labelsize(11);
    button->tooltip(row.tip);
    button->callback(row.callback, row.data);
    y += 22;
  }
  auto* reset = new Fl_Button(20, 330, 190, 20, "Reset");
  reset->color(fl_rgb_color(235, 235, 235));
  reset->labelsize(12);
  reset->tooltip("Reset to default.");
  reset->callback(resetColorButtonCb);
  // Closes the group, so that widgets built later do not become children of this window.
  gColorizeMeshDialog->end();
  // Replaces FLTK's default close action, which would only hide the window and leave the pointer
  // set, blocking the next opening.
  gColorizeMeshDialog->callback(closeColorizeMeshDialogCb);
  gColorizeMeshDialog->show();
}

Fl_Double_Window* view_testing::colorizeMeshDialog() { return gColorizeMeshDialog; }

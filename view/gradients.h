// Colour gradients over the model's bounding box (Rendering > Colorize) and the
// "Colorize Mesh" window. Reads gVertices and the bounding box; writes a fresh
// gVertexColors and marks it changed and shown.
#pragma once

#include "core/types.h"

class Fl_Widget;
class Fl_Double_Window;

enum class ColorGradientMode {
  XyzToRgb,
  MinToMax,
  AxisX, AxisY, AxisZ,
  RainbowX, RainbowY, RainbowZ,
  TwoColorsX, TwoColorsY, TwoColorsZ,
};

// ---- Colour maps.
// CIE XYZ to sRGB (transfer curve applied, scaled down when above 1, negatives to 0).
void xyzToSrgb(double x, double y, double z, double rgb[3]);
// Magenta -> blue -> cyan -> green -> yellow -> red as t runs 0..1 (t clamped).
ColorRGBA axisGradientColor(float t);
// Hue 1 - t at full saturation and half lightness (t clamped).
ColorRGBA rainbowGradientColor(float t);
ColorRGBA hslToRgb(double hue, double saturation, double lightness);

// Where p lies between low and high, 0..1. An axis without extent gives 0, so that every
// vertex takes the gradient's start colour.
float gradientParameter(float p, float low, float high);

// The colour of one vertex at p inside the box [low, high]. first and second are read by
// the two-colour modes only: first at the maximum of the axis, second at the minimum.
ColorRGBA gradientColorAt(ColorGradientMode mode, const Vector3f& p, const float low[3], const float high[3],
                          const float first[3], const float second[3]);

// Colours every vertex of the model by the mode (fresh colour array, shown from the next
// frame). Nothing without vertices.
void applyColorGradient(ColorGradientMode mode, const float first[3], const float second[3]);

// ---- Commands. data carries the mode (static_cast<int>(ColorGradientMode)). The
// two-colour modes ask for both colours first; Cancel in either changes nothing.
void colorGradientCb(Fl_Widget* widget, void* data);
// The callback data of a mode.
void* gradientModeData(ColorGradientMode mode);
void showColorizeMeshDialog(Fl_Widget* widget, void* data);
void closeColorizeMeshDialogCb(Fl_Widget* widget, void* data);

namespace view_testing {
// The "Colorize Mesh" window while it is open (null otherwise).
Fl_Double_Window* colorizeMeshDialog();
}

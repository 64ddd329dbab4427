// Per-vertex colours: the colour chooser every colour command uses, the adjustments of
// Rendering > Colorize (contrast, brightness, grey, invert, gamma, alpha), single colours
// for the whole model or for its old and appended parts, and dropping the colours.
// Reads and writes gVertexColors; marks kChangedColors (and kShowColors / kHideColors)
// so the view uploads the colours on its next frame.
#pragma once

#include "core/types.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

class Fl_Widget;

// Opens the toolkit's modal colour chooser titled "New color:" in its HSV mode. start is
// 0..255 per channel (truncated, low byte kept; all zero starts from black); on OK result
// gets 0..1 per channel, toolkit colour 16 becomes the choice and the answer is true.
bool chooseColor(const float start[3], float result[3]);

// ---- Plain work on colour arrays (r, g, b change, alpha stays unless said otherwise).
void scaleColors(ColorRGBA* colors, int count, float factor);     // contrast
void offsetColors(ColorRGBA* colors, int count, float offset);    // brightness
void colorsToGrey(ColorRGBA* colors, int count);                  // 0.2126 r + 0.7152 g + 0.0722 b
void invertColors(ColorRGBA* colors, int count);                  // 1 - c
void gammaCorrectColors(ColorRGBA* colors, int count, float gamma);  // pow(c, 1 / gamma) within 0..1
void setColorAlpha(ColorRGBA* colors, int count, float alpha);
void fillColors(ColorRGBA* colors, int first, int last, float r, float g, float b);  // [first, last)

// gVertexColors of (0, 0, 0, 1) per vertex: the model's own array written over where it has
// one (no memory asked), else a new one. Where the memory for a new one is not there (or a
// limit leaves no room for it) the memory message #2 is shown and the model stays without
// colours: false, gVertexColors null.
bool newColorArray();

// 0.6 grey colours for a model that has vertices but no colours, shown from the next frame.
void createGreyColorsIfMissing();

// ---- Commands (menu callbacks of Rendering > Colorize and the Transparency toggle).
void applySelectedColorCb(Fl_Widget* widget, void* data);
void colorizeOldPartCb(Fl_Widget* widget, void* data);
void colorizeNewPartCb(Fl_Widget* widget, void* data);
// The "Colorize" window with the two buttons above, built anew on every use.
void showColorizePartsDialog(Fl_Widget* widget, void* data);
// Asks for the alpha of every vertex colour; false when nothing changed.
bool promptVertexAlpha();
void resetToOriginalColor();
void changeContrastCb(Fl_Widget* widget, void* data);
void changeBrightnessCb(Fl_Widget* widget, void* data);
void rgbToGrayCb(Fl_Widget* widget, void* data);
void invertColorCb(Fl_Widget* widget, void* data);
void gammaCorrectionCb(Fl_Widget* widget, void* data);

namespace view_testing {
// Answers for chooseColor, consumed in order instead of opening the chooser (nullopt =
// Cancel); while the list is empty the real chooser opens.
void scriptColorChoices(std::initializer_list<std::optional<std::array<unsigned char, 3>>> answers);
// Start colours (0..255) that chooseColor was asked to open with, in order.
const std::vector<std::array<int, 3>>& colorChooserStarts();
void clearColorChooserRecords();
}  // namespace view_testing

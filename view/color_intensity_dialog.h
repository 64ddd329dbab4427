// The "Color Intensity" window of Rendering > Colorize > "Change Color Intensity": four
// sliders that darken the vertex colours from the backup gBackupColors (all channels, or
// red, green and blue apart) and "Reset", which copies the backup back. Reads
// gBackupColors / gBackupVertexCount, writes gVertexColors.
#pragma once

#include "core/types.h"

class Fl_Double_Window;
class Fl_Widget;
class Fl_Value_Slider;

extern Fl_Double_Window* gColorIntensityDialog;

// colors[i] = backup[i] + offsets (r, g, b), alpha kept; only the first `count` entries.
void applyIntensityOffsets(ColorRGBA* colors, const ColorRGBA* backup, int count, float dr, float dg, float db);

// Makes sure a colour backup exists: a missing one is made from the current colours. One
// of unknown length is made afresh; the internal backup of Tools > Backup is kept even when
// it was made for another vertex count (the sliders then do nothing rather than read past
// its end). False without colours, or (after the "#1" message) when memory is missing.
bool prepareIntensityBackup();

void showColorIntensityDialog(Fl_Widget* widget = nullptr, void* data = nullptr);
void rgbIntensityCb(Fl_Widget* widget, void* data);
void channelIntensityCb(Fl_Widget* widget, void* data);
void resetIntensityCb(Fl_Widget* widget, void* data);
void closeColorIntensityDialogCb(Fl_Widget* widget, void* data);

// Sliders of the open window: 0 "RGB Intensity", 1 red, 2 green, 3 blue (null without it).
Fl_Value_Slider* colorIntensitySlider(int index);

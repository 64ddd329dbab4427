// The object palette (written by buildObjectPalette at start-up, read by the object
// colouring of multi-object models and the batch commands).
#pragma once

#include "core/types.h"

constexpr int kObjectPaletteSize = 100;
extern ColorRGBA* gObjectPalette;

void buildObjectPalette();
// Entry i of the palette for objects 0..99; a random colour (r, g, b drawn in that order
// from randomUnitFloat) for any other index.
ColorRGBA objectColor(int index);

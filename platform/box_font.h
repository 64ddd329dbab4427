// The font a box's text is drawn in: the toolkit draws a label in one font, so a name with
// characters that font lacks (Chinese, Japanese or Korean writing, emoji) is drawn in a font
// of the system that has them, where fontconfig finds one.
#pragma once

#include <FL/Enumerations.H>

#include <string_view>

namespace platform {

// `usual`, unless the text holds characters it lacks: then the font of the system that has
// the most of the text, never one without the Latin letters of it that `usual` has, made
// one of the toolkit's fonts; `usual` when no font has more of the text. Needs the display
// open. The answer for a set of characters is kept.
Fl_Font boxFontFor(std::string_view text, Fl_Font usual);

}  // namespace platform

// A font that has the characters of a box's text (see box_font.h).
#include "platform/box_font.h"

#include <FL/Fl.H>
#include <FL/fl_utf8.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace platform {

namespace {

// The toolkit's font slots past its own sixteen; the fonts found for boxes take them in turn.
constexpr Fl_Font kFirstBoxFont = FL_FREE_FONT + 8;
constexpr int kMostBoxFonts = 8;

// Latin letters and their accents, which every font the toolkit starts with has: a text of
// these alone is drawn in the usual font without asking fontconfig.
constexpr FcChar32 kLatinEnd = 0x250;

// The characters a font is to draw: the text's, without the control characters (line ends).
std::set<FcChar32> drawnCharacters(std::string_view text) {
  std::set<FcChar32> found;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    int length = 0;
    const unsigned code = fl_utf8decode(p, end, &length);
    p += length > 0 ? length : 1;
    if (code >= 0x20 && !(code >= 0x7F && code < 0xA0)) found.insert(code);
  }
  return found;
}

// The fontconfig pattern the toolkit's font stands for: its name without the style letter
// ("sans" for " sans"), as the toolkit's Xft layer asks for it.
FcPattern* patternOf(Fl_Font font) {
  const char* name = Fl::get_font(font);
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name && *name ? name + 1 : "sans"));
  if (!pattern) return nullptr;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  return pattern;
}

// Which of the characters the font has.
std::set<FcChar32> covered(FcPattern* font, const std::set<FcChar32>& characters) {
  std::set<FcChar32> has;
  FcCharSet* set = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &set) != FcResultMatch || !set) return has;
  for (FcChar32 c : characters)
    if (FcCharSetHasChar(set, c)) has.insert(c);
  return has;
}

// The family of the system's font that draws the most of the characters and every Latin
// one of them the usual font draws (a font of Chinese writing alone would turn the rest of
// a Latin text into empty boxes); empty when the usual font draws them all or no such font
// draws more of them.
std::string familyFor(Fl_Font usual, const std::set<FcChar32>& characters) {
  if (!FcInit()) return std::string();
  FcPattern* pattern = patternOf(usual);
  if (!pattern) return std::string();
  std::string family;
  FcResult result = FcResultNoMatch;
  if (FcPattern* matched = FcFontMatch(nullptr, pattern, &result)) {
    const std::set<FcChar32> usualHas = covered(matched, characters);
    FcPatternDestroy(matched);
    if (usualHas.size() < characters.size()) {
      std::set<FcChar32> latin;
      for (FcChar32 c : usualHas)
        if (c < kLatinEnd) latin.insert(c);
      // The fonts in fontconfig's order of likeness to the usual one; the first that draws
      // the most.
      if (FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result)) {
        std::size_t best = usualHas.size();
        for (int i = 0; i < fonts->nfont; ++i) {
          const std::set<FcChar32> has = covered(fonts->fonts[i], characters);
          if (has.size() <= best || !std::includes(has.begin(), has.end(), latin.begin(), latin.end())) continue;
          FcChar8* name = nullptr;
          if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch && name) {
            best = has.size();
            family = reinterpret_cast<const char*>(name);
          }
        }
        FcFontSetDestroy(fonts);
      }
    }
  }
  FcPatternDestroy(pattern);
  return family;
}

}  // namespace

Fl_Font boxFontFor(std::string_view text, Fl_Font usual) {
  const std::set<FcChar32> characters = drawnCharacters(text);
  if (characters.empty() || *characters.rbegin() < kLatinEnd) return usual;
  static std::map<std::set<FcChar32>, Fl_Font> chosen;
  static std::map<std::string, Fl_Font> slots;  // family -> the toolkit's font made for it
  if (auto it = chosen.find(characters); it != chosen.end()) return it->second;
  Fl_Font font = usual;
  const std::string family = familyFor(usual, characters);
  if (!family.empty()) {
    if (auto it = slots.find(family); it != slots.end()) {
      font = it->second;
    } else if (static_cast<int>(slots.size()) < kMostBoxFonts) {
      font = kFirstBoxFont + static_cast<Fl_Font>(slots.size());
      // The toolkit keeps the name it is given; the leading space is its mark of a plain style.
      const std::string name = " " + family;
      Fl::set_font(font, strdup(name.c_str()));
      slots[family] = font;
    }
  }
  chosen[characters] = font;
  return font;
}

}  // namespace platform

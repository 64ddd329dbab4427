// A font that has the characters of a box's text (see box_font.h).
#include "platform/box_font.h"

#include <FL/Fl.H>
#include <FL/fl_utf8.h>
#include <fontconfig/fontconfig.h>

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

// The characters of the text past Latin and its neighbours (every font the toolkit starts
// with has those).
std::set<FcChar32> farCharacters(std::string_view text) {
  std::set<FcChar32> found;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    int length = 0;
    const unsigned code = fl_utf8decode(p, end, &length);
    p += length > 0 ? length : 1;
    if (code >= 0x2E80) found.insert(code);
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

int covered(FcPattern* font, const std::set<FcChar32>& characters) {
  FcCharSet* set = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &set) != FcResultMatch || !set) return 0;
  int n = 0;
  for (FcChar32 c : characters) n += FcCharSetHasChar(set, c) ? 1 : 0;
  return n;
}

// The family of the system's font that has the most of the characters the usual one
// lacks; empty when the usual one lacks none or no font has any of them.
std::string familyFor(Fl_Font usual, const std::set<FcChar32>& characters) {
  if (!FcInit()) return std::string();
  FcPattern* pattern = patternOf(usual);
  if (!pattern) return std::string();
  std::string family;
  FcResult result = FcResultNoMatch;
  if (FcPattern* matched = FcFontMatch(nullptr, pattern, &result)) {
    const int usualCovers = covered(matched, characters);
    FcPatternDestroy(matched);
    if (usualCovers < static_cast<int>(characters.size())) {
      // The fonts in fontconfig's order of likeness to the usual one; the first that has
      // the most of the characters.
      if (FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result)) {
        int best = usualCovers;
        for (int i = 0; i < fonts->nfont; ++i) {
          const int n = covered(fonts->fonts[i], characters);
          FcChar8* name = nullptr;
          if (n > best && FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch && name) {
            best = n;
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
  const std::set<FcChar32> characters = farCharacters(text);
  if (characters.empty()) return usual;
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

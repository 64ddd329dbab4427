// The text of a message box laid out to fit a screen: lines wider than the box may be are
// wrapped, a run of text too long to read is cut in its middle, and a text taller than the
// box may be keeps its first lines and its last short paragraph, with a line saying how
// many lines were left out between them. Works on any measure of width (pixels of a font,
// or characters), so it runs without a display. Reads no global.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The width of a piece of text, in the units of BoxTextLimits::width.
using TextWidth = std::function<double(std::string_view)>;

struct BoxTextLimits {
  double width = 0;  // the widest a line may be
  int lines = 0;     // the most lines the box may hold (at least 3 are kept)
};

// Characters of a run without a space or a line break that are shown whole: a longer run
// keeps its first kRunHead and last kRunTail characters, and says how many it left out.
constexpr std::size_t kLongestShownRun = 400;
constexpr std::size_t kRunHead = 320;
constexpr std::size_t kRunTail = 48;

// The text (already made fit to show: whole UTF-8 characters, other bytes written out as
// \xNN, which count as one character and are never split) with line breaks put in where
// its lines would be wider than the limit: after a space (dropped), else after a '/', else
// between two characters. Tabs become spaces.
std::string fitBoxText(std::string_view text, const TextWidth& width, const BoxTextLimits& limits);

// What a list of entries is a list of, in one and in many ("file", "files").
struct EntryNoun {
  const char* one;
  const char* many;
};

// A head and a list of entries (each of one line or more), a blank line between them, laid
// out as fitBoxText lays out a text. When they are taller than the box, the list ends on
// the last whole entry that fits, followed by "... and 12 more files". An entry taller than
// the box on its own is cut as fitBoxText cuts a text.
std::string fitBoxEntries(std::string_view head, const std::vector<std::string>& entries, const EntryNoun& noun,
                          const TextWidth& width, const BoxTextLimits& limits);

}  // namespace platform

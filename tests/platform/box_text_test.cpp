// A box's text laid out for a screen: wrapped where it is too wide, cut where a run or the
// whole is too long to read, every character and written-out byte kept whole.
#include "platform/box_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using platform::BoxTextLimits;
using platform::fitBoxText;

// One unit per character: a written-out byte ("\x0E") and a UTF-8 character count one.
double characters(std::string_view s) {
  double n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    if (c == '\\' && i + 3 < s.size() && s[i + 1] == 'x') i += 3;
    n += 1;
  }
  return n;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const char kEllipsis[] = "\xE2\x80\xA6";

TEST(BoxTextTest, LinesWiderThanTheBoxWrapWhereTheyMayBreak) {
  const BoxTextLimits limits{20, 100};
  const struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"short lines stay", "File is not saved.\nNo space.", {"File is not saved.", "No space."}},
      {"words wrap at spaces, which go",
       "The file could not be written completely here",
       {"The file could not", "be written", "completely here"}},
      {"runs of spaces break as one", "aaaaaaaaaaaaaaaa     bbbb", {"aaaaaaaaaaaaaaaa", "bbbb"}},
      {"a path breaks after a slash",
       "/home/someone/projects/scans/model.ply",
       {"/home/someone/", "projects/scans/", "model.ply"}},
      {"an unbroken run breaks anywhere",
       std::string(45, 'x'),
       {std::string(20, 'x'), std::string(20, 'x'), std::string(5, 'x')}},
      {"written-out bytes stay whole", repeated("\\x0E", 25), {repeated("\\x0E", 20), repeated("\\x0E", 5)}},
      {"UTF-8 characters stay whole", repeated("\xC3\xA9", 30), {repeated("\xC3\xA9", 20), repeated("\xC3\xA9", 10)}},
      {"blank lines and tabs", "a\tb\n\nc", {"a b", "", "c"}},
      {"nothing", "", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesOf(fitBoxText(c.text, characters, limits)), c.lines);
  }
}

// A run too long to read keeps its head and tail and says how much is left out; every
// line of the result fits the box.
TEST(BoxTextTest, ARunTooLongToReadIsCutInItsMiddle) {
  std::string link;
  for (int i = 0; link.size() < 3000; ++i) link += static_cast<char>('a' + i % 26);
  const std::string shown = fitBoxText("Link text: " + link, characters, {60, 1000});
  // Compared without spaces and line breaks: the wrapping may break at any space.
  const auto squeezed = [](std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n'; }), s.end());
    return s;
  };
  const std::size_t cut = 3000 - platform::kRunHead - platform::kRunTail;
  EXPECT_NE(
      squeezed(shown).find(squeezed(link.substr(0, platform::kRunHead) + kEllipsis + " (" +
                                    std::to_string(cut / 1000) + "," + std::to_string(cut % 1000) +
                                    " characters not shown) " + kEllipsis + link.substr(3000 - platform::kRunTail))),
      std::string::npos)
      << shown;
  for (const std::string& line : linesOf(shown)) EXPECT_LE(characters(line), 60) << line;
  // A run of exactly the longest shown length stays whole.
  const std::string longest(platform::kLongestShownRun, 'y');
  EXPECT_EQ(fitBoxText(longest, characters, {1000, 10}), longest);
}

TEST(BoxTextTest, ATextTallerThanTheBoxKeepsItsHeadAndItsLastShortParagraph) {
  std::string list;
  for (int i = 1; i <= 200; ++i) list += "line " + std::to_string(i) + "\n";
  const struct Case {
    const char* name;
    std::string text;
    int mostLines;
    std::vector<std::string> expectedTail;  // the lines after the head
    int headLines;
  } cases[] = {
      {"a list and its question",
       list + "Do you want to go on?",
       20,
       {std::string(kEllipsis) + " 182 lines not shown " + kEllipsis, "Do you want to go on?"},
       18},
      {"a list ending in a long paragraph",
       list + repeated("word ", 80),
       20,
       {std::string(kEllipsis) + " 191 lines not shown " + kEllipsis},
       19},
      {"a short text one line too tall",
       "1\n2\n3\n4\n5",
       4,
       {std::string(kEllipsis) + " 2 lines not shown " + kEllipsis, "5"},
       2},
      {"fits exactly", "1\n2\n3", 3, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = linesOf(fitBoxText(c.text, characters, {40, c.mostLines}));
    EXPECT_LE(lines.size(), static_cast<std::size_t>(c.mostLines));
    const std::vector<std::string> whole = linesOf(fitBoxText(c.text, characters, {40, 100000}));
    ASSERT_GE(lines.size(), static_cast<std::size_t>(c.headLines));
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + c.headLines),
              std::vector<std::string>(whole.begin(), whole.begin() + c.headLines));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + c.headLines, lines.end()), c.expectedTail);
  }
}

// A text of megabytes is not laid out past what a box could use, and still says how many
// lines it left out.
TEST(BoxTextTest, AHugeTextSaysHowManyLinesItLeftOut) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "entry " + std::to_string(i) + " of the listing\n";
  text += "end";
  const std::vector<std::string> lines = linesOf(fitBoxText(text, characters, {80, 30}));
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[0], "entry 0 of the listing");
  EXPECT_EQ(lines[28], "entry 28 of the listing");
  EXPECT_EQ(lines[29], std::string(kEllipsis) + " 99,972 lines not shown " + kEllipsis);
}

}  // namespace

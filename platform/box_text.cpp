// A box's text laid out to fit a screen (see box_text.h).
#include "platform/box_text.h"

#include "platform/shown_bytes.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform {

namespace {

// Text past this many bytes is not laid out: its lines are counted as left out as they
// are written. No box text comes near it; it bounds the work for one that would.
constexpr std::size_t kMostLaidOut = std::size_t(256) << 10;

// The bytes of the character at i: a byte written out as "\xNN", a whole UTF-8 character,
// or one byte.
std::size_t characterLength(std::string_view s, std::size_t i) {
  const std::size_t left = s.size() - i;
  if (s[i] == '\\' && left >= 4 && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
      std::isxdigit(static_cast<unsigned char>(s[i + 3])))
    return 4;
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  n = std::min(n, left);
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return k;
  return n;
}

// A run of text without a space longer than kLongestShownRun keeps its head and its tail.
std::string cutLongRuns(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      out += ' ';
      ++i;
      continue;
    }
    std::vector<std::size_t> starts;  // where each character of the run starts
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ') {
      starts.push_back(end);
      end += characterLength(line, end);
    }
    if (starts.size() <= kLongestShownRun) {
      out.append(line.substr(i, end - i));
    } else {
      const std::size_t tailStart = starts[starts.size() - kRunTail];
      out.append(line.substr(i, starts[kRunHead] - i));
      out += "\xE2\x80\xA6 (" + withThousands(starts.size() - kRunHead - kRunTail) +
             " characters not shown) \xE2\x80\xA6";
      out.append(line.substr(tailStart, end - tailStart));
    }
    i = end;
  }
  return out;
}

std::string_view trimmedRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The pieces a line may break after: a run ending in a space (kept) or a '/'.
std::vector<std::string_view> breakablePieces(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t n = characterLength(line, i);
    const char c = line[i];
    i += n;
    const bool moreSpaces = i < line.size() && line[i] == ' ';
    if ((c == ' ' && !moreSpaces) || (c == '/' && !moreSpaces && i < line.size())) {
      pieces.push_back(line.substr(start, i - start));
      start = i;
    }
  }
  if (start < line.size()) pieces.push_back(line.substr(start));
  return pieces;
}

// One line of the text as lines no wider than the limit.
void wrapLine(std::string_view line, const TextWidth& width, double limit, std::vector<std::string>& out) {
  const std::size_t before = out.size();
  std::string current;
  double currentWidth = 0;
  auto finish = [&]() {
    out.emplace_back(trimmedRight(current));
    current.clear();
    currentWidth = 0;
  };
  for (std::string_view piece : breakablePieces(line)) {
    if (current.empty()) {
      // A line does not start with the spaces a break left.
      while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
      if (piece.empty()) continue;
    }
    if (currentWidth + width(trimmedRight(piece)) <= limit) {
      current.append(piece);
      currentWidth += width(piece);
      continue;
    }
    if (!current.empty()) finish();
    // A piece wider than a whole line breaks between characters.
    while (width(trimmedRight(piece)) > limit) {
      std::size_t taken = 0;
      double takenWidth = 0;
      while (taken < piece.size()) {
        const std::size_t n = characterLength(piece, taken);
        const double w = width(piece.substr(taken, n));
        if (taken > 0 && takenWidth + w > limit) break;
        takenWidth += w;
        taken += n;
      }
      out.emplace_back(piece.substr(0, taken));
      piece.remove_prefix(taken);
    }
    current.assign(piece);
    currentWidth = width(piece);
  }
  if (!current.empty() || out.size() == before) finish();
}

// The lines of a text, wrapped to the width; none past kMostLaidOut or past `most` lines
// (a cut text's lines are not needed: it does not fit).
std::vector<std::string> wrappedLines(std::string_view text, const TextWidth& width, double limit, std::size_t most) {
  std::vector<std::string> lines;
  if (text.size() > kMostLaidOut) text = text.substr(0, kMostLaidOut);
  for (std::size_t start = 0; lines.size() <= most;) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line(text.substr(start, end - start));
    std::replace(line.begin(), line.end(), '\t', ' ');
    wrapLine(cutLongRuns(line), width, limit, lines);
    if (end >= text.size()) break;
    start = end + 1;
  }
  return lines;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string fitBoxText(std::string_view text, const TextWidth& width, const BoxTextLimits& limits) {
  std::size_t notLaidOut = 0;  // lines of the text past kMostLaidOut
  if (text.size() > kMostLaidOut) {
    std::size_t cut = text.rfind('\n', kMostLaidOut);
    if (cut == std::string_view::npos) cut = kMostLaidOut;
    notLaidOut =
        static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(cut), text.end(), '\n'));
    if (text[cut] != '\n') ++notLaidOut;
    text = text.substr(0, cut);
  }
  std::vector<std::string> lines;
  std::size_t lastParagraph = 0;  // the first line of the text's last line, laid out
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line(text.substr(start, end - start));
    std::replace(line.begin(), line.end(), '\t', ' ');
    lastParagraph = lines.size();
    wrapLine(cutLongRuns(line), width, limits.width, lines);
    if (end >= text.size()) break;
    start = end + 1;
  }
  const std::size_t most = static_cast<std::size_t>(std::max(3, limits.lines));
  if (lines.size() + notLaidOut > most) {
    // The last paragraph (a question, as a rule) stays when it is short.
    const std::size_t lastLines = notLaidOut ? 0 : lines.size() - lastParagraph;
    const std::size_t tail = lastLines <= most / 4 ? lastLines : 0;
    const std::size_t head = most - 1 - tail;
    const std::size_t leftOut = lines.size() + notLaidOut - head - tail;
    std::vector<std::string> kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head));
    kept.push_back("\xE2\x80\xA6 " + withThousands(leftOut) + (leftOut == 1 ? " line" : " lines") +
                   " not shown \xE2\x80\xA6");
    kept.insert(kept.end(), lines.end() - static_cast<std::ptrdiff_t>(tail), lines.end());
    lines.swap(kept);
  }
  return joinedLines(lines);
}

std::string fitBoxEntries(std::string_view head, const std::vector<std::string>& entries, const EntryNoun& noun,
                          const TextWidth& width, const BoxTextLimits& limits) {
  const std::size_t most = static_cast<std::size_t>(std::max(3, limits.lines));
  std::vector<std::string> lines = wrappedLines(head, width, limits.width, most);
  std::size_t taken = 0;
  for (; taken < entries.size(); ++taken) {
    const std::vector<std::string> entry = wrappedLines(entries[taken], width, limits.width, most);
    // A blank line before the entry, and unless it is the last, two for the count after it.
    const std::size_t after = taken + 1 < entries.size() ? 2 : 0;
    if (lines.size() + 1 + entry.size() + after > most) break;
    lines.emplace_back();
    lines.insert(lines.end(), entry.begin(), entry.end());
  }
  if (taken == entries.size()) return joinedLines(lines);
  if (taken == 0) {
    // Not one entry fits whole: the text is cut by its lines.
    std::string whole(head);
    for (const std::string& entry : entries) whole += "\n\n" + entry;
    return fitBoxText(whole, width, limits);
  }
  const std::size_t left = entries.size() - taken;
  lines.emplace_back();
  lines.push_back("\xE2\x80\xA6 and " + withThousands(left) + " more " + (left == 1 ? noun.one : noun.many));
  return joinedLines(lines);
}

}  // namespace platform

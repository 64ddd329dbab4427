// Refusal messages of the readers and the checks they share.
#include "formats/read_failure.h"

#include "core/alloc_errors.h"
#include "core/parallel.h"
#include "formats/text_scan.h"
#include "platform/shown_bytes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

// The first line of a message is the box text and everything after the first newline is the
// reason. firstLineOf and reasonOf split at that newline, so boxText has to stay a single line; an
// empty reason adds no newline.
ReadResult readFailure(const std::string& boxText, const std::string& reason) {
  return ReadResult::failure(reason.empty() ? boxText : boxText + "\n" + reason);
}

// The newline is required too: a message that is only one of these texts, with no second line,
// does not count and is wrapped like any other reason.
bool isOpenRefusal(const std::string& message) {
  const std::string first = firstLineOf(message);
  return message.find('\n') != std::string::npos && (first == kFileNotFoundText || first == kNotAFileText ||
                                                     first == kCannotOpenFileText || first == kAllocErrorText);
}

// An open refusal already has its own first line, so it passes unchanged; wrapping it would push
// that line down into the reason.
ReadResult readFailureOrRefusal(const std::string& boxText, const std::string& reason) {
  return isOpenRefusal(reason) ? ReadResult::failure(reason) : readFailure(boxText, reason);
}

std::string firstLineOf(const std::string& message) { return message.substr(0, message.find('\n')); }

std::string reasonOf(const std::string& message) {
  const std::size_t end = message.find('\n');
  return end == std::string::npos ? std::string() : message.substr(end + 1);
}

std::string readFailureText(const std::string& path, const ReadResult& result) {
  std::string name = std::filesystem::path(path).filename().string();
  // A path that ends in a separator has an empty filename, so the whole path is shown instead.
  if (name.empty()) name = path;
  std::string text = firstLineOf(result.message);
  if (text.empty()) text = kUnreadableFileText;
  text += "\nFile: " + platform::shownPath(name);
  const std::string reason = reasonOf(result.message);
  if (!reason.empty()) text += "\n" + reason;
  return text;
}

// Lines count from 1. Both pointers must lie in the same buffer; a null pointer, or a position
// before begin, gives 1.
long long lineNumberAt(const char* begin, const char* at) {
  if (!begin || !at || at < begin) return 1;
  const long long feeds = std::count(begin, at, '\n');
  if (!std::memchr(begin, '\r', static_cast<std::size_t>(at - begin))) return 1 + feeds;
  // A line ends at "\r\n", "\r" or "\n": a file of carriage returns alone counts its lines too.
  long long ends = 0;
  for (const char* p = begin; p < at; ++p)
    if (*p == '\r' || (*p == '\n' && (p == begin || p[-1] != '\r'))) ++ends;
  return 1 + ends;
}

long long firstNonFiniteVertex(const Vector3f* vertices, long long count) {
  if (!vertices || count <= 0) return -1;
  constexpr long long kPerRange = 1 << 17;
  long long found[16];  // forEachRange makes at most 16 parts
  // Index 0 is a valid result, so -1 marks the parts that found nothing or never ran.
  std::fill(std::begin(found), std::end(found), -1LL);
  forEachRange(count, kPerRange, [&](int part, long long first, long long last) {
    for (long long i = first; i < last; ++i)
      if (!isFiniteVertex(vertices[i])) {
        // Each part writes only its own slot, so no lock is needed. The return ends this part
        // alone; the others run on, and the loop below takes the first slot that is set.
        found[static_cast<std::size_t>(part)] = i;
        return;
      }
  });
  for (long long i : found)
    if (i >= 0) return i;
  return -1;
}

namespace {
// The word that begins at p (which does not separate), up to the next character that does;
// p moves past it.
template <class Separates>
std::string_view wordAt(const char*& p, const char* end, Separates separates) {
  const char* start = p;
  while (p < end && !separates(*p)) ++p;
  return std::string_view(start, static_cast<std::size_t>(p - start));
}
}  // namespace

// Scanning starts at from, while begin still serves to count lines. No state is carried in, so
// from must not lie inside a comment or a quoted string. Gives an empty string when no such number
// is found.
std::string firstNumberBeyondFloatRange(const char* begin, const char* end, const char* from) {
  // strchr also matches the terminating zero of its list, so a '\0' byte in the file separates
  // words as well.
  auto separates = [](char c) { return isSpaceChar(c) || std::strchr(",[]{}#\"", c) != nullptr; };
  const char* p = from ? from : begin;
  while (p && p < end) {
    if (*p == '#') {
      while (p < end && *p != '\n') ++p;
      continue;
    }
    if (*p == '"') {
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      for (++p; p < end && *p != '"'; ++p)
        if (*p == '\\' && p + 1 < end) ++p;
      ++p;
      continue;
    }
    if (separates(*p)) {
      ++p;
      continue;
    }
    // wordAt moves p to the end of the word, so its beginning is kept here for the message.
    const char* start = p;
    const std::string_view word = wordAt(p, end, separates);
    if (isNumberLikeWord(word) && isBeyondFloatRange(word)) return beyondFloatRangeReason(begin, start, p);
  }
  return std::string();
}

// Only the first character is tested, so "-abc" passes while "nan" does not. The cast is needed
// because isdigit is undefined for negative char values.
bool isNumberLikeWord(std::string_view word) {
  return !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-' || word[0] == '+' ||
                           word[0] == '.');
}

std::string beyondFloatRangeReason(const char* begin, const char* at, const char* end) {
  return beyondFloatRangeReason(lineNumberAt(begin, at), at, end);
}

std::string beyondFloatRangeReason(long long line, const char* at, const char* end) {
  float value = 0;
  const char* stop = at;
  // When no number can be read, stop returns to at and the message is built from an empty word.
  if (scanRealPrefix(at, end, value, &stop) == NumberRead::NotANumber) stop = at;
  return "Line " + std::to_string(line) + ": " +
         floatWordProblem(std::string_view(at, static_cast<std::size_t>(stop - at))) + ".";
}

std::string nonFiniteLineReason(long long line) {
  return "Line " + std::to_string(line) + " holds a coordinate that is not a finite number (nan or inf).";
}

bool isNonFiniteWord(std::string_view word) {
  // Only one sign is dropped, so "-inf" matches and "--inf" does not.
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) word.remove_prefix(1);
  return wordEquals(word, "nan") || wordEquals(word, "inf") || wordEquals(word, "infinity");
}

// Quotes are plain separators here and nothing is skipped, so quoted values are checked too. The
// result points into the buffer, and *wordEnd is set only when a word is found.
const char* firstNonFiniteNumberWord(const char* begin, const char* end, const char** wordEnd) {
  auto separates = [](char c) { return isSpaceChar(c) || std::strchr("<>,;=[]{}()\"", c) != nullptr; };
  const char* p = begin;
  while (p && p < end) {
    if (separates(*p)) {
      ++p;
      continue;
    }
    const std::string_view word = wordAt(p, end, separates);
    if (isNonFiniteWord(word) || isBeyondFloatRange(word)) {
      if (wordEnd) *wordEnd = p;
      return word.data();
    }
  }
  return nullptr;
}

namespace {
// The name of the XML element whose text holds the word at `at`: the one the last '<'
// before it opens. Empty when that '<' is not an element's start tag, or there is none.
std::string_view elementHolding(const char* begin, const char* at) {
  const char* lt = at;
  while (lt > begin && lt[-1] != '<' && lt[-1] != '>') --lt;
  // Stopping at a '<' means the word stands inside a tag, as an attribute value does, and not in
  // an element's text. For "<matrix sid='a'>1 nan" the walk stops after the '>', and the next one
  // goes back to "matrix".
  if (lt == begin || lt[-1] != '>') return std::string_view();
  while (lt > begin && lt[-1] != '<') --lt;
  // Text that follows an end tag, a declaration or a comment has no start tag directly before it,
  // so no element is named.
  if (lt == begin || lt[0] == '/' || lt[0] == '?' || lt[0] == '!') return std::string_view();
  const char* nameEnd = lt;
  while (nameEnd < at && !isSpaceChar(*nameEnd) && *nameEnd != '>' && *nameEnd != '/') ++nameEnd;
  return std::string_view(lt, static_cast<std::size_t>(nameEnd - lt));
}
}  // namespace

std::string firstNonFiniteNumberReason(const char* begin, const char* end) {
  const char* wordEnd = nullptr;
  const char* word = firstNonFiniteNumberWord(begin, end, &wordEnd);
  if (!word) return std::string();
  if (isBeyondFloatRange(std::string_view(word, static_cast<std::size_t>(wordEnd - word))))
    return beyondFloatRangeReason(begin, word, wordEnd);
  // A number of a COLLADA transform is no coordinate: the element is named.
  const std::string_view element = elementHolding(begin, word);
  for (const char* transform : {"matrix", "translate", "rotate", "scale", "lookat", "skew"})
    if (element == transform)
      return "The file's <" + std::string(element) + "> on line " + std::to_string(lineNumberAt(begin, word)) +
             " holds a number that is not finite (nan or inf).";
  return nonFiniteLineReason(lineNumberAt(begin, word));
}

// Half the length of the cross product of two edges: corners (0,0,0), (2,0,0), (0,3,0) give nz = 6
// and area 3. A nan corner makes the comparison false, so it counts as no area.
bool triangleHasArea(const Vector3f& a, const Vector3f& b, const Vector3f& c) {
  const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
  const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  // Corners a float holds span at most 2^129 on each axis, so the area stays far inside a
  // double; one beyond a float's range still shows (the view draws the points as they are).
  const double area = 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
  // min() is the smallest positive normal float, not the most negative value.
  return area >= std::numeric_limits<float>::min();
}

// Corners are taken in threes and one or two left over are ignored. The indices are not checked
// against points, so the caller must keep them in range.
bool someTriangleHasArea(const Vector3f* points, const int* corners, std::size_t cornerCount) {
  for (std::size_t i = 0; i + 2 < cornerCount; i += 3)
    if (triangleHasArea(points[corners[i]], points[corners[i + 1]], points[corners[i + 2]])) return true;
  return false;
}

// The longest side of the bounding box decides, so points along a line have extent, while a single
// point or identical points have none.
bool pointsHaveExtent(const Vector3f* points, std::size_t count) {
  if (!points || count == 0) return false;
  Vector3f low = points[0], high = points[0];
  for (std::size_t i = 1; i < count; ++i) {
    low = Vector3f(std::min(low.x, points[i].x), std::min(low.y, points[i].y), std::min(low.z, points[i].z));
    high = Vector3f(std::max(high.x, points[i].x), std::max(high.y, points[i].y), std::max(high.z, points[i].z));
  }
  // Subtracting in double keeps two floats near opposite ends of the range from overflowing to
  // infinity.
  const double extent = std::max({double(high.x) - low.x, double(high.y) - low.y, double(high.z) - low.z});
  return extent >= std::numeric_limits<float>::min();
}

std::string flattenedSceneReason() {
  return "No triangle of the scene has an area once the file's transforms place it, so it would show nothing (a "
         "scale of zero or near it does that, or a move so far out that a float no longer tells its points apart).";
}

// The number is printed as given, so the caller chooses whether counting starts at 0 or 1.
std::string nonFiniteRecordReason(const char* record, long long number) {
  return std::string(record) + " " + std::to_string(number) +
         " holds a coordinate that is not a finite number (nan or inf).";
}

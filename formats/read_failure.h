// How a reader says why it refused a file, and how the command that ran it tells the
// user. A refusal's message starts with the text this program's box has always shown for
// the format (for example "File data doesn't match or incompatible file."); the lines
// after it give the precise reason. The command shows the box once, with the file's name
// after that first line. Also the checks every reader shares: coordinates that are not
// finite numbers, and where in a text a position lies.
#pragma once

#include "core/file_refusals.h"
#include "core/read_result.h"
#include "core/types.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

// The first line of the box of a file no reader could make sense of.
constexpr const char* kUnreadableFileText = "File data doesn't match or incompatible file.";

// kFileNotFoundText, kNotAFileText, missingFileReason, unopenedFileRefusal, fileOpenRefusal
// and fileDoesNotFit live in core/file_refusals.h (included above).

// A refusal: boxText on the first line, the reason (when given) on the next.
ReadResult readFailure(const std::string& boxText, const std::string& reason = {});
// The same, except that a reason which is itself the refusal of the file's opening or of
// its memory (readFileBytes's: kFileNotFoundText, kNotAFileText, kCannotOpenFileText or the
// memory message on its first line) is kept whole, so that the box opens with it.
ReadResult readFailureOrRefusal(const std::string& boxText, const std::string& reason);
// True for such a refusal of the file's opening or of its memory.
bool isOpenRefusal(const std::string& message);
// The first line of a message, and the lines after it.
std::string firstLineOf(const std::string& message);
std::string reasonOf(const std::string& message);
// The box of a failed open or append: the first line of the refusal, "File: <name>", then
// the reason lines.
std::string readFailureText(const std::string& path, const ReadResult& result);

// 1-based number of the line of the text beginning at begin that holds at (lines end at
// "\r\n", "\r" or "\n").
long long lineNumberAt(const char* begin, const char* at);

// Index of the first vertex with a coordinate that is not a finite number (nan, inf);
// -1 when every coordinate is finite.
long long firstNonFiniteVertex(const Vector3f* vertices, long long count);
inline bool isFiniteVertex(const Vector3f& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
// "Line 7: the number 1e40 is beyond the range of a float." for the first word of the
// text that is a number too large for a float (words of '#' comments and quoted strings
// are passed over); empty when there is none. For readers whose parser would quietly
// turn such a number into something else, or does not count lines. The search starts at
// from (a body after its header) when given.
std::string firstNumberBeyondFloatRange(const char* begin, const char* end, const char* from = nullptr);
// Whether a word is written as a number (a digit, a sign or a point first): the float-range
// checks read only those.
bool isNumberLikeWord(std::string_view word);
// "Line 7: the number 1e40 is beyond the range of a float." for the number too large for a
// float that begins at `at` of the text [begin, end) (TextCursor::beyondRange).
std::string beyondFloatRangeReason(const char* begin, const char* at, const char* end);
// The same for the number at [at, end) on the given line.
std::string beyondFloatRangeReason(long long line, const char* at, const char* end);
// "Line 12 holds a coordinate that is not a finite number (nan or inf)."
std::string nonFiniteLineReason(long long line);
// "nan", "inf" or "infinity" in any case, with or without a sign.
bool isNonFiniteWord(std::string_view word);
// Where a text holds its first number that is not finite ("nan", "-inf", "infinity",
// any case) or beyond the range of a float: nonFiniteLineReason or beyondFloatRangeReason
// of that word; empty when the text holds none. Words are split at white space and at
// the punctuation of markup and lists (<>,;=[]{}()"). For readers of a library that
// gives the points without saying where in the file they stood.
std::string firstNonFiniteNumberReason(const char* begin, const char* end);
// The word itself (its end in *wordEnd when given); null when there is none.
const char* firstNonFiniteNumberWord(const char* begin, const char* end, const char** wordEnd = nullptr);
// "Vertex 7 holds a coordinate ..." for binary records (record: "Vertex", "Facet").
std::string nonFiniteRecordReason(const char* record, long long number);
// True when the triangle's area, computed in double from its corners, is at least the
// smallest normal float: a triangle the view can draw and light. An area beyond a float's
// range counts (corners at +-1e20 are held and drawn). A scale of zero or near it, a move
// so far out that a float no longer tells the corners apart, and corners on one line leave
// none.
bool triangleHasArea(const Vector3f& a, const Vector3f& b, const Vector3f& c);
// True when some triangle of the corner list (three indices each, every index below
// count) has such an area.
bool someTriangleHasArea(const Vector3f* points, const int* corners, std::size_t cornerCount);
// True when the points spread over a normal positive float along some axis (their
// extent computed in double): points the view can tell apart.
bool pointsHaveExtent(const Vector3f* points, std::size_t count);
// Why a file none of whose triangles has such an area once its transforms place them is
// refused: "No triangle of the scene has an area once the file's transforms place it, so
// it would show nothing (...)", over three lines so that the box stays on the screen.
std::string flattenedSceneReason();

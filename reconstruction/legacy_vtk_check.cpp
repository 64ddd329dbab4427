// Walks a legacy VTK poly data file the way VTK's reader does and refuses what would send
// the reader past the file's lists: a cell list whose cells announce more indices than the
// list holds, lists cut short, counts that do not fit, attribute arrays of another length
// than the points or cells they belong to.
#include "reconstruction/legacy_vtk_check.h"
#include "core/quoted_bytes.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Bytes per value of a type name; 0 for a type the reader does not take.
std::size_t typeBytes(const std::string& type) {
  static const struct {
    const char* name;
    std::size_t bytes;
  } kTypes[] = {{"char", 1},          {"unsigned_char", 1},  {"short", 2},         {"unsigned_short", 2},
                {"int", 4},           {"unsigned_int", 4},   {"float", 4},         {"long", 8},
                {"unsigned_long", 8}, {"double", 8},         {"vtkidtype", 8},     {"vtktypeint64", 8},
                {"vtktypeuint64", 8}, {"vtktypeint8", 1},    {"vtktypeuint8", 1},  {"vtktypeint16", 2},
                {"vtktypeuint16", 2}, {"vtktypeint32", 4},   {"vtktypeuint32", 4}, {"vtktypefloat32", 4},
                {"vtktypefloat64", 8}, {"signed_char", 1}};
  const std::string t = lower(type);
  for (const auto& k : kTypes)
    if (t == k.name) return k.bytes;
  return 0;
}

// The white space that ends a word for the reader's stream (the "C" locale's).
inline bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

class Walk {
 public:
  explicit Walk(std::string_view bytes) : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  std::string problem() {
    std::string why = walk();
    if (why.empty() && overlong_) why = "The file holds a line or word longer than 255 characters.";
    return why;
  }

 private:
  std::string walk() {
    if (!header()) return why_;
    std::string word;
    long long points = -1, cells = 0;
    while (nextWord(word)) {
      const std::string key = lower(word);
      if (key == "points") {
        long long n = 0;
        std::string type;
        if (!count("POINTS", n)) return why_;
        if (!nextWord(type)) return "The POINTS line is incomplete.";
        if (!values("POINTS", type, n, 3)) return why_;
        points = n;
      } else if (key == "vertices" || key == "lines" || key == "polygons" || key == "triangle_strips") {
        long long sectionCells = 0;
        if (!cellList(upper(key), sectionCells)) return why_;
        cells += sectionCells;
      } else if (key == "field") {
        if (!fieldData(-1)) return why_;
      } else if (key == "point_data" || key == "cell_data") {
        return attributes(key, points < 0 ? 0 : points, cells) ? std::string() : why_;
      } else {
        return "The keyword \"" + quotedBytes(word) + "\" is not part of a poly data file.";
      }
    }
    return {};
  }

  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  bool fail(const std::string& why) {
    why_ = why;
    return false;
  }

  // The reader takes lines and words of at most 255 characters; a longer one would be
  // split where this walk keeps it whole, so it marks the file as damaged.
  static constexpr std::size_t kLongest = 255;

  bool line(std::string& out) {
    if (p_ >= end_) return false;
    const char* nl = static_cast<const char*>(std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)));
    const char* stop = nl ? nl : end_;
    out.assign(p_, stop);
    p_ = nl ? nl + 1 : end_;
    if (out.size() > kLongest) overlong_ = true;
    return true;
  }

  // The next word as a view into the bytes (no copy: the lists are long).
  bool nextToken(std::string_view& out) {
    while (p_ < end_ && isBlank(*p_)) ++p_;
    if (p_ >= end_) return false;
    const char* start = p_;
    while (p_ < end_ && !isBlank(*p_)) ++p_;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    if (out.size() > kLongest) overlong_ = true;
    return true;
  }

  bool nextWord(std::string& out) {
    std::string_view word;
    if (!nextToken(word)) return false;
    out.assign(word);
    return true;
  }

  // A whole number that the reader takes as a count (at least 0).
  bool count(const std::string& what, long long& n) {
    std::string word;
    if (!nextWord(word)) return fail("The " + what + " line has no count.");
    errno = 0;
    char* stop = nullptr;
    n = std::strtoll(word.c_str(), &stop, 10);
    // The whole word must be the number (a NUL inside it would end strtoll early).
    if (word.empty() || stop != word.c_str() + word.size() || errno || n < 0 ||
        n > std::numeric_limits<int>::max())
      return fail("The " + what + " line gives \"" + quotedBytes(word) + "\" as a count.");
    return true;
  }

  bool header() {
    std::string first, title, form;
    if (!line(first) || first.rfind("# vtk DataFile", 0) != 0)
      return fail("The file does not start with the \"# vtk DataFile\" line of a legacy VTK file.");
    int minor = 0;
    if (std::sscanf(first.c_str(), "# vtk DataFile Version %d.%d", &major_, &minor) != 2)
      return fail("The first line gives no file version.");
    if (!line(title) || !nextWord(form)) return fail("The file ends inside its header.");
    form = lower(form);
    if (form != "ascii" && form != "binary") return fail("The file is neither ASCII nor BINARY.");
    binary_ = form == "binary";
    std::string dataset, type;
    if (!nextWord(dataset) || lower(dataset) != "dataset" || !nextWord(type))
      return fail("The file names no DATASET.");
    if (lower(type) != "polydata") return fail("The file holds a " + type + " data set, not poly data.");
    return true;
  }

  // Binary lists start after the end of their header line.
  bool binaryStart() {
    const char* nl = static_cast<const char*>(std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)));
    if (!nl || static_cast<std::size_t>(nl - p_) > kLongest) return false;
    p_ = nl + 1;
    return true;
  }

  // n tuples of the given width, of a numeric type; visit sees each value (integers) and
  // may refuse it (with fail). (A
  // METADATA block after a list is refused as an unknown keyword: where the reader looks
  // for one differs between the forms of the file.)
  bool values(const std::string& what, const std::string& type, long long n, long long width,
              const std::function<bool(long long)>& visit = nullptr) {
    const std::size_t bytes = typeBytes(type);
    if (bytes == 0)
      return fail("The " + what + " list uses the type \"" + quotedBytes(type) + "\", which is not read here.");
    const long long available = end_ - p_;
    if (width <= 0 || n > available / width) return fail("The " + what + " list announces more values than the file holds.");
    const long long total = n * width;
    if (binary_) {
      // The reader reads to the end of the list's line before its values, an empty list's
      // too: without one it fails there and reads on from a closed file.
      if (!binaryStart() || (total > 0 && total > (end_ - p_) / static_cast<long long>(bytes)))
        return fail("The " + what + " list is cut short.");
      if (visit) {
        const std::string t = lower(type);
        const bool isSigned = t.find("unsigned") == std::string::npos && t.find("uint") == std::string::npos;
        for (long long i = 0; i < total; ++i) {
          std::uint64_t v = 0;
          for (std::size_t b = 0; b < bytes; ++b) v = v << 8 | static_cast<unsigned char>(p_[i * bytes + b]);
          long long value = static_cast<long long>(v);
          if (isSigned && bytes < 8 && (v >> (8 * bytes - 1)) & 1) value -= static_cast<long long>(1ull << (8 * bytes));
          if (!visit(value)) return false;
        }
      }
      p_ += total * static_cast<long long>(bytes);
      return true;
    }
    const NumberKind kind = numberKind(type);
    std::string_view word;
    for (long long i = 0; i < total; ++i) {
      if (!nextToken(word)) return fail("The " + what + " list is cut short.");
      long long integer = 0;
      if (!numberOfKind(word, kind, integer)) return fail(notANumberReason(what, kind, word));
      if (visit && !visit(integer)) return false;
    }
    return true;
  }

  // What a type's values may be, as the reader's stream takes them.
  struct NumberKind {
    bool floating = false;
    bool single = false;               // floating: float rather than double
    double largest = 0;                // floating: the largest magnitude
    long long bottom = 0, top = 0;     // integers
  };

  // Why a word of a list is refused: for a list of floating values a nan or inf and a
  // number beyond the type's range are named as such, with the line.
  std::string notANumberReason(const std::string& what, const NumberKind& kind, std::string_view word) const {
    const long long line = lineNumberAt(begin_, word.data());
    if (kind.floating) {
      if (isNonFiniteWord(word))
        return what == "POINTS" ? nonFiniteLineReason(line)
                                : "Line " + std::to_string(line) + ": the " + what + " list holds \"" +
                                      quotedBytes(word) + "\", a number that is not finite (nan or inf).";
      if (kind.single && isBeyondFloatRange(word))
        return beyondFloatRangeReason(begin_, word.data(), word.data() + word.size());
      if (!kind.single && wordIsNumberBeyondRange(word))
        return "Line " + std::to_string(line) + ": the number " + quotedBytes(word) +
               " is beyond the range of a double.";
    }
    return "Line " + std::to_string(line) + ": the " + what + " list holds \"" + quotedBytes(word) +
           "\" where a number belongs.";
  }

  // A decimal number whose magnitude a double cannot hold.
  static bool wordIsNumberBeyondRange(std::string_view word) {
    long long unused = 0;
    NumberKind any;
    any.floating = true;
    any.largest = std::numeric_limits<double>::infinity();
    if (!numberOfKind(word, any, unused)) return false;
    const double v = std::strtod(std::string(word).c_str(), nullptr);
    return std::isinf(v);
  }
  static NumberKind numberKind(const std::string& type) {
    const std::string t = lower(type);
    NumberKind k;
    if (t == "float" || t == "vtktypefloat32" || t == "double" || t == "vtktypefloat64") {
      k.single = t == "float" || t == "vtktypefloat32";
      k.floating = true;
      k.largest = k.single ? std::numeric_limits<float>::max() : std::numeric_limits<double>::max();
      return k;
    }
    const std::size_t size = typeBytes(type);
    const int bits = size == 1 ? 32 : static_cast<int>(8 * size);  // one-byte values are read as int
    const bool isUnsigned = t.find("unsigned") != std::string::npos || t.find("uint") != std::string::npos;
    if (bits >= 64) {
      k.bottom = isUnsigned ? 0 : std::numeric_limits<long long>::min();
      k.top = std::numeric_limits<long long>::max();
    } else {
      k.top = isUnsigned ? (1LL << bits) - 1 : (1LL << (bits - 1)) - 1;
      k.bottom = isUnsigned ? 0 : -(1LL << (bits - 1));
    }
    return k;
  }

  // A word as the reader's stream takes it for a value of the kind: plain decimal digits
  // (no "nan", "inf" or hexadecimal), an integer for integer kinds, inside the kind's range.
  // Integers are given back in asInteger.
  static bool numberOfKind(std::string_view word, const NumberKind& k, long long& asInteger) {
    const char* p = word.data();
    const char* end = p + word.size();
    const char* digitsStart = p + (p < end && (*p == '+' || *p == '-') ? 1 : 0);
    const char* q = digitsStart;
    std::size_t digits = 0;
    while (q < end && *q >= '0' && *q <= '9') ++q, ++digits;
    if (!k.floating) {
      if (!digits || q != end) return false;
      long long v = 0;
      const char* from = *p == '+' ? p + 1 : p;
      const auto [at, error] = std::from_chars(from, end, v);
      if (error != std::errc() || at != end || v < k.bottom || v > k.top) return false;
      asInteger = v;
      return true;
    }
    bool exponent = false;
    if (q < end && *q == '.') {
      ++q;
      while (q < end && *q >= '0' && *q <= '9') ++q, ++digits;
    }
    if (digits && q < end && (*q == 'e' || *q == 'E')) {
      exponent = true;
      ++q;
      if (q < end && (*q == '+' || *q == '-')) ++q;
      std::size_t exponentDigits = 0;
      while (q < end && *q >= '0' && *q <= '9') ++q, ++exponentDigits;
      if (!exponentDigits) return false;
    }
    if (!digits || q != end) return false;
    // Without an exponent and with few digits the value lies well inside the range (a
    // leading run of zeros after the point aside, which the full conversion below takes).
    if (!exponent && digits <= 30 && word.find(".0000000000") == std::string_view::npos) return true;
    // A number too small for the type reads as the nearest value (0 or a subnormal), as
    // the reader's stream takes it; one too large is refused.
    const double v = std::strtod(std::string(word).c_str(), nullptr);
    return std::fabs(v) <= k.largest;
  }

  // A cell list: the old form (count, size, then per cell its point count and indices) or
  // the offsets and connectivity arrays of newer files.
  bool cellList(const std::string& what, long long& cells) {
    long long first = 0, second = 0;
    if (!count(what, first) || !count(what, second)) return false;
    if (major_ >= 5) {
      if (first == 0) return true;
      std::string word, type;
      long long index = 0, previous = 0;
      const auto offset = [&](long long v) {
        if (index++ == 0 ? v != 0 : v < previous) return fail("The " + what + " offsets do not run from 0 upwards.");
        previous = v;
        return true;
      };
      if (!nextWord(word) || lower(word) != "offsets" || !nextWord(type))
        return fail("The " + what + " list has no OFFSETS.");
      if (!values(what + " offsets", type, first, 1, offset)) return false;
      if (!nextWord(word) || lower(word) != "connectivity" || !nextWord(type))
        return fail("The " + what + " list has no CONNECTIVITY.");
      if (!values(what + " connectivity", type, second, 1)) return false;
      if (previous != second) return fail("The " + what + " offsets do not span the connectivity list.");
      cells = first - 1;
      return true;
    }
    // Each cell: its index count, then that many indices.
    if (second < first) return fail("The " + what + " list is smaller than its cell count.");
    long long position = 0, cell = 0, remaining = 0;
    const auto walkCells = [&](long long v) {
      const long long at = position++;
      if (remaining > 0) {
        --remaining;
        return true;
      }
      if (cell == first) return fail("The " + what + " list holds more values than its cells use.");
      if (v < 0 || v > second - at - 1)
        return fail("Cell " + std::to_string(cell + 1) + " of the " + what +
                    " list announces more indices than the list holds.");
      remaining = v;
      ++cell;
      return true;
    };
    if (!values(what, "int", second, 1, walkCells)) return false;
    if (cell != first) return fail("The " + what + " list holds fewer cells than it announces.");
    cells = first;
    return true;
  }

  // FIELD name arrays: each array name, components, tuples and type. tuples is the count
  // the arrays must have (-1: any).
  bool fieldData(long long tuples) {
    std::string name;
    long long arrays = 0;
    if (!nextWord(name) || !count("FIELD", arrays)) return fail("The FIELD line is incomplete.");
    for (long long a = 0; a < arrays; ++a) {
      std::string array, type;
      long long components = 0, n = 0;
      if (!nextWord(array)) return fail("The FIELD data is cut short.");
      if (lower(array) == "null_array") continue;
      if (!count("FIELD array", components) || !count("FIELD array", n) || !nextWord(type))
        return fail("The FIELD array \"" + quotedBytes(array) + "\" is incomplete.");
      if (tuples >= 0 && n != tuples)
        return fail("The FIELD array \"" + quotedBytes(array) + "\" has another length than its data set.");
      if (!values("FIELD array \"" + quotedBytes(array) + "\"", type, n, components)) return false;
    }
    return true;
  }

  bool attributes(std::string key, long long points, long long cells) {
    for (;;) {
      long long n = 0;
      const bool pointData = key == "point_data";
      const std::string what = pointData ? "POINT_DATA" : "CELL_DATA";
      if (!count(what, n)) return false;
      if (n != (pointData ? points : cells))
        return fail("The " + what + " count " + std::to_string(n) + " differs from the " +
                    (pointData ? "points (" + std::to_string(points) : "cells (" + std::to_string(cells)) + ").");
      std::string word;
      for (;;) {
        if (!nextWord(word)) return true;
        key = lower(word);
        if (key == "point_data" || key == "cell_data") break;
        if (!attribute(key, word, n)) return false;
      }
    }
  }

  bool attribute(const std::string& key, const std::string& word, long long n) {
    std::string name, type;
    if (key == "field") return fieldData(n);
    if (key == "scalars") {
      if (!nextWord(name) || !nextWord(type)) return fail("The SCALARS line is incomplete.");
      long long components = 1;
      const char* keep = p_;
      std::string next;
      if (nextWord(next) && lower(next) != "lookup_table") {
        char* stop = nullptr;
        components = std::strtoll(next.c_str(), &stop, 10);
        if (stop != next.c_str() + next.size() || components < 1 || components > 4)
          return fail("The SCALARS line gives \"" + quotedBytes(next) + "\" components.");
        keep = p_;
        if (!nextWord(next)) return fail("The SCALARS data is cut short.");
      }
      if (lower(next) == "lookup_table") {
        std::string table;
        if (!nextWord(table)) return fail("The SCALARS lookup table has no name.");
      } else {
        p_ = keep;
      }
      return values("SCALARS", type, n, components);
    }
    if (key == "color_scalars") {
      long long components = 0;
      if (!nextWord(name) || !count("COLOR_SCALARS", components)) return false;
      if (components < 1 || components > 4) return fail("The COLOR_SCALARS line gives another number of components than 1 to 4.");
      return values("COLOR_SCALARS", binary_ ? "unsigned_char" : "float", n, components);
    }
    if (key == "lookup_table") {
      long long size = 0;
      if (!nextWord(name) || !count("LOOKUP_TABLE", size)) return false;
      return values("LOOKUP_TABLE", binary_ ? "unsigned_char" : "float", size, 4);
    }
    long long width = 0;
    if (key == "vectors" || key == "normals") width = 3;
    else if (key == "tensors" || key == "tensors6") width = key == "tensors" ? 9 : 6;
    else if (key == "global_ids" || key == "pedigree_ids" || key == "edge_flags") width = 1;
    if (width) {
      if (!nextWord(name) || !nextWord(type)) return fail("The " + upper(key) + " line is incomplete.");
      return values(upper(key), type, n, width);
    }
    if (key == "texture_coordinates") {
      long long dimension = 0;
      if (!nextWord(name) || !count("TEXTURE_COORDINATES", dimension) || !nextWord(type))
        return fail("The TEXTURE_COORDINATES line is incomplete.");
      if (dimension < 1 || dimension > 3) return fail("The TEXTURE_COORDINATES line gives another dimension than 1 to 3.");
      return values("TEXTURE_COORDINATES", type, n, dimension);
    }
    return fail("The keyword \"" + quotedBytes(word) + "\" is not part of a poly data file's attributes.");
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  bool binary_ = false;
  int major_ = 0;
  bool overlong_ = false;
  std::string why_;
};

}  // namespace

std::string legacyVtkProblem(std::string_view bytes) { return Walk(bytes).problem(); }

std::string legacyVtkFileProblem(const std::string& path) {
  ByteBuffer bytes;
  std::string refusal;
  if (!readFileBytes(path.c_str(), bytes, &refusal)) return refusal.empty() ? "The file cannot be read." : reasonOf(refusal);
  return legacyVtkProblem(std::string_view(bytes.data(), bytes.size() - 1));
}

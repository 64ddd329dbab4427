// Walks a legacy VTK poly data file the way VTK's reader does and refuses what would send
// the reader past the file's lists: a cell list whose cells announce more indices than the
// list holds, lists cut short, counts that do not fit, attribute arrays of another length
// than the points or cells they belong to.
#include "reconstruction/legacy_vtk_check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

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

class Walk {
 public:
  explicit Walk(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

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
        return "The keyword \"" + word + "\" is not part of a poly data file.";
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

  bool nextWord(std::string& out) {
    while (p_ < end_ && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
    if (p_ >= end_) return false;
    const char* start = p_;
    while (p_ < end_ && !std::isspace(static_cast<unsigned char>(*p_))) ++p_;
    out.assign(start, p_);
    if (out.size() > kLongest) overlong_ = true;
    return true;
  }

  // A whole number that the reader takes as a count (at least 0).
  bool count(const std::string& what, long long& n) {
    std::string word;
    if (!nextWord(word)) return fail("The " + what + " line has no count.");
    errno = 0;
    char* stop = nullptr;
    n = std::strtoll(word.c_str(), &stop, 10);
    if (*stop || errno || n < 0 || n > std::numeric_limits<int>::max())
      return fail("The " + what + " line gives \"" + word + "\" as a count.");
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

  // n tuples of the given width, of a numeric type; the values are kept when wanted. (A
  // METADATA block after a list is refused as an unknown keyword: where the reader looks
  // for one differs between the forms of the file.)
  bool values(const std::string& what, const std::string& type, long long n, long long width,
              std::vector<long long>* kept = nullptr) {
    const std::size_t bytes = typeBytes(type);
    if (bytes == 0) return fail("The " + what + " list uses the type \"" + type + "\", which is not read here.");
    const long long available = end_ - p_;
    if (width <= 0 || n > available / width) return fail("The " + what + " list announces more values than the file holds.");
    const long long total = n * width;
    if (binary_) {
      if (total > 0 && (!binaryStart() || total > (end_ - p_) / static_cast<long long>(bytes)))
        return fail("The " + what + " list is cut short.");
      if (kept) {
        kept->resize(static_cast<std::size_t>(total));
        const bool isSigned = lower(type).find("unsigned") == std::string::npos && lower(type).find("uint") == std::string::npos;
        for (long long i = 0; i < total; ++i) {
          std::uint64_t v = 0;
          for (std::size_t b = 0; b < bytes; ++b) v = v << 8 | static_cast<unsigned char>(p_[i * bytes + b]);
          long long value = static_cast<long long>(v);
          if (isSigned && bytes < 8 && (v >> (8 * bytes - 1)) & 1) value -= static_cast<long long>(1ull << (8 * bytes));
          (*kept)[static_cast<std::size_t>(i)] = value;
        }
      }
      p_ += total * static_cast<long long>(bytes);
      return true;
    }
    if (kept) kept->resize(static_cast<std::size_t>(total));
    std::string word;
    for (long long i = 0; i < total; ++i) {
      if (!nextWord(word)) return fail("The " + what + " list is cut short.");
      double v = 0;
      if (!numberOfType(word, type, v)) return fail("The " + what + " list holds \"" + word + "\" where a number belongs.");
      if (kept) {
        if (!(v >= -9.2e18 && v <= 9.2e18)) return fail("The " + what + " list holds an index out of range.");
        (*kept)[static_cast<std::size_t>(i)] = static_cast<long long>(v);
      }
    }
    return true;
  }

  // A word as the reader's stream takes it for a value of the type: plain decimal digits
  // (no "nan", "inf" or hexadecimal), an integer for integer types, inside the type's range.
  static bool numberOfType(const std::string& word, const std::string& type, double& v) {
    const std::string t = lower(type);
    const bool floating = t == "float" || t == "double" || t == "vtktypefloat32" || t == "vtktypefloat64";
    std::size_t i = word[0] == '+' || word[0] == '-' ? 1 : 0;
    std::size_t digits = 0;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i, ++digits;
    if (floating) {
      if (i < word.size() && word[i] == '.') {
        ++i;
        while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i, ++digits;
      }
      if (digits && i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        ++i;
        if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i, ++exponent;
        if (!exponent) return false;
      }
    }
    if (!digits || i != word.size()) return false;
    errno = 0;
    v = std::strtod(word.c_str(), nullptr);
    if (errno) return false;
    if (floating) {
      const double largest = t == "float" || t == "vtktypefloat32" ? std::numeric_limits<float>::max()
                                                                    : std::numeric_limits<double>::max();
      const double smallest = t == "float" || t == "vtktypefloat32" ? std::numeric_limits<float>::min()
                                                                     : std::numeric_limits<double>::min();
      return std::fabs(v) <= largest && (v == 0 || std::fabs(v) >= smallest);
    }
    const std::size_t size = typeBytes(type);
    const std::size_t bytes = size == 1 ? 4 : size;  // one-byte values are read as int
    const bool isUnsigned = t.find("unsigned") != std::string::npos || t.find("uint") != std::string::npos;
    const double top = bytes >= 8 ? 9.2e18 : std::ldexp(1.0, static_cast<int>(8 * bytes) - (isUnsigned ? 0 : 1)) - 1;
    const double bottom = isUnsigned ? 0 : -top - 1;
    return v >= bottom && v <= top;
  }

  // A cell list: the old form (count, size, then per cell its point count and indices) or
  // the offsets and connectivity arrays of newer files.
  bool cellList(const std::string& what, long long& cells) {
    long long first = 0, second = 0;
    if (!count(what, first) || !count(what, second)) return false;
    if (major_ >= 5) {
      if (first == 0) return true;
      std::string word, type;
      std::vector<long long> offsets, connectivity;
      if (!nextWord(word) || lower(word) != "offsets" || !nextWord(type))
        return fail("The " + what + " list has no OFFSETS.");
      if (!values(what + " offsets", type, first, 1, &offsets)) return false;
      if (!nextWord(word) || lower(word) != "connectivity" || !nextWord(type))
        return fail("The " + what + " list has no CONNECTIVITY.");
      if (!values(what + " connectivity", type, second, 1, nullptr)) return false;
      if (offsets.front() != 0 || offsets.back() != second)
        return fail("The " + what + " offsets do not span the connectivity list.");
      for (std::size_t i = 1; i < offsets.size(); ++i)
        if (offsets[i] < offsets[i - 1]) return fail("The " + what + " offsets run backwards.");
      cells = first - 1;
      return true;
    }
    std::vector<long long> list;
    if (second < first) return fail("The " + what + " list is smaller than its cell count.");
    if (!values(what, "int", second, 1, &list)) return false;
    std::size_t at = 0;
    for (long long c = 0; c < first; ++c) {
      if (at >= list.size()) return fail("The " + what + " list holds fewer cells than it announces.");
      const long long n = list[at++];
      if (n < 0 || static_cast<unsigned long long>(n) > list.size() - at)
        return fail("Cell " + std::to_string(c + 1) + " of the " + what + " list announces more indices than the list holds.");
      at += static_cast<std::size_t>(n);
    }
    if (at != list.size()) return fail("The " + what + " list holds more values than its cells use.");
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
        return fail("The FIELD array \"" + array + "\" is incomplete.");
      if (tuples >= 0 && n != tuples) return fail("The FIELD array \"" + array + "\" has another length than its data set.");
      if (!values("FIELD array \"" + array + "\"", type, n, components)) return false;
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
        if (*stop || components < 1 || components > 4) return fail("The SCALARS line gives \"" + next + "\" components.");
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
    return fail("The keyword \"" + word + "\" is not part of a poly data file's attributes.");
  }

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
  std::ifstream in(path, std::ios::binary);
  if (!in) return "The file cannot be read.";
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "The file cannot be read.";
  return legacyVtkProblem(bytes);
}

// VRML 1.0 / Inventor / VRML 2.0 word scanners and writers.
#include "formats/vrml.h"

#include "core/mesh_model.h"
#include "core/object_list.h"
#include "formats/multi_object.h"
#include "formats/nesting_depth.h"
#include "formats/placed_copies.h"
#include "formats/read_failure.h"
#include "formats/scene_graph.h"
#include "formats/text_scan.h"
#include "formats/unpacked_text.h"
#include "platform/file_reads.h"
#include "platform/shown_bytes.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace {

constexpr const char* kNotCompatible =
    "File is not compatible or it does not have any object. Please try again with different file.";
constexpr std::size_t kMaxWord = 100;

bool sameWord(std::string_view word, const char* name) { return wordEquals(word, name); }

// A cursor over the file's text with the few scanning steps the grammars need. Numbers
// are read the way "%f" and "%d" read them: after white space, the longest prefix that
// forms a number.
class VrmlScanner {
 public:
  VrmlScanner(const char* begin, const char* end) : p_(begin), end_(end) {}

  const char* position() const { return p_; }
  void setPosition(const char* p) { p_ = p; }

  void skipSpace() {
    while (p_ < end_ && isSpaceChar(*p_)) ++p_;
  }
  // The next run of non-white characters, at most kMaxWord of them; empty at the end.
  std::string_view word() {
    skipSpace();
    const char* start = p_;
    while (p_ < end_ && !isSpaceChar(*p_) && static_cast<std::size_t>(p_ - start) < kMaxWord) ++p_;
    return std::string_view(start, static_cast<std::size_t>(p_ - start));
  }
  // A word of the VRML 2.0 grammar: comments (from a word beginning with '#' to the end
  // of its line) are passed over, and a brace or bracket ending a longer word is split off
  // to be the next word.
  std::string_view token() {
    for (;;) {
      std::string_view w = word();
      if (w.empty()) return w;
      if (w.front() == '#') {
        skipLine();
        continue;
      }
      if (w.size() > 1 && std::strchr("{}[]", w.back())) {
        --p_;
        w.remove_suffix(1);
      }
      return w;
    }
  }
  // A comment ends at a line feed or a carriage return, as the grammar ends lines.
  void skipLine() {
    while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
    if (p_ < end_) ++p_;
  }
  // Moves past the next c; false (at the end) when there is none.
  bool skipPast(char c) {
    const void* found = std::memchr(p_, c, static_cast<std::size_t>(end_ - p_));
    if (!found) {
      p_ = end_;
      return false;
    }
    p_ = static_cast<const char*>(found) + 1;
    return true;
  }
  // Moves past the next '[' unless a '}' comes first (the node holds no list); with
  // consumeBrace that '}' is passed too.
  bool skipToList(bool consumeBrace) {
    while (p_ < end_ && *p_ != '[' && *p_ != '}') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '[') {
      ++p_;
      return true;
    }
    if (consumeBrace) ++p_;
    return false;
  }
  bool scanFloat(float& value) {
    skipSpace();
    return parsePrefix(p_, end_, value);
  }
  bool scanInt(int& value) {
    skipSpace();
    return parsePrefix(p_, end_, value);
  }
  bool scanIndex(int& value) {
    skipSpace();
    return parseIndexPrefix(p_, end_, value);
  }
  // The one character after a number ("%*c"), when it separates: a blank or a comma.
  // Brackets and braces are left for the grammar.
  void skipSeparator() {
    if (p_ < end_ && (isSpaceChar(*p_) || *p_ == ',')) ++p_;
  }

  // A number beyond the float range ("1e40"), a nan or an inf is read past and remembered
  // (the first one ends the read with its line, wherever it stands); one too small for a float reads as the
  // nearest float.
  static bool parsePrefix(const char*& p, const char* end, float& value) {
    float v = 0;
    const char* stop = nullptr;
    const NumberRead read = scanRealPrefix(p, end, v, &stop);
    if (read == NumberRead::NotANumber) return false;
    if (read == NumberRead::BeyondRange && !tFirstOutOfRange) tFirstOutOfRange = p;
    if (read == NumberRead::Ok && !std::isfinite(v) && !tFirstNonFinite) tFirstNonFinite = p;
    value = v;
    p = stop;
    return true;
  }
  static thread_local const char* tFirstOutOfRange;
  static thread_local const char* tFirstNonFinite;  // the first nan or inf read
  static bool parsePrefix(const char*& p, const char* end, int& value) {
    const char* start = p < end && *p == '+' ? p + 1 : p;
    long long v = 0;
    const auto r = std::from_chars(start, end, v);
    if (r.ec != std::errc() || r.ptr == start || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    p = r.ptr;
    return true;
  }
  // A point index: a whole number, one beyond the int range read as the nearest int, which
  // names no point (its triangle is left out and counted as any past the list is).
  static bool parseIndexPrefix(const char*& p, const char* end, int& value) {
    const char* start = p < end && *p == '+' ? p + 1 : p;
    long long v = 0;
    const auto r = std::from_chars(start, end, v);
    if (r.ptr == start) return false;
    if (r.ec == std::errc::result_out_of_range)
      v = *start == '-' ? LLONG_MIN : LLONG_MAX;
    else if (r.ec != std::errc())
      return false;
    value = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
    p = r.ptr;
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

thread_local const char* VrmlScanner::tFirstOutOfRange = nullptr;
thread_local const char* VrmlScanner::tFirstNonFinite = nullptr;

// A VRML 2.0 token read as a number (by `parse`: parseIndexPrefix reads a point index); the
// token is given back when it is not one.
template <class T>
bool tokenNumber(VrmlScanner& s, T& value,
                 bool (*parse)(const char*&, const char*, T&) = &VrmlScanner::parsePrefix) {
  const char* before = s.position();
  const std::string_view t = s.token();
  const char* p = t.data();
  if (!t.empty() && parse(p, t.data() + t.size(), value)) return true;
  s.setPosition(before);
  return false;
}
bool tokenIndex(VrmlScanner& s, int& value) { return tokenNumber(s, value, &VrmlScanner::parseIndexPrefix); }

void addTriangle(StagedObject& object, int a, int b, int c) {
  object.triangles.push_back(a);
  object.triangles.push_back(b);
  object.triangles.push_back(c);
}

// A polygon of more than three corners is read up to its -1 and dropped.
void skipPolygon(VrmlScanner& s) {
  int value = 0;
  while (s.scanIndex(value)) {
    s.skipSeparator();
    if (value == -1) return;
  }
}

void diagnostic(int fd, const char* text) { std::fprintf(stderr, "\n\nFile descriptor %d: %s\n\n", fd, text); }

// The diagnostic on standard error; the box gives the reason, which is the diagnostic's
// text unless said otherwise.
ReadResult formatError(int fd, const char* text, const char* reason = nullptr) {
  diagnostic(fd, text);
  return ReadResult::failure(std::string(kNotCompatible) + "\n" + (reason ? reason : text));
}

// The header: 0 when it is the dialect's, else the code of the diagnostic (2 or 3).
int checkHeader(VrmlScanner& s, VrmlDialect dialect) {
  const std::string_view first = s.word();
  const std::string_view second = s.word();
  if (first.empty() || second.empty()) return 2;
  s.skipLine();
  const char* key = dialect == VrmlDialect::Inventor ? "#Inventor" : "#VRML";
  const char* version = dialect == VrmlDialect::Inventor ? "V2.1" : dialect == VrmlDialect::Vrml1 ? "V1.0" : "V2.0";
  return sameWord(first, key) && second.size() <= 20 && sameWord(second, version) ? 0 : 3;
}

// The VRML 1.0 / Inventor grammar. 0 on success, else 4 (a point) or 5 (an index triple).
// The grammar takes each Coordinate3 where it stands: a part used again with USE is not
// placed again; *uses counts the USE words the scan met.
int scanVrml1(VrmlScanner& s, std::vector<StagedObject>& objects, std::uint64_t* uses) {
  std::string_view w;
  const auto word = [&] {
    const std::string_view next = s.word();
    if (sameWord(next, "USE")) ++*uses;
    return next;
  };
  for (;;) {
    do w = word();
    while (!w.empty() && !sameWord(w, "Coordinate3"));
    if (w.empty()) return 0;
    objects.emplace_back();
    StagedObject& object = objects.back();
    do w = word();
    while (!w.empty() && !sameWord(w, "point") && w != "}");
    if (sameWord(w, "point")) {
      if (!s.skipPast('[')) return 0;
      float x, y, z;
      while (s.scanFloat(x)) {
        if (!s.scanFloat(y) || !s.scanFloat(z)) return 4;
        s.skipSeparator();
        object.vertices.emplace_back(x, y, z);
      }
    }
    do w = word();
    while (!w.empty() && !sameWord(w, "IndexedFaceSet"));
    if (w.empty()) return 0;
    do w = word();
    while (!w.empty() && !sameWord(w, "coordIndex") && w != "}");
    if (!sameWord(w, "coordIndex")) continue;
    if (!s.skipPast('[')) return 0;
    int a, b, c, d;
    while (s.scanInt(a)) {
      s.skipSeparator();
      if (!s.scanInt(b)) return 5;
      s.skipSeparator();
      if (!s.scanInt(c)) return 5;
      s.skipSeparator();
      if (!s.scanInt(d)) {  // the list's last face may leave out its -1
        addTriangle(object, a, b, c);
        break;
      }
      s.skipSeparator();
      if (d == -1) addTriangle(object, a, b, c);
      else skipPolygon(s);
    }
  }
}

// The coordinate sets a file DEFs, each kept once: the shapes that USE a set (and the one
// that DEFs it) name it by index, and receive their copy only once the whole scene has
// been measured (placeSharedCoordinates). Beside them, the type of every node the file
// DEFs and the node types its PROTOs declare, which tell a USE of a node of another kind
// where a Coordinate or a geometry belongs.
struct CoordinateSets {
  std::map<std::string, std::size_t, std::less<>> byName;
  std::vector<std::vector<Vector3f>> sets;
  std::map<std::string_view, std::string_view> types;  // words of the file's text
  std::set<std::string_view> prototypes;

  // The type a USE of `name` stands for when it is a node of another kind than `belongs`
  // accepts (a PROTO's type may be anything); empty when it is one or is not known.
  std::string_view otherType(std::string_view name, bool (*belongs)(std::string_view)) const {
    const auto found = types.find(name);
    if (found == types.end() || belongs(found->second) || prototypes.count(found->second)) return std::string_view();
    return found->second;
  }
};

// After a DEF: notes the type of the node it names, which stays the next token.
void scanVrml2Def(VrmlScanner& s, CoordinateSets& defined) {
  const std::string_view name = s.token();
  const char* type = s.position();
  if ((defined.types[name] = s.token()) != "Coordinate") {  // the name now stands for this node
    const auto set = defined.byName.find(name);
    if (set != defined.byName.end()) defined.byName.erase(set);
  }
  s.setPosition(type);
}

bool isCoordinateType(std::string_view type) { return type == "Coordinate"; }
bool isGeometryType(std::string_view type) {
  static const char* const kGeometries[] = {
      "Box",      "Cone",   "Cylinder", "ElevationGrid", "Extrusion", "IndexedFaceSet", "IndexedLineSet",
      "PointSet", "Sphere", "Text"};
  return std::any_of(std::begin(kGeometries), std::end(kGeometries), [&](const char* g) { return type == g; });
}

// usedSet: the index of the shape's shared set, or -1 when its points are its own.
// *otherKind: the node's name when it is a USE of a node of another kind.
void scanVrml2Coord(VrmlScanner& s, StagedObject& object, long long& usedSet, CoordinateSets& defined,
                    std::string_view* otherKind) {
  object.vertices.clear();
  usedSet = -1;
  std::string_view w = s.word();
  if (sameWord(w, "USE")) {
    const std::string_view name = s.word();
    const auto found = defined.byName.find(name);
    // A set this file did not define: the shape has no points.
    if (found != defined.byName.end()) usedSet = static_cast<long long>(found->second);
    else if (!defined.otherType(name, isCoordinateType).empty())
      *otherKind = name;
    return;
  }
  std::string name;
  const char* listSearch = w.data();
  if (sameWord(w, "DEF")) {
    const std::string_view word = s.word();
    name = std::string(word);
    defined.types[word] = "Coordinate";
    listSearch = s.position();
  }
  s.setPosition(listSearch);
  if (!s.skipToList(true)) return;
  std::vector<Vector3f> points;
  float x, y, z;
  for (;;) {
    const char* before = s.position();
    if (!tokenNumber(s, x) || !tokenNumber(s, y) || !tokenNumber(s, z)) {
      s.setPosition(before);
      break;
    }
    points.emplace_back(x, y, z);
  }
  s.skipPast('}');
  if (name.empty()) {
    object.vertices = std::move(points);
    return;
  }
  usedSet = static_cast<long long>(defined.sets.size());
  defined.byName[name] = defined.sets.size();
  defined.sets.push_back(std::move(points));
}

void scanVrml2CoordIndex(VrmlScanner& s, StagedObject& object) {
  object.triangles.clear();
  if (!s.skipToList(false)) return;
  int a, b, c, d;
  for (;;) {
    const char* before = s.position();
    if (!tokenIndex(s, a) || !tokenIndex(s, b) || !tokenIndex(s, c)) {
      s.setPosition(before);
      return;
    }
    if (!s.scanIndex(d)) {  // the list's last face may leave out its -1
      addTriangle(object, a, b, c);
      continue;
    }
    s.skipSeparator();
    if (d == -1) addTriangle(object, a, b, c);
    else skipPolygon(s);
  }
}

// Counts the shape in `others` when a USE of a node of another kind stands where its
// geometry or its points belong; it is then left out (false).
bool scanVrml2Shape(VrmlScanner& s, StagedObject& object, long long& usedSet, CoordinateSets& defined,
                    OtherKindShapes& others) {
  int depth = 0;
  std::string_view otherKind;
  const char* wanted = "Coordinate";
  const auto read = [&] {
    if (otherKind.empty()) return true;
    others.add(std::string(otherKind), std::string(defined.types[otherKind]), wanted);
    return false;
  };
  for (;;) {
    const std::string_view w = s.token();
    if (w.empty()) return read();
    if (w == "{") ++depth;
    else if (w == "}") --depth;
    else if (sameWord(w, "DEF"))
      scanVrml2Def(s, defined);
    else if (sameWord(w, "geometry") && otherKind.empty()) {
      const char* after = s.position();
      if (sameWord(s.token(), "USE")) {
        const std::string_view name = s.token();
        if (!defined.otherType(name, isGeometryType).empty()) {
          otherKind = name;
          wanted = "geometry";
        }
      }
      s.setPosition(after);
    } else if (sameWord(w, "coord")) {
      std::string_view coordinate;
      scanVrml2Coord(s, object, usedSet, defined, &coordinate);
      if (otherKind.empty()) otherKind = coordinate;
    } else if (sameWord(w, "coordIndex"))
      scanVrml2CoordIndex(s, object);
    else if (sameWord(w, "diffuseColor")) {
      float rgb[3];
      for (float& channel : rgb)
        if (!tokenNumber(s, channel)) channel = 0.9f;
      object.color = ColorRGBA(rgb[0], rgb[1], rgb[2], 1.0f);
    }
    if (depth <= 0) return read();
  }
}

// The shapes of the file; a shape whose points are a DEF'd set (its own DEF or a USE) has
// its set's index in usedSets (-1: its points are its own). *inlines counts the Inline
// nodes met, whose files the scanner does not read.
void scanVrml2(VrmlScanner& s, std::vector<StagedObject>& objects, std::vector<long long>& usedSets,
               CoordinateSets& defined, std::uint64_t* inlines, OtherKindShapes& others) {
  for (;;) {
    const std::string_view w = s.token();
    if (w.empty()) return;
    if (w == "Inline") ++*inlines;
    if (sameWord(w, "DEF")) scanVrml2Def(s, defined);
    if (sameWord(w, "PROTO") || sameWord(w, "EXTERNPROTO")) defined.prototypes.emplace(s.token());
    if (!sameWord(w, "Shape")) continue;
    objects.emplace_back();
    usedSets.push_back(-1);
    if (scanVrml2Shape(s, objects.back(), usedSets.back(), defined, others)) continue;
    objects.pop_back();
    usedSets.pop_back();
  }
}

// Gives each shape that uses a shared set its points: the set itself when the shape is
// its only user, else the points of the set its triangles use (a set many shapes use, as
// a scan's colour groups over one list of points, is not copied whole into each), once the
// points and triangles of every shape are known to fit in the memory left and within the
// copy limit; the refusal when they are not.
ReadResult placeSharedCoordinates(std::vector<StagedObject>& objects, const std::vector<long long>& usedSets,
                                  CoordinateSets& defined) {
  PlacedCounts placed, stored;
  std::vector<std::size_t> users(defined.sets.size(), 0);
  for (const long long set : usedSets)
    if (set >= 0) ++users[static_cast<std::size_t>(set)];
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::vector<int>& triangles = objects[i].triangles;
    std::uint64_t points = objects[i].vertices.size();
    if (usedSets[i] >= 0) {
      const std::size_t set = static_cast<std::size_t>(usedSets[i]);
      points = users[set] == 1 ? defined.sets[set].size()
                               : usedPointCount(triangles.data(), triangles.data() + triangles.size(),
                                                defined.sets[set].size());
    }
    placed += PlacedCounts{points, static_cast<std::uint64_t>(objects[i].triangleCount()), 1};
    stored += PlacedCounts{usedSets[i] < 0 ? points : 0, static_cast<std::uint64_t>(objects[i].triangleCount()), 1};
  }
  for (const std::vector<Vector3f>& set : defined.sets) stored.points = saturatingAdd(stored.points, set.size());
  if (ReadResult refused = placedCopiesRefusal(placed, stored, kNotCompatible); !refused) return refused;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (usedSets[i] < 0) continue;
    const std::size_t set = static_cast<std::size_t>(usedSets[i]);
    if (users[set] == 1) {
      objects[i].vertices = std::move(defined.sets[set]);
      continue;
    }
    const std::vector<Vector3f>& points = defined.sets[set];
    const std::vector<std::uint32_t> places = keepUsedPoints(objects[i].triangles, points.size());
    objects[i].vertices.reserve(places.size());
    for (const std::uint32_t p : places) objects[i].vertices.push_back(points[p]);
  }
  return ReadResult::success();
}

// Leaves out triangles that name a point outside their object; returns how many.
long long dropStrayTriangles(std::vector<StagedObject>& objects) {
  long long dropped = 0;
  for (StagedObject& object : objects) {
    const long long n = object.vertexCount();
    std::size_t kept = 0;
    for (std::size_t t = 0; t + 2 < object.triangles.size(); t += 3) {
      const int* tri = &object.triangles[t];
      if (tri[0] < 0 || tri[0] >= n || tri[1] < 0 || tri[1] >= n || tri[2] < 0 || tri[2] >= n) {
        ++dropped;
        continue;
      }
      for (int k = 0; k < 3; ++k) object.triangles[kept++] = tri[k];
    }
    object.triangles.resize(kept);
  }
  return dropped;
}

// The note of the Inlines the VRML 2.0 grammar does not read.
std::string inlinesLeftOutNote(std::uint64_t inlines) {
  return withThousands(inlines) + (inlines == 1 ? " Inline was left out: the file it names is not read."
                                                : " Inlines were left out: the files they name are not read.");
}

// The note of the USEs the VRML 1.0 and Inventor grammar does not place.
std::string usesLeftOutNote(std::uint64_t uses) {
  return withThousands(uses) + (uses == 1 ? " USE was" : " USEs were") +
         " left out: a part the file uses again is loaded once, where its DEF stands.";
}

ReadResult readFirstFlagged(const char* path, bool inventor, bool vrml1, bool vrml2,
                            std::vector<StagedObject>& objects) {
  VrmlDialect dialect = VrmlDialect::Vrml2;
  if (vrml1 && vrmlHeaderMatches(path, VrmlDialect::Vrml1)) dialect = VrmlDialect::Vrml1;
  else if (inventor && vrmlHeaderMatches(path, VrmlDialect::Inventor)) dialect = VrmlDialect::Inventor;
  else if (!vrml2) dialect = vrml1 ? VrmlDialect::Vrml1 : VrmlDialect::Inventor;  // fails on its header
  return readVrmlObjects(path, dialect, objects);
}

}  // namespace

bool vrmlHeaderMatches(const char* path, VrmlDialect dialect) {
  char head[256];
  std::size_t n = 0;
  {
    const platform::ReadableFile file = platform::openForReading(path ? path : "");
    if (!file) return false;
    n = platform::readDescriptorAt(file.descriptor(), 0, head, sizeof head);
  }
  if (packingOf(head, n) == Packing::None) {
    VrmlScanner s(head, head + n);
    return checkHeader(s, dialect) == 0;
  }
  // A compressed file's header is its text's (unpacked once per open: the readers of the
  // row that follow take the same text).
  TextSource text;
  if (!readTextSource(path, text)) return false;
  VrmlScanner s(text.begin(), text.begin() + std::min(text.length(), sizeof head));
  return checkHeader(s, dialect) == 0;
}

ReadResult readVrmlObjects(const char* path, VrmlDialect dialect, std::vector<StagedObject>& objects) {
  objects.clear();
  // A gzip- or bzip2-compressed file is read as its unpacked text.
  TextSource source;
  std::string refusal;
  if (!readTextSource(path, source, &refusal))
    return ReadResult::failure(refusal.empty() ? "Could not open the file." : refusal);
  // The scanners do not recurse, but the scene-graph reader of the same files does and
  // refuses a file nested deeper than kMaxBraceDepth: these refuse it too, before their
  // own header check, so that a file gets one answer whichever reader of its row speaks
  // last.
  const std::string tooDeep = braceNestingProblem(source.begin(), source.length());
  if (!tooDeep.empty()) return ReadResult::failure(std::string(kNotCompatible) + "\n" + tooDeep);
  VrmlScanner s(source.begin(), source.end());
  const int header = checkHeader(s, dialect);
  if (header == 2) return formatError(source.descriptor(), "VRML header format error");
  if (header == 3 && dialect == VrmlDialect::Inventor)
    return formatError(source.descriptor(), "VRML1 header format error",
                       "The file does not begin with the Inventor header \"#Inventor V2.1\".");
  if (header == 3)
    return formatError(source.descriptor(),
                       dialect == VrmlDialect::Vrml2 ? "VRML2 header format error" : "VRML1 header format error");
  std::vector<StagedObject> read;
  std::uint64_t uses = 0, inlines = 0;
  OtherKindShapes others;  // Shapes left out for a USE of a node of another kind
  VrmlScanner::tFirstOutOfRange = nullptr;
  VrmlScanner::tFirstNonFinite = nullptr;
  try {
    if (dialect == VrmlDialect::Vrml2) {
      std::vector<long long> usedSets;
      CoordinateSets defined;
      scanVrml2(s, read, usedSets, defined, &inlines, others);
      if (ReadResult placed = placeSharedCoordinates(read, usedSets, defined); !placed) return placed;
    } else {
      const int code = scanVrml1(s, read, &uses);
      if (code == 4) return formatError(source.descriptor(), "VRML file format error: v");
      if (code == 5) return formatError(source.descriptor(), "VRML file format error: t");
    }
  } catch (const std::bad_alloc&) {
    return ReadResult::failure("Your computer RAM memory is not enough to process this operation.");
  }
  const char* beyond = std::exchange(VrmlScanner::tFirstOutOfRange, nullptr);
  const char* nonFinite = std::exchange(VrmlScanner::tFirstNonFinite, nullptr);
  if (beyond && (!nonFinite || beyond < nonFinite))
    return ReadResult::failure(std::string(kNotCompatible) + "\n" +
                               beyondFloatRangeReason(source.begin(), beyond, source.end()));
  if (nonFinite)
    return ReadResult::failure(std::string(kNotCompatible) + "\n" +
                               nonFiniteLineReason(lineNumberAt(source.begin(), nonFinite)));
  const long long dropped = dropStrayTriangles(read);
  const std::string problem = checkStagedObjects(read);
  if (!problem.empty())
    return ReadResult::failure(std::string(kNotCompatible) + "\n" + problem +
                               (others.count > 0 ? " " + others.note() : std::string()) +
                               (inlines > 0 ? " " + inlinesLeftOutNote(inlines) : std::string()));
  objects = std::move(read);
  std::string note = others.note();
  if (dropped > 0)
    note += (note.empty() ? "" : "\n") + std::to_string(dropped) +
            " triangle(s) referring to points that their shape does not have were left out.";
  if (uses > 0) note += (note.empty() ? "" : "\n") + usesLeftOutNote(uses);
  if (inlines > 0) note += (note.empty() ? "" : "\n") + inlinesLeftOutNote(inlines);
  return ReadResult::success(note);
}

ReadResult loadVrmlFile(const char* path, bool inventor, bool vrml1, bool vrml2) {
  std::vector<StagedObject> objects;
  ReadResult read = readFirstFlagged(path, inventor, vrml1, vrml2, objects);
  if (!read) return read;
  ReadResult installed = installStagedObjects(std::move(objects), ObjectUvs::Leave);
  if (installed) installed.note = read.note;
  return installed;
}

ReadResult readVrmlObjectList(const char* path, bool inventor, bool vrml1, bool vrml2) {
  std::vector<StagedObject> objects;
  ReadResult read = readFirstFlagged(path, inventor, vrml1, vrml2, objects);
  if (!read) return read;
  if (!stageObjectList(std::move(objects)))
    return ReadResult::failure("Your computer RAM memory is not enough to process this operation.");
  return read;
}

// ---- Writers -----------------------------------------------------------------------

namespace {

constexpr const char* kCreatedBy = "Created by KELMAR v1.4.0";

bool haveMesh() { return gVertices && gTriangles && gTriangleCount > 0 && gVertexCount > 0; }

void writePoints(TextWriter& w, const char* indent, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    w.text(indent).fixed6(gVertices[i].x).ch(' ').fixed6(gVertices[i].y).ch(' ').fixed6(gVertices[i].z).text(",\n");
  }
}

void writeTriangle(TextWriter& w, long long t, int offset) {
  const int* tri = gTriangles + 3 * t;
  w.integer(tri[0] - offset).text(", ").integer(tri[1] - offset).text(", ").integer(tri[2] - offset).text(", -1");
}

void writeTriangleLines(TextWriter& w, const char* indent) {
  for (long long t = 0; t < gTriangleCount; ++t) {
    w.text(indent);
    writeTriangle(w, t, 0);
    w.ch('\n');
  }
}

}  // namespace

bool writeVrml1File(const std::string& path) {
  if (!haveMesh()) return false;
  TextWriter w(path.c_str());
  if (!w.isOpen()) return false;
  w.text("#VRML V1.0 ascii\n# ").text(kCreatedBy).ch('\n');
  w.text("Separator {\n\tMaterial {\n\t\tambientColor 0.1 0.1 0.1\n\t\tdiffuseColor 0.9 0.9 0.9\n\t}\n");
  w.text("\tCoordinate3 {\n\t\t point [\n");
  writePoints(w, "\t\t\t", 0, gVertexCount);
  w.text("\t\t]\n\t}\n\tIndexedFaceSet {\n\t\t coordIndex [\n");
  writeTriangleLines(w, "\t\t\t");
  w.text("\t\t]\n\t}\n}\n");
  return w.finish();
}

bool writeInventorFile(const std::string& path) {
  if (!haveMesh()) return false;
  TextWriter w(path.c_str());
  if (!w.isOpen()) return false;
  w.text("#Inventor V2.1 ascii \n# ").text(kCreatedBy).text("\n \n");
  w.text("Separator { \n \tShapeHints {\n\t\tvertexOrdering  COUNTERCLOCKWISE\n\t\tshapeType       UNKNOWN_SHAPE_TYPE\n\t}\n");
  w.text("\tMaterialBinding {\n\t value PER_FACE\n\t}\n");
  w.text("\tMaterial{\n\t\tambientColor 0.1 0.1 0.1\n\t\tdiffuseColor [\n\t\t\t0.9 0.9 0.9,\n\t\t]\n\t}\n");
  w.text("\tCoordinate3 { \n \t\tpoint [\n");
  writePoints(w, "\t\t\t", 0, gVertexCount);
  w.text("\t\t] \n\t} \n\tIndexedFaceSet { \n\t\tcoordIndex [\n");
  writeTriangleLines(w, "\t\t\t");
  w.text("\t\t] \n\t} \n} \n");
  return w.finish();
}

namespace {
// One Shape of vertices [firstVertex, +vertexCount) and triangles [firstTriangle,
// +triangleCount), whose indices are written counted from the Shape's first point.
void writeVrml2Shape(TextWriter& w, const ColorRGBA* color, int firstVertex, int vertexCount, int firstTriangle,
                     int triangleCount) {
  w.text("\t\tShape {\n\t\t\tappearance Appearance {\n\t\t\t\tmaterial Material {\n");
  if (color) w.text("\t\t\t\t\tdiffuseColor ").fixed6(color->r).ch(' ').fixed6(color->g).ch(' ').fixed6(color->b).ch('\n');
  else w.text("\t\t\t\t\tdiffuseColor 0.9 0.9 0.9\n");
  w.text("\t\t\t\t}\n\t\t\t}\n");
  w.text("\tgeometry IndexedFaceSet {\n\t\tcoord Coordinate {\n\t\t\tpoint [\n");
  writePoints(w, "\t\t\t\t", firstVertex, vertexCount);
  w.text("\t\t\t]\n\t\t}\n\t\tcoordIndex [");
  for (long long t = firstTriangle; t < static_cast<long long>(firstTriangle) + triangleCount; ++t) {
    w.text("\n\t\t\t\t");
    writeTriangle(w, t, firstVertex);
  }
  w.text("\n\t\t\t]\n\t\t}\n\t  }\n");
}

}  // namespace

bool writeVrml2File(const std::string& path) {
  if (!haveMesh()) return false;
  TextWriter w(path.c_str());
  if (!w.isOpen()) return false;
  w.text("#VRML V2.0 utf8\n# ").text(kCreatedBy).text("\nGroup {\n\tchildren [\n");
  if (objectsDescribeModel()) {
    int v = 0, t = 0;
    for (int i = 0; i < gObjectCount; ++i) {
      const ObjectRecord& object = gObjects[i];
      writeVrml2Shape(w, &object.color, v, object.vertexCount, t, object.triangleCount);
      v += object.vertexCount;
      t += object.triangleCount;
    }
  } else {
    writeVrml2Shape(w, nullptr, 0, gVertexCount, 0, gTriangleCount);
  }
  w.text("\t]\n}\n");
  return w.finish();
}

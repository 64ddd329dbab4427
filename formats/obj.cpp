// OBJ reading (mesh and CNC tool models), import and writing.
#include "formats/obj.h"

#include "core/console.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/parallel.h"
#include "core/quoted_bytes.h"
#include "formats/path_utils.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <climits>
#include <cstring>
#include <unordered_map>

namespace {

struct Corner {
  long long v = 0;  // as written: 1-based, or negative (relative)
  long long t = 0;  // 0 when the corner names no texture coordinate
  long long n = 0;
};

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool cornerEnds(const char* p, const char* end) { return p >= end || isSpaceChar(*p); }

// An index of at most 18 digits with an optional sign.
inline bool parseIndex(const char*& p, const char* end, long long& value) {
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (p >= end || !isDigit(*p)) return false;
  long long v = 0;
  int digits = 0;
  for (; p < end && isDigit(*p); ++p) {
    if (++digits > 18) return false;
    v = v * 10 + (*p - '0');
  }
  value = negative ? -v : v;
  return true;
}

// One face corner at p: "v", "v/t", "v//n" or "v/t/n", ended by white space.
bool parseCornerAt(const char*& p, const char* end, Corner& c) {
  c = Corner();
  if (!parseIndex(p, end, c.v)) return false;
  if (cornerEnds(p, end)) return true;
  if (*p++ != '/') return false;
  if (p < end && *p != '/') {
    if (!parseIndex(p, end, c.t)) return false;
    if (cornerEnds(p, end)) return true;
    if (*p++ != '/') return false;
  } else {
    ++p;
  }
  if (cornerEnds(p, end)) return true;
  return parseIndex(p, end, c.n) && cornerEnds(p, end);
}

bool parseCorner(std::string_view word, Corner& c) {
  const char* p = word.data();
  return !word.empty() && parseCornerAt(p, p + word.size(), c) && p == word.data() + word.size();
}

// A 1-based or relative index against the count read so far; -1 when invalid.
long long resolveIndex(long long index, std::size_t countSoFar) {
  if (index > 0) return index - 1;
  if (index < 0 && -index <= static_cast<long long>(countSoFar)) return static_cast<long long>(countSoFar) + index;
  return -1;
}

bool isPrintable(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x7F;
}

int failObj(std::string& error, const std::string& reason) {
  error = reason;
  consoleLine("LoadOBJ: %s", reason.c_str());
  return kObjFailed;
}

// "Line 12: " for the line of the text beginning at begin that holds at.
std::string linePrefix(const char* begin, const char* at) {
  return "Line " + std::to_string(lineNumberAt(begin, at)) + ": ";
}

// Gives every corner the texture coordinate its face names, splitting a position that
// is used with two different ones.
bool assignCornerUvs(StagedMesh& out, const std::vector<float>& texcoords, const std::vector<int>& cornerUv,
                     std::string& error) {
  const std::size_t uvCount = texcoords.size() / 2;
  const std::size_t positions = out.vertices.size();
  std::vector<int> assigned(positions, -1);
  if (cornerUv.empty()) {
    // No face names a texture coordinate: vertex i takes "vt" line i, as files that list
    // one texture coordinate per position in the same order expect.
    for (std::size_t i = 0; i < positions && i < uvCount; ++i) assigned[i] = static_cast<int>(i);
  } else {
    std::unordered_map<std::uint64_t, int> splits;
    for (std::size_t k = 0; k < out.triangles.size(); ++k) {
      int t = cornerUv[k];
      if (t < 0) continue;
      if (static_cast<std::size_t>(t) >= uvCount) {
        error = "A face refers to a texture coordinate that does not exist.";
        return false;
      }
      int v = out.triangles[k];
      if (assigned[static_cast<std::size_t>(v)] < 0) {
        assigned[static_cast<std::size_t>(v)] = t;
      } else if (assigned[static_cast<std::size_t>(v)] != t) {
        std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) << 32) | static_cast<std::uint32_t>(t);
        auto it = splits.find(key);
        if (it == splits.end()) {
          if (out.vertices.size() >= static_cast<std::size_t>(INT_MAX)) {
            error = "The file holds more vertices than the program can keep.";
            return false;
          }
          Vector3f copy = out.vertices[static_cast<std::size_t>(v)];
          out.vertices.push_back(copy);
          assigned.push_back(t);
          it = splits.emplace(key, static_cast<int>(out.vertices.size() - 1)).first;
        }
        out.triangles[k] = it->second;
      }
    }
  }
  out.uvs.assign(2 * out.vertices.size(), 0.0f);
  for (std::size_t i = 0; i < out.vertices.size(); ++i) {
    int t = assigned[i];
    if (t >= 0) {
      out.uvs[2 * i] = texcoords[2 * static_cast<std::size_t>(t)];
      out.uvs[2 * i + 1] = texcoords[2 * static_cast<std::size_t>(t) + 1];
    }
  }
  return true;
}

// Results of reading a stretch of lines: kObjFailed, kObjLoaded, kObjMaterialLibrary, or
// (a stretch read on its own) kObjReadWhole: the stretch meets something whose outcome
// depends on what comes before it, and the whole text is read again in one pass.
constexpr int kObjReadWhole = -1;

// What a stretch of lines holds. Face corners are 0-based vertex numbers; the corners at
// `relative` were written counting back from the last vertex and are held counted from the
// stretch's own first vertex (possibly negative: an earlier stretch's vertex).
struct ObjStretch {
  std::vector<Vector3f> vertices;
  std::vector<float> texcoords;
  std::vector<int> triangles;
  std::vector<int> cornerUv;  // per corner, -1 none; empty while no face names one
  std::vector<std::size_t> relative;
};

// Reads the lines [begin, end) of the text that starts at text (begin is a line start).
// whole: the stretch is the whole text, every rule applies at once and failures are named
// (with their line, counted from text). Otherwise nothing is reported and anything but a
// clean stretch gives kObjReadWhole.
int readObjLines(const char* text, const char* begin, const char* end, bool whole, ObjStretch& out,
                 std::string& error, ProgressTicker* progress) {
  TextCursor cur(begin, end);
  auto fail = [&](const std::string& reason) { return whole ? failObj(error, reason) : kObjReadWhole; };
  std::vector<int> faceVertices, faceUvs;
  std::vector<char> faceRelative;  // per corner of the face: counted back (stretches only)
  bool anyRelative = false;
  const std::size_t size = static_cast<std::size_t>(end - begin);
  out.vertices.reserve(size / 64);
  out.triangles.reserve(size / 16);
  while (true) {
    cur.skipSpace();
    if (cur.atEnd()) break;
    std::string_view token = cur.wordOnLine();
    const char c = token[0];
    if (c == 'L') return fail("The file is not an OBJ file (token \"" + quotedBytes(token, 127) + "\").");
    if (!isPrintable(c)) return fail("The file holds characters that are not text.");
    if (c == '#') {
      cur.skipLine();
    } else if (c == 'f') {
      faceVertices.clear();
      faceUvs.clear();
      faceRelative.clear();
      anyRelative = false;
      while (true) {
        cur.skipBlanks();
        if (cur.atEnd() || cur.peek() == '\n') break;
        Corner corner;
        const char* at = cur.position();
        if (!parseCornerAt(at, cur.end(), corner))
          return fail("A face corner is not written as v, v/t, v//n or v/t/n.");
        cur.setPosition(at);
        long long v;
        if (whole || corner.v >= 0) {
          v = resolveIndex(corner.v, out.vertices.size());
          if (v < 0) return fail("A face refers to a vertex that does not exist.");
        } else {
          // Counted back from this stretch's last vertex; an earlier stretch decides.
          v = static_cast<long long>(out.vertices.size()) + corner.v;
          if (v < INT_MIN / 2) return kObjReadWhole;
          anyRelative = true;
        }
        faceRelative.push_back(!whole && corner.v < 0);
        long long t = -1;
        if (corner.t != 0) {
          if (!whole && corner.t < 0) return kObjReadWhole;
          t = resolveIndex(corner.t, out.texcoords.size() / 2);
          if (t < 0) return fail("A face refers to a texture coordinate that does not exist.");
        }
        if (v > INT_MAX || t > INT_MAX) return fail("A face index is too large.");
        faceVertices.push_back(static_cast<int>(v));
        faceUvs.push_back(static_cast<int>(t));
      }
      cur.skipLine();
      if (faceVertices.size() < 3) return fail("A face has fewer than three corners.");
      bool anyUv = false;
      for (int t : faceUvs) anyUv = anyUv || t >= 0;
      if (anyUv && out.cornerUv.size() != out.triangles.size()) out.cornerUv.resize(out.triangles.size(), -1);
      // Fan: (a, b, c), then (a, previous last, next) for every further corner.
      for (std::size_t k = 2; k < faceVertices.size(); ++k) {
        const std::size_t idx[3] = {0, k - 1, k};
        for (std::size_t j : idx) {
          if (anyRelative && faceRelative[j]) out.relative.push_back(out.triangles.size());
          out.triangles.push_back(faceVertices[j]);
          if (!out.cornerUv.empty() || anyUv) out.cornerUv.push_back(faceUvs[j]);
        }
      }
      if (out.triangles.size() / 3 > static_cast<std::size_t>(INT_MAX))
        return fail("The file holds more triangles than the program can keep.");
    } else if (c == 'm') {
      if (!whole) return kObjReadWhole;
      return kObjMaterialLibrary;
    } else if (c == 'v') {
      if (token.size() == 1) {
        Vector3f p;
        const char* at = cur.position();
        // A coordinate is the longest number at the cursor, as strtod reads it: "3.1+e2"
        // gives 3.1, and the rest of the line is skipped.
        if (!cur.readFloatPrefixOnLine(p.x) || !cur.readFloatPrefixOnLine(p.y) || !cur.readFloatPrefixOnLine(p.z)) {
          if (cur.beyondRange()) return fail(beyondFloatRangeReason(text, cur.beyondRange(), end));
          return fail(linePrefix(text, at) + "A \"v\" line does not hold three numbers.");
        }
        if (!isFiniteVertex(p)) return fail(nonFiniteLineReason(lineNumberAt(text, at)));
        if (out.vertices.size() >= static_cast<std::size_t>(INT_MAX))
          return fail("The file holds more vertices than the program can keep.");
        out.vertices.push_back(p);
      } else if (token == "vt") {
        float u = 0.0f, v = 0.0f;
        const bool read = cur.readFloatOnLine(u);
        if (read) cur.readFloatOnLine(v);
        if (cur.beyondRange()) return fail(beyondFloatRangeReason(text, cur.beyondRange(), end));
        if (!read) return fail("A \"vt\" line does not hold a number.");
        out.texcoords.push_back(u);
        out.texcoords.push_back(v);
      } else if (token != "vn") {
        if (!whole) return kObjReadWhole;
        const std::string name = quotedBytes(token, 127);
        consoleLine("LoadOBJ: Unknown token \"%s\".", name.c_str());
        error = linePrefix(text, cur.position()) + "The file holds an element this reader does not know (\"" +
                name + "\").";
        return kObjFailed;
      }
      cur.skipLine();
    } else {
      cur.skipLine();
    }
    if (progress) progress->tick(cur.position() - begin);
  }
  return kObjLoaded;
}

// The checks and texture coordinates that need the whole file read. indicesChecked: every
// corner is already known to name one of the vertices.
int finishObj(StagedMesh& out, const std::vector<float>& texcoords, std::vector<int>& cornerUv, std::string& error,
              bool indicesChecked = false) {
  const std::size_t corners = out.triangleIntCount();
  if (out.vertices.size() < 3 && corners == 0)
    return failObj(error, "The file holds fewer than three vertices and no face.");
  const long long nV = static_cast<long long>(out.vertices.size());
  const int* tri = out.triangleData();
  if (!indicesChecked)
    for (std::size_t k = 0; k < corners; ++k)
      if (tri[k] >= nV) return failObj(error, "A face refers to a vertex that does not exist.");
  if (!cornerUv.empty()) cornerUv.resize(corners, -1);
  if (!texcoords.empty() && !assignCornerUvs(out, texcoords, cornerUv, error)) return failObj(error, error);
  return kObjLoaded;
}

int parseObjWhole(const ByteBuffer& bytes, const char* begin, const char* end, StagedMesh& out, std::string& error) {
  out = StagedMesh();
  ObjStretch all;
  ProgressTicker progress(static_cast<long long>(end - begin));
  const int result = readObjLines(bytes.data(), begin, end, true, all, error, &progress);
  if (result == kObjMaterialLibrary) out = StagedMesh();
  if (result != kObjLoaded) return result;
  out.vertices = std::move(all.vertices);
  out.triangles = std::move(all.triangles);
  return finishObj(out, all.texcoords, all.cornerUv, error);
}

// Large texts are cut at line starts into stretches read side by side; the stretches are
// then joined in order with relative corners resolved. Whatever a stretch cannot settle
// alone (a failure, a material library, a texture index counted back) sends the whole text
// through one pass, so the outcome and its message are those of a one-pass read.
int parseObj(const ByteBuffer& bytes, StagedMesh& out, std::string& error, long long minStretchBytes) {
  const char* begin = bytes.data();
  const char* end = begin + (bytes.empty() ? 0 : bytes.size() - 1);
  if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
  const long long size = end - begin;
  const int wanted = rangeCount(size, minStretchBytes);
  std::vector<const char*> cuts{begin};
  for (int k = 1; k < wanted; ++k) {
    const char* from = std::max(cuts.back(), begin + size * k / wanted);
    const void* nl = from < end ? std::memchr(from, '\n', static_cast<std::size_t>(end - from)) : nullptr;
    if (!nl) break;
    const char* c = static_cast<const char*>(nl) + 1;
    if (c >= end) break;
    if (c > cuts.back()) cuts.push_back(c);
  }
  cuts.push_back(end);
  const std::size_t parts = cuts.size() - 1;
  if (parts == 1) return parseObjWhole(bytes, begin, end, out, error);

  std::vector<ObjStretch> stretches(parts);
  std::vector<int> results(parts, kObjReadWhole);
  ProgressTicker progress(static_cast<long long>(cuts[1] - cuts[0]));
  forEachRangeIn(static_cast<long long>(parts), static_cast<int>(parts), [&](int k, long long, long long) {
    const std::size_t i = static_cast<std::size_t>(k);
    std::string unused;
    try {
      results[i] = readObjLines(bytes.data(), cuts[i], cuts[i + 1], false, stretches[i], unused, k ? nullptr : &progress);
    } catch (const std::bad_alloc&) {
      results[i] = kObjReadWhole;
    }
  });
  if (std::any_of(results.begin(), results.end(), [](int r) { return r != kObjLoaded; }))
    return parseObjWhole(bytes, begin, end, out, error);

  std::vector<std::size_t> vertexAt(parts + 1, 0), cornerAt(parts + 1, 0);
  std::vector<float> texcoords;
  bool anyUv = false;
  for (std::size_t i = 0; i < parts; ++i) {
    vertexAt[i + 1] = vertexAt[i] + stretches[i].vertices.size();
    cornerAt[i + 1] = cornerAt[i] + stretches[i].triangles.size();
    texcoords.insert(texcoords.end(), stretches[i].texcoords.begin(), stretches[i].texcoords.end());
    anyUv = anyUv || !stretches[i].cornerUv.empty();
  }
  if (vertexAt[parts] >= static_cast<std::size_t>(INT_MAX) || cornerAt[parts] / 3 > static_cast<std::size_t>(INT_MAX))
    return parseObjWhole(bytes, begin, end, out, error);
  out = StagedMesh();
  out.vertices.resize(vertexAt[parts]);
  // Without texture coordinates the triangles go to an array the install takes over.
  const std::size_t corners = cornerAt[parts];
  int* triangles;
  if (texcoords.empty()) {
    out.triangleArray.reset(newArrayForOverwrite<int>(static_cast<long long>(corners)));
    if (!out.triangleArray) throw std::bad_alloc();
    out.triangleInts = corners;
    triangles = out.triangleArray.get();
  } else {
    out.triangles.resize(corners);
    triangles = out.triangles.data();
  }
  std::vector<int> cornerUv(anyUv ? corners : 0);
  std::vector<char> resolved(parts, 0);
  const long long vertexCount = static_cast<long long>(vertexAt[parts]);
  forEachRangeIn(static_cast<long long>(parts), static_cast<int>(parts), [&](int k, long long, long long) {
    const std::size_t i = static_cast<std::size_t>(k);
    ObjStretch& s = stretches[i];
    std::copy(s.vertices.begin(), s.vertices.end(), out.vertices.begin() + static_cast<std::ptrdiff_t>(vertexAt[i]));
    int* tri = triangles + cornerAt[i];
    std::copy(s.triangles.begin(), s.triangles.end(), tri);
    bool ok = true;
    for (std::size_t c : s.relative) {
      const long long v = static_cast<long long>(s.triangles[c]) + static_cast<long long>(vertexAt[i]);
      ok = ok && v >= 0;
      tri[c] = static_cast<int>(v);
    }
    for (std::size_t c = 0; c < s.triangles.size(); ++c) ok &= tri[c] < vertexCount;
    if (anyUv) {
      int* uv = cornerUv.data() + cornerAt[i];
      if (s.cornerUv.empty()) {
        std::fill(uv, uv + s.triangles.size(), -1);
      } else {
        std::copy(s.cornerUv.begin(), s.cornerUv.end(), uv);
        std::fill(uv + s.cornerUv.size(), uv + s.triangles.size(), -1);
      }
    }
    resolved[i] = ok;
    std::vector<Vector3f>().swap(s.vertices);
    std::vector<int>().swap(s.triangles);
  });
  // A corner before the first vertex or past the last: one pass names what comes first.
  if (std::any_of(resolved.begin(), resolved.end(), [](char r) { return r == 0; }))
    return parseObjWhole(bytes, begin, end, out, error);
  return finishObj(out, texcoords, cornerUv, error, true);
}

}  // namespace

int readObjText(const ByteBuffer& bytes, StagedMesh& out, std::string& error, long long minStretchBytes) {
  out = StagedMesh();
  error.clear();
  int result;
  try {
    result = parseObj(bytes, out, error, minStretchBytes);
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
    error = "Not enough memory to read the file.";
    result = kObjFailed;
  }
  if (result != kObjLoaded) out = StagedMesh();
  return result;
}

int readObjFile(const char* path, StagedMesh& out, std::string& error) {
  out = StagedMesh();
  error.clear();
  ByteBuffer bytes;
  if (!readFileBytes(path, bytes, &error)) {
    if (error.empty()) error = "The file cannot be opened.";
    return kObjFailed;
  }
  return readObjText(bytes, out, error);
}

ReadResult importObjFile(const char* path, bool* materialLibrary) {
  static const char* const kUnreadable = kUnreadableFileText;
  if (materialLibrary) *materialLibrary = false;
  beginProgress();
  StagedMesh mesh;
  std::string error;
  const int result = readObjFile(path, mesh, error);
  if (result == kObjMaterialLibrary) {
    if (materialLibrary) *materialLibrary = true;
    return readFailure(kUnreadable, "The file names a material library.");
  }
  ReadResult outcome = ReadResult::success();
  if (result != kObjLoaded) {
    outcome = readFailureOrRefusal(kUnreadable, error);
  } else if (const InstallResult installed = installStagedMesh(std::move(mesh), true); !installed) {
    outcome = installRefusal(installed, kUnreadable, mesh.validate());
  }
  endProgress();
  return outcome;
}

// ---- CNC tool models ----------------------------------------------------------------------

namespace {

// Three corners of a tool face with vertex indices in 1 .. positions; false otherwise.
bool readToolFace(TextCursor& cur, long long positions, int out[3]) {
  for (int k = 0; k < 3; ++k) {
    Corner c;
    if (!parseCorner(cur.wordOnLine(), c)) return false;
    if (c.v < 1 || c.v > positions || c.n < 0) return false;
    out[k] = static_cast<int>(c.v - 1);
  }
  return true;
}

}  // namespace

std::optional<ObjToolCounts> countObjWithNormals(const char* path) {
  beginProgress();
  ByteBuffer bytes;
  if (!readFileBytes(path, bytes)) {
    std::fputs("File not found.\n", stderr);
    return std::nullopt;
  }
  ObjToolCounts counts;
  TextCursor cur(bytes);
  while (!cur.atEnd()) {
    std::string_view w = cur.wordOnLine();
    if (w == "v") {
      ++counts.vertexCount;
    } else if (w == "vn") {
      ++counts.normalCount;
    } else if (w == "f") {
      int tri[3];
      if (!readToolFace(cur, counts.vertexCount, tri)) return ObjToolCounts();
      ++counts.faceCount;
    }
    cur.skipLine();
    ++counts.lineCount;
  }
  return counts;
}

ReadResult readObjWithNormals(Vector3f* vertices, Vector3f* normals, const char* path, const ObjToolCounts& counts,
                              int* triangles) {
  static const char* const kUnreadable = kUnreadableFileText;
  ByteBuffer bytes;
  if (!readFileBytes(path, bytes)) {
    std::fputs("File not found\n", stderr);
    endProgress();
    return readFailure(kUnreadable, "The file cannot be opened.");
  }
  TextCursor cur(bytes);
  int nv = 0, nn = 0, nf = 0;
  long long line = 0;
  std::string reason;
  while (reason.empty() && !cur.atEnd()) {
    const char* lineStart = cur.position();
    std::string_view w = cur.wordOnLine();
    if (w == "v" || w == "vn") {
      Vector3f p;
      if (!cur.readFloatOnLine(p.x) || !cur.readFloatOnLine(p.y) || !cur.readFloatOnLine(p.z)) {
        reason = cur.beyondRange() ? beyondFloatRangeReason(bytes.data(), cur.beyondRange(), cur.end())
                                   : linePrefix(bytes.data(), lineStart) + "A \"" + quotedBytes(w) +
                                         "\" line does not hold three numbers.";
      } else if (!isFiniteVertex(p)) {
        reason = nonFiniteLineReason(lineNumberAt(bytes.data(), lineStart));
      } else if (w == "v") {
        if (nv >= counts.vertexCount || !vertices)
          reason = linePrefix(bytes.data(), lineStart) + "The file holds more positions than it was counted with.";
        else vertices[nv++] = p;
      } else if (normals && nn < counts.vertexCount) {
        normals[nn++] = p;
      }
    } else if (w == "f") {
      int tri[3];
      if (nf >= counts.faceCount || !triangles || !readToolFace(cur, counts.vertexCount, tri)) {
        reason = linePrefix(bytes.data(), lineStart) + "A face is not three vertex//normal corners of known positions.";
      } else {
        std::memcpy(triangles + 3 * nf, tri, sizeof tri);
        ++nf;
      }
    }
    cur.skipLine();
    updateProgress(line++, counts.lineCount);
  }
  endProgress();
  if (reason.empty()) return ReadResult::success();
  std::fprintf(stderr, "The tool model does not match its counts: %s\n", reason.c_str());
  return readFailure(kUnreadable, reason);
}

// ---- Writer ------------------------------------------------------------------------------

bool writeObjFile(const Vector3f* vertexNormals, const float* uvs, const char* path, int vertexCount,
                  int triangleCount, const Vector3f* vertices, const int* triangles) {
  if (!vertices || !triangles || triangleCount <= 0 || vertexCount <= 0 || !path) return false;
  bool withUvs = false;
  if (uvs) {
    withUvs = platform::showMessage("Warning", "Do you want to export vertex normals and UV coordinates?",
                                    platform::MessageIcon::Question,
                                    platform::MessageButtons::YesNo) == platform::MessageAnswer::Yes;
  }
  TextWriter w(path);
  if (!w.isOpen()) return false;
  w.text("##########   Header   ##########\n#\n# OBJ Created by KELMAR v1.8.0\n#\n");
  w.text("# Object: ").text(fileNameOfPath(path)).ch('\n');
  w.text("#\n# Vertices ").integer(vertexCount).text("\n# Faces ").integer(triangleCount).text("\n#\n");
  w.text("########## End Header ##########\n\n");
  for (int i = 0; i < vertexCount; ++i)
    w.text("v ").fixed6(vertices[i].x).ch(' ').fixed6(vertices[i].y).ch(' ').fixed6(vertices[i].z).ch('\n');
  w.ch('\n');
  if (withUvs) {
    if (vertexNormals) {
      for (int i = 0; i < vertexCount; ++i) {
        const Vector3f& n = vertexNormals[i];
        w.text("vn ").fixed6(n.x).ch(' ').fixed6(n.y).ch(' ').fixed6(n.z).ch('\n');
      }
      w.ch('\n');
    }
    for (int i = 0; i < vertexCount; ++i) w.text("vt ").fixed6(uvs[2 * i]).ch(' ').fixed6(uvs[2 * i + 1]).ch('\n');
    w.ch('\n');
    for (int t = 0; t < triangleCount; ++t) {
      w.text("f");
      for (int c = 0; c < 3; ++c) {
        long long idx = static_cast<long long>(triangles[3 * t + c]) + 1;
        w.ch(' ').integer(idx).ch('/').integer(idx);
        if (vertexNormals) w.ch('/').integer(idx);
      }
      w.ch('\n');
    }
  } else {
    for (int t = 0; t < triangleCount; ++t) {
      w.text("f ").integer(static_cast<long long>(triangles[3 * t]) + 1).ch(' ');
      w.integer(static_cast<long long>(triangles[3 * t + 1]) + 1).ch(' ');
      w.integer(static_cast<long long>(triangles[3 * t + 2]) + 1).ch('\n');
    }
  }
  return w.finish();
}

bool writeObjFile(const char* path) {
  return writeObjFile(gVertexNormals, gVertexUVs, path, gVertexCount, gTriangleCount, gVertices, gTriangles);
}

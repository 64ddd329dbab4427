// OFF and COFF reading, import and writing.
#include "formats/off.h"

#include "core/console.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "platform/platform.h"
#include "core/model_changes.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// Turns OFF and COFF text into a staged mesh, installs it as the current model, and writes the
// global model back out. Both reading entry points go through readOffInternal, which loads the
// file into an OffSource, tests the first word for COFF and lets parseOff walk the text: header,
// vertices, then polygons. The result code picks the fixed text for standard error, while the
// reason beside it is what the caller is told. The mesh is built apart from the globals, so a
// refusal while parsing touches no model.
constexpr const char* kOffImportError =
    "File data doesn't match or incompatible file. Please try to match your file with the sample obj file of this "
    "software.";

// Null for kOffOk and kOffCannotOpen, which offDiagnostic takes as nothing to print; a new failure
// code without a case here stays silent on standard error.
const char* offResultText(int code) {
  switch (code) {
    case kOffNoCounts: return "Geomview (OFF) header format error: cannot get vertex/polygon count";
    case kOffBadVertex: return "Geomview (OFF) file format error: vertex list";
    case kOffBadPolygon2: return "Geomview (OFF) file format error: polygon 2";
    case kOffBadTriangle: return "Geomview file format error: polygon 3";
    case kOffIndexOutOfRange: return "Geomview file format error: vertex index out of range";
    case kOffUnsupportedPolygon: return "Geomview file format error.";
    default: return nullptr;
  }
}

void offDiagnostic(int fd, const char* text) {
  if (text) std::fprintf(stderr, "\n\nFile descriptor %d: %s\n\n", fd, text);
}

struct OffSource {
  ByteBuffer bytes;
  int fd = -1;
};

bool openOff(const char* path, OffSource& src, std::string* refusal = nullptr) {
  return readFileBytes(path, src.bytes, src.fd, refusal);
}

// Skips blank lines and "#" comment lines.
void skipCommentLines(TextCursor& cur) {
  for (;;) {
    cur.skipSpace();
    if (cur.peek() != '#') return;
    cur.skipLine();
  }
}

bool endsWithOff(std::string_view word) {
  return word.size() >= 3 && wordEquals(word.substr(word.size() - 3), "off");
}

// Both numbers must stand on the current line and fit an int. On failure the cursor goes back and
// counts stays untouched, which lets parseOffHeader read the same characters again as a keyword.
// Negative counts pass here: parseOff treats them as zero and importOffFile refuses them.
bool readCountPair(TextCursor& cur, OffCounts& counts) {
  const char* start = cur.position();
  long long v = 0, p = 0;
  if (cur.readIntOnLine(v) && cur.readIntOnLine(p) && v >= INT_MIN && v <= INT_MAX && p >= INT_MIN && p <= INT_MAX) {
    counts.vertexCount = static_cast<int>(v);
    counts.polygonCount = static_cast<int>(p);
    cur.skipLine();  // the edge count and anything after it
    return true;
  }
  cur.setPosition(start);
  return false;
}

// The keyword line, then the counts: on the keyword line when it holds them, else on the
// next line that is not a comment. A file that begins with its counts has no keyword.
bool parseOffHeader(TextCursor& cur, OffCounts& counts) {
  skipCommentLines(cur);
  // For "OFF 8 12 0" this first try fails on the word, the keyword is taken, and the second try
  // reads 8 and 12. For "OFF" alone on its line both tries fail, and the counts come from the next
  // line that holds text.
  if (readCountPair(cur, counts)) return true;
  std::string_view keyword = cur.wordOnLine();
  if (!endsWithOff(keyword)) return false;
  if (readCountPair(cur, counts)) return true;
  if (!cur.atLineEnd()) return false;
  cur.skipLine();
  skipCommentLines(cur);
  return readCountPair(cur, counts);
}

// Tells "0.5", "1." and "1e0" from "1": the value alone cannot show whether a colour of 1 means
// full intensity or one step of 255.
bool hasFractionForm(std::string_view word) {
  return word.find_first_of(".eE") != std::string_view::npos;
}

// "Line 12: " for the position at in the file's text.
std::string offLine(const OffSource& src, const char* at) {
  return "Line " + std::to_string(lineNumberAt(src.bytes.data(), at)) + ": ";
}

// reason: what is wrong and on which line, for the codes other than kOffOk.
int parseOff(const OffSource& src, bool colored, StagedMesh& out, OffCounts& counts, std::string& reason) {
  TextCursor cur(src.bytes);
  counts = OffCounts();
  if (!parseOffHeader(cur, counts)) {
    reason = "The header gives no vertex and polygon counts.";
    return kOffNoCounts;
  }
  const std::size_t byteCount = src.bytes.size();
  // Each vertex and polygon takes at least six characters: reserve no more than fits.
  const std::size_t nV = counts.vertexCount > 0 ? static_cast<std::size_t>(counts.vertexCount) : 0;
  out.vertices.reserve(std::min(nV, byteCount / 6 + 1));
  if (colored) out.colors.reserve(out.vertices.capacity());
  bool fractionColors = false;
  float maxColor = 0.0f;
  ProgressTicker progress(static_cast<long long>(nV));
  for (std::size_t i = 0; i < nV; ++i) {
    skipCommentLines(cur);
    Vector3f p;
    const char* at = cur.position();
    if (!cur.readFloatOnLine(p.x) || !cur.readFloatOnLine(p.y) || !cur.readFloatOnLine(p.z)) {
      // The most telling cause comes first: a number beyond the float range, then a text that ran
      // out, then a malformed line. With 8 vertices announced and 5 present, i is 5 here.
      reason = cur.beyondRange() ? beyondFloatRangeReason(src.bytes.data(), cur.beyondRange(), cur.end())
               : cur.atEnd()
                   ? "The file ends after " + std::to_string(i) + " of its " + std::to_string(nV) + " vertices."
                   : offLine(src, at) + "a vertex does not hold three numbers.";
      return kOffBadVertex;
    }
    if (!isFiniteVertex(p)) {
      reason = nonFiniteLineReason(lineNumberAt(src.bytes.data(), at));
      return kOffBadVertex;
    }
    if (colored) {
      float c[3];
      for (float& value : c) {
        std::string_view w = cur.wordOnLine();
        if (!parseFloatWord(w, value)) {
          reason = isBeyondFloatRange(w)
                       ? beyondFloatRangeReason(src.bytes.data(), w.data(), w.data() + w.size())
                       : offLine(src, at) + "a COFF vertex does not hold three colour values after its position.";
          return kOffBadVertex;
        }
        fractionColors = fractionColors || hasFractionForm(w);
        maxColor = std::max(maxColor, value);
      }
      out.colors.emplace_back(c[0], c[1], c[2], 1.0f);
    }
    cur.skipLine();
    out.vertices.push_back(p);
    progress.tick(static_cast<long long>(i));
  }
  // Colours written as fractions (0..1) are taken as they are; byte colours (0..255) are
  // scaled to 0..1.
  if (colored && (!fractionColors || maxColor > 1.0f)) {
    // One decision for the whole file. The integers "255 128 0" become 1, 0.502 and 0. "0.5 0 1"
    // stays as it is if no value in the file exceeds 1; "128.0 0.0 255.0" is scaled in spite of
    // its points, because its largest value is above 1.
    for (ColorRGBA& c : out.colors) {
      c.r /= 255.0f;
      c.g /= 255.0f;
      c.b /= 255.0f;
    }
  }
  const long long vertexCount = static_cast<long long>(nV);
  long long remaining = counts.polygonCount;
  out.triangles.reserve(3 * std::min<std::size_t>(remaining > 0 ? static_cast<std::size_t>(remaining) : 0, byteCount / 6 + 1));
  while (remaining > 0) {
    skipCommentLines(cur);
    if (cur.atEnd()) break;  // fewer polygons than announced: keep those read
    const char* at = cur.position();
    long long n = 0;
    if (!cur.readIntOnLine(n)) {
      reason = offLine(src, at) + "a polygon does not begin with its number of corners.";
      return kOffUnsupportedPolygon;
    }
    // Two-corner polygons are read for their form only: they add no triangle but still use up one
    // of the announced count.
    if (n == 2) {
      long long a, b;
      if (!cur.readIntOnLine(a) || !cur.readIntOnLine(b)) {
        reason = offLine(src, at) + "a two-corner polygon does not hold two indices.";
        return kOffBadPolygon2;
      }
    } else if (n == 3) {
      long long idx[3];
      for (long long& v : idx)
        if (!cur.readIntOnLine(v)) {
          reason = offLine(src, at) + "a triangle does not hold three indices.";
          return kOffBadTriangle;
        }
      // Indices are 0-based and compared as long long, so a number too large for an int is refused
      // before the cast below. With 8 vertices, 0 to 7 pass.
      for (long long v : idx)
        if (v < 0 || v >= vertexCount) {
          reason = offLine(src, at) + "a triangle refers to vertex " + std::to_string(v) + ", and the file has " +
                   std::to_string(vertexCount) + " vertices.";
          return kOffIndexOutOfRange;
        }
      for (long long v : idx) out.triangles.push_back(static_cast<int>(v));
    } else {
      reason = offLine(src, at) + "a polygon of " + std::to_string(n) +
               " corners; this reader takes triangles (and two-corner polygons) only.";
      return kOffUnsupportedPolygon;
    }
    cur.skipLine();  // a face colour, if any
    --remaining;
  }
  // Above 0 only when the text ran out: 12 announced and 9 read leave 3, and the console says 9 of
  // 12. The read still succeeds, whereas missing vertices fail it.
  if (remaining > 0)
    consoleLine("OFF: the file ends after %lld of %d polygons.", counts.polygonCount - remaining, counts.polygonCount);
  // Triangles fill the model from its last slot towards the first.
  const std::size_t nT = out.triangles.size() / 3;
  // Reverses whole triangles and keeps the corner order inside each, so the winding stays. With nT
  // = 5, triangles 0 and 4, then 1 and 3, trade places, and 2 stays.
  for (std::size_t i = 0; i < nT / 2; ++i)
    std::swap_ranges(out.triangles.begin() + 3 * i, out.triangles.begin() + 3 * i + 3,
                     out.triangles.begin() + 3 * (nT - 1 - i));
  return kOffOk;
}

bool firstWordIsCoff(const OffSource& src, bool& hasWord) {
  TextCursor cur(src.bytes);
  std::string_view w = cur.word();
  hasWord = !w.empty();
  return wordEquals(w, "coff");
}

// Empties out before the read and again after any failure, so the callers never see a half-read
// mesh.
int readOffInternal(const char* path, StagedMesh& out, OffCounts& counts, std::string& reason) {
  out = StagedMesh();
  OffSource src;
  if (!openOff(path, src, &reason)) {
    if (reason.empty()) reason = "The file cannot be opened.";
    return kOffCannotOpen;
  }
  bool hasWord = false;
  bool colored = firstWordIsCoff(src, hasWord);
  int code;
  try {
    // Growing the mesh arrays can throw. The exception becomes kOffCannotOpen, which has no fixed
    // text for standard error, so its own words go to the console.
    code = parseOff(src, colored, out, counts, reason);
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reason = "Not enough memory to read the file.";
    code = kOffCannotOpen;
  }
  offDiagnostic(src.fd, offResultText(code));
  if (code != kOffOk) out = StagedMesh();
  return code;
}

}  // namespace

std::optional<OffCounts> readOffCounts(const char* path) {
  OffSource src;
  if (!openOff(path, src)) return std::nullopt;
  TextCursor cur(src.bytes);
  OffCounts counts;
  if (!parseOffHeader(cur, counts)) {
    offDiagnostic(src.fd, offResultText(kOffNoCounts));
    return OffCounts();
  }
  return counts;
}

int isColorOff(const char* path) {
  OffSource src;
  if (!openOff(path, src)) return 0;
  bool hasWord = false;
  if (firstWordIsCoff(src, hasWord)) return 1;
  offDiagnostic(src.fd, hasWord ? "OFF file doesn't have color information." : "OFF header format error");
  return 0;
}

int readOffFile(const char* path, StagedMesh& out, std::string* reason) {
  OffCounts counts;
  std::string why;
  const int code = readOffInternal(path, out, counts, why);
  if (reason) *reason = code == kOffOk ? std::string() : why;
  return code;
}

ReadResult importOffFile(const char* path) {
  // Every outcome falls through to the single endProgress below; an early return would leave the
  // progress display running.
  beginProgress();
  StagedMesh mesh;
  OffCounts counts;
  std::string reason;
  const int code = readOffInternal(path, mesh, counts, reason);
  ReadResult result = ReadResult::success();
  if (code != kOffOk) {
    result = readFailureOrRefusal(kOffImportError, reason);
  } else if (counts.vertexCount < 1 || counts.polygonCount < 1) {
    // parseOff can succeed with a count of zero or below, so such files are refused here, before
    // anything is installed.
    result = readFailure(kOffImportError, "The header announces no vertex or no polygon.");
  } else {
    // Must be taken before the move below, after which mesh may no longer hold its colours.
    const bool colored = !mesh.colors.empty();
    const InstallResult installed = installStagedMesh(std::move(mesh), true);
    if (!installed) result = installRefusal(installed, kOffImportError, mesh.validate());
    else if (colored) markModelChanged(kShowColors);
  }
  endProgress();
  return result;
}

// Triangles go out in model order while the reader stores them reversed, so writing a model and
// opening the file turns its triangle order round.
bool writeOffFile(const char* path) {
  if (!gVertices || !gTriangles || gTriangleCount <= 0) return false;
  bool colors = false;
  if (gVertexColors) {
    colors = platform::showMessage("Warning", "Do you want to export colors?", platform::MessageIcon::Question,
                                   platform::MessageButtons::YesNo) == platform::MessageAnswer::Yes;
  }
  TextWriter w(path);
  if (!w.isOpen()) return false;
  w.text(colors ? "COFF\n" : "OFF\n").integer(gVertexCount).ch(' ').integer(gTriangleCount).text(" 0\n");
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& v = gVertices[i];
    w.fixed6(v.x).ch(' ').fixed6(v.y).ch(' ').fixed6(v.z);
    if (colors) {
      const ColorRGBA& c = gVertexColors[i];
      for (float component : {c.r, c.g, c.b}) {
        // Out-of-range values (the colour commands allow them) are clamped to a byte.
        double scaled = static_cast<double>(component) * 255.0;
        // The order of the comparisons sends a NaN to 0 and keeps large values away from the cast.
        // The fraction is cut, not rounded: 0.5 gives 127.5 and is written as 127, 1.2 gives 255
        // and -0.1 gives 0.
        long long byte = scaled >= 255.0 ? 255 : (scaled > 0.0 ? static_cast<long long>(scaled) : 0);
        w.ch(' ').integer(byte);
      }
      w.text(" 255");
    }
    w.ch('\n');
  }
  for (int t = 0; t < gTriangleCount; ++t) {
    w.text("3 ").integer(gTriangles[3 * t]).ch(' ').integer(gTriangles[3 * t + 1]).ch(' ');
    w.integer(gTriangles[3 * t + 2]).ch('\n');
  }
  return w.finish();
}

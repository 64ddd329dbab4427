// Point file reading, import, appended colours and writers.
#include "formats/point_files.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "platform/platform.h"
#include "scanning/scanning_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPointHeaderError = "File header doesn't match or invalid file. ";
constexpr int kPcloudHeaderLines = 10;

// Sinks take (index, point, where the point's text ends) and answer false to stop.

// Walks the lines of an XYZ (blank-separated) or ASC (comma-separated) body: a line that
// begins with three numbers is one point, whatever follows them (an intensity, colours);
// any other line is skipped. A number too large for a float ends the walk (the caller
// refuses the file: cur.beyondRange()). Returns the number of points.
template <class Sink>
long long scanPointLines(TextCursor& cur, bool comma, Sink&& sink) {
  const char terminator = comma ? ',' : '\0';
  long long found = 0;
  while (!cur.atEnd()) {
    float v[3];
    bool ok = cur.readFloatOnLine(v[0], terminator);
    for (int k = 1; ok && k < 3; ++k) ok = (!comma || cur.accept(',')) && cur.readFloatOnLine(v[k], terminator);
    const char* at = cur.position();
    cur.skipLine();
    if (!ok && cur.beyondRange()) break;
    if (!ok) continue;
    if (!sink(found, Vector3f(v[0], v[1], v[2]), at)) break;
    ++found;
  }
  return found;
}

// Walks the triples of a blank-separated body (pcloud), calling sink for each complete
// one. A word that is not a number skips the rest of its line together with an
// incomplete triple; a number too large for a float ends the walk (cur.beyondRange()).
// Returns the number of triples.
template <class Sink>
long long scanTriples(TextCursor& cur, bool comma, Sink&& sink) {
  float v[3];
  int have = 0;
  long long found = 0;
  const char terminator = comma ? ',' : '\0';
  for (;;) {
    cur.skipSpace();
    if (cur.atEnd()) break;
    if (!cur.readFloat(v[have], terminator) || (comma && have < 2 && !cur.accept(','))) {
      if (cur.beyondRange()) break;
      cur.skipLine();
      have = 0;
      continue;
    }
    if (++have == 3) {
      have = 0;
      if (!sink(found, Vector3f(v[0], v[1], v[2]), cur.position())) break;
      ++found;
    }
  }
  return found;
}

bool readBody(const char* path, ByteBuffer& bytes, std::string* refusal = nullptr) {
  return readFileBytes(path, bytes, refusal);
}

// Skips the pcloud header; returns the count of its fourth line (third word), 0 when none.
long long skipPcloudHeader(TextCursor& cur) {
  long long count = 0;
  for (int i = 0; i < kPcloudHeaderLines && !cur.atEnd(); ++i) {
    std::string_view line = cur.line();
    if (i == 3) {
      TextCursor lc(line.data(), line.data() + line.size());
      lc.wordOnLine();
      lc.wordOnLine();
      if (!parseIntWord(lc.wordOnLine(), count)) count = 0;
    }
  }
  return count;
}

bool startsWith(std::string_view s, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  return s.size() >= n && s.compare(0, n, prefix) == 0;
}

// "Number of Vertices : N"
bool ptsCountLine(std::string_view line, long long& count) {
  TextCursor lc(line.data(), line.data() + line.size());
  lc.skipBlanks();
  std::string_view rest(lc.position(), static_cast<std::size_t>(lc.end() - lc.position()));
  if (!startsWith(rest, "Number of Vertices")) return false;
  lc.setPosition(lc.position() + std::strlen("Number of Vertices"));
  return lc.accept(':') && lc.readIntOnLine(count);
}

// Leading numbers of a line, at most four; *beyond is set to a number too large for a float
// that ended them.
int leadingNumbers(std::string_view line, float out[4], const char** beyond) {
  TextCursor lc(line.data(), line.data() + line.size());
  int n = 0;
  while (n < 4 && lc.readFloatOnLine(out[n])) ++n;
  if (lc.beyondRange()) *beyond = lc.beyondRange();
  return n;
}

// Walks a PTS file: the count line, the first four four-number lines as the matrix, and
// the three-number lines as points (sink). A number too large for a float ends the walk
// and is given in *beyond. Returns the points seen.
template <class Sink>
long long scanPts(TextCursor& cur, Matrix4f* matrix, const char** beyond, Sink&& sink) {
  int rows = 0;
  long long found = 0;
  bool haveCount = false;
  while (!cur.atEnd()) {
    std::string_view line = cur.line();
    long long c = 0;
    if (!haveCount && ptsCountLine(line, c)) {
      haveCount = true;
      continue;
    }
    float v[4];
    int n = leadingNumbers(line, v, beyond);
    if (*beyond) break;
    if (n == 4) {
      if (rows < 4 && matrix) std::copy(v, v + 4, matrix->m + 4 * rows);
      ++rows;
    } else if (n == 3) {
      if (!sink(found, Vector3f(v[0], v[1], v[2]), line.data())) break;
      ++found;
    }
  }
  return found;
}

std::string shortFileNote(long long announced, long long found) {
  return "The file announces " + std::to_string(announced) + " points but holds " + std::to_string(found) +
         ": the points it holds were loaded.";
}

}  // namespace

long long countXyzPoints(const char* path, bool blank, bool comma) {
  beginProgress();
  ByteBuffer bytes;
  if (!readBody(path, bytes)) return -1;
  TextCursor cur(bytes);
  bool finite = true;
  const long long found = scanPointLines(cur, !blank && comma, [&](long long, const Vector3f& p, const char*) {
    return finite = isFiniteVertex(p);
  });
  // A coordinate that is not a finite number, or too large for a float, refuses the file.
  return finite && !cur.beyondRange() ? found : 0;
}

long long readXyzPoints(const char* path, long long count, Vector3f* positions, bool blank, bool comma) {
  ByteBuffer bytes;
  long long stored = 0;
  if (count > 0 && positions && readBody(path, bytes)) {
    TextCursor cur(bytes);
    ProgressTicker progress(count);
    stored = scanPointLines(cur, !blank && comma, [&](long long i, const Vector3f& p, const char*) {
      if (i >= count || !isFiniteVertex(p)) return false;
      positions[i] = p;
      progress.tick(i);
      return true;
    });
  }
  endProgress();
  return stored;
}

long long readPcloudVertexCount(const char* path) {
  beginProgress();
  ByteBuffer bytes;
  if (!readBody(path, bytes)) {
    std::fputs("File not found.\n", stderr);
    return 0;
  }
  TextCursor cur(bytes);
  return std::max(0LL, skipPcloudHeader(cur));
}

long long readPcloudPoints(const char* path, long long count, Vector3f* positions) {
  ByteBuffer bytes;
  if (!readBody(path, bytes)) {
    std::fputs("File not found.\n", stderr);
    endProgress();
    return 0;
  }
  TextCursor cur(bytes);
  skipPcloudHeader(cur);
  std::fputs("File Reading in process...\n", stderr);
  ProgressTicker progress(count);
  long long stored = 0;
  scanTriples(cur, false, [&](long long i, const Vector3f& p, const char*) {
    if (!isFiniteVertex(p)) return false;
    if (i < count && positions) {
      positions[i] = p;
      stored = i + 1;
    }
    progress.tick(i);
    return true;
  });
  endProgress();
  return cur.beyondRange() ? 0 : stored;
}

long long readPtsVertexCount(const char* path) {
  ByteBuffer bytes;
  if (!readBody(path, bytes)) return -1;
  TextCursor cur(bytes);
  while (!cur.atEnd()) {
    long long c = 0;
    if (ptsCountLine(cur.line(), c)) return c;
  }
  return 0;
}

long long readPtsPoints(Matrix4f* matrix, const char* path, Vector3f* positions, long long count) {
  if (matrix) *matrix = Matrix4f();
  ByteBuffer bytes;
  if (!readBody(path, bytes)) return -1;
  TextCursor cur(bytes);
  ProgressTicker progress(count);
  const char* beyond = nullptr;
  const long long found = scanPts(cur, matrix, &beyond, [&](long long i, const Vector3f& p, const char*) {
    if (i >= count || !positions || !isFiniteVertex(p)) return false;
    progress.tick(i);
    positions[i] = p;
    return true;
  });
  return beyond ? 0 : found;
}

namespace {

// True when the first line that is not blank holds one whole number and nothing else.
bool beginsWithACountAlone(const ByteBuffer& bytes) {
  TextCursor cur(bytes);
  while (!cur.atEnd()) {
    const std::string_view line = cur.line();
    TextCursor lc(line.data(), line.data() + line.size());
    const std::string_view first = lc.wordOnLine();
    if (first.empty()) continue;
    long long count = 0;
    return parseIntWord(first, count) && lc.wordOnLine().empty();
  }
  return false;
}

// Why a file of the kind gave no point (announced: the header's count, -1 without one).
std::string noPointReason(PointFileKind kind, const ByteBuffer& bytes, long long announced) {
  switch (kind) {
    case PointFileKind::Asc: {
      TextCursor cur(bytes);
      if (scanPointLines(cur, false, [](long long, const Vector3f&, const char*) { return true; }) > 0)
        return "The lines hold numbers separated by blanks; an ASC file separates x, y and z by commas. A file of "
               "blank-separated points opens under the .xyz extension.";
      return "No line begins with three numbers separated by commas (x,y,z).";
    }
    case PointFileKind::Xyz:
      return "No line begins with three numbers (x y z).";
    case PointFileKind::Pcloud:
      return announced < 1 ? "The fourth line of the header gives no point count." : "No point follows the header.";
    case PointFileKind::Pts:
      if (announced >= 1) return "No line after the count and the matrix holds three numbers.";
      if (beginsWithACountAlone(bytes))
        return "The file begins with a point count alone; a PTS file read here begins with a line "
               "\"Number of Vertices : N\" followed by the 4 x 4 matrix of its placement.";
      return "No line \"Number of Vertices : N\" gives the point count.";
  }
  return "The file holds no point.";
}

}  // namespace

bool readPointFile(const char* path, PointFileKind kind, StagedMesh& out, std::string& error, std::string* note) {
  out = StagedMesh();
  error.clear();
  if (note) note->clear();
  ByteBuffer bytes;
  if (!readBody(path, bytes, &error)) {
    if (error.empty()) error = kPointHeaderError;
    return false;
  }
  TextCursor cur(bytes);
  const std::size_t reserveCap = bytes.size() / 6 + 1;  // a point takes at least "0 0 0\n"
  long long announced = -1;
  const char* nonFiniteAt = nullptr;  // the text of the first point that is not finite
  const char* beyond = nullptr;       // the first number too large for a float
  auto store = [&](long long limit) {
    return [&out, &nonFiniteAt, limit](long long i, const Vector3f& p, const char* at) {
      if (limit >= 0 && i >= limit) return false;
      if (!isFiniteVertex(p)) {
        nonFiniteAt = at;
        return false;
      }
      out.vertices.push_back(p);
      return true;
    };
  };
  try {
    switch (kind) {
      case PointFileKind::Xyz:
      case PointFileKind::Asc:
        scanPointLines(cur, kind == PointFileKind::Asc, store(-1));
        beyond = cur.beyondRange();
        break;
      case PointFileKind::Pcloud:
        announced = skipPcloudHeader(cur);
        if (announced < 1) break;
        out.vertices.reserve(std::min<std::size_t>(static_cast<std::size_t>(announced), reserveCap));
        scanTriples(cur, false, store(announced));
        beyond = cur.beyondRange();
        break;
      case PointFileKind::Pts: {
        Matrix4f matrix;
        long long count = 0;
        {
          TextCursor countCur(bytes);
          while (!countCur.atEnd())
            if (ptsCountLine(countCur.line(), count)) break;
        }
        announced = count;
        if (announced < 1) break;
        out.vertices.reserve(std::min<std::size_t>(static_cast<std::size_t>(announced), reserveCap));
        scanPts(cur, &matrix, &beyond, store(announced));
        if (nonFiniteAt || beyond) break;
        Matrix4f inverse;
        invertRigidMatrix(matrix, &inverse);
        if (!out.vertices.empty())
          transformPoints(inverse, static_cast<int>(std::min<std::size_t>(out.vertices.size(), INT32_MAX)),
                          out.vertices.data());
        // A matrix of nan, inf or huge numbers takes finite points out of the number range.
        const long long moved = firstNonFiniteVertex(out.vertices.data(), static_cast<long long>(out.vertices.size()));
        if (moved >= 0) {
          out = StagedMesh();
          error = kPointHeaderError + ("\nThe transform matrix takes point " + std::to_string(moved + 1) +
                                       " beyond the range of numbers (nan or inf).");
          return false;
        }
        break;
      }
    }
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    out = StagedMesh();
    error = kAllocErrorText;
    return false;
  }
  if (beyond) {
    out = StagedMesh();
    error =
        kPointHeaderError + ("\n" + beyondFloatRangeReason(bytes.data(), beyond, bytes.data() + bytes.size() - 1));
    return false;
  }
  if (nonFiniteAt) {
    out = StagedMesh();
    error = kPointHeaderError + ("\n" + nonFiniteLineReason(lineNumberAt(bytes.data(), nonFiniteAt)));
    return false;
  }
  if (out.vertices.empty() || out.vertices.size() > static_cast<std::size_t>(INT32_MAX)) {
    out = StagedMesh();
    error = kPointHeaderError + ("\n" + (out.vertices.empty() && !nonFiniteAt ? noPointReason(kind, bytes, announced)
                                                                          : std::string("The file holds too many points.")));
    return false;
  }
  const long long found = static_cast<long long>(out.vertices.size());
  if (announced > found && note) *note = shortFileNote(announced, found);
  return true;
}

ReadResult importPointFile(const char* path, bool xyz, bool asc, bool pcloud, bool pts) {
  PointFileKind kind;
  if (xyz) kind = PointFileKind::Xyz;
  else if (asc) kind = PointFileKind::Asc;
  else if (pcloud) kind = PointFileKind::Pcloud;
  else if (pts) kind = PointFileKind::Pts;
  else return readFailure(kPointHeaderError, "No point file form was chosen.");
  beginProgress();
  StagedMesh points;
  std::string error, note;
  if (!readPointFile(path, kind, points, error, &note)) {
    endProgress();
    return ReadResult::failure(error.empty() ? kPointHeaderError : error);
  }
  if (const InstallResult installed = installStagedPoints(std::move(points), true); !installed) {
    const std::string reason = points.validate();
    endProgress();
    return installRefusal(installed, kPointHeaderError, reason);
  }
  finishPointSetLoad();
  endProgress();
  return ReadResult::success(note);
}

void extendVertexColors(int n) {
  if (!gVertexColors || n <= 0) return;
  ColorRGBA* grown = newArrayNoThrow<ColorRGBA>(static_cast<long long>(gVertexCount) + n);
  if (!grown) fatalAllocationError(2);
  const float r = static_cast<float>(std::rand() % 10000) / 10000.0f;
  const float g = static_cast<float>(std::rand() % 10000) / 10000.0f;
  const float b = static_cast<float>(std::rand() % 10000) / 10000.0f;
  std::copy(gVertexColors, gVertexColors + gVertexCount, grown);
  std::fill(grown + gVertexCount, grown + gVertexCount + n, ColorRGBA(r, g, b, 1.0f));
  releaseArray(gVertexColors);
  gVertexColors = grown;
  // The colour buffer object follows when the caller refreshes the buffers after the
  // vertex count has grown.
}

namespace {
bool writePoints(const char* path, const char* separator, bool pcloudHeader) {
  if (!gVertices || gVertexCount <= 0) return false;
  TextWriter w(path);
  if (!w.isOpen()) return false;
  if (pcloudHeader) {
    w.text("pcloud\nformat ascii 1.0\ncomment Generated by KELMAR v1.8.0\nelement vertex ").integer(gVertexCount);
    w.text("\nproperty float x\nproperty float y\nproperty float z\nelement face 0\n");
    w.text("property list uchar int vertex\nend_header\n");
  }
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& v = gVertices[i];
    w.fixed6(v.x).text(separator).fixed6(v.y).text(separator).fixed6(v.z).ch('\n');
  }
  return w.finish();
}
}  // namespace

bool writeXyzFile(const char* path) { return writePoints(path, " ", false); }
bool writeAscFile(const char* path) { return writePoints(path, ", ", false); }
bool writePcloudFile(const char* path) { return writePoints(path, " ", true); }

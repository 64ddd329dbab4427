// FCS reading, import and writing.
#include "formats/fcs.h"

#include "core/console.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "platform/platform.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kFcsError = kUnreadableFileText;
// Version, shell type, matrix title, four matrix rows, two counts and two colour flags: 1 + 1 + 1
// + 4 + 2 + 2 = 11 lines, as writeFcsFile writes them.
constexpr int kFcsHeaderLines = 11;

// "<label> : N" at the start of a line.
bool labelledCount(std::string_view line, const char* label, long long& value) {
  TextCursor lc(line.data(), line.data() + line.size());
  lc.skipBlanks();
  std::size_t n = std::strlen(label);
  // The length is tested first so that memcmp stays inside a line shorter than the label; letter
  // case must match.
  if (static_cast<std::size_t>(lc.end() - lc.position()) < n || std::memcmp(lc.position(), label, n) != 0)
    return false;
  lc.setPosition(lc.position() + n);
  return lc.accept(':') && lc.readIntOnLine(value);
}

// The cursor is a copy, so the caller's own position does not move. A vertices line after the
// faces line is not seen, and of several before it the last readable one counts.
void scanFcsHeader(TextCursor cur, long long& vertexCount, long long& faceCount) {
  while (!cur.atEnd()) {
    std::string_view line = cur.line();
    long long value = 0;
    if (labelledCount(line, "Number of Faces", value)) {
      faceCount = value;
      return;
    }
    if (labelledCount(line, "Number of Vertices", value)) vertexCount = value;
  }
}

// Returns false every time, so that the reader can set the error and leave in one statement.
bool failFcs(std::string& error, const std::string& reason) {
  error = kFcsError + ("\n" + reason);
  consoleLine("FCS: %s", reason.c_str());
  return false;
}

// "Line 12: " for the position at in the text beginning at begin.
std::string fcsLine(const char* begin, const char* at) {
  return "Line " + std::to_string(lineNumberAt(begin, at)) + ": ";
}

}  // namespace

bool readFcsHeader(const char* path, int& vertexCount, int& faceCount) {
  ByteBuffer bytes;
  if (!readFileBytes(path, bytes)) return false;
  long long nV = vertexCount, nF = faceCount;
  scanFcsHeader(TextCursor(bytes), nV, nF);
  // A count beyond int is clamped, not wrapped: 3000000000 becomes 2147483647.
  vertexCount = nV > INT_MAX ? INT_MAX : (nV < INT_MIN ? INT_MIN : static_cast<int>(nV));
  faceCount = nF > INT_MAX ? INT_MAX : (nF < INT_MIN ? INT_MIN : static_cast<int>(nF));
  return true;
}

bool readFcsFile(const char* path, StagedMesh& out, std::string& error) {
  out = StagedMesh();
  error.clear();
  ByteBuffer bytes;
  // A text already set by readFileBytes is kept; the general one is used only when it left none.
  if (!readFileBytes(path, bytes, &error)) return error.empty() ? failFcs(error, "The file cannot be opened.") : false;
  TextCursor cur(bytes);
  long long nV = 0, nF = 0;
  scanFcsHeader(cur, nV, nF);
  // Refused only when both counts are too small: 3 vertices without a face pass as a point cloud.
  if (nV < 3 && nF < 1) return failFcs(error, "The header announces no mesh.");
  if (nV < 0 || nF < 0) return failFcs(error, "The header holds a negative count.");
  // The limit on faces keeps the index count within int: 715827882 * 3 = 2147483646.
  if (nV > INT_MAX || nF > INT_MAX / 3) return failFcs(error, "The header counts are too large.");
  // The numbers are taken to start after eleven lines from the top, wherever the scan found the
  // counts.
  for (int i = 0; i < kFcsHeaderLines; ++i) cur.skipLine();
  // Every number takes at least two characters: reserve no more than the file can hold.
  const std::size_t fits = bytes.size() / 6 + 1;
  try {
    // Three numbers make 6 characters, so a 600-byte file that announces a billion vertices
    // reserves room for 101.
    out.vertices.reserve(std::min<std::size_t>(static_cast<std::size_t>(nV), fits));
    out.triangles.reserve(3 * std::min<std::size_t>(static_cast<std::size_t>(nF), fits));
    ProgressTicker progress(nV + nF);
    for (long long i = 0; i < nV; ++i) {
      Vector3f p;
      // White space is skipped before the position is kept, so that an error names the vertex's
      // own line and not the end of the one before.
      cur.skipSpace();
      const char* at = cur.position();
      if (!cur.readFloat(p.x) || !cur.readFloat(p.y) || !cur.readFloat(p.z))
        return failFcs(error, cur.beyondRange() ? beyondFloatRangeReason(bytes.data(), cur.beyondRange(), cur.end())
                              : cur.atEnd()     ? "The file ends before all its vertices."
                                                : fcsLine(bytes.data(), at) + "a vertex is not three numbers.");
      if (!isFiniteVertex(p)) return failFcs(error, nonFiniteLineReason(lineNumberAt(bytes.data(), at)));
      out.vertices.push_back(p);
      progress.tick(i);
    }
    for (long long i = 0; i < nF; ++i) {
      for (int c = 0; c < 3; ++c) {
        double value;
        if (!cur.readDouble(value))
          return failFcs(error, cur.beyondRange() ? beyondFloatRangeReason(bytes.data(), cur.beyondRange(), cur.end())
                                : cur.atEnd()
                                    ? "The file ends before all its faces."
                                    : fcsLine(bytes.data(), cur.position()) + "a face is not three numbers.");
        // Indices may be written with decimals; they are truncated toward zero.
        if (!std::isfinite(value) || value <= -1.0 || value >= static_cast<double>(nV))
          return failFcs(error, fcsLine(bytes.data(), cur.position()) + "a face refers to a vertex that does not exist.");
        // The range test above keeps the cast defined. With 8 vertices, 7.9 becomes 7 and -0.5
        // becomes 0, while 8 and -1 are refused.
        out.triangles.push_back(static_cast<int>(value));
      }
      // Faces count on from nV because the ticker's total is nV + nF.
      progress.tick(nV + i);
    }
  } catch (const std::exception& e) {
    return failReadOutOfMemory(e, out, error);
  }
  return true;
}

ReadResult importFcsFile(const char* path) {
  beginProgress();
  StagedMesh mesh;
  std::string error;
  bool ok = readFcsFile(path, mesh, error);
  ReadResult result = installReadMesh(ok, mesh, error, kFcsError);
  // After a failure the progress is not ended here; the import commands call endProgress
  // themselves.
  if (result) endProgress();
  return result;
}

bool writeFcsFile(const char* path, int vertexCount, int triangleCount, const Vector3f* vertices,
                  const int* triangles) {
  // A point cloud is refused, since at least one triangle is needed.
  if (!vertices || !triangles || triangleCount <= 0 || vertexCount < 0) return false;
  TextWriter w(path);
  if (!w.isOpen()) return false;
  w.text("#Version 2.0\nShell type : GENERIC\nProjection Matrix\n");
  w.text("1.000000 0.000000 0.000000 0.000000\n0.000000 1.000000 0.000000 0.000000\n");
  w.text("0.000000 0.000000 1.000000 0.000000\n0.000000 0.000000 0.000000 1.000000\n");
  w.text("Number of Vertices : ").integer(vertexCount).ch('\n');
  w.text("Number of Faces : ").integer(triangleCount).ch('\n');
  w.text("Has Vertex Color : 0\nHas Face Color : 0\n");
  for (int i = 0; i < vertexCount; ++i)
    w.fixed6(vertices[i].x).ch(' ').fixed6(vertices[i].y).ch(' ').fixed6(vertices[i].z).ch('\n');
  for (int t = 0; t < triangleCount; ++t)
    w.integer(triangles[3 * t]).ch(' ').integer(triangles[3 * t + 1]).ch(' ').integer(triangles[3 * t + 2]).ch('\n');
  // The answer comes from finish, as the single writes above are not checked.
  return w.finish();
}

bool writeFcsFile(const char* path) {
  return writeFcsFile(path, gVertexCount, gTriangleCount, gVertices, gTriangles);
}

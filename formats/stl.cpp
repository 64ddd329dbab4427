// STL reading, unification of coincident corners, import and writing.
#include "formats/stl.h"

#include "core/console.h"
#include "core/duplicates.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/open_stages.h"
#include "core/parallel.h"
#include "core/point_measures.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "platform/file_reads.h"
#include "platform/platform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr const char* kStlOpenError = "Error encountered while importing *.stl file.";
// The binary and ASCII readers open the file again for themselves.
constexpr const char* kStlBinaryOpenError = "Error encountered while importing binary *.stl file.";
constexpr const char* kStlAsciiOpenError = "Error encountered while importing ascii *.stl file.";
constexpr const char* kStlHeaderError = "File header doesn't match or incompatible file.";
constexpr long long kBinaryHeader = 84;
constexpr long long kFacetBytes = 50;
// The most facets the model can hold (three vertices each, counted in int).
constexpr long long kMaxFacets = INT_MAX / 3;

// The header message with the precise reason on the next line.
std::string headerError(const std::string& reason) { return kStlHeaderError + ("\n" + reason); }

std::uint32_t littleEndian32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Copies n little-endian floats.
void copyLittleEndianFloats(float* out, const unsigned char* in, int n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (int i = 0; i < n; ++i) {
    std::uint32_t u = littleEndian32(in + 4 * i);
    std::memcpy(out + i, &u, 4);
  }
#else
  std::memcpy(out, in, 4 * static_cast<std::size_t>(n));
#endif
}

void putLittleEndianFloats(unsigned char* out, const float* in, int n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (int i = 0; i < n; ++i) {
    std::uint32_t u;
    std::memcpy(&u, in + i, 4);
    out[4 * i] = u & 0xFF;
    out[4 * i + 1] = (u >> 8) & 0xFF;
    out[4 * i + 2] = (u >> 16) & 0xFF;
    out[4 * i + 3] = (u >> 24) & 0xFF;
  }
#else
  std::memcpy(out, in, 4 * static_cast<std::size_t>(n));
#endif
}

// t[i] = i for the corners [first, last).
void numberCorners(int* t, long long first, long long last) {
  for (long long i = first; i < last; ++i) t[i - first] = static_cast<int>(i);
}

// Facet i's corners are vertices 3i, 3i+1 and 3i+2 (a triangle soup): staged in an array
// the install (or the unification) takes as it is, written once.
void sequentialTriangles(StagedMesh& out, long long facets) {
  std::vector<int>().swap(out.triangles);
  out.triangleArray.reset(newUnwrittenArray<int>(3 * facets));
  if (!out.triangleArray) throw std::bad_alloc();
  out.triangleInts = static_cast<std::size_t>(3 * facets);
  numberCorners(out.triangleArray.get(), 0, 3 * facets);
  out.soup = true;
}

// Kind of an open file: the exact binary size, then an ASCII "solid" line followed by a
// facet or endsolid keyword, then any byte above 127 among the 128 after the header.
bool detectBinary(std::FILE* f) {
  long long size = fileSizeOf(f);
  unsigned char head[512];
  std::rewind(f);
  std::size_t got = std::fread(head, 1, sizeof head, f);
  std::rewind(f);
  if (size >= kBinaryHeader && got >= kBinaryHeader) {
    long long count = littleEndian32(head + 80);
    if (size == kBinaryHeader + kFacetBytes * count) return true;
  }
  // A text file that begins like an ASCII STL stays ASCII even when its solid name holds
  // bytes above 127.
  TextCursor cur(reinterpret_cast<const char*>(head), reinterpret_cast<const char*>(head) + got);
  if (wordEquals(cur.word(), "solid")) {
    cur.skipLine();
    std::string_view next = cur.word();
    if (wordEquals(next, "facet") || wordEquals(next, "endsolid")) return false;
  }
  if (got > static_cast<std::size_t>(kBinaryHeader)) {
    std::size_t last = std::min<std::size_t>(got, kBinaryHeader + 128);
    for (std::size_t i = kBinaryHeader; i < last; ++i)
      if (head[i] > 127) return true;
  }
  return false;
}

// Where a stretch of the binary reader writes: the corners (three a facet), the corners'
// numbers (facet i's corners are vertices 3i, 3i+1 and 3i+2) and the centroid's block sums.
struct FacetTargets {
  Vector3f* corners;
  int* triangles;
  double* blockSums;
};

// Copies the corners of facets [first, last) out of the file at path, through a stream of
// its own, numbers them and measures them (finite, bounds, sums) block by block while they
// are in cache.
// 1: read; 0: the file ended or could not be read; -1: the file could not be opened.
int readBinaryFacetRange(const char* path, long long first, long long last, const FacetTargets& to,
                         PointStretchMeasures& measures, ProgressTicker* progress) {
  std::FILE* f = platform::openStreamForReading(path);
  if (!f) return -1;
  bool ok = std::fseek(f, static_cast<long>(kBinaryHeader + kFacetBytes * first), SEEK_SET) == 0;
  // Facets a block: its bytes and its corners stay in the core's own cache between the
  // copy and the measures.
  constexpr long long kChunk = 4096;
  std::vector<unsigned char> block(static_cast<std::size_t>(std::min(kChunk, last - first) * kFacetBytes));
  for (long long done = first; ok && done < last;) {
    long long n = std::min(kChunk, last - done);
    std::size_t bytes = static_cast<std::size_t>(n * kFacetBytes);
    if (std::fread(block.data(), 1, bytes, f) != bytes) {
      ok = false;
      break;
    }
    const unsigned char* src = block.data();
    float* dst = &to.corners[3 * done].x;
    for (long long i = 0; i < n; ++i, src += kFacetBytes, dst += 9) copyLittleEndianFloats(dst, src + 12, 9);
    numberCorners(to.triangles + 3 * done, 3 * done, 3 * (done + n));
    measurePoints(to.corners, 3 * done, 3 * (done + n), measures, to.blockSums);
    done += n;
    if (progress) progress->tick(3 * done);
  }
  std::fclose(f);
  return ok ? 1 : 0;
}

// inArray: the corners are staged in out.vertexArray (no zero pass before the reads).
bool readBinaryStl(std::FILE* f, const char* path, StagedMesh& out, std::string& error, std::string* note,
                   bool inArray) {
  long long size = fileSizeOf(f);
  unsigned char header[kBinaryHeader];
  if (size < kBinaryHeader || std::fread(header, 1, kBinaryHeader, f) != static_cast<std::size_t>(kBinaryHeader)) {
    error = headerError("The file is shorter than the 84-byte header of a binary STL.");
    return false;
  }
  long long announced = littleEndian32(header + 80);
  long long available = (size - kBinaryHeader) / kFacetBytes;
  long long facets = std::min(announced, available);
  if (facets <= 0) {
    error = headerError("The file announces " + std::to_string(announced) + " facets and holds " +
                        std::to_string(available) + ".");
    return false;
  }
  if (facets > kMaxFacets) {
    error = headerError("The file holds more facets than the program can keep.");
    return false;
  }
  if (facets < announced && note) {
    *note = "The file is shorter than its facet count says: " + std::to_string(facets) + " of " +
            std::to_string(announced) + " facets were read.";
  }
  const std::size_t corners = static_cast<std::size_t>(3 * facets);
  if (inArray) {
    out.vertexArray.reset(newUnwrittenArray<Vector3f>(static_cast<long long>(corners)));
    if (!out.vertexArray) throw std::bad_alloc();
    out.vertexArrayCount = corners;
  } else {
    out.vertices.resize(corners);
  }
  std::vector<int>().swap(out.triangles);
  out.triangleArray.reset(newUnwrittenArray<int>(3 * facets));
  if (!out.triangleArray) throw std::bad_alloc();
  out.triangleInts = corners;
  out.measures.begin(static_cast<long long>(corners));
  const FacetTargets to{inArray ? out.vertexArray.get() : out.vertices.data(), out.triangleArray.get(),
                        out.measures.blockSums.data()};
  // Large files are read in stretches of facets side by side; the calling thread reads
  // the first stretch and reports the progress. A stretch holds whole groups of facets
  // whose corners fill whole blocks of the centroid's sums.
  constexpr long long kGroup = kCentroidBlock;  // facets: three blocks of corners
  static_assert(3 * kGroup % kCentroidBlock == 0, "a group of facets fills whole blocks");
  const long long groups = (facets + kGroup - 1) / kGroup;
  const int parts = rangeCount(groups, 4);
  std::vector<int> ok(static_cast<std::size_t>(parts), 0);
  std::vector<PointStretchMeasures> measures(static_cast<std::size_t>(parts));
  ProgressTicker progress(3 * std::min(facets, (groups / parts) * kGroup));
  forEachRangeIn(groups, parts, [&](int k, long long first, long long last) {
    ok[static_cast<std::size_t>(k)] = readBinaryFacetRange(path, first * kGroup, std::min(facets, last * kGroup), to,
                                                           measures[static_cast<std::size_t>(k)],
                                                           k ? nullptr : &progress);
  });
  if (std::any_of(ok.begin(), ok.end(), [](int r) { return r < 0; })) {
    error = kStlBinaryOpenError;
    return false;
  }
  if (!std::all_of(ok.begin(), ok.end(), [](int r) { return r > 0; })) {
    error = headerError("The file could not be read to its end.");
    return false;
  }
  // A flipped bit can make a coordinate infinite or not a number.
  const long long bad = out.measures.finish(measures);
  if (bad >= 0) {
    error = headerError(nonFiniteRecordReason("Facet", bad / 3 + 1));
    return false;
  }
  out.soup = true;
  return true;
}

// Facets of one stretch of an ASCII STL. Words are matched by shape only; "solid" and
// "endsolid" lines between facets are passed over. truncated: the text ends inside a facet.
// Lines are counted from text, which begins with the file's first line.
bool parseAsciiFacets(TextCursor cur, std::vector<Vector3f>& out, bool& truncated, std::string& error,
                      const char* text, const char* progressBase, ProgressTicker* progress) {
  truncated = false;
  Vector3f corner[3];
  for (;;) {
    std::string_view w = cur.word();
    if (w.empty()) break;
    if (wordEquals(w, "endsolid") || wordEquals(w, "solid")) {
      cur.skipLine();
      continue;
    }
    float n[3];
    if (cur.word().empty()) { truncated = true; break; }
    const char* normalAt = cur.position();
    if (!cur.readFloat(n[0]) || !cur.readFloat(n[1]) || !cur.readFloat(n[2])) {
      cur.skipSpace();
      if (cur.atEnd()) { truncated = true; break; }
      error = headerError(cur.beyondRange() ? beyondFloatRangeReason(text, cur.beyondRange(), cur.end())
                                            : "Line " + std::to_string(lineNumberAt(text, normalAt)) +
                                                  ": a facet normal does not hold three numbers.");
      return false;
    }
    if (cur.word().empty() || cur.word().empty()) { truncated = true; break; }
    bool ended = false;
    for (int k = 0; k < 3 && !ended; ++k) {
      if (cur.word().empty()) { ended = true; break; }
      const char* vertexAt = cur.position();
      if (!cur.readFloat(corner[k].x) || !cur.readFloat(corner[k].y) || !cur.readFloat(corner[k].z)) {
        cur.skipSpace();
        if (cur.atEnd()) { ended = true; break; }
        error = headerError(cur.beyondRange() ? beyondFloatRangeReason(text, cur.beyondRange(), cur.end())
                                              : "Line " + std::to_string(lineNumberAt(text, vertexAt)) +
                                                    ": a vertex line does not hold three numbers.");
        return false;
      }
      if (!isFiniteVertex(corner[k])) {
        error = headerError(nonFiniteLineReason(lineNumberAt(text, vertexAt)));
        return false;
      }
    }
    if (ended) { truncated = true; break; }
    const std::string_view endLoop = cur.word();
    if (endLoop.empty() || cur.atEnd()) { truncated = true; break; }
    if (wordEquals(endLoop, "vertex")) {
      error = headerError("Line " + std::to_string(lineNumberAt(text, endLoop.data())) +
                          ": a facet holds a fourth vertex; only triangles can be read.");
      return false;
    }
    if (cur.word().empty()) { truncated = true; break; }
    out.push_back(corner[0]);
    out.push_back(corner[1]);
    out.push_back(corner[2]);
    if (progress) progress->tick(cur.position() - progressBase);
  }
  return true;
}

// The first place at or after from where a facet begins: just after the line that holds
// a whole word "endfacet". End when there is none.
const char* nextFacetStart(const char* from, const char* end) {
  static const char kWord[] = "endfacet";
  const std::size_t n = sizeof kWord - 1;
  const char* p = from;
  while (p < end) {
    const void* hit = memmem(p, static_cast<std::size_t>(end - p), kWord, n);
    if (!hit) return end;
    const char* h = static_cast<const char*>(hit);
    const char* after = h + n;
    if ((h == from || isSpaceChar(h[-1])) && (after >= end || isSpaceChar(*after))) {
      TextCursor cur(after, end);
      cur.skipLine();
      return cur.position();
    }
    p = after;
  }
  return end;
}

bool readAsciiStl(const char* path, StagedMesh& out, std::string& error, std::string* note) {
  ByteBuffer bytes;
  if (!readFileBytes(path, bytes, &error)) {
    if (error.empty()) error = kStlAsciiOpenError;
    return false;
  }
  TextCursor cur(bytes);
  cur.skipLine();  // the solid line, whatever it holds
  const char* body = cur.position();
  const char* end = cur.end();
  // Large files are cut after "endfacet" lines into stretches read side by side; the
  // calling thread reads the first stretch and reports the progress.
  constexpr std::size_t kMinStretch = 8 << 20;
  const std::size_t size = static_cast<std::size_t>(end - body);
  const int threads = rangeCount(static_cast<long long>(size), kMinStretch);
  std::vector<const char*> cuts{body};
  for (int t = 1; t < threads; ++t) {
    const char* c = nextFacetStart(std::max(cuts.back(), body + size * t / threads), end);
    if (c >= end) break;
    if (c > cuts.back()) cuts.push_back(c);
  }
  cuts.push_back(end);
  const std::size_t parts = cuts.size() - 1;
  std::vector<std::vector<Vector3f>> found(parts);
  std::vector<std::string> errors(parts);
  std::vector<char> truncated(parts, 0), ok(parts, 0);
  auto work = [&](std::size_t i, ProgressTicker* progress) {
    try {
      found[i].reserve(3 * (static_cast<std::size_t>(cuts[i + 1] - cuts[i]) / 200 + 1));
      bool t = false;
      ok[i] = parseAsciiFacets(TextCursor(cuts[i], cuts[i + 1]), found[i], t, errors[i], bytes.data(), cuts[0],
                               progress);
      truncated[i] = t;
    } catch (const std::exception& e) {
      errors[i] = kAllocErrorText;
      ok[i] = 0;
    }
  };
  ProgressTicker progress(static_cast<long long>(cuts[1] - cuts[0]));
  forEachRangeIn(static_cast<long long>(parts), static_cast<int>(parts), [&](int k, long long, long long) {
    work(static_cast<std::size_t>(k), k ? nullptr : &progress);
  });
  std::size_t total = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    if (!ok[i]) {
      error = errors[i];
      return false;
    }
    // Only the last stretch may end inside a facet; elsewhere that is a broken file.
    if (truncated[i] && i + 1 < parts) {
      error = headerError("A facet is cut short in the middle of the file.");
      return false;
    }
    total += found[i].size();
  }
  const long long facets = static_cast<long long>(total / 3);
  if (facets == 0) {
    error = headerError("The file holds no complete facet.");
    return false;
  }
  if (facets > kMaxFacets) {
    error = headerError("The file holds more facets than the program can keep.");
    return false;
  }
  if (parts == 1) {
    out.vertices.swap(found[0]);
  } else {
    out.vertices.reserve(total);
    for (std::vector<Vector3f>& f : found) {
      out.vertices.insert(out.vertices.end(), f.begin(), f.end());
      std::vector<Vector3f>().swap(f);
    }
  }
  if (truncated[parts - 1] && note)
    *note = "The file ends inside a facet: the " + std::to_string(facets) + " complete facets were read.";
  sequentialTriangles(out, facets);
  // Bounds and centroid sums in one pass (the parse refused every coordinate that is not
  // finite), for the install and the centring after the open.
  out.measures.measure(out.vertices.data(), static_cast<long long>(out.vertices.size()));
  return true;
}

}  // namespace

int isBinaryStl(const char* path) {
  std::FILE* f = path ? platform::openStreamForReading(path) : nullptr;
  if (!f) return 0;  // readStlFile says why the file cannot be read
  bool binary = detectBinary(f);
  std::fclose(f);
  return binary ? 1 : 0;
}

namespace {

// inArray: a binary file's corners are staged in out.vertexArray.
bool readStl(const char* path, StagedMesh& out, std::string& error, std::string* note, bool inArray) {
  out = StagedMesh();
  error.clear();
  if (note) note->clear();
  std::FILE* f = path ? platform::openStreamForReading(path) : nullptr;
  if (!f) {
    error = kStlOpenError;
    return false;
  }
  bool ok;
  if (detectBinary(f)) {
    ok = readBinaryStl(f, path, out, error, note, inArray);
    std::fclose(f);
  } else {
    std::fclose(f);
    ok = readAsciiStl(path, out, error, note);
  }
  if (!ok) out = StagedMesh();
  return ok;
}

}  // namespace

bool readStlFile(const char* path, StagedMesh& out, std::string& error, std::string* note) {
  return readStl(path, out, error, note, false);
}

void expandStlFacets(std::vector<Vector3f>& vertices, std::vector<int>& triangles, const std::vector<float>& facets) {
  std::size_t n = facets.size() / 9;
  vertices.resize(3 * n);
  if (n) std::memcpy(&vertices[0].x, facets.data(), 9 * n * sizeof(float));
  triangles.resize(3 * n);
  numberCorners(triangles.data(), 0, static_cast<long long>(3 * n));
}

namespace {

// Merges the staged corners with identical coordinates; the triangles become a list of
// their own. Both are staged in arrays of the model's kind, which the install takes over as
// they are. On failure (fewer than two points or no triangle left, or no memory) the mesh
// is emptied. Returns how many vertices went.
int unifyStagedVertices(StagedMesh& mesh) {
  const int before = mesh.vertexCount();
  bool ok = false;
  try {
    MergedPoints m;
    if (!mergeCoincidentPoints(mesh.vertexData(), before, mesh.triangleData(), mesh.triangleCount(), m)) {
      consoleLine("Duplicate points were not merged: a triangle uses a vertex that does not exist.");
    } else if (m.sourceOfPoint.size() >= 2 && m.triangles.size() >= 3) {
      const std::size_t count = m.sourceOfPoint.size();
      ModelArray<Vector3f> unique(newUnwrittenArray<Vector3f>(static_cast<long long>(count)));
      if (!unique) throw std::bad_alloc();
      const Vector3f* from = mesh.vertexData();
      forEachRange(static_cast<long long>(count), 1 << 18, [&](int, long long first, long long last) {
        for (long long j = first; j < last; ++j) unique[j] = from[m.sourceOfPoint[static_cast<std::size_t>(j)]];
      });
      mesh.releaseVertices();
      mesh.vertexArray = std::move(unique);
      mesh.vertexArrayCount = count;
      // The corners are gone: the triangles' copy takes the room they held.
      mesh.releaseTriangles();
      std::vector<int>().swap(m.sourceOfPoint);
      ModelArray<int> triangles(newUnwrittenArray<int>(static_cast<long long>(m.triangles.size())));
      if (!triangles) throw std::bad_alloc();
      std::copy(m.triangles.begin(), m.triangles.end(), triangles.get());
      mesh.triangleArray = std::move(triangles);
      mesh.triangleInts = m.triangles.size();
      ok = true;
    }
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
  }
  if (!ok) {
    mesh.releaseVertices();
    mesh.releaseTriangles();
    return before;
  }
  return before - mesh.vertexCount();
}

}  // namespace

int unifyStlVertices(std::vector<Vector3f>& vertices, std::vector<int>& triangles) {
  StagedMesh mesh;
  mesh.vertices.swap(vertices);
  mesh.triangles.swap(triangles);
  const int removed = unifyStagedVertices(mesh);
  vertices.assign(mesh.vertexData(), mesh.vertexData() + mesh.vertexCount());
  triangles.assign(mesh.triangleData(), mesh.triangleData() + mesh.triangleIntCount());
  return removed;
}

StlUnifyResult offerStlUnify(StagedMesh& mesh, int* removed, const StlUnifyQuestion& unify) {
  if (removed) *removed = 0;
  if (mesh.triangleCount() <= kStlUnifyThreshold) return StlUnifyResult::NotAsked;
  if (!unify || !unify()) return StlUnifyResult::Declined;
  int n = unifyStagedVertices(mesh);
  if (mesh.vertexCount() < 2 || mesh.triangleCount() < 1) return StlUnifyResult::Failed;
  if (removed) *removed = n;
  return StlUnifyResult::Unified;
}

void matchStlCornersToVertices(int uniqueCount, const float* facets) {
  if (!gTriangles || !gVertices || !facets) return;
  updateProgress(0, uniqueCount);
  const float eps = 0.00001f;
  for (int i = 0; i < uniqueCount; ++i) {
    const Vector3f& v = gVertices[i];
    for (int j = 0; j < gTriangleCount; ++j) {
      const float* f = facets + 9 * static_cast<std::size_t>(j);
      for (int c = 0; c < 3; ++c) {
        if (std::fabs(f[3 * c] - v.x) <= eps && std::fabs(f[3 * c + 1] - v.y) <= eps &&
            std::fabs(f[3 * c + 2] - v.z) <= eps)
          gTriangles[3 * j + c] = i;
      }
    }
    updateProgress(i, uniqueCount);
  }
}

ReadResult importStlFile(const char* path, const StlUnifyQuestion& unify) {
  beginProgress();
  StagedMesh mesh;
  std::string error, note;
  if (!readStl(path, mesh, error, &note, true)) {
    endProgress();
    return ReadResult::failure(error);
  }
  endOpenStage(kStageRead);
  int removed = 0;
  StlUnifyResult unified = offerStlUnify(mesh, &removed, unify);
  endOpenStage(kStageUnify);
  if (unified == StlUnifyResult::Failed) {
    endProgress();
    return readFailure(kStlHeaderError, "Fewer than two vertices or no triangle remain once duplicates are unified.");
  }
  if (const InstallResult installed = installStagedMesh(std::move(mesh), true); !installed) {
    const std::string reason = mesh.validate();
    endProgress();
    return installRefusal(installed, kStlHeaderError, reason);
  }
  if (unified == StlUnifyResult::Unified) gRemovedDuplicateCount = removed;
  endProgress();
  return ReadResult::success(note);
}

bool writeStlFile(int triangleCount, const Vector3f* vertices, const Vector3f* faceNormals, const int* triangles,
                  const char* path, bool binary) {
  if (!vertices || !faceNormals || !triangles || triangleCount <= 0) return false;
  TextWriter w(path, binary);
  if (!w.isOpen()) return false;
  if (binary) {
    unsigned char header[84] = {};
    std::memcpy(header, "DefaultSTL", 10);
    std::uint32_t n = static_cast<std::uint32_t>(triangleCount);
    header[80] = n & 0xFF;
    header[81] = (n >> 8) & 0xFF;
    header[82] = (n >> 16) & 0xFF;
    header[83] = (n >> 24) & 0xFF;
    w.bytes(header, sizeof header);
    unsigned char record[50] = {};
    for (int t = 0; t < triangleCount; ++t) {
      float values[12];
      const Vector3f& nrm = faceNormals[t];
      values[0] = nrm.x;
      values[1] = nrm.y;
      values[2] = nrm.z;
      for (int c = 0; c < 3; ++c) {
        const Vector3f& v = vertices[triangles[3 * t + c]];
        values[3 + 3 * c] = v.x;
        values[4 + 3 * c] = v.y;
        values[5 + 3 * c] = v.z;
      }
      putLittleEndianFloats(record, values, 12);
      w.bytes(record, sizeof record);
    }
  } else {
    w.text("solid\n");
    for (int t = 0; t < triangleCount; ++t) {
      const Vector3f& nrm = faceNormals[t];
      w.text("  facet normal ").sci13(nrm.x).ch(' ').sci13(nrm.y).ch(' ').sci13(nrm.z).ch('\n');
      w.text("    outer loop\n");
      for (int c = 0; c < 3; ++c) {
        const Vector3f& v = vertices[triangles[3 * t + c]];
        w.text("      vertex  ").sci13(v.x).ch(' ').sci13(v.y).ch(' ').sci13(v.z).ch('\n');
      }
      w.text("    endloop\n");
      w.text("  endfacet\n");
    }
    w.text("endsolid\n");
  }
  return w.finish();
}

bool writeStlFile(int triangleCount, const Vector3f* vertices, const Vector3f* faceNormals, const int* triangles,
                  const char* path) {
  if (!vertices || !faceNormals || !triangles || triangleCount <= 0) return false;
  bool binary = platform::showMessage("Warning", "Binary = Yes       -      ASCII = No", platform::MessageIcon::Question,
                                      platform::MessageButtons::YesNo) == platform::MessageAnswer::Yes;
  return writeStlFile(triangleCount, vertices, faceNormals, triangles, path, binary);
}

bool writeStlFile(const char* path) {
  return writeStlFile(gTriangleCount, gVertices, gFaceNormals, gTriangles, path);
}

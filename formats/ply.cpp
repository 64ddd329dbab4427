// PLY import (through the element library) and ASCII export.
#include "formats/ply.h"

#include "core/console.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/parallel.h"
#include "formats/open_dispatch.h"
#include "formats/ply_io.h"
#include "formats/read_failure.h"
#include "formats/staged_mesh.h"
#include "formats/text_scan.h"
#include "platform/file_reads.h"
#include "platform/platform.h"
#include "core/model_changes.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Record of one vertex as the library fills it.
struct VertexRecord {
  float x, y, z;
  float red, green, blue;
};

// Record of one face: up to four indices in place (larger faces are not used).
struct FaceRecord {
  int count;
  int indices[4];
};

// Records per call of the element library: large enough for its side-by-side paths.
constexpr long long kChunk = 1 << 19;
// Faces per part when a chunk is turned into triangles side by side.
constexpr long long kFacesPerPart = 1 << 14;

// Arrays of more than this many bytes are made big blocks (see recordBlock).
constexpr std::size_t kLargePagesFrom = std::size_t(256) << 10;

// Storage for count records that are written before they are read (no constructor runs).
// Past a few hundred kilobytes the block is made a big one, whose pages are large pages:
// a few faults for its first touch instead of one per 4 KB page. Throws bad_alloc.
template <class T>
T* recordBlock(long long count) {
  count = std::max<long long>(count, 1);
  if (static_cast<std::size_t>(count) * sizeof(T) > kLargePagesFrom)
    count = std::max<long long>(count, static_cast<long long>(platform::kLargeBlockBytes / sizeof(T)));
  T* block = newUnwrittenArray<T>(count);
  if (!block) throw std::bad_alloc();
  return block;
}

const PlyPropertyDesc* findProperty(const PlyElementDesc& e, const char* name) {
  for (const PlyPropertyDesc& p : e.properties)
    if (p.name == name) return &p;
  return nullptr;
}

PlyPropertyDesc scalarRequest(const char* name, int offset) {
  PlyPropertyDesc p;
  p.name = name;
  p.internalType = kPlyFloat32;
  p.offset = offset;
  return p;
}

struct PlyScan {
  bool hasVertex = false, hasFace = false;
  int vertexCount = 0;
  long long triangleCount = 0;
  int colorFlag = 0;
};

// With intoArray positions without colours go to out->vertexArray, which the install takes over.
bool readVertices(PlyReader* reader, const PlyElementDesc& e, StagedMesh* out, PlyScan* scan, std::string* error,
                  bool intoArray) {
  const char* xyz[3] = {"x", "y", "z"};
  const int xyzOffsets[3] = {offsetof(VertexRecord, x), offsetof(VertexRecord, y), offsetof(VertexRecord, z)};
  for (int k = 0; k < 3; ++k)
    if (!ply_request_property(reader, scalarRequest(xyz[k], xyzOffsets[k]))) {
      *error = findProperty(e, xyz[k]) ? std::string("The vertex property '") + xyz[k] +
                                             "' is a list or a string, not a number."
                                       : std::string("The vertex element has no '") + xyz[k] + "' property.";
      return false;
    }
  const char* rgb[3] = {"red", "green", "blue"};
  const int rgbOffsets[3] = {offsetof(VertexRecord, red), offsetof(VertexRecord, green), offsetof(VertexRecord, blue)};
  float scale[3] = {1.0f, 1.0f, 1.0f};
  bool present[3] = {false, false, false};
  bool integerColour = false;
  for (int k = 0; k < 3; ++k) {
    const PlyPropertyDesc* p = findProperty(e, rgb[k]);
    if (!p) continue;
    if (!ply_request_property(reader, scalarRequest(rgb[k], rgbOffsets[k]))) {
      *error = std::string("The vertex property '") + rgb[k] + "' is a list or a string, not a number.";
      return false;
    }
    present[k] = true;
    scan->colorFlag = 1;
    const bool floating = p->externalType == kPlyFloat32 || p->externalType == kPlyFloat64;
    if (!floating) {
      integerColour = true;
      scale[k] = 1.0f / 255.0f;
    }
  }
  // A missing component reads as 1 on the scale of the others.
  for (int k = 0; k < 3; ++k)
    if (!present[k] && integerColour) scale[k] = 1.0f / 255.0f;
  scan->hasVertex = true;
  scan->vertexCount = static_cast<int>(e.count);
  if (!out) {
    if (!ply_skip_element(reader)) return *error = ply_error(reader), false;
    return true;
  }
  if (!scan->colorFlag) {
    // Positions straight into the staged array; the array's pages are first touched by the
    // parts that read into it, side by side (a vector would zero them all here first).
    Vector3f* positions = nullptr;
    if (intoArray) {
      out->vertexArray.reset(recordBlock<Vector3f>(e.count));
      out->vertexArrayCount = static_cast<std::size_t>(e.count);
      positions = out->vertexArray.get();
    } else {
      out->vertices.resize(static_cast<std::size_t>(e.count));
      positions = out->vertices.data();
    }
    for (int k = 0; k < 3; ++k)
      ply_request_property(reader, scalarRequest(xyz[k], k * static_cast<int>(sizeof(float))));
    if (!ply_get_elements(reader, positions, sizeof(Vector3f), e.count)) return *error = ply_error(reader), false;
    return true;
  }
  out->vertices.reserve(static_cast<std::size_t>(e.count));
  out->colors.reserve(static_cast<std::size_t>(e.count));
  // Records are written by the library before they are read: no zero pass.
  ModelArray<VertexRecord> chunk(recordBlock<VertexRecord>(std::min<long long>(kChunk, e.count)));
  for (long long done = 0; done < e.count;) {
    long long n = std::min<long long>(kChunk, e.count - done);
    for (long long i = 0; i < n; ++i) chunk[i].red = chunk[i].green = chunk[i].blue = 1.0f;
    if (!ply_get_elements(reader, chunk.get(), sizeof(VertexRecord), n)) return *error = ply_error(reader), false;
    for (long long i = 0; i < n; ++i) {
      const VertexRecord& r = chunk[i];
      out->vertices.emplace_back(r.x, r.y, r.z);
      out->colors.emplace_back(r.red * scale[0], r.green * scale[1], r.blue * scale[2], 1.0f);
    }
    done += n;
  }
  return true;
}

// With intoArray the triangles go to out->triangleArray, which the install takes over.
bool readFaces(PlyReader* reader, const PlyElementDesc& e, StagedMesh* out, PlyScan* scan, std::string* error,
               bool intoArray) {
  PlyPropertyDesc request;
  request.name = "vertex_indices";
  request.kind = kPlyList;
  request.internalType = kPlyInt32;
  request.offset = offsetof(FaceRecord, indices);
  request.countInternalType = kPlyInt32;
  request.countOffset = offsetof(FaceRecord, count);
  request.inlineCapacity = 4;
  bool found = ply_request_property(reader, request);
  if (!found) {
    request.name = "vertex_index";
    found = ply_request_property(reader, request);
  }
  scan->hasFace = true;
  if (!found) {
    if (!ply_skip_element(reader)) return *error = ply_error(reader), false;
    return true;
  }
  std::vector<int>* tri = out && !intoArray ? &out->triangles : nullptr;
  if (tri) tri->reserve(static_cast<std::size_t>(e.count) * 3);
  // The array is first written by the parts below, so its pages are touched side by side.
  ModelArray<int> array;
  std::size_t capacity = 0, used = 0;
  if (out && intoArray) {
    capacity = std::max<std::size_t>(3 * static_cast<std::size_t>(e.count), 1);
    array.reset(recordBlock<int>(static_cast<long long>(capacity)));
    array[0] = 0;
  }
  ModelArray<FaceRecord> chunk(recordBlock<FaceRecord>(std::min<long long>(kChunk, e.count)));
  for (long long done = 0; done < e.count;) {
    long long n = std::min<long long>(kChunk, e.count - done);
    if (!ply_get_elements(reader, chunk.get(), sizeof(FaceRecord), n)) return *error = ply_error(reader), false;
    // Triangles of each part first, then every part writes its own stretch.
    const int parts = rangeCount(n, kFacesPerPart);
    std::vector<long long> first(static_cast<std::size_t>(parts) + 1, 0);
    forEachRangeIn(n, parts, [&](int k, long long a, long long b) {
      long long triangles = 0;
      for (long long i = a; i < b; ++i) triangles += chunk[i].count == 3 ? 1 : chunk[i].count == 4 ? 2 : 0;
      first[k + 1] = triangles;
    });
    for (int k = 0; k < parts; ++k) first[k + 1] += first[k];
    scan->triangleCount += first[parts];
    const std::size_t ints = 3 * static_cast<std::size_t>(first[parts]);
    int* dest = nullptr;
    if (array) {
      if (used + ints > capacity) {  // quads: more triangles than faces
        capacity = std::max(used + ints, 2 * capacity);
        ModelArray<int> larger(recordBlock<int>(static_cast<long long>(capacity)));
        std::copy(array.get(), array.get() + used, larger.get());
        array = std::move(larger);
      }
      dest = array.get() + used;
    } else if (tri) {
      tri->resize(used + ints);
      dest = tri->data() + used;
    }
    used += ints;
    if (dest) {
      forEachRangeIn(n, parts, [&](int k, long long a, long long b) {
        int* w = dest + 3 * first[k];
        for (long long i = a; i < b; ++i) {
          const FaceRecord& f = chunk[i];
          const int* q = f.indices;
          if (f.count == 3) {
            w[0] = q[0];
            w[1] = q[1];
            w[2] = q[2];
            w += 3;
          } else if (f.count == 4) {
            w[0] = q[0];
            w[1] = q[1];
            w[2] = q[2];
            w[3] = q[0];
            w[4] = q[2];
            w[5] = q[3];
            w += 6;
          }
        }
      });
    }
    done += n;
    if (out) updateProgress(done, e.count);
  }
  if (array) {
    out->triangleArray = std::move(array);
    out->triangleInts = used;
  }
  return true;
}

// Reads the file through the element library. With out null only counts are taken.
// With arrayTriangles the triangles (and positions without colours) are staged in arrays
// the install takes over.
bool scanPlyFileOrThrow(const char* path, StagedMesh* out, PlyScan* scan, std::string* error, bool arrayTriangles) {
  FilePtr file(path ? platform::openStreamForReading(path) : nullptr);
  if (!file) {
    *error = "The file cannot be opened.";
    return false;
  }
  // The element library keeps its own buffer: the stream reads straight into it, and
  // finding the file's size reads nothing.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  int elementCount = 0;
  std::unique_ptr<PlyReader> reader = ply_read_header(file.get(), &elementCount, nullptr, error);
  if (!reader) {
    // Without a first line: an empty file, or one that cannot be read (a folder).
    if (error->empty())
      *error = std::ferror(file.get()) || (std::fseek(file.get(), 0, SEEK_END) == 0 && std::ftell(file.get()) == 0)
                   ? "The file is empty or cannot be read."
                   : "The file is not a PLY file.";
    return false;
  }
  for (int i = 0; i < elementCount; ++i) {
    ply_select_element(reader.get(), i, nullptr);
    const PlyElementDesc& e = reader->elements[i];
    bool ok;
    if (e.name == "vertex" && !scan->hasVertex) ok = readVertices(reader.get(), e, out, scan, error, arrayTriangles);
    else if (e.name == "face" && !scan->hasFace) ok = readFaces(reader.get(), e, out, scan, error, arrayTriangles);
    else if (!(ok = ply_skip_element(reader.get()))) *error = ply_error(reader.get());
    if (!ok) return false;
  }
  return true;
}

// A refusal of a number too large for a float in an ASCII body, with the number's line:
// the first such number after the header (the body reader counts records, not lines).
void nameLineOfNumberBeyondRange(const char* path, std::string* error) {
  if (error->find(" is beyond the range of a float") == std::string::npos) return;
  ByteBuffer bytes;
  if (!readFileBytes(path, bytes)) return;
  const char* begin = bytes.data();
  const char* end = begin + bytes.size() - 1;
  const char* header = std::search(begin, end, "end_header", "end_header" + 10);
  if (header == end) return;
  const char* body = std::find(header, end, '\n');
  const std::string lined = firstNumberBeyondFloatRange(begin, end, body);
  if (!lined.empty()) *error = lined;
}

// The reason of a file whose staging runs out of memory.
const char* const kNoMemoryToReadText = "There is not enough memory to read the file.";

// The same, with a file too large for the memory refused with that reason.
bool scanPlyFile(const char* path, StagedMesh* out, PlyScan* scan, std::string* error, bool arrayTriangles = false) {
  try {
    if (scanPlyFileOrThrow(path, out, scan, error, arrayTriangles)) return true;
    nameLineOfNumberBeyondRange(path, error);
    return false;
  } catch (const std::bad_alloc&) {
    *error = kNoMemoryToReadText;
    return false;
  }
}

// The line of vertex record `index` in an ASCII file whose first element is "vertex" (one
// record per line, as PLY writers put them); 0 when that cannot be told.
long long asciiVertexLine(const char* path, long long index) {
  FilePtr file(platform::openStreamForReading(path));
  if (!file) return 0;
  char line[4096];
  long long lines = 0;
  bool ascii = false, vertexFirst = false, sawElement = false;
  while (std::fgets(line, sizeof line, file.get())) {
    ++lines;
    std::vector<std::string> words = splitWords(line);
    if (words.size() >= 2 && words[0] == "format") ascii = words[1] == "ascii";
    if (!words.empty() && words[0] == "element" && !sawElement) {
      sawElement = true;
      vertexFirst = words.size() >= 2 && words[1] == "vertex";
    }
    if (!words.empty() && words[0] == "end_header") return ascii && vertexFirst ? lines + index + 1 : 0;
  }
  return 0;
}

// The reason for a vertex with a coordinate that is not finite, naming its record (and
// its line in an ASCII file).
std::string nonFinitePlyReason(const char* path, long long index) {
  const long long line = asciiVertexLine(path, index);
  if (line > 0) return nonFiniteLineReason(line);
  return nonFiniteRecordReason("Vertex", index + 1);
}

bool startsWithWords(const std::vector<std::string>& words, const char* a, const char* b) {
  return words.size() >= 3 && words[0] == a && words[1] == b;
}

bool parseInt(const std::string& text, int* out) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  auto r = std::from_chars(first, last, *out);
  return r.ptr != first && r.ec == std::errc();
}

// Output buffer of the writer: numbers in the "C" locale, written in large blocks.
class TextOut {
 public:
  explicit TextOut(platform::ReplacingFile& f) : file_(f) { text_.reserve(kFlushBytes + 256); }
  void put(const char* s) { text_ += s; }
  void put(int v) {
    char b[16];
    auto r = std::to_chars(b, b + sizeof b, v);
    text_.append(b, r.ptr);
  }
  void putFixed(float v) {
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, static_cast<double>(v), std::chars_format::fixed, 6);
    if (r.ec == std::errc()) text_.append(b, r.ptr);
    else text_ += "0.000000";
  }
  void endLine() {
    text_ += '\n';
    if (text_.size() >= kFlushBytes) flush();
  }
  bool flush() {
    if (ok_ && !text_.empty() && !file_.write(text_.data(), text_.size())) ok_ = false;
    text_.clear();
    return ok_;
  }

 private:
  static constexpr std::size_t kFlushBytes = 1 << 20;
  platform::ReplacingFile& file_;
  std::string text_;
  bool ok_ = true;
};

int colourByte(float c) {
  double v = static_cast<double>(c) * 255.0;
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<int>(v);
}

}  // namespace

bool probePlyHeader(const char* path, int* vertexCount, int* faceCount, int* colorFlag) {
  FilePtr file(path ? platform::openStreamForReading(path) : nullptr);
  if (!file) return false;
  std::string line;
  for (;;) {
    line.clear();
    int c;
    while ((c = std::fgetc(file.get())) != EOF && c != '\n' && line.size() < 4096) line += static_cast<char>(c);
    if (c == EOF && line.empty()) break;
    if (line.size() >= 4096) break;  // no header line is that long: binary data
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    std::vector<std::string> words = splitWords(line);
    int value = 0;
    if (startsWithWords(words, "element", "vertex") && parseInt(words[2], &value)) {
      *vertexCount = value;
    } else if (line == "property uchar red" || line == "property uchar green" || line == "property uchar blue") {
      *colorFlag = 1;
    } else if (startsWithWords(words, "element", "face") && parseInt(words[2], &value)) {
      *faceCount = value;
      break;
    } else if (!words.empty() && words[0] == "end_header") {
      break;
    }
    if (c == EOF) break;
  }
  return true;
}

bool countPlyElements(const char* path, int* vertexCount, int* triangleCount, int* colorFlag) {
  PlyScan scan;
  std::string error;
  if (!scanPlyFile(path, nullptr, &scan, &error)) {
    consoleLine("%s: %s", path ? path : "", error.c_str());
    return false;
  }
  if (scan.triangleCount > INT32_MAX) return false;
  if (scan.hasVertex) {
    *vertexCount = scan.vertexCount;
    *colorFlag = scan.colorFlag;
  }
  if (scan.hasFace) *triangleCount = static_cast<int>(scan.triangleCount);
  return true;
}

bool readPlyStaged(const char* path, StagedMesh* mesh, std::string* error) {
  PlyScan scan;
  StagedMesh staged;
  if (!scanPlyFile(path, &staged, &scan, error)) return false;
  // First the coordinates, whose reason names the line or record.
  const long long bad = firstNonFiniteVertex(staged.vertices.data(), staged.vertexCount());
  if (bad >= 0) {
    *error = nonFinitePlyReason(path, bad);
    return false;
  }
  std::string invalid = staged.validate();
  if (!invalid.empty()) {
    *error = invalid;
    return false;
  }
  *mesh = std::move(staged);
  return true;
}

bool readPlyMesh(const char* path, Vector3f* vertices, ColorRGBA* colors, int colorFlag, int* triangles,
                 int vertexCapacity, int triangleCapacity) {
  StagedMesh mesh;
  std::string error;
  if (!readPlyStaged(path, &mesh, &error)) {
    consoleLine("%s: %s", path ? path : "", error.c_str());
    return false;
  }
  if (mesh.vertexCount() > vertexCapacity || mesh.triangleCount() > triangleCapacity) {
    consoleLine("%s: the file changed since it was counted", path);
    return false;
  }
  std::copy(mesh.vertices.begin(), mesh.vertices.end(), vertices);
  std::copy(mesh.triangles.begin(), mesh.triangles.end(), triangles);
  if (colorFlag && colors) {
    if (mesh.colors.empty()) mesh.colors.assign(mesh.vertices.size(), ColorRGBA(1 / 255.0f, 1 / 255.0f, 1 / 255.0f));
    std::copy(mesh.colors.begin(), mesh.colors.end(), colors);
  }
  return true;
}

ReadResult importPlyFile(const char* path) {
  static const char* const kUnreadable = kUnreadableFileText;
  StagedMesh mesh;
  std::string error;
  PlyScan scan;
  // The file is opened once, by the scan (a file that cannot be opened says so there).
  // Indices and coordinates are checked once, by the install below.
  // A file whose staging does not fit is refused with the memory message.
  if (!scanPlyFile(path, &mesh, &scan, &error, true))
    return readFailure(error == kNoMemoryToReadText ? kAllocErrorText : kUnreadable, error);
  if (mesh.vertexCount() < 3 || mesh.triangleCount() < 1) return readFailure(kUnreadable, kPlyNoMeshReason);
  const bool withColours = !mesh.colors.empty();
  // A refused install leaves the staged mesh as it was, so its reason can be asked: a
  // coordinate that is not a number first (naming its line), then the install's own.
  if (const InstallResult installed = installStagedMesh(std::move(mesh), true); !installed) {
    if (installed.noRoom) return modelDoesNotFit(installed);
    const long long bad = firstNonFiniteVertex(mesh.vertexData(), mesh.vertexCount());
    return readFailure(kUnreadable, bad >= 0 ? nonFinitePlyReason(path, bad) : mesh.validate());
  }
  if (withColours && gVertexColors) {
    markModelChanged(kChangedColors | kShowColors);
  }
  consoleLine("PLY: %d vertices, %d triangles%s", gVertexCount, gTriangleCount, withColours ? ", colours" : "");
  return ReadResult::success();
}

bool writePlyAscii(const char* path, bool noQuestion, int vertexCount, int triangleCount, const Vector3f* vertices,
                   const ColorRGBA* colors, const int* triangles) {
  if (!path || vertexCount <= 0 || triangleCount <= 0 || !vertices || !triangles) return false;
  platform::ReplacingFile file(path);
  if (!file.isOpen()) return false;
  bool withColours = false;
  if (colors) {
    withColours = noQuestion || platform::showMessage("Warning", "Do you want to export colors also?",
                                                      platform::MessageIcon::Question,
                                                      platform::MessageButtons::YesNo) == platform::MessageAnswer::Yes;
  }
  TextOut out(file);
  out.put("ply\nformat ascii 1.0\ncomment Exported by KELMAR v1.8.0\nelement vertex ");
  out.put(vertexCount);
  out.put("\nproperty float x\nproperty float y\nproperty float z\n");
  if (withColours) out.put("property uchar red\nproperty uchar green\nproperty uchar blue\n");
  out.put("element face ");
  out.put(triangleCount);
  out.put("\nproperty list uchar int vertex_indices\nend_header\n");
  for (int i = 0; i < vertexCount; ++i) {
    const Vector3f& v = vertices[i];
    out.putFixed(v.x);
    out.put(" ");
    out.putFixed(v.y);
    out.put(" ");
    out.putFixed(v.z);
    if (withColours) {
      const ColorRGBA& c = colors[i];
      out.put(" ");
      out.put(colourByte(c.r));
      out.put(" ");
      out.put(colourByte(c.g));
      out.put(" ");
      out.put(colourByte(c.b));
    }
    out.endLine();
  }
  for (int t = 0; t < triangleCount; ++t) {
    out.put("3 ");
    out.put(triangles[3 * t]);
    out.put(" ");
    out.put(triangles[3 * t + 1]);
    out.put(" ");
    out.put(triangles[3 * t + 2]);
    out.endLine();
  }
  return file.commit(out.flush());
}

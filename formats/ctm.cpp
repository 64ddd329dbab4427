// OpenCTM reading, import and writing.
#include "formats/ctm.h"

#include "core/console.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "formats/export_refusal.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "platform/file_reads.h"
#include "platform/platform.h"

#include <openctm.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kCtmError = kUnreadableFileText;

// Frees its context on every path out of a function.
class CtmContext {
 public:
  explicit CtmContext(CTMenum mode) : context_(ctmNewContext(mode)) {}
  ~CtmContext() {
    if (context_) ctmFreeContext(context_);
  }
  CtmContext(const CtmContext&) = delete;
  CtmContext& operator=(const CtmContext&) = delete;
  CTMcontext get() const { return context_; }

 private:
  CTMcontext context_;
};

// ---- The file's layout, checked before the library sees it ----------------------------
// The library trusts the header's counts: it allocates every map the header announces and
// reads on past the end of a file cut short. So the header and the chain of chunks are
// walked here first, with every count and size held against the bytes the file has.

// Reads little-endian words and byte runs of a file, never past its end.
class CtmBytes {
 public:
  explicit CtmBytes(std::FILE* f) : file_(f), size_(fileSizeOf(f)) {}
  long long size() const { return size_; }
  long long left() const { return size_ - at_; }
  bool word(std::uint32_t& value) {
    unsigned char b[4];
    if (left() < 4 || std::fread(b, 1, 4, file_) != 4) return false;
    at_ += 4;
    value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  bool tag(const char* expected) {
    std::uint32_t value = 0;
    if (!word(value)) return false;
    char text[4];
    std::memcpy(text, &value, 4);  // the words are little endian, like the tag's bytes
    return std::memcmp(text, expected, 4) == 0;
  }
  bool skip(long long bytes) {
    if (bytes < 0 || bytes > left() || std::fseek(file_, static_cast<long>(at_ + bytes), SEEK_SET) != 0) return false;
    at_ += bytes;
    return true;
  }
  // A string: its length, then its bytes.
  bool text() {
    std::uint32_t length = 0;
    return word(length) && skip(length);
  }

 private:
  std::FILE* file_;
  long long size_;
  long long at_ = 0;
};

constexpr std::uint32_t kCtmVersion = 5;
constexpr std::uint32_t kCtmMaxMaps = 8;
constexpr std::uint32_t kCtmHasNormals = 1;
// The most an LZMA stream of n bytes can unpack to is taken as n times this, plus a little
// for tiny streams: far above what real meshes reach, far below what a hostile count asks.
constexpr long long kCtmMaxPackRatio = 16384;
constexpr long long kCtmPackSlack = 1 << 16;

// One packed block of `values` 32-bit values: its size, five bytes of LZMA settings, the bytes.
bool packedBlock(CtmBytes& in, long long values, const char* what, std::string& reason) {
  std::uint32_t packed = 0;
  if (!in.word(packed) || !in.skip(5) || !in.skip(packed)) {
    reason = std::string("The ") + what + " block runs past the end of the file.";
    return false;
  }
  if (4 * values > static_cast<long long>(packed) * kCtmMaxPackRatio + kCtmPackSlack) {
    reason = std::string("The ") + what + " block is far too small for the counts of the header.";
    return false;
  }
  return true;
}

// `values` 32-bit values stored as they are.
bool rawBlock(CtmBytes& in, long long values, const char* what, std::string& reason) {
  if (in.skip(4 * values)) return true;
  reason = std::string("The file is too short for the ") + what + " the header announces.";
  return false;
}

bool expectTag(CtmBytes& in, const char* tag, std::string& reason) {
  if (in.tag(tag)) return true;
  reason = std::string("The block \"") + std::string(tag, 4) + "\" is missing.";
  return false;
}

// Empty when the file can be handed to the library; else what is wrong.
std::string checkCtmLayout(const char* path) {
  std::FILE* f = platform::openStreamForReading(path);
  if (!f) return "The file cannot be opened.";
  CtmBytes in(f);
  std::string reason;
  auto fail = [&](const std::string& why) {
    reason = why;
    return false;
  };
  auto walk = [&]() -> bool {
    std::uint32_t version = 0, vertices = 0, triangles = 0, uvMaps = 0, attributeMaps = 0, flags = 0;
    char method[4] = {};
    if (!in.tag("OCTM")) return fail("The file does not begin with \"OCTM\".");
    if (!in.word(version)) return fail("The header is cut short.");
    if (version != kCtmVersion) return fail("Format version " + std::to_string(version) + " is not read.");
    std::uint32_t methodWord = 0;
    if (!in.word(methodWord)) return fail("The header is cut short.");
    std::memcpy(method, &methodWord, 4);
    const bool raw = std::memcmp(method, "RAW\0", 4) == 0;
    const bool mg1 = std::memcmp(method, "MG1\0", 4) == 0;
    const bool mg2 = std::memcmp(method, "MG2\0", 4) == 0;
    if (!raw && !mg1 && !mg2) return fail("The compression method is not RAW, MG1 or MG2.");
    if (!in.word(vertices) || !in.word(triangles) || !in.word(uvMaps) || !in.word(attributeMaps) || !in.word(flags))
      return fail("The header is cut short.");
    if (vertices == 0 || triangles == 0) return fail("The header announces no vertex or no triangle.");
    if (vertices > static_cast<std::uint32_t>(INT_MAX) || triangles > static_cast<std::uint32_t>(INT_MAX / 3))
      return fail("The header announces more vertices or triangles than the program can keep.");
    if (uvMaps > kCtmMaxMaps || attributeMaps > kCtmMaxMaps)
      return fail("The header announces " + std::to_string(uvMaps) + " UV maps and " + std::to_string(attributeMaps) +
                  " attribute maps; a file holds at most 8 of each.");
    if (!in.text()) return fail("The header's comment runs past the end of the file.");
    const long long nV = vertices, nT = triangles;
    const bool normals = (flags & kCtmHasNormals) != 0;
    if (raw) {
      if (!expectTag(in, "INDX", reason) || !rawBlock(in, 3 * nT, "triangles", reason)) return false;
      if (!expectTag(in, "VERT", reason) || !rawBlock(in, 3 * nV, "vertices", reason)) return false;
      if (normals && (!expectTag(in, "NORM", reason) || !rawBlock(in, 3 * nV, "normals", reason))) return false;
    } else if (mg1) {
      if (!expectTag(in, "INDX", reason) || !packedBlock(in, 3 * nT, "triangle", reason)) return false;
      if (!expectTag(in, "VERT", reason) || !packedBlock(in, 3 * nV, "vertex", reason)) return false;
      if (normals && (!expectTag(in, "NORM", reason) || !packedBlock(in, 3 * nV, "normal", reason))) return false;
    } else {
      if (!expectTag(in, "MG2H", reason)) return false;
      // Vertex and normal precision, the bounding box, the grid divisions: eleven words.
      if (!in.skip(4 * 11)) return fail("The MG2 header is cut short.");
      if (!expectTag(in, "VERT", reason) || !packedBlock(in, 3 * nV, "vertex", reason)) return false;
      if (!expectTag(in, "GIDX", reason) || !packedBlock(in, nV, "grid index", reason)) return false;
      if (!expectTag(in, "INDX", reason) || !packedBlock(in, 3 * nT, "triangle", reason)) return false;
      if (normals && (!expectTag(in, "NORM", reason) || !packedBlock(in, 3 * nV, "normal", reason))) return false;
    }
    for (std::uint32_t i = 0; i < uvMaps; ++i) {
      if (!expectTag(in, "TEXC", reason)) return false;
      if (!in.text() || !in.text() || (mg2 && !in.skip(4))) return fail("A UV map's name runs past the end of the file.");
      if (!(raw ? rawBlock(in, 2 * nV, "UV map", reason) : packedBlock(in, 2 * nV, "UV map", reason))) return false;
    }
    for (std::uint32_t i = 0; i < attributeMaps; ++i) {
      if (!expectTag(in, "ATTR", reason)) return false;
      if (!in.text() || (mg2 && !in.skip(4))) return fail("An attribute map's name runs past the end of the file.");
      if (!(raw ? rawBlock(in, 4 * nV, "attribute map", reason) : packedBlock(in, 4 * nV, "attribute map", reason)))
        return false;
    }
    return true;
  };
  walk();
  std::fclose(f);
  return reason;
}

}  // namespace

std::string checkCtmFile(const char* path) { return path ? checkCtmLayout(path) : "The file cannot be opened."; }

bool readCtmFile(const char* path, StagedMesh& out, std::string& error) {
  out = StagedMesh();
  error.clear();
  auto fail = [&](const std::string& reason) {
    out = StagedMesh();
    error = kCtmError + ("\n" + reason);
    return false;
  };
  const std::string layout = checkCtmFile(path);
  if (!layout.empty()) return fail(layout);
  CtmContext context(CTM_IMPORT);
  if (!context.get()) return fail("The OpenCTM library cannot be started.");
  ctmLoad(context.get(), path);
  CTMenum status = ctmGetError(context.get());
  if (status != CTM_NONE) {
    consoleLine("OpenCTM: %s", ctmErrorString(status));
    // The library checks the mesh it unpacked: an index beyond the vertices, or a
    // coordinate that is not a finite number (nan, inf).
    if (status == CTM_INVALID_MESH)
      return fail("The mesh in the file is invalid: a triangle refers to a vertex that does not exist, or a "
                  "coordinate is not a finite number (nan or inf).");
    return fail(std::string("The OpenCTM library refuses the file: ") + ctmErrorString(status) + ".");
  }
  const CTMuint vertexCount = ctmGetInteger(context.get(), CTM_VERTEX_COUNT);
  const CTMuint triangleCount = ctmGetInteger(context.get(), CTM_TRIANGLE_COUNT);
  const CTMfloat* vertices = ctmGetFloatArray(context.get(), CTM_VERTICES);
  const CTMuint* indices = ctmGetIntegerArray(context.get(), CTM_INDICES);
  if (!vertices || !indices || vertexCount == 0 || triangleCount == 0 || vertexCount > 0x7FFFFFFFu ||
      triangleCount > 0x7FFFFFFFu / 3)
    return fail("The file holds no mesh the program can keep.");
  if (triangleCount == 1 && indices[0] == 0 && indices[1] == 0 && indices[2] == 0)
    return fail("The file holds a single triangle (0, 0, 0), as point clouds saved as meshes do.");
  try {
    out.vertices.resize(vertexCount);
    std::copy(vertices, vertices + 3 * static_cast<std::size_t>(vertexCount), &out.vertices[0].x);
    out.triangles.resize(3 * static_cast<std::size_t>(triangleCount));
    for (std::size_t i = 0; i < out.triangles.size(); ++i) {
      if (indices[i] >= vertexCount) return fail("A triangle refers to a vertex that does not exist.");
      out.triangles[i] = static_cast<int>(indices[i]);
    }
  } catch (const std::exception& e) {
    return failReadOutOfMemory(e, out, error);
  }
  const long long bad = firstNonFiniteVertex(out.vertices.data(), static_cast<long long>(out.vertices.size()));
  if (bad >= 0) return fail(nonFiniteRecordReason("Vertex", bad + 1));
  return true;
}

ReadResult importCtmFile(const char* path) {
  StagedMesh mesh;
  std::string error;
  bool ok = readCtmFile(path, mesh, error);
  return installReadMesh(ok, mesh, error, kCtmError);
}

bool writeCtmFile(const char* path, bool lossless) {
  if (!gVertices || !gTriangles || gTriangleCount <= 0 || gVertexCount <= 0 || !path) return false;
  CtmContext context(CTM_EXPORT);
  if (!context.get()) return false;
  ctmCompressionMethod(context.get(), lossless ? CTM_METHOD_MG1 : CTM_METHOD_MG2);
  if (!lossless) ctmVertexPrecision(context.get(), 0.0001f);
  std::vector<CTMfloat> vertices;
  std::vector<CTMuint> indices;
  try {
    vertices.resize(3 * static_cast<std::size_t>(gVertexCount));
    indices.resize(3 * static_cast<std::size_t>(gTriangleCount));
  } catch (const std::exception&) {
    noteExportRefusal(kAllocErrorText);
    return false;
  }
  for (int i = 0; i < gVertexCount; ++i) {
    vertices[3 * i] = gVertices[i].x;
    vertices[3 * i + 1] = gVertices[i].y;
    vertices[3 * i + 2] = gVertices[i].z;
  }
  std::copy(gTriangles, gTriangles + indices.size(), indices.begin());
  ctmDefineMesh(context.get(), vertices.data(), static_cast<CTMuint>(gVertexCount), indices.data(),
                static_cast<CTMuint>(gTriangleCount), nullptr);
  if (const CTMenum status = ctmGetError(context.get()); status != CTM_NONE) {
    noteExportRefusal(std::string("The OpenCTM library refuses the mesh: ") + ctmErrorString(status) + ".");
    return false;
  }
  // The library's own file writer does not look at what its writes return: the bytes go
  // through a ReplacingFile, which keeps the first failure.
  platform::ReplacingFile file(path);
  if (!file.isOpen()) return false;
  ctmSaveCustom(
      context.get(),
      [](const void* data, CTMuint count, void* user) -> CTMuint {
        return static_cast<platform::ReplacingFile*>(user)->write(data, count) ? count : 0;
      },
      &file);
  const CTMenum status = ctmGetError(context.get());
  // A failed write of the bytes keeps its own reason; another failure is the library's.
  if (status != CTM_NONE && file.error() == 0)
    noteExportRefusal(std::string("The OpenCTM library could not encode the mesh: ") + ctmErrorString(status) + ".");
  return file.commit(status == CTM_NONE);
}

bool writeCtmFile(const char* path) {
  if (!gVertices || !gTriangles || gTriangleCount <= 0) return false;
  bool lossless = platform::showMessage("Warning",
                                        "Do you want to export lossless format? In case of NO, the absolute precision "
                                        "will be 0.0001",
                                        platform::MessageIcon::Question,
                                        platform::MessageButtons::YesNo) == platform::MessageAnswer::Yes;
  return writeCtmFile(path, lossless);
}

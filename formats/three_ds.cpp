// 3DS chunk reader (objects and material colours) and writer.
#include "formats/three_ds.h"

#include "core/console.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/quoted_bytes.h"
#include "formats/export_refusal.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr const char* kNoObjectMessage = "File does not have any object. Please try again with different file.";

enum ChunkId : std::uint16_t {
  kMain = 0x4D4D,
  kVersion = 0x0002,
  kMasterScale = 0x0100,
  kEditor = 0x3D3D,
  kMeshVersion = 0x3D3E,
  kNamedObject = 0x4000,
  kTriMesh = 0x4100,
  kPointArray = 0x4110,
  kFaceArray = 0x4120,
  kFaceMaterial = 0x4130,
  kMappingCoords = 0x4140,
  kSmoothGroups = 0x4150,
  kLocalAxes = 0x4160,
  kMaterialEntry = 0xAFFF,
  kMaterialName = 0xA000,
  kAmbient = 0xA010,
  kDiffuse = 0xA020,
  kSpecular = 0xA030,
  kShininess = 0xA040,
  kShininessStrength = 0xA041,
  kTransparency = 0xA050,
  kTransparencyFalloff = 0xA052,
  kReflectionBlur = 0xA053,
  kSelfIllumination = 0xA084,
  kShading = 0xA100,
  kMapFileName = 0xA300,
  kColorFloat = 0x0010,
  kColor24 = 0x0011,
  kLinearColor24 = 0x0012,
  kLinearColorFloat = 0x0013,
  kPercentage = 0x0030,
};

// Chunks below this depth are not descended into: the objects lie at depth 4 at most.
constexpr int kMaxDepth = 16;

std::uint16_t u16At(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32At(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
float f32At(const unsigned char* p) {
  const std::uint32_t bits = u32At(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A 3DS scene stands on its Z axis; the model's up is its Y. A point stored as (x, y, z)
// is the model's (x, z, -y), and the model's (x, y, z) is stored as (x, -z, y): files
// written here read back as they were, and other programs that stand 3DS scenes up (as
// Assimp does) see them the same way as this one.
float negated(float v) { return v == 0.0f ? 0.0f : -v; }
Vector3f modelPointOf(float x, float y, float z) { return Vector3f(x, z, negated(y)); }
Vector3f storedPointOf(const Vector3f& p) { return Vector3f(p.x, negated(p.z), p.y); }

// Calls visit(id, body, end) for each sub-chunk of [begin, end) in order and stops quietly
// at the first damaged header (a length below 6 or past the end). The material part of a
// file is read this way: damage there costs the colours, never the geometry.
template <class Visit>
void eachSubChunk(const unsigned char* data, std::size_t begin, std::size_t end, Visit visit) {
  std::size_t pos = begin;
  while (pos < end && end - pos >= 6) {
    const std::uint32_t length = u32At(data + pos + 2);
    if (length < 6 || length > end - pos) return;
    visit(u16At(data + pos), pos + 6, pos + length);
    pos += length;
  }
}

// A NUL-terminated name at [begin, end); false when it has no end.
bool nameAt(const unsigned char* data, std::size_t begin, std::size_t end, std::string& name, std::size_t& after) {
  if (begin >= end) return false;
  const void* nul = std::memchr(data + begin, 0, end - begin);
  if (!nul) return false;
  const std::size_t length = static_cast<const unsigned char*>(nul) - (data + begin);
  name.assign(reinterpret_cast<const char*>(data + begin), length);
  after = begin + length + 1;
  return true;
}

class ChunkReader {
 public:
  ChunkReader(const unsigned char* data, std::vector<StagedObject>& objects) : data_(data), objects_(objects) {}

  // Gives each object the diffuse colour of the material its first face uses (a material
  // group that lists face 0; a later group overrides an earlier one). Objects whose first
  // face has no material, or a material the file does not define, keep none.
  int applyMaterialColors() const {
    int colored = 0;
    for (std::size_t i = 0; i < objects_.size() && i < firstFaceMaterial_.size(); ++i) {
      const auto found = diffuse_.find(firstFaceMaterial_[i]);
      if (firstFaceMaterial_[i].empty() || found == diffuse_.end()) continue;
      objects_[i].color = found->second;
      ++colored;
    }
    return colored;
  }

  // Walks the chunks in [begin, end); false with error_ set on damage.
  bool walk(std::size_t begin, std::size_t end, int depth) {
    std::size_t pos = begin;
    while (pos < end) {
      if (end - pos < 6) return fail("A chunk header is cut short.");
      const std::uint16_t id = u16At(data_ + pos);
      const std::uint32_t length = u32At(data_ + pos + 2);
      if (length < 6) return fail("A chunk is shorter than its own header.");
      if (length > end - pos) return fail("A chunk reaches past the chunk that holds it.");
      const std::size_t body = pos + 6, chunkEnd = pos + length;
      if (!handle(id, body, chunkEnd, depth)) return false;
      pos = chunkEnd;
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(const char* why) {
    error_ = why;
    return false;
  }

  bool handle(std::uint16_t id, std::size_t body, std::size_t end, int depth) {
    if (depth >= kMaxDepth) return true;  // nothing of ours lies this deep
    switch (id) {
      case kMaterialEntry:
        readMaterial(body, end);
        return true;
      case kMain:
      case kEditor:
        return walk(body, end, depth + 1);
      case kNamedObject: {
        const unsigned char* first = data_ + body;
        const void* nul = std::memchr(first, 0, end - body);
        if (!nul) return fail("An object name has no end.");
        const std::size_t nameLength = static_cast<const unsigned char*>(nul) - first;
        pendingName_.assign(reinterpret_cast<const char*>(first), nameLength);
        const bool ok = walk(body + nameLength + 1, end, depth + 1);
        pendingName_.clear();
        return ok;
      }
      case kTriMesh: {
        // A mesh inside a mesh is no 3DS layout: skipped, so the object being read keeps its place.
        if (current_) return true;
        objects_.emplace_back();
        objects_.back().name = pendingName_;
        firstFaceMaterial_.resize(objects_.size());
        current_ = &objects_.back();
        const bool ok = walk(body, end, depth + 1);
        if (ok) fitMapping(*current_);
        current_ = nullptr;
        return ok;
      }
      case kPointArray:
        return current_ ? readPoints(body, end) : true;
      case kFaceArray:
        return current_ ? readFaces(body, end) : true;  // material and smoothing sub-chunks skipped
      case kMappingCoords:
        return current_ ? readMapping(body, end) : true;
      default:
        return true;  // skipped whole
    }
  }

  // A list chunk: a 16-bit count, then count records of recordSize bytes.
  bool listCount(std::size_t body, std::size_t end, std::size_t recordSize, std::size_t& count) {
    if (end - body < 2) return fail("A list chunk is cut short.");
    count = u16At(data_ + body);
    if (count * recordSize > end - body - 2) return fail("A list holds more entries than its chunk.");
    return true;
  }

  bool readPoints(std::size_t body, std::size_t end) {
    std::size_t n = 0;
    if (!listCount(body, end, 12, n)) return false;
    const unsigned char* p = data_ + body + 2;
    current_->vertices.resize(n);
    for (std::size_t i = 0; i < n; ++i, p += 12) {
      current_->vertices[i] = modelPointOf(f32At(p), f32At(p + 4), f32At(p + 8));
      if (!isFiniteVertex(current_->vertices[i])) {
        error_ = "In object \"" + quotedBytes(current_->name) + "\", " +
                 nonFiniteRecordReason("point", static_cast<long long>(i) + 1);
        return false;
      }
    }
    return true;
  }

  bool readFaces(std::size_t body, std::size_t end) {
    std::size_t n = 0;
    if (!listCount(body, end, 8, n)) return false;
    const unsigned char* p = data_ + body + 2;
    current_->triangles.resize(3 * n);
    for (std::size_t i = 0; i < n; ++i, p += 8)
      for (int k = 0; k < 3; ++k) current_->triangles[3 * i + k] = u16At(p + 2 * k);  // flags dropped
    // The material groups follow the list: a name, a count and that many face numbers.
    std::string& firstMaterial = firstFaceMaterial_[objects_.size() - 1];
    eachSubChunk(data_, body + 2 + 8 * n, end, [&](std::uint16_t id, std::size_t at, std::size_t groupEnd) {
      std::string name;
      std::size_t after = 0;
      if (id != kFaceMaterial || !nameAt(data_, at, groupEnd, name, after) || groupEnd - after < 2) return;
      const std::size_t count = u16At(data_ + after);
      const std::size_t listed = std::min(count, (groupEnd - after - 2) / 2);
      for (std::size_t k = 0; k < listed; ++k)
        if (u16At(data_ + after + 2 + 2 * k) == 0) {
          firstMaterial = name;
          break;
        }
    });
    return true;
  }

  // A material entry: its name and diffuse colour. A linear colour wins over the gamma
  // corrected one when both are given; the first entry of a name counts.
  void readMaterial(std::size_t body, std::size_t end) {
    std::string name;
    bool named = false, haveColor = false, haveLinear = false;
    ColorRGBA color(0.0f, 0.0f, 0.0f, 1.0f);
    eachSubChunk(data_, body, end, [&](std::uint16_t id, std::size_t at, std::size_t chunkEnd) {
      std::size_t after = 0;
      if (id == kMaterialName) {
        named = nameAt(data_, at, chunkEnd, name, after);
        return;
      }
      if (id != kDiffuse) return;
      eachSubChunk(data_, at, chunkEnd, [&](std::uint16_t kind, std::size_t c, std::size_t colorEnd) {
        const bool linear = kind == kLinearColor24 || kind == kLinearColorFloat;
        if (haveLinear && !linear) return;
        float rgb[3];
        if ((kind == kColor24 || kind == kLinearColor24) && colorEnd - c >= 3) {
          for (int k = 0; k < 3; ++k) rgb[k] = data_[c + k] / 255.0f;
        } else if ((kind == kColorFloat || kind == kLinearColorFloat) && colorEnd - c >= 12) {
          for (int k = 0; k < 3; ++k) rgb[k] = f32At(data_ + c + 4 * k);
          if (!std::isfinite(rgb[0]) || !std::isfinite(rgb[1]) || !std::isfinite(rgb[2])) return;
        } else {
          return;
        }
        color = ColorRGBA(rgb[0], rgb[1], rgb[2], 1.0f);
        haveColor = true;
        haveLinear = haveLinear || linear;
      });
    });
    if (named && haveColor) diffuse_.emplace(name, color);
  }

  bool readMapping(std::size_t body, std::size_t end) {
    std::size_t n = 0;
    if (!listCount(body, end, 8, n)) return false;
    const unsigned char* p = data_ + body + 2;
    current_->uvs.resize(2 * n);
    for (std::size_t i = 0; i < 2 * n; ++i, p += 4) current_->uvs[i] = f32At(p);
    return true;
  }

  // One UV pair per point: extra pairs are dropped, missing ones are zero.
  static void fitMapping(StagedObject& object) { object.uvs.resize(2 * object.vertices.size(), 0.0f); }

  const unsigned char* data_;
  std::vector<StagedObject>& objects_;
  StagedObject* current_ = nullptr;
  std::string pendingName_;
  std::string error_;
  std::vector<std::string> firstFaceMaterial_;  // per object
  std::map<std::string, ColorRGBA> diffuse_;    // by material name
};

ReadResult readObjectsFrom(const char* path, std::vector<StagedObject>& objects, bool withColors) {
  objects.clear();
  ByteBuffer bytes;
  std::string refusal;
  if (!path || !readFileBytes(path, bytes, &refusal))
    return ReadResult::failure(refusal.empty() ? "Could not open the file." : refusal);
  const std::size_t size = bytes.size() - 1;  // without the NUL the read appends
  std::vector<StagedObject> read;
  ChunkReader reader(reinterpret_cast<const unsigned char*>(bytes.data()), read);
  if (!reader.walk(0, size, 0)) return ReadResult::failure("The 3DS file is damaged. " + reader.error());
  consoleLine("Number of Total Objects = %d", static_cast<int>(read.size()));
  long long vertices = 0, triangles = 0;
  for (const StagedObject& object : read) {
    vertices += object.vertexCount();
    triangles += object.triangleCount();
  }
  if (read.empty() || vertices <= 0 || triangles <= 0) return ReadResult::failure(kNoObjectMessage);
  const std::string problem = checkStagedObjects(read);
  if (!problem.empty()) return ReadResult::failure(problem);
  if (withColors) reader.applyMaterialColors();
  objects = std::move(read);
  return ReadResult::success();
}

}  // namespace

ReadResult read3dsObjects(const char* path, std::vector<StagedObject>& objects, bool withMaterialColors) {
  return readObjectsFrom(path, objects, withMaterialColors);
}

ReadResult load3dsFile(const char* path) {
  std::vector<StagedObject> objects;
  ReadResult read = readObjectsFrom(path, objects, true);
  if (!read) return read;
  return installStagedObjects(std::move(objects), ObjectUvs::Copy);
}

ReadResult read3dsObjectList(const char* path) {
  std::vector<StagedObject> objects;
  ReadResult read = readObjectsFrom(path, objects, false);
  if (!read) return read;
  if (!stageObjectList(std::move(objects))) return ReadResult::failure(kAllocErrorText);
  return read;
}

// ---- Export ------------------------------------------------------------------------

Scene3ds::Scene3ds() {
  Material3ds m;
  m.name = "Default";
  std::fill(m.ambient, m.ambient + 3, 0.2f);
  std::fill(m.diffuse, m.diffuse + 3, 0.9f);
  std::fill(m.specular, m.specular + 3, 1.0f);
  materials.push_back(m);
}

namespace {

// Builds the file in memory. A chunk is opened with its id and a zero length; closing it
// writes the length of everything written since into the header.
class ChunkWriter {
 public:
  void u8(unsigned v) { bytes_.push_back(static_cast<unsigned char>(v)); }
  void u16(unsigned v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void f32(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    u32(bits);
  }
  void name(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    u8(0);
  }
  void open(std::uint16_t id) {
    open_.push_back(bytes_.size());
    u16(id);
    u32(0);
  }
  void close() {
    const std::size_t start = open_.back();
    open_.pop_back();
    const std::uint32_t length = static_cast<std::uint32_t>(bytes_.size() - start);
    for (int k = 0; k < 4; ++k) bytes_[start + 2 + k] = static_cast<unsigned char>((length >> (8 * k)) & 0xFF);
  }
  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
  std::vector<std::size_t> open_;
};

unsigned colorByte(float c) { return static_cast<unsigned>(static_cast<int>(static_cast<double>(c) * 255.0 + 0.5)) & 0xFF; }

void writeColor(ChunkWriter& w, std::uint16_t id, const float rgb[3]) {
  w.open(id);
  w.open(kColor24);
  for (int k = 0; k < 3; ++k) w.u8(colorByte(rgb[k]));
  w.close();
  w.close();
}

void writePercentage(ChunkWriter& w, std::uint16_t id, float value) {
  w.open(id);
  w.open(kPercentage);
  w.u16(static_cast<std::uint16_t>(static_cast<int>(value * 100.0f)));
  w.close();
  w.close();
}

void writeMaterial(ChunkWriter& w, const Material3ds& m) {
  static const std::uint16_t kMapIds[8] = {0xA200, 0xA204, 0xA210, 0xA220, 0xA230, 0xA33A, 0xA33C, 0xA33D};
  w.open(kMaterialEntry);
  w.open(kMaterialName);
  w.name(m.name);
  w.close();
  writeColor(w, kAmbient, m.ambient);
  writeColor(w, kDiffuse, m.diffuse);
  writeColor(w, kSpecular, m.specular);
  writePercentage(w, kShininess, m.shininess);
  writePercentage(w, kShininessStrength, m.shininessStrength);
  writePercentage(w, kTransparency, m.transparency);
  writePercentage(w, kTransparencyFalloff, m.transparencyFalloff);
  writePercentage(w, kReflectionBlur, m.reflectionBlur);
  writePercentage(w, kSelfIllumination, m.selfIllumination);
  w.open(kShading);
  w.u16(m.shading);
  w.close();
  for (int k = 0; k < 8; ++k) {
    if (m.textureMaps[k].empty()) continue;
    w.open(kMapIds[k]);
    w.open(kMapFileName);
    w.name(m.textureMaps[k]);
    w.close();
    w.close();
  }
  w.close();
}

}  // namespace

std::vector<unsigned char> build3dsFile(const Scene3ds& scene, const Vector3f* vertices, int vertexCount,
                                        const int* triangles, int triangleCount) {
  ChunkWriter w;
  w.open(kMain);
  w.open(kVersion);
  w.u32(4);
  w.close();
  w.open(kMasterScale);
  w.f32(1.0f);
  w.close();
  w.open(kEditor);
  w.open(kMeshVersion);
  w.u32(2);
  w.close();
  for (const Material3ds& m : scene.materials) writeMaterial(w, m);
  w.open(kNamedObject);
  w.name("KELMAR0");
  w.open(kTriMesh);
  w.open(kPointArray);
  w.u16(static_cast<unsigned>(vertexCount));
  for (int i = 0; i < vertexCount; ++i) {
    const Vector3f stored = storedPointOf(vertices[i]);
    w.f32(stored.x);
    w.f32(stored.y);
    w.f32(stored.z);
  }
  w.close();
  w.open(kFaceArray);
  w.u16(static_cast<unsigned>(triangleCount));
  for (long long i = 0; i < 3LL * triangleCount; i += 3) {
    w.u16(static_cast<unsigned>(triangles[i]));
    w.u16(static_cast<unsigned>(triangles[i + 1]));
    w.u16(static_cast<unsigned>(triangles[i + 2]));
    w.u16(7);
  }
  w.open(kSmoothGroups);
  for (int i = 0; i < triangleCount; ++i) w.u32(1);
  w.close();
  w.close();  // face array
  w.open(kLocalAxes);
  const float axes[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  for (float a : axes) w.f32(a);
  w.close();
  w.close();  // triangular mesh
  w.close();  // named object
  w.close();  // editor
  w.close();  // main
  return std::move(w.bytes());
}

bool export3dsFile(const Scene3ds& scene, const std::string& path) {
  if (!gVertices || !gTriangles || gTriangleCount <= 0 || gVertexCount <= 0) return false;
  if (gTriangleCount > k3dsMaxElements) {
    noteExportRefusal("A 3DS file holds at most 65535 faces; this mesh has " + std::to_string(gTriangleCount) + ".");
    return false;
  }
  if (gVertexCount > k3dsMaxElements) {
    noteExportRefusal("A 3DS file holds at most 65535 vertices; this mesh has " + std::to_string(gVertexCount) + ".");
    return false;
  }
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.size() - dot != 4 || !wordEquals(std::string_view(path).substr(dot + 1), "3ds"))
    return false;
  const std::vector<unsigned char> bytes = build3dsFile(scene, gVertices, gVertexCount, gTriangles, gTriangleCount);
  return platform::writeWholeFile(path, bytes.data(), bytes.size());
}

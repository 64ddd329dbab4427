// LWO2 reading, import and writing.
#include "formats/lwo.h"
#include "formats/read_failure.h"

#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/quoted_bytes.h"
#include "formats/export_refusal.h"
#include "formats/text_scan.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kOpenError = "Could not open the file.";
constexpr const char* kDataError = kUnreadableFileText;

// A big-endian reader over [pos, end) of the file's bytes; every read checks its room.
class BigEndianCursor {
 public:
  // pos must not be beyond end: left() subtracts unsigned values and would wrap to a huge count.
  BigEndianCursor(const unsigned char* data, std::size_t pos, std::size_t end) : data_(data), pos_(pos), end_(end) {}
  std::size_t position() const { return pos_; }
  std::size_t left() const { return end_ - pos_; }
  bool u16(std::uint32_t& v) {
    if (left() < 2) return false;
    v = (static_cast<std::uint32_t>(data_[pos_]) << 8) | data_[pos_ + 1];
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (left() < 4) return false;
    v = (static_cast<std::uint32_t>(data_[pos_]) << 24) | (static_cast<std::uint32_t>(data_[pos_ + 1]) << 16) |
        (static_cast<std::uint32_t>(data_[pos_ + 2]) << 8) | data_[pos_ + 3];
    pos_ += 4;
    return true;
  }
  // out needs room for five bytes; the added NUL lets callers compare the tag with strcmp.
  bool tag(char out[5]) {
    if (left() < 4) return false;
    std::memcpy(out, data_ + pos_, 4);
    out[4] = '\0';
    pos_ += 4;
    return true;
  }
  // Three floats X, Y, Z of the file as the program's (X, Z, Y).
  bool point(Vector3f& p) {
    std::uint32_t bits[3];
    if (!u32(bits[0]) || !u32(bits[1]) || !u32(bits[2])) return false;
    // The bits are already in the machine's order, so copying them gives the floats. The file's
    // (1, 2, 3) becomes (1, 2, -3), and a zero Z stays a plain zero instead of turning into -0.
    float f[3];
    std::memcpy(f, bits, sizeof f);
    // LightWave's axes are left-handed with Y up: its Z points away from the viewer.
    p = Vector3f(f[0], f[1], f[2] == 0.0f ? 0.0f : -f[2]);
    return true;
  }
  // A variable-length index: two bytes below 0xFF00, else 0xFF and three bytes.
  bool index(std::uint32_t& v) {
    if (left() < 2) return false;
    // A first byte of 0xFF marks the long form, and the mask then drops it: FF 01 00 00 gives
    // 65536, while 00 05 gives 5.
    if (data_[pos_] != 0xFF) return u16(v);
    if (!u32(v)) return false;
    v &= 0xFFFFFFu;
    return true;
  }

 private:
  const unsigned char* data_;
  std::size_t pos_, end_;
};

ReadResult dataError(const std::string& detail = {}) { return readFailure(kDataError, detail); }

}  // namespace

// Walks the chunks in file order and fills only the staged mesh. What a layer or point chunk sets
// (the pivot, the first point's number) stays in force for the chunks after it, so their order
// matters. out is to be used only after success, since some refusals return with it partly filled.
ReadResult readLwoFile(const char* path, StagedMesh& out) {
  out = StagedMesh();
  ByteBuffer bytes;
  std::string refusal;
  if (!path || !readFileBytes(path, bytes, &refusal)) return ReadResult::failure(refusal.empty() ? kOpenError : refusal);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The buffer's last byte is not counted as part of the file.
  const std::size_t fileSize = bytes.size() - 1;
  BigEndianCursor head(data, 0, fileSize);
  char tag[5];
  std::uint32_t formSize = 0;
  if (!head.tag(tag) || std::strcmp(tag, "FORM") != 0 || !head.u32(formSize) || !head.tag(tag))
    return dataError("The file does not begin as a LightWave object (\"FORM\" and a form type).");
  if (std::strcmp(tag, "LWOB") == 0 || std::strcmp(tag, "LWLO") == 0)
    return dataError("This is a LightWave object of the older LWOB form; only LWO2 objects can be read.");
  if (std::strcmp(tag, "LWO2") != 0) return dataError("The form type is not LWO2.");
  // The FORM counts the bytes after its size field; a file cut short ends earlier.
  const std::size_t formEnd = std::min<std::size_t>(fileSize, 8 + static_cast<std::size_t>(formSize));
  // A FORM too small for its own "LWO2" tag would put the first chunk past its end.
  if (formEnd < head.position()) return dataError("The FORM is smaller than its own header.");

  Vector3f pivot(0, 0, 0);
  std::size_t layerFirstPoint = 0;
  bool pointsSeen = false;
  long long polygonCount = 0;
  std::string otherPolygonKind;  // the first polygon chunk of a kind other than faces
  std::size_t pos = head.position();
  // pos never passes formEnd, so the subtraction cannot wrap. The eight bytes asked for cover the
  // tag and the size, which is why those two reads are not tested; a shorter tail is ignored.
  while (formEnd - pos >= 8) {
    BigEndianCursor header(data, pos, formEnd);
    std::uint32_t size = 0;
    header.tag(tag);
    header.u32(size);
    // Chunks start at even offsets: a body of 5 bytes takes up 6, one of 6 takes up 6.
    const std::size_t padded = static_cast<std::size_t>(size) + (size & 1u);
    const std::size_t body = header.position();
    if (padded > formEnd - body) {
      // The last chunk may miss only its pad byte.
      if (size > formEnd - body) return dataError("A chunk reaches past the end of the file.");
    }
    const std::size_t bodyEnd = body + size;
    // This cursor ends with the body, without the pad byte, so a damaged record cannot run on into
    // the next chunk.
    BigEndianCursor in(data, body, bodyEnd);
    if (std::strcmp(tag, "LAYR") == 0) {
      // The number and flags are read only to reach the pivot. The pivot passes through point()
      // like the points do, so both have Z turned round before they are added.
      std::uint32_t number, flags;
      if (!in.u16(number) || !in.u16(flags) || !in.point(pivot)) return dataError("A layer chunk is cut short.");
    } else if (std::strcmp(tag, "PNTS") == 0) {
      // The test uses the padded size, so the next one must use the real size: 23 bytes are padded
      // to 24 and promise 2 points, but hold only 1 and are refused.
      if (padded % 12 != 0) return dataError("A point list is not made of whole points.");
      const std::size_t n = padded / 12;
      if (n > size / 12) return dataError("A point list is cut short.");
      // Polygon indices count from the start of the latest point list. If 8 points came before it,
      // index 2 means point 10 of the mesh.
      layerFirstPoint = out.vertices.size();
      try {
        out.vertices.reserve(out.vertices.size() + n);
      } catch (const std::exception&) {
        return ReadResult::failure(kDataError);
      }
      for (std::size_t i = 0; i < n; ++i) {
        Vector3f p;
        // Cannot fail here, as n was checked against the size of the body.
        in.point(p);
        const Vector3f placed(p.x + pivot.x, p.y + pivot.y, p.z + pivot.z);
        // nan or inf in the point or its layer's pivot, or a sum beyond the float range.
        if (!isFiniteVertex(placed)) {
          // The number in the message comes from the points stored so far, so it has to be made
          // before out is cleared.
          const std::string reason = nonFiniteRecordReason("Point", static_cast<long long>(out.vertices.size()) + 1);
          out = StagedMesh();
          return dataError(reason);
        }
        out.vertices.push_back(placed);
      }
      pointsSeen = true;
    } else if (std::strcmp(tag, "POLS") == 0) {
      if (!pointsSeen) return dataError("Polygons come before any point.");
      char type[5];
      if (!in.tag(type)) return dataError("A polygon chunk is cut short.");
      // Patches are taken as plain faces through their listed points, without any subdivision.
      if (std::strcmp(type, "FACE") == 0 || std::strcmp(type, "PTCH") == 0) {
        const std::size_t pointCount = out.vertices.size();
        while (in.left() > 0) {
          std::uint32_t word = 0;
          if (!in.u16(word)) return dataError("A polygon is cut short.");
          ++polygonCount;
          // The low ten bits are the corner count and the upper six are dropped: 0x0403 means 3
          // corners.
          const std::uint32_t corners = word & 0x3FFu;
          std::uint32_t first = 0, previous = 0;
          for (std::uint32_t c = 0; c < corners; ++c) {
            std::uint32_t index = 0;
            if (!in.index(index)) return dataError("A polygon is cut short.");
            // The file's index is untrusted until compared with the points read so far; points of
            // a later list cannot be referred to.
            const std::size_t global = layerFirstPoint + index;
            if (global >= pointCount) return dataError("A polygon refers to a point that does not exist.");
            if (c == 0) first = static_cast<std::uint32_t>(global);
            // The polygon is cut into a fan around its first corner. Corners a b c d give (a, c,
            // b) and (a, d, c). Polygons of one or two corners are read through but add no
            // triangle.
            if (c >= 2 && corners >= 3) {
              // LightWave's faces turn clockwise seen from the front; the model's turn the
              // other way.
              out.triangles.push_back(static_cast<int>(first));
              out.triangles.push_back(static_cast<int>(global));
              out.triangles.push_back(static_cast<int>(previous));
            }
            previous = static_cast<std::uint32_t>(global);
          }
        }
      } else if (otherPolygonKind.empty()) {
        // Only the first such kind is kept, for the message shown when the object yields no
        // triangle.
        otherPolygonKind = quotedBytes(std::string_view(type, 4), 4);
      }
    }
    // TEXT, VMAP, VMAD and every other chunk are passed over.
    pos = std::min(formEnd, body + padded);
    (void)bodyEnd;
  }
  consoleLine("asdfvsdgvbbbbbbbbbbbbbbb  =   %lld", polygonCount);
  if (out.vertices.size() < 2 || out.triangles.empty()) {
    // Counted before out is cleared, because the choice of message below depends on it.
    const std::size_t points = out.vertices.size();
    out = StagedMesh();
    if (points == 0) return dataError("The object holds no points.");
    if (points == 1) return dataError("The object holds a single point.");
    // Every counted polygon with three or more corners has added a triangle, so with none stored
    // all of them were too short.
    if (polygonCount == 1) return dataError("The object's only polygon has fewer than three corners.");
    if (polygonCount > 1)
      return dataError("All " + std::to_string(polygonCount) +
                       " polygons of the object have fewer than three corners.");
    if (!otherPolygonKind.empty())
      return dataError("The object's polygons are of the kind \"" + otherPolygonKind + "\", not faces.");
    return dataError("The object holds points but no polygons.");
  }
  const std::string problem = out.validate();
  if (!problem.empty()) {
    out = StagedMesh();
    return ReadResult::failure(problem);
  }
  return ReadResult::success();
}

// The file is read completely into a staged mesh first, so a file refused by the reader never
// touches the model. The change is announced only after the install succeeded.
ReadResult loadLwoFile(const char* path) {
  StagedMesh mesh;
  ReadResult read = readLwoFile(path, mesh);
  if (!read) return read;
  const InstallResult installed = installStagedMesh(std::move(mesh), true);
  if (!installed) return installed.noRoom ? modelDoesNotFit(installed) : ReadResult::failure(kDataError);
  markModelChanged(kChangedEverything | kSceneReplaced | kHideColors);
  return read;
}

namespace {
struct BigEndianBytes {
  std::vector<unsigned char> bytes;
  void u8(unsigned v) { bytes.push_back(static_cast<unsigned char>(v)); }
  void u16(unsigned v) {
    u8((v >> 8) & 0xFF);
    u8(v & 0xFF);
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void f32(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    u32(bits);
  }
  void text(const char* s, std::size_t n) { bytes.insert(bytes.end(), s, s + n); }
  // The threshold matches the reader's: 65279 is written as FE FF, 65280 as FF 00 FF 00. The value
  // must fit in three bytes, which writeLwoFile ensures by its limit on points.
  void index(std::uint32_t i) {
    if (i < 0xFF00u) {
      u16(i);
    } else {
      u8(0xFF);
      u8((i >> 16) & 0xFF);
      u8((i >> 8) & 0xFF);
      u8(i & 0xFF);
    }
  }
};
}  // namespace

std::vector<unsigned char> buildLwoFile(const Vector3f* vertices, int vertexCount, const int* triangles,
                                        int triangleCount) {
  // Sizes stand before the data, so this one is worked out ahead: 4 bytes for the kind, then 2 for
  // each triangle's corner count and 2 or 4 for each index. One triangle with small indices makes
  // 4 + 2 + 6 = 12. The limit used here must stay equal to the one in index().
  std::uint32_t polsSize = 4 + 2u * static_cast<std::uint32_t>(triangleCount);
  for (long long i = 0; i < 3LL * triangleCount; ++i) polsSize += static_cast<unsigned>(triangles[i]) < 0xFF00u ? 2 : 4;
  BigEndianBytes w;
  w.bytes.reserve(110 + 12 * static_cast<std::size_t>(vertexCount) + polsSize);
  w.text("FORM", 4);
  // 102 is the form type (4), the whole TEXT (34), TAGS (16) and LAYR (32) chunks, and the heads
  // of PNTS and POLS (8 each). Three points and one triangle give 102 + 36 + 12 = 150. Changing
  // any fixed text or chunk changes this number and the reserve above, which adds 8 for the FORM
  // head.
  w.u32(102 + 12u * static_cast<std::uint32_t>(vertexCount) + polsSize);
  w.text("LWO2", 4);
  w.text("TEXT", 4);
  w.u32(26);
  w.text("Created by KELMAR v1.4.0", 25);  // with its NUL
  // Makes the text an even 26 bytes, as its size says, so no separate pad byte is needed.
  w.u8(0);
  w.text("TAGS", 4);
  w.u32(8);
  w.text("Default", 8);
  w.text("LAYR", 4);
  // Number and flags (4), pivot (12) and the name with its NUL (8).
  w.u32(24);
  w.u16(0);
  w.u16(0);
  // A zero pivot, so that the points are read back where they were.
  for (int k = 0; k < 3; ++k) w.f32(0.0f);
  w.text("Layer 1", 8);
  w.text("PNTS", 4);
  w.u32(12u * static_cast<std::uint32_t>(vertexCount));
  // The model's right-handed axes in LightWave's left-handed ones (Z turned round, and
  // every face written clockwise), so the file reads back as the model, facing the same
  // way, here and in other LightWave readers.
  for (int i = 0; i < vertexCount; ++i) {
    w.f32(vertices[i].x);
    w.f32(vertices[i].y);
    w.f32(vertices[i].z == 0.0f ? 0.0f : -vertices[i].z);
  }
  w.text("POLS", 4);
  w.u32(polsSize);
  w.text("FACE", 4);
  for (long long i = 0; i < 3LL * triangleCount; i += 3) {
    w.u16(3);
    // Triangle 4 5 6 is written as 4 6 5, and the fan in readLwoFile turns it back into 4 5 6.
    for (int k : {0, 2, 1}) w.index(static_cast<std::uint32_t>(triangles[i + k]));
  }
  // A member of a local object is not moved by a plain return, so without the move the whole file
  // would be copied.
  return std::move(w.bytes);
}

bool writeLwoFile(const std::string& path) {
  if (!gVertices || !gTriangles || gTriangleCount <= 0 || gVertexCount <= 0) return false;
  // An index has at most three bytes in the file, so a larger mesh is refused before anything is
  // built or written.
  if (gVertexCount > 0xFFFFFF) {
    noteExportRefusal("A LightWave object holds at most 16777215 points; this mesh has " +
                      std::to_string(gVertexCount) + ".");
    return false;
  }
  const std::vector<unsigned char> bytes = buildLwoFile(gVertices, gVertexCount, gTriangles, gTriangleCount);
  return platform::writeWholeFile(path, bytes.data(), bytes.size());
}

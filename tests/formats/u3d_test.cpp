// The U3D writer read back by a decoder of our own: the bit-stream coder, the block
// container and header sizes, the scene's declarations and the base mesh contents.
#include "formats/u3d/u3d_bitstream.h"
#include "formats/u3d/u3d_export.h"
#include "formats/u3d/u3d_scene.h"

#include "core/mesh_model.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace {

// ---- Decoder -----------------------------------------------------------------------------

// Reads a block's data: plain values and compressed values in static and adaptive
// contexts, the inverse of the writer's arithmetic coder.
class BitReader {
 public:
  // The reader keeps a reference to the bytes, so the string must outlive it. The first 16 bits
  // fill value_ before anything is decoded, which is why bytesRead and bitsConsumed subtract 16
  // from the position.
  explicit BitReader(const std::string& data) : data_(data) {
    for (int i = 0; i < 16; ++i) value_ = (value_ << 1) | bit();
  }

  // A byte is one symbol of a uniform 256-symbol context. The decoder builds the symbol from its
  // highest bit down, while bit() hands out each byte's lowest bit first, so the result must be
  // reversed: a stored 0x01 arrives as 1, 0, 0, ..., decodes as 0x80 and is turned back into 0x01.
  uint8_t readU8() { return u3d::reverseBits8(static_cast<uint8_t>(decode(256, [](uint32_t t) { return t; }))); }
  uint16_t readU16() {
    // The low half is read in its own statement because C++ leaves the order of the operands of |
    // open; two reads in one expression could swap the halves. readU32 and readU64 do the same.
    const uint16_t lo = readU8();
    return static_cast<uint16_t>(lo | (readU8() << 8));
  }
  uint32_t readU32() {
    const uint32_t lo = readU16();
    return lo | (uint32_t(readU16()) << 16);
  }
  uint64_t readU64() {
    const uint64_t lo = readU32();
    return lo | (uint64_t(readU32()) << 32);
  }
  float readF32() {
    const uint32_t bits = readU32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  std::string readString() {
    // A 16-bit length comes first and no terminator follows. Past the end of the data the reads
    // give zero bits, so a cut string ends in zero characters and does not read out of bounds.
    const uint16_t n = readU16();
    std::string s;
    for (uint16_t i = 0; i < n; ++i) s.push_back(static_cast<char>(readU8()));
    return s;
  }
  // plainBytes: 1, 2 or 4, the size of the value written after an escape.
  uint32_t readCompressed(uint32_t context, int plainBytes = 4) {
    // The width has to match what the writer used for this value. A wrong one leaves the reader at
    // another bit, and the values after it decode to nonsense.
    auto plain = [&]() -> uint32_t {
      return plainBytes == 1 ? readU8() : plainBytes == 2 ? readU16() : readU32();
    };
    // Context 0 and ranges of 0x3FFF and up carry plain values. In between, the offset from
    // kStaticFull is itself the number of equally likely symbols, so 7 above it decodes a value
    // from 0 to 6.
    if (context == 0 || context >= u3d::kStaticFull + 0x3FFF) return plain();
    if (context >= u3d::kStaticFull) return decode(context - u3d::kStaticFull, [](uint32_t t) { return t; });
    // A context's histogram is made at its first use and lives as long as the reader. With the
    // value 5 first, the escape is the sole symbol and costs no bits; its count goes to 2, the
    // plain 5 is read and symbol 6 joins with count 1. A second 5 then decodes as symbol 6,
    // without an escape.
    Histogram& h = histograms_[context];
    const uint32_t symbol = decodeAdaptive(h);
    h.add(symbol);
    if (symbol != 0) return symbol - 1;
    const uint32_t value = plain();
    // For 0xFFFFFFFF the sum would wrap to 0, the escape's own symbol, so this value is left out
    // of the histogram and is escaped each time.
    if (value != 0xFFFFFFFFu) h.add(value + 1);
    return value;
  }
  // Bytes the plain reads so far have taken (exact while no compressed value was read).
  size_t bytesRead() const { return (bitPos_ - 16) / 8; }
  // Bits the decoded values have taken (the decoder looks 16 bits ahead).
  size_t bitsConsumed() const { return bitPos_ - 16; }

 private:
  // Counts of an adaptive context: symbol 0 is the escape, symbol v + 1 the value v; each
  // coded symbol counts once more (the escape too), a value read after an escape joins
  // with a count of one; above 0x1FFF in total every count is halved (the escape's
  // never below one).
  struct Histogram {
    // The map's ascending order is part of the format: decodeAdaptive adds up the counts in this
    // order, and the writer has to lay out its symbols in the same way.
    std::map<uint32_t, uint32_t> counts{{0, 1}};
    uint32_t total = 1;
    void add(uint32_t symbol) {
      ++counts[symbol];
      ++total;
      if (total > 0x1FFF) {
        // The total is summed afresh because odd counts lose a half: counts of 2 and 8190 become 1
        // and 4095, total 4096. A value with a count of 1 drops to 0; it stays in the map with no
        // width, cannot be matched, and has to come through the escape again.
        total = 0;
        for (auto& c : counts) {
          c.second >>= 1;
          if (c.first == 0 && c.second == 0) c.second = 1;
          total += c.second;
        }
      }
    }
  };

  uint32_t bit() {
    const size_t byte = bitPos_ >> 3;
    // Bits beyond the data read as zero, since the 16-bit lookahead runs past the last byte of a
    // complete stream. Cut data therefore decodes without an error here; decodeMesh finds it by
    // comparing bitsConsumed with the block's size.
    const uint32_t b = byte < data_.size() ? (static_cast<uint8_t>(data_[byte]) >> (bitPos_ & 7)) & 1u : 0u;
    ++bitPos_;
    return b;
  }

  uint32_t target(uint32_t total) const {
    // Finds which of the total slots value_ falls in. The + 1 and - 1 make this the exact inverse
    // of the rounding down in consume: with the full range, total 4 and value_ 0x8000, (0x8001 * 4
    // - 1) / 0x10000 gives slot 2.
    const uint64_t range = uint64_t(high_) - low_ + 1;
    return static_cast<uint32_t>(((uint64_t(value_) - low_ + 1) * total - 1) / range);
  }

  void consume(uint32_t cum, uint32_t freq, uint32_t total) {
    const uint64_t range = uint64_t(high_) - low_ + 1;
    // high_ must be set before low_, because both are worked out from the old low_. With the full
    // range, slot 2 of 4 gives 0x8000 to 0xBFFF.
    high_ = low_ + static_cast<uint32_t>(range * (cum + freq) / total) - 1;
    low_ = low_ + static_cast<uint32_t>(range * cum / total);
    // Doubles the interval, taking in one new bit each time, while it lies in the lower half, the
    // upper half or the middle half. On leaving the loop it spans more than 0x4000 values, which
    // is more than the largest static range (0x3FFE) or histogram total (0x1FFF), so a symbol with
    // a count keeps a slot of its own. The interval 0x8000 to 0xBFFF takes two rounds to become
    // the full range again.
    for (;;) {
      if (high_ < 0x8000) {
      } else if (low_ >= 0x8000) {
        low_ -= 0x8000, high_ -= 0x8000, value_ -= 0x8000;
      } else if (low_ >= 0x4000 && high_ < 0xC000) {
        low_ -= 0x4000, high_ -= 0x4000, value_ -= 0x4000;
      } else {
        break;
      }
      low_ = 2 * low_;
      high_ = 2 * high_ + 1;
      value_ = 2 * value_ + bit();
    }
  }

  // A uniform context of `total` symbols; symbolOf maps the target to the symbol.
  template <class F>
  uint32_t decode(uint32_t total, F symbolOf) {
    // With a total of 1 the interval does not change and no bits are used, so a mesh with a single
    // shading or position spends nothing on a static index to it.
    const uint32_t s = symbolOf(target(total));
    consume(s, 1, total);
    return s;
  }

  uint32_t decodeAdaptive(const Histogram& h) {
    // The target is below the total, and the counts add up to the total, so the loop finds a
    // symbol. Symbols halved to zero are passed over, as they add nothing to cum.
    const uint32_t t = target(h.total);
    uint32_t cum = 0;
    for (const auto& c : h.counts) {
      if (t < cum + c.second) {
        consume(cum, c.second, h.total);
        return c.first;
      }
      cum += c.second;
    }
    ADD_FAILURE() << "target beyond the histogram";
    return 0;
  }

  const std::string& data_;
  size_t bitPos_ = 0;
  uint32_t low_ = 0, high_ = 0xFFFF, value_ = 0;
  std::map<uint32_t, Histogram> histograms_;
};

// Reads a value at a byte position, for sizes and counts outside the arithmetic coder's stream.
// There is no bounds check: the caller makes sure that four bytes follow.
uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// One block as stored. dataSize and metaSize are the sizes without padding, and data is cut to
// dataSize; the metadata is only stepped over. The last three members are filled for modifier
// chains alone.
struct Block {
  uint32_t type = 0;
  uint32_t dataSize = 0;
  uint32_t metaSize = 0;
  std::string data;
  std::vector<Block> modifiers;  // for a modifier chain
  std::string chainName;
  uint32_t chainType = 0;
};

// Reads the blocks in [at, end); each must fit with its padding.
std::vector<Block> readBlocks(const std::string& bytes, size_t at, size_t end) {
  std::vector<Block> blocks;
  while (at < end) {
    // Each EXPECT here is followed by an if on the same condition: an ASSERT cannot be used in a
    // function that returns a value, and an EXPECT alone would let the code run on into bytes that
    // are not there.
    EXPECT_LE(at + 12, end) << "truncated block header";
    if (at + 12 > end) break;
    Block b;
    b.type = le32(bytes, at);
    b.dataSize = le32(bytes, at + 4);
    b.metaSize = le32(bytes, at + 8);
    // Blocks start at multiples of 4, so a size of 5 takes 8 bytes. The cast comes before the + 3,
    // as a 32-bit size close to the maximum would otherwise wrap round to a small one and pass the
    // check below.
    const size_t paddedData = (size_t(b.dataSize) + 3) / 4 * 4;
    const size_t paddedMeta = (size_t(b.metaSize) + 3) / 4 * 4;
    EXPECT_LE(at + 12 + paddedData + paddedMeta, end) << "block runs past its container";
    if (at + 12 + paddedData + paddedMeta > end) break;
    b.data = bytes.substr(at + 12, b.dataSize);
    // A chain's data is itself a container: name, type, attributes, optional parts, padding, a
    // count and then whole blocks. The three leading values are plain, so bytesRead is exact here.
    if (b.type == u3d::kModifierChain) {
      BitReader r(b.data);
      b.chainName = r.readString();
      b.chainType = r.readU32();
      const uint32_t attributes = r.readU32();
      // Attribute bit 0 adds 16 bytes and bit 1 adds 24. For the chain Camera1 with neither, the
      // name takes 2 + 7 bytes and the two numbers 8, which is 17; padded to 20, that is where the
      // count stands, and the blocks begin at 24.
      size_t pos = r.bytesRead() + ((attributes & 1) ? 16 : 0) + ((attributes & 2) ? 24 : 0);
      pos = (pos + 3) / 4 * 4;
      const uint32_t count = le32(b.data, pos);
      // Offsets in the nested call count from the start of the chain's data, and the blocks must
      // fill it to the end. A count that disagrees with the blocks found is reported, but the
      // blocks are kept.
      b.modifiers = readBlocks(b.data, pos + 4, b.data.size());
      EXPECT_EQ(b.modifiers.size(), count) << b.chainName;
    }
    blocks.push_back(b);
    at += 12 + paddedData + paddedMeta;
  }
  return blocks;
}

struct ParsedFile {
  std::vector<Block> blocks;  // after the header
  uint32_t profile = 0, declarationSize = 0, encoding = 0;
  uint64_t fileSize = 0;
  size_t declarationBlocks = 0;  // blocks inside the declaration size
};

ParsedFile parseFile(const std::string& bytes) {
  ParsedFile f;
  EXPECT_GE(bytes.size(), 36u);
  if (bytes.size() < 36) return f;
  EXPECT_EQ(le32(bytes, 0), u3d::kFileHeader);
  // A named string, not a temporary, since BitReader only refers to it. Its fields take 2 + 2 + 4
  // + 4 + 8 + 4 = 24 bytes, which with the 12 bytes of block header gives the 36 asked for above.
  const std::string headerData = bytes.substr(12, le32(bytes, 4));
  BitReader h(headerData);
  EXPECT_EQ(h.readU16(), 0u);
  EXPECT_EQ(h.readU16(), 0u);
  f.profile = h.readU32();
  f.declarationSize = h.readU32();
  f.fileSize = h.readU64();
  f.encoding = h.readU32();
  const size_t first = 12 + (headerData.size() + 3) / 4 * 4 + (size_t(le32(bytes, 8)) + 3) / 4 * 4;
  f.blocks = readBlocks(bytes, first, bytes.size());
  size_t at = first;
  for (const Block& b : f.blocks) {
    // declarationSize counts from the start of the file, header included, so a block belongs to
    // the declarations if it begins before that position.
    if (at < f.declarationSize) ++f.declarationBlocks;
    at += 12 + (b.dataSize + 3) / 4 * 4 + (b.metaSize + 3) / 4 * 4;
  }
  return f;
}

// Gives the first match in file order, looking into chains one level deep, or null. The pointer
// leads into f and is valid only as long as f is alive and its blocks are unchanged.
const Block* findBlock(const ParsedFile& f, uint32_t type) {
  for (const Block& b : f.blocks) {
    if (b.type == type) return &b;
    for (const Block& m : b.modifiers)
      if (m.type == type) return &m;
  }
  return nullptr;
}

// Flat arrays: three floats for a position or normal, four for a colour, and three indices for a
// face. colorFaces gets entries only for faces whose shading has colours, normalFaces only if
// normals are not excluded. After a failed check the arrays may be shorter than the counts say.
struct DecodedMesh {
  std::string name;
  uint32_t faces = 0, positions = 0, normals = 0, colors = 0, texCoords = 0;
  std::vector<float> positionValues, normalValues, colorValues;
  std::vector<uint32_t> shadingIds, positionFaces, normalFaces, colorFaces;
};

// A base mesh from its declaration (which says what each face corner carries) and its
// continuation block.
DecodedMesh decodeMesh(const Block& declaration, const Block& base) {
  DecodedMesh m;
  BitReader d(declaration.data);
  m.name = d.readString();
  EXPECT_EQ(d.readU32(), 0u);  // chain index
  const bool excludeNormals = d.readU32() & 1u;
  uint32_t maxCounts[6];
  // These maxima come in the order faces, positions, normals, colours, speculars, texture
  // coordinates. baseCounts below must keep that order, as the two are compared by index.
  for (uint32_t& c : maxCounts) c = d.readU32();
  struct ShadingKind {
    uint32_t attributes;
    uint32_t layers;
  };
  std::vector<ShadingKind> shadings(d.readU32());
  EXPECT_LT(shadings.size(), 1000u);
  if (shadings.size() >= 1000) return m;
  for (ShadingKind& s : shadings) {
    s.attributes = d.readU32();
    s.layers = d.readU32();
    for (uint32_t l = 0; l < s.layers && l < 8; ++l) d.readU32();  // coordinate dimensions
    d.readU32();                                                    // original shading id
  }

  BitReader r(base.data);
  EXPECT_EQ(r.readString(), m.name);
  EXPECT_EQ(r.readU32(), 0u);
  m.faces = r.readU32();
  m.positions = r.readU32();
  m.normals = r.readU32();
  m.colors = r.readU32();
  // Specular colours are not returned, but their count is needed to step over their values and to
  // pick the context of their indices.
  const uint32_t speculars = r.readU32();
  m.texCoords = r.readU32();
  const uint32_t baseCounts[6] = {m.faces, m.positions, m.normals, m.colors, speculars, m.texCoords};
  for (int i = 0; i < 6; ++i) EXPECT_LE(baseCounts[i], maxCounts[i]) << m.name << ", count " << i;
  // Checked before the loops so that a garbage count cannot make them fill memory. A tetrahedron
  // with 4 positions and 4 normals has 24 floats, so its block must hold at least 96 bytes.
  const uint64_t floats = 3ull * m.positions + 3ull * m.normals + 4ull * (m.colors + speculars + m.texCoords);
  EXPECT_LE(floats * 4, base.data.size()) << m.name;
  if (floats * 4 > base.data.size()) return m;
  // A face count far beyond what the block could hold is garbage (and would keep the
  // loop below busy for ages).
  EXPECT_LE(m.faces, 64 * base.data.size()) << m.name;
  if (m.faces > 64 * base.data.size()) return m;
  for (uint32_t i = 0; i < 3 * m.positions; ++i) m.positionValues.push_back(r.readF32());
  for (uint32_t i = 0; i < 3 * m.normals; ++i) m.normalValues.push_back(r.readF32());
  for (uint32_t i = 0; i < 4 * m.colors; ++i) m.colorValues.push_back(r.readF32());
  // Speculars and texture coordinates are read and dropped; the face data begins right behind
  // them.
  for (uint32_t i = 0; i < 4 * (speculars + m.texCoords); ++i) r.readF32();
  for (uint32_t face = 0; face < m.faces; ++face) {
    const uint32_t shading = r.readCompressed(u3d::kContextBaseShadingId);
    m.shadingIds.push_back(shading);
    EXPECT_LT(shading, shadings.size()) << m.name << ", face " << face;
    // The shading says which indices each corner carries, so without a valid one the rest of the
    // stream cannot be split into values.
    if (shading >= shadings.size()) break;
    const ShadingKind& kind = shadings[shading];
    // Each corner holds position, normal, colour, specular and then one index per texture layer,
    // with the optional ones left out. The static contexts depend on the counts read above, so one
    // wrong count or a changed order spoils what follows.
    for (int k = 0; k < 3; ++k) {
      m.positionFaces.push_back(r.readCompressed(u3d::staticContext(m.positions)));
      EXPECT_LT(m.positionFaces.back(), m.positions) << m.name << ", face " << face;
      if (!excludeNormals) {
        m.normalFaces.push_back(r.readCompressed(u3d::staticContext(m.normals)));
        EXPECT_LT(m.normalFaces.back(), m.normals) << m.name << ", face " << face;
      }
      if (kind.attributes & 1u) {
        m.colorFaces.push_back(r.readCompressed(u3d::staticContext(m.colors)));
        EXPECT_LT(m.colorFaces.back(), m.colors) << m.name << ", face " << face;
      }
      if (kind.attributes & 2u) {
        // The read happens inside the check, which evaluates it once. Taking the check away would
        // also take away the read and shift the values after it.
        EXPECT_LT(r.readCompressed(u3d::staticContext(speculars)), speculars);
      }
      for (uint32_t l = 0; l < kind.layers; ++l)
        EXPECT_LT(r.readCompressed(u3d::staticContext(m.texCoords)), m.texCoords) << m.name << ", face " << face;
    }
  }
  EXPECT_LE(r.bitsConsumed(), 8 * base.data.size()) << m.name << ": faces run past the block";
  return m;
}

DecodedMesh decodeMesh(const ParsedFile& f) {
  // Takes the first declaration and the first continuation, which fits our writer's single mesh.
  // Files with several meshes have to pair them by name, as OtherWritersFilesDecode does.
  const Block* declaration = findBlock(f, u3d::kMeshDeclaration);
  const Block* base = findBlock(f, u3d::kBaseMeshContinuation);
  EXPECT_TRUE(declaration && base);
  if (!declaration || !base) return DecodedMesh();
  DecodedMesh m = decodeMesh(*declaration, *base);
  EXPECT_EQ(m.name, "ModelResource1");
  return m;
}

// ---- Meshes ------------------------------------------------------------------------------

u3d::MeshInput tetrahedron(bool colors, u3d::Shading shading) {
  u3d::MeshInput m;
  m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The corners run so that each cross product points outwards: face 0, 2, 1 gives (0, 0, -1). The
  // smooth case in BaseMeshDecodesToWhatWasWritten relies on this when it compares vertex normals
  // with face directions.
  m.faces = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  if (colors) m.colors = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0.25f, 0.5f, 0.75f, 1};
  m.shading = shading;
  return m;
}

// A closed sphere of radius 2 around (1, 2, 3): `rings` x `segments` quads in
// triangles plus the two caps.
u3d::MeshInput sphere(int rings, int segments, bool colors, u3d::Shading shading) {
  // Vertex 0 is one pole, then come rings - 1 circles of `segments` vertices, then the other pole.
  // 21 rings of 60 segments give 2 + 20 * 60 = 1202 vertices and 2 * 60 * 20 = 2400 triangles.
  u3d::MeshInput m;
  m.shading = shading;
  const double pi = std::acos(-1.0);
  auto add = [&](double x, double y, double z) {
    m.positions.insert(m.positions.end(), {float(1 + 2 * x), float(2 + 2 * y), float(3 + 2 * z)});
  };
  add(0, 0, 1);
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double t = pi * r / rings, p = 2 * pi * s / segments;
      add(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
    }
  add(0, 0, -1);
  const uint32_t south = static_cast<uint32_t>(m.positions.size() / 3 - 1);
  // The remainder closes the ring: with 60 segments, step 60 on ring 1 is vertex 1 again, so the
  // last quad shares its edge with the first and no vertices are doubled.
  auto ringVertex = [&](int r, int s) { return uint32_t(1 + (r - 1) * segments + (s % segments)); };
  for (int s = 0; s < segments; ++s) m.faces.insert(m.faces.end(), {0, ringVertex(1, s), ringVertex(1, s + 1)});
  for (int r = 1; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      m.faces.insert(m.faces.end(), {ringVertex(r, s), ringVertex(r + 1, s), ringVertex(r + 1, s + 1)});
      m.faces.insert(m.faces.end(), {ringVertex(r, s), ringVertex(r + 1, s + 1), ringVertex(r, s + 1)});
    }
  // The ring is walked the other way round than at the first pole; otherwise these triangles would
  // face inwards.
  for (int s = 0; s < segments; ++s)
    m.faces.insert(m.faces.end(), {south, ringVertex(rings - 1, s + 1), ringVertex(rings - 1, s)});
  // Red, green and blue repeat after 7, 5 and 3 vertices, so a whole colour comes back only after
  // 105 and a shifted or swapped colour list shows up.
  if (colors)
    for (size_t v = 0; v < m.positions.size() / 3; ++v)
      m.colors.insert(m.colors.end(), {float(v % 7) / 6, float(v % 5) / 4, float(v % 3) / 2, 1});
  return m;
}

// ---- Coder -------------------------------------------------------------------------------

TEST(U3dCoderTest, PlainValuesAreLittleEndianBytes) {
  u3d::BitWriter w;
  w.writeU32(0x11223344);
  w.writeString("Cam");
  w.writeU16(0xA1B2);
  w.writeF32(1.0f);
  // The length is given because the bytes contain zeros, which would end a plain C string: 4 + 2 +
  // 3 + 2 + 4 = 15. The literal is split before Cam because C is a hex digit and would be read as
  // part of the escape in front of it.
  const std::string expected("\x44\x33\x22\x11\x03\x00" "Cam" "\xB2\xA1\x00\x00\x80\x3F", 15);
  EXPECT_EQ(w.finish(), expected);
}

TEST(U3dCoderTest, RandomStreamsRoundTripInEveryKindOfContext) {
  struct Case {
    const char* what;
    uint32_t context;
    uint32_t valueLimit;  // values drawn from 0 .. valueLimit - 1
    int count;
    bool skewed;          // mostly small values (long runs of one symbol in adaptive contexts)
  } cases[] = {
      {"static range 1", u3d::staticContext(1), 1, 500, false},
      {"static range 2", u3d::staticContext(2), 2, 2000, false},
      {"static range 7", u3d::staticContext(7), 7, 2000, false},
      {"static range 256", u3d::staticContext(256), 256, 2000, false},
      {"static range 0x3FFE", u3d::staticContext(0x3FFE), 0x3FFE, 3000, false},
      {"beyond static ranges: plain", u3d::staticContext(0x4000), 100000, 500, false},
      {"adaptive, few values", 1, 4, 5000, false},
      {"adaptive, many escapes", 3, 5000, 3000, false},
      {"adaptive, one value past the halving", 7, 3, 30000, true},
      {"no context: plain", u3d::kContextNone, 0xFFFFFFFFu, 500, false},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(1234);
    std::vector<uint32_t> values, plain;
    u3d::BitWriter w;
    for (int i = 0; i < c.count; ++i) {
      uint32_t v = std::uniform_int_distribution<uint32_t>(0, c.valueLimit - 1)(rng);
      // All but every 97th value are 0, so context 7 takes 30000 values dominated by one symbol.
      // Its total passes 0x1FFF several times, and both sides must halve at the same value to stay
      // in step.
      if (c.skewed) v = (i % 97 == 0) ? v : 0;
      values.push_back(v);
      w.writeCompressedU32(c.context, v);
      // The plain values go in while the coder's interval is partly used up, so they do not start
      // at a byte boundary. This tests plain writing in states which a purely plain stream does
      // not reach.
      if (i % 11 == 0) {  // plain values between compressed ones
        plain.push_back(rng());
        w.writeU32(plain.back());
      }
    }
    const std::string bytes = w.finish();
    // The reads must mirror the writes one for one: adaptive contexts depend on the values before
    // them, so a single wrong symbol spoils the rest. That is why the checks below stop at the
    // first mismatch.
    BitReader r(bytes);
    size_t p = 0;
    for (int i = 0; i < c.count; ++i) {
      ASSERT_EQ(r.readCompressed(c.context), values[i]) << c.what << ", value " << i;
      if (i % 11 == 0) {
        ASSERT_EQ(r.readU32(), plain[p++]) << c.what << ", plain after value " << i;
      }
    }
  }
}

TEST(U3dCoderTest, SmallCompressedValuesEscapeToTheirOwnWidth) {
  // An escaped value is followed by the value at its own width (U8, U16): reading
  // it back at that width and carrying on proves the stream stayed aligned.
  std::mt19937 rng(7);
  // Two contexts share one stream but learn separately. The 40 values of context 2 are soon known
  // and escapes become rare, while the 3000 possible ones of context 5 keep escaping, so both
  // widths are used throughout.
  u3d::BitWriter w;
  std::vector<uint32_t> a, b;
  for (int i = 0; i < 3000; ++i) {
    a.push_back(rng() % 40);
    b.push_back(rng() % 3000);
    w.writeCompressedU8(2, static_cast<uint8_t>(a.back()));
    w.writeCompressedU16(5, static_cast<uint16_t>(b.back()));
  }
  w.writeU32(0xCAFEF00D);
  const std::string bytes = w.finish();
  BitReader r(bytes);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(r.readCompressed(2, 1), a[i]) << i;
    ASSERT_EQ(r.readCompressed(5, 2), b[i]) << i;
  }
  EXPECT_EQ(r.readU32(), 0xCAFEF00Du);
}

TEST(U3dCoderTest, AdaptiveContextsLearn) {
  // A context that has seen one value thousands of times spends far less than a bit on it.
  u3d::BitWriter w;
  // Each 0 adds one count and the first also counts its escape, so the total ends at 1 + 2 + 7999
  // = 8002, below the halving limit. The bound of 100 bytes is 800 bits for 8000 values, a tenth
  // of a bit each.
  for (int i = 0; i < 8000; ++i) w.writeCompressedU32(1, 0);
  EXPECT_LT(w.finish().size(), 100u);
}

// ---- File --------------------------------------------------------------------------------

TEST(U3dFileTest, BlocksHeaderAndSceneDeclarations) {
  const std::string bytes = u3d::encodeScene(tetrahedron(false, u3d::Shading::Flat));
  const ParsedFile f = parseFile(bytes);
  EXPECT_EQ(f.fileSize, bytes.size());
  EXPECT_EQ(f.encoding, 106u);
  EXPECT_EQ(f.profile, 0u);
  ASSERT_EQ(f.blocks.size(), 9u);
  EXPECT_EQ(f.declarationBlocks, 8u) << "the base mesh alone follows the declarations";
  const uint32_t types[] = {u3d::kModifierChain,   u3d::kModifierChain,    u3d::kModifierChain,
                            u3d::kModifierChain,   u3d::kLightResource,    u3d::kViewResource,
                            u3d::kLitTextureShader, u3d::kMaterialResource, u3d::kBaseMeshContinuation};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(f.blocks[i].type, types[i]) << "block " << i;
  // The expected size is the 36 header bytes plus the first eight blocks with padding. Metadata is
  // not added, so the check also fails if one of these blocks has some that the size counts.
  size_t declared = 36;
  for (size_t i = 0; i < 8; ++i) declared += 12 + (f.blocks[i].dataSize + 3) / 4 * 4;
  EXPECT_EQ(f.declarationSize, declared);

  struct ChainCase {
    const char* name;
    uint32_t chainType;
    std::vector<uint32_t> modifiers;
  } chains[] = {
      {"Camera1", 0, {u3d::kViewNode}},
      {"PointLight1", 0, {u3d::kLightNode}},
      {"KELMAR_Mesh_1", 0, {u3d::kModelNode, u3d::kShadingModifier, u3d::kLevelOfDetailModifier}},
      {"ModelResource1", 1, {u3d::kMeshDeclaration}},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f.blocks[i].chainName, chains[i].name);
    EXPECT_EQ(f.blocks[i].chainType, chains[i].chainType) << chains[i].name;
    ASSERT_EQ(f.blocks[i].modifiers.size(), chains[i].modifiers.size()) << chains[i].name;
    for (size_t k = 0; k < chains[i].modifiers.size(); ++k)
      EXPECT_EQ(f.blocks[i].modifiers[k].type, chains[i].modifiers[k]) << chains[i].name << " " << k;
  }

  // Nodes: name, the world as the one parent with its transform, the resource.
  struct NodeCase {
    uint32_t type;
    const char* name;
    float z;
    const char* resource;
  } nodes[] = {{u3d::kViewNode, "Camera1", 0, "CameraResource1"},
               {u3d::kLightNode, "PointLight1", 100, "LightResource1"},
               {u3d::kModelNode, "KELMAR_Mesh_1", 0, "ModelResource1"}};
  for (const NodeCase& n : nodes) {
    const Block* b = findBlock(f, n.type);
    ASSERT_TRUE(b) << n.name;
    BitReader r(b->data);
    EXPECT_EQ(r.readString(), n.name);
    EXPECT_EQ(r.readU32(), 1u);
    EXPECT_EQ(r.readString(), "");
    float m[16];
    for (float& v : m) v = r.readF32();
    // The matrix is the identity but for element 14, the shift along z: i % 5 == 0 picks the
    // diagonal 0, 5, 10, 15. Only the light is moved, to z = 100.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i == 14 ? n.z : (i % 5 == 0 ? 1.0f : 0.0f)) << n.name << " " << i;
    EXPECT_EQ(r.readString(), n.resource);
    if (n.type == u3d::kViewNode) {
      EXPECT_EQ(r.readU32(), 0u);  // perspective
      r.readF32();
      r.readF32();
      const float fov = r.readF32();
      uint32_t bits;
      // Comparing the bits asks for this exact float, where a comparison by decimals could accept
      // a neighbouring one.
      std::memcpy(&bits, &fov, 4);
      EXPECT_EQ(bits, 0x420A1042u);
      EXPECT_EQ(r.readF32(), 500.0f);
      EXPECT_EQ(r.readF32(), 500.0f);
    }
  }

  // The shader list names the shader, the shader the material.
  const Block* shading = findBlock(f, u3d::kShadingModifier);
  ASSERT_TRUE(shading);
  BitReader s(shading->data);
  EXPECT_EQ(s.readString(), "KELMAR_Mesh_1");
  EXPECT_EQ(s.readU32(), 1u);
  s.readU32();
  EXPECT_EQ(s.readU32(), 1u);
  EXPECT_EQ(s.readU32(), 1u);
  EXPECT_EQ(s.readString(), "ShaderLitTexture1");
  // Blocks 6 and 7 are taken by position, relying on the order of types checked above. Seven
  // 32-bit fields lie between the shader's name and the material's.
  BitReader shader(f.blocks[6].data);
  EXPECT_EQ(shader.readString(), "ShaderLitTexture1");
  for (int i = 0; i < 7; ++i) shader.readU32();
  EXPECT_EQ(shader.readString(), "Material1");
  BitReader material(f.blocks[7].data);
  EXPECT_EQ(material.readString(), "Material1");
  EXPECT_EQ(material.readU32(), 0x3Fu);
  const float expected[] = {0, 0, 0, 0.7f, 0.7f, 0.7f, 0.3f, 0.3f, 0.3f, 0, 0, 0, 0.1f, 1.0f};
  for (float e : expected) EXPECT_EQ(material.readF32(), e);
}

// The unit vector along (x, y, z), compared with tolerance.
void expectUnitNear(const float* n, double x, double y, double z, double tolerance, const std::string& where) {
  // The direction need not have unit length, but it must not be zero: the division would then give
  // values that are not numbers, and the checks fail.
  const double len = std::sqrt(x * x + y * y + z * z);
  EXPECT_NEAR(n[0], x / len, tolerance) << where;
  EXPECT_NEAR(n[1], y / len, tolerance) << where;
  EXPECT_NEAR(n[2], z / len, tolerance) << where;
}

TEST(U3dFileTest, BaseMeshDecodesToWhatWasWritten) {
  struct Case {
    const char* what;
    u3d::MeshInput mesh;
  } cases[] = {
      {"tetrahedron, flat, no colours", tetrahedron(false, u3d::Shading::Flat)},
      {"tetrahedron, smooth, colours", tetrahedron(true, u3d::Shading::Smooth)},
      {"sphere of 2400 triangles, flat, colours", sphere(21, 60, true, u3d::Shading::Flat)},
      {"sphere of 2400 triangles, smooth", sphere(21, 60, false, u3d::Shading::Smooth)},
      // More vertices than a static context holds: indices go out plainly.
      {"sphere of 36000 vertices, smooth, colours", sphere(151, 240, true, u3d::Shading::Smooth)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u3d::MeshInput& in = c.mesh;
    ASSERT_EQ(u3d::checkMesh(in), "");
    const ParsedFile f = parseFile(u3d::encodeScene(in));
    const DecodedMesh m = decodeMesh(f);
    const uint32_t nV = uint32_t(in.positions.size() / 3), nF = uint32_t(in.faces.size() / 3);
    const bool flat = in.shading == u3d::Shading::Flat;
    EXPECT_EQ(m.positions, nV);
    EXPECT_EQ(m.faces, nF);
    // Flat shading stores one normal per face and uses the face's number as its index; smooth
    // shading stores one per vertex and reuses the position indices. The loop below checks both
    // rules.
    EXPECT_EQ(m.normals, flat ? nF : nV);
    EXPECT_EQ(m.colors, in.colors.empty() ? 0u : nV);
    // Exact equality is right here, since floats are stored by their bits and do not go through
    // any rounding.
    EXPECT_EQ(m.positionValues, in.positions);
    EXPECT_EQ(m.positionFaces, in.faces);
    EXPECT_EQ(m.colorValues, in.colors);
    if (!in.colors.empty()) {
      EXPECT_EQ(m.colorFaces, in.faces);
    }
    ASSERT_EQ(m.normalFaces.size(), in.faces.size());
    // Stops after the first bad face, as a wrong stream would otherwise print thousands of
    // failures. HasFailure looks at the whole test, so a failure in an earlier case skips this
    // loop in the later ones too.
    for (uint32_t face = 0; face < nF && !HasFailure(); ++face) {
      const float* a = &in.positions[3 * in.faces[3 * face]];
      const float* b = &in.positions[3 * in.faces[3 * face + 1]];
      const float* d = &in.positions[3 * in.faces[3 * face + 2]];
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
      const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      for (int k = 0; k < 3; ++k) {
        const uint32_t normal = m.normalFaces[3 * face + k];
        if (flat) {
          ASSERT_EQ(normal, face) << "face " << face;
          expectUnitNear(&m.normalValues[3 * normal], cross[0], cross[1], cross[2], 1e-5, "face normal");
        } else {
          ASSERT_EQ(normal, in.faces[3 * face + k]) << "face " << face;
          const float* n = &m.normalValues[3 * normal];
          EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-5);
          // A vertex normal never points into a face of a convex body around it.
          EXPECT_GE(n[0] * cross[0] + n[1] * cross[1] + n[2] * cross[2], 0.0) << "face " << face;
        }
      }
    }
    // The limit picks the spheres and leaves out the tetrahedra with their 4 vertices. On a sphere
    // around (1, 2, 3) the true normal runs from the centre through the vertex; normals made from
    // flat facets only come near it, hence the wide tolerance.
    if (!flat && nV > 100) {
      for (uint32_t i = 0; i < nV; i += 97) {
        const float* p = &in.positions[3 * i];
        expectUnitNear(&m.normalValues[3 * i], p[0] - 1, p[1] - 2, p[2] - 3, 0.03, "radial normal");
      }
    }
  }
}

TEST(U3dFileTest, MeshesThatCannotBeWrittenAreNamed) {
  struct Case {
    const char* what;
    std::vector<float> positions;
    std::vector<uint32_t> faces;
    std::vector<float> colors;
  } cases[] = {
      {"missing vertex", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}, {}},
      {"negative index from the model", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 0xFFFFFFFFu}, {}},
      {"half a face", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1}, {}},
      {"colours short", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {1, 0, 0, 1}},
  };
  // The second case is what an index of -1 becomes when stored unsigned. In the last, 4 colour
  // floats stand against the 12 that three vertices need.
  for (const Case& c : cases) {
    u3d::MeshInput m;
    m.positions = c.positions;
    m.faces = c.faces;
    m.colors = c.colors;
    EXPECT_NE(u3d::checkMesh(m), "") << c.what;
  }
}

// Files written by other programs (placed in the shared test data's u3d folder) decode
// block by block: the containers, the header sizes and every base mesh's faces. The
// faces go through the arithmetic coder's static and adaptive contexts, so this checks
// the coder against files we did not write.
TEST(U3dThirdPartyTest, OtherWritersFilesDecode) {
  KELMAR_REQUIRE_SHARED_TESTDATA();
  const std::filesystem::path dir = testsupport::sharedDataPath("u3d");
  std::vector<std::string> files;
  if (std::filesystem::is_directory(dir))
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".u3d") files.push_back(entry.path().string());
  if (files.empty()) GTEST_SKIP() << "no .u3d files from other writers in " << dir.string();
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string bytes = testsupport::readTestFile(path);
    const ParsedFile f = parseFile(bytes);
    EXPECT_EQ(f.fileSize, bytes.size());
    EXPECT_EQ(f.encoding, 106u);
    // Writers differ in where they end the declarations (some count the header alone).
    EXPECT_GE(f.declarationSize, 36u);
    EXPECT_LE(f.declarationSize, bytes.size());
    // Base meshes are paired with declarations by name. The pointers lead into f.blocks, which
    // must not change while they are in use.
    std::map<std::string, const Block*> declarations;
    for (const Block& b : f.blocks)
      for (const Block& m : b.modifiers)
        if (m.type == u3d::kMeshDeclaration) declarations[b.chainName] = &m;
    int meshes = 0;
    for (const Block& b : f.blocks) {
      if (b.type != u3d::kBaseMeshContinuation) continue;
      const std::string name = BitReader(b.data).readString();
      ASSERT_TRUE(declarations.count(name)) << "no declaration for " << name;
      const DecodedMesh m = decodeMesh(*declarations[name], b);
      EXPECT_EQ(m.positionFaces.size(), 3u * m.faces) << name;
      // Every base position is a corner of some face.
      std::vector<bool> used(m.positions, false);
      // Indices out of range are left out without a message because decodeMesh has already
      // reported them.
      for (uint32_t i : m.positionFaces)
        if (i < used.size()) used[i] = true;
      EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << name;
      ++meshes;
    }
    EXPECT_EQ(meshes, static_cast<int>(declarations.size()));
  }
}

// ---- Export from the model ------------------------------------------------------------

class U3dExportTest : public testsupport::ModelTest {};

TEST_F(U3dExportTest, ModelColoursKeepTheirOrderAndTheAnswerPicksTheNormals) {
  struct Case {
    platform::MessageAnswer answer;
    bool flat;
  } cases[] = {{platform::MessageAnswer::Yes, true}, {platform::MessageAnswer::No, false}};
  for (const Case& c : cases) {
    testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
    gVertexColors = newArrayNoThrow<ColorRGBA>(4);
    gVertexColors[0] = ColorRGBA(1, 0, 0);  // pure red
    gVertexColors[1] = ColorRGBA(0, 1, 0);
    gVertexColors[2] = ColorRGBA(0, 0, 1);
    gVertexColors[3] = ColorRGBA(0.2f, 0.4f, 0.6f, 0.5f);
    platform::testing::clearRecords();
    // One answer is scripted for each export, and the check below expects exactly one question, so
    // neither a skipped nor a second question goes unnoticed.
    platform::testing::script().messageAnswers = {c.answer};
    const std::string path = testsupport::tempDir() + "/model.u3d";
    ASSERT_TRUE(exportU3dFile(path));
    ASSERT_EQ(platform::testing::messages().size(), 1u);
    EXPECT_EQ(platform::testing::messages()[0].caption, "Shading Style?");
    EXPECT_EQ(platform::testing::messages()[0].text, "Flat = Yes   -   Smooth = No");
    EXPECT_EQ(platform::testing::messages()[0].buttons, platform::MessageButtons::YesNo);
    const std::string bytes = testsupport::readTestFile(path);
    const ParsedFile f = parseFile(bytes);
    EXPECT_EQ(f.fileSize, bytes.size());
    const DecodedMesh m = decodeMesh(f);
    EXPECT_EQ(m.positions, 4u);
    EXPECT_EQ(m.faces, 4u);
    EXPECT_EQ(m.normals, 4u);
    // The tetrahedron has 4 faces and 4 vertices, so the count of normals is 4 in both styles and
    // cannot tell them apart. This index can: it is the face's number 1 when flat and vertex 0
    // when smooth.
    EXPECT_EQ(m.normalFaces[3], c.flat ? 1u : 0u) << "second face's first corner";
    // The last vertex had an alpha of 0.5 in the model, yet 1 is expected in the file: the model's
    // transparency is not exported.
    const std::vector<float> rgba = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0.2f, 0.4f, 0.6f, 1};
    EXPECT_EQ(m.colorValues, rgba);
    // The folder must hold the model alone, so a temporary file left behind by the export fails
    // here. The second round writes over the first one's file.
    EXPECT_EQ(testsupport::folderNames(std::filesystem::path(path).parent_path().string()),
              std::vector<std::string>{"model.u3d"});
  }
}

TEST_F(U3dExportTest, RefusalsAndFailedWritesLeaveNoFile) {
  const std::string dir = testsupport::tempDir();
  // No triangles: nothing asked, nothing written.
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
  EXPECT_FALSE(exportU3dFile(dir + "/empty.u3d"));
  EXPECT_TRUE(platform::testing::messages().empty());
  EXPECT_FALSE(std::filesystem::exists(dir + "/empty.u3d"));

  // A triangle naming a missing vertex.
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  // The index is changed behind setModel, after a valid model has been set: 7 names a vertex that
  // a model of three does not have. It is put back before the path checks, so those can fail only
  // because of the path.
  gTriangles[2] = 7;
  EXPECT_FALSE(exportU3dFile(dir + "/broken.u3d"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/broken.u3d"));

  // An unwritable place: a folder that does not exist, and a path that is a folder.
  gTriangles[2] = 2;
  const std::string folder = dir + "/taken.u3d";
  std::filesystem::create_directories(folder);
  for (const std::string& path : {dir + "/no/such/folder/x.u3d", folder}) {
    EXPECT_FALSE(exportU3dFile(path)) << path;
  }
  // A failed export must leave the folder that occupies its path in place and empty, with no
  // partial file inside it or beside it.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"taken.u3d"});
  EXPECT_EQ(testsupport::folderNames(folder), std::vector<std::string>{});
  // The same model goes out to a usable path, which shows that the refusals just above came from
  // the paths and that a failed export does not block the next one.
  EXPECT_TRUE(exportU3dFile(dir + "/fine.u3d"));
}

}  // namespace

// The U3D bit stream writer: block data is a stream of bits packed from the least
// significant bit of each byte, produced by a 16-bit arithmetic coder. Plain values
// (U8 .. U64, F32, strings) go through the coder with a uniform 256-symbol context and
// come out as ordinary little-endian bytes; compressed values use a static context
// (uniform over a given range) or an adaptive context (a histogram that learns the
// values written, with an escape symbol for values not yet seen).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace u3d {

// Context numbers: below kStaticFull an adaptive context, kStaticFull + n a static
// context of n equally likely values 0 .. n-1; at or above kMaxRange (and context 0)
// values are written plainly.
constexpr uint32_t kContextNone = 0;
constexpr uint32_t kStaticFull = 0x400;
constexpr uint32_t kMaxRange = kStaticFull + 0x3FFF;
// An adaptive context halves its counts once their total passes this.
constexpr uint32_t kAdaptiveLimit = 0x1FFF;

inline uint32_t staticContext(uint32_t range) { return kStaticFull + range; }

// Adaptive frequency table of one context: symbol 0 is the escape (count 1 at the
// start), symbol v + 1 stands for the value v. Every coded symbol, the escape included,
// counts once more; a value first written after an escape counts from then on.
class AdaptiveHistogram {
 public:
  uint32_t frequency(uint32_t symbol) const {
    const auto it = counts_.find(symbol);
    return it == counts_.end() ? 0 : it->second;
  }
  uint32_t cumulative(uint32_t symbol) const;  // sum of the frequencies of symbols below
  uint32_t total() const { return total_; }
  void add(uint32_t symbol);
  // The symbol whose cumulative range holds `target` (0 <= target < total()).
  uint32_t symbolAt(uint32_t target) const;

 private:
  std::map<uint32_t, uint32_t> counts_{{0, 1}};  // symbol -> count; 0 is the escape
  uint32_t total_ = 1;
};

// The coder's interval and the rules shared by writer and reader.
struct CoderInterval {
  uint32_t low = 0;
  uint32_t high = 0xFFFF;
  // Narrows the interval to [cum, cum + freq) of `total`.
  void narrow(uint32_t cum, uint32_t freq, uint32_t total) {
    const uint32_t range = high - low + 1;
    high = low + static_cast<uint32_t>((static_cast<uint64_t>(range) * (cum + freq)) / total) - 1;
    low = low + static_cast<uint32_t>((static_cast<uint64_t>(range) * cum) / total);
  }
};

class BitWriter {
 public:
  void writeU8(uint8_t v);
  void writeU16(uint16_t v);
  void writeU32(uint32_t v);
  void writeU64(uint64_t v);
  void writeI32(int32_t v) { writeU32(static_cast<uint32_t>(v)); }
  void writeF32(float v);
  void writeF64(double v);
  // U16 byte count followed by the bytes (names are written as UTF-8).
  void writeString(const std::string& s);
  // A compressed value in `context` (see the context numbers above).
  void writeCompressedU32(uint32_t context, uint32_t value);
  void writeCompressedU16(uint32_t context, uint16_t value);
  void writeCompressedU8(uint32_t context, uint8_t value);
  // Ends the stream (terminates the coder when compressed values were written) and
  // returns its bytes; the writer must not be used afterwards.
  std::string finish();

 private:
  void writeCompressed(uint32_t context, uint32_t value, int plainBytes);
  void encode(uint32_t cum, uint32_t freq, uint32_t total);
  void emitBit(uint32_t bit);
  void emitWithFollow(uint32_t bit);
  AdaptiveHistogram& histogram(uint32_t context);

  CoderInterval interval_;
  uint32_t follow_ = 0;
  bool compressed_ = false;
  std::vector<uint8_t> bytes_;
  uint64_t bitCount_ = 0;
  std::vector<AdaptiveHistogram> histograms_;  // indexed by adaptive context number
};

// Bit-reverses a byte (the coder emits a symbol's high bit first, the stream is packed
// low bit first, so plain bytes are reversed before coding).
inline uint8_t reverseBits8(uint8_t v) {
  v = static_cast<uint8_t>(((v & 0xF0) >> 4) | ((v & 0x0F) << 4));
  v = static_cast<uint8_t>(((v & 0xCC) >> 2) | ((v & 0x33) << 2));
  v = static_cast<uint8_t>(((v & 0xAA) >> 1) | ((v & 0x55) << 1));
  return v;
}

}  // namespace u3d

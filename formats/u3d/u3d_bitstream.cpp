/*
 * Turns integers, floats and strings into bits through one arithmetic coder. Wider plain values
 * are split into bytes for writeU8(), and these bytes and the compressed symbols alike end in
 * encode(), which narrows the shared interval and passes settled bits on to emitBit(). Adaptive
 * contexts keep their counts between calls, so the output depends on the order of writes, and
 * finish() has to come last.
 */
#include "formats/u3d/u3d_bitstream.h"

#include <cstring>

namespace u3d {

uint32_t AdaptiveHistogram::cumulative(uint32_t symbol) const {
  uint32_t sum = 0;
  for (auto it = counts_.begin(); it != counts_.end() && it->first < symbol; ++it) sum += it->second;
  return sum;
}

void AdaptiveHistogram::add(uint32_t symbol) {
  ++counts_[symbol];
  ++total_;
  // Halving sets in at a total of 0x2000. A count of 1 drops to 0, so that value needs the escape
  // again; the total is summed afresh because each count rounds down separately.
  if (total_ > kAdaptiveLimit) {
    total_ = 0;
    for (auto& entry : counts_) {
      entry.second >>= 1;
      if (entry.first == 0 && entry.second == 0) entry.second = 1;  // the escape stays codable
      total_ += entry.second;
    }
  }
}

uint32_t AdaptiveHistogram::symbolAt(uint32_t target) const {
  uint32_t sum = 0;
  for (const auto& entry : counts_) {
    // Entries with a zero count leave the sum unchanged and are never chosen. With counts {0: 2,
    // 6: 1}, targets 0 and 1 give symbol 0 and target 2 gives symbol 6.
    sum += entry.second;
    if (target < sum) return entry.first;
  }
  return 0;  // not reached for a target below total()
}

void BitWriter::emitBit(uint32_t bit) {
  const uint64_t byte = bitCount_ >> 3;
  if (byte >= bytes_.size()) bytes_.push_back(0);
  if (bit) bytes_[byte] = static_cast<uint8_t>(bytes_[byte] | (1u << (bitCount_ & 7)));
  ++bitCount_;
}

void BitWriter::emitWithFollow(uint32_t bit) {
  emitBit(bit);
  for (; follow_ > 0; --follow_) emitBit(bit ^ 1u);
}

void BitWriter::encode(uint32_t cum, uint32_t freq, uint32_t total) {
  interval_.narrow(cum, freq, total);
  uint32_t& low = interval_.low;
  uint32_t& high = interval_.high;
  for (;;) {
    if (high < 0x8000) {
      emitWithFollow(0);
    } else if (low >= 0x8000) {
      emitWithFollow(1);
      low -= 0x8000;
      high -= 0x8000;
    } else if (low >= 0x4000 && high < 0xC000) {
      // The interval straddles the middle, so the next bit is still open, but the one after it
      // must be its opposite; follow_ counts these owed bits until emitWithFollow() pays them.
      ++follow_;
      low -= 0x4000;
      high -= 0x4000;
    } else {
      break;
    }
    low = 2 * low;
    high = 2 * high + 1;
  }
}

// From the full interval this emits exactly eight bits: 1 reverses to 0x80, the interval becomes
// 0x8000..0x80FF, and a 1 and seven 0s restore it to 0..0xFFFF.
void BitWriter::writeU8(uint8_t v) { encode(reverseBits8(v), 1, 256); }

void BitWriter::writeU16(uint16_t v) {
  writeU8(static_cast<uint8_t>(v & 0xFF));
  writeU8(static_cast<uint8_t>(v >> 8));
}

void BitWriter::writeU32(uint32_t v) {
  writeU16(static_cast<uint16_t>(v & 0xFFFF));
  writeU16(static_cast<uint16_t>(v >> 16));
}

void BitWriter::writeU64(uint64_t v) {
  writeU32(static_cast<uint32_t>(v & 0xFFFFFFFFu));
  writeU32(static_cast<uint32_t>(v >> 32));
}

void BitWriter::writeF32(float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  writeU32(bits);
}

void BitWriter::writeF64(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  writeU64(bits);
}

void BitWriter::writeString(const std::string& s) {
  const size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
  writeU16(static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) writeU8(static_cast<uint8_t>(s[i]));
}

AdaptiveHistogram& BitWriter::histogram(uint32_t context) {
  if (context >= histograms_.size()) histograms_.resize(context + 1);
  return histograms_[context];
}

void BitWriter::writeCompressed(uint32_t context, uint32_t value, int plainBytes) {
  auto writePlain = [&](uint32_t v) {
    if (plainBytes == 1) writeU8(static_cast<uint8_t>(v));
    else if (plainBytes == 2) writeU16(static_cast<uint16_t>(v));
    else writeU32(v);
  };
  if (context == kContextNone || context >= kMaxRange) {
    writePlain(value);
    return;
  }
  compressed_ = true;
  if (context >= kStaticFull) {
    // Callers keep values inside the context's range; one outside it cannot be coded
    // and goes out plainly (a reader will not recover it).
    const uint32_t range = context - kStaticFull;
    if (value < range) encode(value, 1, range);
    else writePlain(value);
    return;
  }
  AdaptiveHistogram& h = histogram(context);
  const uint32_t symbol = value + 1;
  // 0xFFFFFFFF is excluded because its symbol wraps to 0, the escape. In a fresh context, 5 codes
  // the escape as (0, 1, 1) and goes out plainly, leaving counts {0: 2, 6: 1}; a second 5 is coded
  // as (2, 1, 3).
  if (value != 0xFFFFFFFFu && h.frequency(symbol) > 0) {
    encode(h.cumulative(symbol), h.frequency(symbol), h.total());
    h.add(symbol);
  } else {
    encode(0, h.frequency(0), h.total());  // escape, then the value itself
    h.add(0);
    writePlain(value);
    if (value != 0xFFFFFFFFu) h.add(symbol);
  }
}

void BitWriter::writeCompressedU32(uint32_t context, uint32_t value) { writeCompressed(context, value, 4); }
void BitWriter::writeCompressedU16(uint32_t context, uint16_t value) { writeCompressed(context, value, 2); }
void BitWriter::writeCompressedU8(uint32_t context, uint8_t value) { writeCompressed(context, value, 1); }

std::string BitWriter::finish() {
  // Plain bytes alone leave the interval full and no bits owed, so such a stream needs no ending.
  if (compressed_) {
    // Two more bits fix a value inside the final interval whatever bits follow.
    ++follow_;
    emitWithFollow(interval_.low < 0x4000 ? 0 : 1);
  }
  return std::string(bytes_.begin(), bytes_.end());
}

}  // namespace u3d

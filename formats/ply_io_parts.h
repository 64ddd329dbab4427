// Pieces shared by the three parts of the PLY element library (ply_header.cpp: the
// header grammar and record layout; ply_body.cpp: the general body reader;
// ply_fast_paths.cpp: the side-by-side paths for large bodies): value conversion, the
// word cursor, the conversion plans and the buffered body. Not for use outside them.
#pragma once

#include "formats/ply_io.h"

#include "core/parallel.h"
#include "platform/platform.h"

#include "formats/number_scan.h"
#include "formats/text_scan.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ply_internal {

// The first buffer holds the header and small bodies; a large body grows it to its window.
// Kept small: every page of it is touched before the first record is read.
inline constexpr std::size_t kBufferBytes = 64u << 10;
inline constexpr std::size_t kMaxLineChars = 4094;
// Bodies of a stream whose size is unknown may not make the buffer grow beyond this.
inline constexpr std::size_t kMaxUnknownItemBytes = 256u << 20;

// Large bodies are converted in windows of this many bytes, each cut into parts converted
// side by side; a part holds at least this many records.
inline constexpr std::size_t kDefaultWindowBytes = 16u << 20;
inline constexpr long long kDefaultRecordsPerPart = 1 << 13;
// A read from the file is cut into pieces of at least this many bytes read side by side.
inline constexpr long long kDefaultBytesPerRead = 1 << 20;
extern bool gFastPaths;
extern std::size_t gWindowBytes;
extern long long gRecordsPerPart;
extern long long gBytesPerRead;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr bool kHostBigEndian = true;
#else
inline constexpr bool kHostBigEndian = false;
#endif

inline constexpr int kTypeSizes[9] = {0, 1, 2, 4, 1, 2, 4, 4, 8};

inline bool validType(int code) { return code >= kPlyInt8 && code <= kPlyFloat64; }

// One converted item: its signed, unsigned and floating values.
struct Item {
  long long i = 0;
  unsigned long long u = 0;
  double d = 0.0;
};

inline long long truncateToInteger(double d) {
  if (d != d) return 0;
  if (d >= 9.2e18) return LLONG_MAX;
  if (d <= -9.2e18) return LLONG_MIN;
  return static_cast<long long>(d);
}

inline Item fromSigned(long long v) {
  Item it;
  it.i = v;
  it.u = static_cast<unsigned long long>(v);
  it.d = static_cast<double>(v);
  return it;
}

inline Item fromDouble(double v) {
  Item it;
  it.d = v;
  it.i = truncateToInteger(v);
  it.u = static_cast<unsigned long long>(it.i);
  return it;
}

template <class T>
inline T loadRaw(const unsigned char* p, bool swap) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if (swap) {
    if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    if constexpr (sizeof(T) == 4) v = static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
    if constexpr (sizeof(T) == 8) v = static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
  }
  return v;
}

inline float loadFloat(const unsigned char* p, bool swap) {
  uint32_t bits = loadRaw<uint32_t>(p, swap);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline double loadDouble(const unsigned char* p, bool swap) {
  uint64_t bits = loadRaw<uint64_t>(p, swap);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// get_binary_item: the type is valid (checked when the element's plan is made).
inline Item binaryItem(const unsigned char* p, int type, bool swap) {
  switch (type) {
    case kPlyInt8: return fromSigned(static_cast<int8_t>(p[0]));
    case kPlyInt16: return fromSigned(loadRaw<int16_t>(p, swap));
    case kPlyInt32: return fromSigned(loadRaw<int32_t>(p, swap));
    case kPlyUint8: return fromSigned(p[0]);
    case kPlyUint16: return fromSigned(loadRaw<uint16_t>(p, swap));
    case kPlyUint32: return fromSigned(loadRaw<uint32_t>(p, swap));
    case kPlyFloat32: return fromDouble(loadFloat(p, swap));
    default: return fromDouble(loadDouble(p, swap));
  }
}

inline bool parseInteger(const char* first, const char* last, long long* out);

// The common decimal forms through the fast scanner: true, with *stop where the number
// ends, when one rounding step gives the value exactly (as from_chars would give it).
inline bool parsePlainDecimal(const char* first, const char* last, double* out, const char** stop) {
  number_scan::Decimal d;
  const char* end = number_scan::scanDecimal(first, last, d);
  if (!end || !number_scan::exactDouble(d, *out)) return false;
  *stop = end;
  return true;
}

// get_ascii_item: false when the word does not start with a number of the type.
inline bool asciiItem(std::string_view word, int type, Item* out) {
  const char* first = word.data();
  const char* last = first + word.size();
  if (first != last && *first == '+') ++first;
  if (type == kPlyFloat32 || type == kPlyFloat64) {
    double d = 0.0;
    const char* stop = nullptr;
    if (parsePlainDecimal(first, last, &d, &stop) && stop == last) {
      *out = fromDouble(d);
      return true;
    }
    // The rule of every text reader: a number too small reads as the nearest value, one too
    // large is no value.
    if (scanRealPrefix(first, last, d, &stop) != NumberRead::Ok) return false;
    if (type == kPlyFloat32 && std::isfinite(d) && std::isinf(static_cast<float>(d))) {
      // The double narrowed would be infinity: the float read decides between the largest
      // float (a number within its last half step) and no value.
      float f = 0;
      if (scanRealPrefix(first, last, f, &stop) != NumberRead::Ok) return false;
      d = f;
    }
    *out = fromDouble(d);
    return true;
  }
  long long v = 0;
  if (!parseInteger(first, last, &v)) return false;
  *out = fromSigned(v);
  return true;
}

// Decimal integer: a prefix of the text, as the C library reads it. False when no digit
// starts it or the value overflows.
inline bool parseInteger(const char* first, const char* last, long long* out) {
  if (first != last && *first == '+') ++first;
  bool negative = false;
  if (first != last && *first == '-') {
    negative = true;
    ++first;
  }
  if (first == last || static_cast<unsigned char>(*first - '0') > 9) return false;
  unsigned long long v = 0;
  for (; first != last && static_cast<unsigned char>(*first - '0') <= 9; ++first) {
    if (v > (ULLONG_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<unsigned>(*first - '0');
  }
  if (v > static_cast<unsigned long long>(LLONG_MAX) + (negative ? 1 : 0)) return false;
  *out = negative ? static_cast<long long>(0ULL - v) : static_cast<long long>(v);
  return true;
}

// store_item: narrows the value to the width of the type.
inline void storeItem(unsigned char* dst, int type, const Item& v) {
  switch (type) {
    case kPlyInt8: { int8_t x = static_cast<int8_t>(v.i); std::memcpy(dst, &x, 1); break; }
    case kPlyInt16: { int16_t x = static_cast<int16_t>(v.i); std::memcpy(dst, &x, 2); break; }
    case kPlyInt32: { int32_t x = static_cast<int32_t>(v.i); std::memcpy(dst, &x, 4); break; }
    case kPlyUint8: { uint8_t x = static_cast<uint8_t>(v.u); std::memcpy(dst, &x, 1); break; }
    case kPlyUint16: { uint16_t x = static_cast<uint16_t>(v.u); std::memcpy(dst, &x, 2); break; }
    case kPlyUint32: { uint32_t x = static_cast<uint32_t>(v.u); std::memcpy(dst, &x, 4); break; }
    case kPlyFloat32: {
      float x;
      if (v.d > FLT_MAX) x = HUGE_VALF;
      else if (v.d < -FLT_MAX) x = -HUGE_VALF;
      else x = static_cast<float>(v.d);
      std::memcpy(dst, &x, 4);
      break;
    }
    case kPlyFloat64: std::memcpy(dst, &v.d, 8); break;
    default: break;
  }
}

// store_item of a floating value: a float target takes it without the integer forms.
inline void storeDouble(unsigned char* dst, int type, double d) {
  if (type != kPlyFloat32) return storeItem(dst, type, fromDouble(d));
  float x;
  if (d > FLT_MAX) x = HUGE_VALF;
  else if (d < -FLT_MAX) x = -HUGE_VALF;
  else x = static_cast<float>(d);
  std::memcpy(dst, &x, 4);
}

inline bool isBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ' &&
         (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\0');
}

// Cuts a line into words at runs of blanks; a word starting with a double quote runs to
// the next double quote (or the end of the line) and may hold blanks.
inline void splitWords(std::string_view line, std::vector<std::string_view>* words) {
  words->clear();
  std::size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) break;
    if (line[i] == '"') {
      std::size_t start = ++i;
      while (i < n && line[i] != '"') ++i;
      words->emplace_back(line.data() + start, i - start);
      if (i < n) ++i;
    } else {
      std::size_t start = i;
      while (i < n && !isBlank(line[i])) ++i;
      words->emplace_back(line.data() + start, i - start);
    }
  }
}

// Walks the words of one line (quoted words as splitWords cuts them).
struct WordCursor {
  const char* p;
  const char* end;
  bool next(std::string_view* word) {
    while (p < end && isBlank(*p)) ++p;
    if (p >= end) return false;
    if (*p == '"') {
      const char* start = ++p;
      while (p < end && *p != '"') ++p;
      *word = std::string_view(start, static_cast<std::size_t>(p - start));
      if (p < end) ++p;
      return true;
    }
    const char* start = p;
    while (p < end && !isBlank(*p)) ++p;
    *word = std::string_view(start, static_cast<std::size_t>(p - start));
    return true;
  }
  // Skips blanks; false at the end of the line.
  bool skipBlanks() {
    while (p < end && isBlank(*p)) ++p;
    return p < end;
  }
  // A plain decimal number that fills the next word, read in place.
  bool nextPlainDecimal(double* out) {
    if (!skipBlanks() || *p == '"') return false;
    const char* stop = nullptr;
    if (!parsePlainDecimal(p, end, out, &stop) || (stop != end && !isBlank(*stop))) return false;
    p = stop;
    return true;
  }
  // The same for a float target: the float that the word's correctly rounded double
  // narrows to (what the general path stores), also for the long forms of up to 19
  // significant digits (17 from writers that keep every bit of a double) whose double is
  // not exact, as long as no float rounding boundary lies near the value.
  bool nextPlainFloat(float* out) {
    if (!skipBlanks() || *p == '"') return false;
    number_scan::Decimal d;
    const char* stop = number_scan::scanDecimal(p, end, d);
    if (!stop || (stop != end && !isBlank(*stop))) return false;
    double exact;
    if (number_scan::exactDouble(d, exact)) {
      *out = exact > FLT_MAX ? HUGE_VALF : exact < -FLT_MAX ? -HUGE_VALF : static_cast<float>(exact);
    } else if (!number_scan::nearestFloat(d, *out)) {
      return false;
    }
    p = stop;
    return true;
  }
  // The same for a value that is dropped: the word is checked as the general path checks
  // it (any form it reads as a finite number, within double's range), without working out
  // its value.
  bool skipPlainDecimal() {
    if (!skipBlanks() || *p == '"') return false;
    number_scan::Decimal d;
    const char* stop = number_scan::scanDecimal(p, end, d);
    if (!stop || (stop != end && !isBlank(*stop))) return false;
    if (d.mantissa != 0 && (d.exponent < -22 || d.exponent > 22)) return false;
    p = stop;
    return true;
  }
  // Most words the rest of the line can still hold.
  long long wordsLeft() const { return (end - p + 1) / 2; }
};

// Integer word read in place (its prefix, as the C library reads it); false when the next
// word does not start with one.
inline bool nextInteger(WordCursor& words, long long* out) {
  if (!words.skipBlanks() || *words.p == '"') return false;
  const char* q = number_scan::scanInteger(words.p, words.end, *out);
  if (!q) return false;  // long forms go through the general reader
  while (q != words.end && !isBlank(*q)) ++q;  // the rest of the word is not read, as atoi does
  words.p = q;
  return true;
}

// Conversion plan of one property, made when reading of its element starts.
struct PropertyPlan {
  int kind = kPlyScalar;
  int ext = 0, in = 0, countExt = 0, countIn = 0;
  int offset = 0, countOffset = 0, capacity = 0;
  int target = 0;  // 0 dropped, 1 caller's record, 2 extra block
};

struct ElementPlan {
  bool valid = false;
  bool fixed = false;        // binary records of one size (scalars only)
  int recordBytes = 0;
  int otherOffset = -1;
  int otherSize = 0;
  std::vector<PropertyPlan> properties;
};


// Failures set reader->error (and print it); false.
bool fail(PlyReader* reader, const std::string& text);
unsigned char* allocateBlock(PlyReader* reader, long long bytes);
ElementPlan& planFor(PlyReader* reader, int index);
bool readInstance(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* record);
bool readBinaryInstance(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* record,
                        unsigned char* other);
bool parseAsciiLine(PlyReader* reader, int index, const ElementPlan& plan, std::string_view line,
                    unsigned char* record, unsigned char* other, std::string* why);

// The fast paths (ply_fast_paths.cpp).
bool readFixedRecords(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* records,
                      std::size_t stride, long long count);
bool readListRecords(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* records,
                     std::size_t stride, long long count);
bool parsesInPlace(const ElementPlan& plan);
bool readAsciiRecords(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* records,
                      std::size_t stride, long long count);

}  // namespace ply_internal

struct PlyReader::Body {
  std::FILE* stream = nullptr;
  // Grown without a zero pass: every byte used is first read from the stream.
  std::vector<unsigned char, DefaultInitAllocator<unsigned char>> buffer;
  std::size_t pos = 0, end = 0;
  bool eof = false;
  long long streamRemaining = -1;  // bytes still in the stream, -1 unknown
  int bodyElement = 0;             // element the body is at
  long long bodyInstance = 0;      // next instance of that element
  std::vector<ply_internal::ElementPlan> plans;
  std::vector<std::string_view> words;

  std::size_t available() const { return end - pos; }

  // Reads up to n bytes from the stream. A large read of a file of known size is cut into
  // pieces read side by side at their offsets (the copies out of the system's cache then
  // run on every core); the stream is moved past them afterwards, as one fread would.
  std::size_t readStream(unsigned char* dst, std::size_t n) {
    const long long piece = ply_internal::gBytesPerRead;
    const bool split = ply_internal::gFastPaths && streamRemaining >= 0 && static_cast<long long>(n) >= 2 * piece;
    const long long at = split ? std::ftell(stream) : -1;
    if (at < 0) return std::fread(dst, 1, n, stream);
    std::vector<std::size_t> got(static_cast<std::size_t>(rangeCount(static_cast<long long>(n), piece)));
    forEachRangeIn(static_cast<long long>(n), static_cast<int>(got.size()), [&](int k, long long first, long long last) {
      got[static_cast<std::size_t>(k)] =
          platform::readFileAt(stream, at + first, dst + first, static_cast<std::size_t>(last - first));
    });
    // Bytes read without a gap from the start; a short piece ends them.
    std::size_t whole = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
      whole += got[k];
      const long long first = static_cast<long long>(n) * static_cast<long long>(k) / static_cast<long long>(got.size());
      const long long last = static_cast<long long>(n) * static_cast<long long>(k + 1) / static_cast<long long>(got.size());
      if (static_cast<long long>(got[k]) < last - first) break;
    }
    if (std::fseek(stream, static_cast<long>(at + static_cast<long long>(whole)), SEEK_SET) != 0) return 0;
    return whole;
  }

  // Bytes left to read, the buffered ones included (very large when unknown).
  long long bytesLeft() const {
    return static_cast<long long>(available()) + (streamRemaining >= 0 ? streamRemaining : (1LL << 60));
  }

  void refill() {
    if (pos > 0) {
      std::memmove(buffer.data(), buffer.data() + pos, end - pos);
      end -= pos;
      pos = 0;
    }
    while (!eof && end < buffer.size()) {
      std::size_t got = readStream(buffer.data() + end, buffer.size() - end);
      end += got;
      if (streamRemaining >= 0) streamRemaining = streamRemaining > static_cast<long long>(got)
                                                      ? streamRemaining - static_cast<long long>(got) : 0;
      if (got == 0) eof = true;
      else break;
    }
  }

  // Makes n bytes available at pos; false when the stream ends before.
  bool ensure(std::size_t n) {
    if (available() >= n) return true;
    if (static_cast<long long>(n) > bytesLeft()) return false;
    if (n > buffer.size()) {
      if (streamRemaining < 0 && n > ply_internal::kMaxUnknownItemBytes) return false;
      buffer.resize(n);
    }
    while (available() < n && !eof) refill();
    return available() >= n;
  }

  // Brings up to a window of the rest of the body into the buffer (less at its end).
  void fillWindow() {
    const std::size_t want = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(ply_internal::gWindowBytes), bytesLeft()));
    // Refilled only once half of it has been used, so a run of records that must be read
    // one by one does not move the buffer again and again.
    if (2 * available() >= want) return;
    if (buffer.size() < want) {
      // A window is a big block even for a body of a few megabytes: its pages are then
      // large ones, a few faults instead of one per 4 KB.
      if (buffer.capacity() < want) buffer.reserve(std::max(want, platform::kLargeBlockBytes));
      buffer.resize(want);
    }
    ensure(want);
  }

  // 1 a line, 0 end of the stream, -1 a line longer than ply_internal::kMaxLineChars.
  int readLine(std::string_view* line) {
    std::size_t searched = 0;
    for (;;) {
      const unsigned char* start = buffer.data() + pos;
      const void* nl = std::memchr(start + searched, '\n', available() - searched);
      if (nl) {
        std::size_t len = static_cast<const unsigned char*>(nl) - start;
        if (len > 0 && start[len - 1] == '\r') --len;
        if (len > ply_internal::kMaxLineChars) return -1;
        *line = std::string_view(reinterpret_cast<const char*>(start), len);
        pos += static_cast<const unsigned char*>(nl) - start + 1;
        return 1;
      }
      searched = available();
      if (searched > ply_internal::kMaxLineChars + 1) return -1;
      if (eof) {
        if (searched == 0) return 0;
        *line = std::string_view(reinterpret_cast<const char*>(start), searched);
        pos = end;
        return 1;
      }
      refill();
    }
  }
};

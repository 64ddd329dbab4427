// PLY element library: header grammar, record layout and body reading.
#include "formats/ply_io.h"

#include "core/parallel.h"
#include "formats/number_scan.h"
#include "formats/text_scan.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>

namespace {

// Starting size of the read buffer, 1048576 bytes. ensure and fillWindow enlarge it when one item
// or a window needs more.
constexpr std::size_t kBufferBytes = 1u << 20;
// Counts the characters without the line end and holds for header lines and ASCII body lines
// alike. The read buffer must be at least two bytes larger, or readLine could not recognise an
// overlong line.
constexpr std::size_t kMaxLineChars = 4094;
// Bodies of a stream whose size is unknown may not make the buffer grow beyond this.
constexpr std::size_t kMaxUnknownItemBytes = 256u << 20;

// Large bodies are converted in windows of this many bytes, each cut into parts converted
// side by side; a part holds at least this many records.
constexpr std::size_t kDefaultWindowBytes = 16u << 20;
constexpr long long kDefaultRecordsPerPart = 1 << 13;
// These three settings are shared by the readers of the whole process and are read without
// locking, so ply_set_fast_paths must not run while a body is being read.
bool gFastPaths = true;
std::size_t gWindowBytes = kDefaultWindowBytes;
long long gRecordsPerPart = kDefaultRecordsPerPart;

// Parts for a run of records: one per core, each at least gRecordsPerPart long.
int partsFor(long long records) { return rangeCount(records, gRecordsPerPart); }

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kHostBigEndian = true;
#else
constexpr bool kHostBigEndian = false;
#endif

const char* const kTypeNames[9] = {"invalid", "int8", "int16", "int32", "uint8", "uint16", "uint32", "float32",
                                   "float64"};
const char* const kOldTypeNames[9] = {"invalid", "char", "short", "int", "uchar", "ushort", "uint", "float",
                                      "double"};
// Indexed by type code. The invalid code has size 0, so it must be ruled out before a size is used
// as a divisor, as the list length check does.
const int kTypeSizes[9] = {0, 1, 2, 4, 1, 2, 4, 4, 8};

bool validType(int code) { return code >= kPlyInt8 && code <= kPlyFloat64; }

// One converted item: its signed, unsigned and floating values.
struct Item {
  // storeItem picks the member by the target type: i for signed integers, u for unsigned ones, d
  // for floats. Whoever makes an Item from a value therefore fills in all three.
  long long i = 0;
  unsigned long long u = 0;
  double d = 0.0;
};

// Converting a double outside the range of long long is undefined in C++, so NaN becomes 0 and
// values from 9.2e18 on are clamped, a little below 2^63, which is about 9.223e18. Within the
// range the fraction is cut off: -2.7 gives -2.
long long truncateToInteger(double d) {
  if (d != d) return 0;
  if (d >= 9.2e18) return LLONG_MAX;
  if (d <= -9.2e18) return LLONG_MIN;
  return static_cast<long long>(d);
}

Item fromSigned(long long v) {
  Item it;
  it.i = v;
  it.u = static_cast<unsigned long long>(v);
  it.d = static_cast<double>(v);
  return it;
}

Item fromDouble(double v) {
  Item it;
  it.d = v;
  it.i = truncateToInteger(v);
  // Going through the signed value makes negative numbers wrap instead of being undefined: -1.0
  // gives all bits set, which storeItem writes as 255 into a uint8.
  it.u = static_cast<unsigned long long>(it.i);
  return it;
}

template <class T>
T loadRaw(const unsigned char* p, bool swap) {
  T v;
  // Values in the body start at arbitrary byte positions, so they are copied out; reading through
  // a cast pointer would require alignment. One-byte types fall through the swaps unchanged.
  std::memcpy(&v, p, sizeof v);
  if (swap) {
    if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    if constexpr (sizeof(T) == 4) v = static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
    if constexpr (sizeof(T) == 8) v = static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
  }
  return v;
}

float loadFloat(const unsigned char* p, bool swap) {
  // The swap is done on the integer bits, so bytes in the wrong order are not held in a float
  // variable, where a copy could alter them.
  uint32_t bits = loadRaw<uint32_t>(p, swap);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

double loadDouble(const unsigned char* p, bool swap) {
  uint64_t bits = loadRaw<uint64_t>(p, swap);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// get_binary_item: the type is valid (checked when the element's plan is made).
Item binaryItem(const unsigned char* p, int type, bool swap) {
  switch (type) {
    case kPlyInt8: return fromSigned(static_cast<int8_t>(p[0]));
    case kPlyInt16: return fromSigned(loadRaw<int16_t>(p, swap));
    case kPlyInt32: return fromSigned(loadRaw<int32_t>(p, swap));
    case kPlyUint8: return fromSigned(p[0]);
    case kPlyUint16: return fromSigned(loadRaw<uint16_t>(p, swap));
    // A uint32 fits in a long long and in a double, so 4294967295 keeps its value in the three
    // members.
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
bool asciiItem(std::string_view word, int type, Item* out) {
  const char* first = word.data();
  const char* last = first + word.size();
  if (first != last && *first == '+') ++first;
  if (type == kPlyFloat32 || type == kPlyFloat64) {
    double d = 0.0;
    const char* stop = nullptr;
    // The quick result counts when the number fills the word. Otherwise from_chars decides, and it
    // accepts a numeric beginning: "1.5x" reads as 1.5, while "x1.5" fails.
    if (parsePlainDecimal(first, last, &d, &stop) && stop == last) {
      *out = fromDouble(d);
      return true;
    }
    auto r = std::from_chars(first, last, d);
    if (r.ptr == first || r.ec == std::errc::invalid_argument) return false;
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is not a value a file can mean.
      std::string_view text(first, static_cast<std::size_t>(r.ptr - first));
      // from_chars reports the same error for both directions, so the sign of the exponent in the
      // text tells them apart: "1e-400" becomes 0 and "1e400" is refused.
      if (text.find("e-") == std::string_view::npos && text.find("E-") == std::string_view::npos) return false;
      d = 0.0;
    }
    *out = fromDouble(d);
    return true;
  }
  // Integer types take the integer at the start of the word, so "3.7" gives 3. Whether the value
  // fits the type is not tested here; storeItem narrows it.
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
  // One unsigned comparison covers both ends: a character below '0' wraps to a large value and
  // fails like one above '9'.
  if (first == last || static_cast<unsigned char>(*first - '0') > 9) return false;
  unsigned long long v = 0;
  for (; first != last && static_cast<unsigned char>(*first - '0') <= 9; ++first) {
    // Tested before multiplying, because above 1844674407370955160 the next step, v * 10 + 9 at
    // worst, might not fit in 64 bits.
    if (v > (ULLONG_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<unsigned>(*first - '0');
  }
  // The negative range reaches one further: -9223372036854775808 is accepted and
  // 9223372036854775808 is not. Negation is done on the unsigned value because that magnitude has
  // no positive signed form.
  if (v > static_cast<unsigned long long>(LLONG_MAX) + (negative ? 1 : 0)) return false;
  *out = negative ? static_cast<long long>(0ULL - v) : static_cast<long long>(v);
  return true;
}

// store_item: narrows the value to the width of the type.
void storeItem(unsigned char* dst, int type, const Item& v) {
  // Integers wrap and are not clamped: 300 stored as uint8 gives 44. Copying with memcpy allows
  // dst to lie at an unaligned offset. A code outside the list writes nothing.
  switch (type) {
    case kPlyInt8: { int8_t x = static_cast<int8_t>(v.i); std::memcpy(dst, &x, 1); break; }
    case kPlyInt16: { int16_t x = static_cast<int16_t>(v.i); std::memcpy(dst, &x, 2); break; }
    case kPlyInt32: { int32_t x = static_cast<int32_t>(v.i); std::memcpy(dst, &x, 4); break; }
    case kPlyUint8: { uint8_t x = static_cast<uint8_t>(v.u); std::memcpy(dst, &x, 1); break; }
    case kPlyUint16: { uint16_t x = static_cast<uint16_t>(v.u); std::memcpy(dst, &x, 2); break; }
    case kPlyUint32: { uint32_t x = static_cast<uint32_t>(v.u); std::memcpy(dst, &x, 4); break; }
    case kPlyFloat32: {
      float x;
      // Converting a double beyond the float range is undefined in C++, so it is set to infinity
      // by hand. NaN fails both comparisons and stays NaN through the cast.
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

// The first comparison settles printable characters at once. The carriage return counts as a
// blank, which takes care of one left at the end of a last line without a newline.
inline bool isBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ' &&
         (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\0');
}

// Cuts a line into words at runs of blanks; a word starting with a double quote runs to
// the next double quote (or the end of the line) and may hold blanks.
void splitWords(std::string_view line, std::vector<std::string_view>* words) {
  // The words are views into the line and last as long as its bytes stay in place. The line a "b
  // c" d gives three words, the second being b c without its quotes.
  words->clear();
  std::size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) break;
    if (line[i] == '"') {
      // Two quotes with nothing between them give an empty word, so an empty string still counts
      // as a value of its line.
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
  // p moves forward and stops at end. When reading a number in place fails, blanks may have been
  // passed but the word itself has not, so the caller can fetch it again with next.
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
    // The number has to end at a blank or at the line's end. For "1.5x" this returns false with p
    // still on the 1, and the general way then decides.
    if (!parsePlainDecimal(p, end, out, &stop) || (stop != end && !isBlank(*stop))) return false;
    p = stop;
    return true;
  }
  // Most words the rest of the line can still hold.
  long long wordsLeft() const { return (end - p + 1) / 2; }
};

// Integer word read in place (its prefix, as the C library reads it); false when the next
// word does not start with one.
bool nextInteger(WordCursor& words, long long* out) {
  if (!words.skipBlanks() || *words.p == '"') return false;
  const char* q = number_scan::scanInteger(words.p, words.end, *out);
  if (!q) return false;  // long forms go through the general reader
  while (q != words.end && !isBlank(*q)) ++q;  // the rest of the word is not read, as atoi does
  words.p = q;
  return true;
}

// Conversion plan of one property, made when reading of its element starts.
struct PropertyPlan {
  // ext and countExt describe the bytes in the file, in and countIn those in the record. A
  // capacity of 0 means that a list gets an array of its own and the record holds its address.
  int kind = kPlyScalar;
  int ext = 0, in = 0, countExt = 0, countIn = 0;
  int offset = 0, countOffset = 0, capacity = 0;
  int target = 0;  // 0 dropped, 1 caller's record, 2 extra block
};

// A flat copy of what the reading loops need from the element's description. It is rebuilt when
// valid is false, so code that changes offsets, types or claims has to clear that flag.
struct ElementPlan {
  bool valid = false;
  bool fixed = false;        // binary records of one size (scalars only)
  // Size in the file, dropped properties included: three float32 and three uint8 give 15 even if
  // the caller asked for x alone. It describes a whole record only when fixed is true.
  int recordBytes = 0;
  int otherOffset = -1;
  int otherSize = 0;
  std::vector<PropertyPlan> properties;
};

}  // namespace

// The unread buffered bytes are those from pos up to end. Between reads, bodyElement and
// bodyInstance tell which record begins at pos, so code that moves pos over a record has to see
// that bodyInstance follows.
struct PlyReader::Body {
  std::FILE* stream = nullptr;
  std::vector<unsigned char> buffer;
  std::size_t pos = 0, end = 0;
  bool eof = false;
  long long streamRemaining = -1;  // bytes still in the stream, -1 unknown
  int bodyElement = 0;             // element the body is at
  long long bodyInstance = 0;      // next instance of that element
  std::vector<ElementPlan> plans;
  std::vector<std::string_view> words;

  std::size_t available() const { return end - pos; }

  // Bytes left to read, the buffered ones included (very large when unknown).
  long long bytesLeft() const {
    // For a stream of unknown size, 2^60 stands for "enough", so length checks based on it let
    // ordinary counts pass; ensure then applies a bound of its own.
    return static_cast<long long>(available()) + (streamRemaining >= 0 ? streamRemaining : (1LL << 60));
  }

  // Moves the unread bytes to the front and reads more behind them. Pointers and views into the
  // buffer no longer hold afterwards. A buffer already full of unread bytes gains nothing, so the
  // caller has to enlarge it first.
  void refill() {
    if (pos > 0) {
      std::memmove(buffer.data(), buffer.data() + pos, end - pos);
      end -= pos;
      pos = 0;
    }
    while (!eof && end < buffer.size()) {
      std::size_t got = std::fread(buffer.data() + end, 1, buffer.size() - end, stream);
      end += got;
      // Held at 0 if the stream delivers more than was measured, because a negative value would
      // mean an unknown size.
      if (streamRemaining >= 0) streamRemaining = streamRemaining > static_cast<long long>(got)
                                                      ? streamRemaining - static_cast<long long>(got) : 0;
      // A read of 0 bytes marks the end. After a successful one the loop stops, and the caller
      // decides whether it needs another.
      if (got == 0) eof = true;
      else break;
    }
  }

  // Makes n bytes available at pos; false when the stream ends before.
  bool ensure(std::size_t n) {
    if (available() >= n) return true;
    // Refused before the buffer is enlarged, so a corrupt length in a file of known size cannot
    // ask for more memory than the file has bytes.
    if (static_cast<long long>(n) > bytesLeft()) return false;
    if (n > buffer.size()) {
      // Without a known size nothing else limits the request, so one that would enlarge the buffer
      // beyond 268435456 bytes fails here.
      if (streamRemaining < 0 && n > kMaxUnknownItemBytes) return false;
      buffer.resize(n);
    }
    while (available() < n && !eof) refill();
    return available() >= n;
  }

  // Brings up to a window of the rest of the body into the buffer (less at its end).
  void fillWindow() {
    // With the default window of 16 MiB and 40 MiB left, want is 16 MiB, and the buffer is topped
    // up once fewer than 8 MiB of it are unread.
    const std::size_t want = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(gWindowBytes), bytesLeft()));
    // Refilled only once half of it has been used, so a run of records that must be read
    // one by one does not move the buffer again and again.
    if (2 * available() >= want) return;
    if (buffer.size() < want) buffer.resize(want);
    // The result is not needed: the callers work with available() afterwards and accept a window
    // shorter than they asked for.
    ensure(want);
  }

  // 1 a line, 0 end of the stream, -1 a line longer than kMaxLineChars.
  int readLine(std::string_view* line) {
    // Counts the bytes of this line already scanned without finding a newline, measured from pos.
    // It stays right when refill moves the data, whereas start has to be formed again in each
    // round.
    std::size_t searched = 0;
    for (;;) {
      const unsigned char* start = buffer.data() + pos;
      const void* nl = std::memchr(start + searched, '\n', available() - searched);
      if (nl) {
        std::size_t len = static_cast<const unsigned char*>(nl) - start;
        if (len > 0 && start[len - 1] == '\r') --len;
        // The line is not consumed in this case: pos stays at its start, so a further call meets
        // the same line again.
        if (len > kMaxLineChars) return -1;
        *line = std::string_view(reinterpret_cast<const char*>(start), len);
        pos += static_cast<const unsigned char*>(nl) - start + 1;
        return 1;
      }
      searched = available();
      // 4095 bytes without a newline may still be 4094 characters and a carriage return, so one
      // more byte is awaited; 4096 cannot be a permitted line.
      if (searched > kMaxLineChars + 1) return -1;
      if (eof) {
        // A last line that has no newline is returned like the others; 0 is reported when no byte
        // is left at all.
        if (searched == 0) return 0;
        *line = std::string_view(reinterpret_cast<const char*>(start), searched);
        pos = end;
        return 1;
      }
      refill();
    }
  }
};

// The functions below use reader->body without testing it, so it is created together with the
// reader.
PlyReader::PlyReader() : body(new Body) {}

PlyReader::~PlyReader() {
  for (PlyOtherElement& e : otherElements)
    for (void* block : e.instances) ply_release_other(e.layout, block);
}

// The sized names are tried first, then the old ones, with exact case. An unknown word gives
// kPlyInvalid and no error, so such a header still loads and checkTypes refuses the type when its
// element is reached.
int ply_type_code(std::string_view name) {
  for (int i = 1; i <= 8; ++i)
    if (name == kTypeNames[i]) return i;
  for (int i = 1; i <= 8; ++i)
    if (name == kOldTypeNames[i]) return i;
  return kPlyInvalid;
}

// An invalid code gives 0, so it adds nothing to a record's size and gets no place in the extra
// block.
int ply_type_size(int code) { return validType(code) ? kTypeSizes[code] : 0; }

const std::string& ply_error(const PlyReader* reader) { return reader->error; }

// Counterpart of allocateBlock, so the block must come from new unsigned char[]. Null is allowed,
// as delete[] does nothing with it.
void ply_release(void* block) { delete[] static_cast<unsigned char*>(block); }

void ply_release_other(const PlyOtherLayout& layout, void* block) {
  if (!block) return;
  auto* base = static_cast<unsigned char*>(block);
  for (const PlyPropertyDesc& p : layout.properties) {
    if (p.kind == kPlyScalar) continue;
    void* owned = nullptr;
    // Blocks start zeroed, so when reading broke off half-way the lists and strings not reached
    // hold null here, and releasing them has no effect.
    std::memcpy(&owned, base + p.offset, sizeof owned);
    ply_release(owned);
  }
  ply_release(block);
}

namespace {

// Returns false so that callers can report and leave in one statement. The message replaces the
// one before it, so reader->error holds the latest failure.
bool fail(PlyReader* reader, const std::string& text) {
  reader->error = text;
  std::fprintf(stderr, "%s\n", text.c_str());
  return false;
}

unsigned char* allocateBlock(PlyReader* reader, long long bytes) {
  // The closing parentheses zero the block, which ends copied strings with a 0 byte and makes
  // pointers not yet filled null. A size of 0 gives null without an error, so callers must not
  // take that for lack of memory.
  unsigned char* p = bytes > 0 ? new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)]() : nullptr;
  if (!p && bytes > 0) {
    std::fprintf(stderr, "Memory allocation bombed on line %d in %s\n", __LINE__, "ply_io");
    reader->error = "Not enough memory to read the file.";
  }
  return p;
}

bool parseCount(std::string_view word, long long* out) {
  const char* first = word.data();
  const char* last = first + word.size();
  // from_chars does not take a leading plus, so it is stepped over by hand.
  if (first != last && *first == '+') ++first;
  auto r = std::from_chars(first, last, *out);
  return r.ptr == last && r.ec == std::errc() && first != last;
}

// Fewest bytes one instance of the element takes in the body.
long long minimumInstanceBytes(const PlyElementDesc& e, int format) {
  long long bytes = 0;
  for (const PlyPropertyDesc& p : e.properties) {
    if (format == kPlyAscii) bytes += 2;
    else if (p.kind == kPlyScalar) bytes += ply_type_size(p.externalType);
    else if (p.kind == kPlyList) bytes += ply_type_size(p.countExternalType);
    else bytes += 4;
  }
  return bytes;
}

// Returns the stored plan or builds it anew from the element's description. The reference points
// into plans, whose length is set once at the end of the header, so it stays good during a read.
ElementPlan& planFor(PlyReader* reader, int index) {
  ElementPlan& plan = reader->body->plans[index];
  if (plan.valid) return plan;
  const PlyElementDesc& e = reader->elements[index];
  plan = ElementPlan();
  plan.valid = true;
  plan.otherOffset = e.otherOffset;
  plan.otherSize = e.otherSize;
  plan.fixed = true;
  for (std::size_t i = 0; i < e.properties.size(); ++i) {
    const PlyPropertyDesc& p = e.properties[i];
    PropertyPlan pp;
    pp.kind = p.kind;
    pp.ext = p.externalType;
    pp.in = p.internalType;
    pp.countExt = p.countExternalType;
    pp.countIn = p.countInternalType;
    pp.offset = p.offset;
    pp.countOffset = p.countOffset;
    pp.capacity = p.inlineCapacity;
    // A claimed property goes to the caller's record. An unclaimed one goes to the extra block if
    // the element has one; otherwise it is read past and not kept.
    pp.target = e.stored[i] ? 1 : (e.otherOffset >= 0 ? 2 : 0);
    if (pp.kind == kPlyScalar) plan.recordBytes += ply_type_size(pp.ext);
    else plan.fixed = false;
    plan.properties.push_back(pp);
  }
  return plan;
}

// Checks the element's types before any of its instances is read.
bool checkTypes(PlyReader* reader, int index) {
  // The readers index kTypeSizes and divide by item sizes without testing the code, so an element
  // has to pass here first. An unknown type stops the element even if its property was not
  // requested, since its length in the body is not known.
  const PlyElementDesc& e = reader->elements[index];
  for (const PlyPropertyDesc& p : e.properties) {
    bool ok = validType(p.externalType) && (p.kind != kPlyList || validType(p.countExternalType));
    if (!ok) {
      std::fprintf(stderr, "%s: bad type = %d\n", reader->format == kPlyAscii ? "get_ascii_item" : "get_binary_item",
                   validType(p.externalType) ? p.countExternalType : p.externalType);
      return fail(reader, "Property '" + p.name + "' of element '" + e.name + "' has a type this program cannot read.");
    }
  }
  return true;
}

// Brings the body to the first unread instance of the current element, reading through
// the elements before it.
bool positionBody(PlyReader* reader);

bool readInstance(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* record);

bool skipInstances(PlyReader* reader, int index, long long count) {
  ElementPlan& plan = planFor(reader, index);
  PlyReader::Body& b = *reader->body;
  if (reader->format != kPlyAscii && plan.fixed) {
    // Records of one size are passed over by arithmetic: 1000 records of 12 bytes move the
    // position by 12000, buffer by buffer, without looking at a value.
    long long bytes = count * plan.recordBytes;
    if (bytes > b.bytesLeft())
      return fail(reader, "The file ends inside element '" + reader->elements[index].name + "'.");
    while (bytes > 0) {
      if (b.available() == 0) b.refill();
      std::size_t take = static_cast<std::size_t>(std::min<long long>(bytes, static_cast<long long>(b.available())));
      if (take == 0) return fail(reader, "The file ends inside element '" + reader->elements[index].name + "'.");
      b.pos += take;
      bytes -= take;
    }
    return true;
  }
  // Other records show their length only when read, so they are parsed with a null record.
  // Malformed values in a skipped element therefore still make the call fail.
  for (long long i = 0; i < count; ++i)
    if (!readInstance(reader, index, plan, nullptr)) return false;
  return true;
}

// The body is read forward, because where an element begins depends on the lengths of those before
// it. Elements must be read in file order; those left out are passed over here, and going back is
// an error.
bool positionBody(PlyReader* reader) {
  PlyReader::Body& b = *reader->body;
  int c = reader->current;
  if (c < 0 || c >= static_cast<int>(reader->elements.size())) return fail(reader, "No element is selected.");
  if (b.bodyElement > c) return fail(reader, "Element '" + reader->elements[c].name + "' has already been read.");
  while (b.bodyElement < c) {
    int e = b.bodyElement;
    if (!checkTypes(reader, e)) return false;
    // The caller may have read part of the element before selecting a later one, so the instances
    // still unread are the ones to skip.
    long long left = reader->elements[e].count - b.bodyInstance;
    if (left > 0 && !skipInstances(reader, e, left)) return false;
    ++b.bodyElement;
    b.bodyInstance = 0;
  }
  // One check before the first instance is enough, as the types in the file do not change while
  // the element is read.
  if (b.bodyInstance == 0 && !checkTypes(reader, c)) return false;
  return true;
}

// Offsets come from the caller and need not suit a pointer's alignment, so the address is copied
// bytewise.
void putPointer(unsigned char* at, const void* p) { std::memcpy(at, &p, sizeof p); }

unsigned char* targetBase(int target, unsigned char* record, unsigned char* other) {
  // A null result means that the value is read past but not stored; the readers test for it before
  // writing.
  return target == 1 ? record : target == 2 ? other : nullptr;
}

// A list's length checked against what the rest of the line or file can hold; false with
// the message in *why.
bool listCountError(const Item& count, long long limit, const std::string& elementName, long long* out,
                    std::string* why) {
  // Both members are tested because a fractional count loses its sign when cut: -0.5 has i = 0 but
  // d below 0.
  if (count.d < 0 || count.i < 0) {
    *why = "A list of element '" + elementName + "' has a negative length.";
    return false;
  }
  if (count.i > limit) {
    *why = "A list of element '" + elementName + "' is longer than the file.";
    return false;
  }
  *out = count.i;
  return true;
}

bool readListCount(PlyReader* reader, const Item& count, long long limit, const char* elementName,
                   long long* out) {
  std::string why;
  // listCountError returns true when the count is accepted, despite its name. A refused count goes
  // on to fail, which returns false, so the whole expression tells whether n may be used.
  return listCountError(count, limit, elementName, out, &why) || fail(reader, why);
}

// Writes a list's count into the record and returns where its items go: in place, in a
// new array whose address the record receives, or nowhere for an empty list (null).
bool placeListItems(PlyReader* reader, const PropertyPlan& p, unsigned char* base, const Item& count, long long n,
                    unsigned char** items) {
  // The length written is the one in the file, even when the capacity is smaller and later items
  // are dropped. Code that walks the record's items must stop at the capacity too.
  storeItem(base + p.countOffset, p.countIn, count);
  *items = nullptr;
  // Items kept in place need no address, so offset is where the first item goes and not the place
  // of a pointer.
  if (p.capacity > 0) {
    *items = base + p.offset;
  } else if (n > 0) {
    *items = allocateBlock(reader, n * ply_type_size(p.in));
    if (!*items) return false;
    putPointer(base + p.offset, *items);
  } else {
    putPointer(base + p.offset, nullptr);
  }
  return true;
}

// Parses one line of an ASCII body into the record. On failure *why holds the message, or
// stays empty when the failure was already reported (no memory for a list or a string).
// Touches nothing of the reader but the element's name, except when it allocates (lists
// kept in new arrays, strings, extra blocks), so lines of plans that do not allocate may
// be parsed side by side.
bool parseAsciiLine(PlyReader* reader, int index, const ElementPlan& plan, std::string_view line,
                    unsigned char* record, unsigned char* other, std::string* why) {
  const std::string& name = reader->elements[index].name;
  WordCursor words{line.data(), line.data() + line.size()};
  std::string_view word;
  Item it;
  auto tooFew = [&]() {
    *why = "A line of element '" + name + "' has too few values.";
    return false;
  };
  auto notNumber = [&]() {
    *why = "'" + std::string(word.substr(0, 40)) + "' in element '" + name + "' is not a number.";
    return false;
  };
  // The words are taken in the order of the properties, dropped ones included, since a later value
  // is found by passing those before it. Words left over after the last property are ignored, and
  // a blank line counts as an instance with too few values.
  for (const PropertyPlan& p : plan.properties) {
    unsigned char* base = targetBase(p.target, record, other);
    if (p.kind == kPlyScalar) {
      double d;
      // Quick way for ordinary decimals. If it fails, the word has not been consumed and is read
      // again below, where other forms and the error message are dealt with.
      if ((p.ext == kPlyFloat32 || p.ext == kPlyFloat64) && words.nextPlainDecimal(&d)) {
        if (base) storeItem(base + p.offset, p.in, fromDouble(d));
        continue;
      }
      if (!words.next(&word)) return tooFew();
      if (!asciiItem(word, p.ext, &it)) return notNumber();
      if (base) storeItem(base + p.offset, p.in, it);
    } else if (p.kind == kPlyList && base && p.capacity > 0 && p.in == kPlyInt32 && p.countIn == kPlyInt32 &&
               p.ext != kPlyFloat32 && p.ext != kPlyFloat64 && p.ext != kPlyUint32 && p.countExt != kPlyFloat32 &&
               p.countExt != kPlyFloat64) {
      // Index lists kept in place: integers straight into the record.
      // An integer read in place, else the word as any other (quoted, for example).
      auto integer = [&](long long* out) {
        if (nextInteger(words, out)) return true;
        if (!words.next(&word)) return false;
        Item x;
        if (!asciiItem(word, kPlyInt32, &x)) return false;
        *out = x.i;
        return true;
      };
      long long n = 0, v = 0;
      if (!words.skipBlanks()) return tooFew();
      if (!integer(&n)) return notNumber();
      // For the line "3 0 1 2", six characters remain after the count, enough for (6 + 1) / 2 = 3
      // words, so 3 passes and 4 would be refused before any item is read.
      if (!listCountError(fromSigned(n), words.wordsLeft(), name, &n, why)) return false;
      storeItem(base + p.countOffset, p.countIn, fromSigned(n));
      for (long long j = 0; j < n; ++j) {
        if (!words.skipBlanks()) return tooFew();
        if (!integer(&v)) return notNumber();
        // Items beyond the capacity are still read, so that the next property starts at its own
        // word, but storing them would overrun the list's room in the record.
        if (j < p.capacity) {
          int32_t x = static_cast<int32_t>(v);
          std::memcpy(base + p.offset + 4 * j, &x, 4);
        }
      }
    } else if (p.kind == kPlyList) {
      if (!words.next(&word)) return tooFew();
      Item c;
      if (!asciiItem(word, p.countExt, &c)) return notNumber();
      long long n = 0;
      if (!listCountError(c, words.wordsLeft(), name, &n, why)) return false;
      const int itemBytes = ply_type_size(p.in);
      unsigned char* items = nullptr;
      if (base && !placeListItems(reader, p, base, c, n, &items)) return false;
      // The loop also runs for a dropped list: its words have to be passed and must still be
      // numbers. items is null then, and nothing is stored.
      for (long long j = 0; j < n; ++j) {
        if (!words.next(&word)) return tooFew();
        if (!asciiItem(word, p.ext, &it)) return notNumber();
        if (items && (p.capacity == 0 || j < p.capacity)) storeItem(items + j * itemBytes, p.in, it);
      }
    } else {
      if (!words.next(&word)) return tooFew();
      if (base) {
        // The extra byte stays 0 because the block is zeroed, so the copy can be used as a C
        // string. An empty word still gets a block of one byte.
        unsigned char* copy = allocateBlock(reader, static_cast<long long>(word.size()) + 1);
        if (!copy) return false;
        std::memcpy(copy, word.data(), word.size());
        putPointer(base + p.offset, copy);
      }
    }
  }
  return true;
}

bool readAsciiInstance(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* record,
                       unsigned char* other) {
  PlyReader::Body& b = *reader->body;
  std::string_view line;
  int got = b.readLine(&line);
  if (got == 0) {
    std::fprintf(stderr, "ply_get_element: unexpected end of file\n");
    return fail(reader, "The file ends inside element '" + reader->elements[index].name + "'.");
  }
  if (got < 0)
    return fail(reader, "A line of element '" + reader->elements[index].name + "' is longer than 4094 characters.");
  std::string why;
  if (parseAsciiLine(reader, index, plan, line, record, other, &why)) return true;
  // An empty message means that allocateBlock has already reported the failure; calling fail would
  // replace its text with nothing.
  return why.empty() ? false : fail(reader, why);
}

bool readBinaryInstance(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* record,
                        unsigned char* other) {
  PlyReader::Body& b = *reader->body;
  const PlyElementDesc& e = reader->elements[index];
  // Bytes are reversed when the orders of file and host differ: a big-endian file on a
  // little-endian host gives true != false, so swap is true.
  const bool swap = (reader->format == kPlyBinaryBigEndian) != kHostBigEndian;
  auto truncated = [&]() { return fail(reader, "The file ends inside element '" + e.name + "'."); };
  for (const PropertyPlan& p : plan.properties) {
    unsigned char* base = targetBase(p.target, record, other);
    if (p.kind == kPlyScalar) {
      int size = kTypeSizes[p.ext];
      // ensure may move or enlarge the buffer, so addresses are formed from b.pos after the call
      // and not kept from before it.
      if (!b.ensure(size)) return truncated();
      if (base) {
        // With the same type on both sides the bits are copied and at most reversed, without
        // passing through an Item and its conversions.
        if (p.ext == p.in) {
          std::memcpy(base + p.offset, b.buffer.data() + b.pos, size);
          if (swap && size > 1) {
            unsigned char* q = base + p.offset;
            for (int a = 0, z = size - 1; a < z; ++a, --z) std::swap(q[a], q[z]);
          }
        } else {
          storeItem(base + p.offset, p.in, binaryItem(b.buffer.data() + b.pos, p.ext, swap));
        }
      }
      b.pos += size;
    } else if (p.kind == kPlyList) {
      int countSize = kTypeSizes[p.countExt];
      if (!b.ensure(countSize)) return truncated();
      Item c = binaryItem(b.buffer.data() + b.pos, p.countExt, swap);
      b.pos += countSize;
      int extBytes = kTypeSizes[p.ext];
      long long n = 0;
      // With 100 bytes left and int32 items the limit is 25. A count within it also keeps n *
      // extBytes within the bytes left, so the product cannot overflow.
      if (!readListCount(reader, c, b.bytesLeft() / extBytes, e.name.c_str(), &n)) return false;
      if (!b.ensure(static_cast<std::size_t>(n * extBytes))) return truncated();
      const unsigned char* src = b.buffer.data() + b.pos;
      if (base) {
        const int itemBytes = ply_type_size(p.in);
        unsigned char* items = nullptr;
        if (!placeListItems(reader, p, base, c, n, &items)) return false;
        // The items stored and the items passed differ: with a capacity of 4 and six int32 items,
        // four are stored, the count says 6, and the position moves on by 24 bytes.
        long long keep = p.capacity > 0 ? std::min<long long>(n, p.capacity) : n;
        if (p.ext == p.in && !swap) {
          std::memcpy(items, src, static_cast<std::size_t>(keep * itemBytes));
        } else {
          for (long long j = 0; j < keep; ++j)
            storeItem(items + j * itemBytes, p.in, binaryItem(src + j * extBytes, p.ext, swap));
        }
      }
      b.pos += static_cast<std::size_t>(n * extBytes);
    } else {
      if (!b.ensure(4)) return truncated();
      // The length is a signed 4-byte number in the file's byte order. It is checked against the
      // bytes left before memory for the copy is requested.
      long long length = loadRaw<int32_t>(b.buffer.data() + b.pos, swap);
      b.pos += 4;
      if (length < 0 || length > b.bytesLeft()) return fail(reader, "A string of element '" + e.name + "' is malformed.");
      if (!b.ensure(static_cast<std::size_t>(length))) return truncated();
      if (base) {
        unsigned char* copy = allocateBlock(reader, length + 1);
        if (!copy) return false;
        std::memcpy(copy, b.buffer.data() + b.pos, static_cast<std::size_t>(length));
        putPointer(base + p.offset, copy);
      }
      b.pos += static_cast<std::size_t>(length);
    }
  }
  return true;
}

// Reads one instance of element `index`; a null record drops every value (targets in the
// record and in the extra block both resolve to nothing).
bool readInstance(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* record) {
  unsigned char* other = nullptr;
  // The block's address goes into the record before its values are read. If reading then fails,
  // the caller can still reach the block and release what it holds.
  if (record && plan.otherOffset >= 0) {
    other = allocateBlock(reader, plan.otherSize);
    if (!other) return false;
    putPointer(record + plan.otherOffset, other);
  }
  return reader->format == kPlyAscii ? readAsciiInstance(reader, index, plan, record, other)
                                     : readBinaryInstance(reader, index, plan, record, other);
}

// Fast path: binary records of one size, converted straight from the buffer.
bool readFixedRecords(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* records,
                      std::size_t stride, long long count) {
  PlyReader::Body& b = *reader->body;
  const bool swap = (reader->format == kPlyBinaryBigEndian) != kHostBigEndian;
  const std::size_t size = static_cast<std::size_t>(plan.recordBytes);
  // A step stands for a claimed property: src is its offset in the file's record, dst in the
  // caller's. With float x, y, z and uchar red, of which x and red are claimed, the steps have src
  // 0 and 12 and the record size is 13.
  struct Step {
    int src, dst, ext, in;
    bool copy;
  };
  std::vector<Step> steps;
  int src = 0;
  for (const PropertyPlan& p : plan.properties) {
    if (p.target == 1) steps.push_back({src, p.offset, p.ext, p.in, p.ext == p.in});
    src += kTypeSizes[p.ext];
  }
  // Reads the buffer and writes the records of its own range, so several parts can run at once.
  // The buffer must not be refilled before they have finished.
  auto convert = [&](const unsigned char* in, long long first, long long n) {
    for (long long r = 0; r < n; ++r, in += size) {
      unsigned char* out = records + (first + r) * stride;
      for (const Step& s : steps) {
        if (s.copy) {
          int bytes = kTypeSizes[s.ext];
          if (bytes == 4 && !swap) {
            std::memcpy(out + s.dst, in + s.src, 4);
          } else if (bytes == 1) {
            out[s.dst] = in[s.src];
          } else if (!swap) {
            // Sizes 4 and 1 have been dealt with above, so 2 or 8 is left. Constant sizes let the
            // copy be done without a call.
            std::memcpy(out + s.dst, in + s.src, bytes == 2 ? 2 : 8);
          } else if (bytes == 4) {
            uint32_t v = loadRaw<uint32_t>(in + s.src, true);
            std::memcpy(out + s.dst, &v, 4);
          } else if (bytes == 2) {
            uint16_t v = loadRaw<uint16_t>(in + s.src, true);
            std::memcpy(out + s.dst, &v, 2);
          } else {
            uint64_t v = loadRaw<uint64_t>(in + s.src, true);
            std::memcpy(out + s.dst, &v, 8);
          }
        } else {
          storeItem(out + s.dst, s.in, binaryItem(in + s.src, s.ext, swap));
        }
      }
    }
  };
  long long done = 0;
  while (done < count) {
    // Two parts need at least twice gRecordsPerPart records, 16384 by default. For fewer there is
    // nothing to split, and the ordinary buffer will do.
    if (gFastPaths && count - done >= 2 * gRecordsPerPart) b.fillWindow();
    if (!b.ensure(size)) return fail(reader, "The file ends inside element '" + reader->elements[index].name + "'.");
    // Takes the whole records in the buffer: 1000000 bytes at 12 each give 83333, and the 4 bytes
    // left over wait for the next round. An element without properties has size 0 and is finished
    // in one block.
    long long block = std::min<long long>(count - done, size ? static_cast<long long>(b.available() / size) : count);
    const unsigned char* in = b.buffer.data() + b.pos;
    const int parts = gFastPaths ? partsFor(block) : 1;
    if (parts <= 1) {
      convert(in, done, block);
    } else {
      forEachRangeIn(block, parts, [&](int, long long first, long long last) {
        convert(in + static_cast<std::size_t>(first) * size, done + first, last - first);
      });
    }
    b.pos += static_cast<std::size_t>(block) * size;
    done += block;
  }
  return true;
}

// Fast path: binary records made of one list kept in place (faces), read straight from
// the buffer; a record that is not whole in the buffer goes through the general reader.
bool readListRecords(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* records,
                     std::size_t stride, long long count) {
  PlyReader::Body& b = *reader->body;
  const bool swap = (reader->format == kPlyBinaryBigEndian) != kHostBigEndian;
  const PropertyPlan& p = plan.properties[0];
  const std::size_t countBytes = static_cast<std::size_t>(kTypeSizes[p.countExt]);
  const std::size_t itemBytes = static_cast<std::size_t>(kTypeSizes[p.ext]);
  const bool byteCount = p.countExt == kPlyUint8 && p.countIn == kPlyInt32;
  const bool copyItems = p.ext == p.in && (!swap || itemBytes == 1);
  // Length of the list at src when the record lies whole within avail bytes and its items
  // fit in place; -1 otherwise (the general reader then takes the record).
  auto wholeLength = [&](const unsigned char* src, std::size_t avail, Item* c) -> long long {
    if (avail < countBytes) return -1;
    long long n;
    if (byteCount) {
      n = src[0];
    } else {
      *c = binaryItem(src, p.countExt, swap);
      n = c->d >= 0 ? c->i : -1;
    }
    // Comparing n with the capacity sends longer lists to the general reader, which stores the
    // first items and passes the rest. The bytes of the whole record must be present, since this
    // way does not refill.
    if (n < 0 || n > p.capacity || avail < countBytes + static_cast<std::size_t>(n) * itemBytes) return -1;
    return n;
  };
  auto convert = [&](unsigned char* rec, const unsigned char* src, long long n, const Item& c) {
    // With byte counts wholeLength does not fill in the Item, so the length is taken from n and c
    // must not be used.
    if (byteCount) {
      int32_t v = static_cast<int32_t>(n);
      std::memcpy(rec + p.countOffset, &v, 4);
    } else {
      storeItem(rec + p.countOffset, p.countIn, c);
    }
    const unsigned char* items = src + countBytes;
    if (copyItems) {
      const std::size_t bytes = static_cast<std::size_t>(n) * itemBytes;
      // Triangles and quads of int32 indices: copies of a size known here.
      if (bytes == 12) std::memcpy(rec + p.offset, items, 12);
      else if (bytes == 16) std::memcpy(rec + p.offset, items, 16);
      else std::memcpy(rec + p.offset, items, bytes);
    } else if (itemBytes == 4 && p.ext == p.in) {
      // The items have one type on both sides and were not copied above, so the byte order must
      // differ; that is why the swap is the constant true.
      for (long long j = 0; j < n; ++j) {
        uint32_t v = loadRaw<uint32_t>(items + 4 * j, true);
        std::memcpy(rec + p.offset + 4 * j, &v, 4);
      }
    } else {
      const int inBytes = kTypeSizes[p.in];
      for (long long j = 0; j < n; ++j)
        storeItem(rec + p.offset + j * inBytes, p.in, binaryItem(items + j * itemBytes, p.ext, swap));
    }
  };
  std::vector<std::size_t> starts;
  long long r = 0;
  // Tells whether the next window is first tried as records of one length. It is cleared after a
  // short run, so that mixed lists do not pay for a trial that soon breaks off.
  bool uniform = true;
  while (r < count) {
    if (gFastPaths && count - r >= 2 * gRecordsPerPart) {
      // Whole records of the window: their starts first, then their values side by side.
      b.fillWindow();
      const unsigned char* window = b.buffer.data() + b.pos;
      const std::size_t avail = b.available();
      Item c;
      // Most bodies hold lists of one length (all triangles, all quads): records of one
      // size are checked and converted side by side at once, up to the first that differs.
      const long long length = uniform ? wholeLength(window, avail, &c) : -1;
      if (length >= 0) {
        // A triangle with a uint8 count and int32 items takes 1 + 3 * 4 = 13 bytes, a quad 17.
        const std::size_t size = countBytes + static_cast<std::size_t>(length) * itemBytes;
        const long long whole = std::min<long long>(count - r, static_cast<long long>(avail / size));
        const int parts = partsFor(whole);
        // A part writes to its own entry, so no lock is needed. The entry stays -1 when the part
        // met no record of another length.
        std::vector<long long> firstOther(static_cast<std::size_t>(parts), -1);
        forEachRangeIn(whole, parts, [&](int k, long long first, long long last) {
          Item item;
          for (long long i = first; i < last; ++i) {
            const unsigned char* src = window + static_cast<std::size_t>(i) * size;
            // Handing over size as the bytes available makes a longer list give -1 and a shorter
            // one its own length, so both differ from length and stop the part.
            if (wholeLength(src, size, &item) != length) {
              firstOther[k] = i;
              return;
            }
            convert(records + (r + i) * stride, src, length, item);
          }
        });
        long long same = whole;
        // Parts cover the records in file order, so the first entry set is the earliest. Later
        // parts may have converted bytes that do not start at a record; those records are written
        // again, because r moves no further than same.
        for (long long at : firstOther)
          if (at >= 0) {
            same = at;
            break;
          }
        // If the first quad after triangles is record 700, the position moves by 700 * 13 = 9100
        // bytes and stands exactly at the quad.
        b.pos += static_cast<std::size_t>(same) * size;
        r += same;
        // After a short run, the next window is walked record by record.
        uniform = same >= gRecordsPerPart;
        if (same > 0) continue;
      }
      uniform = true;
      starts.clear();
      std::size_t at = 0;
      for (long long n; r + static_cast<long long>(starts.size()) < count &&
                        (n = wholeLength(window + at, avail - at, &c)) >= 0;) {
        // The starts have to be found one after another, since the place of a record depends on
        // the lengths before it. Converting the records afterwards no longer does, and that part
        // is split.
        starts.push_back(at);
        at += countBytes + static_cast<std::size_t>(n) * itemBytes;
      }
      const long long found = static_cast<long long>(starts.size());
      if (found > 0) {
        // The closing entry is the end of the last record, so starts[i + 1] - starts[i] is the
        // size of record i for the last one as well.
        starts.push_back(at);
        const int parts = partsFor(found);
        forEachRangeIn(found, parts, [&](int, long long first, long long last) {
          Item item;
          for (long long i = first; i < last; ++i) {
            const unsigned char* src = window + starts[i];
            // The length cannot be -1 here: the same bytes passed the walk above, and the size
            // handed over is exactly that of the record.
            long long n = wholeLength(src, starts[i + 1] - starts[i], &item);
            convert(records + (r + i) * stride, src, n, item);
          }
        });
        b.pos += at;
        r += found;
        continue;
      }
    }
    // One by one until the next record can take the fast way again.
    do {
      unsigned char* rec = records + r * stride;
      Item c;
      long long n = wholeLength(b.buffer.data() + b.pos, b.available(), &c);
      if (n >= 0) {
        convert(rec, b.buffer.data() + b.pos, n, c);
        b.pos += countBytes + static_cast<std::size_t>(n) * itemBytes;
      } else if (!readBinaryInstance(reader, index, plan, rec, nullptr)) {
        return false;
      }
      ++r;
      Item next;
      if (gFastPaths && r < count && wholeLength(b.buffer.data() + b.pos, b.available(), &next) >= 0) break;
    } while (r < count);
  }
  return true;
}

// True when lines of the plan can be parsed side by side: nothing is allocated for them.
bool parsesInPlace(const ElementPlan& plan) {
  // An extra block would be allocated for each record, which rules the plan out at once. Lists and
  // strings that are dropped do no harm, because nothing is stored for them.
  if (plan.otherOffset >= 0) return false;
  for (const PropertyPlan& p : plan.properties)
    if (p.target == 1 && (p.kind == kPlyString || (p.kind == kPlyList && p.capacity == 0))) return false;
  return true;
}

// Fast path of ASCII bodies: the lines of a window are found first, then parsed side by
// side into their records. A line the fast path cannot take (too long, not ended in the
// window, missing) goes through the general reader, which reports it as it always does;
// among failing lines the first in file order is reported.
bool readAsciiRecords(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* records,
                      std::size_t stride, long long count) {
  PlyReader::Body& b = *reader->body;
  std::vector<std::size_t> starts;
  long long done = 0;
  while (done < count) {
    if (count - done >= 2 * gRecordsPerPart) {
      b.fillWindow();
      // Line starts are kept relative to this address. It holds until the parts are done, as
      // nothing refills the buffer in between.
      const char* window = reinterpret_cast<const char*>(b.buffer.data() + b.pos);
      const std::size_t avail = b.available();
      starts.clear();
      std::size_t at = 0;
      while (done + static_cast<long long>(starts.size()) < count) {
        const void* nl = std::memchr(window + at, '\n', avail - at);
        if (!nl) break;
        const std::size_t next = static_cast<std::size_t>(static_cast<const char*>(nl) - window) + 1;
        std::size_t length = next - 1 - at;
        if (length > 0 && window[at + length - 1] == '\r') --length;
        // An overlong line ends the search, and the lines before it are still parsed. It then
        // comes first in the next round, where readLine reports it.
        if (length > kMaxLineChars) break;
        starts.push_back(at);
        at = next;
      }
      const long long found = static_cast<long long>(starts.size());
      if (found > 0) {
        starts.push_back(at);
        const int parts = partsFor(found);
        std::vector<long long> failedLine(static_cast<std::size_t>(parts), -1);
        // A part has its own message and its own failed line. fail is called after the parts have
        // ended, since it writes to the reader they share.
        std::vector<std::string> why(static_cast<std::size_t>(parts));
        forEachRangeIn(found, parts, [&](int k, long long first, long long last) {
          for (long long i = first; i < last; ++i) {
            std::size_t length = starts[i + 1] - 1 - starts[i];
            if (length > 0 && window[starts[i] + length - 1] == '\r') --length;
            if (!parseAsciiLine(reader, index, plan, std::string_view(window + starts[i], length),
                                records + (done + i) * stride, nullptr, &why[k])) {
              failedLine[k] = i;
              return;
            }
          }
        });
        for (int k = 0; k < parts; ++k)
          if (failedLine[k] >= 0) {
            // Leaves the reader as the general way would: the failing line is consumed and the
            // lines before it count as read. With done = 100 and failedLine = 5, 105 instances are
            // added.
            b.pos += starts[failedLine[k] + 1];
            b.bodyInstance += done + failedLine[k];
            return fail(reader, why[k]);
          }
        b.pos += at;
        done += found;
        continue;
      }
    }
    if (!readInstance(reader, index, plan, records + done * stride)) {
      b.bodyInstance += done;
      return false;
    }
    ++done;
  }
  // bodyInstance is kept up to date in here, on failure too, so ply_get_elements must not add the
  // count again as it does for the binary fast paths.
  b.bodyInstance += count;
  return true;
}

}  // namespace

std::unique_ptr<PlyReader> ply_read_header(std::FILE* stream, int* elementCount,
                                           std::vector<std::string>* elementNames, std::string* error) {
  std::string scratch;
  // The caller may pass no error string; the text then goes to scratch and is dropped, while
  // stderr still receives it.
  std::string& why = error ? *error : scratch;
  why.clear();
  if (!stream) return nullptr;
  auto reader = std::make_unique<PlyReader>();
  PlyReader::Body& b = *reader->body;
  b.stream = stream;
  b.buffer.resize(kBufferBytes);
  long start = std::ftell(stream);
  if (start >= 0 && std::fseek(stream, 0, SEEK_END) == 0) {
    long size = std::ftell(stream);
    if (size >= start && std::fseek(stream, start, SEEK_SET) == 0) b.streamRemaining = size - start;
  }

  auto reject = [&](const std::string& text) -> std::unique_ptr<PlyReader> {
    why = text;
    std::fprintf(stderr, "%s\n", text.c_str());
    return nullptr;
  };

  std::string_view line;
  std::vector<std::string_view>& w = b.words;
  if (b.readLine(&line) != 1) return nullptr;
  splitWords(line, &w);
  if (w.empty() || w[0] != "ply") return nullptr;
  bool haveFormat = false, ended = false;
  for (;;) {
    int got = b.readLine(&line);
    if (got == 0) break;
    if (got < 0) return reject("A header line is longer than 4094 characters.");
    splitWords(line, &w);
    if (w.empty()) continue;
    // The loop must end on this line without reading another, because what follows may be binary
    // data that is not made of lines.
    if (w[0] == "end_header") {
      ended = true;
      break;
    }
    if (w[0] == "format") {
      if (w.size() != 3) return reject("The format line of the header is malformed.");
      if (w[1] == "ascii") reader->format = kPlyAscii;
      else if (w[1] == "binary_big_endian") reader->format = kPlyBinaryBigEndian;
      else if (w[1] == "binary_little_endian") reader->format = kPlyBinaryLittleEndian;
      else return reject("The header names an unknown format '" + std::string(w[1].substr(0, 40)) + "'.");
      float version = 0.0f;
      std::from_chars(w[2].data(), w[2].data() + w[2].size(), version);
      reader->version = version;
      haveFormat = true;
    } else if (w[0] == "element") {
      long long count = 0;
      if (w.size() < 3 || !parseCount(w[2], &count)) return reject("An element line of the header is malformed.");
      // A count such as "-1" gets this far because parseCount accepts a sign. A count of 0 is
      // valid and leaves the element without instances.
      if (count < 0 || count > INT_MAX) return reject("Element '" + std::string(w[1]) + "' has an impossible count.");
      PlyElementDesc e;
      e.name = std::string(w[1]);
      e.count = count;
      reader->elements.push_back(std::move(e));
    } else if (w[0] == "property") {
      if (reader->elements.empty()) return reject("A property line comes before any element line.");
      PlyPropertyDesc p;
      // For "property list uchar int vertex_index" the words 2, 3 and 4 are the count type, the
      // item type and the name.
      if (w.size() >= 2 && w[1] == "list") {
        if (w.size() < 5) return reject("A list property line of the header is malformed.");
        p.kind = kPlyList;
        p.countExternalType = ply_type_code(w[2]);
        p.externalType = ply_type_code(w[3]);
        p.name = std::string(w[4]);
      } else if (w.size() >= 2 && w[1] == "string") {
        if (w.size() < 3) return reject("A string property line of the header is malformed.");
        p.kind = kPlyString;
        p.externalType = p.countExternalType = kPlyInt8;
        p.name = std::string(w[2]);
      } else {
        if (w.size() < 3) return reject("A property line of the header is malformed.");
        p.externalType = ply_type_code(w[1]);
        p.name = std::string(w[2]);
      }
      // Until a request says otherwise, the type in the record equals the type in the file.
      p.internalType = p.externalType;
      p.countInternalType = p.countExternalType;
      reader->elements.back().properties.push_back(p);
      // stored runs parallel to properties, one flag for each, so both have to grow together. 0
      // means that no request has claimed the property yet.
      reader->elements.back().stored.push_back(0);
    } else if (w[0] == "comment" || w[0] == "obj_info") {
      std::size_t at = line.find(w[0]);
      at = at == std::string_view::npos ? line.size() : at + w[0].size();
      while (at < line.size() && isBlank(line[at])) ++at;
      std::string text(line.substr(at));
      for (char& ch : text)
        if (ch == '\t') ch = ' ';
      (w[0] == "comment" ? reader->comments : reader->objInfo).push_back(std::move(text));
    }
  }
  // Lines with an unknown first word have been passed over without a message, while a missing
  // end_header or format line makes the header unusable.
  if (!ended) return reject("The header does not end with an end_header line.");
  if (!haveFormat) return reject("The header has no format line.");

  long long left = b.bytesLeft() + (reader->format == kPlyAscii ? 1 : 0);
  for (const PlyElementDesc& e : reader->elements) {
    long long each = minimumInstanceBytes(e, reader->format);
    if (each > 0 && e.count > left / each)
      return reject("The header announces more '" + e.name + "' elements than the file can hold.");
    left -= each * e.count;
  }
  // The entries start out invalid, and planFor fills one in when its element is first read or
  // skipped.
  b.plans.resize(reader->elements.size());
  if (elementCount) *elementCount = static_cast<int>(reader->elements.size());
  if (elementNames) {
    elementNames->clear();
    for (const PlyElementDesc& e : reader->elements) elementNames->push_back(e.name);
  }
  return reader;
}

const char* ply_select_element(PlyReader* reader, int index, long long* count) {
  if (index < 0 || index >= static_cast<int>(reader->elements.size())) {
    std::fprintf(stderr, "Warning:  No element with index %d\n", index);
    return nullptr;
  }
  // The request, read and skip functions work on this selection, so it has to be made before they
  // are called.
  reader->current = index;
  if (count) *count = reader->elements[index].count;
  return reader->elements[index].name.c_str();
}

bool ply_request_property(PlyReader* reader, const PlyPropertyDesc& request) {
  if (reader->current < 0) return fail(reader, "No element is selected.");
  PlyElementDesc& e = reader->elements[reader->current];
  for (std::size_t i = 0; i < e.properties.size(); ++i) {
    PlyPropertyDesc& p = e.properties[i];
    if (p.name != request.name) continue;
    // The record types must be ones the values can be stored in.
    const bool badItem = p.kind != kPlyString && !validType(request.internalType);
    const bool badCount = p.kind == kPlyList && !validType(request.countInternalType);
    if (badItem || badCount) {
      std::fprintf(stderr, "store_item: bad type = %d\n", badItem ? request.internalType : request.countInternalType);
      return fail(reader, "Property '" + p.name + "' was requested with a type no value can be stored in.");
    }
    p.internalType = request.internalType;
    p.offset = request.offset;
    p.countInternalType = request.countInternalType;
    p.countOffset = request.countOffset;
    p.inlineCapacity = p.kind == kPlyList ? request.inlineCapacity : 0;
    e.stored[i] = 1;
    // A plan made earlier still holds the old target and offset; clearing the flag makes the next
    // read build it anew.
    reader->body->plans[reader->current].valid = false;
    return true;
  }
  std::fprintf(stderr, "Warning:  Can't find property '%s' in element '%s'\n", request.name.c_str(), e.name.c_str());
  return false;
}

PlyOtherLayout ply_get_other_properties(PlyReader* reader, const char* elementName, int slotOffset) {
  PlyOtherLayout layout;
  int index = -1;
  for (std::size_t i = 0; i < reader->elements.size(); ++i)
    if (reader->elements[i].name == elementName) {
      index = static_cast<int>(i);
      break;
    }
  if (index < 0) {
    std::fprintf(stderr, "ply_get_other_properties: Can't find element '%s'\n", elementName);
    reader->error = std::string("The file has no element '") + elementName + "'.";
    return layout;
  }
  // The element becomes the current one as a side effect, so reads that follow refer to it.
  reader->current = index;
  PlyElementDesc& e = reader->elements[index];
  layout.name = e.name;
  for (std::size_t i = 0; i < e.properties.size(); ++i)
    if (!e.stored[i]) {
      // Unclaimed values keep the file's types. The capacity of 0 matters because the block
      // reserves a pointer for a list and no room for its items.
      e.properties[i].internalType = e.properties[i].externalType;
      e.properties[i].countInternalType = e.properties[i].countExternalType;
      e.properties[i].inlineCapacity = 0;
    }
  const int pointerSize = static_cast<int>(sizeof(void*));
  int size = 0;
  for (int pass : {8, 4, 2, 1}) {
    for (std::size_t i = 0; i < e.properties.size(); ++i) {
      if (e.stored[i]) continue;
      PlyPropertyDesc& p = e.properties[i];
      if (p.kind == kPlyList) {
        // A list takes two places: its address in the pass of the pointer size, which is 4 on a
        // 32-bit host, and its count in the pass of the count type's size.
        if (pass == pointerSize) {
          p.offset = size;
          size += pointerSize;
        }
        if (pass == ply_type_size(p.countExternalType)) {
          p.countOffset = size;
          size += pass;
        }
      } else if (p.kind == kPlyString) {
        if (pass == pointerSize) {
          p.offset = size;
          size += pointerSize;
        }
      } else if (pass == ply_type_size(p.externalType)) {
        p.offset = size;
        size += pass;
      }
    }
  }
  for (std::size_t i = 0; i < e.properties.size(); ++i)
    if (!e.stored[i]) layout.properties.push_back(e.properties[i]);
  layout.size = size;
  // With nothing unclaimed the element needs no extra block, and the offset of -1 keeps the fast
  // paths for fixed records and lists open to it.
  if (layout.properties.empty()) {
    e.otherOffset = -1;
    e.otherSize = 0;
  } else {
    e.otherOffset = slotOffset;
    e.otherSize = size;
  }
  reader->body->plans[index].valid = false;
  return layout;
}

// Brings the body to the current element, then picks the quickest reader its plan allows. stride
// is the distance in bytes between two records; lists, strings and extra blocks allocated for them
// pass to the caller, who releases them.
bool ply_get_elements(PlyReader* reader, void* records, std::size_t stride, long long count) {
  if (count <= 0) return true;
  if (!positionBody(reader)) return false;
  PlyReader::Body& b = *reader->body;
  const PlyElementDesc& e = reader->elements[reader->current];
  // Asking for more than is left is refused before a byte is read; the count is not shortened.
  if (count > e.count - b.bodyInstance) return fail(reader, "Element '" + e.name + "' has no more instances.");
  ElementPlan& plan = planFor(reader, reader->current);
  auto* out = static_cast<unsigned char*>(records);
  if (gFastPaths && reader->format == kPlyAscii && out && parsesInPlace(plan))
    return readAsciiRecords(reader, reader->current, plan, out, stride, count);
  // The binary fast paths do not create extra blocks, so an element that has one must take the
  // general way below.
  if (reader->format != kPlyAscii && plan.fixed && plan.otherOffset < 0) {
    if (!readFixedRecords(reader, reader->current, plan, out, stride, count)) return false;
    b.bodyInstance += count;
    return true;
  }
  // This reader handles records made of a single claimed list with room in the record. A second
  // property, or a list in an array of its own, needs the general way.
  if (reader->format != kPlyAscii && plan.otherOffset < 0 && plan.properties.size() == 1 &&
      plan.properties[0].kind == kPlyList && plan.properties[0].target == 1 && plan.properties[0].capacity > 0) {
    if (!readListRecords(reader, reader->current, plan, out, stride, count)) return false;
    b.bodyInstance += count;
    return true;
  }
  for (long long i = 0; i < count; ++i) {
    if (!readInstance(reader, reader->current, plan, out + i * stride)) return false;
    // Counted one by one, so after a failure the instances read before it are already taken into
    // account.
    ++b.bodyInstance;
  }
  return true;
}

// Zero or negative sizes bring back the defaults, so a call with (true, 0, 0) restores the
// starting state. Small values let short inputs go through the split paths.
void ply_set_fast_paths(bool enabled, std::size_t windowBytes, long long recordsPerPart) {
  gFastPaths = enabled;
  gWindowBytes = windowBytes > 0 ? windowBytes : kDefaultWindowBytes;
  gRecordsPerPart = recordsPerPart > 0 ? recordsPerPart : kDefaultRecordsPerPart;
}

// With one record the distance to the next is not used, so a stride of 0 will do.
bool ply_get_element(PlyReader* reader, void* record) { return ply_get_elements(reader, record, 0, 1); }

// Afterwards bodyInstance equals the element's count while bodyElement stays; positionBody steps
// on once a later element is selected. A second call finds nothing left and succeeds.
bool ply_skip_element(PlyReader* reader) {
  if (!positionBody(reader)) return false;
  PlyReader::Body& b = *reader->body;
  long long left = reader->elements[reader->current].count - b.bodyInstance;
  if (left > 0 && !skipInstances(reader, reader->current, left)) return false;
  b.bodyInstance += left;
  return true;
}

const std::vector<PlyOtherElement>* ply_collect_other_element(PlyReader* reader) {
  if (reader->current < 0) {
    fail(reader, "No element is selected.");
    return nullptr;
  }
  PlyElementDesc& selected = reader->elements[reader->current];
  PlyOtherElement entry;
  entry.name = selected.name;
  entry.count = selected.count;
  // Collected instances keep every property in their extra blocks: the holder records
  // have room for nothing else.
  int index = -1;
  for (std::size_t i = 0; i < reader->elements.size(); ++i)
    if (reader->elements[i].name == entry.name) {
      index = static_cast<int>(i);
      break;
    }
  // Drops earlier requests for the element, so the layout made next covers all its properties and
  // no value is written to an offset in a caller's record.
  std::fill(reader->elements[index].stored.begin(), reader->elements[index].stored.end(), 0);
  // The slot offset of 0 fits the holder below, a record that consists of nothing but the pointer
  // to the extra block.
  entry.layout = ply_get_other_properties(reader, entry.name.c_str(), 0);
  entry.hasLayout = true;
  if (!positionBody(reader)) return nullptr;
  PlyReader::Body& b = *reader->body;
  // Instances read before this call are gone from the stream, so the ones still unread are
  // collected.
  long long left = reader->elements[reader->current].count - b.bodyInstance;
  entry.instances.reserve(static_cast<std::size_t>(left));
  const ElementPlan& plan = planFor(reader, reader->current);
  for (long long i = 0; i < left; ++i) {
    void* holder = nullptr;
    bool ok = readInstance(reader, reader->current, plan, reinterpret_cast<unsigned char*>(&holder));
    // Stored before ok is tested, so that a half-filled block is among those released below. The
    // holder is null when no block could be allocated, and releasing it does nothing.
    entry.instances.push_back(holder);
    if (!ok) {
      for (void* block : entry.instances) ply_release_other(entry.layout, block);
      return nullptr;
    }
    ++b.bodyInstance;
  }
  // Moving the entry hands its blocks to the reader, whose destructor releases them. The address
  // returned is that of the reader's own list, which grows with further calls.
  reader->otherElements.push_back(std::move(entry));
  return &reader->otherElements;
}

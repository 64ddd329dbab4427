// Whole-file reads, the text cursor, the buffered writer and the progress ticker.
#include "formats/text_scan.h"

#include "core/console.h"
#include "core/file_refusals.h"
#include "core/messages.h"
#include "core/parallel.h"
#include "core/quoted_bytes.h"
#include "core/read_result.h"
#include "formats/number_scan.h"
#include "formats/staged_mesh.h"
#include "platform/file_reads.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// What a whole-file read asks of the memory, in times the file's size.
constexpr std::size_t kWholeFileRoomFactor = 2;

}  // namespace

// An empty result is not a success: it tells the caller that the file is missing, a folder or
// unopenable, and that the caller must find its own words for that.
std::string notAFileRefusal(const platform::ReadableFile& file) {
  const platform::OpenedKind kind = file.kind();
  if (kind == platform::OpenedKind::Missing || kind == platform::OpenedKind::Folder ||
      kind == platform::OpenedKind::Unopenable)
    return std::string();
  return unopenedFileRefusal(file).message;
}

bool roomForWholeFile(const platform::ReadableFile& file, std::string* refusal) {
  const long long size = file.size();
  // The bound is tested before the multiplication: with size below SIZE_MAX / 4, the product 2 *
  // (size + 1) cannot wrap round to a small request that would pass.
  if (size >= 0 && static_cast<unsigned long long>(size) < SIZE_MAX / 4 &&
      platform::roomForRequest(kWholeFileRoomFactor * (static_cast<std::size_t>(size) + 1)))
    return true;
  if (refusal) *refusal = fileDoesNotFit(static_cast<std::uint64_t>(size), kWholeFileRoomFactor).message;
  return false;
}

// Reads the whole of the opened file, exactly the size it had when opened, into out (with
// a NUL after it). The memory is asked first, for the file and as much again: a reader
// stages what it makes of the bytes beside them (a mesh's arrays take about the room of its
// text or binary records), so a file that only fits alone would fail in the middle of its
// parse. Large files are read in pieces side by side
// (positioned reads of one descriptor): copying out of the system's file cache and mapping
// the fresh buffer pages then run on several cores.
bool readOpenedFileBytes(const platform::ReadableFile& file, ByteBuffer& out, std::string* refusal) {
  const long long size = file.size();
  const std::size_t bytes = static_cast<std::size_t>(size) + 1;
  // No refusal is asked for here, because the block below words it once for both cases: too little
  // room, or a resize that throws although the check passed.
  bool allocated = roomForWholeFile(file, nullptr);
  if (allocated) {
    try {
      // ByteBuffer leaves the new bytes uninitialised, so this does not write to the pages; the
      // reads below are the first to fill them.
      out.resize(bytes);
    } catch (const std::exception&) {
      allocated = false;
    }
  }
  if (!allocated) {
    if (refusal) *refusal = fileDoesNotFit(static_cast<std::uint64_t>(size), kWholeFileRoomFactor).message;
    return false;
  }
  constexpr long long kMinPiece = 4 << 20;
  // Files under 16 MB are read in one piece on the calling thread; from there on the ranges are
  // worked out with a 4 MB minimum piece.
  const int parts = size >= (16LL << 20) ? rangeCount(size, kMinPiece) : 1;
  // One char per piece, not vector<bool>: pieces running side by side each write their own
  // element, and packed bits would make neighbours share a byte.
  std::vector<char> ok(static_cast<std::size_t>(parts), 0);
  auto readPiece = [&](int k, long long first, long long last) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    // A short read counts as a failure, for instance when the file has shrunk since it was opened.
    // The pieces write to disjoint parts of out, so they need no lock.
    ok[static_cast<std::size_t>(k)] = platform::readDescriptorAt(file.descriptor(), first, out.data() + first, n) == n;
  };
  if (parts > 1) forEachRangeIn(size, parts, readPiece);
  else readPiece(0, 0, size);
  if (!std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; })) {
    // Swapping with an empty buffer gives the memory back, which clear() would not do. The refusal
    // stays unset, and that is how the caller tells a failed read from a lack of memory.
    ByteBuffer().swap(out);  // a failed read: the reader words it as a file it cannot read
    return false;
  }
  // This byte lies just past the file's content; TextCursor's ByteBuffer constructor takes it off
  // again when it sets its end.
  out.back() = '\0';
  return true;
}

bool readFileBytes(const char* path, ByteBuffer& out, std::string* refusal) {
  int descriptor = -1;
  return readFileBytes(path, out, descriptor, refusal);
}

bool readFileBytes(const char* path, ByteBuffer& out, int& descriptor, std::string* refusal) {
  // Both outputs are emptied before the path is opened, so a refused path never leaves an earlier
  // file's bytes or message behind.
  out.clear();
  if (refusal) refusal->clear();
  const platform::ReadableFile file = platform::openForReading(path ? path : "");
  if (!file) {
    if (refusal) *refusal = notAFileRefusal(file);
    return false;
  }
  // Set only once the file has opened, and before the read, so a caller can name the descriptor
  // even when the read fails. On a refused path the caller's value stays as it was.
  descriptor = file.descriptor();
  return readOpenedFileBytes(file, out, refusal);
}

namespace {
// 0 stands for the default of 1 MB that textPieceBytes gives.
std::size_t gTextPieceBytes = 0;
// Atomic because the stop is requested while a scan may be running on another thread.
std::atomic<bool> gTextPieceReadsStopped{false};
}  // namespace

void stopTextPieceReads(bool stop) { gTextPieceReadsStopped = stop; }
// Relaxed order is enough: the flag only ends a loop and publishes no other data.
bool textPieceReadsStopped() { return gTextPieceReadsStopped.load(std::memory_order_relaxed); }

std::size_t textPieceBytes() { return gTextPieceBytes > 0 ? gTextPieceBytes : std::size_t(1) << 20; }

namespace text_scan_testing {
void setTextPieceBytes(std::size_t bytes) { gTextPieceBytes = bytes; }
}  // namespace text_scan_testing

// Pieces are cut at arbitrary bytes, so a word or line can begin in one and end in the next, and
// the callback must carry its own state across. For a file, the view is valid only during the
// call, since the next read overwrites the buffer.
bool forEachTextPiece(const TextInput& text, const std::function<bool(std::string_view)>& piece) {
  if (!text.isFile()) {
    if (text.text && text.length > 0) piece(std::string_view(text.text, text.length));
    return true;
  }
  // The buffer is no larger than the text, so a small file does not cost a full piece, and no
  // smaller than one byte.
  std::vector<char> buffer(std::min<std::size_t>(textPieceBytes(), std::max<std::size_t>(text.length, 1)));
  for (std::size_t at = 0; at < text.length && !textPieceReadsStopped();) {
    const std::size_t want = std::min(buffer.size(), text.length - at);
    const std::size_t got =
        platform::readDescriptorAt(text.descriptor, static_cast<long long>(at), buffer.data(), want);
    // No bytes before the announced length means the read failed or the file became shorter. A
    // stop request and a callback returning false both end with true instead.
    if (got == 0) return false;
    // Moves on by what was read, not by what was wanted: if 300 of 1000 bytes arrive, those 300
    // are handed on and the next read starts at 300.
    at += got;
    if (!piece(std::string_view(buffer.data(), got))) break;
  }
  return true;
}

long long fileSizeOf(std::FILE* file) {
  if (!file) return -1;
  long pos = std::ftell(file);
  // A stream that cannot be positioned, such as a pipe, ends here with -1.
  if (pos < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(file);
  std::fseek(file, pos, SEEK_SET);
  return size;
}

// ---- TextCursor ---------------------------------------------------------------------------

void TextCursor::skipLine() {
  // The test before memchr keeps it from being called on an empty range, where the pointer may be
  // null.
  const void* nl = p_ < end_ ? std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)) : nullptr;
  p_ = nl ? static_cast<const char*>(nl) + 1 : end_;
}

// An empty line and the end of the text both give an empty view, so a loop over lines must test
// atEnd(). A last line without a line end is still returned, and "abc\r\n" gives "abc". The view
// points into the text and lives only as long as it does.
std::string_view TextCursor::line() {
  const char* start = p_;
  const void* nl = p_ < end_ ? std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)) : nullptr;
  const char* stop = nl ? static_cast<const char*>(nl) : end_;
  p_ = nl ? stop + 1 : end_;
  const char* trimmed = stop;
  while (trimmed > start && trimmed[-1] == '\r') --trimmed;
  return std::string_view(start, static_cast<std::size_t>(trimmed - start));
}

std::string_view TextCursor::word() {
  skipSpace();
  const char* start = p_;
  while (p_ < end_ && !isSpaceChar(*p_)) ++p_;
  return std::string_view(start, static_cast<std::size_t>(p_ - start));
}

std::string_view TextCursor::wordOnLine() {
  skipBlanks();
  const char* start = p_;
  while (p_ < end_ && !isSpaceChar(*p_)) ++p_;
  return std::string_view(start, static_cast<std::size_t>(p_ - start));
}

namespace {

// A terminator of '\0' means that there is none, so a NUL byte inside the text does not end a
// number.
inline bool endsNumber(const char* p, const char* end, char terminator) {
  return p >= end || isSpaceChar(*p) || (terminator != '\0' && *p == terminator);
}

// True when the decimal number [p, end) (as from_chars took it) is 1 or more in size: the
// place of its first significant digit, moved by its exponent, is not below the units.
// Asked only of numbers the type cannot hold, which lie far from 1 on one side.
bool atLeastOne(const char* p, const char* end) {
  if (p < end && (*p == '-' || *p == '+')) ++p;
  const char* mantissaEnd = std::find_if(p, end, [](char c) { return c == 'e' || c == 'E'; });
  const char* point = std::find(p, mantissaEnd, '.');
  const char* first = std::find_if(p, mantissaEnd, [](char c) { return c >= '1' && c <= '9'; });
  // No digit from 1 to 9 means that the number is zero, whatever its exponent.
  if (first == mantissaEnd) return false;
  // The power of ten of the first significant digit: "123.4" gives 3 - 0 - 1 = 2, and "0.05" gives
  // -(3 - 1) = -2.
  const long long place = first < point ? point - first - 1 : -(first - point);
  long long exponent = 0;
  const char* q = mantissaEnd + (mantissaEnd < end ? 1 : 0);
  bool negative = false;
  if (q < end && (*q == '-' || *q == '+')) negative = *q++ == '-';
  // The exponent stops growing once it reaches 100000000, so a very long run of digits cannot
  // overflow it; its sign and rough size are all the decision needs.
  for (; q < end && number_scan::isDigit(*q); ++q)
    if (exponent < 100000000) exponent = exponent * 10 + (*q - '0');
  // "1e40" gives 0 + 40, so it is too large; "1e-50" gives 0 - 50, so it is too small; "0.001e42"
  // gives -3 + 42 = 39, so it is too large despite its leading zeros.
  return place + (negative ? -exponent : exponent) >= 0;
}

template <class T>
NumberRead scanReal(const char* p, const char* end, T& value, const char** stop) {
  const char* s = p;
  // from_chars takes no leading plus; a plus before a digit or point is accepted here.
  if (s < end && *s == '+' && s + 1 < end && *(s + 1) != '-' && *(s + 1) != '+') ++s;
  T v{};
  const std::from_chars_result r = std::from_chars(s, end, v, std::chars_format::general);
  // Leaves value and *stop untouched, so callers must look at the result before they use either.
  if (r.ptr == s || r.ec == std::errc::invalid_argument) return NumberRead::NotANumber;
  *stop = r.ptr;
  if (r.ec == std::errc()) {
    value = v;
    return NumberRead::Ok;
  }
  // Out of range: the value rounds to zero or to infinity in the type.
  if (atLeastOne(s, r.ptr)) return NumberRead::BeyondRange;
  // Keeps the sign of a number too small for the type: "-1e-50" becomes -0.
  value = *s == '-' ? -T(0) : T(0);
  return NumberRead::Ok;
}

// The common forms through the fast scanner, anything else through scanRealPrefix (or
// std::from_chars for integers). The number must end at white space, the end or the
// terminator; otherwise it is no number.
template <class T>
NumberRead parseNumberAt(const char*& p, const char* end, T& value, char terminator) {
  if constexpr (std::is_floating_point_v<T>) {
    number_scan::Decimal d;
    const char* stop = number_scan::scanDecimal(p, end, d);
    T v;
    bool exact;
    if constexpr (std::is_same_v<T, float>)
      exact = stop && (number_scan::exactFloat(d, v) || number_scan::nearestFloat(d, v));
    else
      exact = stop && number_scan::exactDouble(d, v);
    // The fast result counts only if the number also ends properly; otherwise the slow path below
    // starts again from p, which has not moved.
    if (exact && endsNumber(stop, end, terminator)) {
      value = v;
      p = stop;
      return NumberRead::Ok;
    }
    const char* after = nullptr;
    const NumberRead read = scanRealPrefix(p, end, v, &after);
    // The ending is tested before the range, so "1e40abc" is no number rather than one beyond the
    // range. "12abc" is refused here as well, not read as 12.
    if (read == NumberRead::NotANumber || !endsNumber(after, end, terminator)) return NumberRead::NotANumber;
    if (read == NumberRead::Ok) {
      value = v;
      p = after;
    }
    // BeyondRange leaves p and value unchanged; take() relies on this to record where the number
    // begins.
    return read;
  } else {
    long long v;
    const char* stop = number_scan::scanInteger(p, end, v);
    if (stop && endsNumber(stop, end, terminator)) {
      value = v;
      p = stop;
      return NumberRead::Ok;
    }
    const char* s = p;
    if (s < end && *s == '+' && s + 1 < end && *(s + 1) != '-' && *(s + 1) != '+') ++s;
    const std::from_chars_result r = std::from_chars(s, end, v);
    // An integer too large for long long is reported as NotANumber, never as BeyondRange, and
    // "3.0" fails because the digits end at the point.
    if (r.ec != std::errc() || r.ptr == s || !endsNumber(r.ptr, end, terminator)) return NumberRead::NotANumber;
    value = v;
    p = r.ptr;
    return NumberRead::Ok;
  }
}

}  // namespace

NumberRead scanRealPrefix(const char* p, const char* end, float& value, const char** stop) {
  return scanReal(p, end, value, stop);
}

NumberRead scanRealPrefix(const char* p, const char* end, double& value, const char** stop) {
  return scanReal(p, end, value, stop);
}

template <class T>
bool TextCursor::take(T& value, char terminator) {
  const char* at = p_;
  const NumberRead read = parseNumberAt(p_, end_, value, terminator);
  // Only the first such place is kept; later reads, even successful ones, do not clear it.
  if (read == NumberRead::BeyondRange && !beyond_) beyond_ = at;
  return read == NumberRead::Ok;
}

bool TextCursor::readFloat(float& value, char terminator) {
  // White space skipped here stays consumed even when the number is then refused; the same holds
  // for the other read methods.
  skipSpace();
  return take(value, terminator);
}

bool TextCursor::readDouble(double& value, char terminator) {
  skipSpace();
  return take(value, terminator);
}

bool TextCursor::readInt(long long& value, char terminator) {
  skipSpace();
  return take(value, terminator);
}

bool TextCursor::readFloatOnLine(float& value, char terminator) {
  skipBlanks();
  return take(value, terminator);
}

bool TextCursor::readIntOnLine(long long& value, char terminator) {
  skipBlanks();
  return take(value, terminator);
}

bool TextCursor::readFloatPrefixOnLine(float& value) {
  skipBlanks();
  if (take(value, '\0')) return true;
  float v = 0;
  const char* stop = nullptr;
  const NumberRead read = scanRealPrefix(p_, end_, v, &stop);
  // take() reports a number such as "1e40abc" as NotANumber because of what follows it, so the
  // range has to be recorded again here for the prefix.
  if (read == NumberRead::BeyondRange && !beyond_) beyond_ = p_;
  if (read != NumberRead::Ok) return false;
  value = v;
  p_ = stop;
  return true;
}

bool TextCursor::accept(char c) {
  // The blanks stay consumed even when c is not next.
  skipBlanks();
  if (p_ < end_ && *p_ == c) {
    ++p_;
    return true;
  }
  return false;
}

bool parseFloatWord(std::string_view word, float& value) {
  const char* p = word.data();
  const char* end = p + word.size();
  // The number may end at white space inside the word, so "1 2" parses as 1 and is refused only by
  // p == end. By then value has been written, so it counts only when the result is true.
  return !word.empty() && parseNumberAt(p, end, value, '\0') == NumberRead::Ok && p == end;
}

bool isBeyondFloatRange(std::string_view word) {
  const char* start = word.data();
  const char* end = start + word.size();
  float value = 0;
  const char* stop = nullptr;
  // stop == end demands that the number fills the word: "1e40x" is not out of range but simply not
  // a number.
  return !word.empty() && scanRealPrefix(start, end, value, &stop) == NumberRead::BeyondRange && stop == end;
}

std::string floatWordProblem(std::string_view word) {
  const std::string shown = quotedBytes(word);
  if (isBeyondFloatRange(word)) return "the number " + shown + " is beyond the range of a float";
  return "the word '" + shown + "' is not a number";
}

bool parseIntWord(std::string_view word, long long& value) {
  const char* p = word.data();
  const char* end = p + word.size();
  return !word.empty() && parseNumberAt(p, end, value, '\0') == NumberRead::Ok && p == end;
}

bool wordEquals(std::string_view word, const char* keyword) {
  std::size_t n = std::strlen(keyword);
  // Lengths must match, so "END" equals "end" but "endsolid" does not. Only the letters A to Z are
  // folded, whatever the locale.
  if (word.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char a = word[i], b = keyword[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// ---- TextWriter ---------------------------------------------------------------------------

namespace {
constexpr std::size_t kWriterBuffer = 1 << 20;
}

TextWriter::TextWriter(const char* path, bool) {
  if (path) {
    // The temporary is made at the first write, after the writer's questions.
    file_ = std::make_unique<platform::ReplacingFile>(path);
  }
  // The buffer is flushed once it reaches 1 MB, so the 256 spare bytes let a typical short append
  // pass that mark without a reallocation.
  buffer_.reserve(kWriterBuffer + 256);
}

// Defined here because the header only declares ReplacingFile, and destroying the unique_ptr needs
// the complete type.
TextWriter::~TextWriter() = default;

bool TextWriter::isOpen() const { return file_ && file_->isOpen(); }

bool TextWriter::flush() {
  if (!isOpen()) return false;
  if (!buffer_.empty()) {
    // After one failed write nothing more is written, so no later bytes can follow a gap. The
    // buffer is still emptied, which keeps it from growing while the caller goes on formatting.
    if (!failed_ && !file_->write(buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
  }
  return !failed_;
}

void TextWriter::flushIfFull() {
  // The result can be dropped because failed_ remembers it until finish().
  if (buffer_.size() >= kWriterBuffer) flush();
}

TextWriter& TextWriter::text(std::string_view s) {
  buffer_.insert(buffer_.end(), s.begin(), s.end());
  flushIfFull();
  return *this;
}

TextWriter& TextWriter::ch(char c) {
  buffer_.push_back(c);
  flushIfFull();
  return *this;
}

TextWriter& TextWriter::fixed6(double v) {
  // Room for the longest fixed form: a sign, 309 digits, the point and six decimals make 317
  // characters.
  char tmp[400];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, 6);
  buffer_.insert(buffer_.end(), tmp, r.ec == std::errc() ? r.ptr : tmp);
  flushIfFull();
  return *this;
}

TextWriter& TextWriter::integer(long long v) {
  char tmp[32];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  buffer_.insert(buffer_.end(), tmp, r.ptr);
  flushIfFull();
  return *this;
}

TextWriter& TextWriter::sci13(double v) {
  char tmp[64];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::scientific, 6);
  // "1.000000e+00" has 12 characters and gets one space in front; "-1.000000e+00" fills the 13
  // exactly. A negative number with a three-digit exponent takes 14 and is written whole, without
  // padding.
  std::size_t n = r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - tmp) : 0;
  for (std::size_t i = n; i < 13; ++i) buffer_.push_back(' ');
  buffer_.insert(buffer_.end(), tmp, tmp + n);
  flushIfFull();
  return *this;
}

TextWriter& TextWriter::bytes(const void* data, std::size_t size) {
  const char* c = static_cast<const char*>(data);
  buffer_.insert(buffer_.end(), c, c + size);
  flushIfFull();
  return *this;
}

bool TextWriter::finish() {
  if (!isOpen()) return false;
  const bool written = flush();
  // commit is called after a failed flush too, and is told of the failure through written.
  const bool ok = file_->commit(written);
  // Closes the writer for good: isOpen() is false from here on, and a second finish() returns
  // false.
  file_.reset();
  return ok;
}

// ---- ProgressTicker -----------------------------------------------------------------------

ProgressTicker::ProgressTicker(long long total) : total_(total), step_(progressStep(total)) {
  // advance() divides by the step, so it must be at least 1 even for a total of zero.
  if (step_ <= 0) step_ = 1;
}

void ProgressTicker::advance(long long index) {
  // Rounds down to a multiple of the step: with a step of 100, index 257 reports 200 and sets
  // next_ to 300, so the ticks up to 299 cost one comparison each.
  long long aligned = index / step_ * step_;
  updateProgress(aligned, total_);
  next_ = aligned + step_;
}

bool failReadOutOfMemory(const std::exception& e, StagedMesh& out, std::string& error) {
  consoleLine("%s", e.what());
  // The staged arrays are released before the message is stored, since that assignment may itself
  // need memory.
  out = StagedMesh();
  error = kAllocErrorText;
  return false;
}

ReadResult installReadMesh(bool readOk, StagedMesh& mesh, const std::string& error, const char* fallback) {
  InstallResult installed;
  // The install is tried only after a good read, so a failed read never touches the current model.
  if (readOk && (installed = installStagedMesh(std::move(mesh), true))) return ReadResult::success();
  const std::string reason = readOk ? mesh.validate() : std::string();
  endProgress();
  // The order of the tests picks the message: the reader's own error first, then a lack of room,
  // and last the fallback with the mesh's validation reason, if there is one, on a second line.
  if (!readOk) return ReadResult::failure(error.empty() ? fallback : error);
  if (installed.noRoom) return modelDoesNotFit(installed);
  return ReadResult::failure(std::string(fallback) + (reason.empty() ? "" : "\n" + reason));
}

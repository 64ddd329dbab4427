// Shared tools of the mesh readers and writers: whole-file block reads, a cursor over
// text with locale-independent number parsing (std::from_chars, no scanf), a buffered
// writer that formats numbers the way "%f", "%d" and "%13e" do in the C locale and
// reports any failed write, and a progress ticker that calls updateProgress sparingly.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

// A byte vector whose growth leaves the new bytes uninitialised (a file read fills them).
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using ByteBuffer = std::vector<char, DefaultInitAllocator<char>>;

// Reads the whole file into out and appends one NUL (not counted in the file's size). The
// path is opened by platform::openForReading: anything but a regular file is refused at
// once, and twice the file's size as it was opened (the bytes, and the reader's staging of
// them) is asked of the memory before a byte is read (no read goes past that size). False when the file is refused or cannot be read; *refusal, when
// given, then holds the message of a refusal of a pipe, a socket, a device or of the memory
// (the box's first line, then the reason: readFailure's form), and is empty for a missing
// path, a folder, a file that cannot be opened or a read that failed, which the reader
// words itself.
bool readFileBytes(const char* path, ByteBuffer& out, std::string* refusal = nullptr);
// The same, also giving the descriptor number the file had while open (for diagnostics
// that name it).
bool readFileBytes(const char* path, ByteBuffer& out, int& descriptor, std::string* refusal = nullptr);
namespace platform {
class ReadableFile;
}
// The same of a file openForReading opened (which it leaves open).
bool readOpenedFileBytes(const platform::ReadableFile& file, ByteBuffer& out, std::string* refusal = nullptr);
// The memory check readOpenedFileBytes makes before it reads (the file and as much again),
// for a reader that reads the file in pieces but whose parse makes as much of it; false
// with the memory refusal in *refusal when the memory left does not hold that.
bool roomForWholeFile(const platform::ReadableFile& file, std::string* refusal = nullptr);
// The refusal of a path openForReading refused that readFileBytes gives: the box of a pipe,
// a socket or a device; empty for a missing path, a folder or a file that cannot be opened.
std::string notAFileRefusal(const platform::ReadableFile& file);
// Where the scans of a text read it: bytes in memory, or a plain file open for reading,
// read front to back a piece at a time and never held whole.
struct TextInput {
  const char* text = nullptr;  // in memory: the text
  std::size_t length = 0;      // its bytes, or the file's
  int descriptor = -1;         // a file: read with platform::readDescriptorAt
  bool isFile() const { return descriptor >= 0; }
};
// The bytes a scan of a file reads at a time (1 MB; a test may set a few bytes, 0 restores it).
std::size_t textPieceBytes();
namespace text_scan_testing {
void setTextPieceBytes(std::size_t bytes);
}
// Gives the text's pieces front to back to `piece` (a text in memory is one piece) until
// it returns false. False when a read of the file failed.
bool forEachTextPiece(const TextInput& text, const std::function<bool(std::string_view)>& piece);
// While set, the piece reads of files (forEachTextPiece, the VRML measure's) end as at the
// end of the text: a reading beside the window ends soon when the program's exit asks it
// to stop (what it answers then is not used).
void stopTextPieceReads(bool stop);
bool textPieceReadsStopped();

// Size of an open file in bytes (-1 when unknown); the position is kept.
long long fileSizeOf(std::FILE* file);

// How a number of a text reads (see scanRealPrefix).
enum class NumberRead { Ok, NotANumber, BeyondRange };

// The one rule of every text reader for a decimal number: the longest number at [p, end)
// as the C library reads it in the "C" locale ([+-] digits [. digits] [(e|E) [+-] digits],
// inf, nan; no hex). A number too small for the type reads as its nearest value (0 or a
// subnormal, as strtof gives: 1e-50 is 0 for a float); one too large for it gives
// BeyondRange (1e40 for a float), never infinity, and the reader refuses the file with
// beyondFloatRangeReason. *stop is where the number ends (also for BeyondRange); nothing
// at or past end is read.
NumberRead scanRealPrefix(const char* p, const char* end, float& value, const char** stop);
NumberRead scanRealPrefix(const char* p, const char* end, double& value, const char** stop);

inline bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A cursor over text in memory. Numbers end at white space, at the end of the text or
// at one extra terminator character given by the caller (',' for ASC, '/' for OBJ).
class TextCursor {
 public:
  TextCursor(const char* begin, const char* end) : p_(begin), end_(end) {}
  explicit TextCursor(const ByteBuffer& bytes)
      : p_(bytes.data()), end_(bytes.data() + (bytes.empty() ? 0 : bytes.size() - 1)) {}

  bool atEnd() const { return p_ >= end_; }
  const char* position() const { return p_; }
  const char* end() const { return end_; }
  void setPosition(const char* p) { p_ = p; }
  char peek() const { return p_ < end_ ? *p_ : '\0'; }

  // Skips blanks, tabs and line ends.
  void skipSpace() {
    while (p_ < end_ && isSpaceChar(*p_)) ++p_;
  }
  // Skips blanks and tabs, stops at a line end.
  void skipBlanks() {
    while (p_ < end_ && isBlankChar(*p_)) ++p_;
  }
  // True when only blanks remain before the next line end or the end of the text.
  bool atLineEnd() {
    skipBlanks();
    return p_ >= end_ || *p_ == '\n';
  }
  // Moves past the next line end (or to the end of the text).
  void skipLine();
  // The rest of the current line without its line end; the cursor moves past the line end.
  std::string_view line();
  // The next word (after white space, line ends included); empty at the end of the text.
  std::string_view word();
  // The next word on this line; empty when the line ends first.
  std::string_view wordOnLine();

  // A number after white space (line ends included). On failure the cursor is unchanged.
  // A number too large for the type fails the read too, and the first such number is
  // remembered (beyondRange).
  bool readFloat(float& value, char terminator = '\0');
  bool readDouble(double& value, char terminator = '\0');
  bool readInt(long long& value, char terminator = '\0');
  // The same, without crossing a line end.
  bool readFloatOnLine(float& value, char terminator = '\0');
  bool readIntOnLine(long long& value, char terminator = '\0');
  // The longest number on this line as strtod reads it, whatever follows it ("3.1+e2"
  // gives 3.1 and leaves the cursor at "+e2").
  bool readFloatPrefixOnLine(float& value);
  // Consumes the character c (after blanks on this line) when it is next.
  bool accept(char c);

  // Where the first number too large for its type begins that a read of this cursor met
  // (the read failed there); null when none did. A reader that skips what it cannot read
  // refuses the file when this is set (beyondFloatRangeReason), so no number is dropped
  // without a word.
  const char* beyondRange() const { return beyond_; }

 private:
  template <class T>
  bool take(T& value, char terminator);
  const char* p_;
  const char* end_;
  const char* beyond_ = nullptr;
};

// Parses a whole word as a number; false for anything else.
bool parseFloatWord(std::string_view word, float& value);
// True when the whole word is a decimal number too large for a float ("1e40", "-4e38"):
// such a word is refused as out of range, not as "not a number".
bool isBeyondFloatRange(std::string_view word);
// The reason for a word parseFloatWord refused: "the number 1e40 is beyond the range of a
// float" or "the word 'abc' is not a number".
std::string floatWordProblem(std::string_view word);
bool parseIntWord(std::string_view word, long long& value);
// Case-insensitive comparison of a word with an ASCII keyword.
bool wordEquals(std::string_view word, const char* keyword);

namespace platform {
class ReplacingFile;
}

// Buffered writer: numbers are formatted with std::to_chars, independent of the locale.
// The file is written under a temporary name beside the path and takes the path's place
// only when finish() succeeds (platform::ReplacingFile); a writer dropped before that, or
// a failed write, leaves whatever file the path held as it was.
class TextWriter {
 public:
  // binary: no text-mode translation (identical on this platform, kept for clarity).
  explicit TextWriter(const char* path, bool binary = false);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  bool isOpen() const;
  TextWriter& text(std::string_view s);
  TextWriter& ch(char c);
  // "%f": six decimals.
  TextWriter& fixed6(double v);
  // "%d"
  TextWriter& integer(long long v);
  // "%13e": six decimals with an exponent, right-aligned in 13 characters.
  TextWriter& sci13(double v);
  TextWriter& bytes(const void* data, std::size_t size);
  // Flushes, closes and puts the file in place; false when any write, the close or the
  // replacement failed (platform::lastWriteError() says why).
  bool finish();

 private:
  void flushIfFull();
  bool flush();
  std::unique_ptr<platform::ReplacingFile> file_;
  std::vector<char> buffer_;
  bool failed_ = false;
};

struct StagedMesh;
struct ReadResult;
// The last step of a simple import: when the read succeeded, installs the mesh (camera
// reset) and succeeds; otherwise ends the progress display and fails with the error (or
// the fallback text when it is empty).
ReadResult installReadMesh(bool readOk, StagedMesh& mesh, const std::string& error, const char* fallback);
// The common end of a reader that ran out of memory: prints the exception's text, drops
// what was staged, sets the allocation message as the error and returns false.
bool failReadOutOfMemory(const std::exception& e, StagedMesh& out, std::string& error);

// Calls updateProgress(index, total) only where it would change the bar.
class ProgressTicker {
 public:
  explicit ProgressTicker(long long total);
  void tick(long long index) {
    if (index >= next_) advance(index);
  }

 private:
  void advance(long long index);
  long long total_;
  long long step_;
  long long next_ = 0;
};

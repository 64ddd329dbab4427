// The text of a VRML or Inventor file stored gzip- or bzip2-compressed (their parsers take
// such files as they take plain ones): unpacked whole before any reader sees it, on a
// thread of its own while the window keeps answering and the progress bar moves, and no
// further than the import child may hold. Within an open (OneUnpackingPerOpen) the text is
// unpacked once and shared by every reader of the file's row. Reads isolationLimits() and
// the memory left; writes nothing of the model.
#pragma once

#include "formats/text_scan.h"
#include "platform/file_reads.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum class Packing { None, Gzip, Bzip2 };
// How the bytes [bytes, bytes + length) begin: a gzip member, a bzip2 stream, or neither.
Packing packingOf(const char* bytes, std::size_t length);

// An unpacked text in a mapping of its own, which grows without copying what it holds;
// a NUL follows the text.
class UnpackedText {
 public:
  UnpackedText() = default;
  ~UnpackedText();
  UnpackedText(const UnpackedText&) = delete;
  UnpackedText& operator=(const UnpackedText&) = delete;

  const char* data() const { return data_ ? data_ : ""; }
  std::size_t size() const { return size_; }

 private:
  friend class TextUnpacking;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A text file as the VRML and Inventor readers read it: a plain file's own bytes (or the
// plain file kept open, openTextSource), or a compressed file's unpacked text (shared with
// the other readers of the same open).
class TextSource {
 public:
  const char* begin() const { return unpacked_ ? unpacked_->data() : own_.data(); }
  const char* end() const { return begin() + length(); }
  std::size_t length() const { return unpacked_ ? unpacked_->size() : own_.empty() ? 0 : own_.size() - 1; }
  // True for a compressed file: the text is not the file's bytes.
  bool isUnpacked() const { return unpacked_ != nullptr; }
  // The descriptor number the file had while it was read (for diagnostics that name it).
  int descriptor() const { return descriptor_; }
  // The file system's device and inode numbers of the file read.
  unsigned long long device() const { return device_; }
  unsigned long long inode() const { return inode_; }
  // The file's time of last change when it was opened, in nanoseconds.
  long long changedNs() const { return changedNs_; }
  // Lets go of a plain file's bytes, or closes the plain file kept open (an unpacked text
  // stays: other readers share it).
  void releaseOwnBytes() {
    ByteBuffer().swap(own_);
    file_ = platform::ReadableFile();
  }
  // True for a plain file openTextSource kept open instead of reading it.
  bool isOpenFile() const { return static_cast<bool>(file_); }
  // The text for the scans that read it in pieces: the open plain file, or the bytes held.
  TextInput input() const {
    if (file_) return {nullptr, static_cast<std::size_t>(file_.size()), file_.descriptor()};
    return {begin(), length(), -1};
  }

 private:
  friend bool openTextSource(platform::ReadableFile&&, TextSource&, std::string*, std::uint64_t, bool);
  ByteBuffer own_;
  platform::ReadableFile file_;
  std::shared_ptr<const UnpackedText> unpacked_;
  int descriptor_ = -1;
  unsigned long long device_ = 0, inode_ = 0;
  long long changedNs_ = 0;
};

// Reads the file at path as its text: a plain file whole (readFileBytes's reading and
// refusals), a compressed one unpacked. False when the file cannot be read; *refusal then
// holds the box (readFailure's form) of a refusal, or is empty for a file that cannot be
// opened or read, which the reader words itself. A compressed file is refused
//   - when its text would be larger than the import child's memory limit
//     (kImportMemoryVariable) less `heldText`, the bytes of unpacked text the reading
//     holds already (the texts of the files that name an Inline's file, held while it is
//     read): "The file is gzip-compressed and unpacks to more than 4096 MB, more than the
//     import library may hold (KELMAR_IMPORT_MEMORY_MB sets its limit)", the held text
//     named when there is some, found once that many bytes are unpacked, not after the
//     whole stream;
//   - when its text does not fit in the memory left: the memory box, the size named;
//   - when its stream is damaged or cut short, or its text is compressed once more.
// Within a OneUnpackingPerOpen the text of a file (the same file: device, inode, size and
// time of change of what was opened) is unpacked once, and later readers share it or its
// refusal. The unpacking runs on a thread of its own; while it runs the calling thread
// shows its progress and handles the toolkit's events when the program has its window (the
// event gate holds back the user's commands meanwhile).
bool readTextSource(const char* path, TextSource& out, std::string* refusal = nullptr, std::uint64_t heldText = 0);
// The same, but a plain file is kept open, not read (out.input() reads it in pieces): no
// more of its bytes are held than the scans' pieces. It is refused as readTextSource
// refuses it (a file the memory left would not hold twice gets the memory box), and a
// compressed file is unpacked as readTextSource unpacks it.
bool openTextSource(const char* path, TextSource& out, std::string* refusal = nullptr, std::uint64_t heldText = 0,
                    bool keepPlainOpen = true);

// The same of a file openForReading opened (which it takes).
bool openTextSource(platform::ReadableFile&& file, TextSource& out, std::string* refusal = nullptr,
                    std::uint64_t heldText = 0, bool keepPlainOpen = true);
// While alive, the readers of one open or append share the text they unpack (the
// dispatch holds one around a file's row). Scopes nest; the innermost keeps the texts.
class OneUnpackingPerOpen {
 public:
  OneUnpackingPerOpen();
  ~OneUnpackingPerOpen();
  OneUnpackingPerOpen(const OneUnpackingPerOpen&) = delete;
  OneUnpackingPerOpen& operator=(const OneUnpackingPerOpen&) = delete;

  struct Kept;

 private:
  std::unique_ptr<Kept> kept_;
  Kept* outer_;
};

namespace unpacking_testing {
// Unpackings started since the program started.
long unpackings();
// The bytes of text the last unpacking produced before it stopped (at its end, at the
// bound, or at a damage).
std::uint64_t lastUnpackedBytes();
// Runs on the unpacking thread before it unpacks (a hook that waits for the window's
// events stands in for a long unpacking). Empty to remove it.
void setWorkerHook(std::function<void()> hook);
}  // namespace unpacking_testing

// The one way the program opens a file to read it. What stands at the path is judged
// before anything is opened (a descriptor of the place alone, and fstat of it): only a
// regular file is opened, and the file opened is the one judged, with the size the system
// gave for it then; a pipe, a socket, a device or a folder is refused at once with a reason
// a user reads, and never opened (opening a pipe would release a program waiting to write
// into it). The only state it reads is the pins of the calling thread (PinnedFile).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// What stands at a path that was asked for reading.
enum class OpenedKind { File, Missing, Folder, Pipe, Socket, Device, Other, Unopenable };

class ReadableFile {
 public:
  ReadableFile() = default;
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // True for a regular file, open for reading.
  explicit operator bool() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // The file's size in bytes when it was opened; no read goes past it.
  long long size() const { return size_; }
  OpenedKind kind() const { return kind_; }
  // The file system's device and inode numbers of the file (0 when none is open).
  unsigned long long device() const { return device_; }
  unsigned long long inode() const { return inode_; }
  // The file's time of last change when it was opened, in nanoseconds.
  long long changedNs() const { return changedNs_; }
  // Why the path was refused ("/tmp/a.ply is a pipe, not a file: ..."); empty when open.
  const std::string& reason() const { return reason_; }
  // Hands the descriptor over to a stdio stream ("rb"), which the caller closes with
  // fclose; null (and the descriptor closed) when the stream cannot be made.
  std::FILE* releaseToStream();
  // The same, but the stream reads the file's first `bytes` bytes only (those a reader
  // measured before it hands the stream on): what is written to the file past them after
  // is never read.
  std::FILE* releaseToStreamOf(unsigned long long bytes);

 private:
  friend ReadableFile openForReading(const std::string& path);
  int fd_ = -1;
  long long size_ = 0;
  unsigned long long device_ = 0, inode_ = 0;
  long long changedNs_ = 0;
  OpenedKind kind_ = OpenedKind::Unopenable;
  std::string reason_;
};

// Takes a descriptor of the place alone (O_PATH, which opens nothing: no pipe's writer is
// released, no device is started), asks fstat of it what stands there and, for a regular
// file only, opens that file through the place's descriptor (never the path again) and
// checks that the file opened is the one judged (device and inode). A link is followed, as
// an open follows it: what it points at is judged.
ReadableFile openForReading(const std::string& path);

// While it lives, openForReading of the path on the thread that made it (and in a child
// process that thread forks) opens the file the path held when the pin was made, whatever
// stands at the path since: a reading in a child reads what its parent judged. The path
// matches as written or lexically normalised ("a/./b" is "a/b"). Pins nest; the innermost
// of a path counts.
class PinnedFile {
 public:
  explicit PinnedFile(const std::string& path);
  ~PinnedFile();
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;
  // The file judged (refused: no pin was made, and reason() says why).
  const ReadableFile& file() const { return file_; }

 private:
  ReadableFile file_;
};

// A stdio stream ("rb") of the regular file at path; null when openForReading refused it
// or no stream could be made.
std::FILE* openStreamForReading(const std::string& path);

// The program's own files (its settings, help texts, pictures and shader sources): reads
// the regular file at path, its first maxBytes bytes when it is larger, into bytes. False
// (bytes empty) when openForReading refused the path or a read failed; *reason then says
// why (empty for a missing path, which each caller takes as "none").
bool readOwnFile(const std::string& path, std::size_t maxBytes, std::string& bytes, std::string* reason = nullptr);

// Reads up to `bytes` bytes at `offset` of the descriptor without moving its position
// (pread, again after a signal). Returns the bytes read: fewer at the end of the file, or
// up to an error.
std::size_t readDescriptorAt(int fd, long long offset, void* dst, std::size_t bytes);

}  // namespace platform

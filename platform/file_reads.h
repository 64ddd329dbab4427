// The one way the program opens a file to read it. The path is opened without waiting
// (a pipe with no writer, a terminal) and the decision is taken on what was opened: only a
// regular file is kept, with the size the system gave for it then; a pipe, a socket, a
// device or a folder is refused at once with a reason a user reads. Reads no global.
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
  // Why the path was refused ("/tmp/a.ply is a pipe, not a file: ..."); empty when open.
  const std::string& reason() const { return reason_; }
  // Hands the descriptor over to a stdio stream ("rb"), which the caller closes with
  // fclose; null (and the descriptor closed) when the stream cannot be made.
  std::FILE* releaseToStream();

 private:
  friend ReadableFile openForReading(const std::string& path);
  int fd_ = -1;
  long long size_ = 0;
  OpenedKind kind_ = OpenedKind::Unopenable;
  std::string reason_;
};

// Opens path for reading with O_NONBLOCK | O_NOCTTY (so that neither a pipe nor a terminal
// holds the program), asks fstat of that descriptor what it is and keeps it only for a
// regular file. A link is followed: what it points at is judged.
ReadableFile openForReading(const std::string& path);

// A stdio stream ("rb") of the regular file at path; null when openForReading refused it
// or no stream could be made.
std::FILE* openStreamForReading(const std::string& path);

// Reads up to `bytes` bytes at `offset` of the descriptor without moving its position
// (pread, again after a signal). Returns the bytes read: fewer at the end of the file, or
// up to an error.
std::size_t readDescriptorAt(int fd, long long offset, void* dst, std::size_t bytes);

}  // namespace platform

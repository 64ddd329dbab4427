// What passes between the program and its picture reader (scanning/picture_reader.h), and
// between the program and the process the reader makes for each picture: fixed records,
// one a packet of a sequenced-packet socket. Neither side takes a record it did not
// expect, or one of another length. Who wrote a record is told by the socket it came on,
// never by what it says: each picture has a socket the reader alone holds (its replies)
// and one the decoding process alone holds (its answer). Reads no global.
#pragma once

#include "core/child/child_limits.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace picturewire {

// The reader's control socket: the descriptor it finds at its start.
constexpr int kControlDescriptor = 3;
// Beside it, where the PNG decoder's program stands beside the reader's and the program
// found it fit to start as the reader (a file of the user's or root's that no one else may
// write, in the reader's folder): a descriptor of that file (O_PATH).
constexpr int kPngDecoderDescriptor = 4;

// A request, on the control socket, with four descriptors (SCM_RIGHTS): the socket of this
// picture's answer, the file the program opened and judged, the write end of a pipe the
// pixels are to come through, and the socket of the reader's replies. The reader hands the
// first three on to the decoding process and keeps the fourth, which no decoding process
// ever holds. The private folder's path and the test acts follow the fixed part.
struct Request {
  std::int64_t fileBytes;
  std::int32_t flags;
  std::int32_t options = 0;  // kOwnDecodersOnly
  std::uint64_t memoryBudget;      // address space the decode may add to what its process holds (0: none)
  std::uint64_t processorSeconds;  // the decode's processor time (0: none)
  std::uint32_t folderBytes;
  std::uint32_t actsBytes;
};
// A request that the reader's own decoding processes (OpenCV's decoders) are to answer,
// not the PNG decoder's program: it said the picture is theirs (Decoded::Elsewhere).
constexpr std::int32_t kOwnDecodersOnly = 1;
constexpr std::uint32_t kMaxFolderBytes = 4096;
constexpr std::uint32_t kMaxActsBytes = 4096;

constexpr int kRequestDescriptors = 4, kDecodingDescriptors = 3;

// On the reader's replies, before it lets the decoding process start: which process
// decodes the picture (the program watches it while it waits, and ends it), with a
// descriptor of that process (SCM_RIGHTS) where the system gives one.
struct Taken {
  char tag;  // 'T'
  std::int32_t pid;
};

// On the reader's replies in place of Taken: no process could be made to decode the
// picture (the errno of fork, or of the socket it is handed its request on: EAGAIN at the
// limit of the user's processes).
struct Refused {
  char tag;  // 'R'
  std::int32_t error;
};

// On the picture's answer socket, from the decoding process, once the picture is decoded;
// a picture's pixels then follow through the pipe, rows times step bytes, row after row.
// Rows: the picture's rows follow as they are decoded, and then a Finished record on the
// answer socket says whether the file was read whole (a picture a decoder would not give).
// Elsewhere: the PNG decoder's program leaves the picture to OpenCV's decoders (an EXIF
// chunk, which they follow to turn it): the program asks again with kOwnDecodersOnly.
enum class Decoded : std::uint8_t { Picture = 1, NotDecoded = 2, NoRoom = 3, Rows = 4, Elsewhere = 5 };
struct Answer {
  char tag;  // 'A'
  Decoded decoded;
  std::int32_t rows, cols, type;
  std::uint64_t step;
};

// On the picture's answer socket after the rows of an answer of Rows (or where the rows
// stopped): whether the decoder read the file to its end and gives the picture.
struct Finished {
  char tag;  // 'F'
  std::uint8_t whole;  // 1: the picture; 0: none (the file broke off, or is broken); 2: Elsewhere, found late
};

// On the reader's replies once the decoding process has ended during the picture (it has
// waited for it): how (wait4's status) and the processor time it used.
struct Ended {
  char tag;  // 'E'
  std::int32_t status;
  std::uint64_t processorMicroseconds;
};

// The exit codes of a decoding process that would not decode without what the system
// refused it: the picture's memory limit, its processor time's limit, the end of its
// privileges (a root program's capabilities).
constexpr int kNoMemoryLimitExit = childlimits::kNoMemoryLimitExit;
constexpr int kNoProcessorLimitExit = childlimits::kNoProcessorLimitExit;
constexpr int kPrivilegesKeptExit = 124;

// The state and the parent of process `pid`, as /proc shows them (the program and the
// reader watch their processes by them); a state of '?' and a parent of 0 where they
// cannot be read.
struct ProcessState {
  char state = '?';
  pid_t parent = 0;
};
inline ProcessState processState(pid_t pid) {
  ProcessState seen;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "re");
  if (!f) return seen;
  char text[1024] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  const char* close = nullptr;
  for (std::size_t i = 0; i < n; ++i)
    if (text[i] == ')') close = text + i;  // the command's name may hold any byte
  long parent = 0;
  char state = '?';
  if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2) {
    seen.state = state;
    seen.parent = static_cast<pid_t>(parent);
  }
  return seen;
}

// Spawn attributes of a program started with nothing of its starter's but what it is given:
// no signal blocked and every handler the system's. Destroyed by the caller.
inline void startsWithNothingOfOurs(posix_spawnattr_t& attributes) {
  ::posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// A record of `bytes` with one descriptor beside it (none where `fd` is -1), as one packet;
// whether it all went.
inline bool sendWithDescriptor(int socket, const void* record, std::size_t bytes, int fd, int flags = 0) {
  iovec io{const_cast<void*>(record), bytes};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof(int));
  }
  ssize_t sent;
  while ((sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | flags)) < 0 && errno == EINTR) {
  }
  return sent == static_cast<ssize_t>(bytes);
}

// The next packet of exactly `bytes` with at most one descriptor (`fd`, -1 where none came;
// close-on-exec); false where the socket ended or the packet is of another shape (its
// descriptors closed).
inline bool receiveWithDescriptor(int socket, void* record, std::size_t bytes, int& fd) {
  fd = -1;
  iovec io{record, bytes};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (got <= 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  if (got == static_cast<ssize_t>(bytes) && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return true;
  if (fd >= 0) ::close(fd);
  fd = -1;
  return false;
}

// A request laid out for sendmsg: its head, then the folder's and the acts' bytes, with the
// descriptors (picture socket, file, pipe's write end, and to the reader its replies) as
// rights. Neither copied nor moved: the message points into it.
class RequestMessage {
 public:
  RequestMessage(const Request& head, const std::string& folder, const std::string& acts, const int* fds, int count)
      : bytes_(sizeof head + folder.size() + acts.size()) {
    std::memcpy(bytes_.data(), &head, sizeof head);
    std::memcpy(bytes_.data() + sizeof head, folder.data(), folder.size());
    std::memcpy(bytes_.data() + sizeof head + folder.size(), acts.data(), acts.size());
    io_ = iovec{bytes_.data(), bytes_.size()};
    message_.msg_iov = &io_;
    message_.msg_iovlen = 1;
    message_.msg_control = control_;
    message_.msg_controllen = sizeof control_;
    cmsghdr* rights = CMSG_FIRSTHDR(&message_);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(rights), fds, count * sizeof(int));
    message_.msg_controllen = CMSG_SPACE(count * sizeof(int));
  }
  RequestMessage(const RequestMessage&) = delete;
  RequestMessage& operator=(const RequestMessage&) = delete;
  const msghdr& message() const { return message_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<char> bytes_;
  alignas(cmsghdr) char control_[CMSG_SPACE(kRequestDescriptors * sizeof(int))] = {};
  iovec io_{};
  msghdr message_{};
};

}  // namespace picturewire

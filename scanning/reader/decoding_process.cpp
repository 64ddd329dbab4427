// What every decoding process of the picture reader does around its decode (see
// decoding_process.h).
#include "scanning/reader/decoding_process.h"

#include "core/child/child_limits.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace picturereader {

using namespace picturewire;

namespace {

bool gMappingFailed = false;

// Whether the process holds any capability (or may: where they cannot be read, whether it
// is root's).
bool holdsCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, held) != 0) return ::geteuid() == 0;
  for (const __user_cap_data_struct& set : held)
    if (set.effective || set.permitted || set.inheritable) return true;
  return false;
}

}  // namespace

bool mappingFailed() { return gMappingFailed; }

bool readFileAt(int file, void* into, std::size_t bytes, std::size_t offset) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(file, static_cast<char*>(into) + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t wholeLargePages(std::size_t bytes) {
  return (std::max<std::size_t>(bytes, 1) + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
}

namespace {

// `length` bytes on large pages (see mapLarge); `remembered`: a refusal counts as the limit's.
char* largePages(std::size_t length, bool remembered) {
  // Mapped a large page longer, then cut. Memory the decode may do without is asked of the
  // system itself: the allocator's watch of failed mappings never hears of its refusal.
  void* asked = remembered ? ::mmap(nullptr, length + kLargePageBytes, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                           : reinterpret_cast<void*>(::syscall(SYS_mmap, nullptr, length + kLargePageBytes,
                                                               PROT_READ | PROT_WRITE,
                                                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  char* mapped = static_cast<char*>(asked);
  if (asked == MAP_FAILED) {
    if (remembered) gMappingFailed = true;
    return nullptr;
  }
  char* start = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + kLargePageBytes - 1) /
                                        kLargePageBytes * kLargePageBytes);
  if (start > mapped) ::munmap(mapped, static_cast<std::size_t>(start - mapped));
  if (start + length < mapped + length + kLargePageBytes)
    ::munmap(start + length, static_cast<std::size_t>(mapped + length + kLargePageBytes - (start + length)));
  const char* advice = std::getenv("KELMAR_LARGE_PAGES");
  if (!advice || std::strcmp(advice, "0") != 0) ::madvise(start, length, MADV_HUGEPAGE);
  return start;
}

}  // namespace

char* mapLarge(std::size_t length) { return largePages(length, true); }
char* mapLargeIfRoom(std::size_t length) { return largePages(length, false); }

char* mapMade(std::size_t length, std::size_t made) {
  made = std::min(length, made);
  void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | (made == length ? MAP_POPULATE : 0), -1, 0);
  if (mapped == MAP_FAILED) {
    gMappingFailed = true;
    return nullptr;
  }
  // Where the system has no such advice (before Linux 5.14) the pages are made as touched.
  if (made > 0 && made < length) ::madvise(mapped, (made + 4095) / 4096 * 4096, MADV_POPULATE_WRITE);
  return static_cast<char*>(mapped);
}

void Taken::close() {
  for (int* fd : {&socket, &file, &pixels, &replies})
    if (*fd >= 0) ::close(*fd), *fd = -1;
}

Next receiveRequest(int from, Taken& into, int descriptors) {
  // On the stack: a decoding process that has allocated nothing yet takes its request
  // without the allocator's first touch of its own pages (a score of copied pages).
  alignas(Request) char bytes[sizeof(Request) + kMaxFolderBytes + kMaxActsBytes];
  alignas(cmsghdr) char controlBytes[CMSG_SPACE(kRequestDescriptors * sizeof(int))] = {};
  iovec io{bytes, sizeof bytes};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = controlBytes;
  message.msg_controllen = sizeof controlBytes;
  ssize_t got;
  while ((got = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (got <= 0) return Next::Gone;
  int fds[kRequestDescriptors] = {-1, -1, -1, -1};
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (i < static_cast<std::size_t>(descriptors) && fds[i] < 0)
          fds[i] = fd;
        else
          ::close(fd);
      }
    }
  into.socket = fds[0];
  into.file = fds[1];
  into.pixels = fds[2];
  into.replies = fds[3];
  if (got < static_cast<ssize_t>(sizeof(Request)) || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) ||
      into.socket < 0 || into.file < 0 || into.pixels < 0 ||
      (descriptors == kRequestDescriptors && into.replies < 0)) {
    into.close();
    return Next::Dropped;
  }
  std::memcpy(&into.head, bytes, sizeof into.head);
  const std::uint64_t tail = static_cast<std::uint64_t>(got) - sizeof(Request);
  if (into.head.folderBytes > kMaxFolderBytes || into.head.actsBytes > kMaxActsBytes ||
      tail != std::uint64_t(into.head.folderBytes) + into.head.actsBytes) {
    into.close();
    return Next::Dropped;
  }
  into.folder.assign(bytes + sizeof(Request), into.head.folderBytes);
  into.acts.assign(bytes + sizeof(Request) + into.head.folderBytes, into.head.actsBytes);
  if (into.folder.find('\0') != std::string::npos) {
    into.close();
    return Next::Dropped;
  }
  return Next::Request;
}

void closeAllBut(int first, int last) {
  if (first > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(first - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(std::max(last, 2) + 1), ~0u, 0u);
}

const unsigned char* fileBytes(const Taken& request, Decoded& decoded) {
  decoded = Decoded::NotDecoded;
  const long long fileSize = request.head.fileBytes;
  if (fileSize <= 0 || fileSize > INT_MAX) return nullptr;  // past what OpenCV's decoders take
  const std::size_t size = static_cast<std::size_t>(fileSize);
  struct stat opened {};
  if (::fstat(request.file, &opened) != 0 || opened.st_size < fileSize) return nullptr;
  // Read, not mapped: a fresh process's first touch of each small page of a mapping costs
  // a fault (on a virtual machine, an exit to the host), a read into large pages of its own
  // one a large page.
  char* buffer = mapLarge(wholeLargePages(size));
  if (buffer && !readFileAt(request.file, buffer, size, 0)) return nullptr;
  if (!buffer) {
    // Room for them that the limit refuses is the limit's refusal.
    if (request.head.memoryBudget > 0) ::_exit(childlimits::kMemoryLimitExit);
    decoded = Decoded::NoRoom;
    return nullptr;
  }
  decoded = Decoded::Picture;
  return reinterpret_cast<const unsigned char*>(buffer);
}

void handOver(const Taken& request, char* start, std::size_t bytes, std::size_t mapped,
              const std::function<void(std::uint64_t)>& handed) {
  // In large pages, each let go whole once handed over (letting part of one go would cost
  // its split into small pages).
  std::size_t done = 0, released = 0;
  bool pagesRefused = false;
  while (done < bytes) {
    iovec piece{start + done, std::min(kLargePageBytes - done % kLargePageBytes, bytes - done)};
    ssize_t n = pagesRefused ? ::write(request.pixels, piece.iov_base, piece.iov_len)
                             : ::vmsplice(request.pixels, &piece, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !pagesRefused && errno != EPIPE) {
      pagesRefused = true;  // refused by a policy (EPERM, ENOSYS), or a pipe that cannot take them
      continue;
    }
    if (n <= 0) break;  // the program closed its end
    done += static_cast<std::size_t>(n);
    const std::size_t whole = done / kLargePageBytes * kLargePageBytes;
    if (whole > released) ::madvise(start + released, whole - released, MADV_DONTNEED);
    released = std::max(released, whole);
    if (handed) handed(done);
  }
  if (mapped > released) ::madvise(start + released, mapped - released, MADV_DONTNEED);
}

void runDecodingProcess(int channel, pid_t reader, bool made, const std::function<void()>& warmUp,
                        const std::function<void(const Taken&)>& serve) {
  closeAllBut(channel, channel);
  // It ends with the reader (which ends with the program, and then removes what the
  // decoder left in the private folder). It has no handler of a signal that could come
  // from outside: nothing but its own code could end a wait of its own.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != reader) ::_exit(1);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  std::signal(SIGCHLD, SIG_DFL);
  std::signal(SIGPIPE, SIG_IGN);  // a program that closed its end of the pipe ends the picture, not the process
  // No privilege, even where the program runs as root, and no way to gain one: a decoder
  // it runs cannot lift its hard limits (CAP_SYS_RESOURCE), reach into the program or the
  // reader (CAP_SYS_PTRACE), nor take its capabilities back by starting a program (a root
  // process's exec gives them all, but under no_new_privs).
  const bool noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  __user_cap_header_struct capabilityHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct noCapabilities[_LINUX_CAPABILITY_U32S_3] = {};
  ::syscall(SYS_capset, &capabilityHeader, noCapabilities);
  const bool privileged = holdsCapabilities() || (!noNewPrivileges && (::geteuid() == 0 || ::getuid() == 0));
  if (!made) childlimits::prepareMemory(true, false);
  if (warmUp) warmUp();
  if (made && !sendRecord(channel, kDecoderReady)) ::_exit(0);
  Taken request;
  if (receiveRequest(channel, request, kDecodingDescriptors) != Next::Request) ::_exit(0);
  // Privileges the system would not let go end the process before the decode, by a code
  // that says so (after the request: the reader tells the program how it ended).
  if (privileged) ::_exit(kPrivilegesKeptExit);
  // The picture's limits, hard: nothing it runs can lift them. Its memory budget beside
  // what it holds now, and its processor time (SIGXCPU), twice it and a second more at the
  // latest (SIGKILL). A limit the system refuses (a policy) ends the process before the
  // decode, by a code that names the limit: no picture is decoded without its limits.
  if (!childlimits::limitAddressSpace(request.head.memoryBudget, true)) ::_exit(kNoMemoryLimitExit);
  if (request.head.processorSeconds > 0 &&
      !childlimits::limitProcessorTime(request.head.processorSeconds,
                                       childlimits::processorSecondsUsed() + 2 * request.head.processorSeconds + 1))
    ::_exit(kNoProcessorLimitExit);
  char go = 0;
  while (::recv(channel, &go, 1, 0) < 0 && errno == EINTR) {
  }
  if (go != 'G') ::_exit(0);
  ::close(channel);
  childlimits::waitWhenTestsAsk();
  serve(request);
  request.close();
  ::_exit(childlimits::reachedMemoryLimit() || gMappingFailed ? childlimits::kMemoryLimitExit : 0);
}

}  // namespace picturereader

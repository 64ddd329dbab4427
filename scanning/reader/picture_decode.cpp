// The picture reader's program: its wait for requests, and the process it makes for each
// picture (see picture_decode.h).
#include "scanning/reader/picture_decode.h"

#include "core/child/child_limits.h"
#include "platform/file_reads.h"
#include "scanning/reader/pixel_memory.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace picturereader {

namespace {

using namespace picturewire;

// ---- The pictures a decoding process makes -------------------------------------------

constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kLarge = std::size_t(2) << 20;

// A mapping that failed under the process's memory limit (a picture's, or the file's
// bytes): the decode is the limit's, whatever the decoder made of the failure.
bool gMappingFailed = false;

// `length` bytes starting on a large page's boundary: mapped a large page longer, then cut;
// on large pages where the kernel gives them (a decoder's writes and the copy then cost a
// fault and a page-table entry per 2 MB, not per 4 KB).
char* mapLarge(std::size_t length) {
  char* mapped = static_cast<char*>(
      ::mmap(nullptr, length + kLarge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  if (mapped == MAP_FAILED) {
    gMappingFailed = true;
    return nullptr;
  }
  char* start = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + kLarge - 1) / kLarge * kLarge);
  if (start > mapped) ::munmap(mapped, static_cast<std::size_t>(start - mapped));
  if (start + length < mapped + length + kLarge)
    ::munmap(start + length, static_cast<std::size_t>(mapped + length + kLarge - (start + length)));
  const char* largePages = std::getenv("KELMAR_LARGE_PAGES");
  if (!largePages || std::strcmp(largePages, "0") != 0) ::madvise(start, length, MADV_HUGEPAGE);
  return start;
}

std::size_t wholeLargePages(std::size_t bytes) { return (std::max<std::size_t>(bytes, 1) + kLarge - 1) / kLarge * kLarge; }

// The pictures the program copies out of the decoding process: anonymous mappings of
// their own.
class OwnPictures : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    if (data) return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step) step[i] = total;
      total *= static_cast<std::size_t>(sizes[i]);
    }
    const std::size_t length = wholeLargePages(total);
    char* start = mapLarge(length);
    if (!start) throw std::bad_alloc();
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = reinterpret_cast<uchar*>(start);
    u->size = length;
    return u;
  }
  bool allocate(cv::UMatData* data, cv::AccessFlag, cv::UMatUsageFlags) const override { return data != nullptr; }
  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    ::munmap(u->origdata, u->size);
    delete u;
  }
};

// ---- What passes on the picture's socket, in the decoding process --------------------

template <class Record>
bool sendRecord(int socket, const Record& record) {
  for (;;) {
    const ssize_t sent = ::send(socket, &record, sizeof record, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == static_cast<ssize_t>(sizeof record);
  }
}

// The next record from the program: its length, 0 when the program closed its end.
ssize_t receiveRecord(int socket, void* into, std::size_t bytes) {
  for (;;) {
    const ssize_t got = ::recv(socket, into, bytes, 0);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? 0 : got;
  }
}

// Empties and removes a private folder of a decode the program's end cut short: the
// decoder's copy of the picture goes with it.
void emptyFolder(const std::string& folder) {
  if (folder.empty()) return;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char entries[4096];
    for (long n; (n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;)
      for (long at = 0; at < n;) {
        // struct linux_dirent64: inode (8), offset (8), length (2), type (1), name.
        unsigned short length = 0;
        std::memcpy(&length, entries + at + 16, sizeof length);
        const char* name = entries + at + 19;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ::unlinkat(dir, name, 0);
        at += length;
      }
    ::close(dir);
  }
  ::rmdir(folder.c_str());
}

// A request as the reader took it: the fixed part, the folder and the acts, and the three
// descriptors it brought.
struct Taken {
  Request head{};
  std::string folder, acts;
  int socket = -1, file = -1, memoryFile = -1;
  void close() {
    for (int* fd : {&socket, &file, &memoryFile})
      if (*fd >= 0) ::close(*fd), *fd = -1;
  }
};

// Closes every descriptor but the standard ones and `keep`.
void closeAllBut(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  for (const int fd : keep) {
    if (fd < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(fd) > from) ::syscall(SYS_close_range, from, static_cast<unsigned>(fd - 1), 0u);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::syscall(SYS_close_range, from, ~0u, 0u);
}

// The answer about where the picture is.
Answer answerOf(Decoded decoded, std::uint64_t address, const cv::Mat& picture) {
  Answer answer{};
  answer.tag = 'A';
  answer.decoded = decoded;
  answer.address = address;
  if (decoded != Decoded::NotDecoded) {
    answer.rows = picture.rows;
    answer.cols = picture.cols;
    answer.type = picture.type();
    answer.step = picture.step[0];
  }
  return answer;
}

// The decode of the opened file: into the process's own memory (`copied`; `kept` holds
// the picture until the program has copied it) or into the memory file. The answer.
Answer decode(const Taken& request, bool copied, cv::Mat& kept) {
  ::setenv("OPENCV_TEMP_PATH", request.folder.empty() ? "/proc/self/kelmar-no-private-folder" : request.folder.c_str(),
           1);
  cv::Mat none;
  const long long fileSize = request.head.fileBytes;
  if (fileSize <= 0 || fileSize > INT_MAX) return answerOf(Decoded::NotDecoded, 0, none);  // past what OpenCV's decoders take
  // The file's bytes; room for them that the limit refuses is the limit's refusal.
  const std::size_t size = static_cast<std::size_t>(fileSize);
  char* const buffer = mapLarge(wholeLargePages(size));
  if (!buffer) {
    if (request.head.memoryBudget > 0) ::_exit(childlimits::kMemoryLimitExit);
    return answerOf(Decoded::NoRoom, 0, none);
  }
  if (platform::readDescriptorAt(request.file, 0, buffer, size) != size) {
    ::munmap(buffer, wholeLargePages(size));
    return answerOf(Decoded::NotDecoded, 0, none);
  }
  const cv::Mat bytes(1, static_cast<int>(size), CV_8UC1, buffer);
  static OwnPictures* const own = new OwnPictures;  // outlives every picture
  MemoryFilePictures inFile(request.memoryFile);
  cv::Mat picture;
  picture.allocator = copied ? static_cast<cv::MatAllocator*>(own) : &inFile;
  try {
    cv::imdecode(bytes, request.head.flags, &picture);
  } catch (const cv::Exception&) {
    picture.release();
  } catch (const std::bad_alloc&) {
    picture.release();
  }
  ::munmap(buffer, wholeLargePages(size));
  // A mapping the limit refused, however the decoder took it, is the limit's.
  if (request.head.memoryBudget > 0 && (gMappingFailed || childlimits::reachedMemoryLimit()))
    ::_exit(childlimits::kMemoryLimitExit);
  if (picture.empty() || picture.dims != 2) {
    childlimits::endIfItReachedItsMemoryLimit();
    return answerOf(Decoded::NotDecoded, 0, none);
  }
  if (copied) {
    if (!picture.isContinuous() || picture.u == nullptr || picture.u->currAllocator != own) {
      cv::Mat copy;
      copy.allocator = own;
      picture.copyTo(copy);
      picture = copy;
    }
    kept = picture;
    return answerOf(Decoded::Picture, reinterpret_cast<std::uintptr_t>(picture.data), picture);
  }
  if (inFile.offsetOf(picture) < 0) {
    // Made on the heap (the file could not grow at the time): copied into the file.
    cv::Mat copy;
    copy.allocator = picture.allocator;
    try {
      picture.copyTo(copy);
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception&) {
    }
    picture = copy;
  }
  const long long offset = inFile.offsetOf(picture);
  inFile.keep(picture);
  const Answer answer = answerOf(offset < 0 ? Decoded::NoRoom : Decoded::Picture,
                                 static_cast<std::uint64_t>(std::max(offset, 0LL)), picture);
  picture.release();
  // Nothing may cut the file under the program's mapping (an unsealed file could be cut by
  // any process holding it, and the program would end on its next read of the pixels).
  ::fcntl(request.memoryFile, F_ADD_SEALS, kResizeSeals);
  return answer;
}

// The decoding process: its limits, the exchange with the program, the decode; then its
// end.
[[noreturn]] void decodeOne(Taken& request, pid_t reader, Acts* acts) {
  closeAllBut({request.socket, request.file, request.memoryFile});
  // It ends with the reader (which ends with the program, and then removes what the
  // decoder left in the private folder). It takes no signal but to end: nothing can wake it
  // from a wait that only its own code could end.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != reader) ::_exit(1);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  std::signal(SIGCHLD, SIG_DFL);
  childlimits::prepareMemory(request.head.memoryBudget > 0, false);
  childlimits::limitAddressSpace(request.head.memoryBudget);
  childlimits::limitProcessorTime(request.head.processorSeconds);
  childlimits::waitWhenTestsAsk();
  if (acts) acts->beforeTaken(request.acts, request.socket);
  // Where it is, and a few bytes the program reads to learn whether it may read its memory.
  static char probe[sizeof kProbe];
  std::memcpy(probe, kProbe, sizeof kProbe);
  picturewire::Taken taken{};
  taken.tag = 'T';
  taken.pid = ::getpid();
  taken.probeAddress = reinterpret_cast<std::uintptr_t>(probe);
  if (!sendRecord(request.socket, taken)) ::_exit(0);
  Go go{};
  if (receiveRecord(request.socket, &go, sizeof go) != sizeof go || go.tag != 'G') ::_exit(0);
  if (acts) acts->beforeDecode();
  cv::Mat kept;
  Answer answer = decode(request, go.copied != 0, kept);
  if (acts) acts->answer(request.acts, request.socket, answer);
  if (!sendRecord(request.socket, answer)) ::_exit(0);
  // The picture stays until the program says it has copied it (or has gone); the part
  // copied so far goes back when the program says so, and its pages, freed a moment
  // before, are the ones the program's copy is then made in (a page never used before
  // costs tens of microseconds on a virtual machine, one freed just now almost nothing).
  if (!kept.empty()) {
    std::size_t released = 0;
    const std::size_t total = kept.step[0] * static_cast<std::size_t>(kept.rows) / kPageBytes * kPageBytes;
    for (;;) {
      Copied said{};
      if (receiveRecord(request.socket, &said, sizeof said) != sizeof said || said.tag != 'F') break;  // done, or gone
      const std::uint64_t upTo = std::min<std::uint64_t>(said.upTo / kPageBytes * kPageBytes, total);
      if (upTo > released) ::madvise(kept.data + released, static_cast<std::size_t>(upTo) - released, MADV_DONTNEED);
      released = std::max<std::size_t>(released, static_cast<std::size_t>(upTo));
      if (acts && !acts->copied(request.acts, request.socket, said.upTo)) continue;
      ::send(request.socket, &kLetGo, 1, MSG_NOSIGNAL);
    }
  }
  ::_exit(childlimits::reachedMemoryLimit() ? childlimits::kMemoryLimitExit : 0);
}

// ---- The reader ----------------------------------------------------------------------

// The next request on the control socket, with its descriptors; false when the program
// closed its end. A record of another shape is dropped (its descriptors closed).
enum class Next { Request, Dropped, Gone };
Next receiveRequest(int control, Taken& into) {
  std::vector<char> bytes(sizeof(Request) + kMaxFolderBytes + kMaxActsBytes);
  alignas(cmsghdr) char controlBytes[CMSG_SPACE(3 * sizeof(int))] = {};
  iovec io{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = controlBytes;
  message.msg_controllen = sizeof controlBytes;
  ssize_t got;
  while ((got = ::recvmsg(control, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (got <= 0) return errno == EAGAIN && got < 0 ? Next::Dropped : Next::Gone;
  int fds[3] = {-1, -1, -1};
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      std::memcpy(fds, CMSG_DATA(c), std::min<std::size_t>(count, 3) * sizeof(int));
      for (std::size_t i = 3; i < count; ++i) {
        int extra = -1;
        std::memcpy(&extra, CMSG_DATA(c) + i * sizeof(int), sizeof extra);
        ::close(extra);
      }
    }
  into.socket = fds[0];
  into.file = fds[1];
  into.memoryFile = fds[2];
  if (got < static_cast<ssize_t>(sizeof(Request)) || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) ||
      into.socket < 0 || into.file < 0 || into.memoryFile < 0) {
    into.close();
    return Next::Dropped;
  }
  std::memcpy(&into.head, bytes.data(), sizeof into.head);
  const std::uint64_t tail = static_cast<std::uint64_t>(got) - sizeof(Request);
  if (into.head.folderBytes > kMaxFolderBytes || into.head.actsBytes > kMaxActsBytes ||
      tail != std::uint64_t(into.head.folderBytes) + into.head.actsBytes) {
    into.close();
    return Next::Dropped;
  }
  into.folder.assign(bytes.data() + sizeof(Request), into.head.folderBytes);
  into.acts.assign(bytes.data() + sizeof(Request) + into.head.folderBytes, into.head.actsBytes);
  if (into.folder.find('\0') != std::string::npos) {
    into.close();
    return Next::Dropped;
  }
  return Next::Request;
}

}  // namespace

int runPictureReader(Acts* acts) {
  // Only the control socket and the standard descriptors: nothing the program had open
  // when it started the reader is the reader's.
  closeAllBut({kControlDescriptor});
  childlimits::leaveNoCoreFile();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, SIG_DFL);
  // The ends of its decoding processes come through a descriptor it waits on beside the
  // control socket.
  sigset_t childEnds;
  sigemptyset(&childEnds);
  sigaddset(&childEnds, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &childEnds, nullptr);
  const int ends = ::signalfd(-1, &childEnds, SFD_CLOEXEC | SFD_NONBLOCK);
  if (ends < 0) return 1;
  // OpenCV's loops run on the one thread (a decoding process is one picture's, and a pool
  // of threads would cost its start, 40-60 ms on a virtual machine, as much as a decode).
  cv::setNumThreads(0);
  const pid_t reader = ::getpid();
  struct Decoding {
    int socket;
    std::string folder;
  };
  std::map<pid_t, Decoding> decoding;  // each decoding process, its picture's socket and private folder
  auto reap = [&decoding] {
    for (;;) {
      int status = 0;
      rusage usage{};
      const pid_t pid = ::wait4(-1, &status, WNOHANG, &usage);
      if (pid <= 0) return;
      const auto found = decoding.find(pid);
      if (found == decoding.end()) continue;
      Ended ended{};
      ended.tag = 'E';
      ended.status = status;
      ended.processorMicroseconds = childlimits::microseconds(usage.ru_utime) + childlimits::microseconds(usage.ru_stime);
      ::send(found->second.socket, &ended, sizeof ended, MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(found->second.socket);
      decoding.erase(found);
    }
  };
  for (;;) {
    pollfd waits[2] = {{kControlDescriptor, POLLIN, 0}, {ends, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents & POLLIN) {
      signalfd_siginfo info;
      while (::read(ends, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      reap();
    }
    if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    Taken request;
    const Next next = receiveRequest(kControlDescriptor, request);
    if (next == Next::Gone) break;
    if (next == Next::Dropped) continue;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) decodeOne(request, reader, acts);
    if (pid > 0) {
      decoding[pid] = Decoding{request.socket, request.folder};
      request.socket = -1;
    }
    request.close();  // a process that could not be made: the program reads the end of the socket
  }
  // The program has gone: so do the pictures under way, and their decoders' copies.
  for (const auto& [pid, under] : decoding) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    emptyFolder(under.folder);
  }
  return 0;
}

}  // namespace picturereader

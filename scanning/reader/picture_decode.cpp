// The picture reader's program: its wait for requests, and the fresh decoding process it
// forks ahead for each picture (see picture_decode.h).
#include "scanning/reader/picture_decode.h"

#include "core/child/child_limits.h"
#include "platform/platform.h"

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
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace picturereader {

namespace {

using namespace picturewire;

constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kLarge = std::size_t(2) << 20;

// ---- The pictures a decoding process makes -------------------------------------------

// A mapping that failed under the process's memory limit (a picture's, or the file's
// bytes): the decode is the limit's, whatever the decoder made of the failure.
bool gMappingFailed = false;

std::size_t wholeLargePages(std::size_t bytes) { return (std::max<std::size_t>(bytes, 1) + kLarge - 1) / kLarge * kLarge; }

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

// The pictures a decoding process makes: anonymous mappings of their own. The last one
// freed is kept for the next of about its size the decode makes (a decoder that converts
// its picture makes two), and the file's bytes have a mapping of their own.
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
    char* start = nullptr;
    if (spare_ && spareLength_ >= length && spareLength_ / 2 <= length) {
      start = spare_;
      spare_ = nullptr;
      if (spareLength_ > length) ::munmap(start + length, spareLength_ - length);
      spareLength_ = 0;
    } else {
      if (spare_) ::munmap(spare_, spareLength_);
      spare_ = nullptr;
      spareLength_ = 0;
      start = mapLarge(length);
      if (!start) throw std::bad_alloc();
    }
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = reinterpret_cast<uchar*>(start);
    u->size = length;
    return u;
  }
  bool allocate(cv::UMatData* data, cv::AccessFlag, cv::UMatUsageFlags) const override { return data != nullptr; }
  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    if (!spare_) {
      spare_ = reinterpret_cast<char*>(u->origdata);
      spareLength_ = u->size;
    } else {
      ::munmap(u->origdata, u->size);
    }
    delete u;
  }
  // Room for the file's bytes.
  static char* fileBuffer(std::size_t bytes) { return mapLarge(wholeLargePages(bytes)); }

 private:
  mutable char* spare_ = nullptr;
  mutable std::size_t spareLength_ = 0;
};

OwnPictures& ownPictures() {
  static OwnPictures* const pictures = new OwnPictures;  // outlives every picture
  return *pictures;
}

// ---- Records --------------------------------------------------------------------------

template <class Record>
bool sendRecord(int socket, const Record& record) {
  for (;;) {
    const ssize_t sent = ::send(socket, &record, sizeof record, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == static_cast<ssize_t>(sizeof record);
  }
}

// A request, with the descriptors it brought: the picture's answer socket, the file, the
// pipe and, to the reader, the socket of its replies.
struct Taken {
  Request head{};
  std::string folder, acts;
  int socket = -1, file = -1, pixels = -1, replies = -1;
  Taken() = default;
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;
  ~Taken() { close(); }
  void close() {
    for (int* fd : {&socket, &file, &pixels, &replies})
      if (*fd >= 0) ::close(*fd), *fd = -1;
  }
};

// The next request on `from` (the control socket, with `descriptors` kRequestDescriptors;
// or a decoding process's channel, kDecodingDescriptors), with its descriptors. A record
// of another shape is dropped, its descriptors closed.
enum class Next { Request, Dropped, Gone };
Next receiveRequest(int from, Taken& into, int descriptors) {
  std::vector<char> bytes(sizeof(Request) + kMaxFolderBytes + kMaxActsBytes);
  alignas(cmsghdr) char controlBytes[CMSG_SPACE(kRequestDescriptors * sizeof(int))] = {};
  iovec io{bytes.data(), bytes.size()};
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

// Hands a request on to a decoding process: its bytes and descriptors as they came, but
// the reader's replies.
bool passRequest(int to, const Taken& request) {
  const int fds[kDecodingDescriptors] = {request.socket, request.file, request.pixels};
  const RequestMessage laidOut(request.head, request.folder, request.acts, fds, kDecodingDescriptors);
  const msghdr& message = laidOut.message();
  for (;;) {
    const ssize_t sent = ::sendmsg(to, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == static_cast<ssize_t>(laidOut.size());
  }
}

// Closes every descriptor but the standard ones and `keep`.
void closeAllBut(int keep) {
  if (keep > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(std::max(keep, 2) + 1), ~0u, 0u);
}

// Whether process `pid` is stopped (by a stop signal, or by a tracer), as /proc shows it.
bool isStopped(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t n;
  while ((n = ::read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* close = std::strrchr(text, ')');  // the command's name may hold any byte
  return close && close[1] == ' ' && (close[2] == 'T' || close[2] == 't');
}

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

// Empties and removes the private folder of a decode the program's end cut short: the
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

// ---- The ends of the decoding processes -------------------------------------------------

// The write end of the pipe through which the reader hears that a decoding process ended:
// its handler of SIGCHLD writes a byte, the wait reads it and reaps. A pipe and a handler,
// which every system gives (signalfd is refused by some policies).
int gChildEnds = -1;

void tellChildEnded(int) {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(gChildEnds, &byte, 1);  // a full pipe has a wake-up waiting
  errno = saved;
}

// The pipe's read end, the handler set; -1 where no pipe could be made.
int watchChildEnds() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  gChildEnds = ends[1];
  struct sigaction action {};
  action.sa_handler = tellChildEnded;
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, nullptr);
  return ends[0];
}

// ---- One picture, in a decoding process ------------------------------------------------

// Small pictures of the common kinds (PNG, JPEG), made once by the reader: each decoding
// process decodes them while it waits for its picture, so that the pages of code and data
// their decoders use are its own before its picture comes (a process forked shares every
// page with the reader until it writes one, and maps the code only as it runs it: a few
// hundred faults a decode otherwise, taken while the program waits).
std::vector<std::vector<unsigned char>>& warmUpPictures() {
  static auto* const pictures = new std::vector<std::vector<unsigned char>>;
  return *pictures;
}

void makeWarmUpPictures() {
  cv::Mat picture(64, 96, CV_8UC3);
  for (int y = 0; y < picture.rows; ++y)
    for (int x = 0; x < picture.cols; ++x) picture.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 2, y * 3, (x + y) & 255);
  for (const char* kind : {".png", ".jpg"}) {
    std::vector<unsigned char> bytes;
    try {
      if (cv::imencode(kind, picture, bytes)) warmUpPictures().push_back(std::move(bytes));
    } catch (const cv::Exception&) {
    }
  }
}

void warmUp() {
  for (const std::vector<unsigned char>& bytes : warmUpPictures()) {
    try {
      cv::imdecode(bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
    }
  }
}

Answer answerOf(Decoded decoded, const cv::Mat& picture) {
  Answer answer{};
  answer.tag = 'A';
  answer.decoded = decoded;
  if (decoded != Decoded::NotDecoded) {
    answer.rows = picture.rows;
    answer.cols = picture.cols;
    answer.type = picture.type();
    answer.step = picture.step[0];
  }
  return answer;
}

// The whole file, read from its start.
bool readWhole(int file, char* into, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(file, into + done, bytes - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The decode of the opened file into the process's own memory; `picture` holds it.
Answer decode(const Taken& request, cv::Mat& picture) {
  ::setenv("OPENCV_TEMP_PATH", request.folder.empty() ? "/proc/self/kelmar-no-private-folder" : request.folder.c_str(),
           1);
  const cv::Mat none;
  const long long fileSize = request.head.fileBytes;
  if (fileSize <= 0 || fileSize > INT_MAX) return answerOf(Decoded::NotDecoded, none);  // past what OpenCV's decoders take
  // The file's bytes: the opened file mapped, its page-table entries made at once (the
  // pages are the system's cache of the file, neither zeroed nor copied for the decode);
  // where it cannot be mapped, read into memory of the process's own. A file shorter now
  // than it was judged is not decoded. Room for them that the limit refuses is the limit's
  // refusal.
  const std::size_t size = static_cast<std::size_t>(fileSize);
  OwnPictures& own = ownPictures();
  struct stat opened {};
  if (::fstat(request.file, &opened) != 0 || opened.st_size < fileSize) return answerOf(Decoded::NotDecoded, none);
  void* mapped = S_ISREG(opened.st_mode)
                     ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, request.file, 0)
                     : MAP_FAILED;
  if (mapped == MAP_FAILED && errno == ENOMEM) gMappingFailed = true;
  char* buffer = mapped != MAP_FAILED ? static_cast<char*>(mapped) : nullptr;
  if (!buffer && !gMappingFailed) {
    buffer = OwnPictures::fileBuffer(size);
    if (buffer && !readWhole(request.file, buffer, size)) return answerOf(Decoded::NotDecoded, none);
  }
  if (!buffer) {
    if (request.head.memoryBudget > 0) ::_exit(childlimits::kMemoryLimitExit);
    return answerOf(Decoded::NoRoom, none);
  }
  const cv::Mat bytes(1, static_cast<int>(size), CV_8UC1, buffer);
  picture.allocator = &own;
  try {
    cv::imdecode(bytes, request.head.flags, &picture);
  } catch (const cv::Exception&) {
    picture.release();
  } catch (const std::bad_alloc&) {
    picture.release();
  }
  // A mapping the limit refused, however the decoder took it, is the limit's.
  if (request.head.memoryBudget > 0 && (gMappingFailed || childlimits::reachedMemoryLimit()))
    ::_exit(childlimits::kMemoryLimitExit);
  if (picture.empty() || picture.dims != 2) {
    childlimits::endIfItReachedItsMemoryLimit();
    picture.release();
    return answerOf(Decoded::NotDecoded, none);
  }
  if (!picture.isContinuous() || picture.u == nullptr || picture.u->currAllocator != &own) {
    cv::Mat copy;
    copy.allocator = &own;
    try {
      picture.copyTo(copy);
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception&) {
    }
    if (copy.empty()) {
      if (request.head.memoryBudget > 0 && gMappingFailed) ::_exit(childlimits::kMemoryLimitExit);
      return answerOf(Decoded::NoRoom, picture);
    }
    picture = copy;
  }
  return answerOf(Decoded::Picture, picture);
}

// Hands the picture's pixels to the pipe: its pages themselves (vmsplice), which the
// program's read copies into memory of its own, each let go here once handed over, so the
// two copies never stand whole side by side. Once all are handed over, none of its pages
// is this process's any more. Where a system policy refuses vmsplice, the pixels are
// written into the pipe (a copy more, page by page, let go the same way).
void handOver(const Taken& request, const cv::Mat& picture, Acts* acts) {
  char* const start = reinterpret_cast<char*>(picture.data);
  const std::size_t bytes = picture.step[0] * static_cast<std::size_t>(picture.rows);
  // In large pages, each let go whole once handed over (letting part of one go would cost
  // its split into small pages).
  std::size_t done = 0, released = 0;
  bool pagesRefused = false;
  while (done < bytes) {
    iovec piece{start + done, std::min(kLarge - done % kLarge, bytes - done)};
    ssize_t n = pagesRefused ? ::write(request.pixels, piece.iov_base, piece.iov_len)
                             : ::vmsplice(request.pixels, &piece, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !pagesRefused && errno != EPIPE) {
      pagesRefused = true;  // refused by a policy (EPERM, ENOSYS), or a pipe that cannot take them
      continue;
    }
    if (n <= 0) break;  // the program closed its end
    done += static_cast<std::size_t>(n);
    const std::size_t whole = done / kLarge * kLarge;
    if (whole > released) ::madvise(start + released, whole - released, MADV_DONTNEED);
    released = std::max(released, whole);
    if (acts) acts->handedOver(request.acts, done);
  }
  if (picture.u && picture.u->size > released) ::madvise(start + released, picture.u->size - released, MADV_DONTNEED);
}

// The exchange of one picture with the program, on the picture's socket and pipe (the
// reader has said which process decodes it).
void serve(const Taken& request, Acts* acts) {
  if (acts) acts->taken(request.acts, request.socket);
  if (acts) acts->beforeDecode();
  cv::Mat picture;
  Answer answer = decode(request, picture);
  if (acts) acts->answer(request.acts, request.socket, answer);
  if (!sendRecord(request.socket, answer)) return;
  if (answer.decoded == Decoded::Picture) handOver(request, picture, acts);
}

// A decoding process's life: forked by the reader ahead of a picture, it waits for one
// request on `channel`, sets that picture's limits, and, once the reader has told the
// program which process decodes it (the go on the channel), decodes it and ends. Each
// picture has a fresh process: nothing a picture before it left (its mappings, its
// processor time, its limits) weighs on it.
[[noreturn]] void decodeOne(int channel, pid_t reader, Acts* acts) {
  closeAllBut(channel);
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
  childlimits::prepareMemory(true, false);
  warmUp();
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
  serve(request, acts);
  request.close();
  ::_exit(childlimits::reachedMemoryLimit() || gMappingFailed ? childlimits::kMemoryLimitExit : 0);
}

}  // namespace

int runPictureReader(Acts* acts) {
  // Only the control socket and the standard descriptors: nothing the program had open
  // when it started the reader is the reader's.
  closeAllBut(kControlDescriptor);
  childlimits::leaveNoCoreFile();
  std::signal(SIGPIPE, SIG_IGN);
  // The ends of its decoding processes come through a descriptor it waits on beside the
  // control socket and the pictures' replies.
  const int ends = watchChildEnds();
  if (ends < 0) return 1;
  // OpenCV's loops run on the one thread (a pool of threads would cost its start, 40-60 ms
  // on a virtual machine, as much as a decode; and a decoding process is forked from here).
  cv::setNumThreads(0);
  // OpenCV makes its list of decoders at its first decode: made here once, each process
  // forked for a picture has it.
  {
    static const unsigned char kOnePixel[] = {'P', '5', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 0};
    cv::imdecode(cv::Mat(1, sizeof kOnePixel, CV_8UC1, const_cast<unsigned char*>(kOnePixel)), cv::IMREAD_UNCHANGED);
  }
  makeWarmUpPictures();
  // The allocator's watch of the mappings it fails to get, which each decoding process
  // sets up under its limit, is set up here once: each process forked has it (setting it
  // up reads the process's mappings twice, 2 ms and more a picture).
  platform::watchFailedMappings();
  const pid_t reader = ::getpid();
  // A decoding process: the one forked ahead for the next picture (no replies), or one
  // decoding a picture, whose replies socket the reader keeps to say how it ended, and to
  // see the program give the picture up.
  struct Decoding {
    pid_t pid = 0;
    int handle = -1;   // its pidfd, for the program (-1 where the system gives none)
    int channel = -1;  // its request comes through it
    int replies = -1;  // the reader's to the program, while it decodes a picture
    std::string folder;
  };
  std::vector<Decoding> decoding;
  // The private folders of pictures whose process ended after the program gave them up:
  // the program removes them once the read is over (before it asks for another picture),
  // the reader when the program ended first.
  std::vector<std::string> givenUp;
  auto forget = [](Decoding& d) {
    for (int* fd : {&d.handle, &d.channel, &d.replies})
      if (*fd >= 0) ::close(*fd), *fd = -1;
  };
  // A fresh decoding process, waiting for its request; false where none could be made
  // (`forkError` says why).
  int forkError = 0;
  auto forkAhead = [&] {
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
      forkError = errno;
      return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) decodeOne(channel[1], reader, acts);
    forkError = errno;
    ::close(channel[1]);
    if (pid < 0) {
      ::close(channel[0]);
      return false;
    }
    Decoding d;
    d.pid = pid;
    d.channel = channel[0];
    // Not yet waited for, the process cannot be another that took its number.
    d.handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    decoding.push_back(d);
    return true;
  };
  auto ahead = [&] {
    return std::find_if(decoding.begin(), decoding.end(), [](const Decoding& d) { return d.channel >= 0; });
  };
  auto reap = [&] {
    for (;;) {
      int status = 0;
      rusage usage{};
      const pid_t pid = ::wait4(-1, &status, WNOHANG, &usage);
      if (pid <= 0) return;
      const auto found = std::find_if(decoding.begin(), decoding.end(), [pid](const Decoding& d) { return d.pid == pid; });
      if (found == decoding.end()) continue;
      if (found->replies >= 0) {
        Ended ended{};
        ended.tag = 'E';
        ended.status = status;
        ended.processorMicroseconds =
            childlimits::microseconds(usage.ru_utime) + childlimits::microseconds(usage.ru_stime);
        ::send(found->replies, &ended, sizeof ended, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      if (!found->folder.empty()) givenUp.push_back(found->folder);
      forget(*found);
      decoding.erase(found);
    }
  };
  // Tells the program which process decodes its picture, with the process's descriptor.
  auto tellTaken = [](const Decoding& d, int socket) {
    picturewire::Taken taken{};
    taken.tag = 'T';
    taken.pid = d.pid;
    iovec io{&taken, sizeof taken};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (d.handle >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* rights = CMSG_FIRSTHDR(&message);
      rights->cmsg_level = SOL_SOCKET;
      rights->cmsg_type = SCM_RIGHTS;
      rights->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(rights), &d.handle, sizeof(int));
    }
    while (::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
  };
  forkAhead();
  for (;;) {
    std::vector<pollfd> waits = {{kControlDescriptor, POLLIN, 0}, {ends, POLLIN, 0}};
    for (const Decoding& d : decoding)
      if (d.replies >= 0) waits.push_back({d.replies, 0, 0});  // the program's end closing
    if (::poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents & POLLIN) {
      char drained[64];
      while (::read(ends, drained, sizeof drained) > 0) {
      }
      reap();
    }
    // A picture the program gave up (its read ended, however): its process, should it still
    // run, is ended, whatever it says of itself.
    for (std::size_t i = 2; i < waits.size(); ++i) {
      if (!(waits[i].revents & (POLLHUP | POLLERR))) continue;
      for (Decoding& d : decoding)
        if (d.replies == waits[i].fd) {
          ::kill(d.pid, SIGKILL);  // its own child, not yet waited for: no other process
          ::close(d.replies);
          d.replies = -1;
        }
    }
    if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    Taken request;
    const Next next = receiveRequest(kControlDescriptor, request, kRequestDescriptors);
    if (next == Next::Gone) break;
    if (next == Next::Dropped) continue;
    givenUp.clear();
    // The process forked ahead takes it; should it have ended meanwhile (an outside kill),
    // or be stopped (a stop signal, a tracer), another is made.
    auto taker = decoding.end();
    for (int attempt = 0; attempt < 2 && taker == decoding.end(); ++attempt) {
      auto fresh = ahead();
      if (fresh == decoding.end() && forkAhead()) fresh = ahead();
      if (fresh == decoding.end()) break;
      if (!isStopped(fresh->pid) && passRequest(fresh->channel, request)) {
        taker = fresh;
      } else {
        ::kill(fresh->pid, SIGKILL);  // reaped with the others
        ::close(fresh->channel);
        fresh->channel = -1;
      }
    }
    if (taker == decoding.end()) {
      // No process could be made for it (the user's processes at their limit): the program
      // is told why.
      Refused refused{};
      refused.tag = 'R';
      refused.error = forkError != 0 ? forkError : EAGAIN;
      ::send(request.replies, &refused, sizeof refused, MSG_NOSIGNAL | MSG_DONTWAIT);
      continue;
    }
    // The program hears which process decodes before that process may say anything (the go
    // it waits for); the replies are kept here to say how the process ended, should it end
    // first. The picture's answer socket is the decoding process's alone from here on.
    tellTaken(*taker, request.replies);
    const char go = 'G';
    ::send(taker->channel, &go, 1, MSG_NOSIGNAL);
    ::close(taker->channel);
    taker->channel = -1;
    if (taker->handle >= 0) ::close(taker->handle);
    taker->handle = -1;
    taker->replies = request.replies;
    taker->folder = request.folder;
    request.replies = -1;
    request.close();  // the picture's socket, file and pipe are the decoding process's
    forkAhead();  // the next picture's, while this one decodes
  }
  // The program has gone: so do the pictures under way, and their decoders' copies.
  for (const Decoding& d : decoding) {
    ::kill(d.pid, SIGKILL);
    while (::waitpid(d.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    emptyFolder(d.folder);
  }
  for (const std::string& folder : givenUp) emptyFolder(folder);
  return 0;
}

}  // namespace picturereader

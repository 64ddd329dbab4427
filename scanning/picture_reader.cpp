// The picture reader's process: its start, the request and its answer, its limits, its end
// and restart (see picture_reader.h).
#include "scanning/picture_reader.h"

#include "platform/deferred_load.h"
#include "platform/file_reads.h"
#include "platform/memory_limits.h"
#include "scanning/pixel_memory.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- What passes between the program and the reader ----------------------------------

// The request's fixed part; the private folder's path follows it.
struct RequestHead {
  long long size;
  int flags;
  int copied;  // 1: the pixels are copied out of the reader's memory; 0: into the memory file
  int seconds;
  std::uint64_t memoryBudget;
  std::uint64_t cpuSeconds;
  std::uint32_t folderBytes;
};
constexpr std::size_t kMaxFolderBytes = 4096;

bool sendRequest(int socket, const PictureRequest& request, const IsolationLimits& limits, std::uint64_t cpuSeconds) {
  if (request.privateFolder.size() > kMaxFolderBytes) return false;
  std::vector<char> bytes(sizeof(RequestHead) + request.privateFolder.size());
  const RequestHead head{request.size,       request.flags,      request.copied ? 1 : 0,
                         limits.seconds,     limits.memoryBytes, cpuSeconds,
                         static_cast<std::uint32_t>(request.privateFolder.size())};
  std::memcpy(bytes.data(), &head, sizeof head);
  std::memcpy(bytes.data() + sizeof head, request.privateFolder.data(), request.privateFolder.size());
  // The memory file goes along only when the pixels are to come in it.
  const int fds[2] = {request.file, request.memoryFile};
  const std::size_t fdBytes = (request.copied ? 1 : 2) * sizeof(int);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  iovec io{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(fdBytes);
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(fdBytes);
  std::memcpy(CMSG_DATA(rights), fds, fdBytes);
  for (;;) {
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == static_cast<ssize_t>(bytes.size());
  }
}

// In the reader: the next request, with the descriptors it brought (closed with it).
struct Received {
  RequestHead head{};
  std::string folder;
  int file = -1, memoryFile = -1;
  ~Received() {
    if (file >= 0) ::close(file);
    if (memoryFile >= 0) ::close(memoryFile);
  }
};

// False when the program closed its end (or sent what is no request).
bool receiveRequest(int socket, Received& into) {
  std::vector<char> bytes(sizeof(RequestHead) + kMaxFolderBytes);
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  iovec io{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  for (cmsghdr* c = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; c; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      int fds[2] = {-1, -1};
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      std::memcpy(fds, CMSG_DATA(c), std::min<std::size_t>(count, 2) * sizeof(int));
      into.file = fds[0];
      into.memoryFile = count >= 2 ? fds[1] : -1;
    }
  if (got < static_cast<ssize_t>(sizeof(RequestHead)) || into.file < 0) return false;
  std::memcpy(&into.head, bytes.data(), sizeof into.head);
  if (!into.head.copied && into.memoryFile < 0) return false;
  if (into.head.folderBytes != static_cast<std::size_t>(got) - sizeof(RequestHead)) return false;
  into.folder.assign(bytes.data() + sizeof(RequestHead), into.head.folderBytes);
  return true;
}

// ---- The decode, in the reader -----------------------------------------------------------

// The pictures the program copies out of the reader: anonymous mappings of their own, on
// large pages where the kernel gives them (a decoder's writes and the copy then cost a
// fault and a page-table entry per 2 MB, not per 4 KB). The last one freed is kept for the
// next picture of about its size (a page's first touch costs tens of microseconds on a
// virtual machine, and pictures come in series), until the reader has been idle a few
// seconds or a picture's budget is small beside it.
constexpr std::size_t kPageBytes = 4096;

class ReaderPictures : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    if (data) return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step) step[i] = total;
      total *= static_cast<std::size_t>(sizes[i]);
    }
    const std::size_t length = (std::max<std::size_t>(total, 1) + kLarge - 1) / kLarge * kLarge;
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
  // Room for a file's bytes: the one kept from the last file where it holds them.
  unsigned char* fileBuffer(std::size_t bytes) const {
    const std::size_t length = (std::max<std::size_t>(bytes, 1) + kLarge - 1) / kLarge * kLarge;
    if (fileBuffer_ && (fileLength_ < length || fileLength_ / 4 > length)) {
      ::munmap(fileBuffer_, fileLength_);
      fileBuffer_ = nullptr;
    }
    if (!fileBuffer_) {
      fileBuffer_ = mapLarge(length);
      fileLength_ = fileBuffer_ ? length : 0;
    }
    return reinterpret_cast<unsigned char*>(fileBuffer_);
  }
  // The kept mappings go back to the system (before a small budget, or when idle).
  void letSpareGo() const {
    if (spare_) ::munmap(spare_, spareLength_);
    if (fileBuffer_) ::munmap(fileBuffer_, fileLength_);
    spare_ = fileBuffer_ = nullptr;
    spareLength_ = fileLength_ = 0;
  }
  std::size_t spareBytes() const { return spareLength_ + fileLength_; }

 private:
  static constexpr std::size_t kLarge = 2u << 20;
  // `length` bytes starting on a large page's boundary: mapped a large page longer, then cut.
  static char* mapLarge(std::size_t length) {
    char* mapped = static_cast<char*>(
        ::mmap(nullptr, length + kLarge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (mapped == MAP_FAILED) return nullptr;
    char* start = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + kLarge - 1) / kLarge * kLarge);
    if (start > mapped) ::munmap(mapped, static_cast<std::size_t>(start - mapped));
    if (start + length < mapped + length + kLarge)
      ::munmap(start + length, static_cast<std::size_t>(mapped + length + kLarge - (start + length)));
    const char* largePages = std::getenv("KELMAR_LARGE_PAGES");
    if (!largePages || std::strcmp(largePages, "0") != 0) ::madvise(start, length, MADV_HUGEPAGE);
    return start;
  }
  mutable char* spare_ = nullptr;
  mutable std::size_t spareLength_ = 0;
  mutable char* fileBuffer_ = nullptr;
  mutable std::size_t fileLength_ = 0;
};

ReaderPictures& readerPictures() {
  static ReaderPictures* const pictures = new ReaderPictures;  // outlives every picture
  return *pictures;
}

// Reads the opened file, decodes it into pictures of the memory file and says where the
// picture is. Decoders that read only from a file of their own (Radiance HDR, OpenEXR, PFM,
// Sun raster) write the file's bytes into `folder`, which only the user may enter and the
// program removes; without it they find no place to write and fail.
// `copied`: the picture is made in the reader's memory (ReaderPictures) and the answer says
// where; the caller keeps it until the program has copied it (in `kept`).
void decodeIntoMemoryFile(IsolatedChannel& channel, int file, long long fileSize, int flags, int memoryFile,
                          const std::string& folder, bool copied, cv::Mat& kept) {
  ::setenv("OPENCV_TEMP_PATH", folder.empty() ? "/proc/self/kelmar-no-private-folder" : folder.c_str(), 1);
  ByteWriter out;
  // A decode that reached the memory limit is the limit's, whatever the decoder made of it.
  auto endAtTheLimit = [] {
    if (childsteps::reachedMemoryLimit()) ::_exit(childsteps::memoryLimitExitCode());
  };
  auto answer = [&](Decoded decoded) {
    endAtTheLimit();
    ::fcntl(memoryFile, F_ADD_SEALS, kResizeSeals);
    out.value(decoded);
    channel.result(out.bytes);
  };
  // The file's bytes, read into the buffer kept from the last file (its pages' tables are
  // made: mapping the file anew would make a table entry a page, each read).
  const std::size_t size = static_cast<std::size_t>(fileSize);
  if (fileSize <= 0 || fileSize > INT_MAX) return answer(Decoded::NotDecoded);  // past what OpenCV's decoders take
  unsigned char* const buffer = readerPictures().fileBuffer(size);
  if (!buffer || platform::readDescriptorAt(file, 0, buffer, size) != size) return answer(Decoded::NotDecoded);
  const cv::Mat bytes(1, static_cast<int>(size), CV_8UC1, buffer);
  MemoryFilePictures pictures(memoryFile);
  ReaderPictures* const own = &readerPictures();
  cv::Mat picture;
  picture.allocator = copied ? static_cast<cv::MatAllocator*>(own) : &pictures;
  try {
    cv::imdecode(bytes, flags, &picture);
  } catch (const cv::Exception&) {
    picture.release();
  }
  if (picture.empty() || picture.dims != 2) {
    endChildIfItReachedItsMemoryLimit();
    return answer(Decoded::NotDecoded);
  }
  if (copied) {
    if (!picture.isContinuous() || picture.u == nullptr || picture.u->currAllocator != own) {
      cv::Mat copy;
      copy.allocator = own;
      picture.copyTo(copy);
      picture = copy;
    }
    kept = picture;
    out.value(Decoded::Picture);
    out.value<std::uint64_t>(reinterpret_cast<std::uintptr_t>(picture.data));
    out.value<int>(picture.rows);
    out.value<int>(picture.cols);
    out.value<int>(picture.type());
    out.value<std::uint64_t>(picture.step[0]);
    endAtTheLimit();
    channel.result(out.bytes);
    return;
  }
  if (pictures.offsetOf(picture) < 0) {
    // Made on the heap (the file could not grow at the time): copied into the file.
    cv::Mat copy;
    copy.allocator = picture.allocator;
    picture.copyTo(copy);
    picture = copy;
  }
  const long long offset = pictures.offsetOf(picture);
  pictures.keep(picture);
  out.value(offset < 0 ? Decoded::NoRoom : Decoded::Picture);
  out.value<std::uint64_t>(static_cast<std::uint64_t>(std::max(offset, 0LL)));
  out.value<int>(picture.rows);
  out.value<int>(picture.cols);
  out.value<int>(picture.type());
  out.value<std::uint64_t>(picture.step[0]);
  endAtTheLimit();
  ::fcntl(memoryFile, F_ADD_SEALS, kResizeSeals);
  channel.result(out.bytes);
}

// The private folder of the decode under way, for the reader's end with the program.
char gFolder[kMaxFolderBytes + 1];

// Ended with the program (or the thread that started it): the decoder's copy of the
// picture goes with it. System calls alone, as a signal's handler may make.
void removeFolderAndEnd(int) {
  if (gFolder[0]) {
    const int dir = ::open(gFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    ::rmdir(gFolder);
  }
  ::_exit(1);
}

// The reader's life: its set-up, then one request after another until the program closes
// its end (`once`: after the first).
// Closes every descriptor the fork brought along but the standard ones and the socket: a
// reader kept for long would otherwise hold the files and memory files the program had
// open at its start (a file system it could not unmount, a picture's memory file).
void closeInheritedDescriptors(int socket) {
  const long closed = socket > 3 ? ::syscall(SYS_close_range, 3u, static_cast<unsigned>(socket - 1), 0u) : 0;
  const long after = ::syscall(SYS_close_range, static_cast<unsigned>(socket + 1), ~0u, 0u);
  if (closed == 0 && after == 0) return;
  const long most = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (most > 0 ? most : 1024); ++fd)
    if (fd != socket) ::close(fd);
}

[[noreturn]] void serve(int socket, pid_t parent, bool once) {
  childsteps::tieToParent(parent, 0);
  closeInheritedDescriptors(socket);
  // Tied to the program by a signal it handles: the decoder's copy goes before it ends.
  struct sigaction ending {};
  ending.sa_handler = removeFolderAndEnd;
  sigemptyset(&ending.sa_mask);
  ::sigaction(SIGTERM, &ending, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(1);
  std::signal(SIGPIPE, SIG_DFL);
  // Large pages where the program has them: a picture's pages are written once each, and
  // on a virtual machine a fault costs tens of microseconds.
  childsteps::prepareMemory(true, false);
  // OpenCV's worker threads are the program's, not the reader's: its loops run here on the
  // one thread (waking workers that were not forked cost a conversion more than its work).
  // A count of 0 runs them so without setting up the thread library's pool for one thread
  // (its start costs 40-60 ms on a virtual machine, as much as a decode).
  cv::setNumThreads(0);
  for (bool first = true; once ? first : true; first = false) {
    // Idle a few seconds: the picture's memory kept for the next one goes back.
    pollfd next{socket, POLLIN, 0};
    if (readerPictures().spareBytes() > 0 && ::poll(&next, 1, 3000) == 0) readerPictures().letSpareGo();
    Received request;
    if (!receiveRequest(socket, request)) break;
    if (request.head.memoryBudget > 0 && readerPictures().spareBytes() > request.head.memoryBudget / 4)
      readerPictures().letSpareGo();
    IsolatedChannel channel(socket);
    channel.taken();
    childsteps::limitNextRun(request.head.memoryBudget, request.head.cpuSeconds);
    std::memcpy(gFolder, request.folder.c_str(), request.folder.size() + 1);
    childsteps::beforeWork();
    cv::Mat kept;
    try {
      decodeIntoMemoryFile(channel, request.file, request.head.size, request.head.flags, request.memoryFile,
                           request.folder, request.head.copied != 0, kept);
    } catch (...) {
      // A decode that threw has no answer: the reader ends, as a child run once would.
      if (childsteps::reachedMemoryLimit()) ::_exit(childsteps::memoryLimitExitCode());
      ::_exit(0);
    }
    gFolder[0] = '\0';
    // The picture stays until the program says it has copied it (or has gone); the part
    // copied so far goes back when the program says so, and its pages, freed a moment
    // before, are the ones the program's copy is then made in (a page never used before
    // costs tens of microseconds on a virtual machine, one freed just now almost nothing).
    if (!kept.empty()) {
      std::size_t released = 0;
      const std::size_t total = kept.step[0] * static_cast<std::size_t>(kept.rows) / kPageBytes * kPageBytes;
      for (;;) {
        char said[1 + sizeof(std::uint64_t)];
        const ssize_t n = ::recv(socket, said, sizeof said, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof said) || said[0] != 'f') break;  // done, or gone
        std::uint64_t upTo = 0;
        std::memcpy(&upTo, said + 1, sizeof upTo);
        upTo = std::min<std::uint64_t>(upTo / kPageBytes * kPageBytes, total);
        if (upTo > released) ::madvise(kept.data + released, static_cast<std::size_t>(upTo) - released, MADV_DONTNEED);
        released = std::max<std::size_t>(released, static_cast<std::size_t>(upTo));
        ::send(socket, "k", 1, MSG_NOSIGNAL);
      }
      kept.release();
    }
    // A decode that reached the memory limit leaves the reader counted so until it ends.
    if (childsteps::reachedMemoryLimit()) ::_exit(childsteps::memoryLimitExitCode());
  }
  ::_exit(0);
}

// ---- The program's side ------------------------------------------------------------------

struct Reader {
  pid_t owner = 0;  // the program that started it (a process forked since has none)
  pid_t pid = 0;
  int socket = -1;
  std::uint64_t hookGeneration = 0;
};

// The program's anonymous memory now (RssAnon of /proc/self/status); 0 when unread.
std::uint64_t programAnonymousBytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kB = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "RssAnon: %llu kB", &kB) == 1) break;
  std::fclose(f);
  return kB * 1024;
}

// Forks a reader; pid 0 when none could be started.
Reader startReader(bool once) {
  Reader reader;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return reader;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = ::getpid();
  const std::uint64_t generation = childsteps::hookGeneration();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    serve(ends[1], parent, once);
  }
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return reader;
  }
  reader.owner = parent;
  reader.pid = pid;
  reader.socket = ends[0];
  reader.hookGeneration = generation;
  return reader;
}

void endReader(Reader& reader) {
  if (reader.pid <= 0) return;
  ::close(reader.socket);
  childsteps::endAndReap(reader.pid);
  reader = Reader();
}

// The reader kept for the program's life, and who may use it now.
std::mutex gKeptInUse;
Reader gKept;
const std::thread::id gFirstThread = std::this_thread::get_id();

// The kept reader, started or started again when it ended; none (pid 0) where it may not be
// kept (not the first thread, or a program too big to fork one for long).
Reader& keptReader() {
  if (gKept.pid > 0 && gKept.owner != ::getpid()) {
    ::close(gKept.socket);  // the copy of the reader's end a fork of the program took along
    gKept = Reader();
  }
  if (gKept.pid > 0) {
    int status = 0;
    const bool ended = ::waitpid(gKept.pid, &status, WNOHANG) == gKept.pid;
    if (ended) {
      ::close(gKept.socket);
      gKept = Reader();
    } else if (gKept.hookGeneration != childsteps::hookGeneration()) {
      endReader(gKept);  // started before the test hook now set
    }
  }
  if (gKept.pid <= 0 && std::this_thread::get_id() == gFirstThread && programAnonymousBytes() < kSmallProgramBytes)
    gKept = startReader(false);
  return gKept;
}

// The process_vm_readv of the picture the reader answered with, into a picture of the
// program's own (its memory asked first); what the answer says then tells the caller.
std::atomic<bool> gCopyRefused{false};  // the system lets this program read no other's memory

constexpr std::size_t kCopyPiece = std::size_t(4) << 20;  // two large pages

void copyOut(pid_t pid, int socket, childsteps::Deadline deadline, std::vector<char>& answer, cv::Mat& into) {
  DecodedPicture picture = decodedPictureOf(answer);
  if (!picture.ok || picture.decoded != Decoded::Picture) return;
  const int type = picture.type;
  if (picture.rows <= 0 || picture.cols <= 0 || type < 0 || type > CV_MAT_TYPE_MASK ||
      CV_MAT_DEPTH(type) > CV_16F || CV_MAT_CN(type) > 4 ||
      picture.step != static_cast<std::uint64_t>(picture.cols) * CV_ELEM_SIZE(type))
    return;
  const std::uint64_t bytes = picture.step * static_cast<std::uint64_t>(picture.rows);
  auto noRoom = [&answer] {
    ByteWriter words;
    words.value(Decoded::NoRoom);
    answer = words.bytes;
  };
  if (bytes >= SIZE_MAX / 2) return noRoom();
  // The pixels are in memory already (the reader made them, and gives them back as they are
  // copied): the copy is kept when an allocation of its size succeeds (an address-space
  // limit) and, once made, every limit still leaves its reserve (a memory group's, which
  // counts the two as one).
  cv::Mat copy;
  try {
    copy.create(picture.rows, picture.cols, type);
  } catch (const std::bad_alloc&) {
  } catch (const cv::Exception&) {
  }
  if (copy.empty()) return noRoom();
  // In pieces, each given back by the reader once copied (and waited for, the window
  // answering, until the request's deadline or the reader's end): the next piece's pages
  // are those it gave back, and the two copies never stand whole side by side.
  std::size_t done = 0;
  bool reaches = true;  // the reader answers
  while (done < bytes) {
    const std::size_t piece = std::min<std::size_t>(static_cast<std::size_t>(bytes) - done, kCopyPiece);
    iovec local{copy.data + done, piece};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(picture.offset) + done), piece};
    const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
    if (!reaches || done == bytes) continue;
    char say[1 + sizeof(std::uint64_t)] = {'f'};
    const std::uint64_t upTo = done;
    std::memcpy(say + 1, &upTo, sizeof upTo);
    char ok = 0;
    reaches = ::send(socket, say, sizeof say, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof say) &&
              childsteps::waitToRead(socket, pid, deadline) == childsteps::WaitEnd::Readable &&
              ::recv(socket, &ok, 1, 0) == 1 && ok == 'k';
  }
  if (done == bytes) {
    if (bytes >= platform::kCheckedRequestBytes && !platform::memoryRoomFor(0)) return noRoom();
    into = copy;
  } else if (errno == EPERM || errno == ENOSYS) {
    gCopyRefused = true;
  }
}

// One request to `reader`; it is ended and reaped (and reset) when it has no answer.
// `stuck`: the reader waited for good (a lock another thread held when it was forked); the
// outcome then has no failure, and the picture is asked of another.
IsolatedOutcome ask(Reader& reader, bool kept, const PictureRequest& request, const IsolationLimits& limits,
                    cv::Mat* copied, bool& stuck) {
  stuck = false;
  const int cores = childsteps::coresOfThisThread();
  const std::uint64_t cpuSeconds = childsteps::processorSecondsFor(limits.seconds, cores);
  // A reader ended before it could take the request is reaped below, as one ended during it.
  sendRequest(reader.socket, request, limits, cpuSeconds);
  // Should the wait end by an exception (a failed allocation, or the program's exit from a
  // handler of the window's events), the reader ends with it.
  struct EndOnThrow {
    Reader& reader;
    bool armed = true;
    ~EndOnThrow() {
      if (armed) endReader(reader);
    }
  } endOnThrow{reader};
  std::vector<char> answer;
  bool taken = false;
  const childsteps::Deadline deadline = childsteps::deadlineIn(limits.seconds);
  const childsteps::FramesEnd end = childsteps::receiveFrames(reader.socket, reader.pid, deadline, answer, &taken);
  endOnThrow.armed = false;
  if (end == childsteps::FramesEnd::Result) {
    if (request.copied && copied) {
      copyOut(reader.pid, reader.socket, deadline, answer, *copied);
      // Whatever became of the copy, the reader may let its picture go.
      if (decodedPictureOf(answer).decoded != Decoded::NotDecoded || !copied->empty())
        ::send(reader.socket, "d", 1, MSG_NOSIGNAL);
    }
    if (!kept) endReader(reader);
    IsolatedOutcome outcome;
    outcome.ok = true;
    outcome.bytes = std::move(answer);
    return outcome;
  }
  const bool timedOut = end == childsteps::FramesEnd::TimedOut;
  stuck = end == childsteps::FramesEnd::Stuck;
  if (timedOut || stuck) ::kill(reader.pid, SIGKILL);
  ::close(reader.socket);
  int status = 0;
  rusage usage{};
  while (::wait4(reader.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  reader = Reader();
  IsolatedOutcome outcome =
      childsteps::endedChildOutcome(status, usage, timedOut, false, limits, cores, cpuSeconds, false);
  outcome.bytes.clear();
  if ((!taken && !timedOut && kept) || stuck) outcome.failure.clear();  // ended before the picture: asked again
  return outcome;
}

IsolatedOutcome askOnce(const PictureRequest& request, const IsolationLimits& limits, cv::Mat* copied) {
  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    Reader once = startReader(true);
    IsolatedOutcome outcome;
    if (once.pid <= 0) {
      outcome.failure = "The reader could not be started (no child process).";
      return outcome;
    }
    bool stuck = false;
    outcome = ask(once, false, request, limits, copied, stuck);
    if (!stuck) return outcome;
    if (attempt == kTries) {
      outcome.failure = childsteps::stuckChildReason(kTries);
      return outcome;
    }
  }
}

}  // namespace

namespace {
IsolatedOutcome askReader(const PictureRequest& request, const IsolationLimits& limits, cv::Mat* copied);
}  // namespace

DecodedPicture decodedPictureOf(const std::vector<char>& bytes) {
  ByteReader in(bytes);
  DecodedPicture picture;
  picture.decoded = in.value<Decoded>();
  if (picture.decoded != Decoded::NotDecoded) {
    picture.offset = in.value<std::uint64_t>();
    picture.rows = in.value<int>();
    picture.cols = in.value<int>();
    picture.type = in.value<int>();
    picture.step = in.value<std::uint64_t>();
  }
  picture.ok = in.ok();
  return picture;
}

IsolatedOutcome readInPictureReader(const PictureRequest& asked, const IsolationLimits& limits, cv::Mat& copied) {
  PictureRequest request = asked;
  request.copied = asked.copied && !gCopyRefused;
  IsolatedOutcome outcome = askReader(request, limits, &copied);
  if (request.copied && gCopyRefused && copied.empty()) {
    // This system lets no program read another's memory: the pixels come in the memory
    // file, now and from now on.
    request.copied = false;
    outcome = askReader(request, limits, &copied);
  }
  return outcome;
}

namespace {
IsolatedOutcome askReader(const PictureRequest& request, const IsolationLimits& limits, cv::Mat* copied) {
  std::unique_lock<std::mutex> inUse(gKeptInUse, std::try_to_lock);
  if (!inUse.owns_lock()) return askOnce(request, limits, copied);
  // A kept reader that ended between two pictures (killed, or with the thread that
  // started it) is started again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Reader& reader = keptReader();
    if (reader.pid <= 0) break;
    bool stuck = false;
    IsolatedOutcome outcome = ask(reader, true, request, limits, copied, stuck);
    if (outcome.ok || !outcome.failure.empty()) return outcome;
  }
  return askOnce(request, limits, copied);
}
}  // namespace

namespace picture_reader_testing {
void copyRefused(bool refused) { gCopyRefused = refused; }
pid_t keptReader() {
  const std::lock_guard<std::mutex> inUse(gKeptInUse);
  return gKept.pid;
}
void endKeptReader() {
  const std::lock_guard<std::mutex> inUse(gKeptInUse);
  endReader(gKept);
}
}  // namespace picture_reader_testing

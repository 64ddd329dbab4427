// The picture reader's process: its start, the request and its answer, its limits, its end
// and restart (see picture_reader.h).
#include "scanning/picture_reader.h"

#include "platform/deferred_load.h"
#include "platform/file_reads.h"
#include "scanning/pixel_memory.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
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

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- What passes between the program and the reader ----------------------------------

// The request's fixed part; the private folder's path follows it.
struct RequestHead {
  long long size;
  int flags;
  int seconds;
  std::uint64_t memoryBudget;
  std::uint64_t cpuSeconds;
  std::uint32_t folderBytes;
};
constexpr std::size_t kMaxFolderBytes = 4096;

bool sendRequest(int socket, const PictureRequest& request, const IsolationLimits& limits, std::uint64_t cpuSeconds) {
  if (request.privateFolder.size() > kMaxFolderBytes) return false;
  std::vector<char> bytes(sizeof(RequestHead) + request.privateFolder.size());
  const RequestHead head{request.size,       request.flags, limits.seconds, limits.memoryBytes, cpuSeconds,
                         static_cast<std::uint32_t>(request.privateFolder.size())};
  std::memcpy(bytes.data(), &head, sizeof head);
  std::memcpy(bytes.data() + sizeof head, request.privateFolder.data(), request.privateFolder.size());
  const int fds[2] = {request.file, request.memoryFile};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  iovec io{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(rights), fds, sizeof fds);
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
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(2 * sizeof(int))) {
      int fds[2];
      std::memcpy(fds, CMSG_DATA(c), sizeof fds);
      into.file = fds[0];
      into.memoryFile = fds[1];
    }
  if (got < static_cast<ssize_t>(sizeof(RequestHead)) || into.file < 0 || into.memoryFile < 0) return false;
  std::memcpy(&into.head, bytes.data(), sizeof into.head);
  if (into.head.folderBytes != static_cast<std::size_t>(got) - sizeof(RequestHead)) return false;
  into.folder.assign(bytes.data() + sizeof(RequestHead), into.head.folderBytes);
  return true;
}

// ---- The decode, in the reader -----------------------------------------------------------

// Reads the opened file, decodes it into pictures of the memory file and says where the
// picture is. Decoders that read only from a file of their own (Radiance HDR, OpenEXR, PFM,
// Sun raster) write the file's bytes into `folder`, which only the user may enter and the
// program removes; without it they find no place to write and fail.
void decodeIntoMemoryFile(IsolatedChannel& channel, int file, long long fileSize, int flags, int memoryFile,
                          const std::string& folder) {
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
  // The file's bytes: its pages mapped (a fresh page of the reader's own costs more than one
  // of the file's cache), else read.
  const std::size_t size = static_cast<std::size_t>(fileSize);
  if (fileSize <= 0 || fileSize > INT_MAX) return answer(Decoded::NotDecoded);  // past what OpenCV's decoders take
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file, 0);
  std::vector<unsigned char> read;
  if (mapped == MAP_FAILED) {
    read.resize(size);
    if (platform::readDescriptorAt(file, 0, read.data(), size) != size) read.clear();
  }
  const cv::Mat bytes =
      mapped != MAP_FAILED ? cv::Mat(1, static_cast<int>(size), CV_8UC1, mapped) : cv::Mat(read, false);
  if (bytes.empty()) return answer(Decoded::NotDecoded);
  MemoryFilePictures pictures(memoryFile);
  cv::Mat picture;
  picture.allocator = &pictures;
  try {
    cv::imdecode(bytes, flags, &picture);
  } catch (const cv::Exception&) {
    picture.release();
  }
  if (mapped != MAP_FAILED) ::munmap(mapped, size);
  std::vector<unsigned char>().swap(read);
  if (picture.empty() || picture.dims != 2) {
    endChildIfItReachedItsMemoryLimit();
    return answer(Decoded::NotDecoded);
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
[[noreturn]] void serve(int socket, pid_t parent, bool once) {
  childsteps::tieToParent(parent, 0);
  // Tied to the program by a signal it handles: the decoder's copy goes before it ends.
  struct sigaction ending {};
  ending.sa_handler = removeFolderAndEnd;
  sigemptyset(&ending.sa_mask);
  ::sigaction(SIGTERM, &ending, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(1);
  std::signal(SIGPIPE, SIG_DFL);
  childsteps::prepareMemory(true);
  // OpenCV's worker threads are the program's, not the reader's: its loops run here on the
  // one thread (waking workers that were not forked cost a conversion more than its work).
  cv::setNumThreads(1);
  for (bool first = true; once ? first : true; first = false) {
    Received request;
    if (!receiveRequest(socket, request)) break;
    IsolatedChannel channel(socket);
    channel.taken();
    childsteps::limitNextRun(request.head.memoryBudget, request.head.cpuSeconds);
    std::memcpy(gFolder, request.folder.c_str(), request.folder.size() + 1);
    childsteps::beforeWork();
    try {
      decodeIntoMemoryFile(channel, request.file, request.head.size, request.head.flags, request.memoryFile,
                           request.folder);
    } catch (...) {
    }
    gFolder[0] = '\0';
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

// One request to `reader`; it is ended and reaped (and reset) when it has no answer.
IsolatedOutcome ask(Reader& reader, bool kept, const PictureRequest& request, const IsolationLimits& limits) {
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
  const childsteps::FramesEnd end =
      childsteps::receiveFrames(reader.socket, childsteps::deadlineIn(limits.seconds), answer, &taken);
  endOnThrow.armed = false;
  if (end == childsteps::FramesEnd::Result) {
    if (!kept) endReader(reader);
    IsolatedOutcome outcome;
    outcome.ok = true;
    outcome.bytes = std::move(answer);
    return outcome;
  }
  const bool timedOut = end == childsteps::FramesEnd::TimedOut;
  if (timedOut) ::kill(reader.pid, SIGKILL);
  ::close(reader.socket);
  int status = 0;
  rusage usage{};
  while (::wait4(reader.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  reader = Reader();
  IsolatedOutcome outcome =
      childsteps::endedChildOutcome(status, usage, timedOut, false, limits, cores, cpuSeconds, false);
  outcome.bytes.clear();
  if (!taken && !timedOut && kept) outcome.failure.clear();  // ended before the picture: asked again
  return outcome;
}

IsolatedOutcome askOnce(const PictureRequest& request, const IsolationLimits& limits) {
  Reader once = startReader(true);
  if (once.pid <= 0) {
    IsolatedOutcome outcome;
    outcome.failure = "The reader could not be started (no child process).";
    return outcome;
  }
  return ask(once, false, request, limits);
}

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

IsolatedOutcome readInPictureReader(const PictureRequest& request, const IsolationLimits& limits) {
  std::unique_lock<std::mutex> inUse(gKeptInUse, std::try_to_lock);
  if (!inUse.owns_lock()) return askOnce(request, limits);
  // A kept reader that ended between two pictures (killed, or with the thread that
  // started it) is started again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Reader& reader = keptReader();
    if (reader.pid <= 0) break;
    IsolatedOutcome outcome = ask(reader, true, request, limits);
    if (outcome.ok || !outcome.failure.empty()) return outcome;
  }
  return askOnce(request, limits);
}

namespace picture_reader_testing {
pid_t keptReader() {
  const std::lock_guard<std::mutex> inUse(gKeptInUse);
  return gKept.pid;
}
void endKeptReader() {
  const std::lock_guard<std::mutex> inUse(gKeptInUse);
  endReader(gKept);
}
}  // namespace picture_reader_testing

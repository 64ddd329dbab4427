// The picture reader's program: its wait for requests, and the fresh decoding process it
// forks ahead for each picture (see picture_decode.h).
#include "scanning/reader/picture_decode.h"

#include "core/child/child_limits.h"
#include "scanning/reader/decoding_process.h"
#include "scanning/reader/png_decode.h"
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
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace picturereader {

namespace {

using namespace picturewire;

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
 private:
  mutable char* spare_ = nullptr;
  mutable std::size_t spareLength_ = 0;
};

OwnPictures& ownPictures() {
  static OwnPictures* const pictures = new OwnPictures;  // outlives every picture
  return *pictures;
}

// ---- Records --------------------------------------------------------------------------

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

// Whether process `pid` is stopped (by a stop signal, or by a tracer), as /proc shows it.
bool isStopped(pid_t pid) {
  const char state = processState(pid).state;
  return state == 'T' || state == 't';
}

// A word of `bytes` on `socket` within a few seconds (a process started a moment ago on a
// busy machine): 1 when it came, 0 when none came in time, -1 when the socket ended or
// held something else.
int heardWithin(int socket, void* into, std::size_t bytes) {
  pollfd said{socket, POLLIN, 0};
  int polled;
  while ((polled = ::poll(&said, 1, 5000)) < 0 && errno == EINTR) {
  }
  if (polled == 0) return 0;
  return polled > 0 && ::recv(socket, into, bytes, MSG_DONTWAIT) == static_cast<ssize_t>(bytes) ? 1 : -1;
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

// The decode of the opened file into the process's own memory; `picture` holds it.
Answer decode(const Taken& request, cv::Mat& picture) {
  ::setenv("OPENCV_TEMP_PATH", request.folder.empty() ? "/proc/self/kelmar-no-private-folder" : request.folder.c_str(),
           1);
  const cv::Mat none;
  Decoded read = Decoded::NotDecoded;
  const unsigned char* const buffer = fileBytes(request, read);
  if (!buffer) return answerOf(read, none);
  const int size = static_cast<int>(request.head.fileBytes);
  OwnPictures& own = ownPictures();
  const cv::Mat bytes(1, size, CV_8UC1, const_cast<unsigned char*>(buffer));
  picture.allocator = &own;
  try {
    cv::imdecode(bytes, request.head.flags, &picture);
  } catch (const cv::Exception&) {
    picture.release();
  } catch (const std::bad_alloc&) {
    picture.release();
  }
  // A mapping the limit refused, however the decoder took it, is the limit's.
  if (request.head.memoryBudget > 0 && (mappingFailed() || childlimits::reachedMemoryLimit()))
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
      if (request.head.memoryBudget > 0 && mappingFailed()) ::_exit(childlimits::kMemoryLimitExit);
      return answerOf(Decoded::NoRoom, picture);
    }
    picture = copy;
  }
  return answerOf(Decoded::Picture, picture);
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
  // Rows, with their word after them, come from here only where a reader built for the
  // tests rewrote the answer.
  const bool rows = answer.decoded == Decoded::Rows && acts && !picture.empty();
  if (answer.decoded != Decoded::Picture && !rows) return;
  std::function<void(std::uint64_t)> handed;
  if (acts) handed = [&](std::uint64_t bytes) { acts->handedOver(request.acts, bytes); };
  handOver(request, reinterpret_cast<char*>(picture.data), picture.step[0] * static_cast<std::size_t>(picture.rows),
           picture.u ? picture.u->size : 0, handed);
  if (rows) {
    Finished word{};
    word.tag = 'F';
    word.whole = 1;
    acts->finished(request.acts, word);
    sendRecord(request.socket, word);
  }
}

// A decoding process forked by the reader ahead of a picture: its decoders warmed up, it
// decodes one picture and ends. Each picture has a fresh process: nothing a picture before
// it left (its mappings, its processor time, its limits) weighs on it.
[[noreturn]] void decodeOne(int channel, pid_t reader, Acts* acts) {
  runDecodingProcess(channel, reader, false, warmUp, [acts](const Taken& request) { serve(request, acts); });
}

}  // namespace

int runPictureReader(Acts* acts) {
  // Only the control socket and the standard descriptors: nothing the program had open
  // when it started the reader is the reader's.
  closeAllBut(kControlDescriptor, kPngDecoderDescriptor);
  // The PNG decoder's program, where the program handed it over (a plain file): started
  // through it, never by a name looked up again.
  int pngProgram = kPngDecoderDescriptor;
  {
    struct stat st {};
    if (acts || ::fstat(pngProgram, &st) != 0 || !S_ISREG(st.st_mode) || ::access("/proc/self/fd", X_OK) != 0) {
      ::close(pngProgram);
      pngProgram = -1;
    } else {
      ::fcntl(pngProgram, F_SETFD, FD_CLOEXEC);
    }
  }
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
    bool png = false;    // the PNG decoder's program, started ahead
    bool ready = false;  // it said it is set up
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
  // The PNG decoder's program started ahead for the next PNG picture, waiting for its
  // request; false where it could not be. A program that ended before it said it was set up
  // (a library it needs missing) is not started again: PNG pictures go to the processes
  // forked from here.
  bool pngStarts = pngProgram >= 0;
  const std::string pngPath = "/proc/self/fd/" + std::to_string(pngProgram);
  const std::string readerNumber = std::to_string(reader);
  // The PNG decoder's program, started once (and again should it end): it makes the
  // decoding processes of PNG pictures, each one this reader's child.
  struct PngMaker {
    pid_t pid = 0;
    int control = -1;
    bool ready = false;
    int failedStarts = 0;
  } maker;
  auto endMaker = [&] {
    if (maker.pid > 0) ::kill(maker.pid, SIGKILL);  // reaped with the others
    if (maker.control >= 0) ::close(maker.control);
    maker.pid = 0;
    maker.control = -1;
    maker.ready = false;
  };
  auto hear = [&](void* into, std::size_t bytes) { return heardWithin(maker.control, into, bytes) == 1; };
  auto startMaker = [&] {
    if (maker.pid > 0) return true;
    if (!pngStarts) return false;
    int control[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) return false;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, control[1], kControlDescriptor);
    posix_spawnattr_t attributes;
    startsWithNothingOfOurs(attributes);
    char* argv[] = {const_cast<char*>(kPngDecoderName), const_cast<char*>(readerNumber.c_str()), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, pngPath.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(control[1]);
    if (error != 0) {
      ::close(control[0]);
      if (error != EAGAIN && error != ENOMEM) pngStarts = false;  // the system will not run it
      return false;
    }
    maker.pid = pid;
    maker.control = control[0];
    return true;
  };
  // A fresh decoding process from the maker, waiting for its request (it says when it is
  // set up); false where none could be had. A maker that does not say it is set up (a
  // library it needs missing) is not started again after a second try.
  auto startPngAhead = [&] {
    if (maker.pid > 0 && isStopped(maker.pid)) endMaker();  // stopped (a stop signal, a tracer): made anew
    if (!startMaker()) return false;
    if (!maker.ready) {
      char word = 0;
      maker.ready = hear(&word, 1) && word == kDecoderReady;
      if (!maker.ready) {
        endMaker();
        if (++maker.failedStarts >= 2) pngStarts = false;
        return false;
      }
    }
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) return false;
    const bool sent = sendWithDescriptor(maker.control, &kMakeDecoder, 1, channel[1]);
    ::close(channel[1]);
    std::int32_t made = 0;
    if (!sent || !hear(&made, sizeof made)) {
      ::close(channel[0]);
      endMaker();
      return false;
    }
    // Made this reader's child, not yet waited for: its number is no other process's.
    if (made <= 0 || processState(made).parent != reader) {
      if (made > 0 && processState(made).parent == maker.pid) ::kill(made, SIGKILL);
      ::close(channel[0]);
      if (made > 0) endMaker();  // a maker that makes its own children is not asked again
      return false;
    }
    Decoding d;
    d.pid = made;
    d.channel = channel[0];
    d.handle = static_cast<int>(::syscall(SYS_pidfd_open, made, 0));
    d.png = true;
    decoding.push_back(d);
    return true;
  };
  auto ahead = [&](bool png) {
    return std::find_if(decoding.begin(), decoding.end(),
                        [png](const Decoding& d) { return d.channel >= 0 && d.png == png; });
  };
  // Whether the PNG decoder's program started ahead is set up to take a picture: it said so,
  // or says so within a few seconds (a program started a moment ago on a busy machine).
  // One that ended first, or said anything else, is ended and not started again.
  auto pngReady = [&](Decoding& d) {
    if (d.ready) return true;
    char word = 0;
    const int heard = heardWithin(d.channel, &word, 1);
    const bool ready = heard == 1 && word == kDecoderReady;
    if (!ready && heard != 0) pngStarts = false;
    d.ready = ready;
    return ready;
  };

  auto reap = [&] {
    for (;;) {
      int status = 0;
      rusage usage{};
      const pid_t pid = ::wait4(-1, &status, WNOHANG, &usage);
      if (pid <= 0) return;
      if (pid == maker.pid) {  // the PNG decoder's program ended: started again when needed
        maker.pid = 0;
        endMaker();
        continue;
      }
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
    sendWithDescriptor(socket, &taken, sizeof taken, d.handle, MSG_DONTWAIT);
  };
  forkAhead();
  startMaker();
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
    // A PNG file goes to the PNG decoder's program (which leaves to the processes forked here
    // those it does not decode as OpenCV would); any other picture, or one where it could not
    // be started, to a process forked here.
    const bool png = pngStarts && !(request.head.options & kOwnDecodersOnly) &&
                     mayBeForPngDecoder(request.file, request.head.flags);
    auto taker = decoding.end();
    bool tryPng = png;
    for (int attempt = 0; attempt < 2 && taker == decoding.end(); ++attempt) {
      auto fresh = tryPng ? ahead(true) : decoding.end();
      if (tryPng && fresh == decoding.end() && startPngAhead()) fresh = ahead(true);
      tryPng = false;
      if (fresh != decoding.end()) {
        if (pngReady(*fresh) && !isStopped(fresh->pid) && passRequest(fresh->channel, request)) {
          taker = fresh;
          break;
        }
        ::kill(fresh->pid, SIGKILL);  // reaped with the others
        ::close(fresh->channel);
        fresh->channel = -1;
      }
      fresh = ahead(false);
      if (fresh == decoding.end() && forkAhead()) fresh = ahead(false);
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
    const bool tookPng = taker->png;
    request.close();  // the picture's socket, file and pipe are the decoding process's
    // The next picture's, while this one decodes.
    if (tookPng)
      startPngAhead();
    else
      forkAhead();
  }
  // The program has gone: so do the pictures under way, and their decoders' copies.
  if (maker.pid > 0) {
    const pid_t pid = maker.pid;
    endMaker();
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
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

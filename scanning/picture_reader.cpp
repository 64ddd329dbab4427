// The picture reader, the program's side: its start, each picture's exchange and the
// checks of what comes back (see picture_reader.h).
#include "scanning/picture_reader.h"

#include "core/child/child_limits.h"
#include "platform/memory_limits.h"
#include "platform/stuck_child.h"
#include "scanning/reader/picture_wire.h"
#include "scanning/reader/pixel_memory.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace picturewire;
using childsteps::Deadline;
using childsteps::WaitEnd;

// ---- The reader's program and its start --------------------------------------------------

std::mutex gSettings;  // guards the two test settings below
std::string gReaderProgram;  // set by the tests; empty: the real reader
std::string gActs;
std::atomic<bool> gCopyRefused{false};

// Where the reader's program is: beside the program's own, else where the build made it.
std::vector<std::string> readerPrograms() {
  {
    const std::lock_guard<std::mutex> settings(gSettings);
    if (!gReaderProgram.empty()) return {gReaderProgram};
  }
  std::vector<std::string> places;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) places.push_back((self.parent_path() / "kelmar-picture-reader").string());
#ifdef KELMAR_PICTURE_READER_BUILT
  places.push_back(KELMAR_PICTURE_READER_BUILT);
#endif
  return places;
}

// A descriptor closed with its last user: a reader replaced while another thread still
// talks to it keeps its control socket open until that thread is done.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

struct Reader {
  pid_t owner = 0;  // the program that started it (a process forked since has none)
  pid_t pid = 0;
  std::shared_ptr<Descriptor> control;
  std::uint64_t generation = 0;  // counts the readers started
  std::string failure;           // of a reader that could not be started: why
};

std::mutex gReaderInUse;  // guards gReader
Reader gReader;
std::uint64_t gGenerations = 0;

// Starts the reader's program with its end of a new control socket as descriptor 3.
Reader startReader() {
  Reader reader;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    reader.failure = std::string("The image reader could not be started: ") + std::strerror(errno) + ".";
    return reader;
  }
  Descriptor mine(ends[0]);
  // Never descriptor 3 itself: its close-on-exec mark would stay through the move below.
  int theirs = ends[1];
  if (theirs == kControlDescriptor) {
    theirs = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kControlDescriptor + 1);
    ::close(ends[1]);
  }
  const Descriptor theirEnd(theirs);
  if (theirs < 0) {
    reader.failure = std::string("The image reader could not be started: ") + std::strerror(errno) + ".";
    return reader;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, theirs, kControlDescriptor);
  ::posix_spawnattr_init(&attributes);
  // It starts with no signal blocked and every handler the system's: nothing of the
  // program's but the descriptor it is given and the environment.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int error = ENOENT;
  std::string tried;
  for (const std::string& program : readerPrograms()) {
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    tried = program;
    if (error == 0) {
      reader.pid = pid;
      break;
    }
    if (error != ENOENT) break;
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (reader.pid <= 0) {
    reader.failure = "The image reader " + tried + " could not be started: " + std::strerror(error) + ".";
    return reader;
  }
  reader.owner = ::getpid();
  reader.control = std::make_shared<Descriptor>(mine.fd);
  mine.fd = -1;
  reader.generation = ++gGenerations;
  return reader;
}

// Whether the reader `pid` (this program's child) has ended; reaps it when so.
bool readerEnded(pid_t pid) {
  int status = 0;
  const pid_t got = ::waitpid(pid, &status, WNOHANG);
  return got == pid || (got < 0 && errno == ECHILD);
}

void endReader(Reader& reader) {
  if (reader.pid > 0) childsteps::endAndReap(reader.pid);
  reader = Reader();
}

// The kept reader, started (again) where there is none or it ended; `replacing` ends the
// one of that generation first (it could not take a request).
Reader keptReader(std::uint64_t replacing = 0) {
  const std::lock_guard<std::mutex> inUse(gReaderInUse);
  if (gReader.pid > 0 && gReader.owner != ::getpid()) gReader = Reader();  // a fork's copy: not its reader
  if (gReader.pid > 0 && (readerEnded(gReader.pid) || gReader.generation == replacing)) {
    if (gReader.generation == replacing) endReader(gReader);
    gReader = Reader();
  }
  if (gReader.pid <= 0) gReader = startReader();
  return gReader;
}

// ---- Bounded exchanges ------------------------------------------------------------------

// Why a wait on the reader ended early, as the watch saw it.
enum class Seen { Nothing, Stuck, Stopped, ReaderEnded };

// Watches the decoding process (once it is known) and the reader during every wait.
struct Watch {
  pid_t reader = 0;
  pid_t decoder = 0;
  platform::StuckWatch stuck;
  platform::StopWatch stop;
  platform::StopWatch readerStop;
  Seen seen = Seen::Nothing;
  bool operator()() {
    if (decoder > 0 && stop.stopped(decoder))
      seen = Seen::Stopped;
    else if (decoder > 0 && stuck.waitsForGood(decoder))
      seen = Seen::Stuck;
    else if (decoder <= 0 && reader > 0 && readerStop.stopped(reader))
      seen = Seen::Stopped;  // the reader, before it made the picture's process
    return seen != Seen::Nothing;
  }
};

enum class Exchanged { Done, TimedOut, Watched, Gone };

Exchanged waitOn(int fd, short events, Deadline deadline, Watch& watch) {
  switch (childsteps::waitFor(fd, events, deadline, [&watch] { return watch(); })) {
    case WaitEnd::Ready:
      return Exchanged::Done;
    case WaitEnd::TimedOut:
      return Exchanged::TimedOut;
    case WaitEnd::Watched:
      return Exchanged::Watched;
    case WaitEnd::Failed:
      break;
  }
  return Exchanged::Gone;
}

// Sends `message` on `fd` without ever blocking: waits for room until the deadline.
Exchanged sendBounded(int fd, const msghdr& message, std::size_t bytes, Deadline deadline, Watch& watch) {
  for (;;) {
    const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(bytes)) return Exchanged::Done;
    if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return Exchanged::Gone;
    if (errno == EINTR) continue;
    const Exchanged waited = waitOn(fd, POLLOUT, deadline, watch);
    if (waited != Exchanged::Done) return waited;
  }
}

Exchanged sendBytes(int fd, const void* data, std::size_t bytes, Deadline deadline, Watch& watch) {
  iovec io{const_cast<void*>(data), bytes};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  return sendBounded(fd, message, bytes, deadline, watch);
}

// The next record on `fd` (up to the deadline): its length in `length`, which is more than
// `bytes` for one too long to be any record expected.
Exchanged receiveBounded(int fd, void* into, std::size_t bytes, std::size_t& length, Deadline deadline, Watch& watch) {
  for (;;) {
    const Exchanged waited = waitOn(fd, POLLIN, deadline, watch);
    if (waited != Exchanged::Done) return waited;
    const ssize_t got = ::recv(fd, into, bytes, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (got <= 0) return Exchanged::Gone;
    length = static_cast<std::size_t>(got);
    return Exchanged::Done;
  }
}

// ---- The decoding process ---------------------------------------------------------------

int openProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The parent of process `pid`, from /proc; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char text[1024] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  const char* close = nullptr;
  for (std::size_t i = 0; i < n; ++i)
    if (text[i] == ')') close = text + i;  // the command's name may hold any byte
  long parent = 0;
  return close && std::sscanf(close + 1, " %*c %ld", &parent) == 1 ? static_cast<pid_t>(parent) : 0;
}

// A decoding process the program knows by a descriptor of its own, so that its end, and a
// signal sent to it, never meet another process that took its number.
struct Decoder {
  pid_t pid = 0;
  int handle = -1;
  ~Decoder() {
    if (handle >= 0) ::close(handle);
  }
  bool gone() const {
    if (handle < 0) return ::kill(pid, 0) != 0;
    pollfd p{handle, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  void end() const {
    if (handle >= 0)
      ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    else if (pid > 0)
      ::kill(pid, SIGKILL);
  }
};

// ---- The checks of an answer --------------------------------------------------------------

// The picture's bytes (rows times step), or why the program will not take it: each size
// checked against what the program judged from the header, every product without overflow.
bool answerHolds(const Answer& answer, const PictureRequest& request, std::uint64_t& bytes, std::string& why) {
  const int type = answer.type;
  if (answer.rows <= 0 || answer.cols <= 0) {
    why = "a picture of " + std::to_string(answer.rows) + " x " + std::to_string(answer.cols) + " pixels";
    return false;
  }
  if (type < 0 || type > CV_MAT_TYPE_MASK || CV_MAT_CN(type) > 4) {
    why = "pixels of an unknown type";
    return false;
  }
  const bool asJudged = answer.rows == request.rows && answer.cols == request.cols;
  const bool turned = request.mayTurn && answer.rows == request.cols && answer.cols == request.rows;
  if (!asJudged && !turned) {
    why = "a picture of " + std::to_string(answer.cols) + " x " + std::to_string(answer.rows) +
          " pixels where the file's header says " + std::to_string(request.cols) + " x " + std::to_string(request.rows);
    return false;
  }
  std::uint64_t rowBytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(answer.cols), static_cast<std::uint64_t>(CV_ELEM_SIZE(type)),
                             &rowBytes) ||
      answer.step != rowBytes) {
    why = "rows of " + std::to_string(answer.step) + " bytes where a row of its pixels holds " +
          std::to_string(rowBytes);
    return false;
  }
  if (__builtin_mul_overflow(rowBytes, static_cast<std::uint64_t>(answer.rows), &bytes) ||
      bytes > request.largestBytes || bytes >= SIZE_MAX / 2) {
    why = "pixels larger than the decode of the file's header takes";
    return false;
  }
  return true;
}

// ---- One picture's exchange ---------------------------------------------------------------

constexpr std::size_t kCopyPiece = std::size_t(4) << 20;  // two large pages

// How a try ended: with what the program tells, or so that the picture may be asked again
// (the decoding process or the reader ended or stopped after the request was taken).
struct Try {
  PictureRead read;
  bool again = false;
  std::string againWhy;  // what is told when the picture cannot be asked again
};

PictureRead failed(const std::string& failure, bool pastLimit = false) {
  PictureRead read;
  read.kind = PictureRead::Kind::Failed;
  read.outcome.failure = failure;
  read.outcome.pastLimit = pastLimit;
  return read;
}

PictureRead noPicture(const std::string& why) {
  PictureRead read;
  read.kind = PictureRead::Kind::NoPicture;
  read.why = why;
  return read;
}

std::string endWords(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

class Exchange {
 public:
  Exchange(const PictureRequest& request, const IsolationLimits& limits, int memoryFile, Deadline deadline)
      : request_(request), limits_(limits), memoryFile_(memoryFile), cores_(childsteps::coresOfThisThread()),
        cpuSeconds_(childsteps::processorSecondsFor(limits.seconds, cores_)), deadline_(deadline) {}
  // Whatever became of the try, the decoding process is done: it goes.
  ~Exchange() { decoder_.end(); }

  // One try with the reader of the time; `lastTry`: no other is made after it.
  Try run(bool lastTry) {
    lastTry_ = lastTry;
    reader_ = keptReader();
    if (reader_.pid <= 0) return told(failed(reader_.failure));
    watch_.reader = reader_.pid;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
      return told(failed(std::string("The image reader could not be asked: ") + std::strerror(errno) + "."));
    socket_ = std::make_unique<Descriptor>(ends[0]);
    Exchanged got;
    {
      // The request; the reader's end of the picture's socket goes with it, and only there.
      const Descriptor theirs(ends[1]);
      got = sendRequest(theirs.fd);
    }
    if (got != Exchanged::Done) return ended(got);
    // The decoding process says where it is, and hears where the pixels go.
    union {
      Taken taken;
      Answer answer;
      Ended end;
    } said{};
    std::size_t length = 0;
    got = receiveBounded(socket_->fd, &said, sizeof said, length, deadline_, watch_);
    if (got != Exchanged::Done) return ended(got);
    if (length == sizeof(Ended) && said.end.tag == 'E') return told(endedBeforeAnswer(said.end));
    const Taken taken = said.taken;
    if (length != sizeof(Taken) || taken.tag != 'T' || taken.pid <= 0 || parentOf(taken.pid) != reader_.pid)
      return told(noPicture("a record that does not say which of its processes decodes the picture"));
    decoder_.pid = taken.pid;
    decoder_.handle = openProcess(taken.pid);
    watch_.decoder = taken.pid;
    const bool copied = !gCopyRefused && mayRead(taken);
    const Go go{'G', static_cast<std::uint8_t>(copied ? 1 : 0)};
    got = sendBytes(socket_->fd, &go, sizeof go, deadline_, watch_);
    if (got != Exchanged::Done) return ended(got);
    // Its answer, or how it ended.
    got = receiveBounded(socket_->fd, &said, sizeof said, length, deadline_, watch_);
    if (got != Exchanged::Done) return ended(got);
    if (length == sizeof(Ended) && said.end.tag == 'E') return told(endedBeforeAnswer(said.end));
    if (length != sizeof(Answer) || said.answer.tag != 'A') return told(noPicture("a record that is no answer"));
    const Answer answer = said.answer;
    if (answer.decoded == Decoded::NotDecoded) {
      PictureRead read;
      read.kind = PictureRead::Kind::NotDecoded;
      return told(read);
    }
    if (answer.decoded != Decoded::Picture && answer.decoded != Decoded::NoRoom)
      return told(noPicture("an answer of an unknown kind"));
    std::uint64_t bytes = 0;
    std::string why;
    if (!answerHolds(answer, request_, bytes, why)) return told(noPicture(why));
    if (answer.decoded == Decoded::NoRoom) return told(noRoom(bytes));
    return copied ? copyOut(answer, bytes) : mapped(answer, bytes);
  }

 private:
  static Try told(PictureRead read) {
    Try result;
    result.read = std::move(read);
    return result;
  }
  static PictureRead noRoom(std::uint64_t bytes) {
    PictureRead read;
    read.kind = PictureRead::Kind::NoRoom;
    read.pixelBytes = bytes;
    return read;
  }

  Exchanged sendRequest(int theirs) {
    std::string folder = request_.privateFolder, acts;
    {
      const std::lock_guard<std::mutex> settings(gSettings);
      acts = gActs;
    }
    if (folder.size() > kMaxFolderBytes) folder.clear();  // decoders that need one fail without it
    acts.resize(std::min<std::size_t>(acts.size(), kMaxActsBytes));
    Request head{};
    head.fileBytes = request_.size;
    head.flags = request_.flags;
    head.memoryBudget = limits_.memoryBytes;
    head.processorSeconds = cpuSeconds_;
    head.folderBytes = static_cast<std::uint32_t>(folder.size());
    head.actsBytes = static_cast<std::uint32_t>(acts.size());
    std::vector<char> bytes(sizeof head + folder.size() + acts.size());
    std::memcpy(bytes.data(), &head, sizeof head);
    std::memcpy(bytes.data() + sizeof head, folder.data(), folder.size());
    std::memcpy(bytes.data() + sizeof head + folder.size(), acts.data(), acts.size());
    const int fds[3] = {theirs, request_.file, memoryFile_};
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
    return sendBounded(reader_.control->fd, message, bytes.size(), deadline_, watch_);
  }

  // Whether this program may read the decoding process's memory: the few bytes it said
  // hold kProbe read back.
  static bool mayRead(const Taken& taken) {
    char probe[sizeof kProbe] = {};
    iovec local{probe, sizeof probe};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(taken.probeAddress)), sizeof probe};
    return ::process_vm_readv(taken.pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof probe) &&
           std::memcmp(probe, kProbe, sizeof probe) == 0;
  }

  // A decoding process that ended before its answer: what ended it (a limit, a crash).
  PictureRead endedBeforeAnswer(const Ended& end) const {
    PictureRead read;
    read.kind = PictureRead::Kind::Failed;
    read.outcome =
        childsteps::endedChildOutcome(end.status, end.processorMicroseconds, false, false, limits_, cores_, cpuSeconds_);
    return read;
  }

  // A wait that ended without what it waited for: at the deadline (the clock's limit), on
  // a process that waits for good, or with the reader or the decoding process ended or
  // stopped, when the picture is asked once more (`what` is told after the last try).
  Try ended(Exchanged how, std::string what = {}) {
    decoder_.end();
    if (how == Exchanged::TimedOut) {
      if (decoder_.pid <= 0) keptReader(reader_.generation);  // the reader itself did not answer
      return told(failed(timeLimitFailure(), true));
    }
    if (how == Exchanged::Watched && watch_.seen == Seen::Stuck)
      return told(failed("The image decoder stopped on this file: its process waited on a lock that nothing could "
                         "let go any more."));
    const bool wasStopped = how == Exchanged::Watched && watch_.seen == Seen::Stopped;
    // A reader that ended, or was stopped, is replaced.
    if ((wasStopped && decoder_.pid <= 0) || readerEnded(reader_.pid)) keptReader(reader_.generation);
    if (what.empty())
      what = wasStopped ? "The image reader was stopped before it answered, and was ended."
                        : "The image reader ended before it answered.";
    if (lastTry_) return told(failed(what));
    Try result;
    result.again = true;
    result.againWhy = what;
    return result;
  }

  std::string timeLimitFailure() const {
    return childsteps::endedChildOutcome(SIGKILL, 0, true, false, limits_, cores_, cpuSeconds_).failure;
  }

  // The pixels copied out of the decoding process, in pieces it lets go once copied; the
  // program's copy is asked for first, and made whole before it is kept.
  Try copyOut(const Answer& answer, std::uint64_t bytes) {
    cv::Mat copy;
    try {
      copy.create(answer.rows, answer.cols, answer.type);
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception&) {
    }
    if (copy.empty()) return told(noRoom(bytes));
    std::size_t done = 0;
    bool letsGo = true;  // the process lets each piece go when told
    int copyError = 0;
    Exchanged waited = Exchanged::Done;
    Ended end{};
    while (done < bytes) {
      const std::size_t piece = std::min<std::size_t>(static_cast<std::size_t>(bytes) - done, kCopyPiece);
      iovec local{copy.data + done, piece};
      iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(answer.address) + done), piece};
      const ssize_t got = ::process_vm_readv(decoder_.pid, &local, 1, &remote, 1, 0);
      if (got <= 0) {
        copyError = got < 0 ? errno : EFAULT;
        break;
      }
      done += static_cast<std::size_t>(got);
      if (!letsGo || done == bytes) continue;
      // A process that reads no more is copied from without it: only its memory is kept longer.
      const Copied said{'F', done};
      if (::send(socket_->fd, &said, sizeof said, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof said)) {
        letsGo = false;
        continue;
      }
      union {
        char letGo;
        Ended end;
      } heard{};
      std::size_t length = 0;
      waited = receiveBounded(socket_->fd, &heard, sizeof heard, length, deadline_, watch_);
      if (waited != Exchanged::Done) break;
      if (length == sizeof(Ended) && heard.end.tag == 'E') {
        end = heard.end;  // it ended: the next piece finds it gone
        letsGo = false;
      } else if (length != 1 || heard.letGo != kLetGo) {
        letsGo = false;  // no answer of the kind: copied on without
      }
    }
    if (waited == Exchanged::TimedOut || (waited == Exchanged::Watched && watch_.seen == Seen::Stuck))
      return ended(waited);
    // Copied whole from the process that answered, still there when the copy was done.
    if (done == bytes && waited == Exchanged::Done && !decoder_.gone()) {
      const char doneWord = kDone;
      ::send(socket_->fd, &doneWord, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (bytes >= platform::kCheckedRequestBytes && !platform::memoryRoomFor(0)) return told(noRoom(bytes));
      PictureRead read;
      read.kind = PictureRead::Kind::Picture;
      read.picture = copy;
      return told(read);
    }
    const bool wasStopped = waited == Exchanged::Watched && watch_.seen == Seen::Stopped;
    if (!wasStopped && copyError == EFAULT && !decoder_.gone()) return told(noPicture("pixels outside its memory"));
    // It ended or was stopped while its picture was copied: asked again once, else told.
    decoder_.end();
    if (wasStopped) return ended(waited, "The image reader was stopped while its picture was being copied, and was ended.");
    if (end.tag != 'E') {
      std::size_t length = 0;
      Watch none;
      const Deadline soon = std::min(deadline_, childsteps::deadlineIn(5));
      if (receiveBounded(socket_->fd, &end, sizeof end, length, soon, none) != Exchanged::Done ||
          length != sizeof end || end.tag != 'E')
        end = Ended{};
    }
    return ended(Exchanged::Gone, "The image reader ended while its picture was being copied" +
                                      (end.tag == 'E' ? " (" + endWords(end.status) + ")." : std::string(".")));
  }

  // The pixels in the memory file, which the decoding process sealed against change of size.
  Try mapped(const Answer& answer, std::uint64_t bytes) {
    cv::Mat picture = mapMemoryFilePicture(memoryFile_, answer.address, answer.rows, answer.cols, answer.type,
                                           static_cast<std::size_t>(answer.step));
    if (picture.empty() && errno == EINVAL) return told(noPicture("pixels past the end of its memory file"));
    if (picture.empty() && errno == EPERM)
      return told(noPicture("pixels in a memory file that was not sealed against change of size"));
    // The pixels are in memory already (they stay when the process ends): the program keeps
    // them when, with them counted, every limit still leaves its reserve.
    if (picture.empty() || (bytes >= platform::kCheckedRequestBytes && !platform::memoryRoomFor(0)))
      return told(noRoom(bytes));
    PictureRead read;
    read.kind = PictureRead::Kind::Picture;
    read.picture = picture;
    return told(read);
  }

  const PictureRequest& request_;
  const IsolationLimits limits_;
  const int memoryFile_;
  const int cores_;
  const std::uint64_t cpuSeconds_;
  const Deadline deadline_;
  bool lastTry_ = true;
  Reader reader_;
  std::unique_ptr<Descriptor> socket_;
  Decoder decoder_;
  Watch watch_;
};

}  // namespace

PictureRead readInPictureReader(const PictureRequest& request, const IsolationLimits& limits) {
  // Sealable: the decoding process seals it before it answers, and the program maps no other.
  const int memoryFile = ::memfd_create("kelmar-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memoryFile < 0)
    return failed(std::string("No memory for its pixels could be set aside (") + std::strerror(errno) + ").");
  const Descriptor closed(memoryFile);
  // A try that ended with the reader or its process after the request was taken is made
  // once more, within the same deadline.
  constexpr int kTries = 2;
  std::string lastWhy;
  const Deadline deadline = childsteps::deadlineIn(limits.seconds);
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    Exchange exchange(request, limits, memoryFile, deadline);
    Try result = exchange.run(attempt == kTries);
    if (!result.again) return std::move(result.read);
    lastWhy = result.againWhy;
  }
  return failed(lastWhy);
}

namespace picture_reader_testing {
void copyRefused(bool refused) { gCopyRefused = refused; }
void useReaderProgram(const std::string& path) {
  {
    const std::lock_guard<std::mutex> settings(gSettings);
    gReaderProgram = path;
  }
  endKeptReader();
}
void actAs(const std::string& acts) {
  const std::lock_guard<std::mutex> settings(gSettings);
  gActs = acts;
}
pid_t keptReader() {
  const std::lock_guard<std::mutex> inUse(gReaderInUse);
  return gReader.owner == ::getpid() ? gReader.pid : 0;
}
void endKeptReader() {
  const std::lock_guard<std::mutex> inUse(gReaderInUse);
  if (gReader.owner == ::getpid()) endReader(gReader);
  gReader = Reader();
}
}  // namespace picture_reader_testing

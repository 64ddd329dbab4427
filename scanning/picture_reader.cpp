// The picture reader, the program's side: its start, each picture's exchange and the
// checks of what comes back (see picture_reader.h).
#include "scanning/picture_reader.h"

#include "core/child/child_limits.h"
#include "platform/memory_limits.h"
#include "platform/save_users.h"
#include "platform/shown_bytes.h"
#include "platform/stuck_child.h"
#include "scanning/image_headers.h"
#include "scanning/reader/picture_wire.h"
#include "scanning/reader/png_decode.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace picturewire;
using childsteps::Deadline;
using childsteps::WaitEnd;

// ---- The reader's program and its start --------------------------------------------------

// What the tests set: the places the reader's program is looked for (empty: the real
// ones) and the acts each request brings. Made at its first use, which may come before main
// (a program's own start reads a picture).
struct TestSettings {
  std::mutex guard;
  std::vector<std::string> readerPlaces;
  std::string acts;
};
TestSettings& testSettings() {
  static TestSettings* const settings = new TestSettings;  // lives as long as any reader
  return *settings;
}

constexpr char kReaderName[] = "kelmar-picture-reader";

// Where the reader's program is looked for: beside the program's own (where the build and
// an installation put it), then where the build made it (the test programs stand in a
// folder of their own). Either is started only when no one but the user and root can
// change it (readerFolder).
std::vector<std::string> readerPlaces() {
  {
    TestSettings& settings = testSettings();
    const std::lock_guard<std::mutex> guard(settings.guard);
    if (!settings.readerPlaces.empty()) return settings.readerPlaces;
  }
  std::vector<std::string> places;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) places.push_back((self.parent_path() / kReaderName).string());
#ifdef KELMAR_PICTURE_READER_BUILT
  if (std::find(places.begin(), places.end(), KELMAR_PICTURE_READER_BUILT) == places.end())
    places.push_back(KELMAR_PICTURE_READER_BUILT);
#endif
  return places;
}

// Reads an entry of the user database by the call given (getpwuid_r, getgrgid_r), its
// buffer grown while the entry does not fit; false where there is none.
template <class Entry, class Key, class Call>
bool databaseEntry(Call call, Key key, Entry& entry, std::vector<char>& buffer) {
  buffer.resize(16384);
  for (;;) {
    Entry* found = nullptr;
    const int error = call(key, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (std::size_t(1) << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return error == 0 && found;
  }
}

// Why users other than this one (and root) may be in the group: empty when it is the user's
// private group, his own first group that no one else is in (the group useradd makes for
// each user, which a umask of 002 lets write his folders). Who else is in it is asked of the
// user database (platform::saving::othersInGroup: every entry's members, every user whose
// first group it is) where its sources list all their entries. A directory's source (LDAP,
// sssd) lists none or a part: that no other account has the group as its first cannot be
// told there, and the group is taken as the user's own only where it bears his name and its
// entry lists no one else, as useradd makes it.
std::string othersMayBeIn(gid_t group) {
  std::vector<char> accountBuffer, groupBuffer;
  struct passwd account {};
  if (!databaseEntry(::getpwuid_r, ::geteuid(), account, accountBuffer))
    return "its group is not known to be yours alone: your account is not in the user database";
  struct group entry {};
  const bool known = databaseEntry(::getgrgid_r, group, entry, groupBuffer);
  const std::string name =
      "its group, " + (known && entry.gr_name ? std::string(entry.gr_name) : std::to_string(group));
  if (group != account.pw_gid) return name + ", is not your own group";
  if (platform::saving::systemUserDatabase().listsEveryEntry())
    return platform::saving::othersInGroup(group) ? name + ", has other users in it" : std::string();
  if (!known) return name + ", is not in the group database";
  for (char** member = entry.gr_mem; member && *member; ++member)
    if (std::strcmp(*member, account.pw_name) != 0) return name + ", lists the user " + *member + " in it";
  if (!entry.gr_name || std::strcmp(entry.gr_name, account.pw_name) != 0)
    return name + ", is not named as you are, and the user database cannot list who else has it";
  return {};
}

// Why the file or folder open as `fd`, of the status `st`, is not one to start the reader
// from: empty when it is the user's or root's and no one else may write it. A folder that
// all may write with the sticky bit (the temporary folder) may stand above the reader's own
// folder: no one else can take away or rename what the user keeps in it. One that its group
// may write is the user's alone where that group is his private one (othersMayBeIn), and
// no entry of its access list lets another user write.
std::string strangersCanChange(int fd, const struct stat& st, const std::string& path, bool aboveReader) {
  const uid_t user = ::geteuid();
  if (st.st_uid != user && st.st_uid != 0)
    return path + " belongs to user " + std::to_string(st.st_uid) + ", neither you nor root";
  if (aboveReader && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return {};
  if (st.st_mode & S_IWOTH) return path + " may be written by other users";
  if (!(st.st_mode & S_IWGRP)) return {};
  std::string why;
  const bool others = platform::saving::aclLetsOthersWrite(fd, st, [&why](gid_t group) {
    why = othersMayBeIn(group);
    return !why.empty();
  });
  if (!others) return {};
  return path + " may be written by other users (" +
         (why.empty() ? "its access control list lets them, or could not be read" : why) + ")";
}

// Why a place is not started from: the head of the box speaks of the first such place
// where a file was found.
enum class PassedBy {
  NotThere,
  Changeable,
  NotAProgram,
  NotRunnable,
  NoExecMount,
  Unreadable,
  NotStarted,
  EndedAtOnce
};

// The folder of the reader's program at `place`, opened and checked with every folder
// above it, with the program's name in it; or why it is not started from there.
struct ReaderFolder {
  int folder = -1;
  std::string name, path;  // the program's name in the folder, and its whole path (no link in it)
  std::string why;
  PassedBy by = PassedBy::Unreadable;
};

ReaderFolder readerFolder(const std::string& place) {
  ReaderFolder found;
  char* real = ::realpath(place.c_str(), nullptr);
  if (!real) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    found.why = missing ? "not there" : std::strerror(errno);
    found.by = missing ? PassedBy::NotThere : PassedBy::Unreadable;
    return found;
  }
  found.path = real;
  std::free(real);
  const std::size_t slash = found.path.rfind('/');
  found.name = found.path.substr(slash + 1);
  // Each folder from the root down is opened inside the one above it, following no link
  // (the path has none left): what is checked is what the program is started from.
  int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string walked;
  std::size_t at = 1;
  while (folder >= 0) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) {
      found.why = std::strerror(errno);
      break;
    }
    const bool isReaders = at > slash;
    found.why = strangersCanChange(folder, st, walked.empty() ? "/" : walked, !isReaders);
    found.by = PassedBy::Changeable;
    if (!found.why.empty() || isReaders) break;
    const std::size_t next = std::min(found.path.find('/', at), slash);
    const std::string part = found.path.substr(at, next - at);
    walked += "/" + part;
    at = next + 1;
    const int inner = ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) found.why = walked + ": " + std::strerror(errno), found.by = PassedBy::Unreadable;
    ::close(folder);
    folder = inner;
  }
  if (folder < 0 && found.why.empty()) found.why = std::strerror(errno), found.by = PassedBy::Unreadable;
  if (!found.why.empty()) {
    if (folder >= 0) ::close(folder);
    return found;
  }
  // The program itself: a plain file of the user's or root's that no one else may write,
  // that the user may run, on a file system that lets programs run.
  struct stat st {};
  struct statvfs mount {};
  const int file = ::openat(folder, found.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0 || ::fstat(file, &st) != 0) {
    found.by = errno == ENOENT ? PassedBy::NotThere : PassedBy::Unreadable;
    found.why = errno == ENOENT ? "not there" : std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    found.why = "not a program file", found.by = PassedBy::NotAProgram;
  } else if (!(found.why = strangersCanChange(file, st, found.path, false)).empty()) {
    found.by = PassedBy::Changeable;
  } else if (::fstatvfs(folder, &mount) == 0 && (mount.f_flag & ST_NOEXEC)) {
    found.why = "on a file system mounted without the right to run programs (noexec)";
    found.by = PassedBy::NoExecMount;
  } else if (::faccessat(folder, found.name.c_str(), X_OK, AT_EACCESS) != 0) {
    found.why = "not marked as a program you may run (no execute permission)";
    found.by = PassedBy::NotRunnable;
  }
  if (file >= 0) ::close(file);
  // Never descriptor 3 or 4, which the reader's control socket and the PNG decoder's
  // program take in the started program.
  if (found.why.empty() && folder <= kPngDecoderDescriptor) {
    const int moved = ::fcntl(folder, F_DUPFD_CLOEXEC, kPngDecoderDescriptor + 1);
    ::close(folder);
    folder = moved;
    if (folder < 0) found.why = std::strerror(errno), found.by = PassedBy::Unreadable;
  }
  if (!found.why.empty()) {
    if (folder >= 0) ::close(folder);
    return found;
  }
  found.folder = folder;
  return found;
}

// The PNG decoder's program beside the reader in its folder `folder` (opened and checked),
// when it is fit to start as the reader is: a plain file of the user's or root's that no
// one else may write, that the user may run (the folder's file system lets programs run, or
// the reader would not be started from it). A descriptor of it above 4, or -1: the reader
// then decodes PNG files in processes of its own, as every other picture.
int pngDecoderBeside(int folder) {
  const int file = ::openat(folder, picturereader::kPngDecoderName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) return -1;
  struct stat st {};
  if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || !strangersCanChange(file, st, {}, false).empty() ||
      ::faccessat(folder, picturereader::kPngDecoderName, X_OK, AT_EACCESS) != 0) {
    ::close(file);
    return -1;
  }
  if (file > kPngDecoderDescriptor) return file;
  const int moved = ::fcntl(file, F_DUPFD_CLOEXEC, kPngDecoderDescriptor + 1);
  ::close(file);
  return moved;
}

// A process that could not be made: the system's reason, and the limit it names.
std::string noProcessWords(int error) {
  return std::string(std::strerror(error)) +
         (error == EAGAIN ? ": the number of processes you may run (ulimit -u) is at its limit" : "");
}

// A place the reader was not started from: the place, the file judged there (the place
// with its links followed; the place itself where nothing is there), and why.
struct PassedOver {
  std::string place, judged, why;
  PassedBy by = PassedBy::Unreadable;
};

// The words of an installation whose reader cannot be started, naming every place looked
// at by the file judged there. The head says what the first file found lacks; where none
// was found, that the reader is to be installed.
std::string noReaderWords(const std::vector<PassedOver>& passed) {
  PassedBy by = PassedBy::NotThere;
  for (const PassedOver& p : passed)
    if (p.by != PassedBy::NotThere) {
      by = p.by;
      break;
    }
  const std::string reader = std::string("the image reader (") + kReaderName + "), the program that opens pictures";
  std::string text;
  switch (by) {
    case PassedBy::NotThere:
      text = "The installation is incomplete: " + reader +
             ", could not be started from any place it is looked for. Pictures cannot be opened until it is "
             "installed beside the program.";
      break;
    case PassedBy::Changeable:
      text = "The image reader is not started: " + reader +
             ", was found where users other than you and root could change it. Pictures cannot be opened until no "
             "one else can change it or the folders above it.";
      break;
    case PassedBy::NotAProgram:
      text = "The image reader is not started: what was found in place of " + reader +
             " is not a program file. Pictures cannot be opened until the program is installed there.";
      break;
    case PassedBy::NotRunnable:
      text = "The image reader is not started: " + reader +
             ", was found, but it is not marked as a program you may run. Pictures cannot be opened until it is "
             "given the execute permission.";
      break;
    case PassedBy::NoExecMount:
      text = "The image reader is not started: " + reader +
             ", was found on a file system mounted without the right to run programs. Pictures cannot be opened "
             "until it is installed on another, or that one is mounted with the right.";
      break;
    case PassedBy::NotStarted:
      text = "The image reader could not be started: " + reader +
             ", was found, but the system would not start it. Pictures cannot be opened until it can.";
      break;
    case PassedBy::EndedAtOnce:
      text = "The installation is incomplete: " + reader +
             ", was started, but ended at once: a library it needs could not be loaded. Pictures cannot be opened "
             "until its libraries are installed.";
      break;
    case PassedBy::Unreadable:
      text = "The image reader is not started: " + reader +
             ", could not be checked where it is looked for. Pictures cannot be opened until it can be.";
      break;
  }
  if (!passed.empty()) text += "\nPlaces looked in:";
  for (const PassedOver& p : passed)
    text += "\n" + p.judged + (p.judged != p.place ? " (where " + p.place + " leads)" : "") + ": " + p.why + ".";
  if (passed.empty()) text += "\nNo place to look in: the program's own folder could not be read.";
  return text;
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
  bool noReader = false;         // none could be started from any place it is looked for
  // The places passed over before the one it was started from, and that one.
  std::vector<PassedOver> passed;
  PassedOver started;
};

// The kept reader, and the count of readers started (each one's generation).
struct Kept {
  std::mutex inUse;
  Reader reader;
  std::uint64_t generations = 0;
};
Kept& kept() {
  static Kept* const kept = new Kept;  // made at its first use, never unmade
  return *kept;
}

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
  // It starts with no signal blocked and every handler the system's: nothing of the
  // program's but the descriptor it is given and the environment.
  posix_spawnattr_t attributes;
  startsWithNothingOfOurs(attributes);
  // The program's environment, and the loader told to bind every symbol of the reader's
  // libraries at its start: each decoding process it forks then finds them bound, instead
  // of binding those of its decoder anew in every process (several milliseconds a
  // picture, and a copy of every page of addresses it writes).
  std::vector<char*> environment;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_BIND_NOW=", 12) != 0) environment.push_back(*e);
  static char bindNow[] = "LD_BIND_NOW=1";
  environment.push_back(bindNow);
  environment.push_back(nullptr);
  // Started from the folder opened and checked (through its descriptor): a place changed
  // since by anyone but the user and root is not what is started.
  const bool byDescriptor = ::access("/proc/self/fd", X_OK) == 0;
  const std::vector<std::string> places = readerPlaces();
  std::vector<PassedOver> passed;
  for (const std::string& place : places) {
    ReaderFolder found = readerFolder(place);
    if (found.folder < 0) {
      passed.push_back({place, found.path.empty() ? place : found.path, found.why, found.by});
      continue;
    }
    const std::string started =
        byDescriptor ? "/proc/self/fd/" + std::to_string(found.folder) + "/" + found.name : found.path;
    char* argv[] = {found.path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, theirs, kControlDescriptor);
    // The folder's descriptor stays open in the started program (a dup onto itself lifts
    // its close-on-exec mark): a reader that is a script is opened by its interpreter
    // through the same path. The reader closes it first thing.
    if (byDescriptor) ::posix_spawn_file_actions_adddup2(&actions, found.folder, found.folder);
    const int pngDecoder = byDescriptor ? pngDecoderBeside(found.folder) : -1;
    if (pngDecoder >= 0) ::posix_spawn_file_actions_adddup2(&actions, pngDecoder, kPngDecoderDescriptor);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, started.c_str(), &actions, &attributes, argv, environment.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (pngDecoder >= 0) ::close(pngDecoder);
    ::close(found.folder);
    if (error == 0) {
      reader.pid = pid;
      reader.passed = passed;
      reader.started = {place, found.path, {}, PassedBy::EndedAtOnce};
      break;
    }
    if (error == EAGAIN || error == ENOMEM) {
      // Not the installation's fault: no process could be made at all.
      ::posix_spawnattr_destroy(&attributes);
      reader.failure = std::string("The image reader could not be started: ") + noProcessWords(error) + ".";
      return reader;
    }
    passed.push_back({place, found.path, std::string("could not be started (") + std::strerror(error) + ")",
                      PassedBy::NotStarted});
  }
  ::posix_spawnattr_destroy(&attributes);
  if (reader.pid <= 0) {
    reader.failure = noReaderWords(passed);
    reader.noReader = true;
    return reader;
  }
  reader.owner = ::getpid();
  reader.control = std::make_shared<Descriptor>(mine.fd);
  mine.fd = -1;
  reader.generation = ++kept().generations;
  return reader;
}

// Whether the reader `pid` (this program's child), whose socket closed, ended with the code
// 127 of a program that could not be loaded; waits a little for its end, and leaves it to
// be reaped by its keeper (which ends a reader it did not reap yet by its number).
bool endedAtOnce(pid_t pid) {
  constexpr int kEndMilliseconds = 500;
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (handle >= 0) {
    pollfd ended{handle, POLLIN, 0};
    while (::poll(&ended, 1, kEndMilliseconds) < 0 && errno == EINTR) {
    }
    ::close(handle);
  }
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid &&
         info.si_code == CLD_EXITED && info.si_status == 127;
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
  Kept& k = kept();
  const std::lock_guard<std::mutex> inUse(k.inUse);
  Reader& reader = k.reader;
  if (reader.pid > 0 && reader.owner != ::getpid()) reader = Reader();  // a fork's copy: not its reader
  if (reader.pid > 0 && (readerEnded(reader.pid) || reader.generation == replacing)) {
    if (reader.generation == replacing) endReader(reader);
    reader = Reader();
  }
  if (reader.pid <= 0) reader = startReader();
  return reader;
}

// Ends and reaps the kept reader of that generation, starting none in its place.
void dropReader(std::uint64_t generation) {
  Kept& k = kept();
  const std::lock_guard<std::mutex> inUse(k.inUse);
  if (k.reader.owner == ::getpid() && k.reader.generation == generation) endReader(k.reader);
}

// ---- Bounded exchanges ------------------------------------------------------------------

// Why a wait on the reader ended early, as the watch saw it.
enum class Seen { Nothing, Stuck, Stopped };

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

// Gone: the socket closed; DecoderEnded: the reader said its decoding process ended.
enum class Exchanged { Done, TimedOut, Watched, Gone, DecoderEnded };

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

// A record from one of the picture's sockets: its length (more than the room given for one
// too long to be any record expected) and the one descriptor it may bring (-1: none; any
// more are closed). Who wrote it is told by the socket it came on.
struct Received {
  std::size_t length = 0;
  int descriptor = -1;
  Received() = default;
  Received(const Received&) = delete;
  Received& operator=(const Received&) = delete;
  ~Received() { drop(); }
  void drop() {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
  }
};

// The record waiting on `fd`, without waiting for one: Got, None, or Closed (its other end
// closed, or the socket failed).
enum class Taking { Got, None, Closed };
Taking takeRecord(int fd, void* into, std::size_t bytes, Received& record) {
  record.drop();
  for (;;) {
    iovec io{into, bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Taking::None;
    if (got <= 0) return Taking::Closed;
    record.length = static_cast<std::size_t>(got);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      for (std::size_t at = 0; CMSG_LEN((at + 1) * sizeof(int)) <= c->cmsg_len; ++at) {
        int descriptor = -1;
        std::memcpy(&descriptor, CMSG_DATA(c) + at * sizeof(int), sizeof descriptor);
        if (record.descriptor < 0)
          record.descriptor = descriptor;
        else
          ::close(descriptor);  // more than any record brings
      }
    }
    return Taking::Got;
  }
}

// The next record on `fd` (up to the deadline).
Exchanged receiveBounded(int fd, void* into, std::size_t bytes, Received& record, Deadline deadline, Watch& watch) {
  for (;;) {
    switch (takeRecord(fd, into, bytes, record)) {
      case Taking::Got: return Exchanged::Done;
      case Taking::Closed: return Exchanged::Gone;
      case Taking::None: break;
    }
    const Exchanged waited = waitOn(fd, POLLIN, deadline, watch);
    if (waited != Exchanged::Done) return waited;
  }
}

// The next record on the picture's answer socket or on the reader's replies (up to the
// deadline); `fromAnswer` says which. The answer's socket is read first: what the decoding
// process sent before it ended stands there before the reader's word of that end. Once the
// process's end of it is closed (it ended), only the replies are waited on; Gone when they
// close.
Exchanged receiveEither(int answer, int replies, bool& answerOpen, void* into, std::size_t bytes, Received& record,
                        bool& fromAnswer, Deadline deadline, Watch& watch) {
  for (;;) {
    if (answerOpen) {
      const Taking took = takeRecord(answer, into, bytes, record);
      if (took == Taking::Got) {
        fromAnswer = true;
        return Exchanged::Done;
      }
      if (took == Taking::Closed) answerOpen = false;
    }
    switch (takeRecord(replies, into, bytes, record)) {
      case Taking::Got: fromAnswer = false; return Exchanged::Done;
      case Taking::Closed: return Exchanged::Gone;
      case Taking::None: break;
    }
    pollfd waits[] = {{replies, POLLIN, 0}, {answer, POLLIN, 0}};
    switch (childsteps::waitFor(waits, answerOpen ? 2 : 1, deadline, [&watch] { return watch(); })) {
      case WaitEnd::Ready: break;
      case WaitEnd::TimedOut: return Exchanged::TimedOut;
      case WaitEnd::Watched: return Exchanged::Watched;
      case WaitEnd::Failed: return Exchanged::Gone;
    }
  }
}

// ---- The decoding process ---------------------------------------------------------------

// Whether the process a descriptor stands for has ended.
bool processEnded(int handle) {
  pollfd ended{handle, POLLIN, 0};
  return ::poll(&ended, 1, 0) == 1;
}

pid_t parentOf(pid_t pid) { return processState(pid).parent; }
// Stopped by a stop signal, or by a tracer.
bool isStopped(pid_t pid) {
  const char state = processState(pid).state;
  return state == 'T' || state == 't';
}

// The decoding process the reader named, known by the descriptor the reader sent with its
// name, so that its end, and a signal sent to it, never meet another process that took its
// number. Where the system gives no such descriptor (a policy refuses pidfd_open, or
// signals through it), by its number while the reader is its parent (a process of the
// reader's not yet waited for keeps its number; the reader also ends it once the program
// gives its picture up).
struct Decoder {
  pid_t pid = 0;
  pid_t reader = 0;
  int handle = -1;
  ~Decoder() {
    if (handle >= 0) ::close(handle);
  }
  void end() const {
    if (handle >= 0 && ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0) return;
    if (handle >= 0 && errno != ENOSYS && errno != EPERM) return;  // it has ended
    if (pid > 0 && parentOf(pid) == reader) ::kill(pid, SIGKILL);
  }
  // Whether it has ended, as the system sees it (not in its own words).
  bool ended() const {
    if (handle >= 0) return processEnded(handle);
    return pid > 0 && parentOf(pid) != reader;  // waited for by the reader, or gone
  }
};

// ---- The checks of an answer --------------------------------------------------------------

// The picture's bytes (rows times step), or why the program will not take it: each size
// and its pixel type checked against what the program judged from the header and the
// read's flags, every product without overflow.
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
  // The pixel type the read makes: the channels, and the depth itself (8-bit unsigned
  // where the read converts, else the decoder's as the header says it: signed or not,
  // integer or float).
  const bool channelsHold = request.channels == 0 || CV_MAT_CN(type) == request.channels;
  const bool depthHolds = CV_MAT_DEPTH(type) == request.depth;
  if (!channelsHold || !depthHolds) {
    why = "pixels of " + pixelTypeWords(type) +
          (request.flags < 0 ? " where the file's header says " : " where the read asks for ") +
          (request.channels == 0 ? "up to 4 channels of " + sampleWords(request.depth) + " samples"
                                 : pixelTypeWords(CV_MAKETYPE(request.depth, request.channels)));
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

// How a try ended: with what the program tells, or so that the picture may be asked again
// (the decoding process or the reader ended or stopped after the request was taken).
struct Try {
  PictureRead read;
  bool elsewhere = false;  // to be asked of the reader's own decoding processes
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

// How the failure words name the reader.
constexpr const char* kReaderWords = "The image reader";

std::string endWords(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

class Exchange {
 public:
  Exchange(const PictureRequest& request, const IsolationLimits& limits, Deadline deadline, bool ownDecodersOnly)
      : request_(request), limits_(limits), cores_(childsteps::coresOfThisThread()),
        cpuSeconds_(childsteps::processorSecondsFor(limits.seconds, cores_)), deadline_(deadline),
        ownDecodersOnly_(ownDecodersOnly) {}

  // One try with the reader of the time; `lastTry`: no other is made after it.
  Try run(bool lastTry) {
    lastTry_ = lastTry;
    reader_ = keptReader();
    // A reader stopped while it waited (a stop signal, a tracer) would take the request and
    // never answer: another is started in its place first.
    if (reader_.pid > 0 && isStopped(reader_.pid)) reader_ = keptReader(reader_.generation);
    if (reader_.pid <= 0) {
      PictureRead read = failed(reader_.failure);
      if (reader_.noReader) read.kind = PictureRead::Kind::NoReader;
      return told(read);
    }
    watch_.reader = reader_.pid;
    // The picture's two sockets: the other end of its answer's goes to the decoding
    // process alone, that of the reader's replies stays with the reader alone. Who wrote a
    // record is told by the socket it came on: which process decodes, and how it ended, are
    // the reader's word only; the answer is the decoding process's.
    int sockets[2], replies[2], pipe[2];
    auto notAsked = [] {
      return told(failed(std::string("The image reader could not be asked: ") + std::strerror(errno) + "."));
    };
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) return notAsked();
    socket_ = std::make_unique<Descriptor>(sockets[0]);
    auto theirSocket = std::make_unique<Descriptor>(sockets[1]);
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, replies) != 0) return notAsked();
    replies_ = std::make_unique<Descriptor>(replies[0]);
    auto theirReplies = std::make_unique<Descriptor>(replies[1]);
    if (::pipe2(pipe, O_CLOEXEC) != 0) return notAsked();
    pixels_ = std::make_unique<Descriptor>(pipe[0]);
    // Read without waiting (the waits are bounded), from a pipe of a megabyte where the
    // system allows it: the pixels come in fewer turns.
    ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(pipe[0], F_SETPIPE_SZ, 1 << 20);
    Exchanged got;
    {
      // The request; the other ends of the picture's sockets and pipe go with it, and only
      // there (held here, their end would never be seen to close).
      const Descriptor theirPipe(pipe[1]);
      got = sendRequest(theirSocket->fd, theirPipe.fd, theirReplies->fd);
      theirSocket.reset();
      theirReplies.reset();
    }
    if (got != Exchanged::Done) return ended(got);
    // The reader says which process decodes, with a descriptor of it where the system gives
    // one: what is watched and ended is that process, whatever the process says.
    union {
      Taken taken;
      Refused refused;
      Answer answer;
      Ended end;
    } said{};
    Received record;
    got = receiveBounded(replies_->fd, &said, sizeof said, record, deadline_, watch_);
    if (got != Exchanged::Done) return ended(got);
    if (record.length == sizeof(Refused) && said.refused.tag == 'R')
      return told(failed(std::string(kReaderWords) + " could not start a process to decode the picture: " +
                         noProcessWords(said.refused.error) + "."));
    if (record.length != sizeof(Taken) || said.taken.tag != 'T' || said.taken.pid <= 0) {
      keptReader(reader_.generation);  // which of its processes said so is not known: they all go
      return told(noPicture("a record that does not say which of its processes decodes the picture"));
    }
    decoder_.pid = said.taken.pid;
    decoder_.reader = reader_.pid;
    std::swap(decoder_.handle, record.descriptor);
    watch_.decoder = decoder_.pid;
    // Its answer, or, from the reader, how it ended.
    bool answerOpen = true, fromAnswer = false;
    got = receiveEither(socket_->fd, replies_->fd, answerOpen, &said, sizeof said, record, fromAnswer, deadline_,
                        watch_);
    if (got != Exchanged::Done) return ended(got);
    const bool isEnd = record.length == sizeof(Ended) && said.end.tag == 'E';
    if (!fromAnswer) {
      if (!isEnd) {
        decoder_.end();
        keptReader(reader_.generation);
        return told(noPicture("a record of the reader's that tells no end of its decoding process"));
      }
      if (!decoder_.ended()) {
        decoder_.end();
        keptReader(reader_.generation);
        return told(noPicture("an end of its decoding process, which had not ended"));
      }
      // Ended from outside (the out-of-memory killer, a user's kill): the picture is asked
      // again, as of a process that ended a moment later.
      PictureRead read = endedBeforeAnswer(said.end);
      if (endedFromOutside(said.end)) return ended(Exchanged::DecoderEnded, read.outcome.failure);
      return told(std::move(read));
    }
    if (isEnd) return lied("an end its decoding process told of itself while it ran");
    if (record.length == sizeof(Taken) && said.taken.tag == 'T')
      return lied("its decoding process's own word on which of its processes decodes the picture");
    if (record.length != sizeof(Answer) || said.answer.tag != 'A') return lied("a record that is no answer");
    const Answer answer = said.answer;
    if (answer.decoded == Decoded::NotDecoded) {
      PictureRead read;
      read.kind = PictureRead::Kind::NotDecoded;
      return told(read);
    }
    if (answer.decoded == Decoded::Elsewhere) return leftToOthers();
    if (answer.decoded != Decoded::Picture && answer.decoded != Decoded::NoRoom && answer.decoded != Decoded::Rows)
      return lied("an answer of an unknown kind");
    std::uint64_t bytes = 0;
    std::string why;
    if (!answerHolds(answer, request_, bytes, why)) return lied(why);
    if (answer.decoded == Decoded::NoRoom) return told(noRoom(bytes));
    return readPixels(answer, bytes);
  }

 private:
  static Try told(PictureRead read) {
    Try result;
    result.read = std::move(read);
    return result;
  }
  // An answer that is not a picture the program may take: the process that gave it is not
  // asked again.
  Try lied(const std::string& why) {
    decoder_.end();
    return told(noPicture(why));
  }
  static PictureRead noRoom(std::uint64_t bytes) {
    PictureRead read;
    read.kind = PictureRead::Kind::NoRoom;
    read.pixelBytes = bytes;
    return read;
  }

  Exchanged sendRequest(int theirSocket, int theirPipe, int theirReplies) {
    std::string folder = request_.privateFolder, acts;
    {
      TestSettings& settings = testSettings();
      const std::lock_guard<std::mutex> guard(settings.guard);
      acts = settings.acts;
    }
    if (folder.size() > kMaxFolderBytes) folder.clear();  // decoders that need one fail without it
    acts.resize(std::min<std::size_t>(acts.size(), kMaxActsBytes));
    Request head{};
    head.fileBytes = request_.size;
    head.flags = request_.flags;
    head.options = ownDecodersOnly_ ? kOwnDecodersOnly : 0;
    head.memoryBudget = limits_.memoryBytes;
    head.processorSeconds = cpuSeconds_;
    head.folderBytes = static_cast<std::uint32_t>(folder.size());
    head.actsBytes = static_cast<std::uint32_t>(acts.size());
    const int fds[kRequestDescriptors] = {theirSocket, request_.file, theirPipe, theirReplies};
    const RequestMessage message(head, folder, acts, fds, kRequestDescriptors);
    return sendBounded(reader_.control->fd, message.message(), message.size(), deadline_, watch_);
  }

  // A decoding process that ended before its answer: what ended it (a limit, a crash).
  PictureRead endedBeforeAnswer(const Ended& end) const {
    PictureRead read;
    read.kind = PictureRead::Kind::Failed;
    if (const std::string refused = refusedLimitWords(end.status); !refused.empty()) {
      read.outcome.failure = refused;
      return read;
    }
    read.outcome = childsteps::endedChildOutcome(end.status, end.processorMicroseconds, false, false, limits_, cores_,
                                                 cpuSeconds_, kReaderWords);
    return read;
  }

  // The words of a decoding process that would not decode because the system refused it a
  // limit of the picture, or the end of its privileges (empty for any other end).
  std::string refusedLimitWords(int status) const {
    if (!WIFEXITED(status)) return {};
    if (WEXITSTATUS(status) == kPrivilegesKeptExit)
      return std::string(kReaderWords) +
             " could not give up the privileges of the user the program runs as before its decode: the system "
             "refused it, and no picture is decoded with them.";
    const bool memory = WEXITSTATUS(status) == kNoMemoryLimitExit;
    if (!memory && WEXITSTATUS(status) != kNoProcessorLimitExit) return {};
    const std::string limit = memory ? "its memory limit of " + platform::shownSize(limits_.memoryBytes) + " (" +
                                           kImportMemoryVariable + ")"
                                     : "its processor time's limit of " + std::to_string(cpuSeconds_) + " s (from " +
                                           kImportSecondsVariable + ")";
    return std::string(kReaderWords) + " could not set " + limit +
           ": the system refused it, and no picture is decoded without it.";
  }

  // Whether a decoding process ended by a signal that neither a fault of its decode nor a
  // limit of the program's sends (the hard processor-time limit's kill comes only once its
  // time is used; a kill before that is another's).
  bool endedFromOutside(const Ended& end) const {
    if (!WIFSIGNALED(end.status)) return false;
    switch (WTERMSIG(end.status)) {
      case SIGKILL: return cpuSeconds_ == 0 || end.processorMicroseconds / 1000000u < cpuSeconds_;
      case SIGTERM:
      case SIGINT:
      case SIGHUP: return true;
      default: return false;
    }
  }

  // A wait that ended without what it waited for: at the deadline (the clock's limit), on
  // a process that waits for good, or with the reader or the decoding process ended or
  // stopped, when the picture is asked once more (`what` is told after the last try).
  Try ended(Exchanged how, std::string what = {}) {
    decoder_.end();
    // A reader that ended before it took the request because it could not run (a library
    // it needs missing: the loader ends it with code 127) is the installation's fault, and
    // would end so again.
    if (how == Exchanged::Gone && decoder_.pid <= 0 && endedAtOnce(reader_.pid)) {
      dropReader(reader_.generation);
      std::vector<PassedOver> passed = reader_.passed;
      passed.push_back(reader_.started);
      passed.back().why = "started, but ended at once (exit code 127: a library it needs could not be loaded)";
      PictureRead read = failed(noReaderWords(passed));
      read.kind = PictureRead::Kind::NoReader;
      return told(read);
    }
    if (how == Exchanged::TimedOut) {
      if (decoder_.pid <= 0) keptReader(reader_.generation);  // the reader itself did not answer
      return told(failed(timeLimitFailure(), true));
    }
    if (how == Exchanged::Watched && watch_.seen == Seen::Stuck)
      return told(
          failed("The image reader stopped on this file: its decoding process waited on a lock that nothing "
                 "could let go any more."));
    const bool wasStopped = how == Exchanged::Watched && watch_.seen == Seen::Stopped;
    // A reader that was stopped is replaced; so is one whose sockets closed with no word of
    // its decoding process's end (it tells that end while it lives).
    if ((wasStopped && decoder_.pid <= 0) || how == Exchanged::Gone) keptReader(reader_.generation);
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
    return childsteps::endedChildOutcome(SIGKILL, 0, true, false, limits_, cores_, cpuSeconds_, kReaderWords).failure;
  }

  // The pixels read from the pipe into memory of the program's own, asked for first and
  // made whole before it is kept.
  Try readPixels(const Answer& answer, std::uint64_t bytes) {
    cv::Mat copy;
    try {
      copy.create(answer.rows, answer.cols, answer.type);
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception&) {
    }
    if (copy.empty()) return told(noRoom(bytes));
    std::size_t done = 0;
    Exchanged waited = Exchanged::Done;
    while (done < bytes) {
      const ssize_t got = ::read(pixels_->fd, copy.data + done, static_cast<std::size_t>(bytes) - done);
      if (got > 0) {
        done += static_cast<std::size_t>(got);
        continue;
      }
      if (got == 0) break;  // the process ended, or closed its end, before all came
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
      waited = waitOn(pixels_->fd, POLLIN, deadline_, watch_);
      if (waited != Exchanged::Done) break;
    }
    // Rows sent as they were decoded are the picture only once the decoder says it read the
    // file to its end; one that stopped them says why, or ended (a limit, a crash) as it
    // would have before an answer.
    if (answer.decoded == Decoded::Rows && (done == bytes || waited == Exchanged::Done)) {
      Finished finished{};
      Received record;
      const Exchanged said = receiveBounded(socket_->fd, &finished, sizeof finished, record, deadline_, watch_);
      const bool word = said == Exchanged::Done && record.length == sizeof finished && finished.tag == 'F';
      if (said == Exchanged::Done && !word) return lied("a record that is no word on its rows");
      if (word && finished.whole == 0) {
        PictureRead read;
        read.kind = PictureRead::Kind::NotDecoded;
        return told(read);
      }
      if (word && finished.whole == 2) return leftToOthers();
      if (word && finished.whole != 1) return lied("a word on its rows of an unknown kind");
      if (word && done != bytes) return lied("rows that stopped before the picture's end");
      if (said == Exchanged::Gone) return endedDuringRows();
      if (said != Exchanged::Done) return ended(said);
    }
    if (done == bytes) {
      if (bytes >= platform::kCheckedRequestBytes && !platform::memoryRoomFor(0)) return told(noRoom(bytes));
      PictureRead read;
      read.kind = PictureRead::Kind::Picture;
      read.picture = copy;
      return told(read);
    }
    if (waited == Exchanged::TimedOut || (waited == Exchanged::Watched && watch_.seen == Seen::Stuck))
      return ended(waited);
    if (answer.decoded == Decoded::Rows && waited == Exchanged::Done) return endedDuringRows();
    // It ended or was stopped while its pixels came: asked again once, else told.
    decoder_.end();
    if (waited == Exchanged::Watched)
      return ended(waited, "The image reader was stopped while its picture was being copied, and was ended.");
    Ended end{};
    Received record;
    Watch none;
    const Deadline soon = std::min(deadline_, childsteps::deadlineIn(5));
    if (receiveBounded(replies_->fd, &end, sizeof end, record, soon, none) != Exchanged::Done ||
        record.length != sizeof end || end.tag != 'E')
      end = Ended{};
    return ended(end.tag == 'E' ? Exchanged::DecoderEnded : Exchanged::Gone,
                 "The image reader ended while its picture was being copied" +
                     (end.tag == 'E' ? " (" + endWords(end.status) + ")." : std::string(".")));
  }

  // A picture the PNG decoder's program left to the reader's own decoding processes: asked
  // of them (once; a process the reader forks never answers so).
  Try leftToOthers() {
    if (ownDecodersOnly_) return lied("a picture left to other decoders by one of them");
    Try result;
    result.elsewhere = true;
    return result;
  }

  // A decoding process that ended while its rows came, before its word on them: told as an
  // end before its answer (its memory limit, a crash, a kill from outside).
  Try endedDuringRows() {
    Ended end{};
    Received record;
    Watch none;
    const Deadline soon = std::min(deadline_, childsteps::deadlineIn(5));
    if (receiveBounded(replies_->fd, &end, sizeof end, record, soon, none) != Exchanged::Done ||
        record.length != sizeof end || end.tag != 'E') {
      decoder_.end();
      return ended(Exchanged::Gone, "The image reader ended while its picture was being decoded.");
    }
    PictureRead read = endedBeforeAnswer(end);
    if (endedFromOutside(end)) return ended(Exchanged::DecoderEnded, read.outcome.failure);
    return told(std::move(read));
  }

  const PictureRequest& request_;
  const IsolationLimits limits_;
  const int cores_;
  const std::uint64_t cpuSeconds_;
  const Deadline deadline_;
  const bool ownDecodersOnly_;
  bool lastTry_ = true;
  Reader reader_;
  std::unique_ptr<Descriptor> socket_, replies_, pixels_;
  Decoder decoder_;
  Watch watch_;
};

}  // namespace

PictureRead readInPictureReader(const PictureRequest& request, const IsolationLimits& limits) {
  // A try that ended with the reader or its process after the request was taken is made
  // once more, within the same deadline.
  constexpr int kTries = 2;
  std::string lastWhy;
  const Deadline deadline = childsteps::deadlineIn(limits.seconds);
  bool ownDecodersOnly = false;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    Exchange exchange(request, limits, deadline, ownDecodersOnly);
    Try result = exchange.run(attempt == kTries);
    if (result.elsewhere && !ownDecodersOnly) {
      ownDecodersOnly = true;
      --attempt;
      continue;
    }
    if (!result.again) return std::move(result.read);
    lastWhy = result.againWhy;
  }
  return failed(lastWhy);
}

void startPictureReaderAhead() {
  // The start itself takes a few milliseconds (the reader loads its libraries in its own
  // process); on a thread of its own, the window's is never held by it.
  std::thread([] { keptReader(); }).detach();
}

namespace picture_reader_testing {
void useReaderProgram(const std::string& path) {
  lookForReaderIn(path.empty() ? std::vector<std::string>() : std::vector<std::string>{path});
}
void lookForReaderIn(const std::vector<std::string>& places) {
  {
    TestSettings& settings = testSettings();
    const std::lock_guard<std::mutex> guard(settings.guard);
    settings.readerPlaces = places;
  }
  endKeptReader();
}
std::vector<std::string> placesLookedIn() { return readerPlaces(); }
void actAs(const std::string& acts) {
  TestSettings& settings = testSettings();
  const std::lock_guard<std::mutex> guard(settings.guard);
  settings.acts = acts;
}
pid_t keptReader() {
  Kept& k = kept();
  const std::lock_guard<std::mutex> inUse(k.inUse);
  return k.reader.owner == ::getpid() ? k.reader.pid : 0;
}
void endKeptReader() {
  Kept& k = kept();
  const std::lock_guard<std::mutex> inUse(k.inUse);
  if (k.reader.owner == ::getpid()) endReader(k.reader);
  k.reader = Reader();
}
}  // namespace picture_reader_testing

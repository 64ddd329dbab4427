// The save's lock on a file written in place, and the waits on a deadline with the
// program's window answering meanwhile.
#include "platform/folder_listing.h"
#include "platform/platform.h"
#include "platform/save_internal.h"
#include "platform/shown_bytes.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace saving {

std::chrono::milliseconds gLockWait = std::chrono::seconds(30);
bool gLockNamesByInodeOnly = false;  // tests: as on a file system without generation or birth time

namespace {

std::mutex gPumpMutex;
std::function<void()> gWaitPump;
std::thread::id gWaitPumpThread;  // the thread that installed the pump, the only one it runs on

// The save's lock on a file that keeps its inode. Two saves must not write into one file at
// once, and a program reading it must not hold a save up; but a reader's lock may cover
// every byte of the file (a whole-file fcntl read lock; over NFS an flock too, which the
// client makes one), so no lock on the file itself is for saves alone. Hence two locks:
// - On this machine, an flock on a lock file in the machine's lock folder named for the
//   file's device and inode, which only saves open: the saves through every name of the
//   file exclude each other there, and no reader's lock touches it. Its holder removes it
//   when done; a save that got the lock of a file removed meanwhile takes the new one. The
//   lock file is open to its maker alone (0600), and a save takes it only where its maker
//   is the saver or root: any user can make an entry under that name, and a user who may
//   not write the file must not hold its saves up by one. A lock file another user made is
//   passed over, as one that cannot be opened is.
// - Between machines (NFS: each has its own lock folder), and between users on this one,
//   an open-file write lock on one byte far past any end of the file, which the client
//   takes on the server and which only a program that may write the file can take. A save
//   that cannot take it waits only while a write lock stands there (another save, or an
//   older save's lock); where only readers' read locks cover the byte it goes on without
//   it. So two saves by two users or from two machines exclude each other except while a
//   third program holds a read lock over the whole file.
// Where the lock folder serves no lock file (missing, not open to the user, another user's
// entry under the name), the byte lock alone keeps saves apart.
// A lock file's name must belong to one file only, but the file system gives a freed inode
// number to a new file: the name carries the file's generation (FS_IOC_GETVERSION: ext4,
// XFS, btrfs), which a new file on the same inode does not share, else its birth time
// (statx: tmpfs and the rest that keep one), which it shares only when made in the same
// tick, else nothing (FUSE, NFS). Without a generation, a holder of the name that this user
// can see holding no file of that device and inode open (a save holds the file it writes
// open) is passed over: its lock is another file's, or no save's. A killed save leaves its lock file behind, held by
// nobody: each save ends by removing the user's lock files no process holds (any holder may
// remove one; a save that locked a file removed meanwhile takes the new one).
constexpr const char kLockFolder[] = "/run/lock";
constexpr off_t kSaveLockByte = std::numeric_limits<off_t>::max() - 1;

struct flock byteLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kSaveLockByte;
  lock.l_len = 1;
  return lock;
}

// Whether the process has the file of that device and inode open (`forWriting`: open for
// writing; a save holds the file it writes in place open so while it holds the lock): yes,
// no, or unknown where its open files are not the user's to see.
enum class Opened { Yes, No, Unknown };
Opened holdsOpen(long process, dev_t device, ino_t inode, bool forWriting) {
  const std::string base = "/proc/" + std::to_string(process);
  DIR* dir = ::opendir((base + "/fd").c_str());
  if (!dir) return Opened::Unknown;
  bool holds = false;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st;
    if (entry->d_name[0] == '.' || ::stat((base + "/fd/" + entry->d_name).c_str(), &st) != 0 ||
        st.st_dev != device || st.st_ino != inode)
      continue;
    if (!forWriting) {
      holds = true;
      break;
    }
    std::ifstream info(base + "/fdinfo/" + entry->d_name);
    for (std::string line; std::getline(info, line);)
      if (line.compare(0, 6, "flags:") == 0) {
        const unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
        holds = holds || (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
      }
  }
  ::closedir(dir);
  return holds ? Opened::Yes : Opened::No;
}

// The process holding a lock of the kind ("FLOCK", "POSIX") for writing on the file of that
// device and inode, as this machine's lock table names it: "kelmar (process 1234)" and its
// number; empty words where it names none (a lock another machine holds, an open-file lock).
struct LockHolder {
  std::string words;
  long process = 0;
};
LockHolder lockHolder(const std::string& kind, dev_t device, ino_t inode) {
  std::ifstream table("/proc/locks");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, lockKind, advisory, access, pid, file;
    if (!(fields >> number >> lockKind >> advisory >> access >> pid >> file)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long ino = 0;
    if (lockKind != kind || access != "WRITE" || std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &ino) != 3 ||
        makedev(major, minor) != device || ino != inode)
      continue;
    const long holder = std::strtol(pid.c_str(), nullptr, 10);
    if (holder <= 0) continue;
    std::ifstream comm("/proc/" + std::to_string(holder) + "/comm");
    std::string name;
    std::getline(comm, name);
    return {(name.empty() ? std::string("a program") : shownExcerpt(name, 64)) + " (process " +
                std::to_string(holder) + ")",
            holder};
  }
  return {};
}

void pumpWhileWaiting() {
  std::function<void()> pump;
  {
    const std::lock_guard<std::mutex> lock(gPumpMutex);
    // A save on another thread (a camera's snapshot) waits without it: the pump drives
    // the window's events, which belong to the thread that installed it.
    if (std::this_thread::get_id() == gWaitPumpThread) pump = gWaitPump;
  }
  if (pump) pump();
}

}  // namespace

bool waitPumpRunsHere() {
  const std::lock_guard<std::mutex> lock(gPumpMutex);
  return gWaitPump && std::this_thread::get_id() == gWaitPumpThread;
}

void runWaitPump() { pumpWhileWaiting(); }

bool waitAMoment(std::chrono::steady_clock::time_point deadline, int writable) {
  if (std::chrono::steady_clock::now() >= deadline) return false;
  pumpWhileWaiting();
  if (writable >= 0) {
    pollfd ready{writable, POLLOUT, 0};
    ::poll(&ready, 1, 10);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The name of the lock file of the file open at fd, whose status is st: its device and
// inode, and its generation or else its birth time where the file system gives one.
// `byGeneration`: whether the generation tells the file from every later one given its
// inode number. A birth time does so only where the two were not made in one tick of the
// file system's clock (ext4 gives a freed inode to the next file at once: of 1,000 files,
// each made in a loop just after the one before it was deleted, 988 to 998 got the deleted
// one's inode and its birth time to the nanosecond, measured over several runs).
std::string saveLockName(int fd, const struct stat& st, bool& byGeneration) {
  std::string name = "kelmar-save-" + std::to_string(major(st.st_dev)) + "." + std::to_string(minor(st.st_dev)) +
                     "-" + std::to_string(st.st_ino);
  byGeneration = false;
  if (gLockNamesByInodeOnly) return name;
  // The generation is an int, which ext4, XFS and btrfs write at the address given; the
  // call's number says a long, so a long's room is given (FUSE hands a file system that
  // many bytes to fill), and the int is read from its start whatever the byte order.
  union {
    long room;
    int value;
  } generation{};
  if (S_ISREG(st.st_mode) && ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
    byGeneration = true;
    return name + "-g" + std::to_string(static_cast<unsigned int>(generation.value));
  }
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return name + "-b" + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
  return name;
}

// Waits, by the clock and with the program's window answering (the wait pump), until no
// other save writes into the file open at `target`: 0, or EWOULDBLOCK with the holder
// named for the file shown.
int SaveLock::take(int target, const std::string& shown) {
  struct stat st;
  if (::fstat(target, &st) != 0) return errno;
  const auto deadline = std::chrono::steady_clock::now() + gLockWait;
  auto giveUp = [&](const std::string& holder, const std::string& doing) {
    release();
    noteReason(EWOULDBLOCK, "Another program" + (holder.empty() ? std::string() : ", " + holder + ",") + " " +
                                doing + "; nothing was written.");
    return EWOULDBLOCK;
  };
  folder_ = ::open(kLockFolder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool byGeneration = false;
  name_ = saveLockName(target, st, byGeneration);
  bool strangerSeen = false;
  while (folder_ >= 0) {
    if (file_ < 0 && (file_ = openLockFile()) < 0) break;
    if (::flock(file_, LOCK_EX | LOCK_NB) == 0) {
      if ((held_ = stillNamed())) break;
      closeIfOpen(file_);  // its holder removed it: the one under the name now
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      closeIfOpen(file_);
      break;
    }
    // Without a generation in the name, a holder that has no file of this device and inode
    // open holds another file's lock, or no save's: seen so twice, 10 ms apart (a save
    // ending elsewhere locks a lock file for a moment to remove it), it is passed over.
    auto holder = [&] {
      struct stat lockFile;
      return ::fstat(file_, &lockFile) == 0 ? lockHolder("FLOCK", lockFile.st_dev, lockFile.st_ino) : LockHolder();
    };
    if (!byGeneration) {
      const LockHolder other = holder();
      if (other.process > 0 && holdsOpen(other.process, st.st_dev, st.st_ino, false) == Opened::No) {
        if (strangerSeen) {
          closeIfOpen(file_);  // the byte lock alone
          break;
        }
        strangerSeen = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      strangerSeen = false;
    }
    if (!waitAMoment(deadline)) {
      // A save holds the file it writes open for writing; any other holder of the lock
      // file (the user's own program that locked it) is named as holding that lock.
      const LockHolder other = holder();
      return giveUp(other.words, other.process > 0 &&
                                         holdsOpen(other.process, st.st_dev, st.st_ino, true) == Opened::Yes
                                     ? "is saving into " + shownPath(shown) + " and did not end"
                                     : "holds the lock for saves into " + shownPath(shown) + " and did not let it go");
    }
  }
  for (;;) {
    struct flock lock = byteLock(F_WRLCK);
    if (::fcntl(target, F_OFD_SETLK, &lock) == 0) {
      target_ = target;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) break;  // a file system without locks: nothing to wait for
    struct flock writer = byteLock(F_RDLCK);
    if (::fcntl(target, F_OFD_GETLK, &writer) == 0 && writer.l_type == F_UNLCK) break;  // readers' locks only
    if (!waitAMoment(deadline))
      return giveUp(lockHolder("POSIX", st.st_dev, st.st_ino).words, "holds a lock for writing on " + shownPath(shown) + " and did not let it go");
  }
  return 0;
}

void SaveLock::removeOnEnd(HeldEndingSignals& held) const {
  if (held_) held.removeOnEnd(HeldEndingSignals::kLockFile, folder_, name_, file_);
}

void SaveLock::release() {
  if (target_ >= 0) {
    struct flock lock = byteLock(F_UNLCK);
    ::fcntl(target_, F_OFD_SETLK, &lock);
    target_ = -1;
  }
  // Before the lock goes with the descriptor; while the name is still this lock file's (an
  // end that does not wait for the save may have removed it, and another save made it anew).
  if (held_ && stillNamed()) ::unlinkat(folder_, name_.c_str(), 0);
  held_ = false;
  closeIfOpen(file_);
  if (folder_ >= 0) removeUnheldLockFiles(folder_);
  closeIfOpen(folder_);
}

// Removes the lock files of this user in the lock folder that no process holds (what
// killed saves left). Each is locked first, as a save takes it, and removed only while
// still under its name: a save that opened it meanwhile finds it gone and makes it anew.
void removeUnheldLockFiles(int folder) {
  DIR* dir = listFolder(folder);
  if (!dir) return;
  constexpr char kPrefix[] = "kelmar-save-";
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
    const int fd =
        ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      ::unlinkat(folder, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// The lock file under its name, made when missing (open to its maker alone); -1 where there
// is none to be had, and where another user than the saver or root made it.
int SaveLock::openLockFile() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
      fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == ENOENT) continue;  // made or removed by another save meanwhile
      return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0)) return fd;
    ::close(fd);
    return -1;
  }
  return -1;
}

bool SaveLock::stillNamed() const {
  struct stat held, named;
  return ::fstat(file_, &held) == 0 && ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace saving

using namespace saving;

void setWaitPump(std::function<void()> pump) {
  const std::lock_guard<std::mutex> lock(gPumpMutex);
  gWaitPump = std::move(pump);
  gWaitPumpThread = std::this_thread::get_id();
}

namespace testing {
void setSaveWait(std::chrono::milliseconds wait) { saving::gLockWait = wait; }
void nameSaveLocksByInodeOnly(bool inodeOnly) { saving::gLockNamesByInodeOnly = inodeOnly; }
std::string saveLockNameOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat st;
  bool byGeneration = false;
  const std::string name = ::fstat(fd, &st) == 0 ? saveLockName(fd, st, byGeneration) : std::string();
  ::close(fd);
  return name;
}
}  // namespace testing

}  // namespace platform

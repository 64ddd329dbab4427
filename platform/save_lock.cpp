// The save's lock on a file written in place, and the waits on a deadline with the
// program's window answering meanwhile.
#include "platform/platform.h"
#include "platform/save_internal.h"
#include "platform/shown_bytes.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace saving {

std::chrono::milliseconds gLockWait = std::chrono::seconds(30);

namespace {

std::mutex gPumpMutex;
std::function<void()> gWaitPump;
std::thread::id gWaitPumpThread;  // the thread that installed the pump, the only one it runs on

// The save's lock on a file that keeps its inode. Two saves must not write into one file at
// once, and a program reading it must not hold a save up; but a reader's lock may cover
// every byte of the file (a whole-file fcntl read lock; over NFS an flock too, which the
// client makes one), so no lock on the file itself is for saves alone. Hence two locks:
// - On this machine, an flock on a lock file in the machine's lock folder named for the
//   file's device and inode, which only saves open: the saves of every user, through every
//   name of the file, exclude each other there, and no reader's lock touches it. Its holder
//   removes it when done; a save that got the lock of a file removed meanwhile takes the new
//   one.
// - Between machines (NFS: each has its own lock folder), an open-file write lock on one
//   byte far past any end of the file, which the client takes on the server. A save that
//   cannot take it waits only while a write lock stands there (another machine's save, or
//   an older save's lock); where only readers' read locks cover the byte it goes on without
//   it. So two saves from two machines exclude each other except while a third program
//   holds a read lock over the whole file.
// Where the lock folder serves no lock file (missing, not open to the user, another kind of
// entry under the name), the byte lock alone keeps saves apart.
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

// The process holding a lock of the kind ("FLOCK", "POSIX") for writing on the file of that
// device and inode, as this machine's lock table names it: "kelmar (process 1234)"; empty
// where it names none (a lock another machine holds, an open-file lock).
std::string lockHolder(const std::string& kind, dev_t device, ino_t inode) {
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
    return (name.empty() ? std::string("a program") : shownExcerpt(name, 64)) + " (process " +
           std::to_string(holder) + ")";
  }
  return std::string();
}

}  // namespace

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
                                doing + " " + shownPath(shown) + ".");
    return EWOULDBLOCK;
  };
  folder_ = ::open(kLockFolder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  name_ = "kelmar-save-" + std::to_string(major(st.st_dev)) + "." + std::to_string(minor(st.st_dev)) + "-" +
          std::to_string(st.st_ino);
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
    if (std::chrono::steady_clock::now() >= deadline) {
      struct stat lockFile;
      const bool known = ::fstat(file_, &lockFile) == 0;
      return giveUp(known ? lockHolder("FLOCK", lockFile.st_dev, lockFile.st_ino) : std::string(),
                    "is saving into");
    }
    pumpWhileWaiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    if (std::chrono::steady_clock::now() >= deadline)
      return giveUp(lockHolder("POSIX", st.st_dev, st.st_ino), "holds a lock for writing on");
    pumpWhileWaiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

void SaveLock::release() {
  if (target_ >= 0) {
    struct flock lock = byteLock(F_UNLCK);
    ::fcntl(target_, F_OFD_SETLK, &lock);
    target_ = -1;
  }
  if (held_) ::unlinkat(folder_, name_.c_str(), 0);  // before the lock goes with the descriptor
  held_ = false;
  closeIfOpen(file_);
  closeIfOpen(folder_);
}

// The lock file under its name, made when missing (readable by every user, who may lock
// it); -1 where there is none to be had.
int SaveLock::openLockFile() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
      if (fd >= 0) (void)::fchmod(fd, 0444);
    }
    if (fd < 0) {
      if (errno == EEXIST || errno == ENOENT) continue;  // made or removed by another save meanwhile
      return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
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
}  // namespace testing

}  // namespace platform

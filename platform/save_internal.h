// What the pieces of the save share (file_writes.cpp and the save_*.cpp beside it): not
// part of the platform's interface.
#pragma once

#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {
namespace saving {

// ---- The reasons (save_reasons.cpp) ----------------------------------------------------

extern thread_local int tLastWriteError;
// The words of the last failure that could say more than its errno value, and the reason
// they are for.
extern thread_local int tReasonCode;
extern thread_local std::string tReason;
void noteReason(int code, std::string words);
// Words a save that succeeded leaves for the user (lastSaveNote), once each.
void noteAfterSave(const std::string& words);
// Whether a failure is the file system's (what a folder can be named for).
bool isFileSystemFailure(int error);
// Where the file open at fd is mounted ("" when it cannot be told); with `wholeDisk`, the
// mount of the whole file system rather than a bind mount of a folder of it.
std::string mountPointOf(int fd, bool wholeDisk);
// "the disk of /data/models/ (mounted at /data)".
std::string diskOf(int folder, const std::string& shownFolder);

// ---- Small helpers -----------------------------------------------------------------------

// The path through which the kernel names the file open at fd (for the calls that take a
// path only: the attribute calls on a descriptor opened for its path alone, linkat of a
// file without a name).
inline std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

inline void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// ---- The path walk (save_walk.cpp) -------------------------------------------------------

// What walking a path found: the target's folder (a descriptor for its path alone, which
// every later step starts from) and its status, the target's name in it, the folder as
// shown to the user, and the existing target (a descriptor for its path alone, and its
// status), if any. A target the kernel opened through a link of /proc (an open file of a
// process: a pipe, a terminal) has no folder of its own to be replaced in.
struct Walk {
  int folder = -1;
  struct stat folderSt {};
  std::string shownFolder;  // "" or ending in '/'
  std::string name;
  int entry = -1;
  struct stat st {};
  bool openedByKernel = false;
  ~Walk() {
    closeIfOpen(folder);
    closeIfOpen(entry);
  }
};

// Walks the path to its target: 0, or the reason (with its words noted).
int walkPath(const std::string& path, Walk& out);
// A folder every user may make names in, sticky (/tmp) or not (a drop folder made 0777).
bool othersMayWriteIn(const struct stat& folder);
// Whether writing into the entry where it stands (not replacing it) could be led by another
// user into the saver's or root's file: one of theirs in the folder open at folderFd (its
// status `folder`) where he may have put its name.
bool writingInPlaceCouldBeLed(int folderFd, const struct stat& folder, const struct stat& entry);
// Why such an entry, which would be written into where it stands (`why`), is not.
std::string ledInPlaceWords(const std::string& shownEntry, const std::string& shownFolder, const struct stat& folder,
                            const struct stat& entry, const std::string& why);

// ---- The temporaries (save_temporaries.cpp) ----------------------------------------------

std::string randomSuffix();  // six letters or digits
// The name cut at its end so that `added` more bytes still make a name the system takes.
std::string nameWithRoomFor(const std::string& name, std::size_t added);
// ".NAME.kelmar-save-": the start of a temporary's name in its folder.
std::string temporaryPrefix(const std::string& name);
bool isTemporaryName(const std::string& entry);

// The calls a file system may lack, answered as the tests' refusals say where they say.
int refused(int error);
int linkEntry(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int renameWithoutReplacing(int folder, const char* from, const char* to);
int changeMode(int fd, mode_t mode);
// Reserves the blocks for the first `size` bytes of the file without changing its size.
int reserveBlocks(int fd, off_t size);
// Whether chmod's failure says the file system keeps no permission bits of its choosing.
bool isModeRefusal(int error);

mode_t keptMode(mode_t mode);    // the old file's bits as a write by this user leaves them
mode_t newFileMode(int folder);  // the bits a file made new in the folder gets
bool readAttributes(int fd, std::vector<std::pair<std::string, std::string>>& out);
bool writeAttributes(int fd, const std::vector<std::pair<std::string, std::string>>& attributes);
int syncFolder(int folder);           // 0, or EIO
bool folderIsAppendOnly(int folder);  // chattr +a
bool unnamedFilesCanBeLinked();
// Gives the open file without a name the name `stem` + six letters in the folder.
std::string linkUnnamed(int fd, int folder, const std::string& stem);
// Removes what killed saves left in the folder (once a run per folder).
void sweepStaleTemporaries(int folder);

// A name `stem` + six random letters made by make(name) (0, or -1 with errno set), tried
// again while the name is taken: the name, or empty with errno set.
template <class Make>
std::string freshName(const std::string& stem, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + randomSuffix();
    if (make(name) == 0) return name;
    if (errno != EEXIST) return std::string();
  }
  errno = EEXIST;
  return std::string();
}

// ---- The lock and the waits (save_lock.cpp) ----------------------------------------------

// How long a save waits for another save, a lease's holder or a pipe's reader.
extern std::chrono::milliseconds gLockWait;
// One moment of a wait on a deadline, with the program's window answering: false once the
// deadline has passed; else runs the wait pump (on the thread that installed it only) and
// waits about 10 ms, or until `writable` takes more where a descriptor is given.
bool waitAMoment(std::chrono::steady_clock::time_point deadline, int writable = -1);
// Whether a wait pump is installed and this is the thread it runs on; runs it (on that
// thread only).
bool waitPumpRunsHere();
void runWaitPump();

// The name of the save lock's file in the machine's lock folder for the file open at fd,
// whose status is st; `byGeneration`: whether it tells that file from every later one given
// the same inode number (by its generation; a birth time or nothing may not).
std::string saveLockName(int fd, const struct stat& st, bool& byGeneration);
// Removes this user's save lock files there that no process holds.
void removeUnheldLockFiles(int folder);

class HeldEndingSignals;

// The save's lock on a file that keeps its inode (see save_lock.cpp).
class SaveLock {
 public:
  SaveLock() = default;
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  ~SaveLock() { release(); }

  int take(int target, const std::string& shown);
  void release();
  // Names the lock file (where this save made or took one) to the hold, to be removed should
  // the program end without waiting for the save.
  void removeOnEnd(HeldEndingSignals& held) const;

 private:
  int openLockFile();
  bool stillNamed() const;

  int folder_ = -1;
  int file_ = -1;      // the lock file
  bool held_ = false;  // its lock is this save's
  int target_ = -1;    // the file whose byte lock is held
  std::string name_;
};

// ---- The signals that end the program (save_signals.cpp) ---------------------------------

// While one lives (on any thread), SIGTERM, SIGHUP and SIGINT do not end the program part
// way through a write into a file where it stands: each that comes is noted, and once the
// last one goes the signals act as they did before (the default, or the program's own
// handler) and those noted are sent again. A signal the program ignores stays ignored.
// A second request to end that comes while one is held (a signal a second or more after
// the first, or after the X server's end or the window's close) ends the program at once,
// with the words each held save said last on standard error: what its file holds and where
// its new contents are kept. Once the program is ending (endWithoutWaitingForSaves, the
// X server's end, exit), a save that has not started writing into its file where it stands
// never starts: its thread waits here for the end.
class HeldEndingSignals {
 public:
  explicit HeldEndingSignals(const std::string& words);
  ~HeldEndingSignals();
  HeldEndingSignals(const HeldEndingSignals&) = delete;
  HeldEndingSignals& operator=(const HeldEndingSignals&) = delete;
  // What the file holds should the program end now, in a sentence or two.
  void say(const std::string& words);
  const std::string& lastWords() const;
  // Whether a signal came since the holds began that ends the program once they go (one
  // whose disposition is the default).
  static bool endingSignalWillEnd();

  // What the save made and holds (its lock file, a temporary it asks about): should the
  // program end before this hold goes without waiting for the save (a second request to
  // end, or the X server's end or exit while it asks), the entry `name` in the folder open
  // at `folder` is removed if it still names the file open at `file`. keepOnEnd: no longer
  // (before the descriptors close, or once the entry holds what the user is to keep).
  enum Leftover { kLockFile, kTemporary };
  void removeOnEnd(Leftover which, int folder, const std::string& name, int file);
  void keepOnEnd(Leftover which);
  // Runs `ask` (a question to the user) with the save counted as writing nothing: an end of
  // the program meanwhile (the X server's, exit, the window's close) does not wait for the
  // answer, and removes what removeOnEnd names. Where the program is ending once it is
  // answered, the thread waits here for that end: the save writes nothing more.
  void asking(const std::function<void()>& ask);

 private:
  int slot_ = -1;
  std::vector<std::unique_ptr<std::string>> said_;
  std::unique_ptr<std::string> names_[2];
};

// What a save says of its file from the moment it may change it until its commit returns
// (beyond a hold: a file replaced, a copy that has ended): what an end that does not wait
// for the save tells of that file. A save that says nothing (its temporary still being
// written) leaves its file as it was.
class SaveWords {
 public:
  SaveWords();
  ~SaveWords();
  SaveWords(const SaveWords&) = delete;
  SaveWords& operator=(const SaveWords&) = delete;
  void say(const std::string& words);

 private:
  int slot_ = -1;
  std::vector<std::unique_ptr<std::string>> said_;
};

// Runs `step` (a change of what a save's file holds, of what it leaves beside the file or
// of its words) unless the program is ending without waiting for the saves: the thread then
// waits for that end for good, changing nothing, and what the end tells stays true. A step
// under way when the end comes ends first. The copy into a file asks waitHereIfStopped
// before each block it writes.
void stepUnlessStopped(const std::function<void()>& step);
void waitHereIfStopped();

// The program ends once the saves of other threads writing into files where they stand
// have ended, with the code given; exit's handlers do not run. Where it is a second request
// to end (a signal or the window's close came a second or more before), it ends at once as
// endWithoutWaitingForSaves(false) does.
[[noreturn]] void endOnceSavesEnded(int code);
// exit()'s handler: the same wait, the program then ending as exit ends it; in the process
// that installed it only (a child forked from it, an import's, ends as if it were not there).
void atProgramExit();
// Makes this process the one whose ends wait for the saves (handlers inherited by a child
// forked from it act there as if the holds were not there).
void ownTheEnds();

// ---- The reservation and the copy (save_copy.cpp) ----------------------------------------

int reserveRoom(int fd, off_t oldSize, off_t size, bool& tailFirst);
// Writes the file open at `from` over the file open at `to` from its start (with
// `tailFrom` >= 0, the part past that old end first), cuts it to that length and syncs
// it: 0, or the reason. `started` tells whether a byte of the old file was overwritten (or
// its end changed) before the failure. `target`: the copy into a save's target, which the
// tests' hooks reach.
int copyOver(int from, int to, off_t size, bool& started, bool target, off_t tailFrom = -1);
int streamInto(int from, int to, const std::string& shown);

}  // namespace saving
}  // namespace platform

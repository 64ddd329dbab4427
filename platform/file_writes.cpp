// Files written whole or not at all: a temporary beside the target that takes the old file's
// permissions, owner and extended attributes before its first byte and is renamed over it
// once flushed, synced and closed; where the target must keep its inode, the new contents
// copied into it only once they are whole and the room for them is reserved; the path
// walked from folder descriptors, links followed only as the kernel would let the user
// follow them, and every decision taken on the file opened, not on a name looked at
// before; and the reasons of failed writes in a user's words.
#include "platform/platform.h"
#include "platform/save_internal.h"
#include "platform/shown_bytes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace saving;

namespace {

bool gNamedTemporaries = false;  // tests: no O_TMPFILE
std::function<void()> gInsideSaveLock;  // tests: runs while a save holds the save lock
std::function<void()> gWriteDelay;      // tests: a slow file system's wait before each write

}  // namespace

std::string userTemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

ReplacingFile::ReplacingFile(const std::string& target) : shown_(target), path_(target) {
  if (target.empty()) {
    fail(ENOENT);
    return;
  }
  Walk walk;
  if (const int error = walkPath(target, walk)) {
    fail(error);
    return;
  }
  std::swap(folder_, walk.folder);
  name_ = walk.name;
  shownFolder_ = walk.shownFolder;
  shown_ = shownFolder_ + name_;
  existed_ = walk.entry >= 0;
  if (existed_) {
    const struct stat& st = walk.st;
    regular_ = S_ISREG(st.st_mode);
    if (S_ISSOCK(st.st_mode)) {
      noteReason(kWriteNotAFile, shownPath(shown_) +
                                     " is a socket: programs talk through it, and it holds no file. Nothing was "
                                     "written.");
      fail(kWriteNotAFile);
      return;
    }
    std::swap(entry_, walk.entry);
    if (!regular_) {
      // A pipe or a device is written through at the commit: opened now, without waiting
      // for a pipe's reader, so that a pipe no program reads is refused at once.
      target_ = openFoundForWriting();
      if (target_ < 0) {
        const int error = errno;
        if (error == ENXIO && S_ISFIFO(st.st_mode)) {
          noteReason(kWriteNoReader, shownPath(shown_) +
                                         " is a pipe, and no program reads it: what is written to a pipe goes to "
                                         "the program reading it. Nothing was written.");
          fail(kWriteNoReader);
        } else {
          fail(error);
        }
        return;
      }
    } else if (::faccessat(AT_FDCWD, descriptorPath(entry_).c_str(), W_OK, AT_EACCESS) != 0 &&
               (errno == EACCES || errno == EPERM || errno == EROFS)) {
      // A file the user may not write is not replaced either. Asked of the file found, not
      // opened: opening it for writing would break another program's lease on it, copy it up
      // from a lower layer of an overlay and tell watchers it was written.
      fail(errno);
      return;
    }
  }
  folderWritable_ = ::faccessat(folder_, ".", W_OK | X_OK, 0) == 0;
  const int folderError = errno;
  appendOnly_ = folderWritable_ && folderIsAppendOnly(folder_);
  if (existed_) {
    const struct stat& st = walk.st;
    oldMode_ = st.st_mode & 07777;
    oldOwner_ = st.st_uid;
    oldGroup_ = st.st_gid;
    // In a folder every user may write in, another user may have made one of the file's
    // names (a hard link to a file of the saver's or root's, which the kernel lets him make
    // where fs.protected_hardlinks is off), and in a folder another user owns or may write
    // in, he may have put there the name of a file of the saver's or root's: such a file is
    // replaced, never written into. (A file's only name reaches nothing else: a file
    // written in place for want of its owner or attributes is written so.)
    // (Asked only of a file that may be written in place: who may write in the folder can
    // take a walk through the user database.)
    const bool mayBeInPlace = !regular_ || st.st_nlink > 1 || !folderWritable_ || appendOnly_;
    const bool led = mayBeInPlace && ((regular_ && st.st_nlink > 1 && othersMayWriteIn(walk.folderSt)) ||
                                      writingInPlaceCouldBeLed(folder_, walk.folderSt, st));
    neverInPlace_ = led && st.st_nlink > 1;
    // A device or a pipe, a file with other names (which would keep the old contents), one
    // in a folder the user may not make files in and one in a folder that keeps every name
    // made in it are written in place.
    inPlace_ = !regular_ || (st.st_nlink > 1 && !led) || !folderWritable_ || appendOnly_;
    if (inPlace_ && led) {
      const char* why = !regular_          ? "what is written goes into a pipe or a device"
                        : !folderWritable_ ? "you may not make files in that folder"
                        : appendOnly_      ? "that folder keeps every name made in it"
                                           : "it has other names (hard links)";
      refuseInPlace(why);
      return;
    }
  } else if (!folderWritable_) {
    fail(folderError);
    return;
  }
  ready_ = true;
}

bool ReplacingFile::refuseInPlace(const std::string& why) {
  struct stat folder, entry;
  if (::fstat(folder_, &folder) != 0 || ::fstat(entry_, &entry) != 0) return fail(errno);
  if (!(regular_ && entry.st_nlink > 1 && othersMayWriteIn(folder))) {
    noteReason(kWriteUnsafeStep, ledInPlaceWords(shown_, shownFolder_, folder, entry, why));
    return fail(kWriteUnsafeStep);
  }
  noteReason(kWriteLinkedFileRefused,
             shownPath(shown_) +
                 " has other names (hard links) and stands in a folder all users may write in, where another "
                 "user may have made its name: it is replaced, never written into, and here it cannot be "
                 "replaced. Nothing was written.");
  return fail(kWriteLinkedFileRefused);
}

// The file the walk found, opened for writing without following a link, without waiting for
// a pipe's reader and without becoming the controlling terminal: through /proc, which opens
// that very file, or else by its name in its folder, which must still be that file (ESTALE
// when another one has the name now). The descriptor, or -1 with errno set.
int ReplacingFile::openFoundForWriting() {
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = unnamedFilesCanBeLinked() ? ::open(descriptorPath(entry_).c_str(), kFlags)
                                           : ::openat(folder_, name_.c_str(), kFlags | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat found, opened;
  if (::fstat(entry_, &found) != 0 || ::fstat(fd, &opened) != 0 || found.st_dev != opened.st_dev ||
      found.st_ino != opened.st_ino) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// Opens the existing file for its write in place, now that it is known to be written so.
// A program holding a lease on it (a file server) is asked to let it go and waited for, with
// the window answering, as long as a save waits for another save. 0, or the reason.
int ReplacingFile::openTargetForWriting() {
  if (target_ >= 0) return 0;
  const auto deadline = std::chrono::steady_clock::now() + gLockWait;
  for (;;) {
    target_ = openFoundForWriting();
    if (target_ >= 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (error == ESTALE) {
      noteReason(kWriteTargetChanged, shownPath(shown_) +
                                          " was replaced by another file while it was being saved; nothing was "
                                          "written.");
      return kWriteTargetChanged;
    }
    if (error != EWOULDBLOCK) return error;
    if (!waitAMoment(deadline)) {
      noteReason(EWOULDBLOCK, "Another program (one that shares the file, as a file server does) holds " +
                                  shownPath(shown_) + " and did not let it go; nothing was written.");
      return EWOULDBLOCK;
    }
  }
}

// Whether the path still leads to the folder the save set up in, by the same walk, and,
// for a file written in place, to that file: a folder renamed away and another made in its
// place, a file system mounted over it or one unmounted since would otherwise get, or hide,
// the file the box names. When it does not, the reason says so.
bool ReplacingFile::pathStillLeadsHere() {
  Walk again;
  struct stat folder, entry;
  bool same = walkPath(path_, again) == 0 && ::fstat(folder_, &folder) == 0 &&
              again.folderSt.st_dev == folder.st_dev && again.folderSt.st_ino == folder.st_ino && again.name == name_;
  if (same && inPlace_ && existed_)
    same = again.entry >= 0 && ::fstat(entry_, &entry) == 0 && again.st.st_dev == entry.st_dev &&
           again.st.st_ino == entry.st_ino;
  if (same) return true;
  noteReason(kWriteFolderChanged,
             "The folder " + (shownFolder_.empty() ? std::string("the file was saved in") : shownPath(shownFolder_)) +
                 " changed while " + shownPath(shown_) +
                 " was being saved (it was renamed or removed, another was put in its place, or a file system was "
                 "mounted or unmounted there): nothing was written there.");
  return false;
}

ReplacingFile::~ReplacingFile() {
  words_.reset();
  abandon();
  closeIfOpen(target_);
  closeIfOpen(entry_);
  closeIfOpen(tempFolder_);
  closeIfOpen(folder_);
}

saving::SaveWords& ReplacingFile::words() {
  if (!words_) words_ = std::make_unique<SaveWords>();
  return *words_;
}

void ReplacingFile::dropTemporary() {
  closeTemporary();
  if (!temporary_.empty()) ::unlinkat(tempFolder_, temporary_.c_str(), 0);
  temporary_.clear();
}

// A temporary in the folder open at `folder`, made with the permission bits given (readable
// by its writer alone unless the file system sets no bits later): a file without a name
// (O_TMPFILE) where the file system offers it and it can be named later, else a hidden name
// with the program's mark that the writer holds a lock on. The descriptor, or -1 with errno
// set.
int ReplacingFile::makeTemporary(int folder, mode_t mode) {
  if (!gNamedTemporaries && unnamedFilesCanBeLinked()) {
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
  }
  int fd = -1;
  temporary_ = freshName(temporaryPrefix(name_), [&](const std::string& name) {
    fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd >= 0 ? 0 : -1;
  });
  if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

// Gives the temporary the old file's owner and group (chown is for root, chgrp for a member
// of the group), its extended attributes but the capability, and its permission bits as a
// write by this user leaves them (the owner, given first, would clear the set-id bits; an
// ACL sets the bits too). Then, until the commit, only its writer may read it. False when
// one cannot be given.
bool ReplacingFile::giveOldAttributes(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if ((st.st_uid != oldOwner_ || st.st_gid != oldGroup_) &&
      ::fchown(fd, st.st_uid != oldOwner_ ? static_cast<uid_t>(oldOwner_) : static_cast<uid_t>(-1),
               st.st_gid != oldGroup_ ? static_cast<gid_t>(oldGroup_) : static_cast<gid_t>(-1)) != 0)
    return false;
  std::vector<std::pair<std::string, std::string>> attributes;
  if (!readAttributes(entry_, attributes) || !writeAttributes(fd, attributes)) return false;
  newMode_ = keptMode(static_cast<mode_t>(oldMode_));
  if (modesAtCreation_) return true;
  if (changeMode(fd, static_cast<mode_t>(newMode_)) != 0) return false;
  return changeMode(fd, 0600) == 0;
}

bool ReplacingFile::start() {
  if (fd_ >= 0 || stream_) return true;
  if (!ready_ || done_) return false;
  // Beside the target, unless the folder takes no new names, or keeps every name made in
  // it and the target already exists, or the target is a pipe or a device (which keeps no
  // contents to lose, and whose folder is no place for them): then in the user's temporary
  // folder, whose failures are named as its own.
  const bool beside = regular_ && folderWritable_ && !(appendOnly_ && existed_);
  if (beside) {
    sweepStaleTemporaries(folder_);
    tempFolder_ = ::fcntl(folder_, F_DUPFD_CLOEXEC, 0);
  } else {
    tempFolder_ = ::open(userTemporaryFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  temporaryAside_ = !beside;
  fd_ = tempFolder_ < 0 ? -1 : makeTemporary(tempFolder_, 0600);
  if (fd_ < 0) {
    ready_ = false;
    return fail(errno);
  }
  // A file system that sets no permission bits by chmod (FUSE's ENOSYS where a file system
  // leaves it out, FAT's EPERM): the temporary is made again with the bits the file is to
  // end with, as cp makes a file, and keeps what the file system gives it. The file is
  // still replaced whole, its contents written once; one written in place has them on the
  // copy of its new contents kept while it is written.
  if (changeMode(fd_, 0600) != 0 && isModeRefusal(errno)) {
    modesAtCreation_ = true;
    dropTemporary();
    fd_ = makeTemporary(tempFolder_, existed_ ? keptMode(static_cast<mode_t>(oldMode_)) & 0777 : 0666);
    if (fd_ < 0) {
      ready_ = false;
      return fail(errno);
    }
  }
  if (inPlace_) return true;
  if (!existed_) {
    newMode_ = newFileMode(folder_);
    return true;
  }
  // Where the old file's owner, group or attributes cannot be given to a new file, the
  // contents go into the old file; this temporary only holds them until they are whole.
  if (!giveOldAttributes(fd_)) {
    inPlace_ = true;
    if (neverInPlace_) {
      dropTemporary();
      ready_ = false;
      return refuseInPlace("its owner, group or attributes cannot be given to a new file");
    }
  }
  return true;
}

std::FILE* ReplacingFile::stream() {
  streamHandedOut_ = true;
  return openStream();
}

std::FILE* ReplacingFile::openStream() {
  if (!stream_ && !done_ && start()) {
    stream_ = ::fdopen(fd_, "wb");
    if (stream_)
      fd_ = -1;  // the stream owns the descriptor now
    else
      fail(errno);
  }
  return stream_;
}

bool ReplacingFile::write(const void* data, std::size_t size) {
  if (countOnly_) {
    offered_ += size;
    return true;
  }
  std::FILE* f = openStream();
  if (!f) return false;
  if (size == 0) return true;
  offered_ += size;
  if (gWriteDelay) gWriteDelay();
  errno = 0;
  if (std::fwrite(data, 1, size, f) == size) return true;
  const int error = errno ? errno : EIO;
  noteError(error);
  if (error != ENOSPC && error != EDQUOT && error != EFBIG) return false;
  // No room (a full disk, a used-up quota, the file-size limit): the rest is counted, not
  // written, so that the writer goes on to its end and the commit names the room the whole
  // file needs; what the temporary holds is given back to the disk at once.
  countOnly_ = true;
  ::__fpurge(f);
  (void)::ftruncate(fileno(f), 0);
  return true;
}

void ReplacingFile::noteError(int error) {
  if (error_ == 0) error_ = error;
}

bool ReplacingFile::fail(int error) {
  noteError(error);
  if (error_ == EROFS && tReasonCode != EROFS) describeReadOnly();
  if (error_ == EIO)
    noteReason(EIO, "The device reported an input/output error while " + shownPath(shown_) + " was written.");
  publishError();
  return false;
}

// The first failure becomes the thread's last one; words noted for another reason are not
// its words.
void ReplacingFile::publishError() {
  tLastWriteError = error_;
  if (tReasonCode != error_) noteReason(0, std::string());
}

void ReplacingFile::closeTemporary() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// The finished contents in the temporary `fd` go into the existing target, the file the
// walk judged and opened, which keeps its inode, names and attributes: under the save's
// lock (two saves give one whole file), once the room for them is reserved (a failure
// before that leaves the old file as it was), and once they have a lasting name of their
// own, synced, so that a kill or a power loss at any byte of the copy leaves them whole;
// that name goes once the copy is synced. A copy that fails before its first byte leaves
// the old file's size and bytes too; one that fails after it says that the old contents
// are damaged, and where the new contents are kept.
bool ReplacingFile::writeInPlaceFrom(int fd) {
  if (neverInPlace_) return refuseInPlace("the system does not let a new file take its place");
  struct stat from;
  if (::fstat(fd, &from) != 0) return fail(errno);
  if (const int error = openTargetForWriting()) return fail(error);
  SaveLock lock;
  int error = lock.take(target_, shown_);
  // Checked under the lock, after any wait for another save.
  if (error == 0 && !pathStillLeadsHere()) error = kWriteFolderChanged;
  struct stat st;
  if (error == 0 && ::fstat(target_, &st) != 0) error = errno;
  if (error == 0 && gInsideSaveLock) gInsideSaveLock();
  // From the room's reservation to the kept copy's removal, a signal that ends the program
  // waits for the copy to end (and closes the box that asks whether to write without such a
  // copy: nothing is written then).
  // Each stage says what the file holds should a second request end the program at once.
  std::optional<HeldEndingSignals> held;
  bool tailFirst = false;
  if (error == 0) {
    held.emplace(shownPath(shown_) + " keeps its old contents: nothing was written into it.");
    lock.removeOnEnd(*held);
    error = reserveRoom(target_, st.st_size, from.st_size, tailFirst);
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
      describeNoRoom(error, folder_, static_cast<unsigned long long>(from.st_size), true, false);
  }
  std::string kept;
  if (error == 0) {
    kept = keepNewContents(fd);
    if (kept.empty() || keepTemporary_) {
      // The signals stay held while the box asks, which one closes: asked to end before the
      // answer, the program ends whatever it would have been, with nothing written and
      // nothing left beside the file (the temporary goes with the lock file should it end
      // without waiting, on the X server's end while it asks).
      if (keepTemporary_) held->removeOnEnd(HeldEndingSignals::kTemporary, tempFolder_, temporary_, fd);
      bool write = false;
      held->asking([&] { write = !HeldEndingSignals::endingSignalWillEnd() && writeWithoutKeptCopy(); });
      if (HeldEndingSignals::endingSignalWillEnd()) {
        error = EINTR;
      } else if (!write) {
        error = kWriteNoKeptCopy;
      } else {
        held->keepOnEnd(HeldEndingSignals::kTemporary);
      }
    }
    // Where no lasting name could be made, the temporary itself (kept) holds the new
    // contents and stays should the program end part way.
    if (error == 0)
      held->say(shownPath(shown_) +
                (kept.empty()
                     ? " may be partly overwritten, and no copy of its new contents was kept."
                     : " may be partly overwritten; its new contents are kept whole in " + shownPath(kept) + "."));
  }
  bool started = false;
  if (error == 0) {
    error = copyOver(fd, target_, from.st_size, started, true, tailFirst ? st.st_size : -1);
    // Nothing overwritten: the file gets its old size back (and the room reserved past its
    // end goes); where it cannot, its end is not what it was.
    if (error != 0 && !started && from.st_size > st.st_size && ::ftruncate(target_, st.st_size) != 0) started = true;
  }
  if (held) {
    // What the file holds from here on, which the removal of the kept copy leaves true: said
    // first, and said on by the commit once the hold goes.
    if (error == 0 || !started)
      held->say(shownPath(shown_) + (error == 0 ? " holds its new contents whole."
                                                : " keeps its old contents: nothing was written into it."));
    words().say(held->lastWords());
    held->keepOnEnd(HeldEndingSignals::kLockFile);
  }
  lock.release();
  if (error == 0 || !started) dropKeptCopy();
  held.reset();
  if (error == 0) return true;
  if (!started) return fail(error);
  // The old contents are partly overwritten: the new ones are kept under a name of their own
  // for the user.
  std::string where = " The new contents could not be kept.";
  const std::string aside = temporaryAside_ ? ", in the temporary folder " + shownPath(userTemporaryFolder()) +
                                                  ", which the system may empty when it starts: move the file to "
                                                  "keep it"
                                            : std::string();
  if (keepTemporary_)
    where = " The new contents are in " + shownPath(kept) +
            " for now: the first save into that folder a minute from now removes it, so move it to keep it.";
  else if (!kept.empty())
    where = " The new contents are kept in " + shownPath(kept) + aside + ".";
  noteReason(kWriteOldDamaged, "The old contents of " + shownPath(shown_) +
                                   " are damaged: writing into it failed part way (" + writeErrorText(error) + ")." +
                                   where);
  return fail(kWriteOldDamaged);
}

// Where no lasting name could be made for the new contents before they are written into
// the file in place: asks whether to write anyway, which a kill part way would leave
// partly overwritten with nothing whole beside it. True to write.
bool ReplacingFile::writeWithoutKeptCopy() {
  const std::string why = errno ? " (" + writeErrorText(errno) + ")" : std::string();
  // A signal to end, held meanwhile, closes the box.
  const bool write =
      showMessageClosedWhen(HeldEndingSignals::endingSignalWillEnd, "Save",
                            "No copy of the new contents of " + shownPath(shown_) +
                                " can be kept while they are written into it" + why +
                                ": if the program is stopped part way (killed, or the power fails), the file is left "
                                "partly overwritten and the new contents are lost.\n\nWrite into it anyway?",
                            MessageIcon::Exclamation, MessageButtons::YesNo) == MessageAnswer::Yes;
  if (!write)
    noteReason(kWriteNoKeptCopy, "Nothing was written into " + shownPath(shown_) +
                                     ": no copy of the new contents could be kept while they were written into it.");
  return write;
}

// The lasting name the new contents got before the copy, once it is not needed: the copy
// is whole and synced, or failed before its first byte.
void ReplacingFile::dropKeptCopy() {
  if (keepTemporary_) {
    // The temporary goes now, before a signal held meanwhile ends the program.
    keepTemporary_ = false;
    if (!temporary_.empty()) ::unlinkat(tempFolder_, temporary_.c_str(), 0);
    temporary_.clear();
  } else if (!keptName_.empty()) {
    ::unlinkat(tempFolder_, keptName_.c_str(), 0);
  }
  keptName_.clear();
}

// Gives the finished contents of the temporary `fd` a lasting name in its folder (beside the
// target or, where the user may not make files there, in the user's temporary folder):
// "name.new-xxxxxx", which the sweep never takes, made so that it replaces no other file and
// never leaves the only copy under a temporary's name: a second name for the temporary by a
// link, or by a rename that replaces nothing; where the file system makes neither (FUSE,
// exFAT), a file made new under that name (O_CREAT | O_EXCL) that the temporary is renamed
// over, or, where that rename is refused too or the temporary has no name, that the
// contents are copied into. The copy gets the permission bits the file had. The file and
// its folder are synced. The name as shown, or empty (errno set); where no name could be
// made, the temporary's own (keepTemporary_).
std::string ReplacingFile::keepNewContents(int fd) {
  constexpr const char* kKeptMark = ".new-";
  const std::string stem = nameWithRoomFor(name_, std::strlen(kKeptMark) + 6) + kKeptMark;
  const std::string self = descriptorPath(fd);
  const mode_t mode = keptMode(static_cast<mode_t>(oldMode_)) & 0777;
  bool renamed = false;
  std::string kept = freshName(stem, [&](const std::string& name) {
    const bool named = !temporary_.empty();
    if ((named ? linkEntry(tempFolder_, temporary_.c_str(), tempFolder_, name.c_str(), 0)
               : linkEntry(AT_FDCWD, self.c_str(), tempFolder_, name.c_str(), AT_SYMLINK_FOLLOW)) == 0)
      return 0;
    if (errno == EEXIST) return -1;
    if (named && renameWithoutReplacing(tempFolder_, temporary_.c_str(), name.c_str()) == 0) return renamed = true, 0;
    if (named && errno == EEXIST) return -1;
    const int made = ::openat(tempFolder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (made < 0) return -1;
    int error = 0;
    if (named && ::renameat(tempFolder_, temporary_.c_str(), tempFolder_, name.c_str()) == 0) {
      renamed = true;
    } else {
      bool started = false;
      struct stat whole;
      error = ::fstat(fd, &whole) == 0 ? copyOver(fd, made, whole.st_size, started, false) : errno;
      if (error == 0) (void)changeMode(made, mode);
      if (error != 0) ::unlinkat(tempFolder_, name.c_str(), 0);
    }
    ::close(made);
    return error == 0 ? 0 : refused(error == EEXIST ? EIO : error);
  });
  const int error = errno;
  if (kept.empty()) {
    if (temporary_.empty()) {
      errno = error;
      return kept;
    }
    // No lasting name could be made (not even an empty file): the temporary holds the only
    // copy, and stays.
    keepTemporary_ = true;
    kept = temporary_;
  } else {
    if (!temporary_.empty()) {
      if (!renamed) ::unlinkat(tempFolder_, temporary_.c_str(), 0);
      temporary_.clear();
    }
    keptName_ = kept;
  }
  (void)changeMode(fd, mode);
  ::fsync(fd);
  syncFolder(tempFolder_);
  errno = error;
  return (temporaryAside_ ? userTemporaryFolder() : shownFolder_) + kept;
}

bool ReplacingFile::replaceTarget(int fd) {
  // Said before the file changes and once it has: what an end without waiting tells of it.
  const std::string shown = shownPath(shown_);
  const std::string before = existed_ ? shown + " keeps its old contents, or holds its new ones whole: they were taking its place."
                                      : shown + " holds the new contents whole, or is not there: it was being named.";
  const std::string whole = shown + " holds its new contents whole.";
  const std::string unchanged = existed_ ? shown + " keeps its old contents." : shown + " was not made.";
  if (temporary_.empty()) {
    // A new file: the nameless file takes the target's name at once, so nothing else is
    // ever named (a folder that keeps every name made in it keeps only the target).
    if (!existed_) {
      words().say(before);
      if (linkEntry(AT_FDCWD, descriptorPath(fd).c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        words().say(whole);
        if (const int error = syncFolder(folder_)) return fail(error);
        return true;
      }
      words().say(unchanged);
    }
    // The nameless file gets a name to be renamed from.
    temporary_ = linkUnnamed(fd, folder_, temporaryPrefix(name_));
    if (temporary_.empty()) return fail(errno);
  }
  words().say(before);
  if (::renameat(tempFolder_, temporary_.c_str(), folder_, name_.c_str()) == 0) {
    words().say(whole);
    temporary_.clear();
    if (const int error = syncFolder(folder_)) return fail(error);
    return true;
  }
  // A file bind-mounted in place (EBUSY), one on another device (EXDEV) or in a folder
  // that refuses the rename: written in place from the finished temporary.
  const int error = errno;
  words().say(unchanged);
  if (existed_ && (error == EBUSY || error == EXDEV || error == EPERM || error == EACCES))
    return writeInPlaceFrom(fd);
  return fail(error);
}

bool ReplacingFile::commit(bool written) {
  if (done_) return false;
  bool ok = written && error_ == 0;
  if (ok) ok = start();  // nothing written yet: the file is made empty
  if (fd_ < 0 && !stream_) {
    done_ = true;
    ready_ = false;
    if (error_ == 0) return false;
    // The temporary could not be made: in the user's temporary folder, that folder is
    // named as what failed.
    if (temporaryAside_ && isFileSystemFailure(error_)) describeTemporaryFolderFailure(error_, 0, true);
    publishError();
    return false;
  }
  unsigned long long produced = 0;
  if (stream_) {
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
      noteError(errno ? errno : EIO);
      ok = false;
    }
    // What the writer produced: at least what reached the stream, and all it handed to
    // write() when it wrote through it.
    const off_t at = ::ftello(stream_);
    produced = std::max(at > 0 ? static_cast<unsigned long long>(at) : 0ull, offered_);
  }
  // A failure while the temporary was written: a full disk and a limit name the disk, the
  // room and the limit; in the user's temporary folder, the folder is named as what failed.
  // The size is the whole file's where the writer wrote it all through write() and the
  // bytes past the failure were counted.
  const bool atLeast = !written || streamHandedOut_;
  if (!ok && isFileSystemFailure(error_)) {
    if (temporaryAside_)
      describeTemporaryFolderFailure(error_, produced, atLeast);
    else if (error_ == ENOSPC || error_ == EDQUOT || error_ == EFBIG)
      describeNoRoom(error_, tempFolder_, produced, inPlace_ && regular_, atLeast);
  }
  const int fd = stream_ ? fileno(stream_) : fd_;
  if (ok && !regular_) {
    if (const int error = streamInto(fd, target_, shown_)) ok = fail(error);
  } else if (ok && inPlace_) {
    ok = writeInPlaceFrom(fd);
  } else if (ok) {
    // The bits given at the start, now that the contents are whole; before the sync, so
    // that they last with them.
    if (!modesAtCreation_ && changeMode(fd, static_cast<mode_t>(newMode_)) != 0) ok = fail(errno);
    if (ok && ::fsync(fd) != 0) ok = fail(errno);
    if (ok && !pathStillLeadsHere()) ok = fail(kWriteFolderChanged);
    if (ok) ok = replaceTarget(fd);
  }
  const int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
  if (closed != 0 && ok) ok = fail(errno);
  stream_ = nullptr;
  fd_ = -1;
  if (!temporary_.empty() && !keepTemporary_) ::unlinkat(tempFolder_, temporary_.c_str(), 0);
  temporary_.clear();
  done_ = true;
  ready_ = false;
  words_.reset();
  if (!ok && error_) publishError();
  // A file replaced where another user could have made its other names: those keep the old
  // contents, which the user is told beside the file's own success.
  if (ok && existed_ && neverInPlace_)
    noteAfterSave(shownPath(shown_) +
                  " has other names (hard links), and they keep the old contents: other users may write in its "
                  "folder, so it was replaced, not written into.");
  return ok;
}

void ReplacingFile::abandon() {
  if (done_) return;
  dropTemporary();
  done_ = true;
  ready_ = false;
}

bool writeWholeFile(const std::string& path, const void* data, std::size_t size) {
  ReplacingFile file(path);
  return file.commit(file.write(data, size));
}

void ignoreSignalsOfWrites() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

namespace testing {
void useNamedTemporaries(bool named) { gNamedTemporaries = named; }
void setInsideSaveLock(std::function<void()> inside) { gInsideSaveLock = std::move(inside); }
void setWriteDelay(std::function<void()> delay) { gWriteDelay = std::move(delay); }
}  // namespace testing

}  // namespace platform

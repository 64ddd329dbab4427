// The reasons of failed writes in a user's words: the last one of each thread, the words
// noted for it (the file, the folder or the disk they name), and a full disk, a limit, a
// read-only disk and a failing temporary folder described with their figures.
#include "platform/platform.h"
#include "platform/save_internal.h"
#include "platform/memory_limits.h"
#include "platform/shown_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace platform {

namespace saving {

thread_local int tLastWriteError = 0;
// The words of the last failure that could say more than its errno value (the file, the
// folder or the disk it names), and the reason they are for.
thread_local int tReasonCode = 0;
thread_local std::string tReason;
thread_local std::string tSaveNote;

void noteReason(int code, std::string words) {
  tReasonCode = code;
  tReason = std::move(words);
}

// Whether a failure is the file system's (what a folder can be named for), not a writer's
// own reason.
bool isFileSystemFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR: return true;
    default: return false;
  }
}

// Where the file open at fd is mounted, from /proc/self/mountinfo: the mount it is reached
// through (told by statx's mount id, else by its device); with `wholeDisk`, where that
// mount shows a folder of its file system only (a bind mount), a mount of the whole file
// system that this process sees, the disk's own mount point. Empty when it cannot be told.
std::string mountPointOf(int fd, bool wholeDisk) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0) return std::string();
  const bool byId = sx.stx_mask & STATX_MNT_ID;
  struct Mount {
    std::string id, device, root, point;
  };
  std::vector<Mount> mounts;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    Mount m;
    std::string parent;
    if (fields >> m.id >> parent >> m.device >> m.root >> m.point) mounts.push_back(m);
  }
  const std::string device = std::to_string(sx.stx_dev_major) + ":" + std::to_string(sx.stx_dev_minor);
  const auto own = std::find_if(mounts.begin(), mounts.end(), [&](const Mount& m) {
    return byId ? m.id == std::to_string(sx.stx_mnt_id) : m.device == device;
  });
  if (own == mounts.end()) return std::string();
  if (wholeDisk && own->root != "/") {
    const auto whole = std::find_if(mounts.begin(), mounts.end(),
                                    [&](const Mount& m) { return m.device == own->device && m.root == "/"; });
    if (whole != mounts.end()) return unescapeMountPath(whole->point);
  }
  return unescapeMountPath(own->point);
}

// The disk a folder is on, in a box's words: "the disk of /data/models/ (mounted at /data)".
std::string diskOf(int folder, const std::string& shownFolder) {
  const std::string point = mountPointOf(folder, true);
  const std::string named = shownFolder.empty() ? std::string("the current folder") : shownPath(shownFolder);
  return "the disk of " + named + (point.empty() ? std::string() : " (mounted at " + shownPath(point) + ")");
}

}  // namespace saving

using namespace saving;

// The words of a read-only file system: the file, and the disk that takes no writes where
// it is mounted (the mount the folder is reached through: a bind mount may be read-only
// where the disk is not).
void ReplacingFile::describeReadOnly() {
  const bool aside = temporaryAside_ && tempFolder_ >= 0;
  const int folder = aside ? tempFolder_ : folder_;
  if (folder < 0) return;
  const std::string shownFolder = aside ? userTemporaryFolder() : shownFolder_;
  const std::string point = mountPointOf(folder, false);
  noteReason(0, std::string());
  noteReason(EROFS, writeErrorText(EROFS) + " " + shownPath(shown_) + " is on the disk of " +
                        (shownFolder.empty() ? std::string("the current folder") : shownPath(shownFolder)) +
                        (point.empty() ? std::string() : " (mounted at " + shownPath(point) + ")") +
                        ", which takes no writes.");
}

// The words of a full disk, a used-up quota or a file-size limit: which disk, how much room
// the save needs there and how much is free once it has failed (the figure df shows then),
// or what the limit is. `needed`: the size of the new contents; `inPlace`: they are copied
// into the target, whose disk also needs the room it grows by; `atLeast`: the need is what
// was written when the failure came (the whole may be more).
void ReplacingFile::describeNoRoom(int error, int folder, unsigned long long needed, bool inPlace, bool atLeast) {
  noteReason(0, std::string());  // the plain words of the reason come first
  const std::string least = atLeast ? "at least " : "";
  const bool aside = folder == tempFolder_ && temporaryAside_;
  const std::string where = aside ? userTemporaryFolder() : shownFolder_;
  if (error == EFBIG) {
    struct rlimit limit;
    const std::string need = least + shownSize(needed);
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      noteReason(EFBIG, writeErrorText(EFBIG) + " It needs " + need +
                            ", and this program may write files of at most " + shownSize(limit.rlim_cur) +
                            " (the file-size limit, ulimit -f).");
    else
      noteReason(EFBIG, writeErrorText(EFBIG) + " It needs " + need + ", more than " + diskOf(folder, where) +
                            " takes in one file.");
    return;
  }
  // What the save needs on that disk: the temporary where it is there (it goes once the save
  // has failed, so its blocks count as free), and the room a file written in place grows by.
  struct stat disk, temporary, file;
  const int written = stream_ ? fileno(stream_) : fd_;
  const bool known = ::fstat(folder, &disk) == 0;
  const bool temporaryThere =
      known && written >= 0 && ::fstat(written, &temporary) == 0 && temporary.st_dev == disk.st_dev;
  const unsigned long long held = temporaryThere ? static_cast<unsigned long long>(temporary.st_blocks) * 512 : 0;
  unsigned long long grows = 0;
  const int old = target_ >= 0 ? target_ : entry_;  // the target opened for writing, or for its path
  if (inPlace && known && old >= 0 && ::fstat(old, &file) == 0 && file.st_dev == disk.st_dev &&
      needed > static_cast<unsigned long long>(file.st_size))
    grows = needed - static_cast<unsigned long long>(file.st_size);
  const unsigned long long total = (temporaryThere || grows == 0 ? needed : 0) + grows;
  struct statvfs room;
  const std::string free =
      ::fstatvfs(folder, &room) == 0
          ? ", and " + shownSize(static_cast<unsigned long long>(room.f_bavail) * room.f_frsize + held) + " are free"
          : std::string();
  const std::string more = inPlace && !temporaryThere && grows ? " more" : "";
  std::string words = writeErrorText(error) + " The file needs " + least + shownSize(total) + more + " on " +
                      diskOf(folder, where) + (aside ? ", the user's temporary folder" : "") + free + ".";
  if (inPlace && temporaryThere)
    words += " It keeps its place: its new contents (" + least + shownSize(needed) + ") are written whole first" +
             (grows ? ", then it grows by " + shownSize(grows) : std::string()) + ".";
  noteReason(error, words);
}

// The user's temporary folder failed while it held the new contents for a target that
// keeps its inode: the reason names that folder and says why, not the target's. A file-size
// limit is the process's, whichever folder: it keeps its own words.
void ReplacingFile::describeTemporaryFolderFailure(int error, unsigned long long produced, bool atLeast) {
  if (error == EFBIG) {
    describeNoRoom(EFBIG, tempFolder_, produced, regular_, atLeast);
    return;
  }
  noteReason(0, std::string());
  std::string why = writeErrorText(error);
  if ((error == ENOSPC || error == EDQUOT) && tempFolder_ >= 0) {
    describeNoRoom(error, tempFolder_, produced, regular_, atLeast);
    why = tReason;
  }
  const std::string folder = userTemporaryFolder();
  noteReason(
      kWriteTemporaryFolder,
      "The new contents of " + shownPath(shown_) + " are written whole to the temporary folder " + shownPath(folder) +
          " first, " +
          (!regular_ ? std::string("as it is a pipe or a device") : std::string("as the file must keep its place")) +
          ", and that folder failed: " + why);
  error_ = kWriteTemporaryFolder;
}

void saving::noteAfterSave(const std::string& words) {
  if (tSaveNote.find(words) != std::string::npos) return;
  tSaveNote += (tSaveNote.empty() ? "" : "\n") + words;
}

int lastWriteError() { return tLastWriteError; }
std::string lastSaveNote() { return tSaveNote; }
std::string withSaveNote(const std::string& text) { return tSaveNote.empty() ? text : text + "\n\n" + tSaveNote; }
WriteFailure lastWriteFailure() { return {tLastWriteError, tReasonCode, tReason, tSaveNote}; }
void setLastWriteFailure(const WriteFailure& failure) {
  tLastWriteError = failure.error;
  tReasonCode = failure.reasonCode;
  tReason = failure.reason;
  tSaveNote = failure.note;
}
void clearLastWriteError() {
  tLastWriteError = 0;
  tReasonCode = 0;
  tReason.clear();
  tSaveNote.clear();
}
void noteLastWriteError(int error) {
  tLastWriteError = error;
  tReasonCode = 0;
  tReason.clear();
}
std::string writeErrorText(int error) {
  if (error != 0 && error == tReasonCode && !tReason.empty()) return tReason;
  switch (error) {
    case 0: return std::string();
    case kWriteLinkNotFollowed:
      return "A link another user made is not followed where it leads to what is not his, nor in a folder all "
             "users share.";
    case kWriteOthersFileRefused: return "Another user's file in a folder all users share is not written over.";
    case kWriteOldDamaged: return "The old contents are damaged: writing into the file failed part way.";
    case kWriteNotAFile: return "It is a socket, which holds no file.";
    case kWriteNoReader: return "No program reads the pipe.";
    case kWriteTargetChanged: return "The file was replaced while it was being saved.";
    case kWriteTemporaryFolder: return "The user's temporary folder failed.";
    case kWriteUnsafeStep:
      return "A file of yours or the system's where another user may have put its name is not written into.";
    case kWriteProcessLink: return "It is the system's link to a file a program holds open, not the file's name.";
    case kWriteFolderChanged: return "The folder changed while the file was being saved.";
    case kWriteNoKeptCopy:
      return "No copy of the new contents could be kept while they were written into the file; nothing was "
             "written.";
    case kWriteLinkedFileRefused:
      return "A file with other names in a folder all users may write in is not written into.";
    case ENOSPC: return "There is no space left on the device.";
    case EDQUOT: return "The disk quota is used up.";
    case EACCES:
    case EPERM: return "Permission denied.";
    case EROFS: return "The file system is read-only.";
    case EFBIG: return "The file is larger than the system allows.";
    case EIO: return "The device reported an input/output error.";
    case ENOENT: return "The folder does not exist.";
    case ENOTDIR: return "The path names a file as a folder.";
    case ENAMETOOLONG: return "The file name is too long.";
    case EISDIR: return "A folder of that name is in the way.";
    case EMFILE:
    case ENFILE: return "Too many files are open.";
    case EWOULDBLOCK: return "Another program is writing the file.";
    case ETXTBSY: return "The file is a program that is running.";
    default: {
      std::string text = std::strerror(error);
      return text + ".";
    }
  }
}

std::string withWriteError(const std::string& text, int error) {
  return error ? text + "\n" + writeErrorText(error) : text;
}

}  // namespace platform

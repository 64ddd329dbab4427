// The path walked one name at a time from folder descriptors, links followed only as the
// kernel would let the user follow them, and every step judged by who owns the entries it
// goes from and into.
#include "platform/platform.h"
#include "platform/save_internal.h"
#include "platform/shown_bytes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace platform {
namespace saving {

namespace {

// How much of a link's text a reason quotes (a path: kShownPathBytes, shownPath).
constexpr std::size_t kShownLinkTextBytes = 120;

// A folder where anyone may make files and only a file's owner may remove it (/tmp): the
// kernel guards the links and files in it against the other users of the folder.
bool isSharedFolder(const struct stat& folder) { return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH); }

// Whether the user may not trust what another user left in the folder: an entry of a shared
// folder owned neither by the user nor by the folder's owner. The kernel's rule for opening
// existing files there; kept whatever the system's switches say.
bool plantedInSharedFolder(const struct stat& folder, uid_t entryOwner) {
  return isSharedFolder(folder) && entryOwner != ::geteuid() && entryOwner != folder.st_uid;
}

// An entry the save may be led from into the saver's own files: the saver's or root's.
bool ownedBySaverOrRoot(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// A step of the walk from one entry (a folder, or a link) into the next that another user
// could have set up to lead the save into the saver's or the system's files: from an entry
// of a user who is neither the saver nor root into one of the saver's or root's.
bool unsafeStep(const struct stat& from, const struct stat& to) {
  return !ownedBySaverOrRoot(from) && ownedBySaverOrRoot(to);
}

// "the user alice (1001)", "you", "the system (root)".
std::string ownerWords(uid_t uid) {
  if (uid == ::geteuid()) return "you";
  if (uid == 0) return "the system (root)";
  struct passwd entry, *found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return "the user " + shownExcerpt(found->pw_name, 64) + " (" + std::to_string(uid) + ")";
  return "the user " + std::to_string(uid);
}

}  // namespace

// A folder every user may make names in, sticky (/tmp) or not (a drop folder made 0777).
bool othersMayWriteIn(const struct stat& folder) { return S_ISDIR(folder.st_mode) && (folder.st_mode & S_IWOTH); }

void splitInto(const std::string& path, std::deque<std::string>& parts, bool atFront) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) found.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  if (atFront)
    parts.insert(parts.begin(), found.begin(), found.end());
  else
    parts.insert(parts.end(), found.begin(), found.end());
}

// The text of the link open at fd (for its path alone); false, with errno set, when it cannot
// be read.
bool readLinkText(int fd, std::string& text) {
  text.assign(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return n >= 0;
}

// Whether the descriptor's file is on the process file system (/proc), whose links name
// open files and other processes' folders by words that are no path ("pipe:[123]",
// "/x (deleted)", a folder of another mount namespace): the kernel opens them, the walk
// never follows their text.
bool onProcessFileSystem(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Walks the path one name at a time from a folder descriptor, opening each name without
// following it, and refuses any step another user could have set up to lead the save into
// the saver's or root's files: from an entry (a folder, a link) of a user who is neither
// the saver nor root into one of the saver's or root's, and a link such a user made in a
// folder all users may write in (sticky or not). A link is read and followed by the walk
// itself, but a link of /proc is opened by the kernel and the walk goes on from what it
// opened. Another user's entry of any kind (a file, a pipe, a socket, a device) that is the
// target in a sticky shared folder is refused. A link text ending in '/' asks for a folder
// as the path's own ending '/' does. 0, or the reason (with its words noted for the
// writer's own reasons).
int walkPath(const std::string& path, Walk& out) {
  if (path.size() >= PATH_MAX) {
    noteReason(ENAMETOOLONG, "The path " + shownPath(path) + " is longer than the system takes (" +
                                 std::to_string(PATH_MAX - 1) + " bytes): no program could open the file by it.");
    return ENAMETOOLONG;
  }
  std::deque<std::string> parts;
  splitInto(path, parts, false);
  bool endsInSlash = path.back() == '/';
  int folder = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  std::string shown = path[0] == '/' ? "/" : "";
  // The folder the walk stands in, and the entry it came from (that folder, or the link
  // whose text it follows) as shown and as found.
  struct stat folderSt;
  if (::fstat(folder, &folderSt) != 0) {
    const int error = errno;
    ::close(folder);
    return error;
  }
  struct stat from = folderSt;
  std::string fromShown = shown.empty() ? std::string(".") : shown;
  std::string fromText;  // the text of that link
  int links = 0;
  auto done = [&](int error) {
    if (error == 0) {
      out.folder = folder;
      out.folderSt = folderSt;
      out.shownFolder = shown;
    } else {
      ::close(folder);
    }
    return error;
  };
  // A step from another user's entry into the saver's or root's: refused, naming both.
  auto refuseStep = [&](const std::string& to, const struct stat& toSt, bool fromLink) {
    const std::string whose = ownerWords(toSt.st_uid) + (toSt.st_uid == 0 && ::geteuid() == 0 ? " (root)" : "");
    const std::string words =
        fromLink ? shownPath(fromShown) + " is a link that another user, " + ownerWords(from.st_uid) +
                       ", made (it points to \"" + shownExcerpt(fromText, kShownLinkTextBytes) +
                       "\"), and it leads to " + shownPath(to) + ", which belongs to " + whose +
                       ": that user could lead the save there, so the link is not followed. Nothing was written."
                 : shownPath(to) + " belongs to " + whose + " but stands in " + shownPath(fromShown) +
                       ", which belongs to another user, " + ownerWords(from.st_uid) +
                       ": that user could have put it there, so it is not written. Nothing was written.";
    const int code = fromLink ? kWriteLinkNotFollowed : kWriteUnsafeStep;
    noteReason(code, words);
    return done(code);
  };
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    const bool last = parts.empty();
    const bool fromLink = S_ISLNK(from.st_mode);
    if (part == ".") {
      if (last) return done(EISDIR);
      continue;
    }
    const int fd = ::openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error != ENOENT || !last) return done(error);
      if (endsInSlash) {
        noteReason(EISDIR, shownPath(path) + " names a folder (it ends in '/'" +
                               (links ? std::string(", or a link on the way does") : std::string()) +
                               "), and there is none of that name: a file cannot be saved as a folder.");
        return done(EISDIR);
      }
      out.name = part;
      return done(0);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return done(error);
    }
    const std::string entryShown = shown + part;
    if (unsafeStep(from, st)) {
      ::close(fd);
      return refuseStep(entryShown, st, fromLink);
    }
    if (S_ISLNK(st.st_mode)) {
      if (!ownedBySaverOrRoot(st) && othersMayWriteIn(folderSt)) {
        std::string text;
        readLinkText(fd, text);
        ::close(fd);
        noteReason(kWriteLinkNotFollowed,
                   (entryShown == path ? shownPath(entryShown) + " is"
                                       : shownPath(path) + " leads to " + shownPath(entryShown) + ",") +
                       " a link that another user, " + ownerWords(st.st_uid) +
                       ", made in a folder all users may write in; it is not followed (it points to \"" +
                       shownExcerpt(text, kShownLinkTextBytes) + "\"), and nothing was written.");
        return done(kWriteLinkNotFollowed);
      }
      if (onProcessFileSystem(fd)) {
        // Opened by the kernel, which knows what the link stands for.
        std::string text;
        readLinkText(fd, text);
        ::close(fd);
        const int opened = ::openat(folder, part.c_str(), O_PATH | O_CLOEXEC);
        struct stat ost;
        if (opened < 0 || ::fstat(opened, &ost) != 0) {
          const int error = errno;
          if (opened >= 0) ::close(opened);
          return done(error);
        }
        from = st;
        fromShown = entryShown;
        fromText = text;
        if (unsafeStep(from, ost)) {
          ::close(opened);
          return refuseStep(entryShown + " (what it names)", ost, true);
        }
        if (S_ISDIR(ost.st_mode) && !last) {
          ::close(folder);
          folder = opened;
          folderSt = from = ost;
          shown = entryShown + "/";
          fromShown = shown;
          continue;
        }
        if (S_ISDIR(ost.st_mode) || !last || endsInSlash) {
          ::close(opened);
          return done(S_ISDIR(ost.st_mode) ? EISDIR : ENOTDIR);
        }
        if (S_ISLNK(ost.st_mode) || S_ISREG(ost.st_mode)) {
          ::close(opened);
          const bool removed = S_ISREG(ost.st_mode) && ost.st_nlink == 0;
          noteReason(kWriteProcessLink,
                     shownPath(entryShown) + " is the system's link to a file a program holds open" +
                         (removed ? std::string(", and that file has been removed: what is written to it would "
                                                "be lost with it")
                                  : std::string(", not the file's own name: the file is saved by its name")) +
                         ". Nothing was written.");
          return done(kWriteProcessLink);
        }
        // A pipe, a terminal or a device a program holds open: written through what the
        // kernel opened.
        out.name = part;
        out.entry = opened;
        out.st = ost;
        out.openedByKernel = true;
        return done(0);
      }
      std::string text;
      const bool read = readLinkText(fd, text);
      const int error = errno;
      ::close(fd);
      if (!read) return done(error);
      if (++links > 40 || text.empty()) return done(text.empty() ? ENOENT : ELOOP);
      if (last && text.back() == '/') endsInSlash = true;
      from = st;
      fromShown = entryShown;
      fromText = text;
      splitInto(text, parts, true);
      if (text[0] == '/') {
        const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat rootSt;
        if (root < 0 || ::fstat(root, &rootSt) != 0) {
          const int rootError = errno;
          if (root >= 0) ::close(root);
          return done(rootError);
        }
        if (unsafeStep(from, rootSt)) {
          ::close(root);
          return refuseStep("/", rootSt, true);
        }
        ::close(folder);
        folder = root;
        folderSt = rootSt;
        shown = "/";
      }
      if (parts.empty()) return done(EISDIR);  // a link to "/"
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) {
        ::close(fd);
        return done(ENOTDIR);
      }
      ::close(folder);
      folder = fd;
      folderSt = from = st;
      shown += part + "/";
      fromShown = shown;
      continue;
    }
    if (S_ISDIR(st.st_mode) || (endsInSlash && !S_ISDIR(st.st_mode))) {
      ::close(fd);
      if (S_ISDIR(st.st_mode)) return done(EISDIR);
      noteReason(ENOTDIR, shownPath(path) + " names a folder (it ends in '/'" +
                              (links ? std::string(", or a link on the way does") : std::string()) + "), but " +
                              shownPath(entryShown) + " is a file: a file cannot be saved as a folder.");
      return done(ENOTDIR);
    }
    if (plantedInSharedFolder(folderSt, st.st_uid)) {
      ::close(fd);
      noteReason(kWriteOthersFileRefused, shownPath(entryShown) +
                                              " belongs to another user and stands in a folder shared by all "
                                              "users; it is not written over.");
      return done(kWriteOthersFileRefused);
    }
    out.name = part;
    out.entry = fd;
    out.st = st;
    return done(0);
  }
  return done(EISDIR);  // the path names a folder ("/", "..")
}

}  // namespace saving
}  // namespace platform

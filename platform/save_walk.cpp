// The path walked one name at a time from folder descriptors, each link followed by the walk
// itself and judged by who made it and where it leads; and whether a file found may be
// written into where it stands.
#include "platform/platform.h"
#include "platform/save_internal.h"
#include "platform/save_users.h"
#include "platform/shown_bytes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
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

// A user the save trusts with the way to its files: the saver or root.
bool trustedUser(uid_t uid) { return uid == 0 || uid == ::geteuid(); }
bool ownedBySaverOrRoot(const struct stat& st) { return trustedUser(st.st_uid); }

// A folder in which a user who is neither the saver nor root may have put the names:
// another user's, or one all users may write in, or one its group may write in where that
// group has another member (an ACL that lets other users write shows in the group bits, and
// its entries are judged as the group is). A user's own folder of his private group (the
// group of his alone, 0775 under umask 002) is his alone.
bool othersMayPlaceNamesIn(int folder, const struct stat& folderSt) {
  if (!ownedBySaverOrRoot(folderSt) || (folderSt.st_mode & S_IWOTH)) return true;
  return (folderSt.st_mode & S_IWGRP) &&
         aclLetsOthersWrite(folder, folderSt, [](gid_t group) { return othersInGroup(group); });
}

}  // namespace

bool aclLetsOthersWrite(int fd, const struct stat& st, const std::function<bool(gid_t)>& othersIn) {
  constexpr unsigned kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kWrite = 0x02;
  std::vector<unsigned char> acl(4 + 8 * 64);
  ssize_t size = ::getxattr(descriptorPath(fd).c_str(), "system.posix_acl_access", acl.data(), acl.size());
  if (size < 0 && errno == ERANGE) {
    const ssize_t needed = ::getxattr(descriptorPath(fd).c_str(), "system.posix_acl_access", nullptr, 0);
    if (needed <= 0) return true;
    acl.resize(static_cast<std::size_t>(needed));
    size = ::getxattr(descriptorPath(fd).c_str(), "system.posix_acl_access", acl.data(), acl.size());
  }
  if (size < 0) return errno == ENODATA || errno == EOPNOTSUPP ? othersIn(st.st_gid) : true;
  if (size < 4 || (size - 4) % 8 != 0) return true;  // not an ACL this code reads
  auto field = [&](std::size_t at, int bytes) {
    unsigned value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | acl[at + static_cast<std::size_t>(i)];
    return value;
  };
  for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(size); at += 8) {
    const unsigned tag = field(at, 2), perm = field(at + 2, 2), id = field(at + 4, 4);
    if (!(perm & kWrite)) continue;
    if (tag == kUser && !trustedUser(static_cast<uid_t>(id))) return true;
    if (tag == kGroup && othersIn(static_cast<gid_t>(id))) return true;
    if (tag == kGroupObject && othersIn(st.st_gid)) return true;
  }
  return false;
}

// Whether writing into the entry where it stands (not replacing it) could be led by another
// user into the saver's or root's file: the entry is one of theirs in a folder where that
// user may have put its name (a hard link he made, or the only name, moved there), and a
// write into it reaches the file's every name. Replacing it reaches none of them.
// A pipe or a device holds no contents to damage: only one in another user's folder is
// not written.
bool writingInPlaceCouldBeLed(int folderFd, const struct stat& folder, const struct stat& entry) {
  if (!ownedBySaverOrRoot(entry)) return false;
  return S_ISREG(entry.st_mode) ? othersMayPlaceNamesIn(folderFd, folder) : !ownedBySaverOrRoot(folder);
}

// Why the entry, which would be written into where it stands (`why`), is not: "…/bob.ply
// belongs to you but stands in /srv/proj/, which belongs to another user, the user alice
// (1001), and ...".
std::string ledInPlaceWords(const std::string& shownEntry, const std::string& shownFolder, const struct stat& folder,
                            const struct stat& entry, const std::string& why) {
  const bool hisFolder = !ownedBySaverOrRoot(folder);
  const std::string whose = ownerWords(entry.st_uid) + (entry.st_uid == 0 && ::geteuid() == 0 ? " (root)" : "");
  return shownPath(shownEntry) + " belongs to " + whose + " but stands in " +
         (shownFolder.empty() ? std::string("the current folder") : shownPath(shownFolder)) + ", which " +
         (hisFolder ? "belongs to another user, " + ownerWords(folder.st_uid)
                    : std::string("other users may write in")) +
         ", and it would be written into where it stands (" + why +
         "): " + (hisFolder ? "that user" : "another user") +
         " could have put its name there, so it is not written. Nothing was written.";
}

// A folder every user may make names in, sticky (/tmp) or not (a drop folder made 0777).
bool othersMayWriteIn(const struct stat& folder) { return S_ISDIR(folder.st_mode) && (folder.st_mode & S_IWOTH); }

namespace {

// A name of the path, and the followed link whose text it comes from (-1: the path's own).
struct PathName {
  std::string name;
  int link;
};

void splitInto(const std::string& path, int link, std::deque<PathName>& names, bool atFront) {
  std::vector<PathName> found;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) found.push_back({path.substr(at, slash - at), link});
    at = slash + 1;
  }
  if (atFront)
    names.insert(names.begin(), found.begin(), found.end());
  else
    names.insert(names.end(), found.begin(), found.end());
}

// A link the walk follows: who made it, the followed link whose text named it (-1: the
// path's own name), and how many names of its text, and links met among them, are still to
// be walked. When none is left, the walk stands where the link leads.
struct FollowedLink {
  uid_t maker;
  int within;
  int left;
  std::string shown, text;
};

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

}  // namespace

// Walks the path one name at a time from a folder descriptor, opening each name without
// following it, and following links itself. A link is judged by who made it and where it
// leads, not by the folders on the way: one made by a user who is neither the saver nor
// root is followed only where the entry it leads to (the end of its text, absolute or
// relative, through any links in it; for a new file, the folder it would be made in) is
// that user's, or is the saver's or root's file in his folder, and a ".." out of the
// folder it led to is judged as a step of that link.
// Such a user's link in a folder all users may write in (sticky or not) is not followed at
// all. A link of /proc is opened by the kernel and judged as its process's link by what it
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
  std::deque<PathName> names;
  splitInto(path, -1, names, false);
  bool endsInSlash = path.back() == '/';
  int folder = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  std::string shown = path[0] == '/' ? "/" : "";
  struct stat folderSt;
  if (::fstat(folder, &folderSt) != 0) {
    const int error = errno;
    ::close(folder);
    return error;
  }
  std::vector<FollowedLink> links;
  int othersLinksUnder = 0;  // links of other users whose text the walk is in
  // The last link of another user that led to a folder, and how deep below that folder
  // the walk stands: a ".." above it goes where that user chose.
  int landing = -1;
  int depth = 0;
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
  // Another user's link leading to what is not his: refused, naming both.
  auto refuseLink = [&](const FollowedLink& link, const char* leads, const std::string& to, uid_t toOwner) {
    const std::string whose = ownerWords(toOwner) + (toOwner == 0 && ::geteuid() == 0 ? " (root)" : "");
    noteReason(kWriteLinkNotFollowed, shownPath(link.shown) + " is a link that another user, " +
                                          ownerWords(link.maker) + ", made (it points to \"" +
                                          shownExcerpt(link.text, kShownLinkTextBytes) + "\"), and " + leads +
                                          shownPath(to) + ", which belongs to " + whose +
                                          ": that user could lead the save there, so the link is not followed. "
                                          "Nothing was written.");
    return kWriteLinkNotFollowed;
  };
  // The walk stands at `at` having taken the last name left of link k's text (or of a link
  // met in it): each link whose text is all taken leads there. The target itself (its
  // folder given) may also be the saver's or root's file in the folder of the link's maker
  // (a save made it there before), which the save replaces, or writes into only where
  // it has no other name. 0, or the refusal.
  auto arrive = [&](int k, const struct stat& at, const std::string& atShown, bool newFile,
                    const struct stat* targetFolder = nullptr) {
    while (k >= 0 && links[k].left == 0) {
      const FollowedLink& link = links[k];
      if (!trustedUser(link.maker)) {
        --othersLinksUnder;
        const bool replacedInHisFolder =
            targetFolder && targetFolder->st_uid == link.maker && S_ISREG(at.st_mode) && ownedBySaverOrRoot(at);
        if (at.st_uid != link.maker && !replacedInHisFolder)
          return refuseLink(link, newFile ? "the file would be made in " : "it leads to ", atShown, at.st_uid);
        if (S_ISDIR(at.st_mode) && !newFile) {
          landing = k;
          depth = 0;
        }
      }
      k = link.within;
      if (k >= 0) --links[k].left;
    }
    return 0;
  };
  auto here = [&] { return shown.empty() ? std::string(".") : shown; };
  while (!names.empty()) {
    const PathName next = names.front();
    names.pop_front();
    const std::string& part = next.name;
    const bool last = names.empty();
    // One more name of the link's text taken.
    auto took = [&] {
      if (next.link >= 0) --links[next.link].left;
    };
    if (part == ".") {
      if (last) return done(EISDIR);
      took();
      if (const int refusal = arrive(next.link, folderSt, here(), false)) return done(refusal);
      continue;
    }
    const int fd = ::openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error != ENOENT || !last) return done(error);
      if (endsInSlash) {
        noteReason(EISDIR, shownPath(path) + " names a folder (it ends in '/'" +
                               (links.empty() ? std::string() : std::string(", or a link on the way does")) +
                               "), and there is none of that name: a file cannot be saved as a folder.");
        return done(EISDIR);
      }
      took();
      if (const int refusal = arrive(next.link, folderSt, here(), true)) return done(refusal);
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
    if (S_ISLNK(st.st_mode)) {
      std::string text;
      const bool read = readLinkText(fd, text);
      const int readError = errno;
      if (!ownedBySaverOrRoot(st) && othersMayWriteIn(folderSt)) {
        ::close(fd);
        noteReason(kWriteLinkNotFollowed,
                   (entryShown == path ? shownPath(entryShown) + " is"
                                       : shownPath(path) + " leads to " + shownPath(entryShown) + ",") +
                       " a link that another user, " + ownerWords(st.st_uid) +
                       ", made in a folder all users may write in; it is not followed (it points to \"" +
                       shownExcerpt(text, kShownLinkTextBytes) + "\"), and nothing was written.");
        return done(kWriteLinkNotFollowed);
      }
      if (links.size() >= 40) {
        ::close(fd);
        return done(ELOOP);
      }
      const int k = static_cast<int>(links.size());
      if (onProcessFileSystem(fd)) {
        // Opened by the kernel, which knows what the link stands for.
        ::close(fd);
        const int opened = ::openat(folder, part.c_str(), O_PATH | O_CLOEXEC);
        struct stat ost;
        if (opened < 0 || ::fstat(opened, &ost) != 0) {
          const int error = errno;
          if (opened >= 0) ::close(opened);
          return done(error);
        }
        links.push_back({st.st_uid, next.link, 0, entryShown, text});
        if (!trustedUser(st.st_uid)) ++othersLinksUnder;
        landing = -1;  // wherever it leads, the walk goes on from what the kernel opened
        if (const int refusal = arrive(k, ost, entryShown + " (what it names)", false)) {
          ::close(opened);
          return done(refusal);
        }
        if (S_ISDIR(ost.st_mode) && !last) {
          ::close(folder);
          folder = opened;
          folderSt = ost;
          shown = entryShown + "/";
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
      ::close(fd);
      if (!read) return done(readError);
      if (text.empty()) return done(ENOENT);
      if (last && text.back() == '/') endsInSlash = true;
      const std::size_t before = names.size();
      splitInto(text, k, names, true);
      links.push_back({st.st_uid, next.link, static_cast<int>(names.size() - before), entryShown, text});
      if (!trustedUser(st.st_uid)) ++othersLinksUnder;
      if (text[0] == '/') {
        const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat rootSt;
        if (root < 0 || ::fstat(root, &rootSt) != 0) {
          const int rootError = errno;
          if (root >= 0) ::close(root);
          return done(rootError);
        }
        ::close(folder);
        folder = root;
        folderSt = rootSt;
        shown = "/";
        landing = -1;
      }
      if (names.empty()) return done(EISDIR);                                            // a link to "/"
      if (const int refusal = arrive(k, folderSt, here(), false)) return done(refusal);  // "/" and more after it
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) {
        ::close(fd);
        return done(ENOTDIR);
      }
      if (part == "..") {
        if (landing >= 0 && depth == 0 && othersLinksUnder == 0 && st.st_uid != links[landing].maker) {
          ::close(fd);
          return done(refuseLink(links[landing], "the path goes up from where it leads to ", entryShown, st.st_uid));
        }
        if (depth > 0) --depth;
      } else if (landing >= 0) {
        ++depth;
      }
      ::close(folder);
      folder = fd;
      folderSt = st;
      shown += part + "/";
      took();
      if (const int refusal = arrive(next.link, folderSt, shown, false)) return done(refusal);
      continue;
    }
    if (S_ISDIR(st.st_mode) || (endsInSlash && !S_ISDIR(st.st_mode))) {
      ::close(fd);
      if (S_ISDIR(st.st_mode)) return done(EISDIR);
      noteReason(ENOTDIR, shownPath(path) + " names a folder (it ends in '/'" +
                              (links.empty() ? std::string() : std::string(", or a link on the way does")) +
                              "), but " + shownPath(entryShown) + " is a file: a file cannot be saved as a folder.");
      return done(ENOTDIR);
    }
    if (plantedInSharedFolder(folderSt, st.st_uid)) {
      ::close(fd);
      noteReason(kWriteOthersFileRefused, shownPath(entryShown) +
                                              " belongs to another user and stands in a folder shared by all "
                                              "users; it is not written over.");
      return done(kWriteOthersFileRefused);
    }
    took();
    if (const int refusal = arrive(next.link, st, entryShown, false, &folderSt)) {
      ::close(fd);
      return done(refusal);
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

// What the save's tests share (file_writes_test.cpp and the save_*_test.cpp beside it): the
// contents saved, children that save as another user or hold what a save waits for, and the
// files and attributes they look at.
#pragma once

#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include "tests/support/deadline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace savetests {

namespace fs = std::filesystem;

inline void writeAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

inline mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

inline const std::string kOld = "the file that was there\n";
inline const std::string kNew(3000, 'n');

// Waits for a child process (a minute at most; then it is killed) and returns its status.
inline int waitForChild(pid_t child) {
  int status = 0;
  bool reaped = false;
  testsupport::yieldUntil([&] { return reaped || (reaped = ::waitpid(child, &status, WNOHANG) == child); });
  if (!reaped) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  return status;
}

// Runs the body in a child process of its own, whose exit code is the body's result, and
// returns the child's wait status.
inline int statusOfChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  return waitForChild(child);
}

// Named temporaries only while it lives (as on a file system without O_TMPFILE).
struct NamedTemporaries {
  NamedTemporaries() { platform::testing::useNamedTemporaries(true); }
  ~NamedTemporaries() { platform::testing::useNamedTemporaries(false); }
};

inline bool fileSystemOffersUnnamedFiles(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

inline struct stat statOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

inline std::string attributeOf(const std::string& path, const char* name) {
  std::string value(256, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return value;
}

// An ACL in its extended-attribute form: version 2, then {tag, permissions, id} entries
// (owner 1, named user 2, owning group 4, named group 8, mask 0x10, others 0x20).
inline std::string aclBytes(std::initializer_list<std::array<unsigned, 3>> entries) {
  std::string bytes{'\x02', '\0', '\0', '\0'};
  for (const auto& [tag, perm, id] : entries)
    for (unsigned v : {tag & 0xFF, tag >> 8, perm, 0u, id & 0xFF, id >> 8 & 0xFF, id >> 16 & 0xFF, id >> 24})
      bytes.push_back(static_cast<char>(v));
  return bytes;
}
constexpr unsigned kNoId = 0xFFFFFFFF;
constexpr uid_t kNobody = 65534;

constexpr int kCannotRunHere = 200;

// Makes this process the user (and the user's own group), with no other groups.
inline bool becomeUser(uid_t user) {
  return ::geteuid() == user || (::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0);
}

// Runs the body in a child process and returns what it wrote for the test: the child's
// findings cross back through a pipe ("" when the child did not end normally).
inline std::string findingsOfChild(const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "no pipe";
  const int status = statusOfChild([&] {
    ::close(pipeEnds[0]);
    const std::string findings = body();
    const bool sent = ::write(pipeEnds[1], findings.data(), findings.size()) == static_cast<ssize_t>(findings.size());
    return sent ? 0 : 1;
  });
  ::close(pipeEnds[1]);
  std::string findings;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    findings.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? findings : std::string();
}

// What a save ended with: 0 when saved, else the reason and its words.
struct Saved {
  int error = kCannotRunHere;
  std::string text;
};

// Saves the contents as the program's writers do: in pieces of 64 KB, stopping at the first
// that does not go. True when saved.
inline bool saveInPieces(const std::string& path, const std::string& contents) {
  platform::ReplacingFile file(path);
  bool written = file.isOpen();
  for (std::size_t at = 0; written && at < contents.size(); at += 64 << 10)
    written = file.write(contents.data() + at, std::min<std::size_t>(64 << 10, contents.size() - at));
  return file.commit(written);
}

// Saves the contents to the path as the user (in a child process of its own, through
// saveInPieces), with the preparation run there first (false: the child cannot be made
// what the row needs).
inline Saved saveAsUser(
    uid_t user, const std::string& path, const std::string& contents,
    const std::function<bool()>& prepare = [] { return true; }) {
  const std::string findings = findingsOfChild([&] {
    if (!prepare() || !becomeUser(user)) return std::to_string(kCannotRunHere) + "\n";
    platform::clearLastWriteError();
    if (saveInPieces(path, contents)) return std::string("0\n");
    const int error = platform::lastWriteError();
    return std::to_string(error) + "\n" + platform::writeErrorText(error);
  });
  Saved saved;
  const std::size_t end = findings.find('\n');
  if (end == std::string::npos) return saved;
  saved.error = std::stoi(findings.substr(0, end));
  saved.text = findings.substr(end + 1);
  return saved;
}

inline void makeOwnedFile(const std::string& path, const std::string& bytes, uid_t owner, mode_t mode) {
  writeAll(path, bytes);
  ::chown(path.c_str(), owner, owner);
  ::chmod(path.c_str(), mode);
}

// Contents of a size that tells pages apart, each byte from its offset and a seed.
inline std::string patterned(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
  return bytes;
}

// A file system without some calls a save makes, while it lives.
struct RefusingFileSystem {
  explicit RefusingFileSystem(const platform::testing::FileSystemRefusals& refusals) {
    platform::testing::refuseOnFileSystem(refusals);
  }
  ~RefusingFileSystem() { platform::testing::refuseOnFileSystem({}); }
};

// Makes a Unix socket of that name (left bound: its descriptor is closed); false when it
// cannot.
inline bool makeSocket(const std::string& path) {
  const int fd = testsupport::boundSocket(path);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

}  // namespace savetests

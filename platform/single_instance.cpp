// The single-instance socket: a per-user Unix-domain stream socket on which the first
// instance listens, and the client that hands a path to it. A message is the bytes of
// one connection (the client ends it by shutting down its sending side); the server
// answers one byte, '1' accepted or '0' refused, so the client knows the hand-over
// really arrived. Both sides check the other's user id with SO_PEERCRED.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

const char* const kSocketName = "KELMAR_exe";
// How long the server waits for the rest of a message once a client has connected.
constexpr int kServerReadTimeoutMs = 2000;

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void pauseMs(int ms) { ::poll(nullptr, 0, ms); }

// A socket's address: the path itself where it fits the 107 bytes an address holds, else
// (a long runtime folder) the same place through a descriptor of its folder,
// /proc/self/fd/N/KELMAR_exe, held open until the bind or connect has been made.
class SocketAddress {
 public:
  explicit SocketAddress(const std::string& path) {
    std::memset(&address_, 0, sizeof address_);
    address_.sun_family = AF_UNIX;
    if (path.empty() || path.find('\0') != std::string::npos) return;
    std::string named = path;
    if (path.size() >= sizeof address_.sun_path) {
      const std::size_t slash = path.rfind('/');
      if (slash == std::string::npos || slash == 0) return;
      folder_ = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder_ < 0) return;
      named = "/proc/self/fd/" + std::to_string(folder_) + path.substr(slash);
      if (named.size() >= sizeof address_.sun_path) return;
    }
    std::memcpy(address_.sun_path, named.c_str(), named.size() + 1);
    valid_ = true;
  }
  ~SocketAddress() {
    if (folder_ >= 0) ::close(folder_);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  bool valid() const { return valid_; }
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

 private:
  sockaddr_un address_;
  int folder_ = -1;
  bool valid_ = false;
};

bool peerUid(int fd, unsigned& uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  uid = static_cast<unsigned>(cred.uid);
  return true;
}

// A directory that belongs to this user alone (no access for group and others).
bool privateDirectory(const std::string& dir, bool repairMode) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) == 0) return true;
  return repairMode && ::chmod(dir.c_str(), 0700) == 0;
}

// Writes all bytes before the deadline.
bool writeAll(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, msLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

unsigned currentUserId() { return static_cast<unsigned>(::getuid()); }

std::string singleInstanceSocketPath() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    std::string path = std::string(runtime) + "/" + kSocketName;
    if (privateDirectory(runtime, false) && SocketAddress(path).valid()) return path;
  }
  std::string dir = "/tmp/kelmar-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  if (!privateDirectory(dir, true)) return std::string();
  return dir + "/" + kSocketName;
}

std::size_t mainThreadStackLimit() {
  constexpr std::size_t kUnlimited = 16u * 1024u * 1024u;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// ---- Server -----------------------------------------------------------------------------

InstanceListener::InstanceListener() = default;

InstanceListener::~InstanceListener() { close(); }

bool InstanceListener::bindSocket() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  const SocketAddress address(path_);
  if (!address.valid()) return false;
  // Whatever is left at the path belongs to an instance that no longer holds the lock.
  ::unlink(path_.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  mode_t oldMask = ::umask(077);
  int bound = ::bind(fd, address.address(), address.size());
  ::umask(oldMask);
  if (bound != 0 || ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  socket_ = fd;
  return true;
}

bool InstanceListener::listen(const std::string& socketPath, unsigned peerUid) {
  close();
  if (!SocketAddress(socketPath).valid()) return false;
  path_ = socketPath;
  peerUid_ = peerUid;
  std::string lockPath = socketPath + ".lock";
  lock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ < 0) return false;
  // The kernel drops the lock when the process ends in any way, kill -9 included.
  if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_);
    lock_ = -1;
    return false;
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 || !bindSocket()) {
    close();
    return false;
  }
  return true;
}

bool InstanceListener::nextMessage(std::string& message) {
  int failures = 0;
  while (socket_ >= 0) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    if (fds[0].revents & (POLLERR | POLLNVAL | POLLHUP)) {
      // The socket broke: make it again a few times, with pauses, then give up.
      if (++failures > 5 || (pauseMs(200), !bindSocket())) return false;
      continue;
    }
    int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: wait a little instead of spinning.
      if (++failures > 50) return false;
      pollfd wake{wake_[0], POLLIN, 0};
      if (::poll(&wake, 1, 200) > 0) return false;
      continue;
    }
    failures = 0;
    unsigned uid = 0;
    if (!peerUid(client, uid) || uid != peerUid_) {
      ++refusedPeers_;
      ::close(client);
      continue;
    }
    // Read to the end of the message, refusing it once it is longer than a path can be.
    std::string text;
    bool complete = false, tooLong = false;
    auto deadline = Clock::now() + std::chrono::milliseconds(kServerReadTimeoutMs);
    char buffer[1024];
    while (!complete) {
      pollfd p{client, POLLIN, 0};
      int r = ::poll(&p, 1, msLeft(deadline));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      if (n == 0) {
        complete = true;
        break;
      }
      if (text.size() + static_cast<std::size_t>(n) > kInstanceMessageMax) {
        tooLong = true;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    bool accepted = complete && !tooLong && text.size() > 1 && text.find('\0') == std::string::npos;
    char answer = accepted ? '1' : '0';
    writeAll(client, &answer, 1, Clock::now() + std::chrono::milliseconds(200));
    ::close(client);
    if (accepted) {
      message = std::move(text);
      return true;
    }
  }
  return false;
}

void InstanceListener::stop() {
  if (wake_[1] >= 0) {
    char byte = 1;
    ssize_t ignored = ::write(wake_[1], &byte, 1);
    (void)ignored;
  }
}

void InstanceListener::close() {
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
    ::unlink(path_.c_str());
  }
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (lock_ >= 0) {
    ::close(lock_);
    lock_ = -1;
  }
}

// ---- Client -----------------------------------------------------------------------------

HandOverResult sendToRunningInstance(const std::string& socketPath, const std::string& message,
                                     unsigned expectedServerUid, int timeoutMs) {
  const SocketAddress address(socketPath);
  if (!address.valid() || message.empty() || message.size() > kInstanceMessageMax) return HandOverResult::Failed;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);

  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return HandOverResult::Failed;
    if (::connect(fd, address.address(), address.size()) == 0) break;
    int error = errno;
    ::close(fd);
    fd = -1;
    // No socket yet (an instance still starting) or a full queue: try again until the deadline.
    bool retry = error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
    if (!retry || msLeft(deadline) == 0) return retry ? HandOverResult::NoInstance : HandOverResult::Failed;
    pauseMs(std::min(50, msLeft(deadline)));
  }

  unsigned uid = 0;
  if (!peerUid(fd, uid) || uid != expectedServerUid) {
    ::close(fd);
    return HandOverResult::Refused;
  }
  HandOverResult result = HandOverResult::Failed;
  if (writeAll(fd, message.data(), message.size(), deadline) && ::shutdown(fd, SHUT_WR) == 0) {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, msLeft(deadline));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      char answer = 0;
      ssize_t n = ::recv(fd, &answer, 1, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n == 1) result = answer == '1' ? HandOverResult::Delivered : HandOverResult::Refused;
      break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace platform

/*
 * Puts fuzz bytes into a file on disk and checks what a reader made of them. inputFile asks
 * privateFolder for the directory on the first use of an extension and rewrites that one file from
 * then on. The expect functions test a result and pass a failure to broken, which calls the
 * handler held in a process-wide pointer or, with none set, prints and aborts.
 */
#include "tests/fuzz/fuzz_input.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fuzzing {

const std::string& privateFolder() {
  // Made new by mkdtemp (a name no one had, open to this user alone), so no other user's
  // file or link can stand where an input is written; in /dev/shm when there is one. The
  // process that made it removes it when it ends (not a child forked from it).
  struct Made {
    std::string path;
    // A forked child inherits this value, so its own getpid() differs from it in the destructor.
    pid_t maker = ::getpid();
    Made() {
      const char* tmp = std::getenv("TMPDIR");
      const std::string base = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
      // mkdtemp fills in the X's in place, so it needs a writable buffer; path stays empty when it
      // fails.
      std::string pattern = base + "/kelmar-fuzz-XXXXXX";
      if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~Made() {
      std::error_code ignored;
      if (!path.empty() && ::getpid() == maker) std::filesystem::remove_all(path, ignored);
    }
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
  };
  static const Made made;
  if (made.path.empty()) broken("fuzz input", "cannot make a folder of its own for the inputs");
  return made.path;
}

const char* inputFile(const std::uint8_t* data, std::size_t size, const char* extension) {
  // Map nodes do not move, so a returned pointer stays good when another extension is added.
  static std::map<std::string, std::string> paths;
  std::string& path = paths[extension];
  if (path.empty()) path = privateFolder() + "/input" + extension;
  // O_TRUNC drops the last input's tail: 10 bytes written over 100 would otherwise leave 90 old
  // ones.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    broken("fuzz input", "cannot write " + path);
    return path.c_str();
  }
  // write may take less than asked: of 100 bytes it takes 60, at becomes 60 and the next call asks
  // for 40.
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::write(fd, data + at, size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken("fuzz input", "cannot write " + path);
      break;
    }
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path.c_str();
}

namespace {
BrokenHandler gBrokenHandler = nullptr;
}  // namespace

void setBrokenHandler(BrokenHandler handler) { gBrokenHandler = handler; }

void broken(const char* reader, const std::string& what) {
  // When the handler returns, the caller carries on, so expectFinite can report several points of
  // one read.
  if (gBrokenHandler) return gBrokenHandler(reader, what);
  std::fprintf(stderr, "%s: %s\n", reader, what.c_str());
  std::abort();
}

void expectFinite(const char* reader, const Vector3f* points, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y) || !std::isfinite(points[i].z))
      broken(reader, "accepted a coordinate that is not finite at point " + std::to_string(i));
}

void expectInstallable(const char* reader, const StagedMesh& mesh) {
  const std::string reason = mesh.validate();
  if (!reason.empty()) broken(reader, "accepted a mesh the model refuses: " + reason);
  expectFinite(reader, mesh.vertices.data(), mesh.vertices.size());
}

// The point number in a message counts from the start of its own object.
void expectInstallable(const char* reader, const std::vector<StagedObject>& objects) {
  const std::string reason = checkStagedObjects(objects);
  if (!reason.empty()) broken(reader, "accepted objects the model refuses: " + reason);
  for (const StagedObject& object : objects) expectFinite(reader, object.vertices.data(), object.vertices.size());
}

}  // namespace fuzzing

// The test helpers that need no part of the program: the cube's arrays, the test data
// folders and each test's own temporary files. Test programs that do not load the model
// (platform, layers, vtkfilters) link these alone.
#include "tests/support/test_support.h"
#include "tests/support/child_limits.h"
#include "tests/support/decimal_comma.h"

#include <clocale>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

std::vector<Vector3f> cubeVertices(float s) {
  return {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
}

std::vector<int> cubeTriangles() {
  return {0, 2, 1, 0, 3, 2,   // z = 0, facing -z
          4, 5, 6, 4, 6, 7,   // z = 1, facing +z
          0, 1, 5, 0, 5, 4,   // y = 0, facing -y
          3, 7, 6, 3, 6, 2,   // y = 1, facing +y
          0, 4, 7, 0, 7, 3,   // x = 0, facing -x
          1, 2, 6, 1, 6, 5};  // x = 1, facing +x
}

double signedVolume(const std::vector<Vector3f>& points, const std::vector<int>& triangles) {
  double sum = 0;
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const Vector3f& a = points[triangles[t]];
    const Vector3f& b = points[triangles[t + 1]];
    const Vector3f& c = points[triangles[t + 2]];
    sum += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
           double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
           double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
  }
  return sum;
}

std::string dataPath(const std::string& name) { return std::string(KELMAR_TEST_DATA_DIR) + "/" + name; }
std::string sharedDataDir() {
  const char* chosen = std::getenv("KELMAR_SHARED_TESTDATA");
  return chosen && *chosen ? std::string(chosen) : std::string(KELMAR_SHARED_TESTDATA_DIR);
}
bool sharedDataPresent() {
  std::error_code ec;
  return std::filesystem::is_directory(sharedDataDir(), ec);
}
std::string sharedDataPath(const std::string& name) { return sharedDataDir() + "/" + name; }

namespace {

// Removes the folders tempDir() made: those of a test when it ends, the others (made outside
// any test) when the program ends. A failed test's folders stay when KELMAR_KEEP_TEST_FILES
// is set to anything but "" or "0"; their paths are printed.
class TempDirCleanup : public ::testing::EmptyTestEventListener {
 public:
  void add(const std::filesystem::path& dir, bool inTest) {
    std::vector<std::filesystem::path>& list = inTest ? testDirs_ : programDirs_;
    for (const std::filesystem::path& known : list)
      if (known == dir) return;
    list.push_back(dir);
  }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult* result = info.result();
    removeAll(testDirs_, result && result->Failed());
  }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    removeAll(testDirs_, unit.Failed());
    removeAll(programDirs_, unit.Failed());
  }

 private:
  static bool keepFailed() {
    const char* keep = std::getenv("KELMAR_KEEP_TEST_FILES");
    return keep && *keep && std::string(keep) != "0";
  }
  static void removeAll(std::vector<std::filesystem::path>& dirs, bool failed) {
    const bool keep = failed && keepFailed();
    for (const std::filesystem::path& dir : dirs) {
      std::error_code ec;
      if (keep)
        std::printf("Test files kept in %s\n", dir.c_str());
      else
        std::filesystem::remove_all(dir, ec);
    }
    dirs.clear();
  }

  std::vector<std::filesystem::path> testDirs_;
  std::vector<std::filesystem::path> programDirs_;
};

// The listener, handed to gtest (which owns it) at the first folder made.
TempDirCleanup& tempDirCleanup() {
  static TempDirCleanup* cleanup = [] {
    auto* made = new TempDirCleanup;
    ::testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
  }();
  return *cleanup;
}

// Whether users other than the owners may enter every folder on the way to and into dir.
bool othersCanEnter(const std::filesystem::path& dir) {
  std::filesystem::path walked;
  for (const std::filesystem::path& part : dir) {
    walked /= part;
    struct stat st {};
    if (::stat(walked.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
  }
  return true;
}

// Where the tests' folders go: the temporary folder. As root the tests save as other users
// in their folders, who must be able to enter them: where the temporary folder is closed to
// them (a TMPDIR of mode 0700), /tmp, which is open to all.
std::filesystem::path testFoldersPlace() {
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  if (::geteuid() != 0 || othersCanEnter(temporary) || !othersCanEnter("/tmp")) return temporary;
  return "/tmp";
}

}  // namespace

std::string tempDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "kelmar";
  for (char& c : name)
    if (c == '/') c = '_';
  // Long test names are cut and told apart by a hash of the whole name: a Unix socket's
  // path has room for about 100 bytes, and the programs that tests start keep their
  // single-instance socket in such a folder (past that length they would fall back to
  // the user's shared one, and meet the programs of tests running beside them).
  constexpr std::size_t kLongest = 40;
  if (name.size() > kLongest) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(std::hash<std::string>{}(name)));
    name = name.substr(0, kLongest - 17) + "-" + hash;
  }
  // The process id keeps two runs of the same test (two build trees, a repeated run) apart.
  std::filesystem::path dir = testFoldersPlace() / ("kelmar-test-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir.parent_path());
  // Made here and now by this process, closed first: a folder or link of that name that
  // another user made in between is never taken for the test's own. Then open to others
  // for reading and entering, whatever the umask (the tests that save as another user
  // enter it; those that need it closed, or open for writing, set that themselves), and
  // never writable by them.
  if (::mkdir(dir.c_str(), 0700) != 0 || ::chmod(dir.c_str(), 0755) != 0)
    throw std::filesystem::filesystem_error("the test's own folder cannot be made", dir,
                                            std::error_code(errno, std::generic_category()));
  tempDirCleanup().add(dir, info != nullptr);
  return dir.string();
}

std::string writeTestFile(const std::string& name, const std::string& bytes) {
  static std::string currentTest;
  static std::string dir;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
  if (dir.empty() || test != currentTest || !std::filesystem::is_directory(dir)) {
    currentTest = test;
    dir = tempDir();
  }
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

int runProgram(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (quiet >= 0) {
      ::dup2(quiet, STDIN_FILENO);
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  const ChildEnd end = waitForChild(pid);
  return !end.blocked && WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1;
}

namespace {

// A socket's address holds 107 bytes at most, fewer than a test folder's path may have (a
// long TMPDIR): the socket is reached through its folder's descriptor
// (/proc/self/fd/N/name), which names the same place in a few bytes. `act` binds or
// connects the new socket; its descriptor, or -1.
int socketAt(const std::string& path, int (*act)(int, const sockaddr*, socklen_t)) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return -1;
  const std::string shortPath = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  int s = -1;
  if (shortPath.size() < sizeof address.sun_path) {
    shortPath.copy(address.sun_path, shortPath.size());
    s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0 && act(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(s);
      s = -1;
    }
  }
  ::close(folderFd);
  return s;
}

}  // namespace

int boundSocket(const std::string& path) { return socketAt(path, ::bind); }

int connectedSocket(const std::string& path) { return socketAt(path, ::connect); }

std::string readTestFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace testsupport

namespace testsupport {

namespace {

// The folder holding the decimal-comma locale compiled for this program ("" when none could
// be made), made on the first call. The program that made it removes it when it ends (not
// a child forked from it that exits).
const std::string& compiledCommaLocaleFolder() {
  struct Compiled {
    std::string folder;
    pid_t maker = ::getpid();
    Compiled() {
      std::error_code ec;
      std::string pattern = (std::filesystem::temp_directory_path(ec) / "kelmar-locale-XXXXXX").string();
      if (ec || !::mkdtemp(pattern.data())) return;
      // localedef ends with 1 on warnings it still wrote the locale through; the files tell.
      (void)runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", pattern + "/de_DE.UTF-8"});
      if (std::filesystem::exists(pattern + "/de_DE.UTF-8/LC_NUMERIC", ec))
        folder = pattern;
      else
        std::filesystem::remove_all(pattern, ec);
    }
    ~Compiled() {
      std::error_code ec;
      if (!folder.empty() && ::getpid() == maker) std::filesystem::remove_all(folder, ec);
    }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
  };
  static const Compiled compiled;
  return compiled.folder;
}

bool writesDecimalComma() {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 0.5);
  return text[1] == ',';
}

}  // namespace

DecimalCommaLocale::DecimalCommaLocale(int category) : category_(category) {
  const char* old = std::setlocale(category, nullptr);
  old_ = old ? old : "C";
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"})
    if (std::setlocale(category, name) && writesDecimalComma()) {
      name_ = name;
      return;
    }
  std::setlocale(category, old_.c_str());
  const std::string& folder = compiledCommaLocaleFolder();
  if (folder.empty()) return;
  if (const char* path = std::getenv("LOCPATH")) {
    hadPath_ = true;
    oldPath_ = path;
  }
  pathSet_ = true;
  ::setenv("LOCPATH", folder.c_str(), 1);
  if (std::setlocale(category, "de_DE.UTF-8") && writesDecimalComma()) {
    name_ = "de_DE.UTF-8 (compiled in " + folder + ")";
    return;
  }
  std::setlocale(category, old_.c_str());
}

DecimalCommaLocale::~DecimalCommaLocale() {
  std::setlocale(category_, old_.c_str());
  if (!pathSet_) return;
  if (hadPath_)
    ::setenv("LOCPATH", oldPath_.c_str(), 1);
  else
    ::unsetenv("LOCPATH");
}

bool DecimalCommaLocale::active() const { return !name_.empty() && writesDecimalComma(); }

}  // namespace testsupport

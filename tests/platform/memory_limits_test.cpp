// The memory limits the program finds and the room they leave: control groups v1 and v2
// (the process's own and every group above it, memory.max and memory.high, "max"), a
// container that mounts its own group as the top, the machine's memory and swap, and
// strict overcommit. Each case is a made-up /proc and control-group tree in a folder.
#include "platform/memory_limits.h"
#include "tests/support/deadline.h"
#include "tests/support/memory_group_tree.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kMB = std::uint64_t(1) << 20;
constexpr std::uint64_t kUnlimitedV1 = 9223372036854771712ULL;  // v1's "no limit"

std::string mb(std::uint64_t n) { return std::to_string(n * kMB); }

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A file below the made-up tree: "v2/..." and "v1/..." are the two hierarchies' mount
// folders, "proc/..." stands for /proc.
struct File {
  std::string path, text;
};

struct Case {
  const char* name;
  std::string cgroup;  // proc/self/cgroup
  std::string v2Top;   // the group the v2 mount shows as its top; empty: not mounted
  std::string v1Top;   // the same for v1's memory hierarchy
  std::vector<File> files;
  std::uint64_t groupLimit, room;
};

// The machine of every case: 64 GB available and no swap, unless the case says otherwise.
const std::string kMeminfo = "MemTotal: 67108864 kB\nMemAvailable: 67108864 kB\nSwapFree: 0 kB\n";
constexpr std::uint64_t kMachine = 65536 * kMB;

TEST(MemoryLimits, FoundOnThePathToTheRootInEveryKindOfTree) {
  const std::string stat2 =
      "anon 1\ninactive_file " + mb(100) + "\nactive_file " + mb(50) + "\nfile_mapped " + mb(30) + "\n";
  const std::string stat1 = "cache 5\ntotal_inactive_file " + mb(40) + "\ntotal_active_file " + mb(20) +
                            "\ntotal_mapped_file " + mb(10) + "\n";
  const Case cases[] = {
      {"v2: the group's own memory.max; unmapped file pages do not count as used",
       "0::/a/b\n",
       "/",
       "",
       {{"v2/a/b/memory.max", mb(1000)},
        {"v2/a/b/memory.current", mb(300)},
        {"v2/a/b/memory.stat", stat2},
        {"v2/a/memory.max", "max\n"},
        {"v2/memory.current", mb(5000)}},
       1000 * kMB,
       (1000 - (300 - 120)) * kMB},
      {"v2: a smaller limit on a group above (a slice), less what its other members use",
       "0::/user.slice/user-0.slice/session.scope\n",
       "/",
       "",
       {{"v2/user.slice/user-0.slice/session.scope/memory.max", "max\n"},
        {"v2/user.slice/user-0.slice/session.scope/memory.current", mb(100)},
        {"v2/user.slice/user-0.slice/memory.max", mb(600)},
        {"v2/user.slice/user-0.slice/memory.current", mb(450)},
        {"v2/user.slice/memory.max", mb(2000)},
        {"v2/user.slice/memory.current", mb(460)}},
       600 * kMB,
       150 * kMB},
      {"v2: memory.high below memory.max",
       "0::/app\n",
       "/",
       "",
       {{"v2/app/memory.max", mb(1000)}, {"v2/app/memory.high", mb(600)}, {"v2/app/memory.current", mb(100)}},
       600 * kMB,
       500 * kMB},
      {"v2: \"max\" everywhere is no limit",
       "0::/app\n",
       "/",
       "",
       {{"v2/app/memory.max", "max\n"}, {"v2/app/memory.high", "max\n"}, {"v2/app/memory.current", mb(100)}},
       0,
       kMachine},
      {"v2: a group at its limit leaves no room",
       "0::/app\n",
       "/",
       "",
       {{"v2/app/memory.max", mb(500)}, {"v2/app/memory.current", mb(520)}},
       500 * kMB,
       0},
      {"v2 in a container: its namespace shows the group as the root",
       "0::/\n",
       "/",
       "",
       {{"v2/memory.max", mb(256)}, {"v2/memory.current", mb(56)}},
       256 * kMB,
       200 * kMB},
      {"v1: the group's own limit",
       "4:memory:/x\n1:cpu:/\n",
       "",
       "/",
       {{"v1/x/memory.limit_in_bytes", mb(800)},
        {"v1/x/memory.usage_in_bytes", mb(200)},
        {"v1/x/memory.stat", stat1},
        {"v1/memory.limit_in_bytes", std::to_string(kUnlimitedV1)}},
       800 * kMB,
       (800 - (200 - 50)) * kMB},
      {"v1: a smaller limit on a group above",
       "4:memory:/s/x\n",
       "",
       "/",
       {{"v1/s/x/memory.limit_in_bytes", std::to_string(kUnlimitedV1)},
        {"v1/s/x/memory.usage_in_bytes", mb(100)},
        {"v1/s/memory.limit_in_bytes", mb(400)},
        {"v1/s/memory.usage_in_bytes", mb(300)}},
       400 * kMB,
       100 * kMB},
      {"v1 with other controllers on the same hierarchy",
       "3:cpu,memory:/x\n",
       "",
       "/",
       {{"v1/x/memory.limit_in_bytes", mb(300)}, {"v1/x/memory.usage_in_bytes", mb(100)}},
       300 * kMB,
       200 * kMB},
      {"v1 in a container: the group's own folder mounted as the top",
       "4:memory:/docker/abc\n",
       "",
       "/docker/abc",
       {{"v1/memory.limit_in_bytes", mb(300)}, {"v1/memory.usage_in_bytes", mb(20)}},
       300 * kMB,
       280 * kMB},
      {"both hierarchies: the smaller room counts",
       "0::/a\n4:memory:/b\n",
       "/",
       "/",
       {{"v2/a/memory.max", mb(900)},
        {"v2/a/memory.current", mb(100)},
        {"v1/b/memory.limit_in_bytes", mb(1200)},
        {"v1/b/memory.usage_in_bytes", mb(600)}},
       900 * kMB,
       600 * kMB},
      {"a group outside what the mount shows is not read",
       "0::/elsewhere\n",
       "/mine",
       "",
       {{"v2/memory.max", mb(100)}, {"v2/elsewhere/memory.max", mb(100)}},
       0,
       kMachine},
      {"no control group: the machine's memory and swap",
       "0::/\n",
       "",
       "",
       {{"proc/meminfo", "MemTotal: 4194304 kB\nMemAvailable: 1048576 kB\nSwapFree: 204800 kB\n"}},
       0,
       1224 * kMB},
      {"strict overcommit: the commit limit less what is committed",
       "0::/\n",
       "",
       "",
       {{"proc/sys/vm/overcommit_memory", "2\n"},
        {"proc/meminfo", kMeminfo + "CommitLimit: 2048000 kB\nCommitted_AS: 1536000 kB\n"}},
       0,
       500 * kMB},
      {"heuristic overcommit: the commit figures do not count",
       "0::/\n",
       "",
       "",
       {{"proc/sys/vm/overcommit_memory", "0\n"},
        {"proc/meminfo", kMeminfo + "CommitLimit: 2048000 kB\nCommitted_AS: 1536000 kB\n"}},
       0,
       kMachine},
  };
  const std::filesystem::path dir = testsupport::tempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path root = dir / "case";
    std::filesystem::remove_all(root);
    writeFile(root / "proc/self/cgroup", c.cgroup);
    writeFile(root / "proc/meminfo", kMeminfo);
    writeFile(root / "proc/sys/vm/overcommit_memory", "0\n");
    std::string mounts = "22 1 0:21 / /sys rw - sysfs sysfs rw\n";
    if (!c.v2Top.empty())
      mounts += "41 31 0:38 " + c.v2Top + " " + testsupport::mountInfoPath((root / "v2").string()) +
                " rw - cgroup2 cgroup2 rw\n";
    if (!c.v1Top.empty())
      mounts += "35 31 0:32 " + c.v1Top + " " + testsupport::mountInfoPath((root / "v1").string()) +
                " rw,relatime - cgroup cgroup rw,cpu,memory\n";
    writeFile(root / "proc/self/mountinfo", mounts);
    for (const File& f : c.files) writeFile(root / f.path, f.text);
    const platform::MemoryLimits found = platform::readMemoryLimits((root / "proc").string());
    EXPECT_EQ(found.groupLimit, c.groupLimit);
    EXPECT_EQ(found.room, c.room);
  }
  std::filesystem::remove_all(dir);
}

// The program's own process: a limit read from the real files is one a group sets, and the
// room is never more than the machine has.
TEST(MemoryLimits, ThisProcessHasRoomWithinTheMachine) {
  const platform::MemoryLimits found = platform::readMemoryLimits();
  EXPECT_GT(found.room, 0u);
  EXPECT_LT(found.room, std::uint64_t(1) << 50);
  EXPECT_TRUE(platform::memoryRoomFor(kMB));
  EXPECT_FALSE(platform::memoryRoomFor(std::size_t(1) << 50));
}

// An address-space or data limit (`ulimit -v`, `ulimit -d`) leaves the limit less what the
// process maps of that kind: set in a child to 256 MB above what it maps now, the room is
// at most that (what the child maps meanwhile comes off), a request past it is refused and a
// small one fits.
TEST(MemoryLimits, AnAddressSpaceOrDataLimitLeavesItsRoom) {
  struct Case {
    const char* name;
    int resource;
    const char* mapped;  // the line of /proc/self/status that the limit counts
  } cases[] = {{"address space", RLIMIT_AS, "VmSize"}, {"data", RLIMIT_DATA, "VmData"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    if (child == 0) {
      // What the allocator keeps from earlier tests goes back first: a give-back inside the
      // check would otherwise unmap it and leave more room than the limit was set to give.
      platform::giveBackKeptFreedMemory();
      std::uint64_t mappedKB = 0;
      std::ifstream status("/proc/self/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind(std::string(c.mapped) + ":", 0) == 0) mappedKB = std::stoull(line.substr(line.find(':') + 1));
      const rlimit limit{mappedKB * 1024 + 256 * kMB, RLIM_INFINITY};
      if (mappedKB == 0 || setrlimit(c.resource, &limit) != 0) _exit(2);
      const std::uint64_t room = platform::readMemoryLimits().room;
      if (room > 256 * kMB || room < 192 * kMB) _exit(3);
      if (platform::memoryRoomFor(300 * kMB)) _exit(4);
      if (!platform::memoryRoomFor(64 * kMB)) _exit(5);
      _exit(0);
    }
    int status = 0;
    ASSERT_TRUE(testsupport::yieldUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit set, 3: room outside 192..256 MB, 4: 300 MB fitted, "
                                         "5: 64 MB refused";
  }
}

}  // namespace

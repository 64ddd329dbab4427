// Commands whose memory is not there, or would pass a memory limit, are refused with the
// memory message and the model is kept: a topology build whose allocation fails, a limit
// read from a made-up control group, and a real memory control group whose limit the
// command would pass (where the kernel would otherwise end the program).
#include "tests/core/mesh_generators.h"
#include "tests/editing/mesh_checks.h"
#include "tests/support/child_limits.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/test_support.h"

#include "core/mesh_model.h"
#include "core/topology.h"
#include "editing/subdivision.h"
#include "platform/memory_limits.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using meshchecks::modelTriangles;
using meshchecks::modelVertices;
using platform::testing::messages;
using testsupport::setModel;

class MemoryRefusalTest : public testsupport::ModelTest {};

// A build-progress report that fails as an allocation does, at its call number sFailAt.
int sFailAt = -1, sReports = 0;
void failingReport(long long, long long) {
  if (sReports++ == sFailAt) throw std::bad_alloc();
}

bool captionIsMemoryError(const std::string& caption) { return caption.rfind("Memory Allocation Error - #", 0) == 0; }

// A failed allocation anywhere in the topology build refuses Loop (Modified) with the
// memory message; the program goes on, the model is as it was, and the next Loop builds
// the topology again and subdivides.
TEST_F(MemoryRefusalTest, AFailedTopologyBuildRefusesLoopAndKeepsTheModel) {
  const meshgen::Mesh m = meshgen::grid(30, 20);
  setModel(m.vertices, m.triangles);
  const topology_testing::Report before = topology_testing::setBuildProgress(failingReport);
  sFailAt = -1;
  sReports = 0;
  ensureVertexRingsAndAdjacency();
  const int reports = sReports;
  ASSERT_GT(reports, 2);
  for (int at : {0, reports / 2, reports - 1}) {
    SCOPED_TRACE(testing::Message() << "failing at report " << at << " of " << reports);
    setModel(m.vertices, m.triangles);
    platform::testing::clearRecords();
    sFailAt = at;
    sReports = 0;
    EXPECT_NO_THROW(loopModifiedCb(nullptr, nullptr));
    EXPECT_EQ(modelVertices(), m.vertices);
    EXPECT_EQ(modelTriangles(), m.triangles);
    EXPECT_EQ(gVertexRingsStale, 1);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Memory Allocation Error - #11");
  }
  topology_testing::setBuildProgress(before);
  sFailAt = -1;
  loopModifiedCb(nullptr, nullptr);
  EXPECT_EQ(gTriangleCount, 4 * m.triangleCount());
}

using testsupport::FakeMemoryGroup;

// Under a group's limit that leaves too little room, the subdivisions are refused before
// they allocate what would pass it: those that need the topology at its build, 3-Split at
// the growth of the model arrays. The room check's refusal says the plain memory message
// (#0), as every refusal for memory does; a build that failed for another reason keeps
// #11 (above). Once the limit is gone they run.
TEST_F(MemoryRefusalTest, SubdivisionsPastAGroupsLimitAreRefused) {
  const meshgen::Mesh m = meshgen::grid(600, 600);
  struct Case {
    const char* name;
    void (*command)(Fl_Widget*, void*);
    const char* caption;
    int trianglesPerTriangle;
  } cases[] = {{"Loop (Modified)", loopModifiedCb, "Memory Allocation Error - #0", 4},
               {"Butterfly (Modified)", butterflyModifiedCb, "Memory Allocation Error - #0", 4},
               {"3-Split", threeSplitCb, "Memory Allocation Error - #0", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setModel(m.vertices, m.triangles);
    platform::testing::clearRecords();
    {
      // 8 MB past the reserve every request leaves.
      FakeMemoryGroup group(72);
      c.command(nullptr, nullptr);
    }
    EXPECT_EQ(gTriangleCount, m.triangleCount());
    EXPECT_EQ(modelTriangles(), m.triangles);
    EXPECT_EQ(modelVertices(), m.vertices);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, c.caption);
    EXPECT_EQ(messages()[0].text, "Your computer RAM memory is not enough to process this operation.");
    c.command(nullptr, nullptr);
    EXPECT_EQ(gTriangleCount, c.trianglesPerTriangle * m.triangleCount());
  }
}

// A real memory control group of its own (v1 or v2) with the limit, made for the test;
// empty, with the reason, when this machine cannot make one.
std::string makeMemoryGroup(std::uint64_t limit, std::string& why) {
  if (geteuid() != 0) {
    why = "making a memory control group needs root";
    return {};
  }
  const std::string name = "kelmar-test-" + std::to_string(getpid());
  std::string dir, limitFile;
  std::ifstream controllers("/sys/fs/cgroup/cgroup.controllers");
  std::string list((std::istreambuf_iterator<char>(controllers)), std::istreambuf_iterator<char>());
  if (std::filesystem::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
    dir = "/sys/fs/cgroup/memory/" + name;
    limitFile = "memory.limit_in_bytes";
  } else if (list.find("memory") != std::string::npos) {
    dir = "/sys/fs/cgroup/" + name;
    limitFile = "memory.max";
  } else {
    why = "this machine has no memory controller in its control groups";
    return {};
  }
  std::error_code error;
  if (!std::filesystem::create_directory(dir, error)) {
    why = "cannot make " + dir + ": " + error.message();
    return {};
  }
  std::ofstream(dir + "/" + limitFile) << limit;
  if (limitFile == "memory.max") std::ofstream(dir + "/memory.swap.max") << 0;
  return dir;
}

// Removes the group when the test ends, however it ends. A group the kernel still holds
// (a process in it not yet reaped) is named on the error output and left, never thrown
// out of the cleanup.
struct RemovedAtTheEnd {
  std::string dir;
  ~RemovedAtTheEnd() {
    std::error_code error;
    if (!std::filesystem::remove(dir, error) && error)
      std::fprintf(stderr, "the memory group %s was not removed: %s\n", dir.c_str(), error.message().c_str());
  }
};

// The child's processor time: the grid and the refused command take about a second of it
// under AddressSanitizer.
constexpr int kRefusalSeconds = 60;

// In a memory group of 256 MB, Loop (Modified) of a 2M-triangle grid (it would take about
// twice that) is refused with the memory message and the model kept, where without the
// check the kernel's OOM killer ends the process. The command runs in a child that moved
// itself into the group; it ends with 0 when it saw what a user should.
TEST_F(MemoryRefusalTest, LoopPastARealGroupsLimitIsRefusedNotKilled) {
  std::string why;
  const std::string group = makeMemoryGroup(std::uint64_t(256) << 20, why);
  if (group.empty()) GTEST_SKIP() << why;
  const RemovedAtTheEnd removal{group};
  const pid_t child = fork();
  ASSERT_GE(child, 0) << "fork failed";
  if (child == 0) {
    testsupport::limitProcessorTime(kRefusalSeconds);
    std::ofstream(group + "/cgroup.procs") << getpid() << std::flush;
    int triangles = 0;
    {
      const meshgen::Mesh m = meshgen::grid(1000, 1000);
      setModel(m.vertices, m.triangles);
      triangles = m.triangleCount();
    }
    platform::testing::clearRecords();
    loopModifiedCb(nullptr, nullptr);
    const bool refused =
        gTriangleCount == triangles && messages().size() == 1 && captionIsMemoryError(messages()[0].caption);
    _exit(refused ? 0 : 3);
  }
  const testsupport::ChildEnd end = testsupport::waitForChild(child);
  const int status = end.status;
  ASSERT_FALSE(end.blocked) << "the child used no processor time for " << testsupport::kBlockedSeconds << " s";
  EXPECT_FALSE(WIFSIGNALED(status)) << "the child was ended by signal " << WTERMSIG(status)
                                    << " (9: the kernel's OOM killer; 24: its limit of " << kRefusalSeconds
                                    << " s of processor time)";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "Loop was not refused with the memory message, or the model changed";
}

}  // namespace

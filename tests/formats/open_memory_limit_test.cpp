// An open that does not fit under an address-space limit: in a child (this test program
// started afresh, so no memory an earlier test left to the allocator hides the limit) that
// holds a small model, a big coloured grid is opened under a table of limits just above
// what the child already takes. Wherever the open stops fitting (the reader's staging, the
// model's arrays, the normals, the colours), it is refused with the memory message, the
// process lives, and the small model is still the one installed; where it fits, it opens.
#include "core/mesh_model.h"
#include "formats/import_commands.h"
#include "formats/read_failure.h"
#include "platform/platform.h"
#include "tests/formats/ply_test_bytes.h"
#include "tests/support/child_limits.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

class OpenMemoryLimitTest : public testsupport::ModelTest {};

// A binary PLY grid of n x n cells (2 n^2 triangles) with a colour per vertex.
std::string colouredGridPly(int n) {
  const int side = n + 1;
  std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(side * side) +
                    "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
                    "property uchar green\nproperty uchar blue\nelement face " + std::to_string(2 * n * n) +
                    "\nproperty list uchar int vertex_indices\nend_header\n";
  out.reserve(out.size() + static_cast<std::size_t>(side) * side * 15 + static_cast<std::size_t>(n) * n * 26);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      out += bytesOf(static_cast<float>(x), false) + bytesOf(static_cast<float>(y), false) +
             bytesOf(0.01f * static_cast<float>((x * y) % 7), false);
      out += std::string{static_cast<char>(x), static_cast<char>(y), static_cast<char>(x + y)};
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int p = y * side + x, q = p + 1, r = p + side, s = r + 1;
      out += '\3' + bytesOf(p, false) + bytesOf(q, false) + bytesOf(s, false);
      out += '\3' + bytesOf(p, false) + bytesOf(s, false) + bytesOf(r, false);
    }
  return out;
}

// The small model: a fan of 5 triangles in ASCII PLY.
std::string smallPly() {
  std::string out =
      "ply\nformat ascii 1.0\nelement vertex 7\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 5\nproperty list uchar int vertex_indices\nend_header\n";
  out += "0 0 0\n1 0 0\n1 1 0\n0 1 0.5\n-1 1 0\n-1 0 0.25\n-1 -1 0\n";
  out += "3 0 1 2\n3 0 2 3\n3 0 3 4\n3 0 4 5\n3 0 5 6\n";
  return out;
}

// The bytes of address space the process has mapped.
std::uint64_t mappedBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string word; status >> word;)
    if (word == "VmSize:") {
      std::uint64_t kB = 0;
      status >> kB;
      return kB << 10;
    }
  return 0;
}

// What the child saw, as its exit status.
enum Outcome : int {
  kOpened = 0,
  kRefusedReading = 10,   // the memory message, for the reader's staging
  kRefusedModel = 11,     // the memory message, for the new model's arrays
  kWrongRefusal = 20,     // refused with another message, or no box
  kModelLost = 21,        // refused, but the small model is not the one installed
  kEnded = 22,            // the program's end was asked for
  kSetupFailed = 23,
};

Outcome openUnderLimit(const std::string& small, const std::string& big, std::uint64_t headroom) {
  if (!loadMeshFile(small.c_str(), false) || gVertexCount != 7) return kSetupFailed;
  const std::vector<Vector3f> positions(gVertices, gVertices + gVertexCount);
  const std::uint64_t limit = mappedBytes() + headroom;
  const rlimit as{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (setrlimit(RLIMIT_AS, &as) != 0) return kSetupFailed;
  platform::testing::clearRecords();
  int opened = 0;
  try {
    opened = loadMeshFile(big.c_str(), false);
  } catch (const platform::testing::ProcessExit&) {
    return kEnded;
  }
  if (opened) return kOpened;
  if (gVertexCount != 7 || std::vector<Vector3f>(gVertices, gVertices + 7) != positions) return kModelLost;
  const auto& boxes = platform::testing::messages();
  if (boxes.size() != 1) return kWrongRefusal;
  const std::string& text = boxes[0].text;
  if (firstLineOf(text) != "Your computer RAM memory is not enough to process this operation.") return kWrongRefusal;
  if (text.find("There is not enough memory to read the file.") != std::string::npos) return kRefusedReading;
  if (text.find("The new model needs ") != std::string::npos) return kRefusedModel;
  return kWrongRefusal;
}

// The child's part: run only in the program started by the test below, which names the
// files and the address space above the child's own in its environment.
TEST_F(OpenMemoryLimitTest, ChildOpensUnderTheLimit) {
  const char* small = std::getenv("KELMAR_TEST_OPEN_SMALL");
  const char* big = std::getenv("KELMAR_TEST_OPEN_BIG");
  const char* headroom = std::getenv("KELMAR_TEST_OPEN_HEADROOM_MB");
  if (!small || !big || !headroom) GTEST_SKIP() << "the child's part of AnOpenThatDoesNotFitIsRefusedAndTheModelStays";
  _exit(openUnderLimit(small, big, std::strtoull(headroom, nullptr, 10) << 20));
}

// The child's outcome under `headroomMB` above its own address space; -1 when it was
// ended by a signal (its number in *signal; 24 at its processor-time limit) or blocked.
int childOutcome(const std::string& small, const std::string& big, int headroomMB, int* signal) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("KELMAR_TEST_OPEN_SMALL=" + small);
  env.push_back("KELMAR_TEST_OPEN_BIG=" + big);
  env.push_back("KELMAR_TEST_OPEN_HEADROOM_MB=" + std::to_string(headroomMB));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=OpenMemoryLimitTest.ChildOpensUnderTheLimit";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  // Its start and the open take a few seconds of processor time.
  const rlimit processorTime{60, 61};
  ::prlimit(child, RLIMIT_CPU, &processorTime, nullptr);
  const testsupport::ChildEnd end = testsupport::waitForChild(child);
  const int status = end.status;
  if (end.blocked) {
    *signal = 0;
    return -1;
  }
  if (WIFSIGNALED(status)) {
    *signal = WTERMSIG(status);
    return -1;
  }
  return WEXITSTATUS(status);
}

TEST_F(OpenMemoryLimitTest, AnOpenThatDoesNotFitIsRefusedAndTheModelStays) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory takes more address space than any limit leaves";
#endif
  if (std::getenv("KELMAR_TEST_OPEN_HEADROOM_MB")) GTEST_SKIP() << "the child runs only its own part";
  const std::string small = testsupport::writeTestFile("small.ply", smallPly());
  // 600 x 600 cells: 361,201 coloured vertices and 720,000 triangles; the file stages in
  // about 19 MB and its model takes about 24 MB more.
  const std::string big = testsupport::writeTestFile("grid.ply", colouredGridPly(600));
  // From the least room upwards (how much the staging takes depends on the cores: each
  // worker thread has its stack) until the grid has opened three times in a row. The least
  // is 4 MB, not none: with no room at all even the box's words may not be made (the
  // allocator maps pages for a size it has not held yet), on one machine and not another.
  std::map<int, int> seen;
  int opensInARow = 0;
  for (int headroomMB = 4; headroomMB <= 512 && opensInARow < 3; headroomMB += 4) {
    SCOPED_TRACE(testing::Message() << "address space " << headroomMB << " MB above the child's");
    int signal = 0;
    const int outcome = childOutcome(small, big, headroomMB, &signal);
    ASSERT_NE(outcome, -1) << (signal ? "the child was ended by signal " + std::to_string(signal)
                                      : std::string("the child used no processor time for a minute"));
    EXPECT_TRUE(outcome == kOpened || outcome == kRefusedReading || outcome == kRefusedModel)
        << "outcome " << outcome << " (20: another message, 21: model lost, 22: program ended, 23: setup)";
    ++seen[outcome];
    opensInARow = outcome == kOpened ? opensInARow + 1 : 0;
  }
  std::printf("staging refused %d, model refused %d, opened %d\n", seen[kRefusedReading], seen[kRefusedModel],
              seen[kOpened]);
  // The table reaches from limits the staging passes not, over those the model's arrays
  // pass not, to those where the grid opens.
  EXPECT_GT(seen[kRefusedReading], 0);
  EXPECT_GT(seen[kRefusedModel], 0);
  EXPECT_GT(seen[kOpened], 0);
}

}  // namespace

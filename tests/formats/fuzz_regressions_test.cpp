// The inputs the fuzz targets found (tests/fuzz/regressions/<reader>/) and their seeds
// (tests/fuzz/seeds/<reader>/) go through the same reader calls in the normal suite: none
// may crash, read out of bounds (the sanitizer build), or be accepted with a coordinate
// that is not finite or a mesh the model refuses.
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_readers.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FuzzRegressionTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    fuzzing::setBrokenHandler([](const char* reader, const std::string& what) {
      ADD_FAILURE() << reader << ": " << what;
    });
  }
  void TearDown() override {
    fuzzing::setBrokenHandler(nullptr);
    ModelTest::TearDown();
  }
};

std::vector<std::uint8_t> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs every file of the readers' folders under root; returns how many.
int runFolders(const fs::path& root) {
  int files = 0;
  for (const fuzzing::FuzzReader& reader : fuzzing::fuzzReaders()) {
    const fs::path folder = root / reader.name;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().string());
      const std::vector<std::uint8_t> bytes = fileBytes(entry.path());
      reader.run(bytes.data(), bytes.size());
      ++files;
    }
  }
  return files;
}

TEST_F(FuzzRegressionTest, FindingsAndSeedsOfEveryReaderStaySafe) {
  const fs::path fuzz = fs::path(KELMAR_SOURCE_DIR) / "tests" / "fuzz";
  EXPECT_GT(runFolders(fuzz / "seeds"), 0);
  runFolders(fuzz / "regressions");
}

}  // namespace

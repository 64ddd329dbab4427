// The program's fixed Windows paths ("C:\KELMAR\...") are only ever used through the one
// function that maps them below the installation root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(FixedPathsTest, EveryDriveLetterPathGoesThroughTheInstallationRootMapping) {
  // The root lies two levels above the test data folder, so root/a/b gives root.
  const fs::path root = fs::path(KELMAR_TEST_DATA_DIR).parent_path().parent_path();
  const char* const folders[] = {"app", "platform", "core", "view", "formats", "editing", "cnc", "scanning",
                                 "reconstruction"};
  int scanned = 0;
  std::vector<std::string> strays;
  for (const char* folder : folders) {
    // A folder that is absent is passed over without failing; the count of scanned files below
    // catches a wrong root.
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      // The mapping itself.
      if (entry.path().filename() == "install_root.cpp") continue;
      ++scanned;
      std::ifstream in(entry.path());
      std::string line, previous;
      for (int number = 1; std::getline(in, line); ++number, previous = line) {
        // Text after the first // is dropped, so a path quoted in a comment doesn't count. Without
        // //, find gives npos and substr keeps the whole line.
        const std::string code = line.substr(0, line.find("//"));
        const bool literal = code.find("\"C:") != std::string::npos || code.find("\"c:") != std::string::npos;
        // The previous line counts too, because a wrapped call can leave its path literal on the
        // line after installPath(.
        const bool mapped = line.find("installPath(") != std::string::npos ||
                            previous.find("installPath(") != std::string::npos;
        if (literal && !mapped)
          strays.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  // Without this minimum, a run that found no sources would pass with no strays.
  EXPECT_GT(scanned, 50);
  for (const std::string& stray : strays) ADD_FAILURE() << stray;
}

}  // namespace

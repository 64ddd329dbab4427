// The folders' includes follow the layers: platform < core < {formats, editing, cnc,
// scanning, reconstruction, vtkfilters} < view < app. A folder includes only its own headers and
// those of folders below it; the command folders may include each other's headers, but
// never in a circle. Every .cpp and .h of the source folders is scanned for
// #include "folder/..." lines (tests/ and bench/ are not part of the layers).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Rank of each source folder; equal ranks are siblings.
const std::map<std::string, int> kLayers = {
    {"platform", 0}, {"core", 1},           {"formats", 2}, {"editing", 2}, {"cnc", 2},
    {"scanning", 2}, {"reconstruction", 2}, {"vtkfilters", 2}, {"view", 3}, {"app", 4},
};
// Folders of the checkout that hold no layered sources.
const std::set<std::string> kNotLayered = {"tests", "bench", "cmake", "resources", "scripts", "build"};

// One #include "folder/file" line: where it is, and the folder it names.
struct Include {
  std::string file;  // relative to the source root
  int line = 0;
  std::string target;
};
// Folder -> the includes its files make of other folders.
using IncludeMap = std::map<std::string, std::vector<Include>>;

// Everything wrong with the map: includes of higher folders, of folders without a layer,
// source folders without a layer, and circles among folders.
std::vector<std::string> layerViolations(const IncludeMap& includes) {
  std::vector<std::string> problems;
  std::map<std::string, std::set<std::string>> edges;
  for (const auto& [folder, list] : includes) {
    const auto own = kLayers.find(folder);
    if (own == kLayers.end()) {
      problems.push_back("folder " + folder + "/ has no place in the layer order");
      continue;
    }
    for (const Include& inc : list) {
      if (inc.target == folder) continue;
      const auto target = kLayers.find(inc.target);
      const std::string where = inc.file + ":" + std::to_string(inc.line);
      if (target == kLayers.end()) {
        problems.push_back(where + " includes " + inc.target + "/, which has no place in the layer order");
        continue;
      }
      if (target->second > own->second)
        problems.push_back(where + " includes " + inc.target + "/, a folder above " + folder + "/");
      edges[folder].insert(inc.target);
    }
  }
  // Circles: a depth-first walk that meets a folder still on its path.
  std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
  std::vector<std::string> path;
  std::set<std::string> reported;
  std::function<void(const std::string&)> visit = [&](const std::string& folder) {
    state[folder] = 1;
    path.push_back(folder);
    for (const std::string& next : edges[folder]) {
      if (state[next] == 1) {
        auto from = std::find(path.begin(), path.end(), next);
        std::vector<std::string> circle(from, path.end());
        std::rotate(circle.begin(), std::min_element(circle.begin(), circle.end()), circle.end());
        std::string text;
        for (const std::string& f : circle) text += f + "/ -> ";
        text += circle.front() + "/";
        if (reported.insert(text).second) problems.push_back("includes form a circle: " + text);
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[folder] = 2;
  };
  for (const auto& [folder, unused] : edges)
    if (state[folder] == 0) visit(folder);
  return problems;
}

// The include lines of every .cpp, .c and .h below the source root, by folder.
IncludeMap scanSourceTree(const fs::path& root) {
  IncludeMap includes;
  const std::regex includeLine(R"(^\s*#\s*include\s*"([A-Za-z0-9_]+)/[^"]+")");
  for (const fs::directory_entry& dir : fs::directory_iterator(root)) {
    const std::string folder = dir.path().filename().string();
    if (!dir.is_directory() || folder.empty() || folder[0] == '.' || kNotLayered.count(folder)) continue;
    if (folder.rfind("build", 0) == 0) continue;  // build trees beside the sources
    std::vector<Include>& list = includes[folder];
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".c" && ext != ".h")) continue;
      std::ifstream in(entry.path());
      std::string text;
      for (int line = 1; std::getline(in, text); ++line) {
        std::smatch m;
        if (std::regex_search(text, m, includeLine))
          list.push_back({fs::relative(entry.path(), root).string(), line, m[1].str()});
      }
    }
    if (list.empty() && !fs::exists(dir.path() / "CMakeLists.txt")) includes.erase(folder);
  }
  return includes;
}

Include inc(const std::string& file, const std::string& target) { return {file, 1, target}; }

TEST(LayerRules, FlagEveryWrongArrowAndOnlyThose) {
  struct Case {
    const char* name;
    IncludeMap includes;
    std::vector<std::string> wanted;  // each must appear in one problem text
  };
  const Case cases[] = {
      {"downward and own includes pass",
       {{"core", {inc("core/a.cpp", "core"), inc("core/a.cpp", "platform")}},
        {"view", {inc("view/v.cpp", "formats"), inc("view/v.cpp", "core")}},
        {"app", {inc("app/m.cpp", "view"), inc("app/m.cpp", "platform")}}},
       {}},
      {"sibling one way passes",
       {{"formats", {inc("formats/f.cpp", "cnc"), inc("formats/f.cpp", "scanning")}},
        {"scanning", {inc("scanning/s.cpp", "core")}}},
       {}},
      {"core including the view", {{"core", {inc("core/topology.cpp", "view")}}},
       {"core/topology.cpp:1 includes view/, a folder above core/"}},
      {"view including the shell", {{"view", {inc("view/view_input.cpp", "app")}}},
       {"view/view_input.cpp:1 includes app/, a folder above view/"}},
      {"platform including the core", {{"platform", {inc("platform/p.cpp", "core")}}},
       {"includes core/, a folder above platform/"}},
      {"two siblings in a circle",
       {{"editing", {inc("editing/f.cpp", "scanning")}}, {"scanning", {inc("scanning/s.cpp", "editing")}}},
       {"circle: editing/ -> scanning/ -> editing/"}},
      {"three siblings in a circle",
       {{"cnc", {inc("cnc/c.cpp", "editing")}},
        {"editing", {inc("editing/e.cpp", "formats")}},
        {"formats", {inc("formats/f.cpp", "cnc")}}},
       {"circle: cnc/ -> editing/ -> formats/ -> cnc/"}},
      {"an unknown folder", {{"filters", {inc("filters/x.cpp", "core")}}}, {"filters/ has no place"}},
      {"an include of an unknown folder", {{"core", {inc("core/a.cpp", "gui")}}}, {"includes gui/, which has no place"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> problems = layerViolations(c.includes);
    if (c.wanted.empty()) { EXPECT_TRUE(problems.empty()) << problems.front(); }
    EXPECT_EQ(problems.size(), c.wanted.size());
    for (const std::string& w : c.wanted)
      EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                              [&](const std::string& p) { return p.find(w) != std::string::npos; }))
          << "no problem mentions: " << w;
  }
}

TEST(LayerRules, SourceTreeIncludesRunOneWay) {
  const fs::path root = KELMAR_SOURCE_DIR;
  const IncludeMap includes = scanSourceTree(root);
  ASSERT_TRUE(includes.count("core") && includes.count("view") && includes.count("app"))
      << "the source folders were not found below " << root;
  std::string report;
  for (const std::string& p : layerViolations(includes)) report += "\n  " + p;
  EXPECT_TRUE(report.empty()) << "the includes run against the layers:" << report;
}

}  // namespace

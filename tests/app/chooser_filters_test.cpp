// The file choosers as a user meets them: every filter the program hands a chooser lets
// files of its kind through after the one conversion, the formats offered are the ones the
// open and append tables read, and the real GTK dialog fits on a 1280 x 1024 screen with
// the short filter names in its combo, over the window whose button opened it.
#include "app/batch_commands.h"
#include "core/mesh_model.h"
#include "formats/append_dispatch.h"
#include "formats/export_dispatch.h"
#include "formats/import_commands.h"
#include "formats/open_dispatch.h"
#include "formats/path_utils.h"
#include "platform/platform.h"
#include "scanning/offline_reconstruction.h"
#include "tests/support/fresh_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/filename.H>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/wait.h"

#include <FL/x.H>  // last: its macros (None, Status) would rename the program's own names

namespace {

namespace fs = std::filesystem;

struct NamedFilter {
  const char* name;
  std::string filter;  // as the program writes it
};

std::vector<NamedFilter> programFilters() {
  return {
      {"File > Import", importChooserFilter()},
      {"File > Import without Barycenter", importWithoutBarycenterFilter()},
      {"File > Append", appendChooserFilter()},
      {"File > Export", exportChooserFilter()},
      {"Batch > Import Meshes", kBatchMeshFilter},
      {"Batch > Import PointClouds", kBatchPointCloudFilter},
      {"Batch > Export Meshes", kBatchMeshSaveFilter},
      {"Batch > Export PointClouds", kBatchPtsSaveFilter},
      {"Offline images", offlineImageFilter(false)},
      {"Offline images with JPEG", offlineImageFilter(true)},
  };
}

// The lines of a filter as the program wrote it: name and the text of its pattern.
std::vector<std::pair<std::string, std::string>> rawLines(const std::string& filter) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const platform::ChooserFilterEntry& e : platform::chooserFilterLines(filter)) lines.emplace_back(e.label, e.pattern);
  return lines;
}

// The extensions a raw pattern names ("*.ply; *.fcs;", "*.{obj, mtl}", "*{.jpg, jpeg}").
std::vector<std::string> extensionsOf(const std::string& pattern) {
  std::vector<std::string> out;
  std::string current;
  auto flush = [&]() {
    std::string item = current;
    current.clear();
    while (!item.empty() && (item[0] == '*' || item[0] == '.' || item[0] == ' ')) item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
  };
  for (char c : pattern) {
    if (c == ';' || c == ',') flush();
    else if (c != '{' && c != '}') current += c;
  }
  flush();
  return out;
}

TEST(ChooserFiltersTest, EveryPatternLetsFilesOfItsKindThrough) {
  for (const NamedFilter& f : programFilters()) {
    SCOPED_TRACE(f.name);
    const auto raw = rawLines(f.filter);
    const auto entries = platform::parseChooserFilter(f.filter);
    ASSERT_EQ(entries.size(), raw.size());
    ASSERT_FALSE(entries.empty());
    const std::string native = platform::nativeChooserFilter(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(entries[i].label);
      // Short names: the dialog is as wide as the longest one.
      EXPECT_LE(entries[i].label.size(), 60u);
      const std::string matched = platform::nativeChooserPatternOf(native, static_cast<int>(i));
      const std::vector<std::string> extensions = extensionsOf(raw[i].second);
      if (raw[i].second == "*" || raw[i].second == "*.*") {
        EXPECT_TRUE(fl_filename_match("any.name", matched.c_str())) << matched;
        continue;
      }
      ASSERT_FALSE(extensions.empty());
      for (const std::string& extension : extensions) {
        if (extension == "*") continue;
        const std::string file = "model." + extension;
        EXPECT_TRUE(fl_filename_match(file.c_str(), matched.c_str())) << file << " against " << matched;
      }
      if (matched != "*") {
        EXPECT_FALSE(fl_filename_match("notes.txt", matched.c_str())) << matched;
      }
    }
  }
}

// What the import dialogs offer is what the tables read: an offered file opens (or is
// added), and every kind of file the open table reads is in "All Supported Formats".
TEST(ChooserFiltersTest, OfferedFormatsAreTheTablesFormats) {
  auto extensionsOfEntry = [](const std::string& filter, std::size_t entry) {
    return extensionsOf(rawLines(filter).at(entry).second);
  };
  const std::vector<std::string> importAll = extensionsOfEntry(importChooserFilter(), 0);
  for (const std::string& extension : importAll)
    EXPECT_NE(findOpenRow(("model." + extension).c_str()), nullptr) << extension;
  const std::set<std::string> offered(importAll.begin(), importAll.end());
  for (std::size_t i = 0; i < openTableSize(); ++i)
    EXPECT_TRUE(offered.count(openTable()[i].extension)) << openTable()[i].extension;
  for (const std::string& extension : extensionsOfEntry(appendChooserFilter(), 0)) {
    bool row = false;
    for (const AppendRow& r : appendTable()) row = row || hasExtension("model." + extension, r.extension);
    EXPECT_TRUE(row) << extension;
  }
  // Images and DICOM series cannot be added to a model; the one-file dialogs end with
  // every file.
  EXPECT_EQ(appendChooserFilter().find("*.dcm"), std::string::npos);
  EXPECT_EQ(appendChooserFilter().find("*.png"), std::string::npos);
  EXPECT_EQ(rawLines(appendChooserFilter()).back().second, "*");
  EXPECT_EQ(rawLines(importChooserFilter()).front().first, "All Supported Formats");
}

// ---- The real GTK dialog under the test's X server --------------------------------------

platform::testing::NativeChooserLook gLook;
bool gLooked = false;

bool recordAndCancel(const platform::testing::NativeChooserLook& look) {
  gLook = look;
  gLooked = true;
  return true;
}

// The settings GTK's dialogs read and write: a home and settings folders of the test's own,
// for a process of its own (GTK takes the folders once per process, the first time a dialog
// is shown, and writes the dialog's last size there when it closes).
std::vector<std::string> ownSettingsFolders(const fs::path& dir) {
  std::vector<std::string> variables;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    variables.push_back(std::string(name) + "=" + folder.string());
  }
  return variables;
}

TEST(ChooserFiltersTest, GtkDialogFitsTheScreenAndShowsShortNames) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under Xvfb)";
  if (!testsupport::inFreshRun()) {
    // A size GTK remembered from an earlier, too wide dialog, in the settings folder of the
    // test's own run.
    const fs::path dir = testsupport::tempDir();
    const std::vector<std::string> folders = ownSettingsFolders(dir);
    const fs::path ini = dir / "XDG_CONFIG_HOME" / "gtk-2.0" / "gtkfilechooser.ini";
    fs::create_directories(ini.parent_path());
    std::ofstream(ini) << "[Filechooser Settings]\nLocationMode=path-bar\nShowHidden=false\nShowSizeColumn=true\n"
                          "GeometryX=0\nGeometryY=0\nGeometryWidth=2666\nGeometryHeight=700\nSortColumn=name\n"
                          "SortOrder=ascending\n";
    const testsupport::FreshRun run = testsupport::runThisTestAfresh(folders);
    if (run.outcome == testsupport::FreshRun::Outcome::Skipped) GTEST_SKIP() << run.skipReason;
    ASSERT_TRUE(run.outcome == testsupport::FreshRun::Outcome::Passed) << "its run failed (above)" << run.ending;
    // The dialog took the size remembered here, and wrote the size it was fitted to back here.
    const std::string remembered = testsupport::readTestFile(ini.string());
    EXPECT_NE(remembered.find("GeometryWidth="), std::string::npos) << remembered;
    EXPECT_EQ(remembered.find("GeometryWidth=2666"), std::string::npos) << remembered;
    return;
  }

  const bool hooks = platform::testing::hooksInstalled();
  platform::testing::uninstallHooks();
  platform::testing::setNativeChooserProbe(recordAndCancel);
  struct Shown {
    NamedFilter filter;
    platform::testing::NativeChooserLook look;
    bool looked;
    bool ok;
  };
  std::vector<Shown> shown;
  for (const NamedFilter& f : programFilters()) {
    platform::FileChooserRequest request;
    request.kind = std::string(f.name).find("Export") != std::string::npos ? platform::ChooserKind::Save
                                                                            : platform::ChooserKind::OpenMulti;
    request.title = f.name;
    request.filter = f.filter;
    gLooked = false;
    const bool ok = platform::showFileChooser(request).ok;
    shown.push_back({f, gLook, gLooked, ok});
  }
  platform::testing::setNativeChooserProbe(nullptr);
  if (hooks) platform::testing::installHooks();
  if (!shown.front().looked) GTEST_SKIP() << "the toolkit showed its own chooser (no GTK 2 library)";

  for (const Shown& s : shown) {
    SCOPED_TRACE(s.filter.name);
    ASSERT_TRUE(s.looked);
    const platform::testing::NativeChooserLook& look = s.look;
    EXPECT_FALSE(s.ok);  // cancelled by the probe
    SCOPED_TRACE("screen " + std::to_string(look.screenWidth) + " x " + std::to_string(look.screenHeight));
    ASSERT_GT(look.screenWidth, 0);
    EXPECT_LE(look.requestedWidth, look.screenWidth);
    EXPECT_LE(look.requestedHeight, look.screenHeight);
    // The whole dialog, and so its buttons and filter combo, is on the screen.
    EXPECT_GE(look.x, 0);
    EXPECT_GE(look.y, 0);
    EXPECT_LE(look.x + look.width, look.screenWidth);
    EXPECT_LE(look.y + look.height, look.screenHeight);
    // The combo shows the names themselves, not the toolkit's "name(pattern)".
    const auto entries = platform::parseChooserFilter(s.filter.filter);
    if (entries.size() < 2) continue;  // one filter: the toolkit shows no combo
    ASSERT_GE(look.filterNames.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(look.filterNames[i], entries[i].label);
  }
}

// ---- The dialog over the window whose button opened it -----------------------------------

const char* const kStackingTitle = "Open (stacking)";
Window gToolWindow = 0;
bool gStackLooked = false;
int gToolIndex = -1, gDialogIndex = -1;  // places among the root's children, bottom first

// Where the dialog and the tool window are stacked once every request the toolkit holds
// has reached the X server.
bool lookAtStacking(const platform::testing::NativeChooserLook&) {
  XSync(fl_display, False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(fl_display, DefaultRootWindow(fl_display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == gToolWindow) gToolIndex = static_cast<int>(i);
      char* name = nullptr;
      if (XFetchName(fl_display, children[i], &name) && name) {
        if (std::string(name) == kStackingTitle) gDialogIndex = static_cast<int>(i);
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  gStackLooked = true;
  return true;
}

// A click on a tool window's button has the toolkit raise that window (when no window manager
// takes the focus); the request still waits in the toolkit's queue when the button's callback
// opens the dialog. The dialog is made after it, so it stays over the window and its Open and
// Cancel buttons can be clicked.
TEST(ChooserFiltersTest, TheDialogOpensOverTheWindowWhoseButtonOpenedIt) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under Xvfb)";
  if (!testsupport::inFreshRun()) KELMAR_RUN_THIS_TEST_AFRESH(ownSettingsFolders(testsupport::tempDir()));
  fl_open_display();
  Fl_Double_Window tool(0, 0, 700, 500, "Tool window");
  tool.show();
  ASSERT_TRUE(testsupport::waitFor("the tool window on screen", [&] { return tool.shown() && tool.visible(); }));
  XSync(fl_display, False);
  gToolWindow = fl_xid(&tool);
  XRaiseWindow(fl_display, gToolWindow);  // queued, not sent

  const bool hooks = platform::testing::hooksInstalled();
  platform::testing::uninstallHooks();
  platform::testing::setNativeChooserProbe(lookAtStacking);
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::OpenSingle;
  request.title = kStackingTitle;
  request.filter = "Images\t*.png\n";
  gStackLooked = false;
  platform::showFileChooser(request);
  platform::testing::setNativeChooserProbe(nullptr);
  if (hooks) platform::testing::installHooks();
  tool.hide();
  if (!gStackLooked) GTEST_SKIP() << "the toolkit showed its own chooser (no GTK 2 library)";
  ASSERT_GE(gToolIndex, 0);
  ASSERT_GE(gDialogIndex, 0);
  EXPECT_GT(gDialogIndex, gToolIndex) << "the tool window was raised over the dialog";
}

}  // namespace

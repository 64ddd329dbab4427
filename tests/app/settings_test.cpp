// The settings file: format, tolerant reading, safe saving, and the recent-file list.
#include "app/settings.h"

#include "app/help_windows.h"
#include "app/key_table.h"
#include "app/main_menu.h"
#include "app/main_window.h"
#include "core/mesh_model.h"
#include "core/window_state.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/processes.h"
#include "tests/support/test_support.h"
#include "view/shaders.h"
#include "view/view_state.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Slider.H>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Points the installation root at a fresh folder for the test, and back afterwards.
class SettingsTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    const char* old = std::getenv("KELMAR_HOME");
    oldHome_ = old ? old : "";
    root_ = testsupport::tempDir();
    setenv("KELMAR_HOME", root_.c_str(), 1);
    savedSettings_ = gSettings;
    savedRecent_ = gRecentFiles;
  }
  void TearDown() override {
    gSettings = savedSettings_;
    applySettingsToGlobals();
    gRecentFiles = savedRecent_;
    setenv("KELMAR_HOME", oldHome_.c_str(), 1);
    ModelTest::TearDown();
  }
  std::string root_, oldHome_;
  SettingsRecord savedSettings_;
  RecentFileList savedRecent_;
};

const char* const kDefaultValueLines =
    "vertex normal length : 48\n"
    "face normal length : 48\n"
    "dot size : 5.5\n"
    "point size : 1.5\n"
    "3d axis size : 1.5\n"
    "grid size : 10.01\n"
    "grid length : 3\n"
    "animation speed : 0.5\n"
    "image to mesh resolution : 20\n"
    "Background Color Top : 0.7 0.7 0.7\n"
    "Background Color Bottom : 0.3 0.3 0.3\n"
    "is animate on : 0\n"
    "is edges on : 0\n"
    "is 3daxis on : 1\n"
    "is smooth on : 0\n"
    "is hiddenlines on : 1\n"
    "is grids on : 0\n"
    "is cube on : 1\n"
    "Set Default StartUp Window Size : 100\n"
    "Set Default StartUp Window Theme : 0\n";

TEST_F(SettingsTest, StartValuesAreWrittenInTheFileFormat) {
  RecentFileList recent;
  for (int i = 0; i < kRecentFileCount; ++i) recent[i] = "/data/model" + std::to_string(i) + ".ply";
  recent[4] = "";
  std::string expected;
  for (const std::string& p : recent) expected += p + "\n";
  expected += kDefaultValueLines;
  EXPECT_EQ(formatSettingsText(SettingsRecord{}, recent), expected);
}

SettingsRecord nonDefaultSettings() {
  SettingsRecord s;
  s.vertexNormalLength = 12.25f;
  s.faceNormalLength = 100;
  s.dotSize = 3.14159f;
  s.pointSize = 2;
  s.axisSize = 0.001f;
  s.gridSize = 99999.5f;
  s.gridLength = 7.5f;
  s.animationSpeed = 360;
  s.imageToMeshResolution = 4;
  s.backgroundTop[0] = 0.1f, s.backgroundTop[1] = 0.2f, s.backgroundTop[2] = 1;
  s.backgroundBottom[0] = 0, s.backgroundBottom[1] = 0.55f, s.backgroundBottom[2] = 0.123456f;
  s.animateOn = 1, s.edgesOn = 1, s.axisOn = 0, s.smoothOn = 1, s.hiddenLinesOn = 0, s.gridsOn = 1, s.cubeOn = 0;
  s.startupWindowSize = 19;
  s.theme = 2;
  return s;
}

TEST_F(SettingsTest, SaveLoadSaveIsByteIdentical) {
  gSettings = nonDefaultSettings();
  applySettingsToGlobals();
  for (int i = 0; i < kRecentFileCount; ++i) gRecentFiles[i] = root_ + "/models/file " + std::to_string(i) + ".off";
  ASSERT_TRUE(saveSettingsFile());
  std::string first = testsupport::readTestFile(settingsFilePath());
  ASSERT_FALSE(first.empty());

  // Everything back to start values, then read the file.
  gSettings = SettingsRecord{};
  applySettingsToGlobals();
  gRecentFiles = defaultRecentFiles();
  loadSettings();
  EXPECT_EQ(gRecentFiles[9], root_ + "/models/file 9.off");
  EXPECT_FLOAT_EQ(gVertexNormalLength, 12.25f);
  EXPECT_FLOAT_EQ(gBackgroundBottomColor[1], 0.55f);
  EXPECT_EQ(gStartupWindowSize, 19);
  EXPECT_EQ(gTheme, 2);
  EXPECT_FLOAT_EQ(gSettings.imageToMeshResolution, 4);
  EXPECT_EQ(gSettings.cubeOn, 0);

  ASSERT_TRUE(saveSettingsFile());
  EXPECT_EQ(testsupport::readTestFile(settingsFilePath()), first);
}

TEST_F(SettingsTest, ThreePathsFillTheFirstEntriesAndEmptyTheFourth) {
  const RecentFileList defaults = defaultRecentFiles();
  for (const char* tail : {"", "vertex normal length : 7\n"}) {
    SettingsFileContent c = parseSettingsText(std::string("/a.ply\n/b.stl\n/c.obj\n") + tail);
    EXPECT_EQ(c.recent[0], "/a.ply");
    EXPECT_EQ(c.recent[2], "/c.obj");
    EXPECT_EQ(c.recent[3], "");
    for (int i = 4; i < kRecentFileCount; ++i) EXPECT_EQ(c.recent[i], defaults[i]);
  }
  // The value line after the paths still counts.
  EXPECT_FLOAT_EQ(parseSettingsText("/a.ply\nvertex normal length : 7\n").settings.vertexNormalLength, 7);
}

TEST_F(SettingsTest, MissingFileGivesStartValuesAndSamplePaths) {
  gSettings = nonDefaultSettings();
  loadSettings();
  EXPECT_EQ(gRecentFiles, defaultRecentFiles());
  EXPECT_FLOAT_EQ(gSettings.gridSize, 10.01f);
  EXPECT_EQ(gSettings.startupWindowSize, 100);
  EXPECT_FLOAT_EQ(gGridSize, 10.01f);
}

// The saved bottom colour reaches the widgets that wear it, not only the view.
TEST_F(SettingsTest, LoadedBottomColourIsWornByTheWindowTheSliderAndTheProgressFill) {
  Fl_Double_Window window(200, 100);
  Fl_Progress progress(0, 80, 100, 20);
  Fl_Slider slider(130, 80, 70, 20);
  window.end();
  Fl_Double_Window* oldWindow = gMainWindow;
  Fl_Progress* oldProgress = gProgressBar;
  Fl_Slider* oldSlider = gPointDetailSlider;
  gMainWindow = &window;
  gProgressBar = &progress;
  gPointDetailSlider = &slider;
  std::string text;
  for (int i = 0; i < kRecentFileCount; ++i) text += "/m" + std::to_string(i) + ".ply\n";
  std::string values = kDefaultValueLines;
  values.replace(values.find("Background Color Bottom : 0.3 0.3 0.3"), 37, "Background Color Bottom : 0.1 0.2 0.8");
  writeFile(settingsFilePath(), text + values);
  loadSettings();
  const Fl_Color want = fl_rgb_color(25, 51, 204);
  EXPECT_EQ(window.color(), want);
  EXPECT_EQ(slider.color(), want);
  EXPECT_EQ(progress.selection_color(), want);
  gMainWindow = oldWindow;
  gProgressBar = oldProgress;
  gPointDetailSlider = oldSlider;
}

TEST_F(SettingsTest, CrLfLinesAreRead) {
  std::string text;
  for (int i = 0; i < kRecentFileCount; ++i) text += "/m" + std::to_string(i) + ".ply\r\n";
  std::string values = kDefaultValueLines;
  for (size_t p = 0; (p = values.find('\n', p)) != std::string::npos; p += 2) values.replace(p, 1, "\r\n");
  text += values;
  // Change two values so that reading them shows.
  text.replace(text.find("grid length : 3"), 15, "grid length : 8");
  text.replace(text.find("Background Color Top : 0.7 0.7 0.7"), 35, "Background Color Top : 0.1 0.2 0.3");
  SettingsFileContent c = parseSettingsText(text);
  EXPECT_EQ(c.recent[0], "/m0.ply");
  EXPECT_EQ(c.recent[9], "/m9.ply");
  EXPECT_FLOAT_EQ(c.settings.gridLength, 8);
  EXPECT_FLOAT_EQ(c.settings.backgroundTop[2], 0.3f);
  EXPECT_EQ(c.settings.cubeOn, 1);
}

// Each line alone after ten paths; the expectation is read back from the record.
TEST_F(SettingsTest, ValueLinesAreCheckedOneByOne) {
  struct Case {
    const char* line;
    float SettingsRecord::*floatField;
    int SettingsRecord::*intField;
    double expected;
  } cases[] = {
      {"vertexnormallength:12", &SettingsRecord::vertexNormalLength, nullptr, 12},  // blanks optional
      {"vertex normal length :\t 12.5 trailing", &SettingsRecord::vertexNormalLength, nullptr, 12.5},
      {"Vertex normal length : 12", &SettingsRecord::vertexNormalLength, nullptr, 48},  // case matters
      {"vertex normal length : abc", &SettingsRecord::vertexNormalLength, nullptr, 48},
      {"vertex normal length : -5", &SettingsRecord::vertexNormalLength, nullptr, 48},  // out of range
      {"vertex normal length : 1e300", &SettingsRecord::vertexNormalLength, nullptr, 48},
      {"vertex normal length : nan", &SettingsRecord::vertexNormalLength, nullptr, 48},
      {"vertex normal length : inf", &SettingsRecord::vertexNormalLength, nullptr, 48},
      {"dot size : 0", &SettingsRecord::dotSize, nullptr, 5.5},
      {"animation speed : 0", &SettingsRecord::animationSpeed, nullptr, 0},
      {"animation speed : 361", &SettingsRecord::animationSpeed, nullptr, 0.5},
      {"image to mesh resolution : 0.5", &SettingsRecord::imageToMeshResolution, nullptr, 20},
      {"is cube on : 0.9", nullptr, &SettingsRecord::cubeOn, 0},  // truncated
      {"is cube on : 7", nullptr, &SettingsRecord::cubeOn, 1},
      {"is cube on : -1e40", nullptr, &SettingsRecord::cubeOn, 1},
      {"is grids on : 1", nullptr, &SettingsRecord::gridsOn, 1},
      {"Set Default StartUp Window Theme : 2.7", nullptr, &SettingsRecord::theme, 2},
      {"Set Default StartUp Window Theme : 9", nullptr, &SettingsRecord::theme, 0},
      {"Set Default StartUp Window Size : 19.5", nullptr, &SettingsRecord::startupWindowSize, 19},
      {"Set Default StartUp Window Size : 0", nullptr, &SettingsRecord::startupWindowSize, 0},
      {"Set Default StartUp Window Size : 20", nullptr, &SettingsRecord::startupWindowSize, 100},
      {"Set Default StartUp Window Size : 1e12", nullptr, &SettingsRecord::startupWindowSize, 100},
  };
  std::string paths;
  for (int i = 0; i < kRecentFileCount; ++i) paths += "/p\n";
  for (const Case& c : cases) {
    SettingsFileContent content = parseSettingsText(paths + c.line + "\n");
    double got = c.floatField ? double(content.settings.*c.floatField) : double(content.settings.*c.intField);
    EXPECT_NEAR(got, c.expected, 1e-6) << c.line;
  }
  // A colour with one bad component keeps all three start values.
  SettingsFileContent c = parseSettingsText(paths + "Background Color Bottom : 0.5 2 0.5\n");
  EXPECT_FLOAT_EQ(c.settings.backgroundBottom[0], 0.3f);
  c = parseSettingsText(paths + "Background Color Bottom : 0.5 0.25\n");
  EXPECT_FLOAT_EQ(c.settings.backgroundBottom[0], 0.3f);
}

TEST_F(SettingsTest, GarbageFileLoadsWithFallbacks) {
  std::string garbage;
  unsigned state = 7;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1664525u + 1013904223u;
    garbage += char(state >> 24);
  }
  garbage += "\ngrid length : 9\n";
  garbage += std::string(100000, 'x') + "point size : 3\n";  // a very long line
  writeFile(settingsFilePath(), garbage);
  loadSettings();
  EXPECT_FLOAT_EQ(gSettings.gridLength, 9);
  EXPECT_FLOAT_EQ(gSettings.pointSize, 1.5f);
  EXPECT_FLOAT_EQ(gSettings.vertexNormalLength, 48);
  for (const std::string& path : gRecentFiles) EXPECT_LE(path.size(), 4096u);
}

// The program's own files are opened as every file is: a pipe (or a device) at the path of
// the settings, a help text or a shader source is passed over at once, the settings with a
// line on the error output, and the program starts with its defaults. A read that waited on
// the pipe would hold the start for good: each runs in a forked child, bounded by a minute
// without processor time.
TEST_F(SettingsTest, APipeInPlaceOfTheProgramsOwnFilesIsPassedOverAtOnce) {
  ASSERT_EQ(::mkfifo(settingsFilePath().c_str(), 0600), 0);
  const std::string pipe = root_ + "/ReadMe.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::function<std::string()> read;
    const char* want;
  } cases[] = {
      {"the settings",
       [] {
         gSettings = nonDefaultSettings();
         loadSettings();
         return std::to_string(gSettings.gridSize == 10.01f && gRecentFiles == defaultRecentFiles());
       },
       "1"},
      {"a help text", [pipe] { return std::to_string(textFileLines(pipe).size()); }, "0"},
      {"a help text on a device", [] { return std::to_string(textFileLines("/dev/zero").size()); }, "0"},
      {"a shader source",
       [pipe] {
         std::string text = "stale";
         return std::to_string(readShaderSource(pipe, text)) + text;
       },
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::ChildRun run = testsupport::runInForkedChild(c.read, 60);
    ASSERT_TRUE(run.ended) << "the read waited on the pipe";
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.output, c.want);
  }
}

TEST_F(SettingsTest, FailedSaveKeepsTheOldFileAndSaysSo) {
  writeFile(settingsFilePath(), "old contents\n");
  const std::vector<std::string> before = testsupport::folderNames(root_);
  // The write is cut short part-way (a file-size limit, as a full disk cuts it). The limit
  // leaves room for the captured error output, which goes to a file too.
  constexpr rlim_t kLimit = 200;
  ASSERT_GT(formatSettingsText(gSettings, gRecentFiles).size(), kLimit);
  testing::internal::CaptureStderr();
  {
    testsupport::FileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.set());
    EXPECT_FALSE(saveSettingsFile());
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Settings were not saved: The file is larger than the system allows."), std::string::npos)
      << err;
  EXPECT_EQ(testsupport::readTestFile(settingsFilePath()), "old contents\n");
  EXPECT_EQ(testsupport::folderNames(root_), before);

  // The rename fails (the settings path is a folder): nothing is left behind.
  fs::remove(settingsFilePath());
  fs::create_directory(settingsFilePath());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(saveSettingsFile());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::is_directory(settingsFilePath()));
  EXPECT_EQ(testsupport::folderNames(root_), before);
}

TEST_F(SettingsTest, UnwritableRootNeitherCrashesNorCreatesFiles) {
  // A root below a regular file can neither be read nor written.
  writeFile(root_ + "/plainfile", "x");
  setenv("KELMAR_HOME", (root_ + "/plainfile/KELMAR").c_str(), 1);
  loadSettings();
  EXPECT_EQ(gRecentFiles, defaultRecentFiles());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(saveSettingsFile());
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());

  // A read-only folder (only meaningful when not running with full privileges).
  setenv("KELMAR_HOME", root_.c_str(), 1);
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  if (std::FILE* probe = std::fopen((root_ + "/probe").c_str(), "w")) {
    std::fclose(probe);
    std::remove((root_ + "/probe").c_str());
  } else {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(saveSettingsFile());
    testing::internal::GetCapturedStderr();
  }
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
}

// Tools > Save Settings (its menu item and Shift+S) that cannot save says why in one box and
// keeps the old file; the save at exit says it on the error output only and shows nothing.
TEST_F(SettingsTest, TheSaveSettingsCommandSaysWhyInOneBox) {
  Fl_Group::current(nullptr);
  Fl_Menu_Bar bar(0, 0, 100, 20);
  bar.menu(gMainMenuItems);
  const Fl_Menu_Item* item = bar.find_item("&Tools/Save Settings");
  ASSERT_NE(item, nullptr);
  const std::string home = root_;
  struct Case {
    const char* name;
    std::function<void()> run;  // the command
    std::string root;           // the installation folder
    std::function<void()> target;
    rlim_t sizeLimit;  // 0: none
    const char* reason;
  } cases[] = {
      {"a full disk, from the menu", [&] { item->do_callback(&bar); }, home,
       [&] { fs::create_symlink("/dev/full", settingsFilePath()); }, 0, "There is no space left on the device."},
      {"a write cut short, by Shift+S", [] { handleViewKey('s', kShiftOnly); }, home,
       [&] { writeFile(settingsFilePath(), "old contents\n"); }, 200, "The file is larger than the system allows."},
      {"a file where a folder of the path should be", [] { saveSettingsCommand(); }, home + "/plainfile/KELMAR",
       [&] { writeFile(home + "/plainfile", "x"); }, 0, "The path names a file as a folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsFilePath());
    setenv("KELMAR_HOME", c.root.c_str(), 1);
    c.target();
    const std::string oldFile =
        fs::is_regular_file(settingsFilePath()) ? testsupport::readTestFile(settingsFilePath()) : "";
    for (bool atExit : {false, true}) {
      SCOPED_TRACE(atExit ? "the save at exit" : "the command");
      platform::testing::clearRecords();
      testing::internal::CaptureStderr();
      {
        testsupport::FileSizeLimit limit(c.sizeLimit ? c.sizeLimit : RLIM_INFINITY);
        ASSERT_TRUE(limit.set());
        if (atExit)
          saveSettings();
        else
          c.run();
      }
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find(std::string("Settings were not saved: ") + c.reason), std::string::npos) << err;
      if (atExit) {
        EXPECT_TRUE(platform::testing::messages().empty());
      } else {
        ASSERT_EQ(platform::testing::messages().size(), 1u);
        EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
        // The reason first (a file-size limit's words go on with the room and the limit).
        EXPECT_EQ(platform::testing::messages()[0].text.rfind(std::string("Settings are not saved.\n") + c.reason, 0),
                  0u)
            << platform::testing::messages()[0].text;
      }
      if (!oldFile.empty()) {
        EXPECT_EQ(testsupport::readTestFile(settingsFilePath()), oldFile);
      }
    }
    setenv("KELMAR_HOME", home.c_str(), 1);
  }
  // A save that works shows nothing.
  fs::remove(settingsFilePath());
  platform::testing::clearRecords();
  item->do_callback(&bar);
  EXPECT_TRUE(fs::is_regular_file(settingsFilePath()));
  EXPECT_TRUE(platform::testing::messages().empty());
}

// As a user who may not write the installation folder (root may write anywhere).
TEST_F(SettingsTest, TheSaveSettingsCommandIntoAReadOnlyFolderSaysWhy) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  fs::remove(settingsFilePath());  // no file to write in place of
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  platform::testing::clearRecords();
  testing::internal::CaptureStderr();
  saveSettingsCommand();
  testing::internal::GetCapturedStderr();
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Settings are not saved.\nPermission denied.");
}

TEST_F(SettingsTest, RecentFilesKeepEachPathOnce) {
  RecentFileList list;
  for (int i = 0; i < kRecentFileCount; ++i) list[i] = "/f" + std::to_string(i);
  gRecentFiles = list;
  addRecentFile("/new");
  EXPECT_EQ(gRecentFiles[0], "/new");
  EXPECT_EQ(gRecentFiles[1], "/f0");
  EXPECT_EQ(gRecentFiles[9], "/f8");  // the oldest dropped
  EXPECT_EQ(gCurrentFilePath, "/new");

  // Reopening entry 4 moves it to the front; the others keep their order, none is lost.
  addRecentFile("/f3");
  RecentFileList expected = {"/f3", "/new", "/f0", "/f1", "/f2", "/f4", "/f5", "/f6", "/f7", "/f8"};
  EXPECT_EQ(gRecentFiles, expected);
  addRecentFile("/f3");
  EXPECT_EQ(gRecentFiles, expected);
}

}  // namespace

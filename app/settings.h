// The settings file under the installation root and the ten recent files.
//
// settings.txt holds the ten recent paths (newest first, one per line, an empty entry as
// an empty line), then one "key : value" line per setting. It is read once at start and
// written on exit and by Tools > Save Settings. The values live in the globals of the
// subsystems that use them (view sizes and background colours in view/, the start-up size
// and theme in the main window, the render switches on the toolbar); gSettings mirrors
// them for reading and writing and keeps the one value no subsystem holds yet.
#pragma once

#include "view/view_state.h"  // start values of the display settings

#include <array>
#include <string>

class Fl_Widget;

constexpr int kRecentFileCount = 10;
using RecentFileList = std::array<std::string, kRecentFileCount>;

struct SettingsRecord {
  float vertexNormalLength = kDefaultNormalLength;
  float faceNormalLength = kDefaultNormalLength;
  float dotSize = kDefaultDotSize;
  float pointSize = kDefaultPointSize;
  float axisSize = kDefaultAxisSize;
  float gridSize = kDefaultGridSize;
  float gridLength = kDefaultGridLength;
  float animationSpeed = kDefaultAnimationSpeed;
  float imageToMeshResolution = 20;
  float backgroundTop[3] = {kDefaultBackgroundTopGrey, kDefaultBackgroundTopGrey, kDefaultBackgroundTopGrey};
  float backgroundBottom[3] = {kDefaultBackgroundBottomGrey, kDefaultBackgroundBottomGrey,
                               kDefaultBackgroundBottomGrey};
  // Saved render switches of the toolbar (0 or 1).
  int animateOn = 0;
  int edgesOn = 0;
  int axisOn = 1;
  int smoothOn = 0;
  int hiddenLinesOn = 1;
  int gridsOn = 0;
  int cubeOn = 1;
  int startupWindowSize = 100;  // preset 0..19, 100 = none chosen
  int theme = 0;                // 0 "none", 1 "gtk+", 2 "plastic"
};

extern SettingsRecord gSettings;
// Newest first; the labels of File > Recent Files show these entries.
extern RecentFileList gRecentFiles;
// gCurrentFilePath (core/mesh_model.h) is the last file opened: addRecentFile sets it.

// Reads the settings file (recent files and values) and applies every value; a missing
// file, a missing line or a bad value leaves the start value.
void loadSettings();
// Writes the settings file (to a temporary file renamed over the old one). A failed save
// is reported on standard error, its reason kept in *reason when given, and leaves the old
// file as it was. True when saved.
bool saveSettingsFile(std::string* reason = nullptr);
// The save at exit: a failure is told on standard error only, and the program ends.
void saveSettings();
// Tools > Save Settings (Shift+S): a failed save shows one box with the reason.
void saveSettingsCommand();
// Puts the path first in the recent files; an equal older entry is removed, so a file
// appears once.
void addRecentFile(const std::string& path);

// Callbacks of the ten File > Recent Files items: open entry N (nothing when it is empty).
void openRecentFile0Cb(Fl_Widget* widget, void* data);
void openRecentFile1Cb(Fl_Widget* widget, void* data);
void openRecentFile2Cb(Fl_Widget* widget, void* data);
void openRecentFile3Cb(Fl_Widget* widget, void* data);
void openRecentFile4Cb(Fl_Widget* widget, void* data);
void openRecentFile5Cb(Fl_Widget* widget, void* data);
void openRecentFile6Cb(Fl_Widget* widget, void* data);
void openRecentFile7Cb(Fl_Widget* widget, void* data);
void openRecentFile8Cb(Fl_Widget* widget, void* data);
void openRecentFile9Cb(Fl_Widget* widget, void* data);
// Points the ten menu labels at the current entries again.
void refreshRecentFileMenu();

// ---- The file format, without the globals (also used by the tests) ------------------------

std::string settingsFilePath();
// The sample models of the installation, in the default order.
RecentFileList defaultRecentFiles();

struct SettingsFileContent {
  SettingsRecord settings;
  RecentFileList recent;
};
// Parses the text of a settings file. Values start at the start values and the recent
// entries at the defaults; only lines that parse and hold a value in range change them.
SettingsFileContent parseSettingsText(const std::string& text);
std::string formatSettingsText(const SettingsRecord& settings, const RecentFileList& recent);
// Writes the text to a temporary file beside the path and renames it over the path
// (platform::ReplacingFile). On failure the old file is kept, the temporary file removed
// and the reason returned.
bool replaceFileContents(const std::string& path, const std::string& text, std::string* error);

// Copies gSettings into the globals of the subsystems, and back.
void applySettingsToGlobals();
void collectSettingsFromGlobals();

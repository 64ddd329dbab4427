// Settings file and recent files.
#include "app/settings.h"
#include "app/menu_text.h"

#include "app/main_menu.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/progress.h"
#include "platform/file_reads.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "view/backgrounds.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

SettingsRecord gSettings;
RecentFileList gRecentFiles = defaultRecentFiles();

namespace {

// More than any settings file this program writes; the rest of a larger file is ignored.
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;
// A longer first-ten line is no path this program can open; its entry stays empty.
constexpr std::size_t kMaxPathLength = 4096;

// The sample models of the installation's Samples folder, in the default order.
const char* const kSampleFiles[kRecentFileCount] = {
    "sphere.ply",      "torus.off",    "box.ply",  "scan_points.xyz",  "colored_wave.ply",
    "icosahedron.off", "cylinder.off", "knot.ply", "helix_points.xyz", "cone.off",
};

// ---- Keys --------------------------------------------------------------------------------

// StartupSize: a preset 0..19, or 100 for none chosen.
enum class Kind { Float, Color, Switch, Int, StartupSize };

struct KeyRow {
  const char* key;  // the line's text before the value; a blank matches any white space
  Kind kind;
  double min, max;  // allowed range (Switch and Int: after truncation)
  float* (*floatField)(SettingsRecord&);
  int* (*intField)(SettingsRecord&);
};

#define FLOAT_FIELD(name) [](SettingsRecord& s) -> float* { return &s.name; }, nullptr
#define COLOR_FIELD(name) [](SettingsRecord& s) -> float* { return s.name; }, nullptr
#define INT_FIELD(name) nullptr, [](SettingsRecord& s) -> int* { return &s.name; }

// The value lines in file order, which is also the order in which a line is tried.
const KeyRow kKeys[] = {
    {"vertex normal length : ", Kind::Float, 0.001, 100000, FLOAT_FIELD(vertexNormalLength)},
    {"face normal length : ", Kind::Float, 0.001, 100000, FLOAT_FIELD(faceNormalLength)},
    {"dot size : ", Kind::Float, 0.001, 100000, FLOAT_FIELD(dotSize)},
    {"point size : ", Kind::Float, 0.001, 100000, FLOAT_FIELD(pointSize)},
    {"3d axis size : ", Kind::Float, 0.001, 100000, FLOAT_FIELD(axisSize)},
    {"grid size : ", Kind::Float, 0.01, 100000, FLOAT_FIELD(gridSize)},
    {"grid length : ", Kind::Float, 0.001, 1000000, FLOAT_FIELD(gridLength)},
    {"animation speed : ", Kind::Float, 0, 360, FLOAT_FIELD(animationSpeed)},
    {"image to mesh resolution : ", Kind::Float, 1, 100000, FLOAT_FIELD(imageToMeshResolution)},
    {"Background Color Top : ", Kind::Color, 0, 1, COLOR_FIELD(backgroundTop)},
    {"Background Color Bottom : ", Kind::Color, 0, 1, COLOR_FIELD(backgroundBottom)},
    {"is animate on : ", Kind::Switch, 0, 1, INT_FIELD(animateOn)},
    {"is edges on : ", Kind::Switch, 0, 1, INT_FIELD(edgesOn)},
    {"is 3daxis on : ", Kind::Switch, 0, 1, INT_FIELD(axisOn)},
    {"is smooth on : ", Kind::Switch, 0, 1, INT_FIELD(smoothOn)},
    {"is hiddenlines on : ", Kind::Switch, 0, 1, INT_FIELD(hiddenLinesOn)},
    {"is grids on : ", Kind::Switch, 0, 1, INT_FIELD(gridsOn)},
    {"is cube on : ", Kind::Switch, 0, 1, INT_FIELD(cubeOn)},
    {"Set Default StartUp Window Size : ", Kind::StartupSize, 0, kStartupSizePresetCount - 1, INT_FIELD(startupWindowSize)},
    {"Set Default StartUp Window Theme : ", Kind::Int, 0, 2, INT_FIELD(theme)},
};

#undef FLOAT_FIELD
#undef COLOR_FIELD
#undef INT_FIELD

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Matches the key at the start of the line; a blank of the key matches any run of white
// space, none included; other characters must be equal, case included. Returns the
// position after the key, or npos.
std::size_t matchKey(const std::string& line, const char* key) {
  std::size_t pos = 0;
  for (const char* k = key; *k; ++k) {
    if (*k == ' ') {
      while (pos < line.size() && isBlank(line[pos])) ++pos;
    } else {
      if (pos >= line.size() || line[pos] != *k) return std::string::npos;
      ++pos;
    }
  }
  return pos;
}

// Reads one number after optional white space ("+" allowed); false when none is there.
bool readNumber(const std::string& line, std::size_t& pos, double& value) {
  while (pos < line.size() && isBlank(line[pos])) ++pos;
  if (pos < line.size() && line[pos] == '+') ++pos;
  const char* first = line.data() + pos;
  const char* last = line.data() + line.size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || !std::isfinite(value)) return false;
  pos += static_cast<std::size_t>(end - first);
  return true;
}

bool inRange(double v, double min, double max) { return v >= min && v <= max; }

// Integer settings: the number truncated, then one of the allowed values.
bool acceptInteger(const KeyRow& row, double value, int& out) {
  double t = std::trunc(value);
  if (row.kind == Kind::StartupSize && t == kNoStartupSize) {
    out = kNoStartupSize;
    return true;
  }
  if (!inRange(t, row.min, row.max)) return false;
  out = static_cast<int>(t);
  return true;
}

// Applies the first key that matches the line and yields a valid value.
void parseValueLine(const std::string& line, SettingsRecord& s) {
  for (const KeyRow& row : kKeys) {
    std::size_t pos = matchKey(line, row.key);
    if (pos == std::string::npos) continue;
    int count = row.kind == Kind::Color ? 3 : 1;
    double values[3] = {};
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) ok = readNumber(line, pos, values[i]);
    if (!ok) continue;  // as if this key had not matched
    if (row.kind == Kind::Float || row.kind == Kind::Color) {
      bool valid = true;
      for (int i = 0; i < count; ++i) valid = valid && inRange(values[i], row.min, row.max);
      if (valid) {
        float* field = row.floatField(s);
        for (int i = 0; i < count; ++i) field[i] = static_cast<float>(values[i]);
      }
    } else {
      int v = 0;
      if (acceptInteger(row, values[0], v)) *row.intField(s) = v;
    }
    return;
  }
}

bool isValueLine(const std::string& line) {
  for (const KeyRow& row : kKeys)
    if (matchKey(line, row.key) != std::string::npos) return true;
  return false;
}

// "%.5g" in the "C" locale, whatever the program's locale.
std::string formatFloat(float value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                 std::chars_format::general, 5);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

RecentFileList gRecentFileLabels;

void openRecentFile(int index) {
  if (index < 0 || index >= kRecentFileCount || gRecentFiles[index].empty()) return;
  // A copy: the open puts the path first and so changes the list while it runs.
  std::string path = gRecentFiles[index];
  openMeshAndRemember(path.c_str());
}

}  // namespace

// ---- The file format -----------------------------------------------------------------------

std::string settingsFilePath() { return platform::installPath("C:\\KELMAR\\settings.txt"); }

RecentFileList defaultRecentFiles() {
  RecentFileList list;
  for (int i = 0; i < kRecentFileCount; ++i)
    list[i] = platform::installPath(std::string("C:\\KELMAR\\Samples\\") + kSampleFiles[i]);
  return list;
}

SettingsFileContent parseSettingsText(const std::string& text) {
  SettingsFileContent content;
  content.recent = defaultRecentFiles();
  std::size_t start = 0;
  int lineNumber = 0;
  bool pathsEnded = false;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lineNumber < kRecentFileCount && !pathsEnded) {
      if (isValueLine(line)) {
        // The paths end early: this entry is emptied, the later ones keep the defaults.
        content.recent[lineNumber] = "";
        pathsEnded = true;
      } else {
        content.recent[lineNumber] = line.size() <= kMaxPathLength ? line : std::string();
        ++lineNumber;
        continue;
      }
    }
    parseValueLine(line, content.settings);
  }
  // A file of fewer than ten lines: the entry where it ended is emptied.
  if (!pathsEnded && lineNumber < kRecentFileCount && !text.empty()) content.recent[lineNumber] = "";
  return content;
}

std::string formatSettingsText(const SettingsRecord& s, const RecentFileList& recent) {
  std::string out;
  for (const std::string& path : recent) {
    // A line end inside a path would shift every later line.
    std::string line = path.substr(0, path.find_first_of("\r\n"));
    out += line;
    out += '\n';
  }
  SettingsRecord copy = s;
  for (const KeyRow& row : kKeys) {
    out += row.key;
    switch (row.kind) {
      case Kind::Float:
        out += formatFloat(*row.floatField(copy));
        break;
      case Kind::Color: {
        const float* c = row.floatField(copy);
        out += formatFloat(c[0]) + " " + formatFloat(c[1]) + " " + formatFloat(c[2]);
        break;
      }
      case Kind::Switch:
      case Kind::Int:
      case Kind::StartupSize:
        out += std::to_string(*row.intField(copy));
        break;
    }
    out += '\n';
  }
  return out;
}

bool replaceFileContents(const std::string& path, const std::string& text, std::string* error) {
  platform::ReplacingFile file(path);
  if (file.commit(file.write(text.data(), text.size()))) return true;
  if (error) {
    *error = platform::writeErrorText(file.error());
    if (error->empty()) *error = "The file " + platform::shownPath(path) + " could not be written.";
  }
  return false;
}

// ---- The globals ---------------------------------------------------------------------------

namespace {
struct SwitchBinding {
  int SettingsRecord::*field;
  int index;
};
const SwitchBinding kSavedSwitches[] = {
    {&SettingsRecord::animateOn, kSwitchAnimate},         {&SettingsRecord::edgesOn, kSwitchEdges},
    {&SettingsRecord::axisOn, kSwitch3DAxis},             {&SettingsRecord::smoothOn, kSwitchSmooth},
    {&SettingsRecord::hiddenLinesOn, kSwitchHiddenLines}, {&SettingsRecord::gridsOn, kSwitchGrids},
    {&SettingsRecord::cubeOn, kSwitchCube},
};

struct FloatBinding {
  float SettingsRecord::*field;
  float* global;
};
const FloatBinding kSavedFloats[] = {
    {&SettingsRecord::vertexNormalLength, &gVertexNormalLength},
    {&SettingsRecord::faceNormalLength, &gFaceNormalLength},
    {&SettingsRecord::dotSize, &gDotSize},
    {&SettingsRecord::pointSize, &gPointSize},
    {&SettingsRecord::axisSize, &gAxisSize},
    {&SettingsRecord::gridSize, &gGridSize},
    {&SettingsRecord::gridLength, &gGridLength},
    {&SettingsRecord::animationSpeed, &gAnimationSpeed},
};
}  // namespace

void applySettingsToGlobals() {
  for (const FloatBinding& b : kSavedFloats) *b.global = gSettings.*b.field;
  for (int i = 0; i < 3; ++i) {
    gBackgroundTopColor[i] = gSettings.backgroundTop[i];
    gBackgroundBottomColor[i] = gSettings.backgroundBottom[i];
  }
  // The bottom colour is also the main window's, the point-detail slider's and the
  // progress fill's.
  applyBackgroundColorToWidgets(gBackgroundBottomColor[0], gBackgroundBottomColor[1], gBackgroundBottomColor[2]);
  // Only the switch states: the animation itself is not started here.
  for (const SwitchBinding& b : kSavedSwitches) setToolbarSwitch(b.index, gSettings.*b.field);
  gStartupWindowSize = gSettings.startupWindowSize;
  gTheme = gSettings.theme;
}

void collectSettingsFromGlobals() {
  for (const FloatBinding& b : kSavedFloats) gSettings.*b.field = *b.global;
  for (int i = 0; i < 3; ++i) {
    gSettings.backgroundTop[i] = gBackgroundTopColor[i];
    gSettings.backgroundBottom[i] = gBackgroundBottomColor[i];
  }
  // Without a toolbar (no window yet) the values read from the file are kept.
  for (const SwitchBinding& b : kSavedSwitches)
    if (gToolbarButtons[b.index]) gSettings.*b.field = toolbarSwitchOn(b.index);
  gSettings.startupWindowSize = gStartupWindowSize;
  gSettings.theme = gTheme;
}

// ---- Commands ------------------------------------------------------------------------------

void loadSettings() {
  // Opened as every file is: a pipe, a device or a folder at the settings' path is skipped
  // with a line saying so (the program starts with the defaults), and never waited on.
  std::string text, reason;
  if (!platform::readOwnFile(settingsFilePath(), kMaxSettingsFileBytes, text, &reason) && !reason.empty())
    std::fprintf(stderr, "Settings were not read: %s The defaults are used.\n", reason.c_str());
  SettingsFileContent content = parseSettingsText(text);
  gSettings = content.settings;
  gRecentFiles = content.recent;
  applySettingsToGlobals();
  refreshRecentFileMenu();
}

namespace {
bool writeSettingsText(const std::string& text, std::string* reason) {
  std::string error;
  if (replaceFileContents(settingsFilePath(), text, &error)) return true;
  std::fprintf(stderr, "Settings were not saved: %s The previous settings file is kept.\n", error.c_str());
  if (reason) *reason = error;
  return false;
}
}  // namespace

bool saveSettingsFile(std::string* reason) {
  collectSettingsFromGlobals();
  return writeSettingsText(formatSettingsText(gSettings, gRecentFiles), reason);
}

void saveSettings() { saveSettingsFile(); }

void saveSettingsCommand() {
  collectSettingsFromGlobals();
  const std::string text = formatSettingsText(gSettings, gRecentFiles);
  std::string reason;
  bool saved = false;
  // The window keeps answering while the file is written.
  saveWhileWindowAnswers([&] { saved = writeSettingsText(text, &reason); });
  if (saved) return;
  // The user asked for the save: the box says it did not happen, and why (a settings file
  // that was there is kept as it was).
  platform::showMessage("Error", "Settings are not saved.\n" + reason, platform::MessageIcon::Error);
}

void addRecentFile(const std::string& path) {
  gCurrentFilePath = path;
  // Drop an equal older entry, else the oldest; everything before it moves down one.
  int drop = kRecentFileCount - 1;
  for (int i = 0; i < kRecentFileCount; ++i)
    if (gRecentFiles[i] == path) {
      drop = i;
      break;
    }
  for (int i = drop; i > 0; --i) gRecentFiles[i] = std::move(gRecentFiles[i - 1]);
  gRecentFiles[0] = path;
  refreshRecentFileMenu();
}

void refreshRecentFileMenu() {
  for (int i = 0; i < kRecentFileCount; ++i) {
    gRecentFileLabels[i] = drawnAsWritten(gRecentFiles[i]);
    setRecentFileMenuLabel(i, gRecentFileLabels[i].c_str());
  }
}

void openRecentFile0Cb(Fl_Widget*, void*) { openRecentFile(0); }
void openRecentFile1Cb(Fl_Widget*, void*) { openRecentFile(1); }
void openRecentFile2Cb(Fl_Widget*, void*) { openRecentFile(2); }
void openRecentFile3Cb(Fl_Widget*, void*) { openRecentFile(3); }
void openRecentFile4Cb(Fl_Widget*, void*) { openRecentFile(4); }
void openRecentFile5Cb(Fl_Widget*, void*) { openRecentFile(5); }
void openRecentFile6Cb(Fl_Widget*, void*) { openRecentFile(6); }
void openRecentFile7Cb(Fl_Widget*, void*) { openRecentFile(7); }
void openRecentFile8Cb(Fl_Widget*, void*) { openRecentFile(8); }
void openRecentFile9Cb(Fl_Widget*, void*) { openRecentFile(9); }

// The program-wide key table: the keys the 3D view takes while it has the focus (camera
// steps, the toolbar switches, the view presets) and the menu shortcuts of File, Tools and
// 2D, which the menu bar does not see while the view has the focus.
#include "app/key_table.h"

#include "app/main_window.h"
#include "app/settings.h"
#include "app/system_properties.h"
#include "app/startup.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "formats/export_dispatch.h"
#include "formats/import_commands.h"
#include "scanning/image_filters.h"
#include "view/backgrounds.h"
#include "view/presets.h"
#include "view/screenshots.h"
#include "view/view_state.h"

#include <FL/Fl_Check_Button.H>

#include <cctype>

namespace {

void toggleSwitch(int index) { setToolbarSwitch(index, toolbarSwitchOn(index) ? 0 : 1); }

struct KeyRow {
  char key;  // lower case; digits as they are
  ViewModifiers modifiers;
  const char* help;  // what the key does, for the Help > Keyboard Shortcuts picture
  void (*action)();  // null: the command is not part of this build yet
};

template <int Index>
void toggleRow() {
  toggleSwitch(Index);
}


void toggleMaximizeRow() {
  const bool maximized = gMaximizeButton && gMaximizeButton->value();
  if (maximized)
    restoreDefaultWindowSize();
  else
    maximizeMainWindow();
}

const KeyRow kKeyRows[] = {
    {'a', kNoModifier, "Turn the model left", [] { gViewRotY -= 1; }},
    {'d', kNoModifier, "Turn the model right", [] { gViewRotY += 1; }},
    {'w', kNoModifier, "Tilt the model up", [] { gViewRotX -= 1; }},
    {'s', kNoModifier, "Tilt the model down", [] { gViewRotX += 1; }},
    {'p', kNoModifier, "Points on/off", toggleRow<kSwitchPoints>},
    {'e', kNoModifier, "Border edges on/off", toggleRow<kSwitchEdges>},
    {'l', kNoModifier, "Wireframe on/off", toggleRow<kSwitchWireframe>},
    {'r', kNoModifier, "Turntable animation on/off", [] { toggleAnimationCb(nullptr, nullptr); }},
    {'r', kShiftOnly, "Reverse the turntable", [] { gAnimationDirection = -gAnimationDirection; }},
    {'g', kNoModifier, "Grids on/off", toggleRow<kSwitchGrids>},
    {'h', kNoModifier, "Hidden lines on/off", toggleRow<kSwitchHiddenLines>},
    {'b', kNoModifier, "Bounding box on/off", toggleRow<kSwitchBoundingBox>},
    {'t', kNoModifier, "Dots on/off", toggleRow<kSwitchDots>},
    {'m', kNoModifier, "Mesh on/off", toggleRow<kSwitchMesh>},
    {'c', kNoModifier, "Cube on/off", toggleRow<kSwitchCube>},
    {'o', kNoModifier, "Perspective/parallel view", [] { gParallelProjection = !gParallelProjection; }},
    {'0', kNoModifier, "Reset view", resetViewPreset},
    {'1', kNoModifier, "Top view", setTopView},
    {'2', kNoModifier, "Bottom view", setBottomView},
    {'3', kNoModifier, "Front view", setFrontView},
    {'4', kNoModifier, "Back view", setBackView},
    {'5', kNoModifier, "Right view", setRightView},
    {'6', kNoModifier, "Left view", setLeftView},
    // The menu shortcuts of File, Tools and 2D, which the menu bar does not see while the
    // view has the focus.
    {'n', kAltOnly, "New project", [] { newProjectCb(nullptr, nullptr); }},
    {'i', kAltOnly, "Import a model", [] { importMeshCb(nullptr, nullptr); }},
    {'o', kAltOnly, "Import without barycenter", [] { importWithoutBarycenterCb(nullptr, nullptr); }},
    {'a', kAltOnly, "Append a model", [] { appendMeshCb(nullptr, nullptr); }},
    {'r', kAltOnly, "Reload the model", [] { reloadMeshCb(nullptr, nullptr); }},
    {'x', kAltOnly, "Export the model", [] { exportMeshCb(nullptr, nullptr); }},
    {'s', kAltOnly, "Save a screenshot", [] { saveScreenshotCb(); }},
    {'s', kShiftOnly, "Save settings", saveSettingsCommand},
    {'p', kAltOnly, "Options", [] { showSystemPropertiesDialog(nullptr, nullptr); }},
    {'q', kAltOnly, "Exit", [] { exitApplicationCb(nullptr, nullptr); }},
    {'w', kAltOnly, "Screen as desktop wallpaper", [] { setScreenAsWallpaperCb(); }},
    {'b', kAltOnly, "Image as background", setImageAsBackground},
    {'v', kShiftOnly, "Screen as background", [] { setScreenAsBackgroundCb(); }},
    {'u', kAltOnly, "Unload background image", clearBackgroundImage},
    {'z', kShiftOnly, "Revert to original image", revertToOriginalImage},
    {'9', kAltOnly, "Save filtered image", saveFilteredImage},
    {'f', kAltOnly, "Maximize/default size", toggleMaximizeRow},
};

}  // namespace

bool handleViewKey(unsigned char key, ViewModifiers modifiers) {
  const char folded = static_cast<char>(std::tolower(key));
  for (const KeyRow& row : kKeyRows) {
    if (row.key != folded || row.modifiers != modifiers) continue;
    if (row.action) row.action();
    return true;
  }
  return false;
}

std::vector<KeyHelpRow> keyboardShortcutRows() {
  std::vector<KeyHelpRow> rows;
  for (const KeyRow& row : kKeyRows) {
    if (!row.action) continue;
    std::string key;
    if (row.modifiers == kShiftOnly) key = "Shift+";
    if (row.modifiers == kAltOnly) key = "Alt+";
    key += static_cast<char>(std::toupper(static_cast<unsigned char>(row.key)));
    rows.push_back({key, row.help});
  }
  return rows;
}

void installKeyTable() { gViewKeyHandler = handleViewKey; }

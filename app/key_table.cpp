// The program-wide key table: the keys the 3D view takes while it has the focus (camera
// steps, the toolbar switches, the view presets) and the menu shortcuts of File, Tools and
// 2D, which the menu bar does not see while the view has the focus.
#include "app/key_table.h"

#include "app/main_window.h"
#include "app/settings.h"
#include "app/startup.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "formats/export_dispatch.h"
#include "formats/import_commands.h"
#include "view/presets.h"
#include "view/view_state.h"

#include <FL/Fl_Check_Button.H>

#include <cctype>

namespace {

void toggleSwitch(int index) { setToolbarSwitch(index, toolbarSwitchOn(index) ? 0 : 1); }

struct KeyRow {
  char key;  // lower case; digits as they are
  ViewModifiers modifiers;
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
    {'a', kNoModifier, [] { gViewRotY -= 1; }},
    {'d', kNoModifier, [] { gViewRotY += 1; }},
    {'w', kNoModifier, [] { gViewRotX -= 1; }},
    {'s', kNoModifier, [] { gViewRotX += 1; }},
    {'p', kNoModifier, toggleRow<kSwitchPoints>},
    {'e', kNoModifier, toggleRow<kSwitchEdges>},
    {'l', kNoModifier, toggleRow<kSwitchWireframe>},
    {'r', kNoModifier, [] { toggleAnimationCb(nullptr, nullptr); }},
    {'r', kShiftOnly, [] { gAnimationDirection = -gAnimationDirection; }},
    {'g', kNoModifier, toggleRow<kSwitchGrids>},
    {'h', kNoModifier, toggleRow<kSwitchHiddenLines>},
    {'b', kNoModifier, toggleRow<kSwitchBoundingBox>},
    {'t', kNoModifier, toggleRow<kSwitchDots>},
    {'m', kNoModifier, toggleRow<kSwitchMesh>},
    {'c', kNoModifier, toggleRow<kSwitchCube>},
    {'o', kNoModifier, [] { gParallelProjection = !gParallelProjection; }},
    {'0', kNoModifier, resetViewPreset},
    {'1', kNoModifier, setTopView},
    {'2', kNoModifier, setBottomView},
    {'3', kNoModifier, setFrontView},
    {'4', kNoModifier, setBackView},
    {'5', kNoModifier, setRightView},
    {'6', kNoModifier, setLeftView},
    // The menu shortcuts of File, Tools and 2D, which the menu bar does not see while the
    // view has the focus.
    {'n', kAltOnly, [] { newProjectCb(nullptr, nullptr); }},
    {'i', kAltOnly, [] { importMeshCb(nullptr, nullptr); }},
    {'o', kAltOnly, [] { importWithoutBarycenterCb(nullptr, nullptr); }},
    {'a', kAltOnly, [] { appendMeshCb(nullptr, nullptr); }},
    {'r', kAltOnly, [] { reloadMeshCb(nullptr, nullptr); }},
    {'x', kAltOnly, [] { exportMeshCb(nullptr, nullptr); }},
    {'s', kAltOnly, nullptr /* File > Save Screenshot */},
    {'s', kShiftOnly, saveSettings},
    {'p', kAltOnly, nullptr /* Tools > Options */},
    {'q', kAltOnly, [] { exitApplicationCb(nullptr, nullptr); }},
    {'w', kAltOnly, nullptr /* Set Current Screen As Desktop Wallpaper */},
    {'b', kAltOnly, nullptr /* Set Current Image As Background */},
    {'v', kShiftOnly, nullptr /* Set Current Screen As Background */},
    {'u', kAltOnly, nullptr /* Unload Background Image */},
    {'z', kShiftOnly, nullptr /* Revert to Original Image */},
    {'9', kAltOnly, nullptr /* Save Image with Applied Filter */},
    {'f', kAltOnly, toggleMaximizeRow},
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

void installKeyTable() { gViewKeyHandler = handleViewKey; }

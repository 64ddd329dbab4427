// The program-wide key table of the 3D view: a row per key and modifier set, with the
// camera steps, the toolbar switches, the view presets and the menu shortcuts the view
// repeats while it has the focus.
#pragma once

#include "view/view_input.h"

#include <string>
#include <vector>

// Runs the action of the key (compared without regard to letter case) and modifiers; true
// when the combination has a row (even one whose command does nothing yet).
bool handleViewKey(unsigned char key, ViewModifiers modifiers);
// Makes the table the view's key handler (connectSubsystems calls it).
void installKeyTable();

// The rows that run a command in this build, as the Help pictures list them: the key with
// its modifier ("Alt+Q", "Shift+R", "G") and what it does.
struct KeyHelpRow {
  std::string key;
  std::string help;
};
std::vector<KeyHelpRow> keyboardShortcutRows();

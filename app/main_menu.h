// The main menu bar: the static menu tree (gMainMenuItems) and menuBarCb, the dispatcher
// of the items that have no callback of their own (it acts on the picked item's label).
// An item is active only when it runs a real command: its own callback, or an action in
// the dispatcher's table. Every other item is shown deactivated until its command exists.
#pragma once

#include <FL/Enumerations.H>

class Fl_Menu_Bar;
class Fl_Menu_Item;
class Fl_Widget;

// The menu tree in the toolkit's flat layout (a submenu's items follow its title and end
// with an empty record).
extern Fl_Menu_Item gMainMenuItems[];

// The shortcut of File > Exit.
constexpr int kExitShortcut = FL_ALT + 'q';

// Gives the menu bar the program's menu tree, its dispatcher callback and the recent
// file labels, and deactivates the items that have no command yet.
void installMainMenu(Fl_Menu_Bar* bar);

// Callback of the menu bar: runs the action of the picked item's label.
void menuBarCb(Fl_Widget* widget, void* data);

// True when picking the item runs a command (its own callback or a dispatcher action).
bool menuItemHasCommand(const Fl_Menu_Item& item);

// Number of the item among File > Recent Files (0..9), or -1.
int recentFileMenuIndex(const Fl_Menu_Item& item);
// Shows the text as the label of recent-file item i (the menu keeps the pointer).
void setRecentFileMenuLabel(int i, const char* text);

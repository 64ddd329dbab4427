// Menu and choice items that show their text as written. The toolkit reads marks in an
// item's text: add() takes '/' as a submenu path, '\' as an escape and a leading '_' as a
// divider; drawing takes '&' as the mark of an underlined shortcut letter and '@' as the start
// of a symbol. Every item the program builds from a text of its own or from a path (a choice's
// rows, a recent file) goes through here, so "Video / Image File..." stays one row and
// "R&D/scan.ply" shows its '&'. Reads and writes no globals.
#pragma once

#include <FL/Fl_Widget.H>

#include <string>

class Fl_Menu_;
struct Fl_Menu_Item;

// The label an item stores to be drawn as `text` ('&' and '@' doubled).
std::string drawnAsWritten(const std::string& text);
// The text an item's stored label shows (the inverse of drawnAsWritten; empty for none).
std::string writtenText(const char* label);
std::string writtenText(const Fl_Menu_Item* item);

// Adds one row to the end of the menu (never a submenu) that shows `text` as written;
// returns its index in the menu.
int addLiteralItem(Fl_Menu_* menu, const std::string& text, Fl_Callback* callback = nullptr, void* data = nullptr,
                   int flags = 0);

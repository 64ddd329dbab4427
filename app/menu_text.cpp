// Menu and choice items that show their text as written (see menu_text.h).
#include "app/menu_text.h"

#include <FL/Fl_Menu_.H>
#include <FL/Fl_Menu_Item.H>

std::string drawnAsWritten(const std::string& text) {
  std::string label;
  label.reserve(text.size() + 4);
  for (char c : text) {
    label += c;
    if (c == '&' || c == '@') label += c;
  }
  return label;
}

std::string writtenText(const char* label) {
  std::string text;
  if (!label) return text;
  for (const char* p = label; *p; ++p) {
    text += *p;
    if ((*p == '&' || *p == '@') && p[1] == *p) ++p;
  }
  return text;
}

std::string writtenText(const Fl_Menu_Item* item) { return writtenText(item ? item->label() : nullptr); }

int addLiteralItem(Fl_Menu_* menu, const std::string& text, Fl_Callback* callback, void* data, int flags) {
  // add() splits at '/', drops a leading '_' and reads "\x" as x: every one of those
  // characters is given to it escaped, so the row's label is the drawn form whole.
  std::string path;
  for (char c : drawnAsWritten(text)) {
    if (c == '/' || c == '\\' || (c == '_' && path.empty())) path += '\\';
    path += c;
  }
  return menu->add(path.c_str(), 0, callback, data, flags & ~FL_SUBMENU);
}

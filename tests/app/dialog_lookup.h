// Finding what a person would click in the tests of the tool dialogs: a main-menu item by
// its submenu and the start of its label, a dialog's child by its label.
#pragma once

#include "app/main_menu.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>

#include <string>

namespace testsupport {

// The item of the submenu whose label starts with the text (labels may be padded); null
// when there is none.
inline const Fl_Menu_Item* submenuItem(const std::string& submenu, const std::string& label) {
  // The flat menu array: find the submenu title, then walk its items to the end marker.
  const Fl_Menu_Item* m = gMainMenuItems;
  int depth = 0;
  for (; depth >= 0; ++m) {
    if (!m->text) {
      --depth;
    } else if (m->flags & FL_SUBMENU) {
      if (std::string(m->text) == submenu) break;
      ++depth;
    }
  }
  if (depth < 0) return nullptr;
  for (++m; m->text; ++m)
    if (std::string(m->text).rfind(label, 0) == 0) return m;
  return nullptr;
}

// The child of the dialog that shows the label (null when there is none).
inline Fl_Widget* childLabelled(Fl_Double_Window* w, const std::string& label) {
  for (int i = 0; i < w->children(); ++i)
    if (w->child(i)->label() && label == w->child(i)->label()) return w->child(i);
  return nullptr;
}

}  // namespace testsupport

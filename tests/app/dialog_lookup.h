// Finding what a person would click in the tests of the tool dialogs: a main-menu item by
// its submenu and the start of its label, a dialog's child by its label.
#pragma once

#include "app/main_menu.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The Triangulate item of the Rendering menu (not the batch list's Triangulate).
inline const Fl_Menu_Item* triangulateItem(const std::string& label) {
  std::vector<std::string> titles;
  for (const Fl_Menu_Item* m = gMainMenuItems;; ++m) {
    if (!m->text) {
      if (titles.empty()) return nullptr;
      titles.pop_back();
      continue;
    }
    if (m->flags & FL_SUBMENU) {
      titles.push_back(m->text);
      continue;
    }
    if (titles.size() == 2 && titles[0] == "&Rendering" && titles[1].rfind("&Triangulate", 0) == 0 &&
        label == m->text)
      return m;
  }
}

// The child of the dialog that shows the label (null when there is none).
inline Fl_Widget* childLabelled(Fl_Double_Window* w, const std::string& label) {
  for (int i = 0; i < w->children(); ++i)
    if (w->child(i)->label() && label == w->child(i)->label()) return w->child(i);
  return nullptr;
}

// What a dialog's spinner should show: label above the field at (x, y) (110 x 24 unless
// given), value, range, step, format and tooltip.
struct SpinnerExpectation {
  const char* label;
  int x, y;
  double value, minimum, maximum, step;
  const char* format;
  const char* tooltip;
  int width = 110, height = 24;
};

inline void expectSpinner(Fl_Spinner* s, Fl_Double_Window* w, const SpinnerExpectation& c, int labelSize) {
  SCOPED_TRACE(c.label);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->window(), w);
  EXPECT_EQ(std::string(s->label()), c.label);
  EXPECT_EQ(s->x(), c.x);
  EXPECT_EQ(s->y(), c.y);
  EXPECT_EQ(s->w(), c.width);
  EXPECT_EQ(s->h(), c.height);
  EXPECT_EQ(s->labelsize(), labelSize);
  EXPECT_DOUBLE_EQ(s->value(), c.value);
  EXPECT_DOUBLE_EQ(s->minimum(), c.minimum);
  EXPECT_DOUBLE_EQ(s->maximum(), c.maximum);
  EXPECT_DOUBLE_EQ(s->step(), c.step);
  EXPECT_EQ(std::string(s->format()), c.format);
  EXPECT_EQ(std::string(s->tooltip()), c.tooltip);
}

// A dialog's spinner (through the global that holds it) and what it should show.
struct SpinnerCase {
  Fl_Spinner** spinner;
  SpinnerExpectation shows;
};

inline void expectSpinner(const SpinnerCase& c, Fl_Double_Window* w, int labelSize = 12) {
  expectSpinner(*c.spinner, w, c.shows, labelSize);
}

}  // namespace testsupport

// Menu and choice rows as a person reads them. The toolkit's add() makes a '/' a submenu
// path, and drawing makes "&x" an underlined x (the '&' hidden) and an '@' the start of a
// symbol. Every row of every menu and choice of the program shows the text it was written
// with: "Video / Image File..." is one row, a recent file "R&D/scan@2.ply" shows whole, and
// only the main menu's own items underline their first letter (their Alt key).
#include "app/menu_text.h"
#include "app/main_menu.h"
#include "app/settings.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/window_state.h"
#include "tests/app/program_windows.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

// What the toolkit draws for a row's label (one line, symbols on, shortcut marks on), as
// text. The marks it takes are spelled out, so a row that takes one differs from the text
// written: "{symbol}" for a symbol, "^" before an underlined letter, "{cut}" where an '@'
// ends the drawn text.
std::string drawnText(const char* label) {
  std::string out;
  if (!label) return out;
  const std::string s = label;
  std::size_t i = 0, end = s.size();
  // A label that starts with "@name" draws that symbol first (up to a blank).
  if (s.size() > 1 && s[0] == '@' && s[1] != '@') {
    out += "{symbol}";
    while (i < s.size() && s[i] != ' ') ++i;
    if (i < s.size()) ++i;
  }
  // From its last '@' on, unless that follows another '@', a label ends in a symbol.
  const std::size_t last = s.rfind('@');
  std::string trailing;
  if (last != std::string::npos && last > i + 1 && s[last - 1] != '@') {
    end = last;
    trailing = "{symbol}";
  }
  for (std::size_t k = i; k < end; ++k) {
    const char c = s[k];
    if (c == '&' && k + 1 < s.size()) {
      if (s[k + 1] == '&') {
        out += '&';
        ++k;
      } else {
        out += '^';
      }
    } else if (c == '@') {
      if (k + 1 < s.size() && s[k + 1] != '@') {
        out += "{cut}";
        break;
      }
      out += '@';
      ++k;
    } else {
      out += c;
    }
  }
  return out + trailing;
}

// The rows of a menu at its top level, submenu titles included (their items are not rows).
std::vector<const Fl_Menu_Item*> topRows(const Fl_Menu_* menu) {
  std::vector<const Fl_Menu_Item*> rows;
  for (const Fl_Menu_Item* m = menu->menu(); m && m->text; m = m->next()) rows.push_back(m);
  return rows;
}

void collectMenus(Fl_Group* g, std::vector<Fl_Menu_*>& out) {
  for (int i = 0; i < g->children(); ++i) {
    Fl_Widget* w = g->child(i);
    if (auto* menu = dynamic_cast<Fl_Menu_*>(w)) out.push_back(menu);
    if (Fl_Group* inner = w->as_group()) collectMenus(inner, out);
  }
}

// The rows of a choice (or any menu but the main menu bar) that do not show their text as
// written: a row that opens a submenu, or one that underlines a letter or draws a symbol.
std::vector<std::string> rowFaults(const Fl_Menu_* menu) {
  std::vector<std::string> faults;
  const int size = menu->size();
  for (int i = 0; i + 1 < size; ++i) {
    const Fl_Menu_Item& item = menu->menu()[i];
    if (!item.text) continue;
    const std::string drawn = drawnText(item.text);
    if (item.flags & (FL_SUBMENU | FL_SUBMENU_POINTER)) faults.push_back("\"" + drawn + "\" opens a submenu");
    if (drawn != writtenText(&item)) faults.push_back("\"" + writtenText(&item) + "\" is drawn as \"" + drawn + "\"");
  }
  return faults;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += "\n  " + l;
  return all;
}

// Texts that hold every character the toolkit reads as a mark, where it reads it.
const char* const kMarkedTexts[] = {
    "Video / Image File...",
    "/usr/share/scan.ply",
    "Load/Unload",
    "R&D",
    "Save & Exit",
    "&&",
    "C:\\KELMAR\\Samples",
    "_underscore first",
    "@circle",
    "scan@2.ply",
    "@",
    "a | b",
    "Trailing &",
    "x@@y",
};

TEST(MenuTextTest, ARowShowsItsTextAsWrittenWhateverMarksItHolds) {
  Fl_Group::current(nullptr);
  Fl_Choice choice(0, 0, 200, 25);
  choice.when(FL_WHEN_RELEASE | FL_WHEN_NOT_CHANGED);
  int callbacks = 0;
  for (const char* text : kMarkedTexts)
    addLiteralItem(
        &choice, text, [](Fl_Widget*, void* count) { ++*static_cast<int*>(count); }, &callbacks);
  const std::vector<const Fl_Menu_Item*> rows = topRows(&choice);
  ASSERT_EQ(rows.size(), std::size(kMarkedTexts)) << "one row per text, no submenu";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(kMarkedTexts[i]);
    EXPECT_FALSE(rows[i]->flags & FL_SUBMENU);
    EXPECT_FALSE(rows[i]->flags & FL_MENU_DIVIDER);
    EXPECT_EQ(drawnText(rows[i]->label()), kMarkedTexts[i]);
    EXPECT_EQ(writtenText(rows[i]), kMarkedTexts[i]);
    // Picking the row runs its own callback.
    const int before = callbacks;
    choice.picked(rows[i]);
    EXPECT_EQ(callbacks, before + 1);
    EXPECT_EQ(choice.mvalue(), rows[i]);
  }
  // The form stored for a label drawn as written comes back whole.
  for (const char* text : kMarkedTexts) EXPECT_EQ(writtenText(drawnAsWritten(text).c_str()), text);
}

class MenuRowsTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the menu rows are looked at in the real windows (set DISPLAY)";
    ModelTest::SetUp();
    testsupport::ensureMainWindow();
    testsupport::setUnitCubeModel();
    gModelLoaded = 1;
  }
};

TEST_F(MenuRowsTest, EveryChoiceOfEveryWindowShowsItsRowsAsWritten) {
  int choices = 0;
  testsupport::forEachProgramWindow([&](Fl_Window* w) {
    std::vector<Fl_Menu_*> menus;
    collectMenus(w, menus);
    for (Fl_Menu_* menu : menus) {
      ++choices;
      const std::vector<std::string> faults = rowFaults(menu);
      EXPECT_TRUE(faults.empty()) << "window \"" << (w->label() ? w->label() : "") << "\", menu at " << menu->x()
                                  << "," << menu->y() << ":" << joined(faults);
    }
  });
  EXPECT_GT(choices, 20) << "the windows' choices were walked";
}

TEST_F(MenuRowsTest, TheMainMenuUnderlinesOnlyTheFirstLetterOfARow) {
  ASSERT_NE(gMenuBar, nullptr);
  std::vector<std::string> faults;
  const int size = gMenuBar->size();
  for (int i = 0; i + 1 < size; ++i) {
    const Fl_Menu_Item& item = gMenuBar->menu()[i];
    if (!item.text || !*item.text) continue;
    std::string drawn = drawnText(item.text);
    // The Alt key of a row: its first letter underlined.
    if (drawn.size() > 1 && drawn[0] == '^') drawn.erase(0, 1);
    std::string written = item.text;
    if (written.size() > 1 && written[0] == '&' && written[1] != '&') written.erase(0, 1);
    if (drawn != writtenText(written.c_str())) faults.push_back("\"" + written + "\" is drawn as \"" + drawn + "\"");
  }
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST_F(MenuRowsTest, ARecentFileShowsItsWholePath) {
  const RecentFileList saved = gRecentFiles;
  const std::string savedCurrent = gCurrentFilePath;
  const std::string path = "/tmp/R&D/scan@2 & more.ply";
  addRecentFile(path);
  const Fl_Menu_Item* row = nullptr;
  for (int i = 0; i + 1 < gMenuBar->size(); ++i)
    if (recentFileMenuIndex(gMenuBar->menu()[i]) == 0) row = &gMenuBar->menu()[i];
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(drawnText(row->label()), path);
  gRecentFiles = saved;
  gCurrentFilePath = savedCurrent;
  refreshRecentFileMenu();
}

}  // namespace

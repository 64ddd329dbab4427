// Message boxes as the toolkit shows them on the test's X server: a box fits the screen
// with its buttons on it, whatever the text (a link text of thousands of bytes, a list of
// hundreds of lines, long paths), and stands over the middle of the main window. Each box
// is looked at while it is up, from a timer, and then closed as its close button does.
#define FL_INTERNALS  // Fl_X: whether the box has had its first expose event
#include "app/main_window.h"
#include "core/window_state.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool holds(const Rect& r) const { return r.x >= x && r.y >= y && r.x + r.w <= x + w && r.y + r.h <= y + h; }
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.w << "x" << r.h << " at (" << r.x << ", " << r.y << ")";
}

// Where the window is on the screen, as the X server has it.
Rect onScreen(Fl_Window* window) {
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(fl_display, fl_xid(window), RootWindow(fl_display, fl_screen), 0, 0, &x, &y, &child);
  XWindowAttributes a;
  XGetWindowAttributes(fl_display, fl_xid(window), &a);
  return {x, y, a.width, a.height};
}

// What the last box looked like while it was up.
struct BoxLook {
  bool seen = false;
  Rect box;
  std::vector<Rect> buttons;  // the visible buttons, on the screen
  std::string text;           // the text it shows
};
BoxLook gLook;
Clock::time_point gGiveUp;

void lookAtTheBoxAndClose(void*) {
  Fl_Window* box = Fl::modal();
  Fl_X* shown = box && box->shown() ? Fl_X::i(box) : nullptr;
  if (!shown || shown->wait_for_expose) {
    if (Clock::now() < gGiveUp)
      Fl::repeat_timeout(0.02, lookAtTheBoxAndClose);
    else if (box)
      box->do_callback();  // not on screen in time: closed unseen, the test fails
    return;
  }
  XSync(fl_display, False);
  gLook.box = onScreen(box);
  for (int i = 0; i < box->children(); ++i) {
    Fl_Widget* child = box->child(i);
    if (!child->visible()) continue;
    if (dynamic_cast<Fl_Button*>(child))
      gLook.buttons.push_back({gLook.box.x + child->x(), gLook.box.y + child->y(), child->w(), child->h()});
    else if (child->label() && std::string(child->label()).size() > gLook.text.size())
      gLook.text = child->label();  // the text, not the icon's letter
  }
  gLook.seen = true;
  box->do_callback();  // as the window's close button
}

// Shows the box for real and looks at it while it is up.
BoxLook showAndLook(const std::string& text, platform::MessageButtons buttons = platform::MessageButtons::Ok) {
  gLook = BoxLook();
  gGiveUp = Clock::now() + std::chrono::seconds(static_cast<int>(testsupport::kWaitSeconds));
  Fl::add_timeout(0.02, lookAtTheBoxAndClose);
  platform::showMessage("Error", text, platform::MessageIcon::Error, buttons);
  Fl::remove_timeout(lookAtTheBoxAndClose);
  return gLook;
}

Rect mainWindowOnScreen() { return onScreen(gMainWindow); }

class MessageBoxTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    testsupport::ensureMainWindow();
    platform::testing::uninstallHooks();  // the real boxes
  }
  void TearDown() override {
    platform::testing::setMessageScreen(0, 0, 0, 0);
    restoreDefaultWindowSize();
    testsupport::ModelTest::TearDown();
  }
};

std::string letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

std::string longPath(const std::string& leaf) {
  return "/home/a-user-with-a-long-name/projects/customer-scans-2026/turbine-housing/second-session/raw-captures/"
         "aligned-and-merged/" +
         leaf;
}

TEST_F(MessageBoxTest, ABoxFitsTheScreenWithItsButtonsOnIt) {
  std::string list;
  for (int i = 1; i <= 200; ++i) list += "object_" + std::to_string(i) + ".ply: the file cannot be written.\n";
  const struct {
    const char* name;
    std::string text;
    platform::MessageButtons buttons;
    const char* cutSays;  // what the box says it left out; null: nothing is left out
  } texts[] = {
      {"a link text of 3,000 bytes",
       "File is not saved.\n/tmp/shared/model.ply is a link that another user made; it "
       "points to " +
           letters(3000) + ".",
       platform::MessageButtons::Ok, "characters not shown"},
      {"200 lines", "These objects could not be exported:\n\n" + list, platform::MessageButtons::Ok,
       "lines not shown"},
      {"ordinary long paths",
       "File is not saved.\n" + longPath("model.ply") + " leads to " + longPath("current/model.ply") +
           ", a link that another user made in a folder that all users share; it is not "
           "followed, and nothing was written.",
       platform::MessageButtons::Ok, nullptr},
      {"a question naming a long path", "Do you want to replace " + longPath("model-with-colours.ply") + "?",
       platform::MessageButtons::YesNoCancel, nullptr},
  };
  Rect display;
  Fl::screen_work_area(display.x, display.y, display.w, display.h, mainWindowOnScreen().x, mainWindowOnScreen().y);
  const struct {
    const char* name;
    Rect screen;  // w == 0: this display's own
  } screens[] = {{"a 1024 x 768 screen", {0, 0, 1024, 768}}, {"this display's screen", {}}};
  for (const auto& s : screens) {
    const Rect screen = s.screen.w ? s.screen : display;
    platform::testing::setMessageScreen(s.screen.x, s.screen.y, s.screen.w, s.screen.h);
    for (const auto& t : texts) {
      SCOPED_TRACE(std::string(t.name) + " on " + s.name);
      const BoxLook look = showAndLook(t.text, t.buttons);
      ASSERT_TRUE(look.seen) << "the box was not on screen within " << testsupport::kWaitSeconds << " s";
      std::cout << "[ box      ] " << t.name << " on " << s.name << " " << screen << ": " << look.box << "\n";
      EXPECT_TRUE(screen.holds(look.box)) << look.box << " on " << screen;
      EXPECT_LE(look.box.w, screen.w * 2 / 3);
      EXPECT_LE(look.box.h, screen.h * 2 / 3);
      EXPECT_EQ(look.buttons.size(), t.buttons == platform::MessageButtons::YesNoCancel ? 3u : 1u);
      for (const Rect& button : look.buttons) EXPECT_TRUE(screen.holds(button)) << "button " << button;
      if (t.cutSays)
        EXPECT_NE(look.text.find(t.cutSays), std::string::npos) << look.text;
      else
        EXPECT_EQ(look.text.find("not shown"), std::string::npos) << look.text;
    }
  }
}

TEST_F(MessageBoxTest, ABoxStandsOverTheMiddleOfTheMainWindow) {
  const struct {
    const char* name;
    int x, y;
  } places[] = {{"top left", 30, 40}, {"bottom right", 520, 460}, {"middle", 280, 230}};
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    gMainWindow->resize(place.x, place.y, 700, 500);
    ASSERT_TRUE(testsupport::waitFor("the main window at its new place", [&] {
      XSync(fl_display, False);
      Fl::check();
      const Rect r = mainWindowOnScreen();
      return r.x == place.x && r.y == place.y && r.w == 700 && r.h == 500;
    }));
    const Rect window = mainWindowOnScreen();
    const BoxLook look = showAndLook("The model could not be read.\nThe file holds no facet.");
    ASSERT_TRUE(look.seen);
    std::cout << "[ box      ] over the main window " << window << ": " << look.box << "\n";
    EXPECT_NEAR(look.box.x + look.box.w / 2, window.x + window.w / 2, 2) << look.box;
    EXPECT_NEAR(look.box.y + look.box.h / 2, window.y + window.h / 2, 2) << look.box;
  }
}

// What the hooks record is what the box would show: on a display, the text as laid out for
// the screen.
TEST_F(MessageBoxTest, TheHooksRecordTheTextAsTheBoxLaysItOut) {
  platform::testing::installHooks();
  platform::testing::setMessageScreen(0, 0, 1024, 768);
  const std::string text = "File is not saved.\n" + longPath("model.ply") + " could not be replaced.";
  platform::showMessage("Error", text, platform::MessageIcon::Error);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  const platform::MessageRecord& record = platform::testing::messages()[0];
  EXPECT_EQ(record.text, text);
  EXPECT_NE(record.shown, text);
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  int w = 0, h = 0;
  fl_measure(record.shown.c_str(), w, h);
  EXPECT_LE(w, 1024 * 2 / 3);
  // Nothing is left out: only line breaks were put in (for some of the spaces).
  const auto squeezed = [](std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n'; }), s.end());
    return s;
  };
  EXPECT_EQ(squeezed(record.shown), squeezed(text));
}

}  // namespace

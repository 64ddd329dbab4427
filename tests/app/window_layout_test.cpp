// The windows as a person sees them at the default font: no two visible widgets cover
// each other (a frame around others may hold them whole), every label fits where it is
// drawn, a spinner shows its whole value and a choice shows any of its items whole.
// Each window is opened by its own command.
#include "app/main_window.h"
#include "core/app_state.h"
#include "core/window_state.h"
#include "formats/dnd_receiver.h"
#include "tests/app/program_windows.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"
#include "view/view_state.h"

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool intersects(const Box& o) const {
    return !empty() && !o.empty() && x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
  bool contains(const Box& o) const { return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h; }
};

std::string nameOf(const Fl_Widget* w) {
  std::ostringstream s;
  s << '"' << (w->label() ? w->label() : "") << "\" at " << w->x() << "," << w->y() << " " << w->w() << "x" << w->h();
  return s.str();
}

// Where the widget's label is drawn, in window coordinates (empty when it is drawn inside
// the widget's own box or there is none).
// The toolkit draws a label outside only when it is aligned to a side and not inside.
bool labelOutside(const Fl_Widget* w) {
  const Fl_Align a = w->align();
  return (a & (FL_ALIGN_TOP | FL_ALIGN_BOTTOM | FL_ALIGN_LEFT | FL_ALIGN_RIGHT)) && !(a & FL_ALIGN_INSIDE);
}

Box outsideLabelBox(const Fl_Widget* w) {
  if (!w->label() || !*w->label() || w->labeltype() == FL_NO_LABEL) return {};
  const Fl_Align a = w->align();
  if (!labelOutside(w)) return {};
  fl_font(w->labelfont(), w->labelsize());
  int lw = 0, lh = 0;
  fl_measure(w->label(), lw, lh, 0);
  Box b{w->x(), w->y(), lw, lh};
  if (a & FL_ALIGN_TOP) {
    b.y = w->y() - lh;
  } else if (a & FL_ALIGN_BOTTOM) {
    b.y = w->y() + w->h();
  } else {
    b.y = w->y() + (w->h() - lh) / 2;
  }
  if ((a & (FL_ALIGN_TOP | FL_ALIGN_BOTTOM)) == 0) {
    // Beside the widget: left (the toolkit's default for inputs) or right.
    b.x = (a & FL_ALIGN_RIGHT) ? w->x() + w->w() : w->x() - lw;
  } else if (a & FL_ALIGN_RIGHT) {
    b.x = w->x() + w->w() - lw;
  } else if (!(a & FL_ALIGN_LEFT)) {
    b.x = w->x() + (w->w() - lw) / 2;
  }
  return b;
}

// A label drawn inside the widget that is wider or taller than the widget's box.
bool insideLabelCut(Fl_Widget* w, std::string* why) {
  if (!w->label() || !*w->label() || w->labeltype() == FL_NO_LABEL || labelOutside(w)) return false;
  // Symbols (the spinner's arrows) scale to their box.
  if (w->label()[0] == '@') return false;
  fl_font(w->labelfont(), w->labelsize());
  int lw = 0, lh = 0;
  fl_measure(w->label(), lw, lh, 0);
  // Check and round buttons draw their mark in front of the label.
  int room = w->w() - 2;
  // Check, round and light buttons draw their mark (as wide as the label's size) first.
  if (dynamic_cast<Fl_Light_Button*>(w)) room = w->w() - w->labelsize() - 8;
  if (lw > room || lh > w->h()) {
    *why = "label " + std::to_string(lw) + "x" + std::to_string(lh) + " in " + nameOf(w);
    return true;
  }
  return false;
}

// The spinner's value in its format, wider than its text field.
bool spinnerValueCut(Fl_Widget* w, std::string* why) {
  auto* s = dynamic_cast<Fl_Spinner*>(w);
  if (!s || s->children() < 1) return false;
  // The text the spinner shows, in its text field (its first child).
  auto* field = dynamic_cast<Fl_Input*>(s->child(0));
  if (!field) return false;
  const std::string text = field->value();
  fl_font(field->textfont(), field->textsize());
  const int textWidth = static_cast<int>(fl_width(text.c_str()));
  if (textWidth > field->w() - 6) {
    *why = "value \"" + std::string(text) + "\" (" + std::to_string(textWidth) + " px) in " + nameOf(w);
    return true;
  }
  return false;
}

// A value slider's number, wider or taller than the box it is drawn in (horizontal
// sliders draw it in a 35-pixel box at their left end, vertical ones in a box at the top).
bool valueSliderCut(Fl_Widget* w, std::string* why) {
  auto* s = dynamic_cast<Fl_Value_Slider*>(w);
  if (!s) return false;
  char text[128];
  s->format(text);
  fl_font(s->textfont(), s->textsize());
  const int textWidth = static_cast<int>(fl_width(text)), textHeight = fl_height() - fl_descent();
  const bool horizontal =
      s->type() == FL_HOR_SLIDER || s->type() == FL_HOR_FILL_SLIDER || s->type() == FL_HOR_NICE_SLIDER;
  const int boxW = horizontal ? 35 : s->w(), boxH = horizontal ? s->h() : 25;
  if (textWidth > boxW - 4 || textHeight > boxH - 2) {
    *why = "value \"" + std::string(text) + "\" (" + std::to_string(textWidth) + "x" + std::to_string(textHeight) +
           " px) in " + nameOf(w);
    return true;
  }
  return false;
}

// A choice shows the item the user picked in its box, left of the arrow button; any item
// can be picked, so every item's text must fit there, not only the one shown at the start.
// The toolkit draws the item 3 pixels in from the box's inner edge, up to the arrow button
// (20 pixels wide, or as wide as the box is tall inside when that is less); the text keeps
// the same 3 pixels from the button, as it is only whole when it does not touch it.
bool choiceItemCut(Fl_Widget* w, std::string* why) {
  auto* c = dynamic_cast<Fl_Choice*>(w);
  if (!c || !c->menu()) return false;
  const Fl_Boxtype box = Fl::scheme() ? FL_UP_BOX : FL_DOWN_BOX;
  const int dx = Fl::box_dx(box), dy = Fl::box_dy(box), innerH = c->h() - 2 * dy;
  const int arrow = Fl::is_scheme("gtk+") || innerH > 20 ? 20 : innerH;
  const int room = c->w() - arrow - 2 * dx - 6, roomH = innerH - 2;
  // A radio or toggle item's mark comes first, as wide as the field is tall less its margins.
  const int markMargin = (roomH - FL_NORMAL_SIZE + 1) / 2, mark = roomH - 2 * markMargin + 3;
  std::string cut;
  for (int i = 0; i < c->size(); ++i) {
    const Fl_Menu_Item& item = c->menu()[i];
    // Ends of (sub)menus, submenu titles and hidden items are never the item shown.
    if (!item.text || (item.flags & (FL_SUBMENU | FL_SUBMENU_POINTER | FL_MENU_INVISIBLE))) continue;
    fl_font(item.labelsize_ || item.labelfont_ ? item.labelfont_ : c->textfont(),
            item.labelsize_ ? item.labelsize_ : c->textsize());
    int lw = 0, lh = 0;
    fl_measure(item.text, lw, lh, 0);
    if (item.flags & (FL_MENU_TOGGLE | FL_MENU_RADIO)) lw += mark;
    if (lw > room || lh > roomH) {
      cut += (cut.empty() ? "" : ", ") +
             ("\"" + std::string(item.text) + "\" (" + std::to_string(lw) + "x" + std::to_string(lh) + ")");
    }
  }
  if (cut.empty()) return false;
  *why = "item " + cut + " in the " + std::to_string(room) + "x" + std::to_string(roomH) + " field of choice " +
         nameOf(w);
  return true;
}

void collect(Fl_Group* g, std::vector<Fl_Widget*>& out) {
  for (int i = 0; i < g->children(); ++i) {
    Fl_Widget* c = g->child(i);
    if (!c->visible()) continue;
    // The main window's drop target covers it whole and draws nothing.
    if (dynamic_cast<DnDReceiver*>(c)) continue;
    // A window inside the window (a GL view) is one area.
    if (c->as_window()) {
      out.push_back(c);
      continue;
    }
    // A spinner is one control (its field and arrows are its own business).
    if (dynamic_cast<Fl_Spinner*>(c)) {
      out.push_back(c);
      continue;
    }
    if (Fl_Group* inner = c->as_group()) {
      out.push_back(c);
      collect(inner, out);
      continue;
    }
    out.push_back(c);
  }
}

// Every fault of one window's layout, one line each.
std::vector<std::string> layoutFaults(Fl_Window* win) {
  std::vector<Fl_Widget*> widgets;
  collect(win, widgets);
  std::vector<std::string> faults;
  // Boxes are in window coordinates for widgets of groups (the toolkit's convention).
  auto box = [](const Fl_Widget* w) { return Box{w->x(), w->y(), w->w(), w->h()}; };
  for (size_t i = 0; i < widgets.size(); ++i) {
    Fl_Widget* a = widgets[i];
    std::string why;
    if (insideLabelCut(a, &why)) faults.push_back("cut " + why);
    if (spinnerValueCut(a, &why)) faults.push_back("cut " + why);
    if (valueSliderCut(a, &why)) faults.push_back("cut " + why);
    if (choiceItemCut(a, &why)) faults.push_back("cut " + why);
    if (!a->as_window() && (a->x() < 0 || a->y() < 0 || a->x() + a->w() > win->w() || a->y() + a->h() > win->h()))
      faults.push_back("reaches past the window's edge: " + nameOf(a));
    const Box al = outsideLabelBox(a);
    if (!al.empty() && (al.x < 0 || al.y < 0 || al.x + al.w > win->w() || al.y + al.h > win->h()))
      faults.push_back("label outside the window: " + nameOf(a));
    for (size_t j = i + 1; j < widgets.size(); ++j) {
      Fl_Widget* b = widgets[j];
      const Box ab = box(a), bb = box(b);
      // A frame or group holding the other whole is fine; so is a group and its own child.
      if (ab.intersects(bb) && !ab.contains(bb) && !bb.contains(ab))
        faults.push_back("overlap " + nameOf(a) + " / " + nameOf(b));
      const Box bl = outsideLabelBox(b);
      if (!al.empty() && al.intersects(bb) && !bb.contains(ab) && !bb.contains(al))
        faults.push_back("label of " + nameOf(a) + " under " + nameOf(b));
      if (!bl.empty() && bl.intersects(ab) && !ab.contains(bb) && !ab.contains(bl))
        faults.push_back("label of " + nameOf(b) + " under " + nameOf(a));
      if (al.intersects(bl)) faults.push_back("labels of " + nameOf(a) + " and " + nameOf(b) + " cross");
    }
  }
  return faults;
}

// The faults of a window as one text, a line each (empty when it has none).
std::string faultText(Fl_Window* win) {
  std::string all;
  for (const std::string& f : layoutFaults(win)) all += "\n  " + f;
  return all;
}

class WindowLayoutTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the layout test opens windows: it needs a display (an Xvfb)";
    testsupport::ModelTest::SetUp();
    testsupport::ensureMainWindow();
    // A model, so that the windows that work on one open.
    testsupport::setUnitCubeModel();
    gModelLoaded = 1;
  }
};

TEST_F(WindowLayoutTest, EveryWidgetAndLabelHasItsOwnPlace) {
  testsupport::forEachProgramWindow([](Fl_Window* w) {
    const std::string all = faultText(w);
    EXPECT_TRUE(all.empty()) << "window \"" << (w->label() ? w->label() : "") << "\":" << all;
  });
}

// The main window at its default size: the menu row, the view and the bottom row of switches.
TEST_F(WindowLayoutTest, MainWindowSwitchesHaveTheirOwnPlaces) {
  ASSERT_NE(gMainWindow, nullptr);
  restoreDefaultWindowSize();
  Fl::check();
  ASSERT_EQ(gMainWindow->w(), 1024);
  const std::string all = faultText(gMainWindow);
  EXPECT_TRUE(all.empty()) << "the main window:" << all;
}

// The view lies below the menu row (menu bar and "Maximize") at every size: after each size
// preset (the default size and the maximised window among them) and after the window is
// made shorter by hand, as a window manager does, to 600 and 400 pixels.
TEST_F(WindowLayoutTest, TheViewNeverCoversTheMenuRow) {
  ASSERT_NE(gMainWindow, nullptr);
  auto check = [](const std::string& when) {
    SCOPED_TRACE(when + ", at " + std::to_string(gMainWindow->w()) + " x " + std::to_string(gMainWindow->h()));
    const Fl_Window* view = mainViewWindow();
    ASSERT_NE(view, nullptr);
    EXPECT_GE(view->y(), gMenuBar->y() + gMenuBar->h()) << nameOf(view) << " over the menu bar";
    EXPECT_GE(view->y(), gMaximizeButton->y() + gMaximizeButton->h()) << nameOf(view) << " over \"Maximize\"";
    EXPECT_EQ(gViewHeight, view->h());
    const std::string all = faultText(gMainWindow);
    EXPECT_TRUE(all.empty()) << "the main window:" << all;
  };
  for (int preset = 0; preset < kStartupSizePresetCount; ++preset) {
    applyWindowSizePreset(preset);
    Fl::check();
    check("preset " + std::to_string(preset));
    for (int height : {600, 400}) {
      if (height >= gMainWindow->h()) continue;
      const int width = gMainWindow->w();
      XResizeWindow(fl_display, fl_xid(gMainWindow), width, height);
      XFlush(fl_display);
      ASSERT_TRUE(testsupport::waitFor("the window at its new size",
                                       [&] { return gMainWindow->w() == width && gMainWindow->h() == height; }));
      Fl::check();
      check("preset " + std::to_string(preset) + ", made shorter by hand");
    }
  }
  restoreDefaultWindowSize();
  Fl::check();
}

}  // namespace

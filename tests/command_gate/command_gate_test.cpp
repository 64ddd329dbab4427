// One command at a time: while a command lets the toolkit handle events (its progress bar,
// its questions), the inputs a person gives cannot start a second command. The inputs are
// real toolkit events (a key press, a click at a widget's place, a window close, another
// start's hand-over) sent through the same dispatch the X events take.
#include "core/command_gate.h"

#include "app/main_menu.h"
#include "app/settings.h"
#include "app/smoothing_dialogs.h"
#include "app/startup.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/topology.h"
#include "core/window_state.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Keys no row of the menu uses: the tests bind them to rows that have no shortcut, as a
// person would reach those rows with the mouse.
constexpr int kOuterKey = FL_CTRL | FL_ALT | (FL_F + 11);
constexpr int kInnerKey = FL_CTRL | FL_ALT | (FL_F + 12);

// ---- Events as the toolkit gets them from the display -----------------------------------

char gKeyText[8];

void sendKey(Fl_Window* window, int shortcut) {
  const int key = shortcut & FL_KEY_MASK;
  gKeyText[0] = key >= ' ' && key < 0x7f ? static_cast<char>(key) : '\0';
  gKeyText[1] = '\0';
  Fl::e_keysym = key;
  Fl::e_state = shortcut & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META);
  Fl::e_text = gKeyText;
  Fl::e_length = static_cast<int>(std::strlen(gKeyText));
  Fl::handle(FL_KEYDOWN, window);
  Fl::handle(FL_KEYUP, window);
  Fl::e_state = 0;
}

// A key pressed with the main window in front and the pointer resting on its menu bar (over
// the 3D view, the view takes every key for its own key table).
void pressKey(int shortcut) {
  Fl::first_window(gMainWindow);
  Fl::focus(gMenuBar);
  Fl::belowmouse(gMenuBar);
  sendKey(gMainWindow, shortcut);
}

void clickAt(Fl_Window* window, int x, int y) {
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_x_root = window->x_root() + x;
  Fl::e_y_root = window->y_root() + y;
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  Fl::e_clicks = 0;
  Fl::e_is_click = 1;
  Fl::e_state = FL_BUTTON1;
  Fl::handle(FL_PUSH, window);
  Fl::e_state = 0;
  Fl::handle(FL_RELEASE, window);
}

void clickWidget(Fl_Widget* w) {
  Fl_Window* window = w->as_window() ? w->as_window() : w->window();
  clickAt(window, w->x() + w->w() / 2, w->y() + w->h() / 2);
}

// A click on the menu bar opens its pull-down, which runs its own event loop. When one
// opens, this notes it and closes it with Escape, as a person would.
bool gMenuOpened = false;
void closeOpenMenu(void*) {
  if (Fl::grab()) {
    gMenuOpened = true;
    sendKey(Fl::grab(), FL_Escape);
  }
  Fl::repeat_timeout(0.01, closeOpenMenu);
}

bool clickOpensMenu(int x) {
  gMenuOpened = false;
  Fl::add_timeout(0.01, closeOpenMenu);
  clickAt(gMainWindow, x, gMenuBar->y() + gMenuBar->h() / 2);
  Fl::remove_timeout(closeOpenMenu);
  return gMenuOpened;
}

// ---- The model ----------------------------------------------------------------------------

// A closed UV sphere 0.1 units wide away from the origin (a scanned model's scale), with
// enough triangles that the commands update their progress bar, and so let events through.
void setSphereModel(int bands = 100, int segments = 110) {
  const double pi = std::acos(-1.0), r = 0.05;
  const Vector3f centre{0.31f, -0.12f, 0.07f};
  std::vector<Vector3f> v;
  std::vector<int> t;
  v.push_back({centre.x, centre.y, centre.z + static_cast<float>(r)});
  for (int b = 1; b < bands; ++b) {
    const double theta = pi * b / bands;
    for (int s = 0; s < segments; ++s) {
      const double phi = 2 * pi * s / segments;
      // A little unevenness, so smoothing has something to do.
      const double rr = r * (1.0 + 0.04 * std::sin(7 * phi) * std::sin(5 * theta));
      v.push_back({centre.x + static_cast<float>(rr * std::sin(theta) * std::cos(phi)),
                   centre.y + static_cast<float>(rr * std::sin(theta) * std::sin(phi)),
                   centre.z + static_cast<float>(rr * std::cos(theta))});
    }
  }
  v.push_back({centre.x, centre.y, centre.z - static_cast<float>(r)});
  const int south = static_cast<int>(v.size()) - 1;
  auto ring = [&](int b, int s) { return 1 + (b - 1) * segments + (s % segments); };
  for (int s = 0; s < segments; ++s) t.insert(t.end(), {0, ring(1, s), ring(1, s + 1)});
  for (int b = 1; b + 1 < bands; ++b)
    for (int s = 0; s < segments; ++s) {
      t.insert(t.end(), {ring(b, s), ring(b + 1, s), ring(b + 1, s + 1)});
      t.insert(t.end(), {ring(b, s), ring(b + 1, s + 1), ring(b, s + 1)});
    }
  for (int s = 0; s < segments; ++s) t.insert(t.end(), {south, ring(bands - 1, s + 1), ring(bands - 1, s)});
  testsupport::setModel(v, t);
}

struct Snapshot {
  int vertexCount = 0, triangleCount = 0;
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  bool operator==(const Snapshot& o) const {
    return vertexCount == o.vertexCount && triangleCount == o.triangleCount && vertices == o.vertices &&
           triangles == o.triangles;
  }
};

Snapshot snapshot() {
  Snapshot s;
  s.vertexCount = gVertexCount;
  s.triangleCount = gTriangleCount;
  if (gVertices) s.vertices.assign(gVertices, gVertices + gVertexCount);
  if (gTriangles) s.triangles.assign(gTriangles, gTriangles + 3LL * gTriangleCount);
  return s;
}

// A four-triangle file for the opens.
std::string tetrahedronFile() {
  return testsupport::writeTestFile("tetra.obj",
                                    "v 0 0 0\nv 0.1 0 0\nv 0 0.1 0\nv 0 0 0.1\n"
                                    "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n");
}

// ---- Menu rows ------------------------------------------------------------------------------

// The row under the submenu titles (each compared up to its length: titles carry padding
// and mnemonics), or null.
Fl_Menu_Item* menuRow(const std::vector<std::string>& path) {
  std::vector<std::string> titles;
  for (Fl_Menu_Item* m = gMainMenuItems;; ++m) {
    if (!m->text) {
      if (titles.empty()) return nullptr;
      titles.pop_back();
      continue;
    }
    const std::string label = m->text;
    if (titles.size() + 1 == path.size()) {
      bool same = true;
      for (size_t i = 0; i < titles.size() && same; ++i) same = titles[i].rfind(path[i], 0) == 0;
      if (same && label.rfind(path.back(), 0) == 0 && !(m->flags & FL_SUBMENU)) return m;
    }
    if (m->flags & FL_SUBMENU) titles.push_back(label);
  }
}

// Calls f on every row of the menu (submenu titles included), in table order.
void forEachRow(const std::function<void(Fl_Menu_Item&)>& f) {
  int depth = 0;
  for (Fl_Menu_Item* m = gMainMenuItems;; ++m) {
    if (!m->text) {
      if (depth == 0) return;
      --depth;
      continue;
    }
    f(*m);
    if (m->flags & FL_SUBMENU) ++depth;
  }
}

Fl_Menu_Item* recentFileRow(int index) {
  Fl_Menu_Item* found = nullptr;
  forEachRow([&](Fl_Menu_Item& m) {
    if (!found && recentFileMenuIndex(m) == index) found = &m;
  });
  return found;
}

// Binds a key to a row for the scope, as its shortcut.
class BoundKey {
 public:
  BoundKey(Fl_Menu_Item* row, int key) : row_(row), old_(row ? row->shortcut_ : 0) {
    if (row_) row_->shortcut_ = key;
  }
  ~BoundKey() {
    if (row_) row_->shortcut_ = old_;
  }

 private:
  Fl_Menu_Item* row_;
  int old_;
};

Fl_Widget* findButton(Fl_Group* group, const char* label) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* c = group->child(i);
    if (c->label() && std::strcmp(c->label(), label) == 0) return c;
    if (Fl_Group* g = c->as_group())
      if (Fl_Widget* found = findButton(g, label)) return found;
  }
  return nullptr;
}

// ---- Injection at the running command's first event round ---------------------------------

struct Injection {
  std::function<void()> trigger;
  bool armed = false;
  bool fired = false;
};
Injection gInjection;

void injectAtFirstRound(void*) {
  if (!gInjection.armed || gInjection.fired || !commandRunning()) return;
  gInjection.fired = true;
  gInjection.trigger();
}

class CommandGateTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    testsupport::ensureMainWindow();
    // Another start's hand-over arrives through Fl::awake, which needs the lock (the
    // program takes it when it listens for other starts).
    Fl::lock();
    gInjection = Injection{};
    Fl::add_check(injectAtFirstRound);
  }
  void TearDown() override {
    Fl::remove_check(injectAtFirstRound);
    gInjection = Injection{};
    for (Fl_Window* w : {gTaubinDialog})
      if (w && w->shown()) w->do_callback();
    ModelTest::TearDown();
  }
};

TEST_F(CommandGateTest, GateIsTheToolkitsDispatch) {
  EXPECT_TRUE(commandGateInstalled());
  EXPECT_FALSE(commandRunning());
}

// ---- Pairs of a running command and a second one tried meanwhile --------------------------

enum class Outer { Taubin, BorderEdges, ThreeSplit };
enum class Inner { ReleaseMemoryBackup, NewProject, RecentFile, HandOver, ThreeSplit, Mirror };

void startOuter(Outer outer) {
  switch (outer) {
    case Outer::Taubin: {
      if (!gTaubinDialog || !gTaubinDialog->shown()) showTaubinDialogCb(nullptr, nullptr);
      for (int i = 0; i < 20 && !gTaubinDialog->shown(); ++i) Fl::check();
      Fl_Widget* apply = findButton(gTaubinDialog, "Apply");
      ASSERT_NE(apply, nullptr);
      clickWidget(apply);
      break;
    }
    case Outer::BorderEdges: {
      BoundKey key(menuRow({"&Rendering", "&Render", "Recompute Border Edges"}), kOuterKey);
      pressKey(kOuterKey);
      break;
    }
    case Outer::ThreeSplit: {
      BoundKey key(menuRow({"&Rendering", "&Subdivision", "3-Split"}), kOuterKey);
      pressKey(kOuterKey);
      break;
    }
  }
}

std::string gOpenPath;

void triggerInner(Inner inner) {
  switch (inner) {
    case Inner::ReleaseMemoryBackup: {
      BoundKey key(menuRow({"&Tools", "&Backup", "Release Additional Memory + Backup"}), kInnerKey);
      pressKey(kInnerKey);
      break;
    }
    case Inner::NewProject:
      pressKey(FL_ALT + 'n');
      break;
    case Inner::RecentFile: {
      BoundKey key(recentFileRow(0), kInnerKey);
      pressKey(kInnerKey);
      break;
    }
    case Inner::HandOver: {
      char* text = new char[gOpenPath.size() + 1];
      std::memcpy(text, gOpenPath.c_str(), gOpenPath.size() + 1);
      if (Fl::awake(openPathFromPipeCb, text) != 0) delete[] text;
      break;
    }
    case Inner::ThreeSplit: {
      BoundKey key(menuRow({"&Rendering", "&Subdivision", "3-Split"}), kInnerKey);
      pressKey(kInnerKey);
      break;
    }
    case Inner::Mirror: {
      BoundKey key(menuRow({"&Rendering", "&Mirror", "Plane YZ"}), kInnerKey);
      pressKey(kInnerKey);
      break;
    }
  }
}

// What the second command leaves behind when it does run.
bool innerRan(Inner inner, const Snapshot& before) {
  const Snapshot now = snapshot();
  switch (inner) {
    case Inner::ReleaseMemoryBackup:
      return !gVertexRings && !gTriangleAdjacency;
    case Inner::NewProject:
      return gVertexCount == 0 && gTriangleCount == 0;
    case Inner::RecentFile:
    case Inner::HandOver:
      return gVertexCount == 4 && gTriangleCount == 4;
    case Inner::ThreeSplit:
      return gTriangleCount == 3 * before.triangleCount;
    case Inner::Mirror:
      return now.vertexCount == before.vertexCount && now.vertices != before.vertices;
  }
  return false;
}

struct PairCase {
  const char* name;
  Outer outer;
  Inner inner;
  bool deferred;  // the second one is run after the first has finished
};

const PairCase kPairs[] = {
    {"taubin then release memory and backup", Outer::Taubin, Inner::ReleaseMemoryBackup, false},
    {"taubin then new project", Outer::Taubin, Inner::NewProject, false},
    {"taubin then a recent file", Outer::Taubin, Inner::RecentFile, false},
    {"taubin then another start's file", Outer::Taubin, Inner::HandOver, true},
    {"taubin then 3-split", Outer::Taubin, Inner::ThreeSplit, false},
    {"taubin then mirror", Outer::Taubin, Inner::Mirror, false},
    {"border edges then new project", Outer::BorderEdges, Inner::NewProject, false},
    {"3-split then new project", Outer::ThreeSplit, Inner::NewProject, false},
    {"3-split then release memory and backup", Outer::ThreeSplit, Inner::ReleaseMemoryBackup, false},
};

TEST_F(CommandGateTest, SecondCommandDoesNotStartInsideARunningOne) {
  gOpenPath = tetrahedronFile();
  for (const PairCase& c : kPairs) {
    SCOPED_TRACE(c.name);
    platform::testing::clearRecords();
    if (c.inner == Inner::RecentFile) addRecentFile(gOpenPath);

    // The first command alone.
    setSphereModel();
    bool roundInside = false;
    gInjection = Injection{[&] { roundInside = true; }, true, false};
    startOuter(c.outer);
    ASSERT_TRUE(roundInside) << "the command never let events through; the pair shows nothing";
    const Snapshot alone = snapshot();
    ASSERT_GT(alone.vertexCount, 0);

    // The same with the second command tried at its first event round.
    setSphereModel();
    const Snapshot start = snapshot();
    const long notices = heldInputNoticeCount();
    const size_t handedOver = handedOverPaths().size();
    gInjection = Injection{[&] { triggerInner(c.inner); }, true, false};
    startOuter(c.outer);
    ASSERT_TRUE(gInjection.fired);
    gInjection.armed = false;
    EXPECT_FALSE(commandRunning());
    EXPECT_TRUE(snapshot() == alone) << "the second command changed the model under the first";
    if (!c.deferred) {
      EXPECT_EQ(heldInputNoticeCount(), notices + 1);
    }
    // No refusal boxes: the input never reached a command.
    for (const platform::MessageRecord& m : platform::testing::messages())
      EXPECT_NE(m.text, kWaitForCommandText) << "a box per held-back input";

    if (c.deferred) {
      // The file of the other start opens once the first command has finished.
      for (int i = 0; i < 2000 && handedOverPaths().size() == handedOver; ++i) Fl::wait(0.01);
      ASSERT_EQ(handedOverPaths().size(), handedOver + 1);
      EXPECT_EQ(handedOverPaths().back(), gOpenPath);
      EXPECT_TRUE(innerRan(c.inner, start));
    } else {
      // With nothing running, the same input does start the second command.
      const Snapshot before = snapshot();
      if (c.inner == Inner::ReleaseMemoryBackup) {
        ensureVertexRings();
        ensureTriangleAdjacency();
      }
      triggerInner(c.inner);
      EXPECT_TRUE(innerRan(c.inner, before)) << "the input does not start the command even at rest";
    }
  }
}

}  // namespace

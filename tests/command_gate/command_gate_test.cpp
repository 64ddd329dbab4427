// One command at a time: while a command lets the toolkit handle events (its progress bar,
// its questions), the inputs a person gives cannot start a second command. The inputs are
// real toolkit events (a key press, a click at a widget's place, a window close, another
// start's hand-over) sent through the same dispatch the X events take.
#include "core/command_gate.h"

#include "app/main_menu.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/smoothing_dialogs.h"
#include "app/startup.h"
#include "core/app_state.h"
#include "core/feature_angle_normals.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/topology.h"
#include "core/window_state.h"
#include "formats/dnd_receiver.h"
#include "formats/import_commands.h"
#include "core/isolated_run.h"
#include "view/view_window.h"
#include "tests/support/deadline.h"
#include "tests/support/processes.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Menu_Window.H>
#include <FL/Fl_Progress.H>

#if KELMAR_HAVE_XTEST
#include <FL/x.H>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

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
// Alt with a title's letter opens that menu: it is noted and closed again (see below).
void closeOpenMenu(void*);
bool gMenuOpened = false;

void pressKey(int shortcut) {
  Fl::first_window(gMainWindow);
  Fl::focus(gMenuBar);
  Fl::belowmouse(gMenuBar);
  gMenuOpened = false;
  Fl::add_timeout(0.01, closeOpenMenu);
  sendKey(gMainWindow, shortcut);
  Fl::remove_timeout(closeOpenMenu);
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

// ---- Input through the X server -------------------------------------------------------------

#if KELMAR_HAVE_XTEST
// Pointer moves, clicks and keys made by the X server (the XTest extension): the server
// decides which window each goes to, and the toolkit reads them off its connection as it
// reads a person's.
namespace xinput {

bool available() {
  int event = 0, error = 0, major = 0, minor = 0;
  return fl_display && XTestQueryExtension(fl_display, &event, &error, &major, &minor);
}

void moveTo(int xRoot, int yRoot) {
  XTestFakeMotionEvent(fl_display, DefaultScreen(fl_display), xRoot, yRoot, CurrentTime);
  XFlush(fl_display);
}

// A key pressed and let go, with a modifier held down while it is pressed.
struct Stroke {
  KeySym key;
  KeySym modifier = NoSymbol;
};

void tap(Stroke stroke) {
  const KeyCode code = XKeysymToKeycode(fl_display, stroke.key);
  const KeyCode modifier = stroke.modifier == NoSymbol ? 0 : XKeysymToKeycode(fl_display, stroke.modifier);
  if (modifier) XTestFakeKeyEvent(fl_display, modifier, True, CurrentTime);
  XTestFakeKeyEvent(fl_display, code, True, CurrentTime);
  XTestFakeKeyEvent(fl_display, code, False, CurrentTime);
  if (modifier) XTestFakeKeyEvent(fl_display, modifier, False, CurrentTime);
  XFlush(fl_display);
}

void click() {
  XTestFakeButtonEvent(fl_display, 1, True, CurrentTime);
  XTestFakeButtonEvent(fl_display, 1, False, CurrentTime);
  XFlush(fl_display);
}

// As with no window manager, or one whose focus follows the mouse: keys go to the window
// under the pointer.
void focusFollowsPointer() {
  XSetInputFocus(fl_display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XFlush(fl_display);
}

}  // namespace xinput
#endif

// Real boxes on the screen for the scope, instead of the recorded ones.
class RealBoxes {
 public:
  RealBoxes() { platform::testing::uninstallHooks(); }
  ~RealBoxes() { platform::testing::installHooks(); }
  RealBoxes(const RealBoxes&) = delete;
  RealBoxes& operator=(const RealBoxes&) = delete;
};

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
      ASSERT_TRUE(testsupport::waitShown(gTaubinDialog, "the Taubin dialog"));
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
      ASSERT_TRUE(testsupport::waitFor("the other start's file opened",
                                       [&] { return handedOverPaths().size() > handedOver; }));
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

// ---- What a person does meanwhile ------------------------------------------------------------

// The drop receiver the program puts under its 3D view (made here as the program's start
// makes it, when this test program has none yet).
Fl_Widget* dropReceiver() {
  for (int i = 0; i < gMainWindow->children(); ++i)
    if (dynamic_cast<DnDReceiver*>(gMainWindow->child(i))) return gMainWindow->child(i);
  Fl_Window* view = mainViewWindow();
  auto* receiver = new DnDReceiver(0, 0, gMainWindow->w(), gMainWindow->h() - 15);
  gMainWindow->remove(receiver);
  gMainWindow->insert(*receiver, view ? gMainWindow->find(view) : gMainWindow->children());
  return receiver;
}

// A file dragged from a file manager and let go over the main window: the drag events go
// through the dispatch, the dropped text is then handed to the receiver directly.
std::string gDropText;
void dropFile(const std::string& path) {
  Fl_Widget* receiver = dropReceiver();
  ASSERT_NE(receiver, nullptr);
  Fl::e_x = receiver->x() + receiver->w() / 2;
  Fl::e_y = receiver->y() + receiver->h() / 2;
  Fl::e_x_root = gMainWindow->x_root() + Fl::e_x;
  Fl::e_y_root = gMainWindow->y_root() + Fl::e_y;
  for (int event : {FL_DND_ENTER, FL_DND_DRAG, FL_DND_RELEASE}) Fl::handle(event, gMainWindow);
  gDropText = "file://" + path + "\r\n";
  Fl::e_text = &gDropText[0];
  Fl::e_length = static_cast<int>(gDropText.size());
  receiver->handle(FL_PASTE);
}

TEST_F(CommandGateTest, HeldBackInputsSayWhyOnceAndEndNothing) {
  const std::string path = tetrahedronFile();
  setSphereModel();
  const Snapshot start = snapshot();
  const long notices = heldInputNoticeCount();
  const long held = heldInputCount();
  bool menuOpened = true;
  const char* noticeDuring = nullptr;
  gInjection = Injection{[&] {
                           menuOpened = clickOpensMenu(20);
                           pressKey(FL_ALT + 'n');
                           // Alt+Q over the 3D view ends the program at rest.
                           Fl_Window* view = mainViewWindow();
                           Fl::focus(view);
                           Fl::belowmouse(view);
                           sendKey(view, FL_ALT + 'q');
                           Fl::e_dy = 1;
                           Fl::handle(FL_MOUSEWHEEL, view);
                           Fl::handle(FL_CLOSE, gMainWindow);
                           Fl::handle(FL_CLOSE, gTaubinDialog);
                           dropFile(path);
                           noticeDuring = heldInputNotice();
                         },
                         true, false};
  startOuter(Outer::Taubin);
  ASSERT_TRUE(gInjection.fired);
  EXPECT_FALSE(menuOpened);
  EXPECT_STREQ(noticeDuring, kWaitForCommandText);
  EXPECT_EQ(heldInputNoticeCount(), notices + 1) << "one notice for the whole command";
  EXPECT_GE(heldInputCount(), held + 8);
  EXPECT_EQ(heldInputNotice(), nullptr) << "the notice goes with the command";
  EXPECT_TRUE(platform::testing::messages().empty()) << "no box per held-back input";
  EXPECT_TRUE(gMainWindow->shown());
  EXPECT_TRUE(gTaubinDialog->shown());
  EXPECT_EQ(gVertexCount, start.vertexCount);
  EXPECT_EQ(gTriangleCount, start.triangleCount);

  // At rest the same click opens the menu and the same drop opens the file.
  EXPECT_TRUE(clickOpensMenu(20));
  dropFile(path);
  EXPECT_EQ(gVertexCount, 4);
  EXPECT_EQ(gTriangleCount, 4);
}

// The box of the running command gets its answer; a click on the main window meanwhile does not
// get through.
bool gBoxMenuOpened = false;
bool gBoxClosedByHand = false;
std::chrono::steady_clock::time_point gBoxGiveUp;
void answerBoxYes(void*) {
  Fl_Window* box = Fl::modal();
  if (box) {
    gBoxMenuOpened = clickOpensMenu(20);
    if (Fl_Widget* yes = findButton(box, "Yes")) clickWidget(yes);
    // A box that did not take the click is closed, so the test ends and fails.
    if (box->shown() && std::chrono::steady_clock::now() > gBoxGiveUp) {
      gBoxClosedByHand = true;
      box->hide();
    }
  }
  if (!box || box->shown()) Fl::repeat_timeout(0.02, answerBoxYes);
}

TEST_F(CommandGateTest, RunningCommandsOwnBoxTakesItsAnswer) {
  gBoxMenuOpened = true;
  gBoxClosedByHand = false;
  gBoxGiveUp = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(testsupport::kWaitSeconds));
  Fl::add_timeout(0.02, answerBoxYes);
  platform::MessageAnswer answer;
  {
    RealBoxes real;
    CommandScope command;
    answer = platform::showMessage("Question", "Go on with the command?", platform::MessageIcon::Question,
                                   platform::MessageButtons::YesNo);
  }
  Fl::remove_timeout(answerBoxYes);
  EXPECT_EQ(answer, platform::MessageAnswer::Yes);
  EXPECT_FALSE(gBoxClosedByHand);
  EXPECT_FALSE(gBoxMenuOpened);
}

// ---- Keys for the running command's box, with the pointer on another window -----------------

#if KELMAR_HAVE_XTEST
enum class Over { View, MenuBar };

struct Spot {
  int x, y;  // on the screen
};

// A spot over the main window's 3D view or menu bar that the box does not cover.
std::optional<Spot> spotBesideBox(Fl_Window* box, Over over) {
  Fl_Widget* area = over == Over::View ? static_cast<Fl_Widget*>(mainViewWindow()) : gMenuBar;
  if (!area) return std::nullopt;
  Fl_Window* window = area->as_window() ? area->as_window() : area->window();
  const int left = window->x_root() + (area->as_window() ? 0 : area->x());
  const int top = window->y_root() + (area->as_window() ? 0 : area->y());
  for (double fy : {0.5, 0.15, 0.85})
    for (double fx : {0.1, 0.5, 0.9}) {
      const Spot s{left + static_cast<int>(fx * area->w()), top + static_cast<int>(fy * area->h())};
      const bool onBox = s.x >= box->x() - 4 && s.x < box->x() + box->w() + 4 && s.y >= box->y() - 30 &&
                         s.y < box->y() + box->h() + 4;
      if (!onBox) return s;
    }
  return std::nullopt;
}

struct BoxTyping {
  std::vector<xinput::Stroke> keys;
  Over over = Over::View;
  bool typed = false;
  bool closedByHand = false;
  long notices = 0;
  std::chrono::steady_clock::time_point giveUp;
};
BoxTyping gTyping;

// Once the running command's box is up, the pointer goes onto the main window beside it and
// the keys are pressed there. A box the keys did not reach (they were held back, or nothing
// came of them) is closed by hand, so the command ends and the case fails.
void typeBesideBox(void*) {
  Fl_Window* box = Fl::modal();
  if (box && box->shown()) {
    const auto now = std::chrono::steady_clock::now();
    if (!gTyping.typed) {
      gTyping.typed = true;
      gTyping.notices = heldInputNoticeCount();
      gTyping.giveUp = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(testsupport::kWaitSeconds));
      const std::optional<Spot> spot = spotBesideBox(box, gTyping.over);
      if (spot) {
        xinput::moveTo(spot->x, spot->y);
        for (xinput::Stroke k : gTyping.keys) xinput::tap(k);
      } else {
        ADD_FAILURE() << "the box covers the whole area";
        gTyping.giveUp = now;
      }
    } else if (heldInputNoticeCount() != gTyping.notices || now >= gTyping.giveUp) {
      gTyping.closedByHand = true;
      box->hide();
    }
  }
  Fl::repeat_timeout(0.02, typeBesideBox);
}

// Each case runs a command that asks, and says what came of the answer.
struct BoxKeyCase {
  const char* name;
  Over over;
  std::vector<xinput::Stroke> keys;
  std::function<std::string()> run;
  std::string expected;
};

bool gShadersEnabled = false;

// The question a file of more than a million triangles asks when it has been opened.
std::string askAboutLargeMesh() {
  setSphereModel(710, 710);
  EXPECT_GT(gTriangleCount, kLargeMeshTriangles);
  gShadersEnabled = false;
  void (*enableShaders)() = gEnableDefaultShaderHook;
  gEnableDefaultShaderHook = [] { gShadersEnabled = true; };
  {
    RealBoxes real;
    CommandScope opening;  // as the open at start-up
    promptShadersForLargeMesh();
  }
  gEnableDefaultShaderHook = enableShaders;
  if (gTriangleCount <= kLargeMeshTriangles) return "the model is gone";
  return gShadersEnabled ? "shaders on" : "shaders off";
}

// The sharp-edge angle asked by the normals command.
std::string askFeatureAngle() {
  std::optional<double> angle;
  {
    RealBoxes real;
    CommandScope command;
    angle = askPositiveNumberOrNothing("Specify the angle that defines a sharp edge.", "70.0");
  }
  return angle ? std::to_string(static_cast<int>(*angle)) : "nothing";
}

// The whole normals command, started from its menu row: its vertex normals.
std::vector<Vector3f> vertexNormals() { return std::vector<Vector3f>(gVertexNormals, gVertexNormals + gVertexCount); }

std::vector<Vector3f> featureAngleNormalsFromMenu() {
  setSphereModel(6, 8);  // neighbouring faces some 30 to 45 degrees apart
  BoundKey key(menuRow({"&Rendering", "&Normals", "Recompute Vertex Normals with Feature Angle"}), kOuterKey);
  pressKey(kOuterKey);
  return vertexNormals();
}

std::string featureAngleCommand() {
  std::vector<Vector3f> typed;
  {
    RealBoxes real;
    typed = featureAngleNormalsFromMenu();
  }
  // The same command answered without a box, for each angle.
  std::string outcome = "no angle matches";
  for (const char* angle : {"5", "70"}) {
    platform::testing::script().textAnswers = {std::string(angle)};
    if (featureAngleNormalsFromMenu() == typed) outcome = std::string("the normals of ") + angle;
  }
  return outcome;
}

const std::vector<xinput::Stroke> kTypeFive = {{XK_End},       {XK_BackSpace}, {XK_BackSpace}, {XK_BackSpace},
                                               {XK_BackSpace}, {XK_5},         {XK_Return}};

const BoxKeyCase kBoxKeyCases[] = {
    {"large-mesh question, Escape over the 3D view", Over::View, {{XK_Escape}}, askAboutLargeMesh, "shaders off"},
    {"large-mesh question, Return over the menu bar", Over::MenuBar, {{XK_Return}}, askAboutLargeMesh, "shaders on"},
    // The menu's own keys do not reach the menu behind the box.
    {"large-mesh question, New Project's Alt+N then Escape over the 3D view",
     Over::View,
     {{XK_n, XK_Alt_L}, {XK_Escape}},
     askAboutLargeMesh,
     "shaders off"},
    {"feature angle, typed over the 3D view", Over::View, kTypeFive, askFeatureAngle, "5"},
    {"feature angle, Escape over the menu bar", Over::MenuBar, {{XK_Escape}}, askFeatureAngle, "nothing"},
    {"normals command from its menu row, angle typed over the 3D view", Over::View, kTypeFive, featureAngleCommand,
     "the normals of 5"},
};
#endif

TEST_F(CommandGateTest, KeysReachTheRunningCommandsBoxWhereverThePointerIs) {
#if !KELMAR_HAVE_XTEST
  GTEST_SKIP() << "built without the XTest extension's headers";
#else
  if (!xinput::available()) GTEST_SKIP() << "the X server has no XTest extension";
  xinput::focusFollowsPointer();
  gMainWindow->show();
  ASSERT_TRUE(testsupport::waitShown(gMainWindow, "the main window"));
  for (const BoxKeyCase& c : kBoxKeyCases) {
    SCOPED_TRACE(c.name);
    gTyping = BoxTyping{};
    gTyping.keys = c.keys;
    gTyping.over = c.over;
    const long notices = heldInputNoticeCount();
    Fl::add_timeout(0.02, typeBesideBox);
    const std::string outcome = c.run();
    Fl::remove_timeout(typeBesideBox);
    EXPECT_TRUE(gTyping.typed) << "no box came up";
    EXPECT_FALSE(gTyping.closedByHand) << "the keys did not reach the box";
    EXPECT_EQ(heldInputNoticeCount(), notices) << "the keys were held back";
    EXPECT_EQ(outcome, c.expected);
    EXPECT_FALSE(commandRunning());
  }
#endif
}

// ---- Every row of the menu and every dialog button -----------------------------------------

std::vector<const Fl_Menu_Item*> gPicked;
void recordPick(Fl_Widget* w, void*) { gPicked.push_back(static_cast<Fl_Menu_*>(w)->mvalue()); }

// For its lifetime every active row runs a recorder instead of its command (rows without a
// callback of their own reach the bar's dispatcher); rows get their callbacks, keys and
// marks back afterwards.
class RecordedRows {
 public:
  struct Saved {
    Fl_Menu_Item* row;
    Fl_Callback* callback;
    int shortcut, flags;
  };

  RecordedRows() : dispatcher_(gMenuBar->callback()) {
    forEachRow([&](Fl_Menu_Item& m) { saved_.push_back({&m, m.callback_, m.shortcut_, m.flags}); });
    gMenuBar->callback(recordPick);
    for (Saved& s : saved_)
      if (s.callback) s.row->callback_ = recordPick;
  }
  ~RecordedRows() {
    gMenuBar->callback(dispatcher_);
    for (Saved& s : saved_) {
      s.row->callback_ = s.callback;
      s.row->shortcut_ = s.shortcut;
      s.row->flags = s.flags;
    }
  }
  RecordedRows(const RecordedRows&) = delete;
  RecordedRows& operator=(const RecordedRows&) = delete;

  std::vector<Saved>& rows() { return saved_; }

 private:
  Fl_Callback* dispatcher_;
  std::vector<Saved> saved_;
};

TEST_F(CommandGateTest, NoMenuRowStartsWhileACommandRuns) {
  RecordedRows recorded;
  int rows = 0;
  for (RecordedRows::Saved& s : recorded.rows()) {
    if ((s.flags & (FL_SUBMENU | FL_MENU_INACTIVE)) || !s.row->text) continue;
    SCOPED_TRACE(s.row->text);
    ++rows;
    gPicked.clear();
    // Its own shortcut while a command runs.
    if (s.shortcut) {
      CommandScope running;
      pressKey(s.shortcut);
      EXPECT_FALSE(gMenuOpened);
    }
    // And one bound to it for the test, as the row's only way in (own shortcuts may be
    // shared with an earlier row or with a title's Alt letter, which take them first).
    const int key = kInnerKey;
    s.row->shortcut_ = key;
    {
      CommandScope running;
      pressKey(key);
    }
    EXPECT_TRUE(gPicked.empty());
    pressKey(key);
    EXPECT_EQ(gPicked.size(), 1u) << "the key does not pick the row even at rest";
    if (!gPicked.empty()) {
      EXPECT_EQ(gPicked[0], s.row);
    }
    s.row->shortcut_ = s.shortcut;
  }
  EXPECT_GT(rows, 200);
  // The titles: a click anywhere along the bar.
  {
    CommandScope running;
    for (int x = 5; x < gMenuBar->w(); x += 15) EXPECT_FALSE(clickOpensMenu(x)) << "x = " << x;
  }
  EXPECT_TRUE(clickOpensMenu(20));
}

// ---- Rows picked with the mouse ---------------------------------------------------------------

#if KELMAR_HAVE_XTEST
// The menus' windows that are up, from the bar's pull-down to the deepest submenu (the
// toolkit keeps its windows newest first). The open title has a window of its own over the
// bar.
std::vector<Fl_Window*> openMenuWindows() {
  const int barMiddle = gMainWindow->y_root() + gMenuBar->y() + gMenuBar->h() / 2;
  std::vector<Fl_Window*> open;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (dynamic_cast<Fl_Menu_Window*>(w) && w->shown() && w->visible() && w->y_root() > barMiddle)
      open.insert(open.begin(), w);
  return open;
}

// Where a title of the bar is, on the screen: the bar lays its titles out from 6 pixels in,
// each as wide as its label and 16 pixels more.
Spot titleSpot(const Fl_Menu_Item* title) {
  int x = gMenuBar->x() + 6;
  for (const Fl_Menu_Item* m = gMenuBar->menu(); m && m->text; m = m->next()) {
    const int w = m->measure(nullptr, gMenuBar) + 16;
    if (m == title)
      return {gMainWindow->x_root() + x + w / 2, gMainWindow->y_root() + gMenuBar->y() + gMenuBar->h() / 2};
    x += w;
  }
  ADD_FAILURE() << "no title " << title->text << " on the bar";
  return {0, 0};
}

// Where a row is in the open menu window of its submenu: the rows shown are equally high
// between the window's borders.
Spot rowSpot(Fl_Window* menu, const Fl_Menu_Item* parent, const Fl_Menu_Item* row) {
  int index = -1, count = 0;
  for (const Fl_Menu_Item* m = parent + 1; m && m->text; m = m->next(), ++count)
    if (m == row) index = count;
  EXPECT_GE(index, 0) << row->text << " is not under " << parent->text;
  const int border = Fl::box_dy(menu->box());
  const double height = static_cast<double>(menu->h() - 2 * border) / std::max(count, 1);
  return {menu->x_root() + menu->w() / 2, menu->y_root() + border + static_cast<int>((index + 0.5) * height)};
}

// One row picked as a person does: a click on the title, the pointer on each submenu's row
// until that submenu is up, then onto the row and a click. Into a submenu's first row the
// pointer goes straight across from its parent row when the submenu opens level with it.
struct MenuWalk {
  std::vector<const Fl_Menu_Item*> path;  // the title, the submenu rows, the row
  size_t next = 0;                        // the entry of the path the pointer goes to next
  Spot last{0, 0};                        // where the pointer went last
  bool clicked = false;
  // The row was reached straight across from its parent row.
  bool acrossLevel = false;
  bool gaveUp = false;
  std::chrono::steady_clock::time_point giveUp;
};
MenuWalk gWalk;

void walkMenu(void*) {
  MenuWalk& w = gWalk;
  const std::vector<Fl_Window*> open = openMenuWindows();
  if (std::chrono::steady_clock::now() > w.giveUp) {
    // Close what is up, so the menu's loop ends and the case fails.
    w.gaveUp = true;
    if (Fl::grab()) sendKey(Fl::grab(), FL_Escape);
  } else if (w.next == 0) {
    w.last = titleSpot(w.path[0]);
    xinput::moveTo(w.last.x, w.last.y);
    xinput::click();
    w.next = 1;
  } else if (!w.clicked && Fl::grab() && open.size() == w.next) {
    const Fl_Menu_Item* parent = w.path[w.next - 1];
    const Fl_Menu_Item* row = w.path[w.next];
    Spot spot = rowSpot(open.back(), parent, row);
    if (w.next >= 2 && row == parent + 1 && std::abs(spot.y - w.last.y) <= 2) {
      spot.y = w.last.y;
      w.acrossLevel = true;
    }
    xinput::moveTo(spot.x, spot.y);
    w.last = spot;
    if (w.next + 1 == w.path.size()) {
      xinput::click();
      w.clicked = true;
    } else {
      ++w.next;  // the next step waits for its submenu to be up
    }
  }
  Fl::repeat_timeout(0.02, walkMenu);
}

// The titles and submenu rows above a row, and the row.
std::vector<const Fl_Menu_Item*> pathTo(const Fl_Menu_Item* row) {
  std::vector<const Fl_Menu_Item*> open;
  for (const Fl_Menu_Item* m = gMainMenuItems;; ++m) {
    if (m == row) {
      open.push_back(row);
      return open;
    }
    if (!m->text) {
      if (open.empty()) return {};
      open.pop_back();
    } else if (m->flags & FL_SUBMENU) {
      open.push_back(m);
    }
  }
}
#endif

TEST_F(CommandGateTest, MenuRowsPickWithTheMouse) {
#if !KELMAR_HAVE_XTEST
  GTEST_SKIP() << "built without the XTest extension's headers";
#else
  if (!xinput::available()) GTEST_SKIP() << "the X server has no XTest extension";
  gMainWindow->show();
  ASSERT_TRUE(testsupport::waitShown(gMainWindow, "the main window"));
  RecordedRows recorded;
  // The first and the last row shown of every menu and submenu.
  std::vector<const Fl_Menu_Item*> rows;
  forEachRow([&](Fl_Menu_Item& m) {
    if (!(m.flags & FL_SUBMENU)) return;
    const Fl_Menu_Item* first = m.next(0) + 1;  // the row under the title, shown or not
    if (first->text && !first->visible()) first = first->next();
    const Fl_Menu_Item* last = first;
    for (const Fl_Menu_Item* r = first; r && r->text; r = r->next()) last = r;
    for (const Fl_Menu_Item* r : {first, last})
      if (r && r->text && !(r->flags & (FL_SUBMENU | FL_MENU_INACTIVE)) &&
          std::find(rows.begin(), rows.end(), r) == rows.end())
        rows.push_back(r);
  });
  EXPECT_GT(rows.size(), 40u);
  std::vector<std::string> acrossLevel;
  for (const Fl_Menu_Item* row : rows) {
    SCOPED_TRACE(row->text);
    gWalk = MenuWalk{};
    gWalk.path = pathTo(row);
    ASSERT_GE(gWalk.path.size(), 2u);
    gWalk.giveUp = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(testsupport::kWaitSeconds));
    gPicked.clear();
    const long held = heldInputCount();
    Fl::add_timeout(0.02, walkMenu);
    EXPECT_TRUE(testsupport::waitFor("the row picked", [] { return !gPicked.empty() || gWalk.gaveUp; }));
    Fl::remove_timeout(walkMenu);
    // The first row that fails ends the walk (each failure waits out the deadline).
    EXPECT_EQ(heldInputCount(), held) << "the gate held back an input the menu needed";
    ASSERT_FALSE(gWalk.gaveUp) << "the menu stayed up";
    ASSERT_TRUE(gWalk.clicked) << "the walk did not reach the row";
    ASSERT_EQ(gPicked.size(), 1u) << "the click did not pick the row";
    EXPECT_EQ(gPicked[0], row);
    if (gWalk.acrossLevel) acrossLevel.push_back(row->text);
    ASSERT_TRUE(testsupport::waitFor("the menu closed", [] { return !Fl::grab() && openMenuWindows().empty(); }));
  }
  // Among them the rows first found not to pick.
  for (const char* label : {"Recompute Border Edges", "Plane YZ"})
    EXPECT_TRUE(std::any_of(acrossLevel.begin(), acrossLevel.end(),
                            [&](const std::string& text) { return text.rfind(label, 0) == 0; }))
        << label << " was not reached straight across from its parent row";
#endif
}

std::vector<Fl_Widget*> gPressed;
void recordPress(Fl_Widget* w, void*) { gPressed.push_back(w); }

void collectButtons(Fl_Group* group, std::vector<Fl_Button*>& out) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* c = group->child(i);
    if (!c->visible_r() || !c->active_r()) continue;
    if (auto* b = dynamic_cast<Fl_Button*>(c)) out.push_back(b);
    if (Fl_Group* g = c->as_group()) collectButtons(g, out);
  }
}

// The first row anywhere in the menu whose label starts with the text.
Fl_Menu_Item* anyRow(const std::string& label) {
  Fl_Menu_Item* found = nullptr;
  forEachRow([&](Fl_Menu_Item& m) {
    if (!found && !(m.flags & FL_SUBMENU) && std::string(m.text).rfind(label, 0) == 0) found = &m;
  });
  return found;
}

// Dialogs of every kind: shapes, transforms, filters, merges, reconstruction, smoothing,
// reduction, repair, view settings, the options.
const char* const kDialogRows[] = {
    "Sphere",  "Rectangle", "Translate", "Scale", "Mesh/PointCloud Filters", "Merge PointClouds",
    "Fast Mesh Filter", "Poisson Reconstruction", "Merge Meshes", "Fill Holes", "Voxelize Mesh",
    "Laplacian Smooth", "Taubin Smooth", "Taubin Smooth (Advanced)", "Fujiwara Smooth",
    "Mesh Decimation (Advanced Version)", "Using Cutting Planes", "Overlap Points Removal/Merger",
    "Fix Triangle Winding and Normals", "Lighting", "Graphs", "Sectioning", "Change Background", "Options",
};

TEST_F(CommandGateTest, NoDialogButtonStartsWhileACommandRuns) {
  setSphereModel();
  std::set<Fl_Window*> before;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) before.insert(w);
  for (const char* label : kDialogRows) {
    Fl_Menu_Item* row = anyRow(label);
    ASSERT_NE(row, nullptr) << label;
    row->do_callback(gMenuBar);
  }
  std::vector<Fl_Window*> dialogs;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w != gMainWindow && w->visible() && !w->parent()) dialogs.push_back(w);
  for (Fl_Window* w : dialogs) EXPECT_TRUE(testsupport::waitShown(w, w->label() ? w->label() : "a dialog"));
  testsupport::flushEvents();
  EXPECT_GE(dialogs.size(), 15u);

  struct Saved {
    Fl_Button* button;
    Fl_Callback* callback;
    void* data;
  };
  std::vector<Saved> saved;
  for (Fl_Window* w : dialogs) {
    std::vector<Fl_Button*> buttons;
    collectButtons(w, buttons);
    for (Fl_Button* b : buttons) {
      saved.push_back({b, b->callback(), b->user_data()});
      b->callback(recordPress);
    }
  }
  EXPECT_GT(saved.size(), 40u);

  gPressed.clear();
  {
    CommandScope running;
    for (Saved& s : saved) clickWidget(s.button);
    for (Fl_Window* w : dialogs) Fl::handle(FL_CLOSE, w);
  }
  EXPECT_TRUE(gPressed.empty()) << gPressed.size() << " buttons pressed while a command ran";
  for (Fl_Window* w : dialogs) EXPECT_TRUE(w->shown()) << (w->label() ? w->label() : "");

  // At rest each click presses its button.
  for (Saved& s : saved) {
    gPressed.clear();
    clickWidget(s.button);
    EXPECT_EQ(std::count(gPressed.begin(), gPressed.end(), s.button), 1)
        << (s.button->label() ? s.button->label() : "(no label)") << " in "
        << (s.button->window()->label() ? s.button->window()->label() : "");
  }

  for (Saved& s : saved) s.button->callback(s.callback, s.data);
  for (Fl_Window* w : dialogs) w->do_callback();
}

// ---- The program's exit while an import waits on its library's child process -------------

std::function<void()> gExitWhileImporting;
std::vector<pid_t> gImportChildren;
void exitNow(void*) {
  const std::function<void()> exit = std::move(gExitWhileImporting);
  gExitWhileImporting = nullptr;
  // Inputs that are no exit stay held back while the import waits.
  pressKey(FL_ALT + 'n');
  Fl::handle(FL_CLOSE, gTaubinDialog);
  exit();
}
// The exit comes from a timer: the program's end leaves the handler by an exception here,
// which the toolkit's list of checks would not survive.
void exitOnceTheChildRuns(void*) {
  if (!gExitWhileImporting || !commandRunning() || !gImportChildren.empty()) return;
  gImportChildren = testsupport::childProcessesOf(::getpid());
  if (!gImportChildren.empty()) Fl::add_timeout(0.0, exitNow);
}

// File > Exit's key and the main window's close end the program while an import waits on
// its library's child process (which could take minutes, or run on until its limit), and
// the child ends with it.
TEST_F(CommandGateTest, ExitEndsTheProgramAndTheImportChildWhileTheImportWaits) {
  if (!gTaubinDialog || !gTaubinDialog->shown()) showTaubinDialogCb(nullptr, nullptr);
  ASSERT_TRUE(testsupport::waitShown(gTaubinDialog, "the Taubin dialog"));
  const std::string path = testsupport::writeTestFile("waits.ac", "AC3Db\nOBJECT world\nkids 0\n");
  const char* oldSeconds = std::getenv(kImportSecondsVariable);
  const std::string restoreSeconds = oldSeconds ? oldSeconds : "";
  ::setenv(kImportSecondsVariable, "60", 1);  // a failing case ends the import at the limit
  setIsolatedChildHookForTest([] {
    for (;;) ::pause();  // a library that takes its time
  });
  const struct {
    const char* name;
    std::function<void()> exit;
  } cases[] = {
      {"Alt+Q over the view",
       [] {
         Fl_Window* view = mainViewWindow();
         Fl::focus(view);
         Fl::belowmouse(view);
         sendKey(view, kExitShortcut);
       }},
      {"Alt+Q over the menu bar", [] { pressKey(kExitShortcut); }},
      {"the main window's close", [] { Fl::handle(FL_CLOSE, gMainWindow); }},
  };
  Fl::add_check(exitOnceTheChildRuns);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setSphereModel();
    gImportChildren.clear();
    gExitWhileImporting = c.exit;
    int code = -1;
    try {
      CommandScope command;
      loadMeshFile(path.c_str(), false);
      ADD_FAILURE() << "the import ended, not the program";
    } catch (const platform::testing::ProcessExit& e) {
      code = e.code;
    }
    Fl::remove_timeout(exitNow);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(gImportChildren.size(), 1u);
    EXPECT_TRUE(testsupport::childProcessesOf(::getpid()).empty()) << "the import child outlived the program";
    EXPECT_TRUE(gTaubinDialog->shown());
    gStatusText = "Running";
  }
  Fl::remove_check(exitOnceTheChildRuns);
  gExitWhileImporting = nullptr;
  setIsolatedChildHookForTest(nullptr);
  if (oldSeconds)
    ::setenv(kImportSecondsVariable, restoreSeconds.c_str(), 1);
  else
    ::unsetenv(kImportSecondsVariable);
}

// ---- A save onto a slow disk --------------------------------------------------------------

std::atomic<int> gTicks{0};
std::atomic<bool> gSaveWriting{false};
std::atomic<bool> gBarSaidSaving{false};  // the progress bar's label, seen by the timer during the write
void tick(void*) {
  ++gTicks;
  if (gSaveWriting && gProgressBar && gProgressBar->label() && std::strcmp(gProgressBar->label(), "Saving...") == 0)
    gBarSaidSaving = true;
  Fl::repeat_timeout(0.01, tick);
}

// What a person types once the save has begun to write (run at the next event round).
std::function<void()> gTypeWhileWriting;
void typeWhileTheSaveWrites(void*) {
  if (!gSaveWriting || !gTypeWhileWriting) return;
  const std::function<void()> type = std::move(gTypeWhileWriting);
  gTypeWhileWriting = nullptr;
  type();
}

// File > Export onto a disk that answers slowly: the file is written beside the window,
// whose timer keeps firing meanwhile and whose progress bar says "Saving..."; the keys typed
// meanwhile get the wait notice, and none acts after the save (Alt+N would empty the model,
// the bound key mirror it); the "Done" box shows once the file is written. The slow disk: each write of the save waits until the
// window's timer has fired since it began and the keys have been typed (or a minute has
// passed).
TEST_F(CommandGateTest, TheWindowAnswersWhileASaveWrites) {
  setSphereModel();
  const Snapshot start = snapshot();
  const std::string path = testsupport::tempDir() + "/sphere.ply";
  platform::FileChooserResult chosen;
  chosen.ok = true;
  chosen.files = {path};
  chosen.filterIndex = 0;  // the PLY row
  platform::testing::script().chooserAnswers = {chosen};
  const std::thread::id windowThread = std::this_thread::get_id();
  std::atomic<int> writes{0}, writesOnTheWindowsThread{0}, writesTheTimerFiredIn{0};
  std::atomic<bool> typed{false}, gaveUp{false};
  platform::testing::setWriteDelay([&] {
    gSaveWriting = true;
    ++writes;
    if (std::this_thread::get_id() == windowThread) ++writesOnTheWindowsThread;
    const int ticks = gTicks;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(testsupport::kWaitSeconds);
    while (!gaveUp && (gTicks == ticks || !typed || !gBarSaidSaving) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (gTicks != ticks && typed)
      ++writesTheTimerFiredIn;
    else
      gaveUp = true;  // one minute is enough to fail on
  });
  const long notices = heldInputNoticeCount();
  const char* noticeDuring = nullptr;
  gSaveWriting = false;
  gBarSaidSaving = false;
  gTypeWhileWriting = [&] {
    triggerInner(Inner::Mirror);
    pressKey(FL_ALT + 'n');
    noticeDuring = heldInputNotice();
    typed = true;
  };
  Fl::add_check(typeWhileTheSaveWrites);
  Fl::add_timeout(0.01, tick);
  pressKey(FL_ALT + 'x');  // File > Export
  Fl::remove_timeout(tick);
  Fl::remove_check(typeWhileTheSaveWrites);
  platform::testing::setWriteDelay(nullptr);
  gTypeWhileWriting = nullptr;

  EXPECT_GE(writes, 1);
  EXPECT_EQ(writesOnTheWindowsThread, 0) << "the file was written on the window's thread";
  EXPECT_EQ(writesTheTimerFiredIn, writes) << "the window's timer did not fire while the file was written";
  EXPECT_TRUE(gBarSaidSaving) << "the progress bar did not say \"Saving...\" while the file was written";
  EXPECT_STREQ(gProgressBar->label() ? gProgressBar->label() : "", "") << "the bar still says it saves";
  ASSERT_TRUE(typed) << "no event round while the file was written";
  EXPECT_STREQ(noticeDuring, kWaitForCommandText);
  EXPECT_EQ(heldInputNoticeCount(), notices + 1);
  testsupport::flushEvents();
  EXPECT_TRUE(snapshot() == start) << "a key typed during the save acted";
  ASSERT_FALSE(platform::testing::messages().empty());
  EXPECT_EQ(platform::testing::messages().back().caption, "Done");
  EXPECT_EQ(platform::testing::messages().back().text, "File has been exported at " + path);
  const std::string written = testsupport::readTestFile(path);
  EXPECT_EQ(written.rfind("ply\n", 0), 0u);
  EXPECT_NE(written.find("element vertex " + std::to_string(start.vertexCount) + "\n"), std::string::npos);
}

// The main window's close while a save writes beside the window (its copy into a file with
// a second name stopped half way, as on a stalled network disk) passes the gate: the status
// line says that the program ends once the save has ended (and still does after a frame,
// which puts its render mode's words there), the window answers meanwhile, and the program
// ends (code 0) only once the save has ended, with the file whole.
TEST_F(CommandGateTest, TheMainWindowsCloseDuringASaveEndsTheProgramOnceTheSaveHasEnded) {
  const std::string path = testsupport::writeTestFile("model.ply", "the old contents\n");
  const std::string other = path.substr(0, path.rfind('/')) + "/other.ply";
  const std::string newBytes(300 << 10, 'n');
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  static std::atomic<bool> inCopy, goOn;
  static std::string statusWhenClosed, statusAfterAFrame;
  static long heldWhenClosed;
  inCopy = goOn = false;
  statusWhenClosed.clear();
  statusAfterAFrame.clear();
  platform::testing::atCopiedByte(static_cast<long long>(newBytes.size() / 2), [] {
    inCopy = true;
    testsupport::yieldUntil([] { return goOn.load(); }, testsupport::kWaitSeconds);
  });
  // The close comes while the copy stands still; the copy goes on once it was taken.
  static int roundsAfterClose;
  roundsAfterClose = -1;
  const auto closeInCopy = [](void*) {
    if (!inCopy || goOn) return;
    if (roundsAfterClose < 0) {
      const long held = heldInputCount();
      Fl::handle(FL_CLOSE, gMainWindow);
      heldWhenClosed = heldInputCount() - held;
      statusWhenClosed = gStatusText ? gStatusText : "";
      roundsAfterClose = 0;
    } else if (++roundsAfterClose == 1) {
      // A frame: its render mode's words first, then what stands over them.
      gStatusText = "Flat rendering is running.";
      applyBusyStatusText();
      statusAfterAFrame = gStatusText ? gStatusText : "";
    } else if (roundsAfterClose == 3) {
      goOn = true;  // the window answered meanwhile
    }
  };
  Fl::add_check(closeInCopy);
  int code = -1;
  bool wholeAtTheEnd = false;
  try {
    saveWhileWindowAnswers([&] { platform::writeWholeFile(path, newBytes); });
    ADD_FAILURE() << "the save ended, not the program";
  } catch (const platform::testing::ProcessExit& e) {
    code = e.code;
    wholeAtTheEnd = testsupport::readTestFile(other) == newBytes;
  }
  Fl::remove_check(closeInCopy);
  platform::testing::atCopiedByte(0, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(wholeAtTheEnd) << "the program ended before the save";
  EXPECT_EQ(heldWhenClosed, 0) << "the close was held back";
  EXPECT_EQ(statusWhenClosed, "The program ends once the save has ended. Close its window again to end it now.");
  EXPECT_EQ(statusAfterAFrame, statusWhenClosed);
  gStatusText = "Running";
  applyBusyStatusText();  // the close has gone: nothing stands over the status line
}

}  // namespace

// Files dropped on the real main window by another X client, through the X drag-and-drop
// protocol: the window accepts the drop, asks the source for the URI list and opens the
// first file and appends the others.
#include "app/main_window.h"
#include "app/startup.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "formats/dnd_receiver.h"
#include "tests/support/test_support.h"
#include "tests/support/open_display.h"
#include "tests/support/wait.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/x.H>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

void ensureMainWindowWithDropReceiver() {
  if (!gMainWindow) {
    gInstallDropReceiverHook = installDropReceiver;
    static char name[] = "kelmar";
    static char* argv[] = {name, nullptr};
    buildMainWindow(1, argv);
  } else {
    bool present = false;
    for (int i = 0; i < gMainWindow->children(); ++i)
      present = present || dynamic_cast<DnDReceiver*>(gMainWindow->child(i)) != nullptr;
    if (!present) {
      gMainWindow->begin();
      installDropReceiver(0, 0, gMainWindow->w(), gMainWindow->h() - 15);
      gMainWindow->end();
    }
  }
  Fl::check();
}

// The other end of a drag: a window of its own connection that offers text/uri-list.
class DragSource {
 public:
  explicit DragSource(std::string uris) : uris_(std::move(uris)) {
    display_ = testsupport::openDisplayWithin();
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    selection_ = atom("XdndSelection");
    uriList_ = atom("text/uri-list");
    XSetSelectionOwner(display_, selection_, window_, CurrentTime);
    XFlush(display_);
  }
  ~DragSource() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ && XGetSelectionOwner(display_, selection_) == window_; }

  void send(Window target, const char* message, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = atom(message);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(window_);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(display_, target, False, NoEventMask, &e);
    XFlush(display_);
  }

  // Answers the target's requests; true once a message of the given kind came back.
  bool serveUntil(const char* reply, std::chrono::seconds limit) {
    const Atom wanted = atom(reply);
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      Fl::wait(0.02);
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
        if (e.type == ClientMessage && e.xclient.message_type == wanted) {
          last_ = e.xclient;
          return true;
        }
      }
    }
    return false;
  }
  const XClientMessageEvent& lastReply() const { return last_; }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }
  Atom uriList() const { return uriList_; }
  int requests() const { return requests_; }

 private:
  void answer(const XSelectionRequestEvent& request) {
    ++requests_;
    XEvent notify{};
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = request.requestor;
    notify.xselection.selection = request.selection;
    notify.xselection.target = request.target;
    notify.xselection.time = request.time;
    notify.xselection.property = None;
    if (request.property != None && (request.target == uriList_ || request.target == XA_STRING ||
                                     request.target == atom("UTF8_STRING") || request.target == atom("text/plain"))) {
      XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uris_.data()), static_cast<int>(uris_.size()));
      notify.xselection.property = request.property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &notify);
    XFlush(display_);
  }

  std::string uris_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom selection_ = 0, uriList_ = 0;
  XClientMessageEvent last_{};
  int requests_ = 0;
};

class WindowDropTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    if (!Fl::first_window()) {
      Display* probe = nullptr;
      KELMAR_OPEN_TEST_DISPLAY(probe, "the drop on the window");
      // The toolkit takes this connection as its own: closed, the server's last client
      // gone, it would reset and could refuse the toolkit's own open for a moment.
      fl_open_display(probe);
    }
    ensureMainWindowWithDropReceiver();
  }

  // Drags the text over the point of the main window and drops it there.
  void drop(const std::string& uris, std::pair<int, int> at) {
    DragSource source(uris);
    ASSERT_TRUE(source.ok());
    Window target = fl_xid(gMainWindow);
    ASSERT_NE(target, 0u);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(fl_display, target, RootWindow(fl_display, fl_screen), at.first, at.second, &x, &y,
                          &child);
    source.send(target, "XdndEnter", 4L << 24, static_cast<long>(source.uriList()), 0, 0);
    source.send(target, "XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime,
                static_cast<long>(source.atom("XdndActionCopy")));
    ASSERT_TRUE(source.serveUntil("XdndStatus", std::chrono::seconds(60)));
    EXPECT_EQ(source.lastReply().data.l[1] & 1, 1) << "the window did not accept the drag";
    source.send(target, "XdndDrop", 0, CurrentTime, 0, 0);
    ASSERT_TRUE(source.serveUntil("XdndFinished", std::chrono::seconds(60)));
    EXPECT_GE(source.requests(), 1);
    // The paste may come after the finish message: let the window open what it got.
    EXPECT_TRUE(testsupport::waitFor("the dropped file opened", [] { return gModelLoaded != 0; }));
  }
};

TEST_F(WindowDropTest, DropOfTwoFilesOpensTheFirstWithItsSpaceAndAppendsTheSecond) {
  const std::string dir = testsupport::tempDir();
  std::filesystem::copy_file(testsupport::dataPath("cmd_two_triangles.ply"), dir + "/a b.ply");
  std::filesystem::copy_file(testsupport::dataPath("cmd_two_triangles_colored.ply"), dir + "/second.ply");
  gModelLoaded = 0;
  // Dropped where a user drops: on the model in the middle of the view.
  drop("file://" + dir + "/a%20b.ply\r\nfile://" + dir + "/second.ply\r\n",
       {gMainWindow->w() / 2, gMainWindow->h() / 2});
  EXPECT_EQ(gModelLoaded, 1);
  ASSERT_EQ(gVertexCount, 8);
  ASSERT_EQ(gTriangleCount, 4);
  EXPECT_EQ(gTriangles[9], 4);  // the second file's indices follow the first's 4 vertices
  EXPECT_EQ(currentWindowTitle(), std::string(kProgramTitle) + " - a b.ply");
  EXPECT_STREQ(gMainWindow->label(), currentWindowTitle().c_str());
}

TEST_F(WindowDropTest, DropOfOneFileAnywhereOnTheWindowReplacesTheModel) {
  const int w = gMainWindow->w(), h = gMainWindow->h();
  const struct {
    const char* where;
    std::pair<int, int> at;
  } places[] = {
      {"the view's corner", {20, 60}},
      {"the strip below the view", {5, h - 17}},
      {"the view's middle", {w / 2, h / 2}},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.where);
    testsupport::setUnitCubeModel();
    gModelLoaded = 0;
    drop("file://" + testsupport::dataPath("cmd_two_triangles.ply") + "\r\n", place.at);
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_EQ(gVertexCount, 4);
    EXPECT_EQ(gTriangleCount, 2);
  }
}

}  // namespace

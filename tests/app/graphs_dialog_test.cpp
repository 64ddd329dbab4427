// The "Graphs Module" window under a display: its rows, Show opening a 500 x 400 chart
// whose red profile a person can see, and Save writing the chosen graph's file.
#include "app/graphs_dialog.h"
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "editing/primitives.h"
#include "platform/shown_bytes.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Chart.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>
#include <FL/fl_draw.H>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::testing::messages;

// Fixture for the tests that open real FLTK windows. The dialog is reachable through
// gGraphsWindow, but chart windows have no such global here, so each test records the ones it
// opens in charts_ and TearDown hides them.
class GraphsDialogTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so the base SetUp does not run. GoogleTest still
    // calls TearDown after a skip, which is why the same DISPLAY check stands there too.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the graphs windows need a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gGraphsWindow) closeGraphsModuleDialogCb(gGraphsWindow, nullptr);
    for (Fl_Window* w : charts_) w->hide();
    // Lets FLTK work off the events caused by closing and hiding before the base class tears the
    // model down.
    Fl::check();
    ModelTest::TearDown();
  }

  // Loads a sphere as loose triangles: buildSphereTriangles gives a corner list, and index i
  // simply names corner i, so neighbouring triangles share no vertices.
  static void setSphere() {
    std::vector<Vector3f> corners = buildSphereTriangles(3);
    std::vector<int> triangles;
    for (std::size_t i = 0; i < corners.size(); ++i) triangles.push_back(static_cast<int>(i));
    testsupport::setModel(corners, triangles);
  }
  // The dialog's widget with this label (the k-th of them).
  static Fl_Widget* control(const char* label, int k = 0) {
    if (!gGraphsWindow) return nullptr;
    for (int i = 0; i < gGraphsWindow->children(); ++i) {
      Fl_Widget* w = gGraphsWindow->child(i);
      // k-- is reached only when the label matches, so it counts matches and not children. With
      // "Show" and k = 2, the first two Show buttons take k to 1 and 0, and the third is returned.
      // Only direct children of the window are searched.
      if (w->label() && std::strcmp(w->label(), label) == 0 && k-- == 0) return w;
    }
    return nullptr;
  }
  // The shown top-level window with this title opened since the test began.
  Fl_Window* chartWindow(const char* title) {
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
      if (w->label() && std::strcmp(w->label(), title) == 0) {
        // Recorded here so that TearDown hides the window even if a later assertion ends the test
        // early.
        charts_.push_back(w);
        return w;
      }
    return nullptr;
  }
  // Pixels of the window that are clearly red (the profile's colours 88 and 72).
  static int redPixels(Fl_Window* w) {
    EXPECT_TRUE(testsupport::waitShown(w, "the graph window"));
    testsupport::flushEvents();
    // The cast is needed to call flush(), which is public in Fl_Double_Window but protected in
    // Fl_Window.
    auto* dw = dynamic_cast<Fl_Double_Window*>(w);
    EXPECT_NE(dw, nullptr);
    if (!dw) return 0;
    // fl_read_image reads from the current drawing target, so the window is made current and drawn
    // before the pixels are fetched.
    dw->make_current();
    dw->flush();
    // Three bytes per pixel, red, green and blue: a 500 x 400 window gives 600,000 bytes, and the
    // loop below steps by 3. In FLTK's default colour map 88 is full red and 72 about half of it,
    // so the limit of 100 admits both, while the low green and blue limits shut out white and
    // grey.
    std::vector<uchar> p(3 * w->w() * w->h());
    fl_read_image(p.data(), 0, 0, w->w(), w->h());
    int red = 0;
    for (std::size_t i = 0; i < p.size(); i += 3)
      if (p[i] >= 100 && p[i + 1] < 50 && p[i + 2] < 50) ++red;
    return red;
  }

  // Windows to hide in TearDown, not owned here. One may be listed twice, since hiding an FLTK
  // window that is already hidden does nothing.
  std::vector<Fl_Window*> charts_;
};

TEST_F(GraphsDialogTest, DialogHasSixRowsAndOpensOnce) {
  showGraphsModuleDialog();
  ASSERT_NE(gGraphsWindow, nullptr);
  Fl_Double_Window* first = gGraphsWindow;
  showGraphsModuleDialog();
  EXPECT_EQ(gGraphsWindow, first) << "a second request while open does nothing";
  EXPECT_STREQ(first->label(), "Graphs Module");
  EXPECT_EQ(first->w(), 230);
  EXPECT_EQ(first->h(), 400);
  auto* points = dynamic_cast<Fl_Spinner*>(control("N Points"));
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(points->value(), 200);
  EXPECT_EQ(points->maximum(), 100000);
  // k serves both as the SectionGraph value and as the position of the row's button. Finding the
  // k-th Show for each k proves there are at least kSectionGraphCount of them.
  for (int k = 0; k < kSectionGraphCount; ++k) {
    const SectionGraphInfo& info = sectionGraphInfo(static_cast<SectionGraph>(k));
    EXPECT_NE(control(info.rowLabel), nullptr) << info.rowLabel;
    EXPECT_NE(control("Show", k), nullptr) << k;
  }
  EXPECT_NE(control("Save"), nullptr);
  // The callback must clear the global, which is also how TearDown knows there is no dialog left
  // to close.
  closeGraphsModuleDialogCb(first, nullptr);
  EXPECT_EQ(gGraphsWindow, nullptr);
}

TEST_F(GraphsDialogTest, ShowOpensAFiveHundredByFourHundredChartOfTheProfile) {
  setSphere();
  showGraphsModuleDialog();
  auto* points = dynamic_cast<Fl_Spinner*>(control("N Points"));
  ASSERT_NE(points, nullptr);
  points->value(60);
  // The sphere's equator edges lie in z = 0; a small offset keeps the lines off them.
  auto* offset = dynamic_cast<Fl_Spinner*>(control("Z - offset"));
  ASSERT_NE(offset, nullptr);
  offset->value(0.01);
  // Index 2 relies on the rows being in SectionGraph order, so a reordered enum or dialog would
  // make this press another graph's button.
  Fl_Widget* show = control("Show", 2);  // X vs Y - Back View
  ASSERT_NE(show, nullptr);
  show->do_callback();
  Fl_Window* w = chartWindow(sectionGraphInfo(SectionGraph::XY).windowTitle);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->shown());
  EXPECT_EQ(w->w(), 500);
  EXPECT_EQ(w->h(), 400);
  ASSERT_EQ(w->children(), 1);
  auto* chart = dynamic_cast<Fl_Chart*>(w->child(0));
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->x(), 20);
  EXPECT_EQ(chart->w(), 460);
  // The chart must hold exactly what a direct computation with the same offset and point count
  // yields. The next check, more than 50 of the 60 requested points, keeps two empty results from
  // passing as equal.
  EXPECT_EQ(chart->size(), static_cast<int>(computeModelSection(SectionGraph::XY, 0.01f, 60).size()));
  EXPECT_GT(chart->size(), 50);
  double lo = 0, hi = 0;
  chart->bounds(&lo, &hi);
  EXPECT_FLOAT_EQ(lo, gBoundingBoxMin[1]) << "the chart spans the model along y, the axis it plots";
  EXPECT_FLOAT_EQ(hi, gBoundingBoxMax[1]);
  EXPECT_GT(redPixels(w), 200) << "the profile is drawn in red";

  // Another Show opens another window.
  show->do_callback();
  int same = 0;
  for (Fl_Window* x = Fl::first_window(); x; x = Fl::next_window(x))
    if (x->label() && std::strcmp(x->label(), w->label()) == 0) {
      // Both windows carry the same title, so the loop counts the first one again along with the
      // new one. That gives 2, and it puts the second window in the list for TearDown.
      charts_.push_back(x);
      ++same;
    }
  EXPECT_EQ(same, 2);
}

TEST_F(GraphsDialogTest, ShowWithoutAModelOpensAnEmptyChart) {
  // Calls showGraph directly, without the dialog, so the window has to be added to charts_ by
  // hand.
  Fl_Window* w = showGraph(SectionGraph::XZ, 200, 0);
  charts_.push_back(w);
  auto* chart = dynamic_cast<Fl_Chart*>(w->child(0));
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->size(), 0);
  EXPECT_EQ(redPixels(w), 0);
}

// Builds the answer the scripted file chooser gives in place of a person. filterIndex counts from
// 0, so 2 picks the third filter.
platform::FileChooserResult savedAs(const std::string& path, int filterIndex) {
  platform::FileChooserResult r;
  r.ok = true;
  r.files = {path};
  r.filterIndex = filterIndex;
  return r;
}

TEST_F(GraphsDialogTest, SaveWritesTheChosenGraphAndAddsTxtOnlyWhenMissing) {
  setSphere();
  showGraphsModuleDialog();
  auto* offset = dynamic_cast<Fl_Spinner*>(control("Z - offset"));
  ASSERT_NE(offset, nullptr);
  offset->value(0.01);
  const std::string dir = testsupport::tempDir();
  // One answer for each of the three saves below, in order: a name without an extension, a name
  // with an upper-case extension, and a path in a folder that does not exist.
  platform::testing::script().chooserAnswers = {savedAs(dir + "/plain", 2), savedAs(dir + "/named.TXT", 5),
                                                savedAs(dir + "/no-folder/x", 0)};
  for (int i = 0; i < 3; ++i) saveGraphCb(nullptr, nullptr);
  const auto& requests = platform::testing::chooserRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].title, "Export Text File As");
  EXPECT_EQ(requests[0].kind, platform::ChooserKind::Save);
  EXPECT_NE(requests[0].filter.find("ZY-Back View (*.txt)\t*.txt\n"), std::string::npos) << requests[0].filter;

  ASSERT_EQ(messages().size(), 3u);
  EXPECT_EQ(messages()[0].caption, "Done");
  EXPECT_EQ(messages()[0].text, "File has been exported at " + platform::shownPath(dir + "/plain.txt"));
  EXPECT_EQ(messages()[1].caption, "Done");
  EXPECT_TRUE(std::ifstream(dir + "/named.TXT").good());
  EXPECT_FALSE(std::ifstream(dir + "/named.TXT.txt").good()) << "a name ending in .txt keeps it";
  EXPECT_EQ(messages()[2].caption, "Error") << "a file that cannot be created is reported";

  // The third filter is X vs Y: x and y columns, y the top of the sphere's back view.
  std::ifstream in(dir + "/plain.txt");
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    float a = 0, b = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%f %f", &a, &b), 2) << line;
    // The cut at z = 0.01 through a unit sphere is nearly a unit circle, with a squared radius of
    // 1 - 0.0001 = 0.9999. Flat triangles lie slightly inside the sphere, hence the tolerance of
    // 0.05.
    EXPECT_NEAR(a * a + b * b, 1.0f, 0.05f) << line;
    EXPECT_GT(b, 0.0f) << line;
    ++lines;
  }
  // The N Points spinner was not touched, so the file must match a section computed with its start
  // value of 200.
  EXPECT_EQ(lines, static_cast<int>(computeModelSection(SectionGraph::XY, 0.01f, 200).size()));
  EXPECT_GT(lines, 190);
}

TEST_F(GraphsDialogTest, SaveWithoutAModelAsksForOne) {
  saveGraphCb(nullptr, nullptr);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Error");
  EXPECT_EQ(messages()[0].text, "Why don't you import a model first.");
  // No chooser answer is scripted here: the refusal has to come before the chooser is opened.
  EXPECT_TRUE(platform::testing::chooserRequests().empty());
}

}  // namespace

// Tools > Options and the Help menu under a real X server: the System Properties window
// (statistics of a unit cube, Reset, the start-up size kept across a restart), the driver
// and memory report (also when building it fails), the help windows opened once at a
// time, the folder items and the update check, and the Help pictures drawn from the key
// and mouse tables.
#include "app/help_windows.h"
#include "app/help_images.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/system_properties.h"
#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/refusal_caption.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/image_bombs.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"
#include "view/driver_info.h"
#include "view/view_state.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Spinner.H>
#include <FL/fl_draw.H>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

namespace {

using testsupport::ensureMainWindow;

class HelpWindowsTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ensureMainWindow();
    savedSettings_ = gSettings;
    collectSettingsFromGlobals();
    savedSettings_ = gSettings;
  }
  void TearDown() override {
    closeSystemPropertiesCb(nullptr, nullptr);
    gSettings = savedSettings_;
    applySettingsToGlobals();
    Fl::check();
    ModelTest::TearDown();
  }
  SettingsRecord savedSettings_;
};

std::string output(SystemPropertiesOutput i) { return gSystemPropertiesOutputs[i]->value(); }

// What the browser draws for its line l. A line that starts with the browser's format
// character is read as formatting codes up to "@." (the rest drawn as it is). With no
// format character (0) an empty line starts with it too, and the toolkit reads on past the
// line's last byte: that is spelled out so it never equals a line of text.
std::string shownLine(const Fl_Browser* b, int l) {
  const char* text = b->text(l);
  if (!text) return "";
  const char mark = b->format_char();
  if (*text != mark) return text;
  if (mark == 0) return "{the bytes after an empty line}";
  if (text[1] == '.') return text + 2;
  return "{formatting codes} " + std::string(text);
}

Fl_Browser* browserOf(Fl_Double_Window* w) {
  for (int i = 0; i < w->children(); ++i)
    if (auto* b = dynamic_cast<Fl_Browser*>(w->child(i))) return b;
  return nullptr;
}

std::vector<std::string> browserLines(Fl_Double_Window* w) {
  std::vector<std::string> lines;
  if (Fl_Browser* b = browserOf(w))
    for (int l = 1; l <= b->size(); ++l) lines.push_back(shownLine(b, l));
  return lines;
}

// The lines of a text file as a reader sees them (no line ends).
std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The lines shown at the top of the window's browser that are blank in `lines` but show
// ink on screen (a pixel of their row that is not the browser's background colour).
std::vector<int> inkedBlankLines(Fl_Double_Window* w, const std::vector<std::string>& lines) {
  std::vector<int> inked;
  Fl_Browser* b = browserOf(w);
  if (!b || !testsupport::waitShown(w, "the help window")) return {-1};
  w->make_current();
  w->flush();
  std::vector<uchar> pixels(3 * static_cast<std::size_t>(w->w()) * w->h());
  fl_read_image(pixels.data(), 0, 0, w->w(), w->h());
  uchar r = 0, g = 0, bl = 0;
  Fl::get_color(b->color(), r, g, bl);
  // The browser's own line heights (its items are not public: a derived class names them).
  struct Lines : Fl_Browser {
    using Fl_Browser::item_first;
    using Fl_Browser::item_height;
    using Fl_Browser::item_next;
  };
  const int top = b->y() + Fl::box_dy(b->box()) - b->position();
  const int bottom = b->y() + b->h() - Fl::box_dh(b->box()) + Fl::box_dy(b->box()) - Fl::scrollbar_size();
  // Inside the frame (2 pixels wide whatever the box), left of the vertical scroll bar.
  const int left = b->x() + 2, right = b->x() + b->w() - 2 - Fl::scrollbar_size();
  int y1 = top;
  void* item = (b->*(&Lines::item_first))();
  for (std::size_t l = 0; l < lines.size() && item; ++l, item = (b->*(&Lines::item_next))(item)) {
    const int y0 = y1;
    y1 = y0 + (b->*(&Lines::item_height))(item);
    if (y1 > bottom) break;  // above the horizontal scroll bar
    if (!lines[l].empty()) continue;
    bool ink = false;
    // The middle of its row: descenders of the line above may reach into its first pixels.
    for (int y = y0 + 3; y < y1 - 3 && !ink; ++y)
      for (int x = left; x < right && !ink; ++x) {
        const uchar* p = &pixels[3 * (static_cast<std::size_t>(y) * w->w() + x)];
        ink = std::abs(p[0] - r) > 40 || std::abs(p[1] - g) > 40 || std::abs(p[2] - bl) > 40;
      }
    if (ink) inked.push_back(static_cast<int>(l) + 1);
  }
  return inked;
}

TEST_F(HelpWindowsTest, OptionsShowTheUnitCubesFiguresAfterApply) {
  testsupport::setUnitCubeModel();
  showSystemPropertiesDialog(nullptr, nullptr);
  ASSERT_NE(gSystemPropertiesWindow, nullptr);
  Fl_Double_Window* first = gSystemPropertiesWindow;
  EXPECT_STREQ(first->label(), "System Properties");
  EXPECT_EQ(first->w(), 670);
  EXPECT_EQ(first->h(), 360);
  // Empty until Apply.
  EXPECT_EQ(output(kOutSurfaceArea), "");
  applySystemPropertiesCb(nullptr, nullptr);
  Fl::check();
  EXPECT_EQ(output(kOutOriginalFaces), "12");
  EXPECT_EQ(output(kOutNewFaces), "12");
  EXPECT_EQ(output(kOutOriginalVertices), "8");
  EXPECT_EQ(output(kOutNewVertices), "8");
  EXPECT_EQ(output(kOutSurfaceArea), "6.000");
  EXPECT_EQ(output(kOutModelVolume), "1.000");
  EXPECT_EQ(output(kOutCenterOfMass), "X=0.500 Y=0.500 Z=0.500");
  // The box lies at positive coordinates: the dimensions are |max| + |min| per axis.
  EXPECT_EQ(output(kOutModelDimensions), "W=1.000 H=1.000 D=1.000");
  EXPECT_EQ(output(kOutModelMinimum), "X=0.000 Y=0.000 Z=0.000");
  EXPECT_EQ(output(kOutModelMaximum), "X=1.000 Y=1.000 Z=1.000");
  // A second Tools > Options keeps the same window.
  showSystemPropertiesDialog(nullptr, nullptr);
  EXPECT_EQ(gSystemPropertiesWindow, first);
}

TEST_F(HelpWindowsTest, OptionsWithoutModelShowZeroAndAreRefusedWhileScanning) {
  gScanningOn = 1;
  showSystemPropertiesDialog(nullptr, nullptr);
  gScanningOn = 0;
  EXPECT_EQ(gSystemPropertiesWindow, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Warning");

  showSystemPropertiesDialog(nullptr, nullptr);
  applySystemPropertiesCb(nullptr, nullptr);
  EXPECT_EQ(output(kOutNewFaces), "0");
  EXPECT_EQ(output(kOutSurfaceArea), "0.000");
  EXPECT_EQ(output(kOutCenterOfMass), "X=0.000 Y=0.000 Z=0.000");
}

TEST_F(HelpWindowsTest, ApplyStoresTheSpinnersAndResetRestoresTheStartValues) {
  showSystemPropertiesDialog(nullptr, nullptr);
  gSystemPropertiesSpinners[kSpinDotSize]->value(9.5);
  gSystemPropertiesSpinners[kSpinAxisSize]->value(4);
  gSystemPropertiesSpinners[kSpinMeshResolution]->value(7);
  applySystemPropertiesCb(nullptr, nullptr);
  EXPECT_FLOAT_EQ(gDotSize, 9.5f);
  EXPECT_FLOAT_EQ(gAxisSize, 4.0f);
  EXPECT_FLOAT_EQ(gSettings.imageToMeshResolution, 7.0f);

  gStartupWindowSize = 5;
  resetSystemPropertiesCb(nullptr, nullptr);
  // Reset writes the settings at once (no Apply needed) and shows them.
  closeSystemPropertiesCb(nullptr, nullptr);
  EXPECT_EQ(gSystemPropertiesWindow, nullptr);
  const float expected[] = {48, 48, 5.5f, 1.5f, 1.5f, 10.01f, 3, 0.5f, 20};
  const float actual[] = {gVertexNormalLength, gFaceNormalLength, gDotSize, gPointSize, gAxisSize, gGridSize,
                          gGridLength, gAnimationSpeed, gSettings.imageToMeshResolution};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(actual[i], expected[i]) << "setting " << i;
  EXPECT_EQ(gStartupWindowSize, 5);  // the start-up size is not a display setting
  showSystemPropertiesDialog(nullptr, nullptr);
  EXPECT_DOUBLE_EQ(gSystemPropertiesSpinners[kSpinDotSize]->value(), 5.5);
  EXPECT_DOUBLE_EQ(gSystemPropertiesSpinners[kSpinGridSize]->value(), 10.01f);
}

TEST_F(HelpWindowsTest, AChosenStartUpSizeSurvivesARestart) {
  const std::string home = testsupport::tempDir();
  const char* old = std::getenv("KELMAR_HOME");
  const std::string oldHome = old ? old : "";
  setenv("KELMAR_HOME", home.c_str(), 1);

  // Nothing stored: the list shows the size a start opens at.
  gStartupWindowSize = kNoStartupSize;
  showSystemPropertiesDialog(nullptr, nullptr);
  ASSERT_NE(gStartupSizeChoice, nullptr);
  EXPECT_EQ(gStartupSizeChoice->size() - 1, 20);  // items plus the end record
  EXPECT_STREQ(gStartupSizeChoice->text(), Fl::h() < 864 ? "Maximum" : "1024 x 768 - Default");
  closeSystemPropertiesCb(nullptr, nullptr);

  // A size picked there, saved on exit, is read at the next start, applied, and shown by the
  // list when it opens again.
  const struct {
    int item;
    const char* label;
    int w, h;
  } cases[] = {{1, "320 x 240", 320, 240}, {8, "800 x 600", 800, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    showSystemPropertiesDialog(nullptr, nullptr);
    ASSERT_NE(gStartupSizeChoice, nullptr);
    EXPECT_STREQ(gStartupSizeChoice->menu()[c.item].label(), c.label);
    gStartupSizeChoice->picked(&gStartupSizeChoice->menu()[c.item]);
    EXPECT_EQ(gStartupWindowSize, c.item);
    closeSystemPropertiesCb(nullptr, nullptr);

    saveSettings();
    gStartupWindowSize = kNoStartupSize;
    loadSettings();
    EXPECT_EQ(gStartupWindowSize, c.item);
    applyStartupWindowSize();
    Fl::check();
    EXPECT_EQ(gMainWindow->w(), c.w);
    EXPECT_EQ(gMainWindow->h(), c.h);
    showSystemPropertiesDialog(nullptr, nullptr);
    EXPECT_STREQ(gStartupSizeChoice->text(), c.label);
    closeSystemPropertiesCb(nullptr, nullptr);
  }
  restoreDefaultWindowSize();
  setenv("KELMAR_HOME", oldHome.c_str(), 1);
}

TEST_F(HelpWindowsTest, DriverReportNamesTheRendererAndTheMemory) {
  showCompatibilityReportCb(nullptr, nullptr);
  ASSERT_NE(gCompatibilityWindow, nullptr);
  Fl::check();
  EXPECT_STREQ(gCompatibilityWindow->label(), "System and GLSL Driver Compatibilities");
  EXPECT_TRUE(gCompatibilityWindow->shown());
  const std::vector<std::string> lines = browserLines(gCompatibilityWindow);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[1].rfind("Renderer: ", 0), 0u);
  EXPECT_NE(lines[1].find("llvmpipe"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].rfind("Version: ", 0), 0u);
  EXPECT_GT(lines[2].size(), std::string("Version: ").size());
  const auto memory = platform::memoryStatus();
  EXPECT_EQ(lines[7], "Total Memory: " + std::to_string(memory.totalPhysical / 1048576) + " MB");
  EXPECT_GT(memory.totalPhysical / 1048576, 0u);
  EXPECT_EQ(lines[5].rfind("Memory Used by KELMAR: ", 0), 0u);
  EXPECT_NE(lines[5], "Memory Used by KELMAR: 0 MB");
  EXPECT_EQ(lines[15].rfind("GL_MAX_TEXTURE_SIZE: ", 0), 0u);
  EXPECT_NE(lines[15], "GL_MAX_TEXTURE_SIZE: 0");
  closeCompatibilityReportCb(nullptr, nullptr);
  EXPECT_EQ(gCompatibilityWindow, nullptr);
}

TEST_F(HelpWindowsTest, AFailedReportIsReportedAndTheItemStillWorksAfterwards) {
  auto saved = gCompatibilityReportSource;
  gCompatibilityReportSource = []() -> std::vector<std::string> { throw std::runtime_error("no context"); };
  showCompatibilityReportCb(nullptr, nullptr);
  gCompatibilityReportSource = saved;
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Memory Allocation Error - #11");
  EXPECT_EQ(gCompatibilityWindow, nullptr);
  showCompatibilityReportCb(nullptr, nullptr);
  ASSERT_NE(gCompatibilityWindow, nullptr);
  EXPECT_EQ(browserLines(gCompatibilityWindow).size(), 20u);
  closeCompatibilityReportCb(nullptr, nullptr);
}

TEST(CompatibilityReportLinesTest, LargeMemoryInFullMegabytesAndAnEmptyShadingVersion) {
  GlDriverInfo driver;
  driver.vendor = "V";
  driver.renderer = "R";
  driver.version = "2.1";
  platform::MemoryStatus memory;
  memory.totalPhysical = 64ull << 30;  // 64 GiB
  memory.availablePhysical = 5ull << 30;
  memory.memoryLoadPercent = 92;
  const auto lines = compatibilityReportLines(driver, memory);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[3], "GLSL: ");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[6], "Memory in Use: 92%");
  EXPECT_EQ(lines[7], "Total Memory: 65536 MB");
  EXPECT_EQ(lines[8], "Available Memory: 5120 MB");
}

struct HelpWindowCase {
  const char* name;
  Fl_Callback* show;
  Fl_Callback* close;
  Fl_Double_Window** pointer;
  const char* title;
  int w, h;
};

// The help windows with their titles and sizes.
std::vector<HelpWindowCase> helpWindowCases() {
  return {
      {"about", showAboutCb, closeAboutCb, &gAboutWindow, "About KELMAR by TORVIK", 759, 600},
      {"keys", showKeyboardShortcutsCb, closeKeyboardShortcutsCb, &gKeyboardShortcutsWindow, "Keyboard Shortcuts",
       820, 594},
      {"mouse", showMouseControlsCb, closeMouseControlsCb, &gMouseControlsWindow, "Mouse Controls", 372, 342},
      {"history", showDevelopmentHistoryCb, closeDevelopmentHistoryCb, &gDevelopmentHistoryWindow,
       "Development History", 640, 640},
      {"documentation", showDocumentationCb, closeDocumentationCb, &gDocumentationWindow, "Documentation", 640, 640},
      {"disclaimer", showDisclaimerCb, closeDisclaimerCb, &gDisclaimerWindow, "Disclaimer", 640, 480},
  };
}

TEST_F(HelpWindowsTest, EachHelpWindowOpensOnceAndAnewAfterClosing) {
  ASSERT_TRUE(platform::ensureInstallRoot());
  const std::vector<HelpWindowCase> cases = helpWindowCases();
  for (const HelpWindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.show(nullptr, nullptr);
    Fl::check();
    Fl_Double_Window* first = *c.pointer;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->shown());
    EXPECT_STREQ(first->label(), c.title);
    EXPECT_EQ(first->w(), c.w);
    EXPECT_EQ(first->h(), c.h);
    EXPECT_EQ(first->x(), Fl::x() + Fl::w() / 2 - c.w / 2);
    c.show(nullptr, nullptr);
    EXPECT_EQ(*c.pointer, first);
    c.close(nullptr, nullptr);
    EXPECT_EQ(*c.pointer, nullptr);
    c.show(nullptr, nullptr);
    EXPECT_NE(*c.pointer, nullptr);
    c.close(nullptr, nullptr);
    Fl::check();
  }
}

// The widgets of a window that show a picture, with the picture's size.
std::vector<std::pair<int, int>> pictureSizes(Fl_Double_Window* w) {
  std::vector<std::pair<int, int>> sizes;
  for (int i = 0; i < w->children(); ++i)
    if (Fl_Image* image = w->child(i)->image()) sizes.push_back({image->w(), image->h()});
  return sizes;
}

TEST_F(HelpWindowsTest, PicturesAndTextsOfTheInstallationAreShown) {
  ASSERT_TRUE(platform::ensureInstallRoot());
  showKeyboardShortcutsCb(nullptr, nullptr);
  EXPECT_EQ(pictureSizes(gKeyboardShortcutsWindow), (std::vector<std::pair<int, int>>{{800, 534}}));
  closeKeyboardShortcutsCb(nullptr, nullptr);
  showMouseControlsCb(nullptr, nullptr);
  EXPECT_EQ(pictureSizes(gMouseControlsWindow), (std::vector<std::pair<int, int>>{{352, 261}}));
  closeMouseControlsCb(nullptr, nullptr);
  showAboutCb(nullptr, nullptr);
  EXPECT_EQ(pictureSizes(gAboutWindow), (std::vector<std::pair<int, int>>{{256, 256}, {242, 100}}));
  closeAboutCb(nullptr, nullptr);

  showDocumentationCb(nullptr, nullptr);
  std::vector<std::string> doc = browserLines(gDocumentationWindow);
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(doc[0], "KELMAR - a guide");
  closeDocumentationCb(nullptr, nullptr);

  showDevelopmentHistoryCb(nullptr, nullptr);
  std::vector<std::string> history = browserLines(gDevelopmentHistoryWindow);
  ASSERT_GT(history.size(), 4u);
  EXPECT_EQ(history[0], "Last updated:  2013/08/08 ");
  EXPECT_EQ(history[2], "* Dates: 2013/08/08 - 12:14 AM - Version 1.8.0 ");
  EXPECT_EQ(history[3].rfind("\t1) ", 0), 0u);
  closeDevelopmentHistoryCb(nullptr, nullptr);
}

TEST_F(HelpWindowsTest, MissingHelpFilesLeaveEmptyWindowsWithoutAMessage) {
  const std::string home = testsupport::tempDir();  // an empty root: no pictures, no texts
  const char* old = std::getenv("KELMAR_HOME");
  const std::string oldHome = old ? old : "";
  setenv("KELMAR_HOME", home.c_str(), 1);
  showKeyboardShortcutsCb(nullptr, nullptr);
  EXPECT_TRUE(pictureSizes(gKeyboardShortcutsWindow).empty());
  closeKeyboardShortcutsCb(nullptr, nullptr);
  showDisclaimerCb(nullptr, nullptr);
  EXPECT_TRUE(browserLines(gDisclaimerWindow).empty());
  closeDisclaimerCb(nullptr, nullptr);
  setenv("KELMAR_HOME", oldHome.c_str(), 1);
  EXPECT_TRUE(platform::testing::messages().empty());
}

// A picture of the installation is measured by its pixels, not its file's bytes: a 1 MB
// MouseControls.png of 20000 x 20000 gets the memory box in a 400 MB group, naming the
// file as File > Import does and saying what is left undone, and the window opens without it.
TEST_F(HelpWindowsTest, AnInstalledPictureTooLargeForTheMemoryLeftGetsTheBox) {
  const testsupport::FakeMemoryGroup group(400);  // in the test's temporary folder
  char home[] = "/tmp/kelmar-help-home-XXXXXX";
  ASSERT_NE(::mkdtemp(home), nullptr);
  const std::string png = testsupport::zeroPng(20000, 20000, 8, 2, 3);
  ASSERT_LT(png.size(), 2u << 20);
  std::ofstream(std::string(home) + "/MouseControls.png", std::ios::binary) << png;
  const testsupport::ScopedVariable root("KELMAR_HOME", std::string(home));
  showMouseControlsCb(nullptr, nullptr);
  std::filesystem::remove_all(home);
  ASSERT_NE(gMouseControlsWindow, nullptr);
  EXPECT_TRUE(pictureSizes(gMouseControlsWindow).empty());
  closeMouseControlsCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  const std::string& box = platform::testing::messages()[0].text;
  EXPECT_EQ(platform::testing::messages()[0].caption, allocationErrorCaption(0));
  EXPECT_EQ(
      box.rfind(std::string(kAllocErrorText) + "\nFile: MouseControls.png\nThe image is 20000 x 20000 pixels", 0), 0u)
      << box;
  EXPECT_EQ(box.find("model"), std::string::npos) << box;
  EXPECT_NE(box.find("; the picture is not shown."), std::string::npos) << box;
}

// Each help text shows its source line for line: the documentation and disclaimer their
// files, the report its lines (a blank, '@' and '&' among them). A blank line stays blank on
// screen (no byte from beyond it is drawn).
TEST_F(HelpWindowsTest, HelpTextsShowTheirSourceLineForLine) {
  ASSERT_TRUE(platform::ensureInstallRoot());
  struct TextCase {
    const char* name;
    void (*show)(Fl_Widget*, void*);
    void (*close)(Fl_Widget*, void*);
    Fl_Double_Window** pointer;
    std::vector<std::string> source;
  };
  const std::vector<std::string> report = {
      "Vendor: R&D Graphics", "", "@renderer 2 & more", "", "Available Page File Memory: 12 MB", "",
      "GL_SAMPLE_BUFFERS: 1"};
  auto saved = gCompatibilityReportSource;
  gCompatibilityReportSource = [&] { return report; };
  const TextCase cases[] = {
      {"documentation", showDocumentationCb, closeDocumentationCb, &gDocumentationWindow,
       fileLines(platform::installPath("C:\\KELMAR\\ReadMe.txt"))},
      {"disclaimer", showDisclaimerCb, closeDisclaimerCb, &gDisclaimerWindow,
       fileLines(platform::installPath("C:\\KELMAR\\Disclaimer.txt"))},
      {"report", showCompatibilityReportCb, closeCompatibilityReportCb, &gCompatibilityWindow, report},
      {"history", showDevelopmentHistoryCb, closeDevelopmentHistoryCb, &gDevelopmentHistoryWindow,
       developmentHistoryLines()},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.source.size(), 3u);
    c.show(nullptr, nullptr);
    ASSERT_NE(*c.pointer, nullptr);
    EXPECT_EQ(browserLines(*c.pointer), c.source);
    EXPECT_EQ(inkedBlankLines(*c.pointer, c.source), std::vector<int>{})
        << "blank lines drawn with something on them";
    c.close(nullptr, nullptr);
    Fl::check();
  }
  gCompatibilityReportSource = saved;
}

TEST_F(HelpWindowsTest, FolderItemsOpenFoldersOfTheInstallationAndNoUpdateIsFetched) {
  const std::string root = platform::installRoot();
  openSampleFilesFolderCb(nullptr, nullptr);
  openCapturedImagesFolderCb(nullptr, nullptr);
  openCapturedVideosFolderCb(nullptr, nullptr);
  openHomePageCb(nullptr, nullptr);
  const std::vector<std::string> expected = {"file://" + root + "/Samples", "file://" + root + "/CapturedImages",
                                             "file://" + root + "/CapturedVideos", kHomePageUri};
  EXPECT_EQ(platform::testing::openedUris(), expected);

  checkForUpdatesCb(nullptr, nullptr);
  EXPECT_EQ(platform::testing::openedUris().size(), expected.size());
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Information");
  EXPECT_NE(platform::testing::messages()[0].text.find("checks for no updates"), std::string::npos);
}

// A box without a label or picture that draws a frame around others.
bool isFrame(const Fl_Widget* w) {
  return dynamic_cast<const Fl_Box*>(w) && !w->image() && (!w->label() || !*w->label()) && w->box() != FL_NO_BOX;
}

// What of one help window a person cannot see whole: a widget past the window's edge, a
// widget across a frame's line, two widgets over each other, a line of text wider than
// its browser shows. One line each.
std::vector<std::string> hiddenParts(Fl_Double_Window* win) {
  std::vector<std::string> faults;
  auto name = [](const Fl_Widget* w) {
    return "\"" + std::string(w->label() ? w->label() : "") + "\" at " + std::to_string(w->x()) + "," +
           std::to_string(w->y()) + " " + std::to_string(w->w()) + "x" + std::to_string(w->h());
  };
  auto inside = [](const Fl_Widget* a, int x, int y, int w, int h) {
    return a->x() >= x && a->y() >= y && a->x() + a->w() <= x + w && a->y() + a->h() <= y + h;
  };
  auto meet = [](const Fl_Widget* a, const Fl_Widget* b) {
    return a->x() < b->x() + b->w() && b->x() < a->x() + a->w() && a->y() < b->y() + b->h() &&
           b->y() < a->y() + a->h();
  };
  for (int i = 0; i < win->children(); ++i) {
    const Fl_Widget* a = win->child(i);
    if (!inside(a, 0, 0, win->w(), win->h())) faults.push_back("past the window's edge: " + name(a));
    for (int j = 0; j < win->children(); ++j) {
      const Fl_Widget* b = win->child(j);
      if (i == j || !isFrame(a) || !meet(a, b)) continue;
      if (isFrame(b)) continue;  // frames may share their lines
      // Inside a frame means inside its line.
      const int dx = Fl::box_dx(a->box()), dy = Fl::box_dy(a->box());
      if (!inside(b, a->x() + dx, a->y() + dy, a->w() - Fl::box_dw(a->box()), a->h() - Fl::box_dh(a->box())))
        faults.push_back("across the frame " + name(a) + ": " + name(b));
    }
    for (int j = i + 1; j < win->children(); ++j) {
      const Fl_Widget* b = win->child(j);
      if (!isFrame(a) && !isFrame(b) && meet(a, b)) faults.push_back("over each other: " + name(a) + " / " + name(b));
    }
    // A browser's lines, as the toolkit draws them (tabs expanded), within its text area.
    if (auto* browser = dynamic_cast<const Fl_Browser*>(a)) {
      const int room = browser->w() - Fl::box_dw(browser->box()) - Fl::scrollbar_size() - 6;
      fl_font(browser->textfont(), browser->textsize());
      for (int line = 1; line <= browser->size(); ++line) {
        int w = 0, h = 0;
        fl_measure(browser->text(line), w, h, 0);
        if (w > room)
          faults.push_back("line " + std::to_string(line) + " \"" + browser->text(line) + "\" is " +
                           std::to_string(w) + " px in the browser's " + std::to_string(room));
      }
    }
  }
  return faults;
}

TEST_F(HelpWindowsTest, EveryHelpWindowShowsAllOfItsTextAndButtons) {
  ASSERT_TRUE(platform::ensureInstallRoot());
  std::vector<HelpWindowCase> cases = helpWindowCases();
  cases.push_back({"report", showCompatibilityReportCb, closeCompatibilityReportCb, &gCompatibilityWindow,
                   "System and GLSL Driver Compatibilities", 440, 380});
  for (const HelpWindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.show(nullptr, nullptr);
    ASSERT_NE(*c.pointer, nullptr);
    std::string all;
    for (const std::string& f : hiddenParts(*c.pointer)) all += "\n  " + f;
    EXPECT_TRUE(all.empty()) << c.title << ":" << all;
    c.close(nullptr, nullptr);
    Fl::check();
  }
}

// The pictures in resources/ are the ones the key and mouse tables give today: a changed
// table needs `kelmar_help_images resources` run again.
TEST(HelpImagesTest, InstalledPicturesMatchTheKeyAndMouseTables) {
  struct Case {
    const char* file;
    cv::Mat (*render)(std::vector<HelpPictureText>*);
  } cases[] = {{"KeyboardShortcuts.png", renderKeyboardShortcutsImage},
               {"MouseControls.png", renderMouseControlsImage}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<HelpPictureText> layout;
    const cv::Mat drawn = c.render(&layout);
    // Every text keeps to its cell of the table, and so to the picture.
    ASSERT_GT(layout.size(), 4u);
    const cv::Rect picture(0, 0, drawn.cols, drawn.rows);
    for (const HelpPictureText& t : layout) {
      EXPECT_EQ(t.drawn & t.cell, t.drawn) << "\"" << t.text << "\" runs out of its cell";
      EXPECT_EQ(t.drawn & picture, t.drawn) << "\"" << t.text << "\" runs off the picture";
    }
    const cv::Mat stored = cv::imread(std::string(KELMAR_SOURCE_DIR) + "/resources/" + c.file, cv::IMREAD_COLOR);
    ASSERT_FALSE(stored.empty());
    ASSERT_EQ(stored.size(), drawn.size());
    EXPECT_EQ(cv::norm(stored, drawn, cv::NORM_INF), 0.0);
    // Text on white: dark ink covers part of the picture but not most of it.
    cv::Mat grey;
    cv::Mat dark = drawn < 128;
    const double inked = cv::countNonZero(dark.reshape(1)) / double(dark.total() * 3);
    EXPECT_GT(inked, 0.01);
    EXPECT_LT(inked, 0.3);
  }
}

}  // namespace

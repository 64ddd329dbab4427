// The Help menu's windows, folder openers, web pages and update check.
#include "app/help_windows.h"

#include "core/alloc_errors.h"
#include "core/console.h"
#include "core/messages.h"
#include "core/refusal_caption.h"
#include "formats/import_commands.h"
#include "platform/file_reads.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "scanning/image_reads.h"
#include "view/driver_info.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Help_View.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Shared_Image.H>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <sstream>

Fl_Double_Window* gAboutWindow = nullptr;
Fl_Double_Window* gKeyboardShortcutsWindow = nullptr;
Fl_Double_Window* gMouseControlsWindow = nullptr;
Fl_Double_Window* gCompatibilityWindow = nullptr;
Fl_Double_Window* gDevelopmentHistoryWindow = nullptr;
Fl_Double_Window* gDocumentationWindow = nullptr;
Fl_Double_Window* gDisclaimerWindow = nullptr;

const char* const kHomePageUri = "https://kelmar.example.org/";
const char* const kVideoTutorialsUri = "https://kelmar.example.org/videos/";
const char* const kHelpForumUri = "https://kelmar.example.org/forum/";

namespace {

Fl_Color grey(int n) { return fl_rgb_color(static_cast<uchar>(n), static_cast<uchar>(n), static_cast<uchar>(n)); }

// Hides the window held in the pointer and forgets it.
void closeWindow(Fl_Double_Window*& window) {
  if (!window) return;
  window->hide();
  Fl::delete_widget(window);
  window = nullptr;
}

// A new top-level window (not a child of whatever group is open).
Fl_Double_Window* newWindow(int w, int h, const char* title) {
  Fl_Group::current(nullptr);
  return new Fl_Double_Window(w, h, title);
}

// The common last steps: close callback, non-modal, centred on the work area, shown.
void place(Fl_Double_Window* window, Fl_Callback* close) {
  window->callback(close);
  window->clear_modal_states();
  window->position(Fl::x() + Fl::w() / 2 - window->w() / 2, Fl::y() + Fl::h() / 2 - window->h() / 2);
  window->end();
  window->show();
}

Fl_Return_Button* okButton(int x, int y, int w, int h, const char* label, Fl_Callback* close) {
  auto* b = new Fl_Return_Button(x, y, w, h, label);
  b->labelsize(12);
  b->callback(close);
  return b;
}

// The picture of a file of the installation, read once and kept for the program's life;
// null when it does not load. It is decoded as every picture is (scanning/image_reads.h:
// measured first, then decoded in the import child), whatever its file's size: a picture
// that does not fit, or whose decoder passed the child's limit, gets its box instead.
Fl_Image* installedImage(const std::string& path) {
  static std::map<std::string, std::unique_ptr<Fl_RGB_Image>> pictures;
  std::unique_ptr<Fl_RGB_Image>& picture = pictures[path];
  if (!picture) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return nullptr;  // a missing file leaves the place empty
    std::string refusal;
    cv::Mat bgr = readImageFile(path, cv::IMREAD_COLOR, &refusal);
    if (!pictureOfType(bgr, CV_8UC3, path, &refusal)) bgr = cv::Mat();  // copied below as 3 bytes a pixel
    // The box File > Import gives a picture that does not fit, naming the file.
    if (!refusal.empty()) showPictureRefusal(path, refusal, "the picture is not shown");
    if (bgr.empty()) return nullptr;
    // The toolkit's copy, red first.
    const std::size_t bytes = bgr.total() * 3;
    uchar* rgb = platform::roomForRequest(bytes) ? new (std::nothrow) uchar[bytes] : nullptr;
    if (!rgb) {
      const std::string text = std::string(kAllocErrorText) + "\nThe picture " +
                               platform::shownPath(std::filesystem::path(path).filename().string()) +
                               " is read, but its copy for the window (" + platform::shownSize(bytes) +
                               ") does not fit in the memory left.";
      platform::showMessage(refusalCaption(text), text, platform::MessageIcon::Error);
      return nullptr;
    }
    cv::Mat shown(bgr.rows, bgr.cols, CV_8UC3, rgb);
    cv::cvtColor(bgr, shown, cv::COLOR_BGR2RGB);
    picture = std::make_unique<Fl_RGB_Image>(rgb, bgr.cols, bgr.rows, 3);
    picture->alloc_array = 1;
  }
  return picture.get();
}

// Adds the lines to the browser, each shown as written. The browser reads a line that starts
// with its format character ('@') as formatting codes: such a line gets the code that ends
// them ("@.") first. (With no format character at all the toolkit reads a byte past the end
// of an empty line and shows whatever lies there.)
void addLiteralLines(Fl_Browser* b, const std::vector<std::string>& lines) {
  const char mark = b->format_char();
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == mark)
      b->add((std::string(1, mark) + "." + line).c_str());
    else
      b->add(line.c_str());
  }
}

// A browser window of text lines: the documentation, disclaimer and history share it.
Fl_Browser* textWindow(Fl_Double_Window*& pointer, int h, const char* title, Fl_Callback* close, int okColour) {
  auto* w = newWindow(640, h, title);
  w->color(grey(240));
  w->resizable(w);
  auto* ok = okButton(265, h - 40, 130, 24, "Ok", close);
  ok->color(grey(okColour));
  auto* b = new Fl_Browser(15, 15, 610, h - 70);
  b->has_scrollbar(Fl_Browser_::BOTH_ALWAYS);
  b->textcolor(FL_BLACK);
  b->textsize(13);
  pointer = w;
  return b;
}

// ---- The About pictures: drawn here, kept for the program's life -------------------------

std::vector<uchar> emblemPixels() {
  // A lit sphere on a transparent ground, with a ring of triangles around it.
  const int n = 256;
  std::vector<uchar> p(static_cast<std::size_t>(n) * n * 4, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      uchar* q = &p[(static_cast<std::size_t>(y) * n + x) * 4];
      const double dx = (x - 127.5) / 100.0, dy = (y - 127.5) / 100.0, r2 = dx * dx + dy * dy;
      if (r2 <= 1.0) {
        const double nz = std::sqrt(1.0 - r2);
        const double light = std::max(0.0, (-0.4 * dx - 0.5 * dy + 0.77 * nz));
        const double spec = std::pow(std::max(0.0, light), 30.0);
        q[0] = static_cast<uchar>(std::min(255.0, 40 + 60 * light + 200 * spec));
        q[1] = static_cast<uchar>(std::min(255.0, 90 + 110 * light + 200 * spec));
        q[2] = static_cast<uchar>(std::min(255.0, 150 + 100 * light + 200 * spec));
        q[3] = 255;
      } else if (r2 <= 1.5 && ((static_cast<int>(std::atan2(dy, dx) * 12 / 3.14159265) + 24) % 2 == 0)) {
        q[0] = 230;
        q[1] = 140;
        q[2] = 40;
        q[3] = static_cast<uchar>(255 * (1.5 - r2) * 2);
      }
    }
  return p;
}

std::vector<uchar> bannerPixels() {
  // A fringe pattern as a projector shows it during a scan, fading out to the right.
  const int w = 242, h = 100;
  std::vector<uchar> p(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uchar* q = &p[(static_cast<std::size_t>(y) * w + x) * 4];
      const double v = 0.5 + 0.5 * std::cos(x * 2 * 3.14159265 / 22.0 + y * 0.05);
      q[0] = static_cast<uchar>(60 + 180 * v);
      q[1] = static_cast<uchar>(60 + 180 * v);
      q[2] = static_cast<uchar>(80 + 170 * v);
      q[3] = static_cast<uchar>(255 - x * 200 / w);
    }
  return p;
}

Fl_RGB_Image* emblemImage() {
  static std::vector<uchar> pixels = emblemPixels();
  static Fl_RGB_Image image(pixels.data(), 256, 256, 4);
  return &image;
}

Fl_RGB_Image* bannerImage() {
  static std::vector<uchar> pixels = bannerPixels();
  static Fl_RGB_Image image(pixels.data(), 242, 100, 4);
  return &image;
}

const char* const kAboutIntro =
    "<b>Intro</b><br>KELMAR is a feature-packed application that can be used for a wide range of 3D graphics and "
    "rendering tasks, as well as it can perform real-time structured-light <i>3D scanning</i> with texture and "
    "color information, 360 degree scanning with auto-registration, real-time <i>virtual 3D scanning</i>, and "
    "<i>CNC cutting simulation</i>. It is also an extensible mesh and points processing system that can perform "
    "smoothing, cleaning, filtering, decimation, reconstruction from points, registration, merging, and hole "
    "filling, etc. It has ability to import and export more than 60 well-known 3D geometry file formats, "
    "including (<i>3D PDF ready</i>) U3D format. <br>Finally, KELMAR also allows you to view, convert, edit, "
    "and enhance <i>2D images</i> in 3D environment. It has an array of features that include image viewing, "
    "smoothing, noise removal, edge detection, resizing, and color adjustments, etc.<p><p><p><p><center><h3><i>"
    "This computer software is designed, programmed, and maintained only by me.</i></h3></center></p></p></p></p>";

const char* const kAboutVersion =
    "<br><center><h3>KELMAR v1.8.0</h3></center><center><h6>(August 08 2013)</h6></center><br><center><h4>"
    "<a href=\"https://kelmar.example.org/\">kelmar.example.org</a></h4></center>";

const char* const kAboutMaker =
    "<b>KELMAR</b> is written and looked after by <b>TORVIK</b>.<br>"
    "Web site: <a href=\"https://kelmar.example.org/\">kelmar.example.org</a><br>"
    "Forum: <a href=\"https://kelmar.example.org/forum/\">kelmar.example.org/forum</a><br>"
    "Questions and reports: kelmar@example.org";

void openInstalledFolder(const char* fixedUri) { platform::openUri("file://" + platform::installPath(fixedUri)); }

}  // namespace

// ---- About, keyboard, mouse -----------------------------------------------------------------

Fl_Double_Window* buildAboutWindow() {
  auto* w = newWindow(759, 600, "About KELMAR by TORVIK");
  w->color(grey(240));
  auto* outer = new Fl_Box(FL_THIN_DOWN_BOX, 10, 10, 740, 580, nullptr);
  outer->color(grey(240));
  auto* inner = new Fl_Box(FL_THIN_DOWN_BOX, 10, 10, 740, 435, nullptr);
  inner->color(grey(240));
  auto* emblem = new Fl_Box(20, 20, 256, 256);
  emblem->image(emblemImage());
  auto* banner = new Fl_Box(26, 470, 242, 100);
  banner->image(bannerImage());
  (new Fl_Help_View(290, 20, 450, 415))->value(kAboutIntro);
  (new Fl_Help_View(20, 285, 260, 150))->value(kAboutVersion);
  // The maker's text ends above the OK button.
  (new Fl_Help_View(290, 450, 450, 105))->value(kAboutMaker);
  auto* ok = okButton(670, 561, 70, 22, "OK", closeAboutCb);
  ok->box(FL_THIN_UP_BOX);
  ok->color(grey(240));
  return w;
}

Fl_Double_Window* buildKeyboardShortcutsWindow() {
  auto* w = newWindow(820, 594, "Keyboard Shortcuts");
  w->box(FL_UP_BOX);
  w->color(7);
  auto* frame = new Fl_Box(FL_THIN_DOWN_BOX, 8, 8, 804, 538, nullptr);
  frame->color(7);
  auto* picture = new Fl_Box(FL_THIN_DOWN_BOX, 10, 10, 800, 534, nullptr);
  if (Fl_Image* image = installedImage(platform::installPath("C:\\KELMAR\\KeyboardShortcuts.png"))) picture->image(image);
  auto* note = new Fl_Box(FL_FLAT_BOX, 10, 562, 690, 24, "All shortcuts start working from version 1.7.0.");
  note->color(FL_WHITE);
  note->labelfont(FL_HELVETICA_BOLD);
  note->labelsize(12);
  note->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  okButton(710, 562, 100, 24, "OK", closeKeyboardShortcutsCb)->box(FL_THIN_UP_BOX);
  return w;
}

Fl_Double_Window* buildMouseControlsWindow() {
  auto* w = newWindow(372, 342, "Mouse Controls");
  w->color(7);
  auto* frame = new Fl_Box(FL_THIN_DOWN_BOX, 8, 8, 356, 326, nullptr);
  frame->color(7);
  auto* picture = new Fl_Box(FL_FLAT_BOX, 10, 10, 352, 261, nullptr);
  picture->color(7);
  if (Fl_Image* image = installedImage(platform::installPath("C:\\KELMAR\\MouseControls.png"))) picture->image(image);
  okButton(284, 300, 70, 24, "OK", closeMouseControlsCb)->box(FL_THIN_UP_BOX);
  return w;
}

void showAboutCb(Fl_Widget*, void*) {
  if (gAboutWindow) return;
  gAboutWindow = buildAboutWindow();
  place(gAboutWindow, closeAboutCb);
}

void showKeyboardShortcutsCb(Fl_Widget*, void*) {
  if (gKeyboardShortcutsWindow) return;
  fl_register_images();
  gKeyboardShortcutsWindow = buildKeyboardShortcutsWindow();
  place(gKeyboardShortcutsWindow, closeKeyboardShortcutsCb);
}

void showMouseControlsCb(Fl_Widget*, void*) {
  if (gMouseControlsWindow) return;
  fl_register_images();
  gMouseControlsWindow = buildMouseControlsWindow();
  place(gMouseControlsWindow, closeMouseControlsCb);
}

// ---- Text files ----------------------------------------------------------------------------

std::vector<std::string> textFileLines(const std::string& path) {
  std::vector<std::string> lines;
  // Opened as every file is: a pipe or a device at the path gives no lines, at once.
  constexpr std::size_t kMaxTextBytes = std::size_t(4) << 20;
  std::string text;
  platform::readOwnFile(path, kMaxTextBytes, text);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// ---- The driver and memory report -----------------------------------------------------------

std::vector<std::string> compatibilityReportLines(const GlDriverInfo& d, const platform::MemoryStatus& m) {
  auto line = [](const char* format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return std::string(text);
  };
  // Whole MB; the figures of a large machine do not fit an int in bytes.
  auto mb = [](std::uint64_t bytes) { return static_cast<long long>(bytes / 1048576); };
  return {
      "Vendor: " + d.vendor,
      "Renderer: " + d.renderer,
      "Version: " + d.version,
      "GLSL: " + d.shadingLanguage,
      "",
      line("Memory Used by KELMAR: %lld %s", mb(m.processWorkingSet), "MB"),
      line("Memory in Use: %d%%", m.memoryLoadPercent),
      line("Total Memory: %lld %s", mb(m.totalPhysical), "MB"),
      line("Available Memory: %lld %s", mb(m.availablePhysical), "MB"),
      line("Total Page File Memory: %lld %s", mb(m.totalVirtual), "MB"),
      line("Available Page File Memory: %lld %s", mb(m.availableVirtual), "MB"),
      "",
      line("GL_SAMPLE_BUFFERS: %d", d.sampleBuffers),
      line("GL_SAMPLES: %d", d.samples),
      line("GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT: %d", d.maxAnisotropy),
      line("GL_MAX_TEXTURE_SIZE: %d", d.maxTextureSize),
      line("GL_MAX_TEXTURE_UNITS: %d", d.maxTextureUnits),
      line("GL_MAX_TEXTURE_IMAGE_UNITS: %d", d.maxTextureImageUnits),
      line("GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS: %d", d.maxVertexTextureImageUnits),
      line("GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS: %d", d.maxCombinedTextureImageUnits),
  };
}

std::function<std::vector<std::string>()> gCompatibilityReportSource = [] {
  return compatibilityReportLines(queryGlDriverInfo(), platform::memoryStatus());
};

void showCompatibilityReportCb(Fl_Widget*, void*) {
  if (gCompatibilityWindow) return;
  auto* w = newWindow(440, 380, "System and GLSL Driver Compatibilities");
  w->color(grey(240));
  w->resizable(w);
  okButton(165, 340, 130, 24, "Ok", closeCompatibilityReportCb)->color(grey(240));
  gCompatibilityWindow = w;
  try {
    const std::vector<std::string> lines = gCompatibilityReportSource ? gCompatibilityReportSource()
                                                                      : std::vector<std::string>{};
    auto* b = new Fl_Browser(15, 15, 410, 320);
    b->box(FL_THIN_DOWN_BOX);
    b->color(grey(240));
    b->textcolor(FL_BLACK);
    b->textsize(12);
    // The driver's strings are shown as they are.
    addLiteralLines(b, lines);
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
    // The half-built window goes, so that the item works again the next time.
    w->end();
    closeWindow(gCompatibilityWindow);
    return;
  }
  place(w, closeCompatibilityReportCb);
}

// ---- Texts ----------------------------------------------------------------------------------

void showDevelopmentHistoryCb(Fl_Widget*, void*) {
  if (gDevelopmentHistoryWindow) return;
  Fl_Browser* b = textWindow(gDevelopmentHistoryWindow, 640, "Development History", closeDevelopmentHistoryCb, 240);
  b->color(grey(240));
  addLiteralLines(b, developmentHistoryLines());
  place(gDevelopmentHistoryWindow, closeDevelopmentHistoryCb);
}

void showDocumentationCb(Fl_Widget*, void*) {
  if (gDocumentationWindow) return;
  Fl_Browser* b = textWindow(gDocumentationWindow, 640, "Documentation", closeDocumentationCb, 240);
  b->color(grey(240));
  addLiteralLines(b, textFileLines(platform::installPath("C:\\KELMAR\\ReadMe.txt")));  // none when missing
  place(gDocumentationWindow, closeDocumentationCb);
}

void showDisclaimerCb(Fl_Widget*, void*) {
  if (gDisclaimerWindow) return;
  Fl_Browser* b = textWindow(gDisclaimerWindow, 480, "Disclaimer", closeDisclaimerCb, 230);
  b->color(FL_WHITE);
  addLiteralLines(b, textFileLines(platform::installPath("C:\\KELMAR\\Disclaimer.txt")));
  place(gDisclaimerWindow, closeDisclaimerCb);
}

// ---- Folders, pages, updates ----------------------------------------------------------------

void openCapturedImagesFolderCb(Fl_Widget*, void*) { openInstalledFolder("file://C:/KELMAR/CapturedImages"); }
void openCapturedVideosFolderCb(Fl_Widget*, void*) { openInstalledFolder("file://C:/KELMAR/CapturedVideos"); }
void openSampleFilesFolderCb(Fl_Widget*, void*) { openInstalledFolder("file://C:/KELMAR/Samples"); }
void openHomePageCb(Fl_Widget*, void*) { platform::openUri(kHomePageUri); }
void openVideoTutorialsCb(Fl_Widget*, void*) { platform::openUri(kVideoTutorialsUri); }
void openHelpForumCb(Fl_Widget*, void*) { platform::openUri(kHelpForumUri); }
void checkForUpdatesCb(Fl_Widget*, void*) { platform::checkForUpdatesWithUi(); }

// ---- Close callbacks ------------------------------------------------------------------------

void closeAboutCb(Fl_Widget*, void*) { closeWindow(gAboutWindow); }
void closeKeyboardShortcutsCb(Fl_Widget*, void*) { closeWindow(gKeyboardShortcutsWindow); }
void closeMouseControlsCb(Fl_Widget*, void*) { closeWindow(gMouseControlsWindow); }
void closeCompatibilityReportCb(Fl_Widget*, void*) { closeWindow(gCompatibilityWindow); }
void closeDevelopmentHistoryCb(Fl_Widget*, void*) { closeWindow(gDevelopmentHistoryWindow); }
void closeDocumentationCb(Fl_Widget*, void*) { closeWindow(gDocumentationWindow); }
void closeDisclaimerCb(Fl_Widget*, void*) { closeWindow(gDisclaimerWindow); }

// Screenshots and the desktop wallpaper from the view's pixels.
#include "view/screenshots.h"

#include "core/console.h"
#include "core/window_state.h"
#include "formats/path_utils.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "scanning/image_files.h"
#include "scanning/scanning_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>
#include <new>

// Turns the pixels of the 3D view into image files for the screenshot command and the desktop
// wallpaper. Both commands go through captureViewImage, which draws a fresh frame, reads it back
// from OpenGL and stores it as a BGR image with the top row first. The grab functions read
// whatever context is current, so that context has to be set before they are called. The order of
// this table is also the order of the save dialog's filters, and the chosen filter index is used
// to look up the extension here.
const char* const kScreenshotExtensions[kScreenshotTypeCount] = {".png", ".bmp", ".tif", ".tiff", ".jpg", ".pgm",
                                                                 ".ppm", ".pbm", ".dib", ".ras", ".sr"};

namespace {

// Reads width x height RGB pixels of the current context, rows tightly packed (the pack
// alignment is set to 1 for the read and put back after). Null when no buffer.
std::unique_ptr<unsigned char[]> readPixelsRgb(int width, int height) {
  // Sizes are checked before the cast below, where a negative int would become a huge size_t.
  if (width <= 0 || height <= 0) return nullptr;
  std::unique_ptr<unsigned char[]> pixels(new (std::nothrow)
                                              unsigned char[static_cast<size_t>(width) * height * 3]);
  if (!pixels) return nullptr;
  // The buffer has no room for row padding. At width 5 a row is 15 bytes, but an alignment of 4
  // would step 16 bytes per row and write past the end. All four pack settings are saved first so
  // that other readers find them as they were.
  GLint alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
  glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
  glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.get());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
  glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
  glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
  return pixels;
}

// Copies RGB rows into the BGR image; flip puts buffer row 0 (the view's bottom) last.
void copyRgbRows(const unsigned char* rgb, cv::Mat& image, bool flip) {
  const int w = image.cols, h = image.rows;
  for (int k = 0; k < h; ++k) {
    const unsigned char* src = rgb + static_cast<size_t>(k) * w * 3;
    // OpenGL's first row is the bottom of the picture. With flip and a height of 480, buffer row 0
    // goes to image row 479 and row 479 to image row 0.
    unsigned char* dst = image.ptr<unsigned char>(flip ? h - 1 - k : k);
    for (int x = 0; x < w; ++x) {
      dst[3 * x + 0] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x + 0];
    }
  }
}

// The three styles; Cancel is the third choice (tiling), not a way out.
const char* const kWallpaperQuestion = "Center = Yes   -   Stretch = No   -   Tile = Cancel";

// The copy loop writes three bytes per pixel, so an image of another type is refused before
// anything is read.
bool isViewImage(const cv::Mat& image) { return !image.empty() && image.type() == CV_8UC3; }

}  // namespace

// The image's own size decides how much is read, starting at the lower left corner of the current
// context. The pixels go through a separate buffer, so a failed allocation leaves the image as it
// was.
bool grabViewImage(cv::Mat& image) {
  if (!isViewImage(image)) return false;
  const auto pixels = readPixelsRgb(image.cols, image.rows);
  if (!pixels) return false;
  copyRgbRows(pixels.get(), image, true);
  return true;
}

// Unlike grabViewImage, this demands the exact scanner view size and keeps the row order of the
// buffer.
bool grabScannerViewImage(cv::Mat& image) {
  if (!isViewImage(image) || image.cols != gScannerViewWidth || image.rows != gScannerViewHeight) return false;
  const auto pixels = readPixelsRgb(image.cols, image.rows);
  if (!pixels) return false;
  copyRgbRows(pixels.get(), image, false);
  return true;
}

bool captureViewImage(cv::Mat& image) {
  if (!gViewWindow || !gViewWindow->shown() || gViewWidth <= 0 || gViewHeight <= 0) return false;
  // The order matters: drawing and reading both act on the current context, and the frame has to
  // be in the back buffer before it is read.
  gViewWindow->make_current();
  // The back buffer holds a frame drawn now: the same picture as the last one shown.
  drawViewFrame();
  glReadBuffer(GL_BACK);
  // Allocates only when the size or type differs, so a caller can reuse one image for repeated
  // captures.
  image.create(gViewHeight, gViewWidth, CV_8UC3);
  return grabViewImage(image);
}

// An index outside the table returns the name unchanged. With index 4, "part" becomes "part.jpg"
// and "part.JPG" stays; with index 0, "part.jpg" becomes "part.jpg.png".
std::string screenshotPath(const std::string& chosen, int typeIndex) {
  if (typeIndex < 0 || typeIndex >= kScreenshotTypeCount) return chosen;
  const std::string extension = kScreenshotExtensions[typeIndex];
  return hasExtension(chosen, extension) ? chosen : chosen + extension;
}

bool saveViewScreenshot(const std::string& path) {
  cv::Mat image;
  if (!captureViewImage(image)) return false;
  try {
    // The grey and bitmap types take one channel only.
    if (hasExtension(path, ".pgm") || hasExtension(path, ".pbm")) {
      cv::Mat grey;
      cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
      return writeImageFile(path, grey);
    }
    return writeImageFile(path, image);
  } catch (const cv::Exception& e) {
    // OpenCV reports some failures by throwing; these are logged and become a plain false, so no
    // exception reaches the FLTK callback.
    consoleLine("%s", e.what());
    return false;
  }
}

void saveScreenshotCb(Fl_Widget*, void*) {
  std::string filter;
  for (const char* extension : kScreenshotExtensions) {
    // Skipping the dot gives one filter line per type, such as "png (*.png)", a tab, "*.png" and a
    // newline.
    const std::string name = extension + 1;
    filter += name + " (*." + name + ")\t*." + name + "\n";
  }
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::Save;
  request.title = "Save Image File As";
  request.filter = filter;
  request.filterIndex = 0;
  const platform::FileChooserResult result = platform::showFileChooser(request);
  if (!result.ok || result.files.empty() || result.files.front().empty()) return;
  // An index outside the table falls back to 0, which is ".png".
  const int type = result.filterIndex >= 0 && result.filterIndex < kScreenshotTypeCount ? result.filterIndex : 0;
  const std::string path = screenshotPath(result.files.front(), type);
  // Cleared just before saving, so that an error reported below belongs to this attempt.
  platform::clearLastWriteError();
  if (saveViewScreenshot(path))
    platform::showMessage("Done", platform::withSaveNote("Image has been saved at " + platform::shownPath(path)),
                          platform::MessageIcon::Information);
  else
    platform::showMessage("Error", platform::withWriteError("Image is not saved.", platform::lastWriteError()),
                          platform::MessageIcon::Error);
}

std::string wallpaperImagePath() { return platform::installPath("C:\\KELMAR\\CapturedImages\\desktopimage.bmp"); }

void setScreenAsWallpaperCb(Fl_Widget*, void*) {
  // A desktop without a setting to change is told so before anything is asked or written.
  if (const platform::WallpaperResult setting = platform::desktopWallpaperSetting(); !setting.ok) {
    platform::showMessage("Information", setting.message, platform::MessageIcon::Information);
    return;
  }
  cv::Mat image;
  if (!captureViewImage(image)) return;
  const std::string path = wallpaperImagePath();
  // The folder belongs to the installation; make it when the installation lacks it.
  std::error_code ignored;
  // The error_code overload does not throw for file system errors. The result is ignored because a
  // folder that could not be made shows up as a failed write below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  bool written = false;
  try {
    written = writeImageFile(path, image);
  } catch (const cv::Exception& e) {
    consoleLine("%s", e.what());
  }
  // The wallpaper call takes a path, so the style is only asked for once the file has been
  // written.
  if (!written) return;
  const platform::MessageAnswer answer =
      platform::showMessage("Wallpaper Style ?", kWallpaperQuestion,
                            platform::MessageIcon::Question, platform::MessageButtons::YesNoCancel);
  // Tiled is the starting value, so Cancel, like any answer other than Yes or No, ends up here.
  platform::WallpaperStyle style = platform::WallpaperStyle::Tiled;
  if (answer == platform::MessageAnswer::Yes)
    style = platform::WallpaperStyle::Centred;
  else if (answer == platform::MessageAnswer::No)
    style = platform::WallpaperStyle::Stretched;
  const platform::WallpaperResult set = platform::setDesktopWallpaper(path, style);
  if (!set.ok) platform::showMessage("Information", set.message, platform::MessageIcon::Information);
}

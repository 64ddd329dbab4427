// Image viewer windows.
#include "view/image_viewer.h"

#include "platform/platform.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_RGB_Image.H>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "scanning/phase_maps.h"

#include <map>
#include <memory>

namespace {

std::map<std::string, std::function<bool(int)>>& keyHandlers() {
  static std::map<std::string, std::function<bool(int)>> handlers;
  return handlers;
}

class ImageViewerWindow : public Fl_Double_Window {
 public:
  explicit ImageViewerWindow(const std::string& name)
      : Fl_Double_Window(100, 100), name_(name), box_(new Fl_Box(0, 0, 100, 100)) {
    end();
    label(name_.c_str());
    box_->box(FL_NO_BOX);
  }
  void setPicture(const cv::Mat& picture) {
    picture_ = picture.clone();  // the window owns the bytes the image points at
    image_ = std::make_unique<Fl_RGB_Image>(picture_.data, picture_.cols, picture_.rows, picture_.channels());
    box_->image(image_.get());
    box_->resize(0, 0, picture_.cols, picture_.rows);
    size(picture_.cols, picture_.rows);
    redraw();
  }
  const cv::Mat& picture() const { return picture_; }
  int handle(int event) override {
    if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
      auto it = keyHandlers().find(name_);
      if (it != keyHandlers().end() && it->second && it->second(Fl::event_key())) return 1;
    }
    return Fl_Double_Window::handle(event);
  }

 private:
  std::string name_;
  Fl_Box* box_;
  cv::Mat picture_;
  std::unique_ptr<Fl_RGB_Image> image_;
};

std::map<std::string, std::unique_ptr<ImageViewerWindow>>& viewers() {
  static std::map<std::string, std::unique_ptr<ImageViewerWindow>> windows;
  return windows;
}

ImageViewerWindow* findViewer(const std::string& name) {
  auto it = viewers().find(name);
  return it == viewers().end() ? nullptr : it->second.get();
}

}  // namespace

void showImageWindow(const std::string& name, const cv::Mat& picture, int x, int y) {
  if (picture.empty() || picture.depth() != CV_8U || (picture.channels() != 1 && picture.channels() != 3)) return;
  ImageViewerWindow* window = findViewer(name);
  if (!window) {
    auto made = std::make_unique<ImageViewerWindow>(name);
    window = made.get();
    viewers()[name] = std::move(made);
  }
  // A viewer on screen stays where it is (the user may have moved it off the controls it
  // covered; the live preview is shown anew for every frame).
  const bool placed = window->shown();
  window->setPicture(picture);
  if (!placed) window->position(x, y);
  // Sized to the picture: a large one is moved to stay on the screen.
  platform::keepWindowOnScreen(window);
  window->show();
}

std::string phaseMapWindowName(const std::string& title) { return title + " - KELMAR Image Viewer"; }

void showPhaseMap(const std::string& title, const cv::Mat& picture) {
  showImageWindow(phaseMapWindowName(title), picture, 200, 100);
}

Fl_Double_Window* imageViewerWindow(const std::string& name) { return findViewer(name); }

void setImageViewerKeyHandler(const std::string& name, std::function<bool(int key)> handler) {
  if (handler)
    keyHandlers()[name] = std::move(handler);
  else
    keyHandlers().erase(name);
}

cv::Mat imageViewerPicture(const std::string& name) {
  const ImageViewerWindow* window = findViewer(name);
  return window ? window->picture() : cv::Mat();
}

void closeImageViewers() {
  for (auto& entry : viewers()) entry.second->hide();
  viewers().clear();
}

// ---- The fringe pattern viewer.

Fl_Double_Window* gImageViewerWindow = nullptr;
Fl_Box* gImageViewerBox = nullptr;
cv::Mat gImageViewerImage;
int gImageViewerShown = 0;

namespace {

// The last viewer window: a hidden one is deleted when the next one is built.
Fl_Double_Window* gLastViewerWindow = nullptr;

void dropBoxPicture() {
  if (!gImageViewerBox) return;
  Fl_Image* old = gImageViewerBox->image();
  gImageViewerBox->image(nullptr);
  delete old;
}

}  // namespace

void openImageViewer(int w, int h, const char* title) {
  if (gImageViewerWindow) return;
  if (gLastViewerWindow) {
    dropBoxPicture();
    Fl::delete_widget(gLastViewerWindow);  // also deletes its box
    gLastViewerWindow = nullptr;
    gImageViewerBox = nullptr;
  }
  auto* window = new Fl_Double_Window(w + 10, h + 10);
  window->copy_label(title ? title : "");
  window->callback(closeImageViewerCb);
  window->color(fl_rgb_color(240, 240, 240));
  gImageViewerBox = new Fl_Box(5, 5, w, h);
  gImageViewerBox->box(FL_THIN_DOWN_BOX);
  gImageViewerBox->align(FL_ALIGN_INSIDE | FL_ALIGN_CLIP | FL_ALIGN_WRAP);
  gImageViewerBox->color(fl_rgb_color(230, 230, 230));
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_work_area(sx, sy, sw, sh);
  window->position(sx + sw / 2 - (w + 10) / 2, sy + sh / 2 - (h + 10) / 2);
  platform::keepWindowOnScreen(window);  // a picture larger than the screen shows its top-left part
  window->set_non_modal();
  window->end();
  window->show();
  gImageViewerWindow = gLastViewerWindow = window;
  gImageViewerShown = 1;
}

void attachViewerPicture() {
  if (!gImageViewerBox) return;
  dropBoxPicture();
  if (gImageViewerImage.empty()) return;
  gImageViewerBox->image(new Fl_RGB_Image(gImageViewerImage.data, gImageViewerImage.cols, gImageViewerImage.rows,
                                          gImageViewerImage.channels(), static_cast<int>(gImageViewerImage.step)));
  gImageViewerBox->redraw();
}

void closeImageViewerCb(Fl_Widget*, void*) {
  if (gImageViewerWindow) {  // a viewer hidden some other way is forgotten too
    gImageViewerShown = 0;
    gImageViewerWindow->hide();
    dropBoxPicture();
    gImageViewerWindow = nullptr;
  }
  gImageViewerImage.release();
}

void showFringePatternViewer() {
  const cv::Mat& pattern = gPatternImages[0];
  if (pattern.empty() || (pattern.channels() != 1 && pattern.channels() != 3)) return;
  cv::Mat source = pattern;
  if (pattern.depth() != CV_8U) cv::convertScaleAbs(pattern, source);
  closeImageViewerCb(nullptr, nullptr);
  openImageViewer(source.cols, source.rows, "Sinusoidal Fringe Pattern - KELMAR Image Viewer");
  if (source.channels() == 3)
    cv::cvtColor(source, gImageViewerImage, cv::COLOR_BGR2RGB);
  else
    gImageViewerImage = source.clone();
  attachViewerPicture();
}

// Image viewer windows.
#include "view/image_viewer.h"

#include "platform/platform.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Scroll.H>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "scanning/phase_maps.h"

#include <algorithm>
#include <map>
#include <memory>

namespace {

// Room kept beside a window on the work area for the window manager's frame and title.
constexpr int kFrameRoomW = 10, kFrameRoomH = 40;

// A scroll area filling a w x h window, holding a spacer as large as the content and the
// picture box `margin` pixels in from its edges.
Fl_Scroll* pictureScroll(int w, int h, int margin, Fl_Box** box) {
  auto* scroll = new Fl_Scroll(0, 0, w, h);
  scroll->box(FL_FLAT_BOX);
  scroll->color(fl_rgb_color(240, 240, 240));
  new Fl_Box(0, 0, w, h);  // the spacer: no box, only room
  *box = new Fl_Box(margin, margin, std::max(1, w - 2 * margin), std::max(1, h - 2 * margin));
  scroll->end();
  return scroll;
}

std::map<std::string, std::function<bool(int)>>& keyHandlers() {
  static std::map<std::string, std::function<bool(int)>> handlers;
  return handlers;
}

class ImageViewerWindow : public Fl_Double_Window {
 public:
  explicit ImageViewerWindow(const std::string& name) : Fl_Double_Window(100, 100), name_(name) {
    pictureScroll(100, 100, 0, &box_);
    end();
    label(name_.c_str());
    box_->box(FL_NO_BOX);
  }
  void setPicture(const cv::Mat& picture) {
    picture_ = picture.clone();  // the window owns the bytes the image points at
    image_ = std::make_unique<Fl_RGB_Image>(picture_.data, picture_.cols, picture_.rows, picture_.channels());
    box_->image(image_.get());
    fitPictureWindow(this, picture_.cols, picture_.rows, 0);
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

void fitPictureWindow(Fl_Window* window, int w, int h, int margin) {
  Fl_Scroll* scroll = window->children() > 0 ? dynamic_cast<Fl_Scroll*>(window->child(0)) : nullptr;
  if (!scroll || scroll->children() < 4) return;  // its two scroll bars, the spacer, the picture
  const int contentW = w + 2 * margin, contentH = h + 2 * margin;
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_work_area(sx, sy, sw, sh, Fl::screen_num(window->x(), window->y(), window->w(), window->h()));
  const int roomW = std::max(100, sw - kFrameRoomW), roomH = std::max(100, sh - kFrameRoomH);
  // A scroll bar along one edge takes room from the other direction.
  const int bar = Fl::scrollbar_size();
  int needW = contentW, needH = contentH;
  const bool acrossScrolls = needW > roomW;
  if (acrossScrolls) needH += bar;
  if (needH > roomH) {
    needW += bar;
    if (!acrossScrolls && needW > roomW) needH += bar;
  }
  const int windowW = std::min(needW, roomW), windowH = std::min(needH, roomH);
  // The spacer and the picture, at the scroll's origin.
  scroll->scroll_to(0, 0);
  Fl_Widget* spacer = nullptr;
  Fl_Widget* picture = nullptr;
  for (int i = 0; i < scroll->children(); ++i) {
    Fl_Widget* c = scroll->child(i);
    if (c == &scroll->scrollbar || c == &scroll->hscrollbar) continue;
    (spacer ? picture : spacer) = c;
  }
  if (!spacer || !picture) return;
  spacer->resize(0, 0, contentW, contentH);
  picture->resize(margin, margin, w, h);
  window->size(windowW, windowH);
  scroll->resize(0, 0, windowW, windowH);
  scroll->init_sizes();
  scroll->redraw();
}

Fl_Double_Window* newPictureWindow(int w, int h, const char* title, Fl_Box** box) {
  Fl_Group* saved = Fl_Group::current();
  Fl_Group::current(nullptr);
  auto* window = new Fl_Double_Window(w + 10, h + 10);
  window->copy_label(title ? title : "");
  window->color(fl_rgb_color(240, 240, 240));
  pictureScroll(w + 10, h + 10, 5, box);
  (*box)->box(FL_THIN_DOWN_BOX);
  (*box)->align(FL_ALIGN_INSIDE | FL_ALIGN_CLIP | FL_ALIGN_WRAP);
  (*box)->color(fl_rgb_color(230, 230, 230));
  window->end();
  Fl_Group::current(saved);
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_work_area(sx, sy, sw, sh);
  window->position(sx, sy);
  fitPictureWindow(window, w, h, 5);
  window->position(sx + sw / 2 - window->w() / 2, sy + sh / 2 - window->h() / 2);
  platform::keepWindowOnScreen(window);
  return window;
}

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
  Fl_Double_Window* window = newPictureWindow(w, h, title, &gImageViewerBox);
  window->callback(closeImageViewerCb);
  window->set_non_modal();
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

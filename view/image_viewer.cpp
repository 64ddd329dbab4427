// Image viewer windows.
#include "view/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_RGB_Image.H>

#include <map>
#include <memory>

namespace {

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
  window->setPicture(picture);
  window->position(x, y);
  window->show();
}

std::string phaseMapWindowName(const std::string& title) { return title + " - KELMAR Image Viewer"; }

void showPhaseMap(const std::string& title, const cv::Mat& picture) {
  showImageWindow(phaseMapWindowName(title), picture, 200, 100);
}

Fl_Double_Window* imageViewerWindow(const std::string& name) { return findViewer(name); }

cv::Mat imageViewerPicture(const std::string& name) {
  const ImageViewerWindow* window = findViewer(name);
  return window ? window->picture() : cv::Mat();
}

void closeImageViewers() {
  for (auto& entry : viewers()) entry.second->hide();
  viewers().clear();
}

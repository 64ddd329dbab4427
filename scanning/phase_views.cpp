// Pictures of the phase maps and "Save All".
#include "scanning/phase_views.h"

#include "core/messages.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_unwrapping.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <new>

namespace {

// The stored map behind a view (null for the depth map, which is computed).
const cv::Mat* storedMap(PhaseView view) {
  switch (view) {
    case PhaseView::ColorMap: return &gColorMap;
    case PhaseView::WrappedObject: return &gWrappedObjectPhase;
    case PhaseView::WrappedReference: return &gWrappedReferencePhase;
    case PhaseView::UnwrappedObject: return &gObjectPhase;
    case PhaseView::UnwrappedReference: return &gReferencePhase;
    case PhaseView::Depth: break;
  }
  return nullptr;
}

}  // namespace

const std::vector<PhaseViewRow>& phaseViewRows() {
  static const std::vector<PhaseViewRow> rows = {
      {PhaseView::ColorMap, "Object Color Map", "_Color_Map"},
      {PhaseView::WrappedObject, "Object Wrapped Phase", "_Wrapped_Object"},
      {PhaseView::WrappedReference, "Reference Wrapped Phase", "_Wrapped_Reference"},
      {PhaseView::UnwrappedObject, "Object Unwrapped Phase", "_Unwrapped_Object"},
      {PhaseView::UnwrappedReference, "Reference Unwrapped Phase", "_Unwrapped_Reference"},
      {PhaseView::Depth, "Object Depth Map", "_Phase_Depth"},
  };
  return rows;
}

const PhaseViewRow& phaseViewRow(PhaseView view) {
  for (const PhaseViewRow& row : phaseViewRows())
    if (row.view == view) return row;
  return phaseViewRows().front();
}

bool phaseViewAvailable(PhaseView view) {
  if (view == PhaseView::Depth)
    return !gObjectPhase.empty() && !gReferencePhase.empty() && gObjectPhase.size() == gReferencePhase.size();
  const cv::Mat* map = storedMap(view);
  return map && !map->empty();
}

cv::Mat phaseViewPicture(PhaseView view, bool upsideDown) {
  if (!phaseViewAvailable(view)) return {};
  cv::Mat values;
  if (view == PhaseView::Depth) {
    if (!computeDepthMap(values).ok) return {};
  } else {
    values = *storedMap(view);  // read only: normalize writes into a new matrix
  }
  cv::Mat finite = values.clone();
  cv::patchNaNs(finite, 0.0);
  cv::Mat picture;
  cv::normalize(finite, picture, 0.0, 255.0, cv::NORM_MINMAX, CV_8U);
  if (upsideDown) cv::flip(picture, picture, 0);
  return picture;
}

const std::vector<std::string>& phaseImageExtensions() {
  static const std::vector<std::string> extensions = {"bmp", "png", "tif", "tiff", "jpg", "pgm",
                                                      "ppm", "pbm", "dib", "ras", "sr"};
  return extensions;
}

ReadResult saveAllPhases(const std::string& base, const std::string& extension, std::vector<std::string>* written) {
  std::string failed;
  for (const PhaseViewRow& row : phaseViewRows()) {
    if (!phaseViewAvailable(row.view)) continue;
    const std::string path = base + row.suffix + "." + extension;
    bool ok = false;
    try {
      cv::Mat picture = phaseViewPicture(row.view);
      if (picture.channels() == 3) cv::cvtColor(picture, picture, cv::COLOR_RGB2BGR);  // files hold B, G, R
      ok = !picture.empty() && cv::imwrite(path, picture);
    } catch (const cv::Exception&) {
      ok = false;
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (ok) {
      if (written) written->push_back(path);
    } else {
      failed += "\n" + path;
    }
  }
  if (!failed.empty()) return ReadResult::failure("These images could not be saved:" + failed);
  return ReadResult::success();
}

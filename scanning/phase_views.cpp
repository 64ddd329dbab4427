// Pictures of the phase maps and "Save All".
#include "scanning/phase_views.h"

#include "core/messages.h"
#include "platform/platform.h"
#include "platform/save_notes.h"
#include "scanning/image_files.h"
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
  // Null makes phaseViewAvailable answer false, so callers must treat the depth map separately
  // before they dereference.
  return nullptr;
}

}  // namespace

const std::vector<PhaseViewRow>& phaseViewRows() {
  // Built on the first call and kept until the program ends, so references to the rows stay valid.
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
  // A view without a row gets the first one, the colour map, so the returned reference is always
  // valid.
  return phaseViewRows().front();
}

bool phaseViewAvailable(PhaseView view) {
  if (view == PhaseView::Depth)
    return !gObjectPhase.empty() && !gReferencePhase.empty() && gObjectPhase.size() == gReferencePhase.size();
  const cv::Mat* map = storedMap(view);
  return map && !map->empty();
}

cv::Mat phaseViewPicture(PhaseView view, bool upsideDown) {
  // Also guarantees that storedMap below is not null for the views other than depth.
  if (!phaseViewAvailable(view)) return {};
  cv::Mat values;
  if (view == PhaseView::Depth) {
    if (!computeDepthMap(values).ok) return {};
  } else {
    values = *storedMap(view);  // read only: normalize writes into a new matrix
  }
  // Assigning a cv::Mat shares its data, and patchNaNs works in place, so without this copy the
  // stored map would be changed.
  cv::Mat finite = values.clone();
  // A NaN would upset the search for the smallest and largest value. The 0 put in its place takes
  // part in the stretch.
  cv::patchNaNs(finite, 0.0);
  cv::Mat picture;
  // Example: the values -1, 0 and 3 become 0, 64 and 255. The three channels of the colour map
  // share one smallest and one largest value, so they are stretched alike.
  cv::normalize(finite, picture, 0.0, 255.0, cv::NORM_MINMAX, CV_8U);
  if (upsideDown) cv::flip(picture, picture, 0);
  return picture;
}

const std::vector<std::string>& phaseImageExtensions() {
  static const std::vector<std::string> extensions = {"bmp", "png", "tif", "tiff", "jpg", "pgm",
                                                      "ppm", "pbm", "dib", "ras", "sr"};
  return extensions;
}

ReadResult writeImageFiles(const std::vector<ImageToWrite>& images, const std::string& failureHeading,
                           std::vector<std::string>* written) {
  std::string failed;
  platform::SaveNotes notes;
  for (const ImageToWrite& image : images) {
    bool ok = false;
    // Cleared for each image, so that a reason reported below cannot come from an earlier one.
    platform::clearLastWriteError();
    try {
      const cv::Mat picture = image.picture();
      // An empty picture counts as a failure and no file is written for it.
      ok = !picture.empty() && writeImageFile(image.path, picture);
    } catch (const cv::Exception&) {
      ok = false;
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (ok) {
      if (written) written->push_back(image.path);
      notes.takeLast();
    } else {
      failed += "\n" + image.path;
      const std::string reason = platform::writeErrorText(platform::lastWriteError());
      if (!reason.empty()) failed += ": " + reason;
    }
  }
  // Notes gathered from the successful images are returned only when none failed; written lists
  // the successes in either case.
  if (!failed.empty()) return ReadResult::failure(failureHeading + failed);
  return ReadResult::success(notes.text());
}

ReadResult saveAllPhases(const std::string& base, const std::string& extension, std::vector<std::string>* written) {
  std::vector<ImageToWrite> images;
  for (const PhaseViewRow& row : phaseViewRows()) {
    // Missing maps are skipped without an error, so with none available the result is a success
    // that wrote nothing.
    if (!phaseViewAvailable(row.view)) continue;
    const PhaseView view = row.view;
    // The picture is made later, inside writeImageFiles, so one at a time is held in memory. Base
    // "scan" with "png" gives "scan_Color_Map.png" for the first view.
    images.push_back({base + row.suffix + "." + extension, [view] {
                        cv::Mat picture = phaseViewPicture(view);
                        // An empty picture reports one channel, so it passes by the conversion and
                        // is listed as failed by writeImageFiles.
                        if (picture.channels() == 3) cv::cvtColor(picture, picture, cv::COLOR_RGB2BGR);  // files hold B, G, R
                        return picture;
                      }});
  }
  return writeImageFiles(images, "These images could not be saved:", written);
}

// Offline reconstruction from numbered image files, and the start of its point-cloud
// rendering.
#include "scanning/offline_reconstruction.h"

#include "core/app_state.h"
#include "core/choosers.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/progress.h"
#include "core/refusal_caption.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "scanning/image_reads.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/picture_room.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <new>

namespace {

// Indexed from 0 by missingImageText, so image 1 is the "2nd"; five entries cover the largest
// sequence of five steps.
const char* const kOrdinals[] = {"1st", "2nd", "3rd", "4th", "5th"};

// Shown by the rendering start when an allocation fails, and returned by the reconstruction when
// the picture size is no valid scan grid.
const char* const kTooLargeText =
    "Your computer memory is not enough to process high resolution images. Please try again with small resolution, "
    "for example: 300x300.";

// Ends the progress bar whichever way the reconstruction leaves.
struct ProgressScope {
  ProgressScope() { beginProgress(); }
  ~ProgressScope() { endProgress(); }
};

std::string sizeText(const cv::Mat& m) { return std::to_string(m.cols) + "x" + std::to_string(m.rows); }

// Reads one image; an empty Mat when it cannot be read, with *refusal the reason when it
// is there but refused (readImageFile's).
cv::Mat readImage(const std::string& path, int flags, std::string* refusal) {
  // An exception ends here as an empty Mat. The caller then reports the image as missing, unless
  // refusal already holds another reason.
  try {
    const cv::Mat image = readImageFile(path, flags, refusal);
    return pictureOfType(image, flags == cv::IMREAD_GRAYSCALE ? CV_8UC1 : CV_8UC3, path, refusal) ? image : cv::Mat();
  } catch (const cv::Exception&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool sameSize(const cv::Mat& a, const cv::Mat& b) { return a.rows == b.rows && a.cols == b.cols; }

// The reference maps of another grid would be paired with this object later: they go.
void dropReferenceMapsOfAnotherSize(int rows, int cols) {
  // An empty map does not count as stale. One map of a wrong size is enough to release both the
  // reference maps and the wrapped copy, so that the two stay a pair.
  const bool stale = (!gReferencePhase.empty() && (gReferencePhase.rows != rows || gReferencePhase.cols != cols)) ||
                     (!gWrappedReferencePhase.empty() &&
                      (gWrappedReferencePhase.rows != rows || gWrappedReferencePhase.cols != cols));
  if (!stale) return;
  releaseReferencePhaseMaps();
  releaseWrappedReferenceCopy();
}

}  // namespace

SequenceNames sequenceNames(const std::string& chosen, int count) {
  SequenceNames out;
  const size_t slash = chosen.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = chosen.find_last_of('.');
  // A dot in a folder name is not an extension: for "scan.v2/a0" the last dot lies before the name
  // starts, so the end of the whole path is used instead.
  if (dot == std::string::npos || dot < nameStart) dot = chosen.size();
  // The test for an empty name stands first, because chosen[dot - 1] would otherwise read in front
  // of the name. The cast is needed since isdigit is undefined for negative char values. The limit
  // of 10 follows from replacing a single digit.
  if (dot == nameStart || !std::isdigit(static_cast<unsigned char>(chosen[dot - 1])) || count < 1 || count > 10) {
    out.error = "The image name " + chosen.substr(nameStart) +
                " does not end with a digit in front of its extension. Name the images of a sequence with their "
                "number, like a0.jpg a1.jpg a2.jpg.";
    return out;
  }
  for (int k = 0; k < count; ++k) {
    std::string path = chosen;
    // Just the last digit changes, whichever file of the sequence was chosen: "a13.jpg" with count
    // 3 gives a10.jpg, a11.jpg and a12.jpg.
    path[dot - 1] = static_cast<char>('0' + k);
    out.paths.push_back(std::move(path));
  }
  return out;
}

std::string imageChooserFilter(const std::vector<std::string>& types) {
  // For the types png and bmp the result is "All Supported Images", a tab and "*.{png,bmp}", then
  // the lines "png (*.png)", tab, "*.png" and "bmp (*.bmp)", tab, "*.bmp".
  std::string all, each;
  for (const std::string& type : types) {
    all += (all.empty() ? "" : ",") + type;
    each += type + " (*." + type + ")\t*." + type + "\n";
  }
  return "All Supported Images\t*.{" + all + "}\n" + each;
}

std::string offlineImageFilter(bool withJpeg) {
  std::vector<std::string> types;
  for (const char* type : {"bmp", "png", "tif", "tiff", "jpg", "jpeg", "pgm", "ppm", "pbm", "dib", "ras", "sr"})
    if (withJpeg || std::string(type) != "jpeg") types.push_back(type);
  return imageChooserFilter(types);
}

// The text has to begin with "Ops!", because runOfflineReconstruction picks the message icon by
// that prefix. With reference, index 1 of the second half gives "Ops! 2nd ref image is missing!".
std::string missingImageText(const OfflineSettings& settings, int index, bool reference) {
  const std::string ordinal = kOrdinals[std::clamp(index, 0, 4)];
  if (settings.withReference)
    return "Ops! " + ordinal + (reference ? " ref" : "") +
           " image is missing! Note: the image sequence should be 0.jpg 1.jpg 2.jpg 3.jpg 4.jpg...";
  static const char* const kSequence[] = {"0.jpg 1.jpg 2.jpg.", "0.jpg 1.jpg 2.jpg 3.jpg 4.jpg.",
                                          "0.jpg 1.jpg 2.jpg 3.jpg 4.jpg 5.jpg."};
  return "Ops! " + ordinal + " image is missing! Note: the image sequence should " +
         kSequence[std::clamp(settings.steps - 3, 0, 2)];
}

std::string reconstructionDoneText(const OfflineSettings& settings) {
  const std::string steps = std::to_string(settings.steps) + "-step";
  // The 3-step run with reference names its algorithms in the singular for these two.
  const bool singular = settings.withReference && settings.steps == 3 &&
                        (gUnwrapMethod == UnwrapMethod::MultiLevel || gUnwrapMethod == UnwrapMethod::Linear);
  // Stays in place when gUnwrapMethod holds a value that none of the cases names.
  const char* method = "quality guided";
  switch (gUnwrapMethod) {
    case UnwrapMethod::QualityGuided: method = "quality guided"; break;
    case UnwrapMethod::FloodFill: method = "Flood-fill"; break;
    case UnwrapMethod::MultiLevel: method = "Multi-level Quality Guided"; break;
    case UnwrapMethod::Linear: method = "Linear"; break;
  }
  if (singular)
    return "Phase has been wrapped using " + steps + " algorithm and unwrapped using " + method +
           " phase unwrapping algorithm!";
  return "Phase has been wrapped using " + steps + " and unwrapped using " + method + " phase unwrapping algorithms!";
}

// Three steps without reference count 3 + 9 + 1 + 22 + 6 + 40 = 81 bytes a pixel. With reference
// it is 6 + 9 + 69 + 10 = 94, as the grey pictures double while the colour ones do not. A map or
// picture added to the run has to be added here too.
std::uint64_t offlineReconstructionBytes(long long cols, long long rows, const OfflineSettings& settings) {
  const long long n = settings.steps, total = settings.withReference ? 2 * n : n;
  // Bytes a pixel: the grey pictures and the object's colour ones, one picture more while
  // they are smoothed; the object's maps (colour 12, phase 4, two masks, the unwrap map 4)
  // and their wrapped copies (phase and two masks); the reference's maps and copy; the
  // unwrapping's work (its clones of the phase and masks, its quality map, cells and heap).
  long long perPixel = total + 3 * n + 1 + 22 + 6 + 40;
  if (settings.withReference) perPixel += 6 + 4;
  return pictureBytes(cols, rows, 1, perPixel);
}

// Reads and checks every picture before the first map is allocated; this order is what lets a
// refused sequence leave the earlier maps alone. After that the maps are overwritten in place, so
// a wrapping or unwrapping failure can leave them partly renewed.
ReadResult reconstructOfflineSequence(const std::string& chosen, const OfflineSettings& settings) {
  const int n = settings.steps;
  if (n < 3 || n > 5) return ReadResult::failure("Only 3, 4 and 5 phase steps can be reconstructed.");
  const int total = settings.withReference ? 2 * n : n;
  const SequenceNames names = sequenceNames(chosen, total);
  if (!names.error.empty()) return ReadResult::failure(names.error);

  // Made after the step and name checks, so those refusals return without starting a progress bar.
  ProgressScope progress;
  // Loading takes the first 0.6 of the bar. With 3 steps and reference there are 6 + 3 = 9 loads:
  // the grey ones end at 0.6 * 6 / 9 = 0.4, the colour ones at 0.6.
  const double loads = total + n;  // grey images, then the object images in colour
  std::vector<cv::Mat> grey(static_cast<size_t>(total)), colour(static_cast<size_t>(n));
  for (int k = 0; k < total; ++k) {
    // A sequence has at least 3 images, so this pass is reached whenever the first picture could
    // be read.
    if (k == 1) {
      // With the first picture's size known, the rest of the run is asked for before more
      // is read: every picture, the maps and the unwrapping's work.
      const std::uint64_t asked = offlineReconstructionBytes(grey[0].cols, grey[0].rows, settings);
      if (!roomForPictureBytes(asked))
        return ReadResult::failure(pictureRoomRefusal("The reconstruction of " + std::to_string(total) + " images of " +
                                                          sizeText(grey[0]) + " pixels",
                                                      asked, "the model shown is kept"));
    }
    std::string refusal;
    grey[k] = readImage(names.paths[k], cv::IMREAD_GRAYSCALE, &refusal);
    const bool reference = k >= n;
    // A missing file falls through to the next check, which names its place in the sequence; for
    // other refusals the reader's own reason is shown.
    if (!refusal.empty() && !refusalIsMissingFile(refusal)) return ReadResult::failure(refusal);
    // The reference images follow the object images, so their index restarts: with n = 3, k = 4 is
    // index 1 of the reference half.
    if (grey[k].empty()) return ReadResult::failure(missingImageText(settings, reference ? k - n : k, reference));
    if (!sameSize(grey[k], grey[0]))
      return ReadResult::failure("The images of the sequence differ in size: " + platform::shownPath(names.paths[k]) +
                                 " is " + sizeText(grey[k]) + " but " + platform::shownPath(names.paths[0]) + " is " +
                                 sizeText(grey[0]) + ". Every image must have the size of the first one.");
    showProgressFraction(0.6 * (k + 1) / loads);
  }
  // The object files are read a second time, now in colour, for the colour output of the wrapping.
  // The reference images need no colour. The size is compared again because this is a new read of
  // the file.
  for (int k = 0; k < n; ++k) {
    std::string refusal;
    colour[k] = readImage(names.paths[k], cv::IMREAD_COLOR, &refusal);
    if (!refusal.empty() && !refusalIsMissingFile(refusal)) return ReadResult::failure(refusal);
    if (colour[k].empty()) return ReadResult::failure(missingImageText(settings, k, false));
    if (!sameSize(colour[k], grey[0]))
      return ReadResult::failure("The colour image " + platform::shownPath(names.paths[k]) + " is " +
                                 sizeText(colour[k]) + " but " + platform::shownPath(names.paths[0]) + " is " +
                                 sizeText(grey[0]) + ".");
    showProgressFraction(0.6 * (total + k + 1) / loads);
  }
  const int rows = grey[0].rows, cols = grey[0].cols;
  // Checked before smoothing and allocation, so an unsuitable size costs neither work nor the old
  // maps.
  if (!isScanGridSize(rows, cols)) return ReadResult::failure(kTooLargeText);

  const int g = settings.gaussianSize;
  // GaussianBlur accepts odd kernel sizes, so an even or zero setting leaves the images
  // unsmoothed: 5 smooths with 5 x 5, 4 does nothing.
  if (g > 0 && g % 2 == 1) {
    try {
      // Sigma 0 lets OpenCV derive it from the kernel size, and the replicated border repeats the
      // edge pixels. The blur works on the grey images that carry the phase; the colour images
      // stay as read.
      for (cv::Mat& image : grey) cv::GaussianBlur(image, image, cv::Size(g, g), 0, 0, cv::BORDER_REPLICATE);
    } catch (const cv::Exception& e) {
      consoleLine("%s", e.what());
      return ReadResult::failure("The images could not be smoothed with a " + std::to_string(g) + " x " +
                                 std::to_string(g) + " Gaussian filter.");
    }
  }
  showProgressFraction(0.65);

  // The maps: every allocation keeps the old maps when it fails (and says so).
  if (!allocateObjectPhaseMaps(rows, cols) || !allocateWrappedCopies(rows, cols)) return ReadResult::failure("");
  if (settings.withReference) {
    if (!allocateReferencePhaseMaps(rows, cols) || !allocateWrappedReferenceCopy(cols, rows))
      return ReadResult::failure("");
  } else {
    // Reference maps of the same size survive a run without reference.
    dropReferenceMapsOfAnotherSize(rows, cols);
  }
  // Set once all maps exist in this size. startOfflinePointCloudRendering compares these two with
  // the object phase and refuses when they differ.
  gScanGridWidth = cols;
  gScanGridHeight = rows;

  // Copying a cv::Mat copies its header and shares the pixels, so splitting the grey images into
  // object and reference halves costs no picture memory.
  const std::vector<cv::Mat> objectGrey(grey.begin(), grey.begin() + n);
  ReadResult step = wrapPhaseSequence(objectGrey, colour, settings.wrap, objectWrapOutputs());
  if (!step.ok) return ReadResult::failure("The object phase could not be wrapped.\n" + step.message);
  if (settings.withReference) {
    const std::vector<cv::Mat> referenceGrey(grey.begin() + n, grey.end());
    // The empty list stands for the colour images: the reference plane has none.
    step = wrapPhaseSequence(referenceGrey, {}, settings.wrap, referenceWrapOutputs());
    if (!step.ok) return ReadResult::failure("The reference phase could not be wrapped.\n" + step.message);
  }
  showProgressFraction(0.75);
  // Unwrapping comes after both wrappings and fills gUnwrapMap for the object. The reference call
  // below passes nullptr, so that it cannot overwrite this map.
  step = unwrapPhase(gObjectPhase, gObjectRangeMask, gObjectModulationMask, &gUnwrapMap);
  if (!step.ok) return ReadResult::failure("The object phase could not be unwrapped.\n" + step.message);
  // Unwrapping can report success without having reached a single pixel; an all-zero map is turned
  // into a failure that points the user to the thresholds.
  if (cv::countNonZero(gUnwrapMap) == 0)
    return ReadResult::failure(
        "The object phase could not be unwrapped: no pixel of the images shows fringes above the \"Range\" and "
        "modulation thresholds.");
  if (settings.withReference) {
    showProgressFraction(0.9);
    step = unwrapPhase(gReferencePhase, gReferenceRangeMask, gReferenceModulationMask, nullptr);
    if (!step.ok) return ReadResult::failure("The reference phase could not be unwrapped.\n" + step.message);
  }
  showProgressFraction(1.0);
  return ReadResult::success(reconstructionDoneText(settings));
}

// The flags are set before the file dialog opens, so they hold their new values even when the user
// cancels.
bool runOfflineReconstruction(const OfflineSettings& settings) {
  gPointsWithoutReference = 0;
  gPointsWithReference = 0;
  gScanningOn = 0;
  gPhaseConversionOn = 1;

  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::OpenSingle;
  request.title = "Open";
  // The "jpeg" type is offered for the 4-step run without reference; the other runs list "jpg"
  // alone.
  request.filter = offlineImageFilter(settings.steps == 4 && !settings.withReference);
  const platform::FileChooserResult chosen = platform::showFileChooser(request);
  if (!chosen.ok || chosen.files.empty() || chosen.files.front().empty()) return false;

  ReadResult result;
  // Catches what the reconstruction does not handle itself, such as a failed allocation of a
  // vector. The progress bar has already ended by then, since ProgressScope is destroyed while the
  // exception leaves.
  try {
    result = reconstructOfflineSequence(chosen.files.front(), settings);
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    result = ReadResult::failure("The reconstruction stopped: " + std::string(e.what()));
  }
  if (!result.ok) {
    // Searching backwards from position 0 tests just the start of the text: a message that begins
    // with "Ops!" gets the information icon, other failures the error icon.
    if (!result.message.empty())
      platform::showMessage(refusalCaption(result.message), result.message,
                            result.message.rfind("Ops!", 0) == 0 ? platform::MessageIcon::Information
                                                                 : platform::MessageIcon::Error);
    return false;
  }
  platform::showMessage("Done", result.note, platform::MessageIcon::Information);
  return true;
}

bool startOfflinePointCloudRendering(bool withReference) {
  const int w = gScanGridWidth, h = gScanGridHeight;
  // The phase must still have the size of the scan grid, because the arrays below are sized from
  // the grid and not from the map.
  if (gObjectPhase.empty() || gObjectPhase.cols != w || gObjectPhase.rows != h) return false;
  // The conversion with reference also needs the object's modulation mask, the unwrap map and a
  // reference phase that matches the object phase pixel for pixel.
  if (withReference && (gReferencePhase.empty() || gObjectModulationMask.empty() || gUnwrapMap.empty() ||
                        !sameSize(gReferencePhase, gObjectPhase)))
    return false;
  if (!isScanGridSize(h, w)) return false;
  // One point a pixel, multiplied in 64 bits so that the product does not overflow int first: 400
  // x 300 gives 120000.
  const long long n = static_cast<long long>(w) * h;

  // Everything is made before the old model goes, so a grid too large for memory leaves
  // the model as it was.
  Vector3f* vertices = newArrayNoThrow<Vector3f>(n);
  Vector3f* normals = newArrayNoThrow<Vector3f>(n);
  ColorRGBA* colors = newArrayNoThrow<ColorRGBA>(n);
  cv::Mat index;
  // The && chain tries the index grid only after all three arrays were made. On failure some of
  // the pointers may be null while others own memory, so all three are passed on for release.
  const bool made = vertices && normals && colors && allocateIntGrid(index, h, w);
  if (!made) {
    releaseArray(vertices);
    releaseArray(normals);
    releaseArray(colors);
    platform::showMessage("Error", kTooLargeText, platform::MessageIcon::Error);
    return false;
  }
  resetScene(true);
  // The three new arrays still belong to this function; they pass to the globals further down, so
  // this exit has to release them itself.
  if (!allocateScannedArrays(static_cast<int>(n))) {
    releaseArray(vertices);
    releaseArray(normals);
    releaseArray(colors);
    platform::showMessage("Error", kTooLargeText, platform::MessageIcon::Error);
    return false;
  }
  // Colours start as an opaque mid grey. Vertices and normals are left unset, which is harmless
  // while the counts below are 0.
  std::fill(colors, colors + n, ColorRGBA(0.6f, 0.6f, 0.6f, 1.0f));
  gVertices = vertices;
  gVertexNormals = normals;
  gVertexColors = colors;
  // The arrays have room for n points but hold no valid one yet. The count must stay 0 until
  // points are written, and the capacity is recorded separately.
  gVertexCount = 0;
  gTriangleCount = 0;
  recordScanModelCapacity(static_cast<int>(n), 0);
  markModelChanged(kSceneReplaced | kChangedColors);

  // The old table is freed before the new one takes its place; the assignment shares the grid made
  // above and copies no pixels.
  freeIntGrid(gPixelPointIndex);
  gPixelPointIndex = index;

  // Asked after the scene has been replaced. With reference the question is skipped and
  // gVerticalFringes keeps its value.
  if (!withReference) {
    const platform::MessageAnswer answer =
        platform::showMessage("Warning", "Are you using Vertical Fringe Strips? (Yes = Vertical) - (No = Horizontal) ",
                              platform::MessageIcon::Question, platform::MessageButtons::YesNo);
    gVerticalFringes = answer == platform::MessageAnswer::Yes ? 1 : 0;
  }
  // The flags come last because they switch on the idle conversion, which relies on the arrays,
  // the index table and the fringe direction above. Exactly one of the two gPoints flags ends up
  // set.
  gModelLoaded = 1;
  gScanBuffersReady = 1;
  gRealTimeScanActive = 1;
  gPointCloudRenderingOn = 1;
  gPointsWithReference = withReference ? 1 : 0;
  gPointsWithoutReference = withReference ? 0 : 1;
  setWindowTitleSuffix(" - Untitled.pts");
  return true;
}

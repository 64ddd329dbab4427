// Camera calibration from chessboard images and its result files.
#include "scanning/camera_calibration.h"

#include "core/console.h"
#include "platform/platform.h"
#include "scanning/image_reads.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

// Solves a camera from a series of chessboard pictures and writes the results as text.
// calibrateCameraFromImages drives the work: it loads pictures in order, collects refined corners,
// solves the camera from a spread of views, fills in the remaining poses and saves the intrinsics.
// It then passes the solved camera to computeImageExtrinsics for one chosen picture. Corners and
// board points share one row-by-row order, which pairs them by index in the solvers. Failures are
// returned in the outcome, and OpenCV exceptions caught on the way go to the console.
const char* const kCalibrationImagesMissingText =
    "Put the exact image width and height into the required fields or some images are missed. Check base number "
    "of the images, it must be in proper order such as img0, img1, img2, img3,....so on).";
const char* const kExtrinsicsImageNotOpenedText = "Image not Opened for Extrinsics! Put a valid image number.";
const char* const kExtrinsicsBoardNotFoundText =
    "Chessboard not found in the image for Extrinsics! Put the number of an image that shows the whole board.";
const char* const kSquareSizeText = "The size of one square must be greater than zero.";

namespace {

const char* const kRule = "-----------------------------------------\n";

// The picture as the viewer shows it: a copy, so later drawing does not change it.
void showPreview(const CalibrationPreview& preview, const char* title, const cv::Mat& picture, int x) {
  // The callback may be empty, as it is by default, and the work then runs without previews.
  if (preview) preview(title, picture, x);
}

// The picture in colour; empty when it is missing or refused, *refusal (when given) then
// holding why a picture that is there was refused (readImageFile's words).
cv::Mat loadColour(const std::string& path, std::string* refusal = nullptr) {
  std::error_code ec;
  // A missing file or a folder leaves *refusal untouched, which lets the callers tell a missing
  // picture from a refused one.
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  try {
    const cv::Mat colour = readImageFile(path, cv::IMREAD_COLOR, refusal);
    // The corner search and the previews take BGR bytes.
    return pictureOfType(colour, CV_8UC3, path, refusal) ? colour : cv::Mat();
  } catch (const cv::Exception& e) {
    consoleLine("%s", e.what());
    return {};
  }
}

// The values 1 and 0.5 give "[ 1.0000 0.5000 ] " and a line end.
std::string bracketRow(std::initializer_list<double> values) {
  std::string row = "[ ";
  for (double v : values) row += formatFixed64(v) + " ";
  return row + "] \n";
}

std::string matrixRows(const cv::Matx33d& m) {
  std::string text;
  for (int r = 0; r < 3; ++r) text += bracketRow({m(r, 0), m(r, 1), m(r, 2)});
  return text;
}

std::string vectorRow(const cv::Vec3d& v) { return bracketRow({v[0], v[1], v[2]}); }

std::string titleBlock(const char* title) {
  return std::string("\n") + kRule + "\n--------" + title + "------------\n" + "\n" + kRule + "\n";
}

// The smallest distance between neighbouring corners of the a x b grid.
float smallestCornerSpacing(const std::vector<cv::Point2f>& corners, int a, int b) {
  // Comparing each corner with its right and lower neighbour covers every adjacent pair once. The
  // corners must hold a * b entries, row by row; findCalibrationCorners checks that count before
  // calling.
  float best = std::numeric_limits<float>::max();
  for (int r = 0; r < b; ++r) {
    for (int c = 0; c < a; ++c) {
      const cv::Point2f& p = corners[static_cast<size_t>(a) * r + c];
      if (c + 1 < a) best = std::min(best, static_cast<float>(cv::norm(p - corners[static_cast<size_t>(a) * r + c + 1])));
      if (r + 1 < b) best = std::min(best, static_cast<float>(cv::norm(p - corners[static_cast<size_t>(a) * (r + 1) + c])));
    }
  }
  return best;
}

}  // namespace

std::vector<size_t> calibrationViewSubset(size_t views, size_t most) {
  std::vector<size_t> chosen;
  if (views == 0 || most == 0) return chosen;
  const size_t count = std::min(views, most);
  chosen.reserve(count);
  // With 100 views and at most 50, k = 1 gives 1 * 99 / 49 = 2 and k = 49 gives 99, the last view.
  // The step is at least 1, so no index repeats, and with no more views than the limit each k maps
  // to itself. A count of 1 is handled apart because it would divide by zero.
  for (size_t k = 0; k < count; ++k) chosen.push_back(count == 1 ? 0 : k * (views - 1) / (count - 1));
  return chosen;
}

CalibrationSettings calibrationSettingsFromWindow(int width, int height, int squaresX, int squaresY,
                                                  double squareSize, int totalImages, int extrinsicsImage) {
  CalibrationSettings s;
  s.imageWidth = width;
  s.imageHeight = height;
  // A board of 16 by 13 squares has 15 by 12 inner corners, and image number 3 becomes index 2.
  // Image number 0 becomes -1, which calibrateCameraFromImages later reports as an image not
  // opened.
  s.cornersX = squaresX - 1;
  s.cornersY = squaresY - 1;
  s.squareSize = static_cast<float>(squareSize);
  s.imageCount = totalImages;
  s.extrinsicsIndex = extrinsicsImage - 1;
  return s;
}

const std::vector<std::string>& calibrationImageExtensions() {
  // The order has to match the file dialog's filter entries, since calibrationImageNames picks the
  // extension by position.
  static const std::vector<std::string> extensions = {"jpg", "bmp", "png", "tif", "pgm", "ppm", "pbm", "dib", "ras"};
  return extensions;
}

std::vector<std::string> calibrationImageNames(const std::string& pickedPath, int filterIndex, int count) {
  const auto& extensions = calibrationImageExtensions();
  if (pickedPath.size() < 5 || filterIndex < 1 || filterIndex > static_cast<int>(extensions.size()) || count < 1)
    return {};
  // Picking "set/img0.jpg" with filter entry 3 and a count of 3 leaves the base "set/img" and
  // gives img0.png, img1.png and img2.png. The extension comes from the filter entry, not from the
  // picked file.
  const std::string base = pickedPath.substr(0, pickedPath.size() - 5);
  const std::string& extension = extensions[static_cast<size_t>(filterIndex - 1)];
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) names.push_back(base + std::to_string(i) + "." + extension);
  return names;
}

std::vector<cv::Point3f> makeChessboardObjectPoints(int cornersX, int cornersY, float squareSize) {
  std::vector<cv::Point3f> points;
  if (cornersX < 1 || cornersY < 1) return points;
  points.reserve(static_cast<size_t>(cornersX) * cornersY);
  // The loops follow the detector's corner order, so point i belongs to corner i. With 15 corners
  // a row and squares of 14, point 17 is row 1, column 2 and lies at (14, 28, 0).
  for (int r = 0; r < cornersY; ++r)
    for (int c = 0; c < cornersX; ++c) points.emplace_back(r * squareSize, c * squareSize, 0.0f);
  return points;
}

int cornerRefineHalfWindow(float cornerSpacing) {
  // Written as a negated comparison so that NaN also takes the smallest window.
  if (!(cornerSpacing > 0)) return 2;
  // A spacing of 21 pixels gives 8.4, hence 8; a spacing of 40 gives 16, held to 11; a spacing of
  // 4 gives 1, raised to 2.
  const int half = static_cast<int>(std::floor(cornerSpacing * 0.4f));
  return std::clamp(half, 2, 11);
}

bool findCalibrationCorners(const cv::Mat& grey, int cornersX, int cornersY, std::vector<cv::Point2f>& corners) {
  // Every path that returns false leaves the list empty, so corners of an earlier picture or a
  // partial detection cannot be taken for a result.
  corners.clear();
  // The detector needs at least a 3 x 3 grid of inner corners.
  if (cornersX < 3 || cornersY < 3 || grey.empty()) return false;
  const int flags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FILTER_QUADS;
  try {
    if (!cv::findChessboardCorners(grey, cv::Size(cornersX, cornersY), corners, flags)) {
      corners.clear();
      return false;
    }
    // The spacing search below indexes the full grid, so a list of another length must not reach
    // it.
    if (corners.size() != static_cast<size_t>(cornersX) * cornersY) {
      corners.clear();
      return false;
    }
    // The smallest spacing sets the window for the whole picture, because a tilted board has its
    // corners closer together at the far side.
    const int half = cornerRefineHalfWindow(smallestCornerSpacing(corners, cornersX, cornersY));
    // Refines the corners in place, stopping after 30 rounds or once a corner moves by less than
    // 0.1 pixel. The window reaches half pixels to each side, so 8 means 17 by 17 pixels, and (-1,
    // -1) means no dead zone in its middle.
    cv::cornerSubPix(grey, corners, cv::Size(half, half), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.1));
  } catch (const cv::Exception& e) {
    consoleLine("%s", e.what());
    corners.clear();
    return false;
  }
  return true;
}

std::string formatFixed64(double value) {
  // The largest double has 309 digits before the point, so with sign, point and four decimals it
  // still fits.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("nan");
  // A finite number has at least six characters ("0.0000"), so the padding acts only on texts such
  // as "nan" or "inf".
  if (text.size() < 6) text.insert(0, 6 - text.size(), ' ');
  return text;
}

std::string intrinsicParametersText(const CameraIntrinsics& in) {
  // Only the pose of the first view goes into the file; without any view, zeros are written.
  const cv::Vec3d r0 = in.rotationVectors.empty() ? cv::Vec3d() : in.rotationVectors[0];
  const cv::Vec3d t0 = in.translationVectors.empty() ? cv::Vec3d() : in.translationVectors[0];
  std::string text = titleBlock("INTRINSIC PARAMENTERS");
  text += "INTRINSIC MATRIX: \n\n" + matrixRows(in.cameraMatrix) + kRule + "\n";
  text += "DISTORTION VECTOR: \n\n" +
          bracketRow({in.distortion[0], in.distortion[1], in.distortion[2], in.distortion[3]}) + kRule + "\n";
  text += "ROTATION VECTOR: \n\n" + vectorRow(r0) + kRule + "\n";
  text += "TRANSLATION VECTOR: \n\n" + vectorRow(t0) + kRule;
  return text;
}

std::string extrinsicParametersText(const CameraExtrinsics& ex) {
  std::string text = titleBlock("EXTRINSIC PARAMENTERS");
  text += "ROTATION MATRIX: \n\n" + matrixRows(ex.rotation) + kRule + "\n";
  text += "ROTATION VECTOR: \n\n" + vectorRow(ex.rotationVector) + kRule + "\n";
  text += "TRANSLATION VECTOR: \n\n" + vectorRow(ex.translationVector) + kRule;
  return text;
}

std::string calibrationFolder() { return platform::installPath("C:\\KELMAR\\Samples\\calibration_images\\"); }

std::string calibrationDoneText() {
  return "Output files of Intrinsics and Extrinsics have been saved at " + calibrationFolder();
}

// The folder is spelled out here, in extrinsicParametersPath and in calibrationFolder, whose text
// the closing message shows. The three have to change together.
std::string intrinsicParametersPath() {
  return platform::installPath("C:\\KELMAR\\Samples\\calibration_images\\INTRINSIC_PARAMENTERS.txt");
}

std::string extrinsicParametersPath() {
  return platform::installPath("C:\\KELMAR\\Samples\\calibration_images\\EXTRINSIC_PARAMENTERS.txt");
}

bool writeCalibrationText(const std::string& path, const std::string& text) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // An error from making the folder is not examined: the write that follows then fails and gives
  // the return value.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  return platform::writeWholeFile(path, text);
}

ExtrinsicsStatus computeImageExtrinsics(const std::string& imagePath, const CalibrationSettings& s,
                                        const cv::Matx33d& cameraMatrix, const cv::Vec4d& distortion,
                                        CameraExtrinsics& out, const std::string& extrinsicPath, bool& fileWritten,
                                        const CalibrationPreview& preview, std::string* refusal) {
  // Cleared first, so that each early return reports no file written.
  fileWritten = false;
  std::string why;
  cv::Mat colour = loadColour(imagePath, &why);
  if (colour.empty()) {
    // A missing file is left to the status alone; only a picture that is there but was refused
    // passes its reason on.
    if (refusal && !why.empty() && !refusalIsMissingFile(why)) *refusal = why;
    return ExtrinsicsStatus::ImageNotOpened;
  }
  cv::Mat grey;
  // The grey copy is taken before the corners are drawn into the colour picture, so neither the
  // corner search nor the undistorted view contains the drawing.
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  std::vector<cv::Point2f> corners;
  const bool found = findCalibrationCorners(grey, s.cornersX, s.cornersY, corners);
  if (found) cv::drawChessboardCorners(colour, cv::Size(s.cornersX, s.cornersY), corners, true);
  // Both previews are shown even when no board was found, so the user can see which picture
  // failed.
  showPreview(preview, "Extrinsics and Re-projection", colour, 100);
  cv::Mat undistorted;
  cv::undistort(grey, undistorted, cameraMatrix, distortion);
  showPreview(preview, "Undistorted image", undistorted, 200);
  // Extrinsics from a board that is not there would be made up from nothing.
  if (!found) return ExtrinsicsStatus::BoardNotFound;

  const std::vector<cv::Point3f> board = makeChessboardObjectPoints(s.cornersX, s.cornersY, s.squareSize);
  cv::Vec3d rvec, tvec;
  try {
    // The final false means that rvec and tvec are pure outputs, not a starting guess.
    if (!cv::solvePnP(board, corners, cameraMatrix, distortion, rvec, tvec, false)) return ExtrinsicsStatus::BoardNotFound;
  } catch (const cv::Exception& e) {
    consoleLine("%s", e.what());
    return ExtrinsicsStatus::BoardNotFound;
  }
  cv::Matx33d rotation;
  // Expands the rotation vector, whose direction is the axis and whose length is the angle, into
  // the 3 x 3 matrix.
  cv::Rodrigues(rvec, rotation);
  out.rotation = rotation;
  out.rotationVector = rvec;
  out.translationVector = tvec;
  // A failed write does not change the status: the pose in out is valid, and the caller learns of
  // the file through fileWritten.
  fileWritten = writeCalibrationText(extrinsicPath, extrinsicParametersText(out));
  return ExtrinsicsStatus::Computed;
}

CalibrationOutcome calibrateCameraFromImages(const std::vector<std::string>& names, const CalibrationSettings& s,
                                             const std::string& intrinsicPath, const std::string& extrinsicPath,
                                             const CalibrationPreview& preview) {
  CalibrationOutcome outcome;
  // The negated test refuses NaN as well as zero and negative sizes.
  if (!(s.squareSize > 0)) {
    outcome.errorText = kSquareSizeText;
    return outcome;
  }
  const cv::Size pattern(s.cornersX, s.cornersY);
  const int wanted = s.imageCount;
  std::vector<std::vector<cv::Point2f>> imagePoints;
  // The cap limits only the memory reserved up front; the list can still grow beyond it.
  if (wanted >= 1) imagePoints.reserve(static_cast<size_t>(std::min<int>(wanted, 100000)));

  // Corner search: every name in order until n boards are found.
  for (const std::string& name : names) {
    if (static_cast<int>(imagePoints.size()) >= wanted) break;
    std::string refusal;
    cv::Mat colour = loadColour(name, &refusal);
    // A picture that is there but refused (too large for the memory left, a size that
    // cannot be read) is named with its reason, not counted as missing.
    if (colour.empty() && !refusal.empty() && !refusalIsMissingFile(refusal)) {
      outcome.errorText = refusal;
      outcome.refusedPicture = name;
      return outcome;
    }
    // All views must have the entered size, because the solver is given that one size for the
    // whole series.
    if (colour.empty() || colour.cols != s.imageWidth || colour.rows != s.imageHeight) {
      outcome.errorText = kCalibrationImagesMissingText;
      return outcome;
    }
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point2f> corners;
    // A picture without a board is skipped, not an error by itself. It can be made up for only if
    // names holds more entries than wanted; with 15 names for 15 boards, one skip ends in the
    // failure below.
    if (!findCalibrationCorners(grey, s.cornersX, s.cornersY, corners)) continue;
    cv::drawChessboardCorners(colour, pattern, corners, true);
    showPreview(preview, "Corners of an image", colour, 300);
    imagePoints.push_back(std::move(corners));
  }
  // Fewer boards than images: the series ran out (a board is missing from some image).
  if (wanted < 1 || static_cast<int>(imagePoints.size()) < wanted) {
    outcome.errorText = kCalibrationImagesMissingText;
    return outcome;
  }

  const std::vector<cv::Point3f> board = makeChessboardObjectPoints(s.cornersX, s.cornersY, s.squareSize);
  // The solver's cost grows with the cube of the views (six unknowns each): a long series
  // is calibrated from evenly spread views, view 0 always among them.
  const std::vector<size_t> chosen = calibrationViewSubset(imagePoints.size(), kMaxCalibrationViews);
  std::vector<std::vector<cv::Point2f>> chosenPoints;
  chosenPoints.reserve(chosen.size());
  for (size_t i : chosen) chosenPoints.push_back(imagePoints[i]);
  // The solver expects one list of board points for each view, and the same board serves them all.
  std::vector<std::vector<cv::Point3f>> objectPoints(chosenPoints.size(), board);
  // k1, k2, p1, p2: the third radial term stays zero.
  cv::Mat cameraMatrix, distortion = cv::Mat::zeros(1, 4, CV_64F);
  std::vector<cv::Mat> rvecs, tvecs;
  try {
    // The reprojection error covers only the chosen views, not the whole series.
    outcome.intrinsics.rmsError =
        cv::calibrateCamera(objectPoints, chosenPoints, cv::Size(s.imageWidth, s.imageHeight), cameraMatrix,
                            distortion, rvecs, tvecs, cv::CALIB_FIX_K3,
                            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, DBL_EPSILON));
  } catch (const cv::Exception& e) {
    consoleLine("%s", e.what());
    outcome.errorText = kCalibrationImagesMissingText;
    return outcome;
  }
  CameraIntrinsics& in = outcome.intrinsics;
  in.cameraMatrix = cv::Matx33d(cameraMatrix);
  // The distortion was set up as a row of four doubles, which is why it is read as double.
  for (int i = 0; i < 4; ++i) in.distortion[i] = distortion.at<double>(i);
  // The pose of every view: from the calibration for the chosen ones, else from the camera.
  in.rotationVectors.assign(imagePoints.size(), cv::Vec3d());
  in.translationVectors.assign(imagePoints.size(), cv::Vec3d());
  // Marks the views whose pose came from the calibration, so the loop below solves only the
  // others.
  std::vector<bool> posed(imagePoints.size(), false);
  for (size_t k = 0; k < chosen.size(); ++k) {
    // The solver numbers its views by k, so chosen[k] leads back to the place among the boards
    // found. With 100 boards, pose 1 belongs to board 2. These places count boards found, not
    // names, and differ from the names' positions once a picture was skipped.
    in.rotationVectors[chosen[k]] = cv::Vec3d(rvecs[k].at<double>(0), rvecs[k].at<double>(1), rvecs[k].at<double>(2));
    in.translationVectors[chosen[k]] = cv::Vec3d(tvecs[k].at<double>(0), tvecs[k].at<double>(1), tvecs[k].at<double>(2));
    posed[chosen[k]] = true;
  }
  for (size_t i = 0; i < imagePoints.size(); ++i)
    if (!posed[i]) cv::solvePnP(board, imagePoints[i], in.cameraMatrix, in.distortion, in.rotationVectors[i], in.translationVectors[i]);
  // Set before any file is written: a failed save is reported through filesNotWritten and does not
  // undo the calibration.
  outcome.calibrated = true;
  outcome.boardsFound = static_cast<int>(imagePoints.size());
  outcome.viewsSolved = static_cast<int>(chosen.size());
  consoleLine("Camera calibrated from %d of %d images, reprojection error %.4f px", outcome.viewsSolved,
              outcome.boardsFound, in.rmsError);
  // Clears what an earlier save may have left, so that the error read below belongs to this run.
  platform::clearLastWriteError();
  if (!writeCalibrationText(intrinsicPath, intrinsicParametersText(in))) {
    outcome.filesNotWritten.push_back(intrinsicPath);
    outcome.writeError = platform::lastWriteError();
  }

  // Taken now because the return for an index out of range would skip the later reading.
  outcome.saveNote = platform::lastSaveNote();
  // An index outside the series costs only the extrinsics; the intrinsics stay calibrated and
  // saved.
  if (s.extrinsicsIndex < 0 || s.extrinsicsIndex >= static_cast<int>(names.size())) {
    outcome.extrinsicsStatus = ExtrinsicsStatus::ImageNotOpened;
    return outcome;
  }
  bool written = false;
  outcome.extrinsicsStatus =
      computeImageExtrinsics(names[static_cast<size_t>(s.extrinsicsIndex)], s, in.cameraMatrix, in.distortion,
                             outcome.extrinsics, extrinsicPath, written, preview, &outcome.extrinsicsRefusal);
  // The path is kept only along with a refusal, so a merely missing picture leaves both texts
  // empty.
  if (!outcome.extrinsicsRefusal.empty()) outcome.extrinsicsPicture = names[static_cast<size_t>(s.extrinsicsIndex)];
  if (outcome.extrinsicsStatus == ExtrinsicsStatus::Computed && !written) {
    // writeError describes the first file that failed, so an error already stored for the
    // intrinsics file is not overwritten.
    if (outcome.filesNotWritten.empty()) outcome.writeError = platform::lastWriteError();
    outcome.filesNotWritten.push_back(extrinsicPath);
  }
  // Read again because the extrinsics file may have been written since the first reading.
  outcome.saveNote = platform::lastSaveNote();
  return outcome;
}

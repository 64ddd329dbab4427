// Camera calibration from a numbered series of chessboard images: corner search, the
// intrinsic calibration, the extrinsics of one chosen image, the two result text files
// and the preview pictures (corners found, the chosen image, its undistorted version).
// Shows no boxes and opens no windows: the calibration window (app/) shows the messages
// and hands the previews to the image viewer. Reads and writes no globals.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

// What the calibration window's spinners hold, already turned into inner corners and a
// 0-based extrinsics index.
struct CalibrationSettings {
  int imageWidth = 640;
  int imageHeight = 480;
  int cornersX = 15;         // a: inner corners per row (squares per row - 1)
  int cornersY = 12;         // b: rows of inner corners (squares per column - 1)
  float squareSize = 14.0f;  // millimetres
  int imageCount = 15;       // n
  int extrinsicsIndex = 2;   // e, 0-based
};

// The window's values as the user sees them (squares, 1-based image number).
CalibrationSettings calibrationSettingsFromWindow(int width, int height, int squaresX, int squaresY,
                                                  double squareSize, int totalImages, int extrinsicsImage);

// The image types of the calibration's file dialog, in its order ("jpg", "bmp", ... "ras").
const std::vector<std::string>& calibrationImageExtensions();
// The n names of the series: the picked path without its last five characters (a digit,
// the dot and a three-letter extension), then i = 0 .. n-1 and the extension of the
// dialog's 1-based filter entry. Empty when the path is too short or the entry unknown.
std::vector<std::string> calibrationImageNames(const std::string& pickedPath, int filterIndex, int count);

// Board points of one view, a·r + c -> (r·size, c·size, 0): X follows the detector's
// rows, Y its columns.
std::vector<cv::Point3f> makeChessboardObjectPoints(int cornersX, int cornersY, float squareSize);

// Half-size of the corner refinement window for corners this far apart (pixels): a
// little under half a square, so the window never reaches a neighbouring corner; at
// least 2 and at most 11 pixels.
int cornerRefineHalfWindow(float cornerSpacing);
// Finds and refines the a x b inner corners on a grey picture; false when the board is
// not there (corners then empty).
bool findCalibrationCorners(const cv::Mat& grey, int cornersX, int cornersY, std::vector<cv::Point2f>& corners);

// The most views the intrinsics are solved from; a longer series is calibrated from
// calibrationViewSubset(views, kMaxCalibrationViews): that many indices spread evenly
// from the first view to the last (all of them when there are no more).
inline constexpr size_t kMaxCalibrationViews = 50;
std::vector<size_t> calibrationViewSubset(size_t views, size_t most);

struct CameraIntrinsics {
  cv::Matx33d cameraMatrix;
  cv::Vec4d distortion;  // k1, k2, p1, p2
  std::vector<cv::Vec3d> rotationVectors, translationVectors;
  double rmsError = 0;  // reprojection error in pixels of the views solved from
};

struct CameraExtrinsics {
  cv::Matx33d rotation;
  cv::Vec3d rotationVector, translationVector;
};

// The files' texts exactly as written ("%6.4f" numbers, whatever the locale).
std::string intrinsicParametersText(const CameraIntrinsics& intrinsics);
std::string extrinsicParametersText(const CameraExtrinsics& extrinsics);
// "%6.4f" formatted without the locale.
std::string formatFixed64(double value);

// The result files below the installation root.
std::string intrinsicParametersPath();
std::string extrinsicParametersPath();

// The folder of the result files (with a closing slash), and the message naming it.
std::string calibrationFolder();
std::string calibrationDoneText();
extern const char* const kCalibrationImagesMissingText;
extern const char* const kExtrinsicsImageNotOpenedText;
extern const char* const kExtrinsicsBoardNotFoundText;
extern const char* const kSquareSizeText;

// A picture (BGR) to show in the viewer window of that title at (x, 200); called while
// the work goes on.
using CalibrationPreview = std::function<void(const std::string& title, const cv::Mat& picture, int x)>;

enum class ExtrinsicsStatus { Computed, ImageNotOpened, BoardNotFound, NotTried };

struct CalibrationOutcome {
  bool calibrated = false;   // the intrinsics were computed
  std::string errorText;     // why not, when not calibrated
  // A picture of the series that is there but was refused (readImageFile's refusal, in
  // errorText): its path.
  std::string refusedPicture;
  CameraIntrinsics intrinsics;
  ExtrinsicsStatus extrinsicsStatus = ExtrinsicsStatus::NotTried;
  // The extrinsics image when it is there but was refused (ImageNotOpened), and why.
  std::string extrinsicsPicture, extrinsicsRefusal;
  CameraExtrinsics extrinsics;
  std::vector<std::string> filesNotWritten;  // result files that could not be written
  int writeError = 0;                        // why the first of them failed (errno; 0: not known)
  std::string saveNote;                      // the notes of the files written (lastSaveNote())
  int boardsFound = 0;
  int viewsSolved = 0;  // views the intrinsics were solved from (at most kMaxCalibrationViews)
};

// Searches the board in the names in order until n boards are found; a name that cannot
// be loaded or is not W x H, or running out of names first, stops with
// kCalibrationImagesMissingText and nothing is written; a picture that is there but
// refused stops with its refusal and its path (refusedPicture). Then calibrates, writes the
// intrinsics file to intrinsicPath and runs computeImageExtrinsics on name e.
CalibrationOutcome calibrateCameraFromImages(const std::vector<std::string>& names, const CalibrationSettings& s,
                                             const std::string& intrinsicPath, const std::string& extrinsicPath,
                                             const CalibrationPreview& preview = {});

// The extrinsics of one image with the given camera; writes the extrinsics file when the
// board is found, and previews the image with its corners ("Extrinsics and
// Re-projection", x = 100) and undistorted ("Undistorted image", x = 200). An image that is
// there but refused gives ImageNotOpened and its refusal in *refusal (when given).
ExtrinsicsStatus computeImageExtrinsics(const std::string& imagePath, const CalibrationSettings& s,
                                        const cv::Matx33d& cameraMatrix, const cv::Vec4d& distortion,
                                        CameraExtrinsics& out, const std::string& extrinsicPath, bool& fileWritten,
                                        const CalibrationPreview& preview = {}, std::string* refusal = nullptr);

// Writes the text to path (the folder is made when missing); false when it cannot.
bool writeCalibrationText(const std::string& path, const std::string& text);

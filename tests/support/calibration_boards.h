// Synthetic chessboard photographs for the calibration tests: a board of 16 x 13 squares
// (15 x 12 inner corners) of 14 mm seen by a camera with fx = fy = 600, cx = 320,
// cy = 240 and k1 = -0.1, from fixed poses, written as numbered image files.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace testsupport {

struct BoardCamera {
  cv::Matx33d cameraMatrix{600, 0, 320, 0, 600, 240, 0, 0, 1};
  cv::Vec4d distortion{-0.1, 0, 0, 0};
  cv::Size imageSize{640, 480};
};

struct BoardPose {
  cv::Vec3d rotationVector;
  cv::Vec3d translationVector;  // millimetres
};

// Fifteen poses that keep the whole board in the picture, tilted up to about 30 degrees.
std::vector<BoardPose> calibrationBoardPoses();

// One grey photograph (CV_8UC1) of a board with squaresX x squaresY squares of size mm.
// The inner corner at row r, column c lies at the board point (r·size, c·size, 0).
cv::Mat renderCalibrationBoard(const BoardCamera& camera, const BoardPose& pose, int squaresX = 16,
                               int squaresY = 13, double squareSize = 14.0);

// Writes folder/prefix0.ext .. folder/prefix(count-1).ext, cycling through the poses;
// returns the path of the first one.
std::string writeCalibrationSeries(const std::string& folder, const std::string& prefix, const std::string& ext,
                                   int count, int squaresX = 16, int squaresY = 13);

}  // namespace testsupport

// Synthetic chessboard photographs for the calibration tests.
#include "calibration_boards.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>

namespace testsupport {

std::vector<BoardPose> calibrationBoardPoses() {
  const double d = M_PI / 180.0;
  // Rotations about x, y and z (degrees), then the shift of the board's centre from the
  // optical axis and its distance (mm): some boards reach into the picture's corners,
  // where the lens distortion shows most.
  struct Row {
    double ax, ay, az, dx, dy, z;
  };
  static const Row rows[] = {
      {0, 0, 0, 0, 0, 480},          {25, 0, 0, 0, 0, 500},         {-25, 0, 0, 0, 0, 500},
      {0, 25, 0, 0, 0, 520},         {0, -25, 0, 0, 0, 520},        {15, 15, 5, 120, 60, 560},
      {-15, 15, -5, -120, 60, 560},  {15, -15, 8, 120, -60, 560},   {-15, -15, -8, -120, -60, 560},
      {25, 10, 0, 0, 60, 580},       {10, 25, 0, 120, 0, 580},      {-10, -25, 0, -120, 0, 580},
      {5, 5, 20, -100, 50, 620},     {-15, 10, -15, 100, -50, 620}, {15, -15, 8, 60, 60, 650},
  };
  std::vector<BoardPose> poses;
  const double width = 14.0 * 14, height = 14.0 * 11;  // inner corner span of a 15 x 12 grid
  for (const Row& r : rows) {
    cv::Matx33d rx, ry, rz;
    cv::Rodrigues(cv::Vec3d(r.ax * d, 0, 0), rx);
    cv::Rodrigues(cv::Vec3d(0, r.ay * d, 0), ry);
    cv::Rodrigues(cv::Vec3d(0, 0, r.az * d), rz);
    const cv::Matx33d rotation = rz * ry * rx;
    cv::Vec3d rvec;
    cv::Rodrigues(rotation, rvec);
    // Board points run (row·size, column·size): its centre is (height/2, width/2).
    const cv::Vec3d centre = rotation * cv::Vec3d(height / 2, width / 2, 0);
    poses.push_back({rvec, cv::Vec3d(r.dx, r.dy, r.z) - centre});
  }
  return poses;
}

cv::Mat renderCalibrationBoard(const BoardCamera& camera, const BoardPose& pose, int squaresX, int squaresY,
                               double squareSize) {
  // The board texture: texel (u, v) is the board point ((v - m)/s - size, (u - m)/s - size),
  // one white square of margin around the squares.
  const double s = 4.0;  // texels per millimetre
  const double margin = squareSize;
  const int texW = static_cast<int>((squaresX * squareSize + 2 * margin) * s);
  const int texH = static_cast<int>((squaresY * squareSize + 2 * margin) * s);
  cv::Mat texture(texH, texW, CV_8UC1, cv::Scalar(235));
  for (int row = 0; row < squaresY; ++row)
    for (int col = 0; col < squaresX; ++col)
      if ((row + col) % 2 == 0) {
        const int x0 = static_cast<int>(std::lround((margin + col * squareSize) * s));
        const int y0 = static_cast<int>(std::lround((margin + row * squareSize) * s));
        const int x1 = static_cast<int>(std::lround((margin + (col + 1) * squareSize) * s));
        const int y1 = static_cast<int>(std::lround((margin + (row + 1) * squareSize) * s));
        cv::rectangle(texture, cv::Rect(x0, y0, x1 - x0, y1 - y0), cv::Scalar(20), cv::FILLED);
      }
  // Board point of texel (u, v): the first inner corner sits one square in from the margin.
  auto boardPoint = [&](double u, double v) {
    return cv::Point3f(static_cast<float>(v / s - margin - squareSize), static_cast<float>(u / s - margin - squareSize),
                       0.f);
  };
  // Rendered at twice the size without distortion, distorted there, then averaged down.
  const int k = 2;
  cv::Matx33d big = camera.cameraMatrix;
  big(0, 0) *= k;
  big(1, 1) *= k;
  big(0, 2) = big(0, 2) * k + 0.5 * (k - 1);
  big(1, 2) = big(1, 2) * k + 0.5 * (k - 1);
  const cv::Size bigSize(camera.imageSize.width * k, camera.imageSize.height * k);
  std::vector<cv::Point3f> quad = {boardPoint(0, 0), boardPoint(texW, 0), boardPoint(texW, texH), boardPoint(0, texH)};
  std::vector<cv::Point2f> projected;
  cv::projectPoints(quad, pose.rotationVector, pose.translationVector, big, cv::noArray(), projected);
  const std::vector<cv::Point2f> texCorners = {{0, 0}, {float(texW), 0}, {float(texW), float(texH)}, {0, float(texH)}};
  const cv::Mat h = cv::getPerspectiveTransform(texCorners, projected);
  cv::Mat ideal;
  cv::warpPerspective(texture, ideal, h, bigSize, cv::INTER_AREA, cv::BORDER_CONSTANT, cv::Scalar(128));

  // Each distorted pixel takes the ideal pixel it came from.
  std::vector<cv::Point2f> pixels;
  pixels.reserve(static_cast<size_t>(bigSize.area()));
  for (int y = 0; y < bigSize.height; ++y)
    for (int x = 0; x < bigSize.width; ++x) pixels.emplace_back(float(x), float(y));
  std::vector<cv::Point2f> sources;
  cv::undistortPoints(pixels, sources, big, camera.distortion, cv::noArray(), big);
  cv::Mat map(bigSize, CV_32FC2, sources.data());
  cv::Mat distorted;
  cv::remap(ideal, distorted, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(128));
  cv::Mat photo;
  cv::resize(distorted, photo, camera.imageSize, 0, 0, cv::INTER_AREA);
  return photo;
}

std::string writeCalibrationSeries(const std::string& folder, const std::string& prefix, const std::string& ext,
                                   int count, int squaresX, int squaresY) {
  std::filesystem::create_directories(folder);
  const BoardCamera camera;
  const std::vector<BoardPose> poses = calibrationBoardPoses();
  std::vector<std::vector<unsigned char>> encoded;
  for (size_t i = 0; i < poses.size() && static_cast<int>(i) < count; ++i) {
    std::vector<unsigned char> bytes;
    cv::imencode("." + ext, renderCalibrationBoard(camera, poses[i], squaresX, squaresY), bytes);
    encoded.push_back(std::move(bytes));
  }
  for (int i = 0; i < count; ++i) {
    const auto& bytes = encoded[static_cast<size_t>(i) % encoded.size()];
    const std::string path = folder + "/" + prefix + std::to_string(i) + "." + ext;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) continue;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return folder + "/" + prefix + "0." + ext;
}

}  // namespace testsupport

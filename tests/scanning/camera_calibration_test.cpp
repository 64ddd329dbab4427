// Camera calibration: synthetic photographs of a known camera give its intrinsics back,
// the series names, the board points, the result files' text (in any locale), and the
// failures: a missing or wrongly sized image, a board missing, an extrinsics number past
// the series, and a series longer than any fixed list.
#include "scanning/camera_calibration.h"
#include "scanning/picture_reader.h"
#include "tests/support/calibration_boards.h"
#include "tests/support/decimal_comma.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The default window values: 640 x 480, 16 x 13 squares of 14 mm, 15 images, number 3.
CalibrationSettings defaultSettings() { return calibrationSettingsFromWindow(640, 480, 16, 13, 14.0, 15, 3); }

class CameraCalibration : public testsupport::ModelTest {
 protected:
  // The fifteen photographs, made once for the whole suite (png: lossless).
  static void SetUpTestSuite() {
    // A folder of the suite's own, made new (a name another user could have made first is
    // never read).
    std::string pattern = (fs::temp_directory_path() / "kelmar-calibration-series-XXXXXX").string();
    seriesDir_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    if (!seriesDir_.empty()) firstImage_ = testsupport::writeCalibrationSeries(seriesDir_, "img", "png", 15);
  }
  static void TearDownTestSuite() {
    if (!seriesDir_.empty()) fs::remove_all(seriesDir_);
  }

  void SetUp() override {
    testsupport::ModelTest::SetUp();
    ASSERT_FALSE(seriesDir_.empty()) << "no folder could be made for the picture series";
    freshFolder();
  }
  // An empty folder for this test's files (emptied again on every call).
  void freshFolder() {
    out_ = testsupport::tempDir();
    intrinsicPath_ = out_ + "/results/INTRINSIC_PARAMENTERS.txt";
    extrinsicPath_ = out_ + "/results/EXTRINSIC_PARAMENTERS.txt";
  }
  // The series copied into this test's folder, where a test may change it.
  std::string copySeries() {
    for (int i = 0; i < 15; ++i)
      fs::copy_file(seriesDir_ + "/img" + std::to_string(i) + ".png", out_ + "/img" + std::to_string(i) + ".png");
    return out_ + "/img0.png";
  }
  CalibrationOutcome run(const std::string& picked, const CalibrationSettings& s) {
    return calibrateCameraFromImages(calibrationImageNames(picked, 3, s.imageCount), s, intrinsicPath_, extrinsicPath_);
  }

  static std::string seriesDir_, firstImage_;
  std::string out_, intrinsicPath_, extrinsicPath_;
};
std::string CameraCalibration::seriesDir_;
std::string CameraCalibration::firstImage_;

TEST_F(CameraCalibration, SyntheticSeriesGivesTheCameraBackAndWritesBothFiles) {
  std::vector<std::string> previews;
  const CalibrationSettings s = defaultSettings();
  const CalibrationOutcome outcome =
      calibrateCameraFromImages(calibrationImageNames(firstImage_, 3, 15), s, intrinsicPath_, extrinsicPath_,
                                [&](const std::string& title, const cv::Mat& picture, int) {
                                  EXPECT_FALSE(picture.empty());
                                  previews.push_back(title);
                                });
  ASSERT_TRUE(outcome.calibrated) << outcome.errorText;
  const CameraIntrinsics& in = outcome.intrinsics;
  const testsupport::BoardCamera truth;
  struct Value {
    const char* name;
    double found, wanted;
  } values[] = {{"fx", in.cameraMatrix(0, 0), 600}, {"fy", in.cameraMatrix(1, 1), 600},
                {"cx", in.cameraMatrix(0, 2), 320}, {"cy", in.cameraMatrix(1, 2), 240},
                {"k1", in.distortion[0], -0.1}};
  for (const Value& v : values) EXPECT_NEAR(v.found, v.wanted, 0.01 * std::abs(v.wanted)) << v.name;
  EXPECT_LT(in.rmsError, 0.5);
  EXPECT_EQ(outcome.boardsFound, 15);
  EXPECT_EQ(outcome.viewsSolved, 15);
  ASSERT_EQ(in.rotationVectors.size(), 15u);

  // The files hold exactly the texts of the numbers found.
  EXPECT_EQ(readText(intrinsicPath_), intrinsicParametersText(in));
  ASSERT_EQ(outcome.extrinsicsStatus, ExtrinsicsStatus::Computed);
  EXPECT_EQ(readText(extrinsicPath_), extrinsicParametersText(outcome.extrinsics));
  EXPECT_TRUE(outcome.filesNotWritten.empty());

  // The extrinsics of image number 3 (index 2) place the board where it was. The
  // detector may number the corners from either end of the board, which turns the board
  // frame half a turn in its plane: its centre and its plane stay the same.
  const testsupport::BoardPose pose = testsupport::calibrationBoardPoses()[2];
  cv::Matx33d trueRotation;
  cv::Rodrigues(pose.rotationVector, trueRotation);
  const cv::Vec3d centre(77, 98, 0);
  const cv::Vec3d wantedCentre = trueRotation * centre + pose.translationVector;
  const cv::Vec3d foundCentre = outcome.extrinsics.rotation * centre + outcome.extrinsics.translationVector;
  EXPECT_LT(cv::norm(foundCentre - wantedCentre), 0.01 * cv::norm(wantedCentre));
  const cv::Vec3d wantedNormal = trueRotation * cv::Vec3d(0, 0, 1);
  const cv::Vec3d foundNormal = outcome.extrinsics.rotation * cv::Vec3d(0, 0, 1);
  EXPECT_GT(std::abs(wantedNormal.dot(foundNormal)), 0.9998);  // within about a degree
  cv::Matx33d fromVector;
  cv::Rodrigues(outcome.extrinsics.rotationVector, fromVector);
  EXPECT_LT(cv::norm(fromVector - outcome.extrinsics.rotation), 1e-9);

  // Every found board is previewed, then the extrinsics image and its undistorted version.
  ASSERT_EQ(previews.size(), 17u);
  EXPECT_EQ(previews.front(), "Corners of an image");
  EXPECT_EQ(previews[15], "Extrinsics and Re-projection");
  EXPECT_EQ(previews[16], "Undistorted image");
}

TEST_F(CameraCalibration, SquaresCountLooksForOneCornerLessEachWay) {
  const CalibrationSettings s = defaultSettings();
  EXPECT_EQ(s.cornersX, 15);
  EXPECT_EQ(s.cornersY, 12);
  EXPECT_EQ(s.extrinsicsIndex, 2);
  const testsupport::BoardCamera camera;
  const testsupport::BoardPose pose = testsupport::calibrationBoardPoses()[0];
  struct Case {
    int squaresX, squaresY;
    bool found;
  } cases[] = {{16, 13, true}, {17, 14, false}, {15, 12, false}};
  for (const Case& c : cases) {
    const cv::Mat photo = testsupport::renderCalibrationBoard(camera, pose, c.squaresX, c.squaresY);
    std::vector<cv::Point2f> corners;
    EXPECT_EQ(findCalibrationCorners(photo, s.cornersX, s.cornersY, corners), c.found)
        << c.squaresX << " x " << c.squaresY << " squares";
    EXPECT_EQ(corners.size(), c.found ? 180u : 0u);
  }
}

TEST_F(CameraCalibration, RefinedCornersLieOnTheTrueCorners) {
  // A board far away has small squares: a refinement window larger than half a square
  // would pull corners towards their neighbours.
  const testsupport::BoardCamera camera;
  const cv::Vec3d rvec(0.1, -0.15, 0.05);
  const cv::Vec3d tvec(-80, -100, 1100);
  const cv::Mat photo = testsupport::renderCalibrationBoard(camera, {rvec, tvec});
  std::vector<cv::Point2f> corners;
  ASSERT_TRUE(findCalibrationCorners(photo, 15, 12, corners));
  std::vector<cv::Point2f> truth;
  cv::projectPoints(makeChessboardObjectPoints(15, 12, 14.f), rvec, tvec, camera.cameraMatrix, camera.distortion,
                    truth);
  // Every true corner has a found corner on it (the detector numbers them from any end).
  for (const cv::Point2f& t : truth) {
    double nearest = 1e9;
    for (const cv::Point2f& c : corners) nearest = std::min(nearest, cv::norm(c - t));
    EXPECT_LT(nearest, 0.5) << t;
  }
}

TEST_F(CameraCalibration, RefineWindowFitsTheSquares) {
  struct Case {
    float spacing;
    int half;
  } cases[] = {{40.f, 11}, {20.f, 8}, {10.f, 4}, {4.f, 2}, {0.f, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(cornerRefineHalfWindow(c.spacing), c.half) << c.spacing;
    // The window (2·half + 1) stays inside the square around each corner.
    if (c.spacing >= 6.f) {
      EXPECT_LT(2 * c.half + 1, c.spacing) << c.spacing;
    }
  }
}

TEST_F(CameraCalibration, FailuresGiveTheirMessageAndNoFiles) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& folder, CalibrationSettings& s);
    const char* message = nullptr;  // the images message when null
  } cases[] = {
      {"an image missing", [](const std::string& f, CalibrationSettings&) { fs::remove(f + "/img7.png"); }},
      {"an image of another size",
       [](const std::string& f, CalibrationSettings&) {
         cv::imwrite(f + "/img4.png", cv::Mat(400, 600, CV_8UC1, cv::Scalar(200)));
       }},
      {"a board missing",
       [](const std::string& f, CalibrationSettings&) {
         cv::imwrite(f + "/img11.png", cv::Mat(480, 640, CV_8UC1, cv::Scalar(200)));
       }},
      {"a wrong width typed", [](const std::string&, CalibrationSettings& s) { s.imageWidth = 800; }},
      {"more images asked than exist", [](const std::string&, CalibrationSettings& s) { s.imageCount = 16; }},
      {"no square size", [](const std::string&, CalibrationSettings& s) { s.squareSize = 0; }, kSquareSizeText},
  };
  for (const Case& c : cases) {
    freshFolder();
    const std::string picked = copySeries();
    CalibrationSettings s = defaultSettings();
    c.spoil(out_, s);
    const CalibrationOutcome outcome = run(picked, s);
    EXPECT_FALSE(outcome.calibrated) << c.name;
    EXPECT_EQ(outcome.errorText, c.message ? c.message : kCalibrationImagesMissingText) << c.name;
    EXPECT_FALSE(fs::exists(intrinsicPath_)) << c.name;
    EXPECT_FALSE(fs::exists(extrinsicPath_)) << c.name;
  }
}

TEST_F(CameraCalibration, ExtrinsicsNumberPastTheSeriesIsReportedAfterTheIntrinsics) {
  // Image number 16 exists on disk but is not part of a series of 15.
  const std::string picked = copySeries();
  fs::copy_file(out_ + "/img0.png", out_ + "/img15.png");
  for (int number : {16, 0, 1000}) {
    fs::remove_all(out_ + "/results");
    const CalibrationSettings s = calibrationSettingsFromWindow(640, 480, 16, 13, 14.0, 15, number);
    const CalibrationOutcome outcome = run(picked, s);
    ASSERT_TRUE(outcome.calibrated) << number;
    EXPECT_EQ(outcome.extrinsicsStatus, ExtrinsicsStatus::ImageNotOpened) << number;
    EXPECT_TRUE(fs::exists(intrinsicPath_)) << number;
    EXPECT_FALSE(fs::exists(extrinsicPath_)) << number;
  }
}

TEST_F(CameraCalibration, ExtrinsicsOfAnImageWithoutBoardAreNotMadeUp) {
  cv::imwrite(out_ + "/blank.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90)));
  const testsupport::BoardCamera camera;
  CameraExtrinsics ex;
  bool written = true;
  std::vector<std::string> previews;
  const ExtrinsicsStatus status =
      computeImageExtrinsics(out_ + "/blank.png", defaultSettings(), camera.cameraMatrix, camera.distortion, ex,
                             extrinsicPath_, written, [&](const std::string& t, const cv::Mat&, int) { previews.push_back(t); });
  EXPECT_EQ(status, ExtrinsicsStatus::BoardNotFound);
  EXPECT_FALSE(written);
  EXPECT_FALSE(fs::exists(extrinsicPath_));
  // The user still sees what was looked at.
  EXPECT_EQ(previews.size(), 2u);
  EXPECT_EQ(computeImageExtrinsics(out_ + "/none.png", defaultSettings(), camera.cameraMatrix, camera.distortion, ex,
                                   extrinsicPath_, written),
            ExtrinsicsStatus::ImageNotOpened);
}

// A picture handed back in a type the calibration's colour read did not ask for (as a
// decoder a crafted file subverts may answer) stops the calibration, and the extrinsics of
// that picture alone, with the refusal that names it: never the program's end.
TEST_F(CameraCalibration, APictureOfAnotherTypeGetsItsRefusalNotTheProgramsEnd) {
  struct LyingReader {
    LyingReader() { picture_reader_testing::useReaderProgram(KELMAR_LYING_PICTURE_READER); }
    ~LyingReader() {
      picture_reader_testing::actAs("");
      picture_reader_testing::useReaderProgram("");
    }
  } lying;
  const struct {
    const char* name;
    int type;
    int step;
    const char* words;
  } cases[] = {
      {"grey", CV_8UC1, 640, "pixels of 1 channel of 8-bit samples where the read asks for 3 channels"},
      {"16-bit grey", CV_16UC1, 1280, "pixels of 1 channel of 16-bit samples where the read asks for 3 channels"},
      {"with alpha", CV_8UC4, 2560, "pixels of 4 channels of 8-bit samples where the read asks for 3 channels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    picture_reader_testing::actAs("answer=480,640," + std::to_string(c.type) + "," + std::to_string(c.step));
    freshFolder();
    const std::string picked = copySeries();
    const CalibrationOutcome outcome = run(picked, defaultSettings());
    EXPECT_FALSE(outcome.calibrated);
    EXPECT_EQ(outcome.refusedPicture, picked);
    EXPECT_EQ(outcome.errorText.rfind("img0.png could not be decoded: the image reader handed back no picture (", 0),
              0u)
        << outcome.errorText;
    EXPECT_NE(outcome.errorText.find(c.words), std::string::npos) << outcome.errorText;
    EXPECT_FALSE(fs::exists(intrinsicPath_));
    const testsupport::BoardCamera camera;
    CameraExtrinsics ex;
    bool written = true;
    std::string refusal;
    EXPECT_EQ(computeImageExtrinsics(picked, defaultSettings(), camera.cameraMatrix, camera.distortion, ex,
                                     extrinsicPath_, written, {}, &refusal),
              ExtrinsicsStatus::ImageNotOpened);
    EXPECT_NE(refusal.find(c.words), std::string::npos) << refusal;
    EXPECT_FALSE(written);
  }
}

TEST_F(CameraCalibration, SeriesOfSixHundredImagesIsCalibrated) {
  const std::string picked = testsupport::writeCalibrationSeries(out_, "shot", "png", 600);
  const CalibrationSettings s = calibrationSettingsFromWindow(640, 480, 16, 13, 14.0, 600, 550);
  const CalibrationOutcome outcome = run(picked, s);
  ASSERT_TRUE(outcome.calibrated) << outcome.errorText;
  EXPECT_EQ(outcome.boardsFound, 600);
  EXPECT_EQ(outcome.viewsSolved, static_cast<int>(kMaxCalibrationViews));
  EXPECT_NEAR(outcome.intrinsics.cameraMatrix(0, 0), 600, 6);
  EXPECT_NEAR(outcome.intrinsics.distortion[0], -0.1, 0.001);
  // Views left out of the solve still get their pose: view 15 shows the board of view 0.
  ASSERT_EQ(outcome.intrinsics.translationVectors.size(), 600u);
  EXPECT_LT(cv::norm(outcome.intrinsics.translationVectors[15] - outcome.intrinsics.translationVectors[0]), 0.5);
  EXPECT_EQ(outcome.extrinsicsStatus, ExtrinsicsStatus::Computed);
  EXPECT_TRUE(fs::exists(extrinsicPath_));
}

TEST(CalibrationViews, LongSeriesAreSolvedFromEvenlySpreadViews) {
  struct Case {
    size_t views, most;
    std::vector<size_t> chosen;
  } cases[] = {{0, 50, {}}, {1, 50, {0}}, {4, 50, {0, 1, 2, 3}}, {10, 4, {0, 3, 6, 9}}, {7, 1, {0}}};
  for (const Case& c : cases) EXPECT_EQ(calibrationViewSubset(c.views, c.most), c.chosen) << c.views;
  const auto chosen = calibrationViewSubset(600, 50);
  ASSERT_EQ(chosen.size(), 50u);
  EXPECT_EQ(chosen.front(), 0u);
  EXPECT_EQ(chosen.back(), 599u);
  for (size_t k = 1; k < chosen.size(); ++k) EXPECT_GT(chosen[k], chosen[k - 1]);
}

TEST(CalibrationNames, SeriesNamesFollowThePickedFileAndTheChosenType) {
  struct Case {
    const char* picked;
    int filter, count;
    std::vector<std::string> names;
  } cases[] = {
      {"/d/img0.jpg", 1, 3, {"/d/img0.jpg", "/d/img1.jpg", "/d/img2.jpg"}},
      // The dialog's type wins over the picked file's own extension.
      {"/d/img0.png", 1, 2, {"/d/img0.jpg", "/d/img1.jpg"}},
      {"/d/img0.jpg", 3, 2, {"/d/img0.png", "/d/img1.png"}},
      {"/d/img0.jpg", 9, 1, {"/d/img0.ras"}},
      // Only the last digit is replaced.
      {"/d/img10.jpg", 1, 2, {"/d/img10.jpg", "/d/img11.jpg"}},
      {"a.jp", 1, 2, {}},
      {"/d/img0.jpg", 0, 2, {}},
      {"/d/img0.jpg", 10, 2, {}},
      {"/d/img0.jpg", 1, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(calibrationImageNames(c.picked, c.filter, c.count), c.names) << c.picked;
  // No fixed limit: all thousand numbers the window allows.
  const auto many = calibrationImageNames("/d/img0.bmp", 2, 1000);
  ASSERT_EQ(many.size(), 1000u);
  EXPECT_EQ(many.back(), "/d/img999.bmp");
}

TEST(CalibrationBoardPoints, RowsRunAlongXAndColumnsAlongY) {
  const auto points = makeChessboardObjectPoints(15, 12, 14.f);
  ASSERT_EQ(points.size(), 180u);
  struct Case {
    int r, c;
  } cases[] = {{0, 0}, {0, 14}, {1, 0}, {11, 14}, {5, 7}};
  for (const Case& k : cases) {
    const cv::Point3f p = points[static_cast<size_t>(15 * k.r + k.c)];
    EXPECT_EQ(p, cv::Point3f(14.f * k.r, 14.f * k.c, 0.f)) << k.r << ", " << k.c;
  }
  EXPECT_TRUE(makeChessboardObjectPoints(0, 12, 14.f).empty());
}

TEST(CalibrationFiles, NumbersAreWrittenAsSixFourFixedInAnyLocale) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{600.0, "600.0000"}, {-0.1, "-0.1000"}, {0.0, "0.0000"}, {1.5, "1.5000"},
               {0.00004, "0.0000"},  {-0.00004, "-0.0000"}, {0.00005, "0.0001"}, {12345.67891, "12345.6789"},
               {-1234.5, "-1234.5000"}};
  for (const Case& c : cases) EXPECT_EQ(formatFixed64(c.value), c.text) << c.value;
  const testsupport::DecimalCommaLocale comma;
  if (!comma.active())
    GTEST_SKIP() << "no locale with a decimal comma (none installed, none buildable): checked in the \"C\" locale only";
  for (const Case& c : cases) EXPECT_EQ(formatFixed64(c.value), c.text) << c.value << " in " << comma.name();
}

TEST(CalibrationFiles, TextsHaveTheFixedLayout) {
  CameraIntrinsics in;
  in.cameraMatrix = cv::Matx33d(600.5, 0, 320.25, 0, 601, 239.5, 0, 0, 1);
  in.distortion = cv::Vec4d(-0.1, 0.02, 0.001, -0.0005);
  in.rotationVectors = {cv::Vec3d(0.1, -0.2, 3.14159), cv::Vec3d(9, 9, 9)};
  in.translationVectors = {cv::Vec3d(-77, -98, 480), cv::Vec3d(9, 9, 9)};
  const std::string rule = "-----------------------------------------\n";
  EXPECT_EQ(intrinsicParametersText(in),
            "\n" + rule + "\n--------INTRINSIC PARAMENTERS------------\n\n" + rule + "\n" +
                "INTRINSIC MATRIX: \n\n"
                "[ 600.5000 0.0000 320.2500 ] \n"
                "[ 0.0000 601.0000 239.5000 ] \n"
                "[ 0.0000 0.0000 1.0000 ] \n" +
                rule + "\n" +
                "DISTORTION VECTOR: \n\n"
                "[ -0.1000 0.0200 0.0010 -0.0005 ] \n" +
                rule + "\n" +
                "ROTATION VECTOR: \n\n"
                "[ 0.1000 -0.2000 3.1416 ] \n" +
                rule + "\n" +
                "TRANSLATION VECTOR: \n\n"
                "[ -77.0000 -98.0000 480.0000 ] \n" +
                rule);
  CameraExtrinsics ex;
  ex.rotation = cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
  ex.rotationVector = cv::Vec3d(3.14159265, 0, 0);
  ex.translationVector = cv::Vec3d(1, 2, 3);
  EXPECT_EQ(extrinsicParametersText(ex),
            "\n" + rule + "\n--------EXTRINSIC PARAMENTERS------------\n\n" + rule + "\n" +
                "ROTATION MATRIX: \n\n"
                "[ 1.0000 0.0000 0.0000 ] \n"
                "[ 0.0000 -1.0000 0.0000 ] \n"
                "[ 0.0000 0.0000 -1.0000 ] \n" +
                rule + "\n" +
                "ROTATION VECTOR: \n\n"
                "[ 3.1416 0.0000 0.0000 ] \n" +
                rule + "\n" +
                "TRANSLATION VECTOR: \n\n"
                "[ 1.0000 2.0000 3.0000 ] \n" +
                rule);
}

}  // namespace

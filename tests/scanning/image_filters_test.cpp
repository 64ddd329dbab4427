// The 2D filters: each smoothing and morphology operation against the direct library call,
// the effects on known pictures, the answers each question accepts, and the dispatcher's
// steps (reload from the file, current image and file kept in step, save asks first).
#include "core/mesh_model.h"
#include "scanning/image_filters.h"
#include "scanning/image_grid.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <functional>

namespace {

// The generator's seed is fixed, so two calls with the same type and size give the same pixels.
// The upper bound of a uniform fill is exclusive, so 256 gives samples from 0 to 255.
cv::Mat noiseImage(int type, int rows = 23, int cols = 37) {
  cv::Mat image(rows, cols, type);
  cv::RNG rng(1234);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// Size and type are compared first because cv::norm throws on pictures that differ in either. An
// infinity norm of 0 then means that no sample in any channel differs.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Builds an accepted answer without going through parseImageFilterAnswer, so its range checks do
// not apply here. Filters that need no number get 0.
ImageFilterValue sized(int n) {
  ImageFilterValue v;
  v.accepted = true;
  v.value = n;
  return v;
}

// The anchor changes the shape only for a cross, whose arms meet there. Each caller must therefore
// pass the same anchor here and to the morphology call.
cv::Mat element(int shape, int n, cv::Point anchor) { return cv::getStructuringElement(shape, cv::Size(n, n), anchor); }

// Each case runs twice from the same noise: the reference writes to a separate picture, and the
// filter works in place on a clone. The source stays unchanged for the next case.
TEST(ImageFilterOperations, SmoothingAndMorphologyEqualTheLibraryWithReplicatedBorders) {
  using Reference = std::function<void(const cv::Mat&, cv::Mat&, int)>;
  // Both anchors count from the element's top left. With (1, 1) a 9 x 9 element reads from 1 pixel
  // before to 7 pixels after the current one, so a centred anchor would give other pixels. For a 6
  // x 6 element (3, 3) is also the library's default centre.
  const cv::Point a11(1, 1), a33(3, 3);
  struct Case {
    const char* name;
    // The number is the kernel or element size, except for Basic Erode and Basic Dilate, where it
    // is the count of passes. An empty element there means 3 x 3, so 4 passes reach 4 pixels to
    // each side.
    int id, n;
    Reference reference;
  } cases[] = {
      {"Gaussian", kFilterGaussian, 9,
       [](const cv::Mat& s, cv::Mat& d, int n) { cv::GaussianBlur(s, d, {n, n}, 0, 0, cv::BORDER_REPLICATE); }},
      {"Median", kFilterMedian, 5, [](const cv::Mat& s, cv::Mat& d, int n) { cv::medianBlur(s, d, n); }},
      {"Blur", kFilterBlur, 7,
       [](const cv::Mat& s, cv::Mat& d, int n) { cv::blur(s, d, {n, n}, {-1, -1}, cv::BORDER_REPLICATE); }},
      {"Gradient", kFilterGradient, 10,
       [a11](const cv::Mat& s, cv::Mat& d, int n) {
         cv::morphologyEx(s, d, cv::MORPH_GRADIENT, element(cv::MORPH_ELLIPSE, n, a11), a11, 1, cv::BORDER_REPLICATE);
       }},
      {"Black Hat", kFilterBlackHat, 9,
       [a11](const cv::Mat& s, cv::Mat& d, int n) {
         cv::morphologyEx(s, d, cv::MORPH_BLACKHAT, element(cv::MORPH_RECT, n, a11), a11, 1, cv::BORDER_REPLICATE);
       }},
      {"Top Hat", kFilterTopHat, 5,
       [a11](const cv::Mat& s, cv::Mat& d, int n) {
         cv::morphologyEx(s, d, cv::MORPH_TOPHAT, element(cv::MORPH_RECT, n, a11), a11, 1, cv::BORDER_REPLICATE);
       }},
      {"Open", kFilterOpen, 9,
       [a11](const cv::Mat& s, cv::Mat& d, int n) {
         // With the anchor at (1, 1) the arms of this cross lie in its second row and second
         // column, not through the middle of the 9 x 9 square.
         cv::morphologyEx(s, d, cv::MORPH_OPEN, element(cv::MORPH_CROSS, n, a11), a11, 1, cv::BORDER_REPLICATE);
       }},
      {"Close", kFilterClose, 9,
       [a11](const cv::Mat& s, cv::Mat& d, int n) {
         cv::morphologyEx(s, d, cv::MORPH_CLOSE, element(cv::MORPH_CROSS, n, a11), a11, 1, cv::BORDER_REPLICATE);
       }},
      {"Erode 6 x 6 ellipse at (3, 3)", kFilterErode, 6,
       [a33](const cv::Mat& s, cv::Mat& d, int n) {
         cv::erode(s, d, element(cv::MORPH_ELLIPSE, n, a33), a33, 1, cv::BORDER_REPLICATE);
       }},
      {"Dilate 6 x 6 rectangle at (3, 3)", kFilterDilate, 6,
       [a33](const cv::Mat& s, cv::Mat& d, int n) {
         cv::dilate(s, d, element(cv::MORPH_RECT, n, a33), a33, 1, cv::BORDER_REPLICATE);
       }},
      {"Basic Erode 4 times", kFilterBasicErode, 4,
       [](const cv::Mat& s, cv::Mat& d, int n) { cv::erode(s, d, cv::Mat(), {-1, -1}, n, cv::BORDER_REPLICATE); }},
      {"Basic Dilate 4 times", kFilterBasicDilate, 4,
       [](const cv::Mat& s, cv::Mat& d, int n) { cv::dilate(s, d, cv::Mat(), {-1, -1}, n, cv::BORDER_REPLICATE); }},
  };
  // The four-channel picture checks that these filters treat alpha like a colour channel and keep
  // it, unlike Negative, which returns three channels.
  for (int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
    const cv::Mat source = noiseImage(type);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(source.channels()) + " channels");
      cv::Mat expected, filtered = source.clone();
      c.reference(source, expected, c.n);
      runImageOperation(c.id, filtered, sized(c.n));
      EXPECT_TRUE(samePixels(filtered, expected));  // channels kept, every pixel equal
    }
  }
}

// Edges are taken from the grey picture and spread back over three equal channels, so a colour
// source gives a grey-looking result that is still of type CV_8UC3.
TEST(ImageFilterOperations, EdgePicturesEqualTheLibraryChain) {
  const cv::Mat source = noiseImage(CV_8UC3);
  cv::Mat gray;
  cv::cvtColor(source, gray, cv::COLOR_BGR2GRAY);
  for (int n : {1, 3, 5}) {
    SCOPED_TRACE("aperture " + std::to_string(n));
    cv::Mat d, x8, y8, sum, laplace, expectedSobel, expectedLaplace;
    // The signed 16-bit result keeps negative slopes until the conversion below. Aperture 5
    // reaches at most 48 * 255 = 12240, which fits.
    cv::Sobel(gray, d, CV_16S, 0, 1, n, 1, 0, cv::BORDER_REPLICATE);
    // This conversion clamps without taking the absolute value: a slope of 300 becomes 255 and one
    // of -300 becomes 0. Only edges that brighten downwards remain here, and in the other
    // direction only those that brighten to the right.
    d.convertTo(y8, CV_8U);
    cv::Sobel(gray, d, CV_16S, 1, 0, n, 1, 0, cv::BORDER_REPLICATE);
    d.convertTo(x8, CV_8U);
    // The sum saturates too, so 200 + 100 gives 255 and does not wrap round to 44.
    cv::add(x8, y8, sum);
    cv::cvtColor(sum, expectedSobel, cv::COLOR_GRAY2BGR);
    cv::Laplacian(gray, d, CV_16S, n, 1, 0, cv::BORDER_REPLICATE);
    // Unlike the Sobel conversion, this one takes the absolute value first, so -300 gives 255 and
    // both signs of the Laplacian show.
    cv::convertScaleAbs(d, laplace);
    cv::cvtColor(laplace, expectedLaplace, cv::COLOR_GRAY2BGR);

    cv::Mat sobel = source.clone(), laplacian = source.clone();
    runImageOperation(kFilterSobel, sobel, sized(n));
    runImageOperation(kFilterLaplacian, laplacian, sized(n));
    EXPECT_TRUE(samePixels(sobel, expectedSobel));
    EXPECT_TRUE(samePixels(laplacian, expectedLaplace));
  }
}

// The grey picture has to be widened to BGR before the smoothing, and the result stays that way.
// The reference fixes the colour sigma at 10 and the space sigma at 2, and uses the library's
// default border, not the replicated one.
TEST(ImageFilterOperations, BilateralMakesThreeChannels) {
  const cv::Mat gray = noiseImage(CV_8UC1);
  cv::Mat filtered = gray.clone(), bgr, expected;
  runImageOperation(kFilterBilateral, filtered, sized(5));
  cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  cv::bilateralFilter(bgr, expected, 5, 10.0, 2);
  EXPECT_TRUE(samePixels(filtered, expected));
}

// On a flat picture a kernel returns the flat value times the sum of its weights, plus its offset.
// The embosses must therefore land on 128 whatever the input, sharpening must give 91 back, and
// Negative gives 255 - 91 = 164.
TEST(ImageFilterOperations, FlatPicturesThroughTheKernelEffects) {
  struct Case {
    const char* name;
    int id;
    int flat, expected, channels;
  } cases[] = {
      {"Light Emboss", kFilterLightEmboss, 77, 128, 3},
      {"Hard Emboss", kFilterHardEmboss, 200, 128, 3},
      {"Gray Emboss", kFilterGrayEmboss, 10, 128, 3},
      {"Light Sharpness", kFilterLightSharpness, 91, 91, 3},
      {"Hard Sharpness", kFilterHardSharpness, 91, 91, 3},
      {"Negative", kFilterNegative, 91, 164, 3},
      {"Brightness 0", kFilterBrightness, 91, 91, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat image(9, 11, CV_8UC3, cv::Scalar::all(c.flat));
    runImageOperation(c.id, image, sized(0));
    // This has to stop the test, since the norm below throws when the channel counts differ.
    ASSERT_EQ(image.channels(), c.channels);
    // The rim is compared as well, so a border filled with zeros would show up here.
    EXPECT_EQ(cv::norm(image, cv::Mat(9, 11, CV_8UC3, cv::Scalar::all(c.expected)), cv::NORM_INF), 0);
  }
}

TEST(ImageFilterOperations, EmbossReadsThePictureAsShown) {
  // A bright top half over a dark bottom half: the kernel's first row meets the row above,
  // so both rows at the edge go dark (read upside down they would turn white).
  cv::Mat image(8, 8, CV_8UC1, cv::Scalar(0));
  // The end of the range is exclusive: rows 0 to 3 are bright and rows 4 to 7 stay 0.
  image.rowRange(0, 4).setTo(200);
  runImageOperation(kFilterLightEmboss, image, sized(0));
  ASSERT_EQ(image.channels(), 1);
  // Rows 6 and 1 have equal rows above and below them, so they give the middle grey of a flat
  // picture. The edge lies between rows 3 and 4.
  EXPECT_EQ(image.at<uchar>(6, 4), 128);
  EXPECT_EQ(image.at<uchar>(4, 4), 0);
  EXPECT_EQ(image.at<uchar>(3, 4), 0);
  EXPECT_EQ(image.at<uchar>(1, 4), 128);
}

TEST(ImageFilterOperations, ColourAndGeometry) {
  cv::Mat picture(2, 3, CV_8UC3, cv::Scalar(10, 100, 250));
  // One marked corner pixel shows where each flip moves it. Samples are in the order blue, green,
  // red.
  picture.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);

  cv::Mat contrast = picture.clone();
  ImageFilterValue f = sized(0);
  // The factor is set directly because sized() takes an int and would cut 1.3 down to 1.
  f.value = 1.3;
  runImageOperation(kFilterContrast, contrast, f);
  // 10 * 1.3 = 13 and 100 * 1.3 = 130, while 250 * 1.3 = 325 is clamped to 255.
  EXPECT_EQ(contrast.at<cv::Vec3b>(1, 1), cv::Vec3b(13, 130, 255));

  cv::Mat red = picture.clone();
  runImageOperation(kFilterSplitRed, red, sized(0));
  // Red is the third sample, 250, and it is copied into all three channels.
  EXPECT_EQ(red.at<cv::Vec3b>(1, 1), cv::Vec3b(250, 250, 250));

  // Horizontal mirrors left to right, Vertical turns the picture upside down.
  cv::Mat horizontal = picture.clone(), vertical = picture.clone();
  runImageOperation(kFilterFlipHorizontal, horizontal, sized(0));
  runImageOperation(kFilterFlipVertical, vertical, sized(0));
  EXPECT_EQ(horizontal.at<cv::Vec3b>(0, 2), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(vertical.at<cv::Vec3b>(1, 0), cv::Vec3b(1, 2, 3));

  cv::Mat rgba(2, 2, CV_8UC4, cv::Scalar(10, 20, 30, 40));
  runImageOperation(kFilterNegative, rgba, sized(0));
  // Alpha is dropped, not inverted: 10, 20, 30 become 245, 235, 225 and the 40 is gone.
  EXPECT_EQ(rgba.type(), CV_8UC3);
  EXPECT_EQ(rgba.at<cv::Vec3b>(0, 0), cv::Vec3b(245, 235, 225));
}

TEST(ImageFilterOperations, DotPatternsStartAtTheTopLeft) {
  // With blocks of 10 the last row and column of blocks hold only pixels 20 to 24, which tests
  // clipping at the right and bottom.
  cv::Mat image(25, 25, CV_8UC3, cv::Scalar(0, 0, 200));
  image(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(200, 0, 0));
  runImageOperation(kFilterDotPatterns, image, sized(10));
  EXPECT_EQ(image.at<cv::Vec3b>(5, 5), cv::Vec3b(200, 0, 0));      // centre of the first block
  EXPECT_EQ(image.at<cv::Vec3b>(15, 15), cv::Vec3b(0, 0, 200));
  EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));        // corners between the dots
  // Row 24, column 22 is about 3.2 pixels from the centre (25, 25), inside the radius of 4, so the
  // dot is drawn although its centre is outside the picture.
  EXPECT_EQ(image.at<cv::Vec3b>(24, 22), cv::Vec3b(0, 0, 200));    // clipped block: disc centre at 25
  EXPECT_EQ(image.at<cv::Vec3b>(20, 20), cv::Vec3b(0, 0, 0));
}

TEST(ImageFilterOperations, DotPatternsMatchADiscDrawnInEveryBlock) {
  // Odd sizes round down: 7 gives a centre offset of 3 and a radius of 2, and 13 gives 6 and 5.
  for (int n : {6, 7, 10, 13}) {
    SCOPED_TRACE("dot size " + std::to_string(n));
    cv::Mat image(29, 37, CV_8UC3, cv::Scalar::all(255));
    cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(0));
    // Blocks start at multiples of n, including those cut by the edge. The radius stays below half
    // a block, so neighbouring discs do not overlap and their order does not matter.
    for (int r = 0; r < image.rows; r += n)
      for (int c = 0; c < image.cols; c += n)
        cv::circle(mask, cv::Point(c + n / 2, r + n / 2), n / 2 - 1, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    cv::Mat expected;
    cv::cvtColor(mask, expected, cv::COLOR_GRAY2BGR);
    runImageOperation(kFilterDotPatterns, image, sized(n));
    // The rims of the discs are antialiased, so one grey level is allowed for rounding.
    EXPECT_LE(cv::norm(image, expected, cv::NORM_INF), 1);
  }
}

// The threshold is inverted: 20 lies far below the average around it and turns white, while the
// flat corner equals its surroundings and turns black. The grey input comes back with three
// channels.
TEST(ImageFilterOperations, AdaptiveThresholdMarksDarkPixels) {
  cv::Mat image(9, 9, CV_8UC1, cv::Scalar(100));
  image.at<uchar>(4, 4) = 20;
  runImageOperation(kFilterAdaptiveThreshold, image, sized(3));
  EXPECT_EQ(image.at<cv::Vec3b>(4, 4), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(image.at<cv::Vec3b>(0, 8), cv::Vec3b(0, 0, 0));
}

TEST(ImageFilterOperations, EqualizeRgbKeepsChromaEqualizeGrayDropsIt) {
  // Every column is brighter than the one before, so the last is the brightest and equalizing
  // moves it to the top of the range.
  cv::Mat ramp(1, 64, CV_8UC3);
  for (int c = 0; c < 64; ++c) ramp.at<cv::Vec3b>(0, c) = cv::Vec3b(60 + c, 80 + c, 90 + c);
  cv::Mat rgb = ramp.clone(), gray = ramp.clone();
  runImageOperation(kFilterEqualizeRgb, rgb, sized(0));
  runImageOperation(kFilterEqualizeGray, gray, sized(0));
  const cv::Vec3b last = rgb.at<cv::Vec3b>(0, 63);
  EXPECT_GT(last[2], last[0]);  // still more red than blue
  EXPECT_GT(last[2], 200);      // and stretched
  const cv::Vec3b g = gray.at<cv::Vec3b>(0, 63);
  EXPECT_EQ(g[0], g[2]);
  EXPECT_EQ(g[0], 255);
}

// Fractions are cut off before the oddness check. Gradient takes 10, so oddness is not demanded of
// every size. Resize ignores a third number but needs two, and Sobel's 99 passes here although the
// library refuses it later.
TEST(ImageFilterAnswers, RangesAndOddness) {
  struct Case {
    int id;
    const char* answer;
    bool accepted;
  } cases[] = {
      {kFilterGaussian, "9", true},   {kFilterGaussian, "8", false},   {kFilterGaussian, "101", false},
      {kFilterGaussian, "5.7", true}, {kFilterGaussian, "1", false},   {kFilterBilateral, "1", true},
      {kFilterBilateral, "2", false}, {kFilterGradient, "10", true},   {kFilterGradient, "4", false},
      {kFilterBasicErode, "1", true}, {kFilterSobel, "4", false},      {kFilterSobel, "99", true},
      {kFilterBoundary, "1", false},  {kFilterBoundary, "99", true},   {kFilterDotPatterns, "9999", true},
      {kFilterDotPatterns, "5", false}, {kFilterContrast, "0", true}, {kFilterContrast, "255.9", true},
      {kFilterContrast, "256", false}, {kFilterBrightness, "255", true}, {kFilterBrightness, "256", false},
      {kFilterAdaptiveThreshold, "1", false}, {kFilterGaussian, "-9", false}, {kFilterGaussian, "9x", false},
      {kFilterResize, "300 200", true}, {kFilterResize, "300 200 7", true}, {kFilterResize, "300", false},
      {kFilterResize, "1 200", false}, {kFilterResize, "99999999999 5", true},
  };
  // This test has no fixture, so it installs and removes the hooks itself. The checks in between
  // are EXPECTs, so a failed one still reaches the removal.
  platform::testing::installHooks();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " answered \"" + c.answer + "\"");
    EXPECT_EQ(parseImageFilterAnswer(c.id, c.answer).accepted, c.accepted);
  }
  const ImageFilterValue size = parseImageFilterAnswer(kFilterResize, "300 200 7");
  EXPECT_EQ(size.width, 300);
  EXPECT_EQ(size.height, 200);
  // Cutting 5.7 to 5 leaves an odd size; rounding it to 6 would have it refused as even.
  EXPECT_EQ(parseImageFilterAnswer(kFilterGaussian, "5.7").value, 5);
  // A side past an int counts as the largest (the memory left then refuses it).
  EXPECT_EQ(parseImageFilterAnswer(kFilterResize, "99999999999 5").width, INT_MAX);
  platform::testing::uninstallHooks();
}

// Case is ignored and only the ending letters count, so a name without a dot, such as backupjpg or
// sr, also passes.
TEST(ImageFilterAnswers, ImagePaths) {
  struct Case {
    const char* path;
    bool image;
  } cases[] = {{"a/b.JPEG", true}, {"c.Png", true}, {"d.tif", true}, {"e.gif", false},
               {"backupjpg", true}, {"model.ply", false}, {"sr", true},   {"r", false}};
  for (const Case& c : cases) EXPECT_EQ(isImageFilePath(c.path), c.image) << c.path;
}

// ---- The dispatcher and the commands on a file ----------------------------------------

class ImageFilterCommands : public testsupport::ModelTest {
 protected:
  // PNG is lossless, so the filters read back from the file exactly the pixels kept in file_. The
  // current path is what the filters reload and the save overwrites, so it must point at this
  // picture before a test starts.
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    path_ = testsupport::tempDir() + "/picture.png";
    cv::Mat picture = noiseImage(CV_8UC3, 60, 100);
    ASSERT_TRUE(cv::imwrite(path_, picture));
    file_ = picture;
    ASSERT_TRUE(importImageAsMesh(path_.c_str()).ok);
    gCurrentFilePath = path_;
  }
  // Queues the reply to one later text question; an empty optional stands for a cancelled dialog.
  // Replies must be queued before the filter that asks.
  void answer(std::optional<std::string> text) { platform::testing::script().textAnswers.push_back(std::move(text)); }
  // The returned picture shares its pixels with the current image, so a test that needs the
  // earlier state has to clone it. Without an image it is empty, and samePixels then reports a
  // difference from file_.
  cv::Mat current() const { return gCurrentImage ? *gCurrentImage : cv::Mat(); }
  std::string path_;
  cv::Mat file_;
};

TEST_F(ImageFilterCommands, FiltersStartFromTheFileUntilItIsSaved) {
  answer("9");
  applyImageFilter(kFilterGaussian);
  cv::Mat gaussian;
  cv::GaussianBlur(file_, gaussian, {9, 9}, 0, 0, cv::BORDER_REPLICATE);
  ASSERT_TRUE(samePixels(current(), gaussian));

  answer("5");
  applyImageFilter(kFilterMedian);
  cv::Mat median;
  cv::medianBlur(file_, median, 5);
  EXPECT_TRUE(samePixels(current(), median));  // from the file, not from the Gaussian

  platform::testing::script().messageAnswers.push_back(platform::MessageAnswer::Yes);
  saveFilteredImage();
  EXPECT_TRUE(samePixels(cv::imread(path_), median));
  answer("9");
  applyImageFilter(kFilterBlur);
  cv::Mat blurred;
  // The blur is expected on the median, because the save has made that the content of the file.
  cv::blur(median, blurred, {9, 9}, {-1, -1}, cv::BORDER_REPLICATE);
  EXPECT_TRUE(samePixels(current(), blurred));
}

// Grey with alpha (a PAM of two channels, named as a PPM: the content decides) gets words
// that say why no filter runs on it; the image shown stays.
TEST_F(ImageFilterCommands, GreyWithAlphaGetsWordsAndKeepsTheImage) {
  // 4 x 4 pixels of two one-byte samples need exactly the 32 bytes that follow the header.
  const std::string pam =
      "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + std::string(32, '\x40');
  gCurrentFilePath = testsupport::tempDir() + "/grey-alpha.ppm";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // filter reads it.
  std::ofstream(gCurrentFilePath, std::ios::binary) << pam;
  const cv::Mat shown = current().clone();
  platform::testing::clearRecords();
  applyImageFilter(kFilterNegative);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_NE(platform::testing::messages()[0].text.find("holds 2 channels of 8-bit samples (grey with alpha)"),
            std::string::npos)
      << platform::testing::messages()[0].text;
  EXPECT_TRUE(samePixels(current(), shown));
}

TEST_F(ImageFilterCommands, RefusedOrCancelledAnswerKeepsTheFilteredImage) {
  applyImageFilter(kFilterNegative);
  const cv::Mat negative = current().clone();
  // Needed for the loop below: if the negative equalled the file's picture, a filter that reloads
  // the file before it has a usable answer would go unnoticed.
  ASSERT_FALSE(samePixels(negative, file_));
  // The three answers are a cancelled dialog, an even size for the Gaussian and a Resize answer
  // with only one of its two sides.
  for (std::optional<std::string> text : {std::optional<std::string>(), std::optional<std::string>("8"),
                                          std::optional<std::string>("300")}) {
    answer(text);
    applyImageFilter(text && *text == "300" ? kFilterResize : kFilterGaussian);
    EXPECT_TRUE(samePixels(current(), negative));
  }
}

TEST_F(ImageFilterCommands, SaveAsksBeforeOverwritingAndSaysWhenItFailed) {
  applyImageFilter(kFilterNegative);
  platform::testing::clearRecords();
  platform::testing::script().messageAnswers.push_back(platform::MessageAnswer::No);
  saveFilteredImage();
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].buttons, platform::MessageButtons::YesNo);
  EXPECT_TRUE(samePixels(cv::imread(path_), file_));  // No keeps the file

  // The folder gone is not created here, so the write fails after the Yes: the first message is
  // the question, the second the error.
  gCurrentFilePath = testsupport::tempDir() + "/gone/picture.png";
  platform::testing::clearRecords();
  platform::testing::script().messageAnswers.push_back(platform::MessageAnswer::Yes);
  saveFilteredImage();
  ASSERT_EQ(platform::testing::messages().size(), 2u);
  EXPECT_EQ(platform::testing::messages()[1].caption, "Error");
}

TEST_F(ImageFilterCommands, RevertTakesTheFileImageAgain) {
  applyImageFilter(kFilterFlipVertical);
  // Makes sure there is something to undo, since otherwise the check after the revert would pass
  // without any work done.
  ASSERT_FALSE(samePixels(current(), file_));
  revertToOriginalImage();
  EXPECT_TRUE(samePixels(current(), file_));
}

// 99 is within the accepted answers, but the library takes Sobel apertures only up to 31. The
// failure therefore comes while the filter runs and must leave the shown image as it was.
TEST_F(ImageFilterCommands, SobelBeyondTheLibraryWarnsAndChangesNothing) {
  answer("99");
  applyImageFilter(kFilterSobel);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Something went wrong. This operation can not be performed.");
  EXPECT_EQ(platform::testing::messages()[0].caption, "Warning");
  EXPECT_TRUE(samePixels(current(), file_));
}

TEST_F(ImageFilterCommands, ResizeRebuildsTheGrid) {
  answer("300 200");
  applyImageFilter(kFilterResize);
  EXPECT_EQ(current().size(), cv::Size(300, 200));
  // 300 x 200 pixels give 15 x 10 vertices, one for every 20 pixels each way. The 14 x 9 cells
  // between them hold two triangles each, 252 in total.
  EXPECT_EQ(gVertexCount, 15 * 10);
  EXPECT_EQ(gTriangleCount, 2 * 14 * 9);
}

TEST_F(ImageFilterCommands, NothingHappensWhenTheLastFileIsNoImage) {
  gCurrentFilePath = testsupport::dataPath("cube.ply");
  applyImageFilter(kFilterNegative);
  EXPECT_TRUE(samePixels(current(), file_));
  // A two-channel file is refused too.
  const std::string twoChannel = testsupport::tempDir() + "/two.tif";
  // The library may refuse to write two channels, by an exception or by returning false. The
  // second half then does not run, and the test does not fail for it.
  bool written = false;
  try {
    written = cv::imwrite(twoChannel, cv::Mat(8, 8, CV_8UC2, cv::Scalar(1, 2)));
  } catch (const cv::Exception&) {
  }
  if (written) {
    gCurrentFilePath = twoChannel;
    applyImageFilter(kFilterNegative);
    EXPECT_TRUE(samePixels(current(), file_));
  }
}

}  // namespace

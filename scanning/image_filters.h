// The 2D image filters: one dispatcher runs every operation of the 2D menu on the image
// file opened last, shows the result as the model texture and keeps it as the current 2D
// image; the four commands on that image (save over the file, revert, background on/off).
// Reads gCurrentFilePath; writes gCurrentImage and, through gImageTextureCalls, the
// model and background textures. Images are filtered as the user sees them (top row at the
// top): anchors, block grids and asymmetric kernels start at the picture's top-left.
#pragma once

#include <cstdint>
#include <string>

namespace cv {
class Mat;
}

// Operation numbers of the 2D menu's filters.
enum ImageFilterId : int {
  kFilterGaussian = 0, kFilterMedian = 1, kFilterBlur = 2, kFilterGradient = 3, kFilterBlackHat = 4,
  kFilterTopHat = 5, kFilterErode = 6, kFilterDilate = 7, kFilterBasicErode = 8, kFilterBasicDilate = 9,
  kFilterOpen = 10, kFilterClose = 11, kFilterNegative = 12, kFilterDotPatterns = 13,
  kFilterBoundary = 14, kFilterSobel = 15, kFilterLaplacian = 16, kFilterCanny = 17,
  kFilterAdaptiveThreshold = 18, kFilterBorder = 19, kFilterContours = 20, kFilterBilateral = 21,
  kFilterContrast = 22, kFilterBrightness = 23, kFilterToGray = 26, kFilterEqualizeRgb = 27,
  kFilterEqualizeGray = 28, kFilterFlipHorizontal = 29, kFilterFlipVertical = 30,
  kFilterLightSharpness = 33, kFilterResize = 34, kFilterSplitRed = 35, kFilterSplitGreen = 36,
  kFilterSplitBlue = 37, kFilterLightEmboss = 38, kFilterHardEmboss = 39, kFilterHardSharpness = 40,
  kFilterGrayEmboss = 42
};

// The question an operation asks (none: prompt is null).
struct ImageFilterPrompt {
  const char* prompt = nullptr;
  const char* defaultText = nullptr;
};
// The question of an operation; {} for operations that ask nothing or unknown ids.
ImageFilterPrompt imageFilterPrompt(int id);
// True for the ids of the 2D menu.
bool isImageFilterId(int id);

// The value of a typed answer: nothing when the answer is refused (not a positive number,
// outside the operation's range, even where it must be odd). Resize reads two words.
struct ImageFilterValue {
  bool accepted = false;
  double value = 0;       // n, or the contrast factor
  int width = 0, height = 0;  // Resize
};
ImageFilterValue parseImageFilterAnswer(int id, const std::string& answer);

// The most memory the operation holds at once beside the image it starts from, followed
// through its steps as it takes and gives back its pictures (the library's copies of a
// source, a bordered copy for a window, a grey picture, the result); UINT64_MAX past what
// numbers hold. 0 for an unknown id. The library's row buffers of a few hundred kilobytes
// are left to the reserve every request keeps.
std::uint64_t imageOperationBytes(int id, const cv::Mat& image, const ImageFilterValue& value);
// What the result holds beyond the image it replaces once the working pictures are gone
// (a grey image made three-channel, a larger size); 0 when it holds no more.
std::uint64_t imageResultGrowth(int id, const cv::Mat& image, const ImageFilterValue& value);

// Runs the operation on the image in place (the value as parseImageFilterAnswer gave it).
// Throws cv::Exception where the image library refuses the size or image type.
void runImageOperation(int id, cv::Mat& image, const ImageFilterValue& value);

// Replaces a 1-channel image by its grey-to-BGR conversion and a 4-channel image by its
// BGR part; other images stay.
void convertToThreeChannels(cv::Mat& image);
// Luma histogram equalised (YCrCb), chroma kept; images with fewer than 3 channels are
// returned as they are.
cv::Mat equalizeColorHistogram(const cv::Mat& image);

// True when gCurrentFilePath ends with one of the image extensions (any letter case).
bool isImageFilePath();
bool isImageFilePath(const std::string& path);

// "Something went wrong. This operation can not be performed."
extern const char* const kImageFilterErrorText;

// The dispatcher of the 2D menu: reloads the file, asks the operation's question, runs it,
// shows the result and keeps it as the current image. A cancelled or refused answer
// changes nothing (the view and the current image stay in step).
void applyImageFilter(int id);

// The four commands of the 2D menu on the current image.
// Writes the current image over the opened file after asking; says when the write failed.
void saveFilteredImage();
// The current image and the texture become the file's image again (the grid stays).
void revertToOriginalImage();
void setImageAsBackground();
void unloadBackgroundImage();

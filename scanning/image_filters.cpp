// The 2D image filters, their dispatcher and the commands on the current 2D image.
#include "scanning/image_filters.h"

#include "core/choosers.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/parallel.h"
#include "core/prompts.h"
#include "core/refusal_caption.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "scanning/image_files.h"
#include "scanning/image_grid.h"
#include "scanning/image_reads.h"
#include "scanning/picture_room.h"
#include "scanning/scanning_state.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

const char* const kImageFilterErrorText = "Something went wrong. This operation can not be performed.";

namespace {

enum class Answer { None, Integer, Decimal, Size };

// One operation's question and the values it accepts.
struct PromptRow {
  int id;
  Answer answer;
  const char* prompt;
  const char* defaultText;
  double low, high;  // accepted range (Decimal: low <= f < high)
  bool odd;
};

constexpr const char* kSmoothingPrompt = "Specify the smoothing factor in odd number? (Range: 3~99)";
constexpr const char* kAperturePrompt = "Specify the aperture size in odd number? (Range: 1~99)";

const PromptRow kPromptRows[] = {
    {kFilterGaussian, Answer::Integer, kSmoothingPrompt, "9", 3, 99, true},
    {kFilterMedian, Answer::Integer, kSmoothingPrompt, "9", 3, 99, true},
    {kFilterBlur, Answer::Integer, kSmoothingPrompt, "9", 3, 99, true},
    {kFilterBilateral, Answer::Integer, kSmoothingPrompt, "11", 1, 99, true},
    {kFilterGradient, Answer::Integer, "Specify the Gradiant Morphological Operation factor? (Range: 5~99)", "9", 5, 99, false},
    {kFilterBlackHat, Answer::Integer, "Specify the Black Hat Morphological Operation factor? (Range: 5~99)", "9", 5, 99, false},
    {kFilterTopHat, Answer::Integer, "Specify the Top Hat Morphological Operation factor? (Range: 5~99)", "9", 5, 99, false},
    {kFilterErode, Answer::Integer, "Specify the Erode Morphological Operation factor? (Range: 5~99)", "6", 5, 99, false},
    {kFilterDilate, Answer::Integer, "Specify the Dilate Morphological Operation factor? (Range: 5~99)", "6", 5, 99, false},
    {kFilterBasicErode, Answer::Integer, "Specify the Erode Operation iterations? (Range: 1~99)", "4", 1, 99, false},
    {kFilterBasicDilate, Answer::Integer, "Specify the Dilate Operation iterations? (Range: 1~99)", "4", 1, 99, false},
    {kFilterOpen, Answer::Integer, "Specify the Open Morphological Operation factor? (Range: 5~99)", "9", 5, 99, false},
    {kFilterClose, Answer::Integer, "Specify the Close Morphological Operation factor? (Range: 5~99)", "9", 5, 99, false},
    {kFilterNegative, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterDotPatterns, Answer::Integer, "Specify the dot pattern size? (Range: 6~9999)", "10", 6, 9999, false},
    {kFilterBoundary, Answer::Integer, "Specify the kernel size? (Range: 2~99)", "3", 2, 99, false},
    {kFilterSobel, Answer::Integer, kAperturePrompt, "3", 1, 99, true},
    {kFilterLaplacian, Answer::Integer, kAperturePrompt, "3", 1, 99, true},
    {kFilterCanny, Answer::Integer, kAperturePrompt, "3", 1, 99, true},
    {kFilterAdaptiveThreshold, Answer::Integer, "Specify the block size in odd number? (Range: 3~99)", "3", 3, 99, true},
    {kFilterBorder, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterContours, Answer::Integer, kAperturePrompt, "3", 1, 99, true},
    {kFilterContrast, Answer::Decimal, "Specify the contrast factor? (Range: 0~255)", "1.3", 0, 256, false},
    {kFilterBrightness, Answer::Integer, "Specify the brightness factor? (Range: 0~255)", "32", 0, 255, false},
    {kFilterToGray, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterEqualizeRgb, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterEqualizeGray, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterFlipHorizontal, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterFlipVertical, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterLightSharpness, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterResize, Answer::Size, "Specify the width and height of a new image in pixels?", "512 512", 2, 0, false},
    {kFilterSplitRed, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterSplitGreen, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterSplitBlue, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterLightEmboss, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterHardEmboss, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterHardSharpness, Answer::None, nullptr, nullptr, 0, 0, false},
    {kFilterGrayEmboss, Answer::None, nullptr, nullptr, 0, 0, false},
};

const PromptRow* findPromptRow(int id) {
  for (const PromptRow& row : kPromptRows)
    if (row.id == id) return &row;
  return nullptr;
}

// ---- Operations -------------------------------------------------------------------------

int sizeOf(const ImageFilterValue& v) { return static_cast<int>(v.value); }

cv::Mat grayOf(cv::Mat& image) {
  convertToThreeChannels(image);
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

// The working image becomes a grey picture stored in three equal channels.
void becomeGray(cv::Mat& image, cv::Mat gray) {
  image = std::move(gray);
  convertToThreeChannels(image);
}

void morphology(cv::Mat& image, int op, int shape, int n) {
  const cv::Point anchor(1, 1);
  const cv::Mat element = cv::getStructuringElement(shape, cv::Size(n, n), anchor);
  cv::morphologyEx(image, image, op, element, anchor, 1, cv::BORDER_REPLICATE);
}

// One disc of value 255 per n x n block, centred at (n / 2, n / 2) of the block with radius
// n / 2 - 1, anti-aliased, drawn block by block (the soft edges of neighbours may meet).
cv::Mat dotMask(cv::Size size, int n) {
  cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < size.height; r += n)
    for (int c = 0; c < size.width; c += n)
      cv::circle(mask, cv::Point(c + n / 2, r + n / 2), n / 2 - 1, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
  return mask;
}

// Coloured dots on black: each block's mean colour (rounded to 8 bits) weighted by the disc
// mask, the mask stretched to 0..1 between its lowest and highest value. Block rows run
// side by side.
void dotPatterns(cv::Mat& image, int n) {
  convertToThreeChannels(image);
  const cv::Mat mask = dotMask(image.size(), n);
  double low = 0, high = 0;
  cv::minMaxLoc(mask, &low, &high);
  float weight[256];
  for (int v = 0; v < 256; ++v) weight[v] = high > low ? static_cast<float>((v - low) / (high - low)) : 0.0f;
  const int channels = image.channels();
  const int blockColumns = (image.cols + n - 1) / n, blockRows = (image.rows + n - 1) / n;
  cv::Mat out(image.size(), CV_8UC(channels));
  forEachRange(blockRows, 1, [&](int, long long firstRow, long long lastRow) {
    std::vector<double> mean(static_cast<size_t>(blockColumns) * channels);
    for (long long br = firstRow; br < lastRow; ++br) {
      const int y0 = static_cast<int>(br) * n, y1 = std::min(image.rows, y0 + n);
      for (int bc = 0; bc < blockColumns; ++bc) {
        const cv::Rect block(bc * n, y0, std::min(n, image.cols - bc * n), y1 - y0);
        const cv::Scalar m = cv::mean(image(block));
        for (int k = 0; k < channels; ++k) mean[bc * channels + k] = cv::saturate_cast<uchar>(m[k]);
      }
      for (int y = y0; y < y1; ++y) {
        const uchar* w = mask.ptr<uchar>(y);
        uchar* o = out.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x) {
          const double* m = &mean[(x / n) * channels];
          for (int k = 0; k < channels; ++k)
            o[x * channels + k] = cv::saturate_cast<uchar>(static_cast<float>(m[k]) * weight[w[x]]);
        }
      }
    }
  });
  image = std::move(out);
}

void boundaryExtraction(cv::Mat& image, int n) {
  cv::Mat eroded;
  cv::erode(image, eroded, cv::Mat::ones(n, n, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
            cv::morphologyDefaultBorderValue());
  cv::subtract(image, eroded, image);
}

// The edge pictures end as grey stored in three equal channels; these write that picture
// straight from the 16-bit derivatives (saturated to 0..255) in one pass.
template <class Value>
cv::Mat grayEdgePicture(cv::Size size, Value value) {
  cv::Mat out(size, CV_8UC3);
  forEachRange(size.height, 64, [&](int, long long first, long long last) {
    for (long long y = first; y < last; ++y) {
      uchar* o = out.ptr<uchar>(static_cast<int>(y));
      for (int x = 0; x < size.width; ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = value(static_cast<int>(y), x);
    }
  });
  return out;
}

// Each derivative saturated to 0..255 (negative slopes give 0), then the two added, saturated.
void sobelEdges(cv::Mat& image, int n) {
  const cv::Mat gray = grayOf(image);
  cv::Mat dy, dx;
  cv::Sobel(gray, dy, CV_16S, 0, 1, n, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(gray, dx, CV_16S, 1, 0, n, 1, 0, cv::BORDER_REPLICATE);
  image = grayEdgePicture(gray.size(), [&](int y, int x) {
    return cv::saturate_cast<uchar>(cv::saturate_cast<uchar>(dx.at<short>(y, x)) +
                                    cv::saturate_cast<uchar>(dy.at<short>(y, x)));
  });
}

void laplacianEdges(cv::Mat& image, int n) {
  const cv::Mat gray = grayOf(image);
  cv::Mat l;
  cv::Laplacian(gray, l, CV_16S, n, 1, 0, cv::BORDER_REPLICATE);
  image = grayEdgePicture(gray.size(), [&](int y, int x) { return cv::saturate_cast<uchar>(std::abs(l.at<short>(y, x))); });
}

void borderOutline(cv::Mat& image) {
  convertToThreeChannels(image);
  cv::Ptr<cv::BackgroundSubtractorMOG2> subtractor = cv::createBackgroundSubtractorMOG2();
  cv::Mat mask;
  subtractor->apply(image, mask, -1);
  cv::erode(mask, mask, cv::Mat());
  cv::dilate(mask, mask, cv::Mat());
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  cv::drawContours(image, contours, -1, cv::Scalar(0, 0, 255), 2, cv::LINE_8);
}

void extractContours(cv::Mat& image, int n) {
  cv::Mat gray = grayOf(image), edges;
  cv::Canny(gray, edges, 50, 150, n);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  cv::drawContours(edges, contours, -1, cv::Scalar(255), 1, cv::LINE_8, cv::noArray(), 100);
  becomeGray(image, std::move(edges));
}

// Kernels of the sharpness and emboss effects, row by row; applied as a correlation with
// the anchor at the centre, so the first row meets the picture's row above each pixel.
const float kLightSharpness[] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
const float kHardSharpness[] = {1, 1, 1, 1, -7, 1, 1, 1, 1};
const float kEmboss3[] = {-1, -1, 0, -1, 0, 1, 0, 1, 1};
const float kEmboss5[] = {-1, -1, -1, -1, 0, -1, -1, -1, 0, 1, -1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, 1, 1, 1};

void applyKernel(cv::Mat& image, const float* values, int size, double delta) {
  const cv::Mat kernel(size, size, CV_32F, const_cast<float*>(values));
  cv::filter2D(image, image, -1, kernel, cv::Point(-1, -1), delta);
}

void splitChannel(cv::Mat& image, int channel) {
  convertToThreeChannels(image);
  cv::Mat one;
  cv::extractChannel(image, one, channel);
  becomeGray(image, std::move(one));
}

}  // namespace

ImageFilterPrompt imageFilterPrompt(int id) {
  const PromptRow* row = findPromptRow(id);
  if (!row || row->answer == Answer::None) return {};
  return {row->prompt, row->defaultText};
}

bool isImageFilterId(int id) { return findPromptRow(id) != nullptr; }

ImageFilterValue parseImageFilterAnswer(int id, const std::string& answer) {
  ImageFilterValue v;
  const PromptRow* row = findPromptRow(id);
  if (!row) return v;
  switch (row->answer) {
    case Answer::None:
      v.accepted = true;
      return v;
    case Answer::Size: {
      const std::vector<std::string> words = splitWords(answer);
      if (words.size() < 2) return v;
      if (!isPositiveNumber(words[0].c_str()) || !isPositiveNumber(words[1].c_str())) return v;
      // A side past what an int holds counts as the largest one (the room then refuses it).
      const auto side = [](const std::string& word) {
        return static_cast<int>(std::min<long long>(std::strtoll(word.c_str(), nullptr, 10), INT_MAX));
      };
      v.width = side(words[0]);
      v.height = side(words[1]);
      v.accepted = v.width > 1 && v.height > 1;
      return v;
    }
    case Answer::Decimal:
      if (!isPositiveNumber(answer.c_str())) return v;
      v.value = std::atof(answer.c_str());
      v.accepted = v.value >= row->low && v.value < row->high;
      return v;
    case Answer::Integer: {
      if (!isPositiveNumber(answer.c_str())) return v;
      const long n = std::strtol(answer.c_str(), nullptr, 10);
      v.value = static_cast<double>(n);
      v.accepted = n >= row->low && n <= row->high && (!row->odd || n % 2 == 1);
      return v;
    }
  }
  return v;
}

void convertToThreeChannels(cv::Mat& image) {
  if (image.channels() == 1)
    cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
  else if (image.channels() == 4)
    cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
}

namespace {
// The same in place: the picture turned to luma and chroma and back where it is, only the
// luma taken out (the library copies the source of each turn for the time it takes).
void equalizeColorHistogramInPlace(cv::Mat& image) {
  cv::cvtColor(image, image, cv::COLOR_BGR2YCrCb);
  cv::Mat luma;
  cv::extractChannel(image, luma, 0);
  cv::equalizeHist(luma, luma);
  cv::insertChannel(luma, image, 0);
  luma.release();
  cv::cvtColor(image, image, cv::COLOR_YCrCb2BGR);
}
}  // namespace

cv::Mat equalizeColorHistogram(const cv::Mat& image) {
  if (image.channels() < 3) return image;
  cv::Mat result;
  if (image.channels() == 4)
    cv::cvtColor(image, result, cv::COLOR_BGRA2BGR);
  else
    result = image.clone();
  equalizeColorHistogramInPlace(result);
  return result;
}

namespace {

// The memory an operation holds beside the image it starts from, followed step by step as
// runImageOperation takes and gives back its pictures: `now` what is held beyond the start
// (below zero once the start is given back for a smaller picture), `peak` the most.
class OperationMemory {
 public:
  OperationMemory(const cv::Mat& image, cv::Size out)
      : cols_(image.cols),
        rows_(image.rows),
        out_(out),
        channels_(image.channels()),
        sample_(static_cast<long long>(image.elemSize1())),
        image_(bytes(channels_)) {}

  // A picture of the image's size (or of the result's, `atOut`) of `channels` samples of the
  // image's depth, or of `sampleBytes` bytes each.
  double bytes(long long channels, long long sampleBytes = 0, bool atOut = false) const {
    const cv::Size at = atOut ? out_ : cv::Size(cols_, rows_);
    return static_cast<double>(pictureBytes(at.width, at.height, channels, sampleBytes ? sampleBytes : sample_));
  }
  // The picture with a border of n - 1 pixels (a filter's copy of its source with the rows
  // and columns its window reaches past the edges), and n such rows alone.
  double bordered(int n) const {
    return static_cast<double>(pictureBytes(cols_ + n - 1LL, rows_ + n - 1LL, channels_, sample_));
  }
  double borderedRows(int n, long long sampleBytes) const {
    return static_cast<double>(pictureBytes(cols_ + n - 1LL, n, channels_, sampleBytes));
  }

  void take(double bytes) {
    now_ += bytes;
    peak_ = std::max(peak_, now_);
  }
  void give(double bytes) { now_ -= bytes; }
  // The image replaced by a new picture that was taken already: its old pixels go.
  void replaceImage(double bytes) {
    give(image_);
    image_ = bytes;
  }
  // convertToThreeChannels: in place, the library copies the source first, then the image
  // gets three channels and the copy goes.
  void threeChannels() {
    if (channels_ == 3) return;
    const double source = image_;
    take(source);
    replaceImage(0);
    image_ = bytes(3);
    take(image_);
    give(source);
    channels_ = 3;
  }
  // grayOf: the image made three-channel, then its grey picture taken.
  double grey() {
    threeChannels();
    take(bytes(1));
    return bytes(1);
  }
  // becomeGray with the grey picture handed over: the image's pixels go, then the grey
  // picture is made three-channel as above.
  void becomeGrey(double greyBytes) {
    replaceImage(greyBytes);
    channels_ = 1;
    threeChannels();
  }

  int channels() const { return channels_; }
  std::uint64_t peak() const { return toBytes(peak_); }
  // The result's pixels beyond the start's, once the working pictures are gone.
  std::uint64_t growth() const { return toBytes(now_); }

 private:
  static std::uint64_t toBytes(double v) {
    return v <= 0 ? 0 : v >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(v);
  }
  long long cols_, rows_;
  cv::Size out_;
  int channels_;
  long long sample_;
  double image_;  // the image's pixels now
  double now_ = 0, peak_ = 0;
};

// Follows the operation's pictures (runImageOperation's steps, below) on the image.
OperationMemory followOperation(int id, const cv::Mat& image, const ImageFilterValue& value) {
  const cv::Size out = id == kFilterResize ? cv::Size(value.width, value.height) : image.size();
  OperationMemory m(image, out);
  const int n = std::max(1, sizeOf(value));
  const bool floating = image.depth() == CV_32F || image.depth() == CV_64F;
  const double plane = m.bytes(1, 1);  // one byte a pixel
  switch (id) {
    // The 8- and 16-bit Gaussian, and the median, read a bordered copy of the source; the
    // float Gaussian, box filters and erosions keep n bordered rows of wider samples.
    case kFilterGaussian:
      if (floating) {
        m.take(m.borderedRows(n + 1, 4));
      } else {
        m.take(m.bordered(n));
      }
      break;
    case kFilterMedian: m.take(m.bordered(n)); break;
    case kFilterBlur:
    case kFilterErode:
    case kFilterDilate:
    case kFilterBasicErode:
    case kFilterBasicDilate:
    case kFilterOpen:
    case kFilterClose: m.take(m.borderedRows(n, 4)); break;
    // A gradient and the hats keep the opened or eroded picture beside the source; Boundary
    // its eroded copy.
    case kFilterGradient:
    case kFilterBlackHat:
    case kFilterTopHat:
    case kFilterBoundary: m.take(m.bytes(m.channels())); break;
    case kFilterBilateral: {
      m.threeChannels();
      const double result = m.bytes(3);
      m.take(result);
      const int radius = std::max(1, n / 2);
      const double source = static_cast<double>(pictureBytes(image.cols + 2LL * radius, image.rows + 2LL * radius, 3,
                                                             static_cast<long long>(image.elemSize1())));
      m.take(source);
      m.give(source);
      m.replaceImage(result);
      break;
    }
    case kFilterNegative: m.threeChannels(); break;
    case kFilterDotPatterns: {
      m.threeChannels();
      m.take(plane);  // the discs' mask
      const double dots = m.bytes(3, 1);
      m.take(dots);
      m.replaceImage(dots);
      m.give(plane);
      break;
    }
    // The edge pictures: the grey picture, the two 16-bit derivatives or the Laplacian, and
    // the 8-bit three-channel result.
    case kFilterSobel:
    case kFilterLaplacian: {
      const double grey = m.grey();
      m.take(plane * (id == kFilterSobel ? 4 : 2));
      const double edges = m.bytes(3, 1);
      m.take(edges);
      m.replaceImage(edges);
      m.give(grey + plane * (id == kFilterSobel ? 4 : 2));
      break;
    }
    // Canny in place holds a copy of its source, the two 16-bit derivatives, the map of
    // edge states and the stack of edge pixels: eight planes of a byte at most; the adaptive
    // threshold its blurred mean, its bordered copy and the source's copy, five.
    case kFilterCanny:
    case kFilterAdaptiveThreshold: {
      const double grey = m.grey();
      const double work = plane * (id == kFilterCanny ? 8 : 5);
      m.take(work);
      m.give(work);
      m.becomeGrey(grey);
      break;
    }
    case kFilterBorder:
      // The background model: five Gaussians of a weight, a variance and three means in
      // floats for each pixel, the count of those in use and the mask.
      m.threeChannels();
      m.take(plane * 102);
      break;
    case kFilterContours: {
      // The edges; while they are found and drawn, the library's copy of them and the
      // points of the contours (8 bytes each, every pixel at worst) held twice while their
      // lists grow.
      const double grey = m.grey();
      m.take(plane);
      m.take(plane * 18);
      m.give(plane * 18);
      m.becomeGrey(plane);
      m.give(grey);
      break;
    }
    case kFilterToGray: m.becomeGrey(m.grey()); break;
    case kFilterEqualizeRgb:
      // Turned to luma and chroma and back in place (the library copies the source each
      // time), the luma taken out and put back.
      m.threeChannels();
      m.take(m.bytes(3));
      m.give(m.bytes(3));
      m.take(m.bytes(1));
      m.give(m.bytes(1));
      m.take(m.bytes(3));
      m.give(m.bytes(3));
      break;
    case kFilterEqualizeGray:
    case kFilterGrayEmboss: {
      const double grey = m.grey();  // equalised or embossed in place
      m.becomeGrey(grey);
      break;
    }
    case kFilterSplitRed:
    case kFilterSplitGreen:
    case kFilterSplitBlue: {
      m.threeChannels();
      const double one = m.bytes(1);
      m.take(one);
      m.becomeGrey(one);
      break;
    }
    case kFilterResize: {
      const double resized = m.bytes(image.channels(), 0, true);
      m.take(resized);
      m.replaceImage(resized);
      break;
    }
    // In place, a row at a time: the flips, the kernels, contrast and brightness.
    default: break;
  }
  return m;
}

}  // namespace

std::uint64_t imageOperationBytes(int id, const cv::Mat& image, const ImageFilterValue& value) {
  if (!findPromptRow(id) || image.empty()) return 0;
  return followOperation(id, image, value).peak();
}

std::uint64_t imageResultGrowth(int id, const cv::Mat& image, const ImageFilterValue& value) {
  if (!findPromptRow(id) || image.empty()) return 0;
  return followOperation(id, image, value).growth();
}

void runImageOperation(int id, cv::Mat& image, const ImageFilterValue& value) {
  const int n = sizeOf(value);
  switch (id) {
    case kFilterGaussian: cv::GaussianBlur(image, image, cv::Size(n, n), 0, 0, cv::BORDER_REPLICATE); break;
    case kFilterMedian: cv::medianBlur(image, image, n); break;
    case kFilterBlur: cv::blur(image, image, cv::Size(n, n), cv::Point(-1, -1), cv::BORDER_REPLICATE); break;
    case kFilterBilateral: {
      convertToThreeChannels(image);
      cv::Mat out;
      cv::bilateralFilter(image, out, n, 2.0 * n, n / 2);
      image = std::move(out);
      break;
    }
    case kFilterGradient: morphology(image, cv::MORPH_GRADIENT, cv::MORPH_ELLIPSE, n); break;
    case kFilterBlackHat: morphology(image, cv::MORPH_BLACKHAT, cv::MORPH_RECT, n); break;
    case kFilterTopHat: morphology(image, cv::MORPH_TOPHAT, cv::MORPH_RECT, n); break;
    case kFilterOpen: morphology(image, cv::MORPH_OPEN, cv::MORPH_CROSS, n); break;
    case kFilterClose: morphology(image, cv::MORPH_CLOSE, cv::MORPH_CROSS, n); break;
    case kFilterErode: {
      const cv::Point anchor(3, 3);
      cv::erode(image, image, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(n, n), anchor), anchor, 1,
                cv::BORDER_REPLICATE);
      break;
    }
    case kFilterDilate: {
      const cv::Point anchor(3, 3);
      cv::dilate(image, image, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n), anchor), anchor, 1,
                 cv::BORDER_REPLICATE);
      break;
    }
    case kFilterBasicErode: cv::erode(image, image, cv::Mat(), cv::Point(-1, -1), n, cv::BORDER_REPLICATE); break;
    case kFilterBasicDilate: cv::dilate(image, image, cv::Mat(), cv::Point(-1, -1), n, cv::BORDER_REPLICATE); break;
    case kFilterNegative:
      convertToThreeChannels(image);
      cv::bitwise_not(image, image);
      break;
    case kFilterDotPatterns: dotPatterns(image, n); break;
    case kFilterBoundary: boundaryExtraction(image, n); break;
    case kFilterSobel: sobelEdges(image, n); break;
    case kFilterLaplacian: laplacianEdges(image, n); break;
    case kFilterCanny: {
      cv::Mat gray = grayOf(image);
      cv::Canny(gray, gray, 50, 150, n);
      becomeGray(image, std::move(gray));
      break;
    }
    case kFilterAdaptiveThreshold: {
      cv::Mat gray = grayOf(image);
      cv::adaptiveThreshold(gray, gray, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, n, 5);
      becomeGray(image, std::move(gray));
      break;
    }
    case kFilterBorder: borderOutline(image); break;
    case kFilterContours: extractContours(image, n); break;
    case kFilterLightSharpness: applyKernel(image, kLightSharpness, 3, 0); break;
    case kFilterHardSharpness: applyKernel(image, kHardSharpness, 3, 0); break;
    case kFilterLightEmboss: applyKernel(image, kEmboss3, 3, 128); break;
    case kFilterHardEmboss: applyKernel(image, kEmboss5, 5, 128); break;
    case kFilterGrayEmboss: {
      cv::Mat gray = grayOf(image);
      applyKernel(gray, kEmboss3, 3, 128);
      becomeGray(image, std::move(gray));
      break;
    }
    case kFilterContrast: image.convertTo(image, -1, value.value, 0); break;
    case kFilterBrightness: cv::add(image, cv::Scalar(n, n, n, 0), image); break;
    case kFilterToGray: becomeGray(image, grayOf(image)); break;
    case kFilterEqualizeRgb:
      convertToThreeChannels(image);
      equalizeColorHistogramInPlace(image);
      break;
    case kFilterEqualizeGray: {
      cv::Mat gray = grayOf(image);
      cv::equalizeHist(gray, gray);
      becomeGray(image, std::move(gray));
      break;
    }
    case kFilterSplitRed: splitChannel(image, 2); break;
    case kFilterSplitGreen: splitChannel(image, 1); break;
    case kFilterSplitBlue: splitChannel(image, 0); break;
    // Horizontal mirrors the picture left to right, Vertical turns it upside down.
    case kFilterFlipHorizontal: cv::flip(image, image, 1); break;
    case kFilterFlipVertical: cv::flip(image, image, 0); break;
    case kFilterResize: {
      cv::Mat out;
      cv::resize(image, out, cv::Size(value.width, value.height), 0, 0, cv::INTER_NEAREST);
      image = std::move(out);
      break;
    }
    default: break;
  }
}

// ---- Paths ------------------------------------------------------------------------------

bool isImageFilePath(const std::string& path) {
  static const char* const kExtensions[] = {"jpg", "jpeg", "jpe", "jp2", "bmp", "png", "tif",
                                            "tiff", "pgm", "ppm", "pbm", "sr", "ras", "dib"};
  for (const char* ext : kExtensions) {
    const size_t n = std::char_traits<char>::length(ext);
    if (path.size() < n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i)
      same = std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) == ext[i];
    if (same) return true;
  }
  return false;
}

bool isImageFilePath() { return !gCurrentFilePath.empty() && isImageFilePath(gCurrentFilePath); }

// ---- The dispatcher and the commands ----------------------------------------------------

namespace {

// The current file read again; a file that is no longer one, or no longer fits, says so.
cv::Mat loadCurrentFile() {
  std::string refusal;
  cv::Mat image = readImageFile(gCurrentFilePath, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION, &refusal);
  if (!refusal.empty()) platform::showMessage(refusalCaption(refusal), refusal, platform::MessageIcon::Error);
  return image;
}

// The model texture of a picture of this size and depth, as the view uploads it; none
// when the driver takes no texture of its size.
std::uint64_t modelTextureBytes(const cv::Mat& image, cv::Size size) {
  const int limit = gImageTextureCalls.maxTextureSize ? gImageTextureCalls.maxTextureSize() : 0;
  if (!gImageTextureCalls.replaceModelTexture || (limit > 0 && (size.width > limit || size.height > limit))) return 0;
  // The driver's copy, unless the texture shown takes the picture in its own storage; the
  // 8-bit copy of a deeper picture either way.
  const bool inPlace = gImageTextureCalls.modelTextureTakes &&
                       gImageTextureCalls.modelTextureTakes(size.width, size.height, image.channels());
  return saturatingAdd(inPlace ? 0 : pictureBytes(size.width, size.height, 4, 1),
                       image.depth() != CV_8U ? pictureBytes(size.width, size.height, image.channels(), 1) : 0);
}

// Shows the memory box unless `bytes` fit.
bool roomOrBox(const std::string& what, std::uint64_t bytes, const char* kept) {
  if (roomForPictureBytes(bytes)) return true;
  const std::string text = pictureRoomRefusal(what, bytes, kept);
  platform::showMessage(refusalCaption(text), text, platform::MessageIcon::Error);
  return false;
}

std::string sizeWords(cv::Size size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

void keepAsCurrentImage(const cv::Mat& image) {
  cv::Mat* copy = new cv::Mat(image);
  delete gCurrentImage;
  gCurrentImage = copy;
}

void showAsModelTexture(const cv::Mat& image) {
  if (gImageTextureCalls.replaceModelTexture) gImageTextureCalls.replaceModelTexture(image);
}

}  // namespace

void applyImageFilter(int id) {
  if (!isImageFilePath() || !isImageFilterId(id)) return;
  cv::Mat image = loadCurrentFile();
  if (image.empty()) return;
  // The filters take grey, colour and colour with alpha; grey with alpha gets words, not a
  // silent nothing.
  if (image.channels() == 2) {
    platform::showMessage("Warning",
                          platform::shownPath(gCurrentFilePath) + " holds " + pixelTypeWords(image.type()) +
                              " (grey with alpha); the 2D image filters work on grey and colour images.",
                          platform::MessageIcon::Information);
    return;
  }
  const int limit = gImageTextureCalls.maxTextureSize ? gImageTextureCalls.maxTextureSize() : 0;
  if (limit > 0 && image.cols > limit && image.rows > limit) return;

  ImageFilterValue value;
  const ImageFilterPrompt prompt = imageFilterPrompt(id);
  if (prompt.prompt) {
    const std::optional<std::string> answer = platform::askText(prompt.prompt, prompt.defaultText);
    if (!answer) return;
    value = parseImageFilterAnswer(id, *answer);
  } else {
    value.accepted = true;
  }
  // A refused answer runs nothing; the current image and the view keep showing the same.
  if (!value.accepted) return;
  // The working pictures and the result, its texture and, for a new size, its grid are
  // asked for before the operation runs.
  // The working pictures are gone before the texture is made: the operation's peak, or its
  // result's growth with the texture (and for a new size the grid), whichever is more.
  const cv::Size out = id == kFilterResize ? cv::Size(value.width, value.height) : image.size();
  const std::uint64_t texture = modelTextureBytes(image, out);
  std::uint64_t after = saturatingAdd(imageResultGrowth(id, image, value), texture);
  if (id == kFilterResize) after = saturatingAdd(after, imageGridBytes(out.width, out.height, imageGridStep()));
  const std::uint64_t asked = std::max(imageOperationBytes(id, image, value), after);
  const std::string withTexture = texture > 0 ? " and its texture," : ",";
  if (!roomOrBox(id == kFilterResize ? "The image resized to " + sizeWords(out) + ", with its grid" + withTexture
                                     : "This filter on the " + sizeWords(out) + " image, with its working copies" +
                                           withTexture,
                 asked, "the image shown is kept"))
    return;

  try {
    runImageOperation(id, image, value);
  } catch (const std::exception& e) {
    consoleText(e.what());
    platform::showMessage("Warning", kImageFilterErrorText, platform::MessageIcon::Information);
    return;
  }
  if (id == kFilterResize) rebuildImageGridMesh(image);
  showAsModelTexture(image);
  delete gCurrentImage;
  gCurrentImage = new cv::Mat(std::move(image));
}

void saveFilteredImage() {
  if (!isImageFilePath() || !gCurrentImage || gCurrentImage->empty()) return;
  const std::string& path = gCurrentFilePath;
  const platform::MessageAnswer answer = platform::showMessage(
      "Warning", "Overwrite the file\n" + platform::shownPath(path) + "\nwith the filtered image?",
      platform::MessageIcon::Question, platform::MessageButtons::YesNo);
  if (answer != platform::MessageAnswer::Yes) return;
  bool written = false;
  platform::clearLastWriteError();
  try {
    written = writeImageFile(path, *gCurrentImage);
  } catch (const cv::Exception& e) {
    consoleText(e.what());
  }
  if (written)
    platform::showMessage("Done", platform::withSaveNote("The filtered image was saved to\n" + platform::shownPath(path)),
                          platform::MessageIcon::Information);
  else
    platform::showMessage(
        "Error",
        platform::withWriteError("The filtered image could not be written to\n" + platform::shownPath(path),
                                 platform::lastWriteError()),
        platform::MessageIcon::Error);
}

void revertToOriginalImage() {
  if (!isImageFilePath()) return;
  cv::Mat image = loadCurrentFile();
  if (image.empty()) return;
  if (!roomOrBox("The texture of the " + sizeWords(image.size()) + " image", modelTextureBytes(image, image.size()),
                 "the image shown is kept"))
    return;
  keepAsCurrentImage(image);
  showAsModelTexture(image);
}

void setImageAsBackground() {
  if (!isImageFilePath() || !gCurrentImage || gCurrentImage->empty()) return;
  // Its 8-bit rows flipped, and the driver's texture.
  if (gImageTextureCalls.replaceBackgroundTexture &&
      !roomOrBox("The background of the " + sizeWords(gCurrentImage->size()) + " image",
                 textureUploadBytes(*gCurrentImage, 1, false), "the background shown is kept"))
    return;
  if (gImageTextureCalls.replaceBackgroundTexture) gImageTextureCalls.replaceBackgroundTexture(*gCurrentImage);
}

void unloadBackgroundImage() {
  if (gImageTextureCalls.dropBackgroundTexture) gImageTextureCalls.dropBackgroundTexture();
}

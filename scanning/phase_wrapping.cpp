// Phase wrapping of 3-, 4- and 5-step sequences, one pass over the pixels.
#include "scanning/phase_wrapping.h"

#include "core/parallel.h"
#include "platform/platform.h"
#include "scanning/phase_maps.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Divides radians into cycles. When y is 0 and x is negative, atan2 gives the float nearest pi,
// and this divisor is exactly twice that, so the phase comes out as exactly 0.5.
constexpr float kTwoPi = 6.2831855f;

std::string sizeText(const cv::Mat& m) { return std::to_string(m.cols) + " x " + std::to_string(m.rows); }

// Intensity of every possible byte, computed once.
struct ByteIntensities {
  float value[256];
  ByteIntensities() {
    // The division is done in double and then narrowed, just as StepRow does for float images, so
    // a byte of 51 and a float of 51.0 give the same intensity (0.2) bit for bit. Changing one of
    // the two expressions alone would make the result depend on the image type.
    for (int b = 0; b < 256; ++b) value[b] = static_cast<float>(b / 255.0);
  }
};
const ByteIntensities kByteIntensity;

// Reads the intensity of pixel c of one row of a step image.
struct StepRow {
  // One of the two pointers is set, according to the image's type, and it holds for a single row:
  // wrapChecked makes a new StepRow for each row.
  const unsigned char* bytes = nullptr;
  const float* floats = nullptr;
  float operator[](int c) const {
    return bytes ? kByteIntensity.value[bytes[c]] : static_cast<float>(floats[c] / 255.0);
  }
};

struct PixelResult {
  float phase;
  unsigned char range;
  unsigned char poorlyModulated;
};

// Numerator y and denominator x of the phase, range measure A, and the fringe amplitude
// and mean intensity whose ratio is the visibility. For 3 and 4 steps the plain mean is
// balanced; the 5-step set repeats its first shift in the last image, so the first and
// last images count half.
PixelResult wrapPixel(int steps, const float* I, const WrapSettings& s) {
  float y, x, a, amplitude, mean;
  // With intensities m + A cos(phase + shift) and shifts of -120, 0 and +120 degrees, y is 3A sin
  // and x is 3A cos, hence the division by 3. For 0.5, 0.8, 0.5: y = 0, x = 0.6, amplitude 0.2,
  // mean 0.6, visibility 1/3, which is below the default threshold of 0.5.
  if (steps == 3) {
    y = static_cast<float>(1.7320508f * (I[0] - I[2]));
    x = 2.0f * I[1] - I[0] - I[2];
    a = std::max({I[0], I[1], I[2]}) - std::min({I[0], I[1], I[2]});
    amplitude = std::sqrt(y * y + x * x) / 3.0f;
    mean = (I[0] + I[1] + I[2]) / 3.0f;
  } else if (steps == 4) {
    // Opposite images differ by twice the sinusoid, so the mean cancels and half the root is the
    // amplitude. For 0.6, 0.2, 0.2, 0.6: y = x = 0.4, phase 0.125 cycles, amplitude about 0.283,
    // mean 0.4, visibility about 0.71.
    y = I[3] - I[1];
    x = I[0] - I[2];
    a = 0.5f * std::sqrt(y * y + x * x);
    amplitude = a;
    mean = (I[0] + I[1] + I[2] + I[3]) / 4.0f;
  } else {
    // Here y and x are 4A sin and 4A cos, so the root over 4 is the amplitude and 1.5 times the
    // root is 6A. A plain mean of the five images would be off by a fifth of A cos(phase), as the
    // first shift would count twice.
    y = 2.0f * (I[3] - I[1]);
    x = I[0] + I[4] - 2.0f * I[2];
    a = 1.5f * std::sqrt(y * y + x * x);
    amplitude = std::sqrt(y * y + x * x) / 4.0f;
    mean = (0.5f * I[0] + I[1] + I[2] + I[3] + 0.5f * I[4]) / 4.0f;
  }
  PixelResult r;
  // atan2 needs no stand-in for a zero denominator; without any contrast the phase is 0.
  r.phase = (x == 0.0f && y == 0.0f) ? 0.0f : std::atan2(y, x) / kTwoPi;
  // No light at all has no fringes: poorly modulated, not perfect.
  const float visibility = mean > 0.0f ? amplitude / mean : 0.0f;
  // The two masks have opposite senses: 1 is bad here and good in the range mask. Both comparisons
  // are strict, so a visibility equal to the threshold passes, while a range measure equal to its
  // threshold does not. A NaN intensity makes the mean NaN, which fails the test above and counts
  // as visibility 0.
  r.poorlyModulated = visibility < s.modulationThreshold ? 1 : 0;
  r.range = a > s.rangeThreshold ? 1 : 0;
  return r;
}

// Weight of each image in the mean colour (the 5-step ends halve, as for the mean intensity).
void colourWeights(int steps, double* w) {
  for (int i = 0; i < steps; ++i) w[i] = 1.0 / steps;
  if (steps == 5) {
    for (int i = 0; i < 5; ++i) w[i] = 0.25;
    // The weights still add up to 1 (2 x 0.125 + 3 x 0.25), so a colour that is the same in all
    // five images keeps its value.
    w[0] = w[4] = 0.125;
  }
}

// A null pointer and a map not yet allocated count alike, so optional outputs can point at global
// maps that may be empty.
bool given(const cv::Mat* m) { return m && !m->empty(); }

// Checks a sequence and the maps it is written to; empty text when all is well.
std::string checkSequence(const std::vector<cv::Mat>& steps, const std::vector<cv::Mat>& colors,
                          const WrapSettings& settings, const WrapOutputs& out, bool& withColor) {
  const int n = static_cast<int>(steps.size());
  // Must come first: steps[0] is read below, and the per-pixel arrays of wrapChecked hold five
  // entries.
  if (n < 3 || n > 5) return "Phase wrapping needs 3, 4 or 5 step images, not " + std::to_string(n) + ".";
  for (int i = 0; i < n; ++i) {
    const cv::Mat& m = steps[i];
    const std::string name = "Step image " + std::to_string(i + 1);
    if (m.empty()) return name + " is missing.";
    // The type is judged image by image, so one sequence may mix 8-bit and float images.
    if (m.type() != CV_8UC1 && m.type() != CV_32FC1) return name + " is not a one-channel 8-bit or float image.";
    if (m.size() != steps[0].size())
      return name + " is " + sizeText(m) + " pixels but step image 1 is " + sizeText(steps[0]) +
             ": all images of a sequence must have one size.";
  }
  const cv::Mat& first = steps[0];
  if (!given(out.phase) || !given(out.rangeMask) || !given(out.modulationMask))
    return "The phase maps are not allocated.";
  struct Map {
    const cv::Mat* m;
    int type;
  } maps[] = {{out.phase, CV_32FC1},     {out.rangeMask, CV_8UC1},          {out.modulationMask, CV_8UC1},
              {out.colorMap, CV_32FC3},  {out.phaseCopy, CV_32FC1},         {out.rangeMaskCopy, CV_8UC1},
              {out.modulationMaskCopy, CV_8UC1}};
  for (const Map& map : maps) {
    // Only the optional maps can be skipped here; the three required ones were tested above.
    if (!given(map.m)) continue;
    if (map.m->size() != first.size())
      return "The images are " + sizeText(first) + " pixels but the phase maps were made for " + sizeText(*map.m) +
             " pixels: object and reference images must have one size.";
    // A view with gaps between its rows is refused here too, with the same text.
    if (map.m->type() != map.type || !map.m->isContinuous()) return "A phase map has the wrong element type.";
  }
  // The first colour image alone decides: if it is empty, later ones are ignored; if it is there,
  // the checks below demand one for every step. Returns above this line leave withColor as the
  // caller set it.
  withColor = given(out.colorMap) && !colors.empty() && !colors[0].empty();
  if (withColor) {
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // divisors.
    if (!(settings.colorDivisor > 0.0f)) return "The colour divisor must be a positive number.";
    if (static_cast<int>(colors.size()) < n) return "The sequence has fewer colour images than step images.";
    for (int i = 0; i < n; ++i) {
      const std::string name = "Colour image " + std::to_string(i + 1);
      if (colors[i].empty()) return name + " is missing.";
      if (colors[i].type() != CV_8UC3) return name + " is not an 8-bit three-channel image.";
      if (colors[i].size() != first.size())
        return name + " is " + sizeText(colors[i]) + " pixels but the step images are " + sizeText(first) + ".";
    }
  }
  return {};
}

// Checks nothing itself: call it only after checkSequence accepted the same arguments, with the
// withColor it returned. When withColor is false, colors is not read and may be empty.
void wrapChecked(const std::vector<cv::Mat>& steps, const std::vector<cv::Mat>& colors, bool withColor,
                 const WrapSettings& s, const WrapOutputs& out) {
  const int n = static_cast<int>(steps.size());
  const int rows = steps[0].rows, cols = steps[0].cols;
  // About 16384 pixels to a range: 640 columns give 25 rows. Wider images would give 0, which is
  // raised to 1. The division relies on empty images having been refused.
  const long long minRows = std::max(1, 16384 / cols);
  double weight[5];
  colourWeights(n, weight);
  // Each call keeps its own buffers and writes only the rows of its range, so ranges share no
  // written data and need no lock.
  forEachRange(rows, minRows, [&](int, long long firstRow, long long lastRow) {
    StepRow in[5];
    const cv::Vec3b* color[5] = {};
    float I[5];
    for (int r = static_cast<int>(firstRow); r < lastRow; ++r) {
      for (int i = 0; i < n; ++i) {
        in[i] = steps[i].type() == CV_8UC1 ? StepRow{steps[i].ptr<unsigned char>(r), nullptr}
                                           : StepRow{nullptr, steps[i].ptr<float>(r)};
        if (withColor) color[i] = colors[i].ptr<cv::Vec3b>(r);
      }
      float* phase = out.phase->ptr<float>(r);
      unsigned char* range = out.rangeMask->ptr<unsigned char>(r);
      unsigned char* modulation = out.modulationMask->ptr<unsigned char>(r);
      for (int c = 0; c < cols; ++c) {
        for (int i = 0; i < n; ++i) I[i] = in[i][c];
        const PixelResult p = wrapPixel(n, I, s);
        modulation[c] = p.poorlyModulated;
        range[c] = p.range;
        phase[c] = p.phase;
      }
      // The copies are taken from the finished row, not computed again, so they match the main
      // maps exactly.
      if (given(out.phaseCopy)) std::copy(phase, phase + cols, out.phaseCopy->ptr<float>(r));
      if (given(out.rangeMaskCopy)) std::copy(range, range + cols, out.rangeMaskCopy->ptr<unsigned char>(r));
      if (given(out.modulationMaskCopy))
        std::copy(modulation, modulation + cols, out.modulationMaskCopy->ptr<unsigned char>(r));
      // Ends the row, so anything needed without colour must stand above this line.
      if (!withColor) continue;
      cv::Vec3f* mean = out.colorMap->ptr<cv::Vec3f>(r);
      for (int c = 0; c < cols; ++c) {
        double sum[3] = {0, 0, 0};  // B, G, R
        for (int i = 0; i < n; ++i)
          for (int ch = 0; ch < 3; ++ch) sum[ch] += weight[i] * static_cast<float>(color[i][c][ch] / s.colorDivisor);
        // The channels are turned from B, G, R to R, G, B. With a divisor of 128, constant bytes
        // 64, 128, 192 become 1.5, 1.0, 0.5.
        mean[c] = cv::Vec3f(static_cast<float>(sum[2]), static_cast<float>(sum[1]), static_cast<float>(sum[0]));
      }
    }
  });
}

}  // namespace

// Fields in order: phase, range mask, modulation mask, colour map, and the three copies.
WrapOutputs objectWrapOutputs() {
  return {&gObjectPhase,      &gObjectRangeMask,        &gObjectModulationMask,        &gColorMap,
          &gWrappedObjectPhase, &gWrappedObjectRangeMask, &gWrappedObjectModulationMask};
}

WrapOutputs referenceWrapOutputs() {
  // The last two fields are left out and stay null, so the reference masks get no copies.
  return {&gReferencePhase, &gReferenceRangeMask, &gReferenceModulationMask, nullptr, &gWrappedReferencePhase};
}

// The common path of the 3-, 4- and 5-step calls: checkSequence judges everything first and
// settles whether colour is made, then wrapChecked writes. No map is touched before the whole
// check has passed.
ReadResult wrapPhaseSequence(const std::vector<cv::Mat>& steps, const std::vector<cv::Mat>& colors,
                             const WrapSettings& settings, const WrapOutputs& out) {
  bool withColor = false;
  const std::string problem = checkSequence(steps, colors, settings, out, withColor);
  if (!problem.empty()) return ReadResult::failure(problem);
  wrapChecked(steps, colors, withColor, settings, out);
  return ReadResult::success();
}

ReadResult wrapPhase3Step(const cv::Mat& i1, const cv::Mat& i2, const cv::Mat& i3, const cv::Mat& c1,
                          const cv::Mat& c2, const cv::Mat& c3, const WrapSettings& settings,
                          const WrapOutputs& out) {
  // The lists hold cv::Mat headers that share the callers' pixels, so no image is copied. An empty
  // c1 means no colour map.
  return wrapPhaseSequence({i1, i2, i3}, {c1, c2, c3}, settings, out);
}

ReadResult wrapPhase4Step(const cv::Mat& i1, const cv::Mat& i2, const cv::Mat& i3, const cv::Mat& i4,
                          const cv::Mat& c1, const cv::Mat& c2, const cv::Mat& c3, const cv::Mat& c4,
                          const WrapSettings& settings, const WrapOutputs& out) {
  return wrapPhaseSequence({i1, i2, i3, i4}, {c1, c2, c3, c4}, settings, out);
}

ReadResult wrapPhase5Step(const std::vector<cv::Mat>& steps, const std::vector<cv::Mat>& colors,
                          const WrapSettings& settings, const WrapOutputs& out) {
  // The list could have any length, and three or four images would otherwise be wrapped with the
  // formulas for their own count.
  if (steps.size() != 5) return ReadResult::failure("5-step wrapping needs five step images.");
  return wrapPhaseSequence(steps, colors, settings, out);
}

ReadResult wrapVirtualPhase4Step(const WrapSettings& settings) {
  const std::vector<cv::Mat> object(gPatternImages, gPatternImages + 4);
  const std::vector<cv::Mat> colors(gVirtualColorCaptures, gVirtualColorCaptures + 4);
  const std::vector<cv::Mat> reference(gVirtualGrayCaptures, gVirtualGrayCaptures + 4);
  bool objectColor = false, referenceColor = false;
  std::string problem = checkSequence(object, colors, settings, objectWrapOutputs(), objectColor);
  // Compared here so the message names both sequences. An empty first reference image is left to
  // checkSequence, which reports it as missing; the other reference images are compared with the
  // first there.
  if (problem.empty() && !reference[0].empty() && reference[0].size() != object[0].size())
    problem = "The reference images are " + sizeText(reference[0]) + " pixels but the object images are " +
              sizeText(object[0]) + ".";
  if (problem.empty()) problem = checkSequence(reference, {}, settings, referenceWrapOutputs(), referenceColor);
  if (!problem.empty()) return ReadResult::failure(problem);
  // Writing starts only now, so a refused reference sequence cannot leave new object maps beside
  // old reference maps.
  wrapChecked(object, colors, objectColor, settings, objectWrapOutputs());
  wrapChecked(reference, {}, false, settings, referenceWrapOutputs());
  return ReadResult::success();
}

bool reportScanResult(const ReadResult& result) {
  if (!result.ok) platform::showMessage("Error", result.message, platform::MessageIcon::Error);
  return result.ok;
}

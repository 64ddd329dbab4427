// Sinusoidal fringe patterns.
#include "scanning/fringe_patterns.h"
#include "platform/shown_bytes.h"

#include "platform/platform.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_views.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>

// Computes the sets of phase-shifted fringe images and prepares them for saving. The set lives in
// the shared gPatternImages slots. gPatternType, changed by selectPatternType, picks the direction
// and the number of steps; generateFringePatterns then checks the memory, allocates and fills the
// slots, and savePatterns writes out whatever the slots hold. The settings of the last finished
// set are kept apart from the caller's, so they go on describing the images even when newer
// settings are refused.
int gPatternType = 2;
// Becomes 1 once a set is complete. A later call that fails does not set it back.
int gPatternsGenerated = 0;

const char* const kPatternsMissingText = "Ops! Sinusoidal Patterns are not generated yet!";

namespace {

constexpr double kPi = 3.14159265358979323846;
// 2 pi as the single-precision value the phase step is made from.
constexpr double kTwoPiFloat = 6.2831854820251465;

// Indexed by steps - 3, so a row in the type table may only have 3, 4 or 5 steps.
bool (*const kAllocators[])(int, int) = {allocatePatternImages3, allocatePatternImages4, allocatePatternImages5};

PatternSettings gGeneratedSettings;

}  // namespace

const std::vector<PatternTypeRow>& patternTypeRows() {
  // Built once and never changed, so the row pointers handed out by patternTypeRow stay valid for
  // the whole run.
  static const std::vector<PatternTypeRow> rows = {
      {1, "Vertical 3-Step", 3, true},    {2, "Vertical 4-Step", 4, true},    {3, "Vertical 5-Step", 5, true},
      {4, "Horizontal 3-Step", 3, false}, {5, "Horizontal 4-Step", 4, false}, {6, "Horizontal 5-Step", 5, false},
  };
  return rows;
}

const PatternTypeRow* patternTypeRow(int type) {
  for (const PatternTypeRow& row : patternTypeRows())
    if (row.type == type) return &row;
  return nullptr;
}

// A null or unknown label returns false and leaves the current type selected.
bool selectPatternType(const char* label) {
  if (!label) return false;
  for (const PatternTypeRow& row : patternTypeRows())
    if (std::strcmp(row.label, label) == 0) {
      gPatternType = row.type;
      return true;
    }
  return false;
}

std::vector<double> patternShifts(int steps) {
  if (steps == 3) {
    const double third = static_cast<float>(2.0 * kPi / 3.0);  // single precision, as the projector set was made
    // Three steps lie 120 degrees apart around zero. The other sets advance by 90 degrees from 0,
    // so the fifth image of a 5-step set is at 360 degrees and repeats the phase of the first.
    return {-third, 0.0, third};
  }
  std::vector<double> shifts;
  for (int k = 0; k < steps; ++k) shifts.push_back(k * kPi / 2.0);
  return shifts;
}

void fillFringePattern(cv::Mat& image, bool vertical, int pitch, int width, int height, double shift,
                       double average, double modulation) {
  // Impossible sizes leave the image untouched; a pitch of 0 would otherwise divide by zero below.
  if (pitch < 1 || width < 1 || height < 1) return;
  image.create(height, width, CV_32FC1);
  // One period, then repeated from the left (or top) edge and cut at the far edge.
  std::vector<float> period(static_cast<size_t>(pitch));
  const double step = kTwoPiFloat / pitch;
  float a = 0.0f;
  // With pitch 4, shift 0, average 100 and modulation 50 the period is 150, 100, 50, 100. The
  // phase is summed in single precision and rounded at each step, so computing it as i * step
  // would change the last bits of the values.
  for (int i = 0; i < pitch; ++i) {
    period[static_cast<size_t>(i)] = static_cast<float>(average + modulation * std::cos(shift + a));
    a = static_cast<float>(a + step);
  }
  if (vertical) {
    float* first = image.ptr<float>(0);
    for (int x = 0; x < width; ++x) first[x] = period[static_cast<size_t>(x % pitch)];
    // Vertical fringes are the same in every row, so the first row is computed and copied down.
    for (int y = 1; y < height; ++y) std::memcpy(image.ptr<float>(y), first, sizeof(float) * static_cast<size_t>(width));
  } else {
    for (int y = 0; y < height; ++y) image.row(y).setTo(period[static_cast<size_t>(y % pitch)]);
  }
}

std::uint64_t patternSetBytes(int steps, long long width, long long height) {
  if (steps <= 0 || width <= 0 || height <= 0) return 0;
  // Multiplied in floating point because the integer product could overflow. Four images of 1920 x
  // 1080 need 33,177,600 bytes; sizes near the 64-bit limit are held at UINT64_MAX, so they read
  // as too large.
  const long double bytes = static_cast<long double>(width) * height * sizeof(float) * steps;
  return bytes >= 1.8e19L ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

bool patternSetFits(int steps, long long width, long long height, std::uint64_t freeBytes) {
  // Needed besides the byte count, which is 0 for such sizes and would fit into any memory.
  if (steps <= 0 || width <= 0 || height <= 0) return false;
  // 46340 x 46340 still passes, 46341 x 46341 does not.
  if (width * height > 0x7fffffffLL) return false;  // every pixel index must fit in an int
  return patternSetBytes(steps, width, height) <= freeBytes;
}

ReadResult generateFringePatterns(const PatternSettings& s) {
  if (s.pitch < 1) return ReadResult::failure("");
  const PatternTypeRow* row = patternTypeRow(gPatternType);
  if (!row) return ReadResult::failure("");
  const platform::MemoryStatus memory = platform::memoryStatus();
  // The virtual figure is preferred; physical memory counts only when the virtual one is 0.
  const std::uint64_t freeBytes = memory.availableVirtual ? memory.availableVirtual : memory.availablePhysical;
  if (!patternSetFits(row->steps, s.width, s.height, freeBytes)) {
    return ReadResult::failure("Patterns of " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                               " pixels are too large: " + std::to_string(row->steps) + " images need " +
                               platform::shownSize(patternSetBytes(row->steps, s.width, s.height)) +
                               ", and this computer has " + platform::shownSize(freeBytes) +
                               " free.\nPlease choose a smaller pattern width or height.");
  }
  // The allocation keeps the previous set when it fails (and says so itself).
  if (!kAllocators[row->steps - 3](s.width, s.height)) return ReadResult::failure("");
  // After a change from 5 steps to 3, slots 3 and 4 would still hold old images, and savePatterns
  // would write them along with the new set.
  for (int k = row->steps; k < kPatternSlots; ++k) gPatternImages[k].release();
  const std::vector<double> shifts = patternShifts(row->steps);
  for (int k = 0; k < row->steps; ++k)
    fillFringePattern(gPatternImages[k], row->vertical, s.pitch, s.width, s.height, shifts[static_cast<size_t>(k)],
                      s.average, s.modulation);
  // Set only after all slots are filled, so the flag and the settings describe a complete set.
  gPatternsGenerated = 1;
  gGeneratedSettings = s;
  return ReadResult::success(std::to_string(row->steps) +
                             "-Step sinusoidal patterns has been generated successfully!");
}

const PatternSettings& generatedPatternSettings() { return gGeneratedSettings; }

bool patternSlotValid(int k) {
  return k >= 0 && k < kPatternSlots && !gPatternImages[k].empty() && gPatternImages[k].data;
}

cv::Mat patternSavePicture(const cv::Mat& pattern) {
  cv::Mat picture;
  if (pattern.empty()) return picture;
  pattern.convertTo(picture, CV_8U);  // rounds and holds to 0 .. 255
  if (picture.channels() == 3) cv::cvtColor(picture, picture, cv::COLOR_RGB2GRAY);
  return picture;
}

ReadResult savePatterns(const std::string& base, const std::string& extension, std::vector<std::string>* written) {
  // The smallest set has three images, so the first three slots must be filled before anything is
  // written.
  if (!patternSlotValid(0) || !patternSlotValid(1) || !patternSlotValid(2))
    return ReadResult::failure(kPatternsMissingText);
  // Each entry holds a function, not a picture: the 8-bit copy is made from the slot when the
  // function is called. With base "fringe" and extension "png", slot 0 goes to fringe0.png.
  std::vector<ImageToWrite> images;
  for (int k = 0; k < kPatternSlots; ++k)
    if (patternSlotValid(k))
      images.push_back({base + std::to_string(k) + "." + extension, [k] { return patternSavePicture(gPatternImages[k]); }});
  return writeImageFiles(images, "These pattern files could not be written:", written);
}

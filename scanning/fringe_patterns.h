// Sinusoidal fringe patterns: three, four or five phase-shifted images of vertical or
// horizontal stripes for the projector, and their saving as numbered 8-bit grey files.
// Writes gPatternImages (scanning/phase_maps.h), gPatternType and gPatternsGenerated.
#pragma once

#include "core/read_result.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <string>
#include <vector>

// One entry of the "Sin Patterns" choice.
struct PatternTypeRow {
  int type;           // the value of gPatternType
  const char* label;  // the choice's item text
  int steps;          // images in the set
  bool vertical;      // vertical stripes: the intensity varies along x
};
// The six pattern sets, types 1 .. 6.
const std::vector<PatternTypeRow>& patternTypeRows();
// The row of a type, or null for a type that names none.
const PatternTypeRow* patternTypeRow(int type);
// Sets gPatternType from an item text; false (and nothing changed) when it names none.
bool selectPatternType(const char* label);

extern int gPatternType;        // 2: "Vertical 4-Step"
extern int gPatternsGenerated;  // 1 once a set was generated (the virtual scanner clears it)

// The phase shifts, in radians, of the images of a set of 3, 4 or 5 steps.
std::vector<double> patternShifts(int steps);

// Fills image (made CV_32FC1 of height x width) with average + modulation x cos(shift + a)
// where a advances by 2 pi / pitch per pixel along x (vertical) or y (horizontal) and
// starts again every pitch pixels. Values are not clamped.
void fillFringePattern(cv::Mat& image, bool vertical, int pitch, int width, int height, double shift,
                       double average, double modulation);

struct PatternSettings {
  int pitch = 32;
  int width = 512, height = 512;
  double average = 127.5, modulation = 127.5;
};

// Bytes a set of `steps` float images of width x height needs; whether this machine can
// hold them (the free memory as the system reports it).
std::uint64_t patternSetBytes(int steps, long long width, long long height);
bool patternSetFits(int steps, long long width, long long height, std::uint64_t freeBytes);

// Replaces the pattern set with the gPatternType set at these settings and sets
// gPatternsGenerated. ok carries the text to show on success. A pitch below 1 does
// nothing (ok false, no message). A size this machine cannot hold is refused with a
// message and the previous set kept.
ReadResult generateFringePatterns(const PatternSettings& settings);

// The settings that made the pattern set now in the slots (the dialog's values at its
// last Apply); the start values before any set was made.
const PatternSettings& generatedPatternSettings();

// Whether pattern slot k holds an image with pixels.
bool patternSlotValid(int k);

// The 8-bit grey picture a pattern is saved as: its intensities rounded and held to
// 0 .. 255, so a flat pattern (modulation 0) is saved at its average grey level.
cv::Mat patternSavePicture(const cv::Mat& pattern);

// Writes slots 0, 1, 2 (and 3, 4 when they hold images) as base + k + "." + extension;
// the names written go to written. Without the first three patterns nothing is written
// and the message says so; a file that could not be written is named in the message
// (the others are still written).
ReadResult savePatterns(const std::string& base, const std::string& extension, std::vector<std::string>* written);

// The text shown when the patterns are asked for before any were made.
extern const char* const kPatternsMissingText;

// Pictures of the intermediate maps of a reconstruction (colour map, wrapped and unwrapped
// phases, depth = object minus reference phase) for the image viewer and for "Save All".
// Reads gColorMap, gWrappedObjectPhase, gWrappedReferencePhase, gObjectPhase and
// gReferencePhase (scanning/phase_maps.h); every picture is made from a copy, so viewing
// and saving never change the stored maps.
#pragma once

#include "core/read_result.h"

#include <opencv2/core/mat.hpp>

#include <functional>
#include <string>
#include <vector>

enum class PhaseView { ColorMap, WrappedObject, WrappedReference, UnwrappedObject, UnwrappedReference, Depth };

struct PhaseViewRow {
  PhaseView view;
  const char* title;   // window title before " - KELMAR Image Viewer"
  const char* suffix;  // file name suffix of "Save All"
};
// The six views in the order "Save All" writes them.
const std::vector<PhaseViewRow>& phaseViewRows();
const PhaseViewRow& phaseViewRow(PhaseView view);

// Whether the maps behind the view exist (the depth map needs both phases of one size).
bool phaseViewAvailable(PhaseView view);

// An 8-bit picture of the view: the map's values stretched so that the smallest is 0 and
// the largest 255 (a constant map gives 0 everywhere); the colour map as CV_8UC3 in R, G,
// B, the others CV_8UC1. upsideDown flips the picture (the virtual scanner's views).
// Empty when the view is not available.
cv::Mat phaseViewPicture(PhaseView view, bool upsideDown = false);

// The image types of "Save All" in the order of its file dialog: "bmp", "png", ... "sr".
const std::vector<std::string>& phaseImageExtensions();

// Writes every available view as base + suffix + "." + extension, 8 bits per channel, in
// the order of phaseViewRows(); the names written go to written. Fails, saying which
// files, when an image could not be written (the others are still written).
ReadResult saveAllPhases(const std::string& base, const std::string& extension, std::vector<std::string>* written);

// One image file to write: its path and the 8-bit picture (B, G, R for colour), made only
// when it is written.
struct ImageToWrite {
  std::string path;
  std::function<cv::Mat()> picture;
};
// Writes each image in turn; the paths written go to written. Fails, listing the paths
// that could not be written after failureHeading (the others are still written).
ReadResult writeImageFiles(const std::vector<ImageToWrite>& images, const std::string& failureHeading,
                           std::vector<std::string>* written);

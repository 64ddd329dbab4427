// Offline reconstruction: a numbered sequence of fringe image files (N object images and,
// with reference, the N images of the bare reference plane after them) becomes the phase
// maps: load, optional Gaussian smoothing, wrap, unwrap. And "Start Point Cloud Rendering":
// the model and scan arrays sized for the image grid, the idle conversion switched on.
// Writes gScanGridWidth, gScanGridHeight, the object (and reference) maps of
// scanning/phase_maps.h, the scan flags of scanning/scanning_state.h and, when rendering
// starts, the model arrays.
#pragma once

#include "core/read_result.h"
#include "scanning/phase_wrapping.h"
#include "scanning/scanning_state.h"  // gScanGridWidth, gScanGridHeight

#include <cstdint>
#include <string>
#include <vector>

// The files of a sequence of `count` images named after one of them: the last character
// of the chosen file's name in front of its extension must be a digit; image k has that
// digit replaced by k (count is at most 10). Names that do not end in a digit are refused.
struct SequenceNames {
  std::vector<std::string> paths;
  std::string error;  // empty when the names could be made
};
SequenceNames sequenceNames(const std::string& chosen, int count);

struct OfflineSettings {
  int steps = 3;               // 3, 4 or 5 images per sequence
  bool withReference = false;  // N object images followed by N reference images
  int gaussianSize = 0;        // "GN=": odd sizes smooth every grey image G x G
  WrapSettings wrap;           // colour divisor ("C Intensity"), thresholds
};

// A file dialog's filter for pictures of the given types: first "All Supported Images" with
// every one of them (the entry the dialog opens on), then one entry per type ("png (*.png)").
std::string imageChooserFilter(const std::vector<std::string>& types);
// The filter of the file dialog: the scanning image types, with "jpeg" after "jpg" when
// asked.
std::string offlineImageFilter(bool withJpeg);

// "Ops! 2nd image is missing! ..." for image `index` (0-based within its object or
// reference half) of a sequence.
std::string missingImageText(const OfflineSettings& settings, int index, bool reference);
// "Phase has been wrapped using ..." for the method in gUnwrapMethod.
std::string reconstructionDoneText(const OfflineSettings& settings);

// The memory a reconstruction of pictures of cols x rows holds at its peak: its pictures,
// maps and the unwrapping's work; asked once the first picture is read.
std::uint64_t offlineReconstructionBytes(long long cols, long long rows, const OfflineSettings& settings);

// The work after the file was chosen: names, images (all of the first image's size),
// smoothing, maps, wrapping, unwrapping. Success carries the completion text in its note.
// A refusal (missing or mismatched image, bad name) leaves every map as it was; a failure
// after the maps were made says which step failed. An empty failure message means the
// user has already been told (an allocation message).
ReadResult reconstructOfflineSequence(const std::string& chosen, const OfflineSettings& settings);

// The reconstruction buttons: the scan flags set for an offline scan, a file asked for,
// then reconstructOfflineSequence with its outcome shown ("Done" or "Error"). False when
// cancelled or failed.
bool runOfflineReconstruction(const OfflineSettings& settings);

// "Start Point Cloud Rendering" (without or with reference): nothing before a
// reconstruction of the kind; otherwise the model replaced by empty arrays for the image
// grid, the pixel-to-point table remade, the fringe direction asked (without reference
// only) and the rendering flags set so the idle step converts the phase. False when
// nothing was started.
bool startOfflinePointCloudRendering(bool withReference);

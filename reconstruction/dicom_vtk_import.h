// Opening a DICOM image series as a triangle mesh (an iso-surface of the volume at a
// threshold, its largest connected piece) and a legacy VTK polygon file as a mesh. Both
// replace the model with the result (the old colours go, the camera is reset, the model is
// centred at its barycentre) and leave the model as it was when the file gives nothing.
// Reads and writes the global model (arrays, counts, colours, normals, bounds).
#pragma once

#include "core/read_result.h"

#include <vtkSmartPointer.h>

#include <cstdint>
#include <optional>
#include <string>

class vtkPolyData;

// The box texts of the refusals: a series that gives no surface at the threshold, and a
// file or series that cannot be read (the checks, the reader, the folder).
constexpr const char* kDicomNoSurfaceText =
    "File data doesn't match or incompatible file, or threshold value is too high so that no triangle was "
    "generated.";
constexpr const char* kVtkUnreadableText = "File data doesn't match or incompatible file.";
constexpr const char* kDicomUnreadableText = kVtkUnreadableText;

// The threshold prompt and its start value.
constexpr const char* kDicomThresholdQuestion = "Specify the threshold value for mesh conversion? (Range: 0~10000)";
constexpr const char* kDicomThresholdDefaultText = "128.0";
constexpr float kDicomDefaultThreshold = 128.0f;

// The threshold a typed answer gives: a text isPositiveNumber accepts is read as its
// leading decimal number and used when it lies in [0, 10001); anything else keeps 128
// (a refused text, the empty one too, after isPositiveNumber's own message).
float dicomThresholdFromText(const std::string& text);
// Asks for the threshold; nothing when the prompt is cancelled.
std::optional<float> askDicomThreshold();

// The folder that holds path, read as one series once its files passed the checks.
struct CheckedDicomSeries {
  std::string folder;
  std::uintmax_t bytes = 0;  // of the folder's files
};

// The checks that run before the reader (and before the threshold is asked for): the
// folder that holds path can be read, and every DICOM file in it holds what its header
// announces. A refusal's message starts with kDicomUnreadableText.
ReadResult checkDicomSeries(const char* path, CheckedDicomSeries& series);
// Reads every file of a checked series, contours the volume at the threshold with the
// program's contour filter and installs the largest connected piece. The message of a
// refusal starts with kDicomNoSurfaceText when no surface lies at the threshold, with
// kAllocErrorText when the reader's child was stopped at its memory limit, with
// kDicomUnreadableText otherwise.
ReadResult importDicomSeries(const CheckedDicomSeries& series, float threshold);
// Both of them for the series of path.
ReadResult importDicomAsMesh(const char* path, float threshold);

// Reads a legacy VTK poly data file with every check of importVtkFile, leaving the model
// alone (File > Append reads through it too): the poly data, or null with the refusal in
// refused (its message starts with kVtkUnreadableText, or kAllocErrorText when the reader's
// child was stopped at its memory limit).
vtkSmartPointer<vtkPolyData> readVtkPolyDataFile(const char* path, ReadResult& refused);

// Reads a legacy VTK poly data file and installs it (points without polygons are kept as a
// point model). The message of a refusal starts with kVtkUnreadableText (kAllocErrorText
// when the reader's child was stopped at its memory limit).
ReadResult importVtkFile(const char* path);

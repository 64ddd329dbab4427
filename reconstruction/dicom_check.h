// The check that keeps damaged DICOM files away from VTK's DICOM reader. Only files the
// reader takes for DICOM (the "DICM" mark at byte 128 or at the start, or a file that begins
// with group 0002 or 0008) are walked, element by element as the reader reads them: an
// unrelated file in the folder (a video, an archive) is read no further than its first 132
// bytes.
#pragma once

#include <string>
#include <string_view>

struct DicomFileCheck {
  bool isDicom = false;  // the reader takes the file for DICOM
  std::string problem;   // empty when the reader may take it; otherwise why not
};

// The bytes of one file (all of it, or at least its first 132 bytes when it is no DICOM
// file): a pixel data element shorter than rows x columns x bytes per pixel x samples,
// one cut short by the end of the file, compressed pixel data, a Bits Allocated other than
// 8 or 16 (the only widths the reader fills the image for), elements that run past the end
// and empty elements the reader takes a value from are problems.
DicomFileCheck checkDicomBytes(std::string_view bytes);

// The same for a file; the problem names the file.
DicomFileCheck checkDicomFile(const std::string& path);

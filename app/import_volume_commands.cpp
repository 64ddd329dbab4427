// The open table's rows for ".vtk" and ".dcm": the VTK reader as it is, the DICOM reader
// after the threshold question (a cancelled question ends the open without a box).
#include "app/import_volume_commands.h"

#include "formats/open_dispatch.h"
#include "reconstruction/dicom_vtk_import.h"

namespace {

OpenResult openVtkFile(const char* path, ReadResult& read) {
  read = importVtkFile(path);
  return read ? OpenResult::Loaded : OpenResult::Failed;
}

OpenResult openDicomSeries(const char* path, ReadResult& read) {
  const std::optional<float> threshold = askDicomThreshold();
  if (!threshold) return OpenResult::Cancelled;
  read = importDicomAsMesh(path, *threshold);
  return read ? OpenResult::Loaded : OpenResult::Failed;
}

}  // namespace

void connectVolumeImports() { setVolumeOpenReaders(openVtkFile, openDicomSeries); }

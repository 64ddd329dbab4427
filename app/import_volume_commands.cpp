// The open table's rows for ".vtk" and ".dcm": the VTK reader as it is, the DICOM reader
// after the checks of the series and the threshold question (a cancelled question ends the
// open without a box).
#include "app/import_volume_commands.h"

#include "core/vtk_bridge.h"
#include "formats/append_dispatch.h"
#include "formats/open_dispatch.h"
#include "reconstruction/dicom_vtk_import.h"

#include <vtkPolyData.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

OpenResult openVtkFile(const char* path, ReadResult& read) {
  read = importVtkFile(path);
  return read ? OpenResult::Loaded : OpenResult::Failed;
}

// File > Append of a ".vtk" file: the import's reader, its points and triangles as a part.
PartResult readVtkPart(const std::string& path, StagedMesh& part, std::string& why) {
  ReadResult refused;
  const vtkSmartPointer<vtkPolyData> polyData = readVtkPolyDataFile(path.c_str(), refused);
  if (!polyData) {
    why = refused.message;
    return PartResult::Failed;
  }
  const vtkIdType points = polyData->GetNumberOfPoints();
  const vtkIdType cells = polyData->GetNumberOfPolys();
  if (points > std::numeric_limits<int>::max() / 4 || cells > std::numeric_limits<int>::max() / 4) {
    why = std::string(kVtkUnreadableText) + "\nThe file holds more points or polygons than a model can.";
    return PartResult::Failed;
  }
  part = StagedMesh();
  part.vertices.resize(static_cast<std::size_t>(points));
  // Polygons of more corners become several triangles at most; triangles are counted below.
  std::vector<int> triangles(static_cast<std::size_t>(3 * std::max<vtkIdType>(cells, 0)));
  int pointCount = 0, triangleCount = 0;
  if (!polyDataToMesh(polyData, nullptr, part.vertices.data(), triangles.data(), static_cast<int>(points),
                      static_cast<int>(cells), &pointCount, &triangleCount)) {
    why = std::string(kVtkUnreadableText) + "\nThe points of the file could not be read.";
    return PartResult::Failed;
  }
  part.vertices.resize(static_cast<std::size_t>(pointCount));
  triangles.resize(3 * static_cast<std::size_t>(triangleCount));
  part.triangles = std::move(triangles);
  return PartResult::Read;
}

// A series the checks refuse is refused before the threshold question.
OpenResult openDicomSeries(const char* path, ReadResult& read) {
  CheckedDicomSeries series;
  read = checkDicomSeries(path, series);
  if (!read) return OpenResult::Failed;
  const std::optional<float> threshold = askDicomThreshold();
  if (!threshold) return OpenResult::Cancelled;
  read = importDicomSeries(series, *threshold);
  return read ? OpenResult::Loaded : OpenResult::Failed;
}

}  // namespace

void connectVolumeImports() {
  setVolumeOpenReaders(openVtkFile, openDicomSeries);
  setVtkAppendReader(readVtkPart);
}

// Writing the batch object list (see batch_export.h).
#include "reconstruction/batch_export.h"

#include "core/vtk_bridge.h"
#include "formats/path_utils.h"
#include "formats/text_scan.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "reconstruction/batch_objects.h"

#include <vtkMatrix4x4.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkTransform.h>

// Builds the numbered file names of a batch export, writes one list object as a PTS text file and
// hands out an object's surface as plain arrays. The list is only read: the PTS points come from
// the record's points taken back through its transform, the arrays from the output of its normals
// filter. Both object functions test the index before they touch a record and answer false on
// failure.
std::string batchExportPath(const std::string& base, int index, const std::string& extension) {
  if (!hasExtension(base, extension)) return base + "_" + std::to_string(index) + "." + extension;
  // The chosen name already ends with the extension: the index goes before it, and the
  // extension keeps the letters the user typed.
  const std::size_t dot = base.size() - extension.size() - 1;
  // With base "PART.PLY", index 2 and extension "ply", dot is 8 - 3 - 1 = 4, so the parts are
  // "PART", "_2" and ".PLY".
  return base.substr(0, dot) + "_" + std::to_string(index) + base.substr(dot);
}

namespace {

// The text and the reason of the last failed write, on one line of the batch's list.
std::string withReason(const std::string& text) {
  const std::string reason = platform::writeErrorText(platform::lastWriteError());
  return reason.empty() ? text : text + " " + reason;
}

void writeMatrixRows(TextWriter& w, const double m[16]) {
  for (int r = 0; r < 4; ++r)
    w.fixed6(m[4 * r])
        .ch(' ')
        .fixed6(m[4 * r + 1])
        .ch(' ')
        .fixed6(m[4 * r + 2])
        .ch(' ')
        .fixed6(m[4 * r + 3])
        .ch('\n');
}

}  // namespace

bool writeObjectPts(int i, const std::string& path, std::string& why) {
  if (!gObjectPipelines || i < 0 || i >= gObjectPipelineCount) {
    why = "There is no object " + std::to_string(i) + " in the list.";
    return false;
  }
  // Computed before the file is opened, so an object whose transform has no inverse does not touch
  // a file already at path.
  vtkSmartPointer<vtkPolyData> points = objectPointsInFileCoordinates(i);
  if (!points) {
    why = "The object's transform matrix cannot be inverted.";
    return false;
  }
  // Forgets an earlier failure, so the reason withReason adds belongs to this write.
  platform::clearLastWriteError();
  TextWriter w(path.c_str());
  if (!w.isOpen()) {
    why = withReason("The file " + platform::shownPath(path) + " cannot be written.");
    return false;
  }
  auto matrix = vtkSmartPointer<vtkMatrix4x4>::New();
  // The header takes the forward matrix while the points are written in file coordinates, so
  // matrix times point gives the model position again: with a shift of 10 along x, a model point
  // at x = 12 is written as 2.
  gObjectPipelines[i].transform->GetMatrix(matrix);
  double placement[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) placement[4 * r + c] = matrix->GetElement(r, c);
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  w.text("#Version 1.0\nShell type : MEASURED\nImage File : (NONE)\nTransform Matrix\n");
  writeMatrixRows(w, placement);
  w.text("Projection Matrix\n");
  writeMatrixRows(w, identity);
  const vtkIdType n = points->GetNumberOfPoints();
  w.text("Number of Vertices : ").integer(static_cast<long long>(n)).ch('\n');
  for (vtkIdType k = 0; k < n; ++k) {
    double p[3];
    points->GetPoint(k, p);
    w.fixed6(p[0]).ch(' ').fixed6(p[1]).ch(' ').fixed6(p[2]).ch('\n');
  }
  // The writes above are not tested one by one; this is the single place where a failure among
  // them shows.
  if (!w.finish()) {
    why = withReason("The file " + platform::shownPath(path) + " could not be written completely.");
    return false;
  }
  return true;
}

bool objectSurfaceArrays(int i, ObjectSurfaceArrays& out) {
  // Emptied first, so a false return does not leave the arrays of a previous object in out.
  out = ObjectSurfaceArrays();
  if (!gObjectPipelines || i < 0 || i >= gObjectPipelineCount || !gObjectPipelines[i].normals) return false;
  vtkPolyData* surface = gObjectPipelines[i].normals->GetOutput();
  if (!surface) return false;
  const vtkIdType nV = surface->GetNumberOfPoints();
  const vtkIdType nT = surface->GetNumberOfPolys();
  // The counts become int and the index array takes 3 entries per triangle, so nT may be at most
  // 0x7fffffff / 3 = 715827882.
  if (nV <= 1 || nT <= 0 || nV > 0x7fffffff || nT > 0x7fffffff / 3) return false;
  out.vertices.resize(static_cast<std::size_t>(nV));
  out.colors.assign(static_cast<std::size_t>(nV), ColorRGBA(0, 0, 0, 1));
  out.triangles.resize(static_cast<std::size_t>(3 * nT));
  int written = 0;
  if (!polyDataToMesh(surface, out.colors.data(), out.vertices.data(), out.triangles.data(), static_cast<int>(nV),
                      static_cast<int>(nT), nullptr, &written) ||
      written <= 0) {
    out = ObjectSurfaceArrays();
    return false;
  }
  // The array was sized for every polygon but written can be lower; without the cut the tail would
  // read as triangles (0, 0, 0). With nT = 10 and written = 8, 30 entries become 24.
  out.triangles.resize(static_cast<std::size_t>(3 * written));
  return true;
}

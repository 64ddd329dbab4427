// The power crust method of reconstructSurface and the "PowerCrust Mesh" command.
#include "reconstruction/power_crust_method.h"

#include "core/prompts.h"
#include "platform/platform.h"
#include "reconstruction/reconstruction_stages.h"
#include "reconstruction/surface_reconstruction.h"
#include "vtkfilters/power_crust_filter.h"

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTrivialProducer.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// The points of data moved by sign x offset, in double precision.
vtkSmartPointer<vtkPoints> movedPoints(vtkPolyData* data, const double offset[3], double sign) {
  auto moved = vtkSmartPointer<vtkPoints>::New();
  moved->SetDataTypeToDouble();
  const vtkIdType count = data->GetNumberOfPoints();
  moved->SetNumberOfPoints(count);
  double p[3];
  for (vtkIdType i = 0; i < count; ++i) {
    data->GetPoint(i, p);
    moved->SetPoint(i, p[0] + sign * offset[0], p[1] + sign * offset[1], p[2] + sign * offset[2]);
  }
  return moved;
}

// The crust's faces as fans of triangles from their first corner. The faces are convex
// (faces of power cells), so every fan covers its face and keeps all its edges, and the
// surface stays closed. VTK's triangle filter, which cuts ears, leaves out corners of
// slim faces and of faces whose corners coincide, and so opens cracks along them. Fan
// triangles of no area go in the clean pass, once their coincident corners are merged.
// The corners are moved by offset, back to where the points were.
vtkSmartPointer<vtkPolyData> fanTriangulated(vtkPolyData* crust, const double offset[3]) {
  auto triangles = vtkSmartPointer<vtkCellArray>::New();
  vtkCellArray* faces = crust->GetPolys();
  triangles->AllocateEstimate(faces->GetNumberOfConnectivityIds(), 3);
  vtkIdType n;
  const vtkIdType* corners;
  for (faces->InitTraversal(); faces->GetNextCell(n, corners);)
    for (vtkIdType k = 1; k + 1 < n; ++k) {
      const vtkIdType triangle[3] = {corners[0], corners[k], corners[k + 1]};
      triangles->InsertNextCell(3, triangle);
    }
  auto fans = vtkSmartPointer<vtkPolyData>::New();
  const bool stays = offset[0] == 0 && offset[1] == 0 && offset[2] == 0;
  fans->SetPoints(stays ? vtkSmartPointer<vtkPoints>(crust->GetPoints()) : movedPoints(crust, offset, 1.0));
  fans->SetPolys(triangles);
  return fans;
}

// The filter puts its eight corner sites around the box from the origin to the points'
// extent, four times the largest extent (at least 1) out. Points whose box lies more than
// half that outside the box from the origin are not enclosed: they go to the filter moved
// so that their box starts at the origin, and the crust is moved back. The offset (0 for
// points near the origin, which go in as they are) is returned.
void crustOffset(vtkPolyData* input, double offset[3]) {
  offset[0] = offset[1] = offset[2] = 0;
  if (!input || input->GetNumberOfPoints() <= 0) return;
  double bounds[6];
  input->GetBounds(bounds);
  double largest = 1.0;
  for (int a = 0; a < 3; ++a) largest = std::max(largest, bounds[2 * a + 1] - bounds[2 * a]);
  bool far = false;
  for (int a = 0; a < 3; ++a)
    far = far || bounds[2 * a] < -2 * largest ||
          bounds[2 * a + 1] > (bounds[2 * a + 1] - bounds[2 * a]) + 2 * largest;
  if (!far) return;
  for (int a = 0; a < 3; ++a) offset[a] = bounds[2 * a];
}

}  // namespace

void reconstructByPowerCrust(vtkPolyData* input, vtkPolyData* output, double samplingRatio) {
  vtkSmartPointer<kvtk::vtkPowerCrustSurfaceReconstruction> crust;
  crust.TakeReference(kvtk::vtkPowerCrustSurfaceReconstruction::New());
  double offset[3];
  crustOffset(input, offset);
  if (offset[0] != 0 || offset[1] != 0 || offset[2] != 0) {
    // Only the points: all the filter reads.
    auto shifted = vtkSmartPointer<vtkPolyData>::New();
    shifted->SetPoints(movedPoints(input, offset, -1.0));
    crust->SetInputData(shifted);
  } else {
    crust->SetInputData(input);
  }
  // The setter keeps the ratio at 0 or above and ignores a NaN.
  crust->SetEstimatedSamplingRatio(samplingRatio);
  crust->Update();
  vtkSmartPointer<vtkPolyData> fans = fanTriangulated(crust->GetOutput(), offset);
  // The crust's own output goes once its faces are copied.
  crust = nullptr;
  auto source = vtkSmartPointer<vtkTrivialProducer>::New();
  source->SetOutput(fans);
  vtkSmartPointer<vtkAlgorithm> surface = extractLargestSurface(source);
  cleanInto(vtkPolyData::SafeDownCast(surface->GetOutputDataObject(0)), output);
}

const char* const kPowerCrustQuestion = "Specify tolerance value. Be careful, large value can make crash.";
const char* const kPowerCrustDefaultText = "0.6";

bool runPowerCrustCommand() {
  const std::optional<std::string> answer = platform::askText(kPowerCrustQuestion, kPowerCrustDefaultText);
  if (!answer) return false;
  const double ratio = readPositiveNumber(*answer).value_or(0.6);
  bool replaced = false;
  runGeneratingCommand([&] {
    // Like every reconstruction value, the ratio reaches the filter through single precision.
    replaced = generateMeshFromModelPoints(kReconstructPowerCrust, static_cast<float>(ratio), 0, 0, 0, 0, 0, 0);
  });
  return replaced;
}

// The power crust method of reconstructSurface and the "PowerCrust Mesh" command.
#include "reconstruction/power_crust_method.h"

#include "core/prompts.h"
#include "platform/platform.h"
#include "reconstruction/reconstruction_stages.h"
#include "reconstruction/surface_reconstruction.h"
#include "vtkfilters/power_crust_filter.h"

#include <vtkCellArray.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTrivialProducer.h>

#include <optional>
#include <string>

namespace {

// The crust's faces as fans of triangles from their first corner. The faces are convex
// (faces of power cells), so every fan covers its face and keeps all its edges, and the
// surface stays closed. VTK's triangle filter, which cuts ears, leaves out corners of
// slim faces and of faces whose corners coincide, and so opens cracks along them. Fan
// triangles of no area go in the clean pass, once their coincident corners are merged.
vtkSmartPointer<vtkPolyData> fanTriangulated(vtkPolyData* crust) {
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
  fans->SetPoints(crust->GetPoints());
  fans->SetPolys(triangles);
  return fans;
}

}  // namespace

void reconstructByPowerCrust(vtkPolyData* input, vtkPolyData* output, double samplingRatio) {
  vtkSmartPointer<kvtk::vtkPowerCrustSurfaceReconstruction> crust;
  crust.TakeReference(kvtk::vtkPowerCrustSurfaceReconstruction::New());
  crust->SetInputData(input);
  // The setter keeps the ratio at 0 or above and ignores a NaN.
  crust->SetEstimatedSamplingRatio(samplingRatio);
  crust->Update();
  vtkSmartPointer<vtkPolyData> fans = fanTriangulated(crust->GetOutput());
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

// decimateMesh: the model through an optional clean pass and one VTK decimation filter,
// then back into the model's arrays.
#include "reconstruction/mesh_decimation.h"

#include "core/mesh_model.h"
#include "core/progress.h"
#include "platform/platform.h"
#include "reconstruction/mesh_tool_frame.h"

#include <vtkCleanPolyData.h>
#include <vtkDataArray.h>
#include <vtkDecimatePro.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataAlgorithm.h>
#include <vtkQuadricClustering.h>
#include <vtkQuadricDecimation.h>
#include <vtkStaticPointLocator.h>

#include <cmath>
#include <exception>

namespace {

// Reduces the model's triangle count with one VTK filter and stores the result in the existing
// arrays. The worker exports the model, picks the filter from the three flags, puts a clean pass
// before it on smaller meshes, and runs the pipeline. The result must then pass the size check,
// get colours if the model has them, and fit the old arrays. Until that last step the model is
// only read, so the earlier exits leave it unchanged.
constexpr const char* kNothingDecimated = "Something went wrong and nothing was decimated.";

// The first three-component float colour array the write-back would read.
vtkFloatArray* writableColors(vtkPolyData* polyData) {
  for (const char* name : {"Colors", "scalars", "RGB"}) {
    // The cast yields null for an absent array as well as for one of another type, so both fall
    // through to the next name.
    auto* array = vtkFloatArray::SafeDownCast(polyData->GetPointData()->GetArray(name));
    if (array && array->GetNumberOfComponents() == 3) return array;
  }
  return nullptr;
}

// Gives every point of the result the colour of the nearest point of the source.
void colorsFromNearestSource(vtkPolyData* source, vtkPolyData* result) {
  vtkFloatArray* sourceColors = writableColors(source);
  // Without source colours the result stays uncoloured; nothing is invented here.
  if (!sourceColors || result->GetNumberOfPoints() == 0) return;
  auto locator = vtkSmartPointer<vtkStaticPointLocator>::New();
  locator->SetDataSet(source);
  locator->BuildLocator();
  auto colors = vtkSmartPointer<vtkFloatArray>::New();
  colors->SetName("Colors");
  colors->SetNumberOfComponents(3);
  colors->SetNumberOfTuples(result->GetNumberOfPoints());
  double p[3];
  for (vtkIdType i = 0; i < result->GetNumberOfPoints(); ++i) {
    result->GetPoint(i, p);
    const vtkIdType nearest = locator->FindClosestPoint(p);
    // The locator answers -1 when it finds no point; point 0 then lends its colour, as a negative
    // tuple index would read outside the array.
    colors->SetTuple(i, sourceColors->GetTuple(nearest < 0 ? 0 : nearest));
  }
  result->GetPointData()->AddArray(colors);
}

// The flags are tested in order, so the first one set wins. With none set the null return becomes
// NoMethod in the worker.
vtkSmartPointer<vtkPolyDataAlgorithm> makeFilter(int pro, int clustering, int quadric,
                                                 const DecimationSettings& s) {
  if (pro) {
    auto f = vtkSmartPointer<vtkDecimatePro>::New();
    // The filter expects a fraction of triangles to remove: 70 percent becomes 0.7.
    f->SetTargetReduction(s.reductionPercent / 100.0);
    // Keeping the topology takes precedence over the target, so fewer triangles than asked may be
    // removed.
    f->PreserveTopologyOn();
    f->AccumulateErrorOn();
    f->SetFeatureAngle(s.featureAngle);
    return f;
  }
  if (clustering) {
    auto f = vtkSmartPointer<vtkQuadricClustering>::New();
    // With adjustment on, the filter could change the divisions to suit the number of input points
    // instead of using the given ones.
    f->AutoAdjustNumberOfDivisionsOff();
    // A count the filter cannot use (below its minimum) leaves that axis at its own count.
    f->SetNumberOfXDivisions(static_cast<int>(std::trunc(s.divisions[0])));
    f->SetNumberOfYDivisions(static_cast<int>(std::trunc(s.divisions[1])));
    f->SetNumberOfZDivisions(static_cast<int>(std::trunc(s.divisions[2])));
    f->SetFeaturePointsAngle(45.0);
    return f;
  }
  if (quadric) {
    auto f = vtkSmartPointer<vtkQuadricDecimation>::New();
    f->SetTargetReduction(s.reductionPercent / 100.0);
    return f;
  }
  return nullptr;
}

// Shared exit for a result that is too small or does not fit; it also ends the progress display,
// which a plain return would leave running.
DecimationOutcome nothingDecimated() {
  platform::showMessage("Information", kNothingDecimated, platform::MessageIcon::Information);
  endProgress();
  return DecimationOutcome::Failed;
}

}  // namespace

DecimationOutcome decimateMesh(int pro, int clustering, int quadric, const DecimationSettings& settings) {
  if (!meshToolHasTriangles()) return DecimationOutcome::NoModel;
  try {
    const bool withColors = gVertexColors != nullptr;
    vtkSmartPointer<vtkPolyData> polyData = modelAsPolyData(withColors);
    if (!polyData) return DecimationOutcome::Error;
    vtkSmartPointer<vtkPolyDataAlgorithm> filter = makeFilter(pro, clustering, quadric, settings);
    if (!filter) return DecimationOutcome::NoMethod;

    // The clean pass would cost more than it brings on very large meshes.
    vtkSmartPointer<vtkCleanPolyData> clean = makeCleanPass();
    // Only one of the two inputs is connected. With the limit at 500000, a mesh of 499999
    // triangles is cleaned and one of 500000 goes in directly.
    if (gTriangleCount < kDecimationCleanLimit) {
      clean->SetInputData(polyData);
      clean->ReleaseDataFlagOn();
      filter->SetInputConnection(clean->GetOutputPort());
    } else {
      filter->SetInputData(polyData);
    }
    filter->ReleaseDataFlagOn();
    filter->Update();

    auto result = vtkSmartPointer<vtkPolyData>::New();
    // Detaches the result from the filter's output object, so a colour array can be added without
    // altering the pipeline's own data.
    result->ShallowCopy(filter->GetOutput());
    if (!meshToolResultUsable(result, ResultRule::Strict)) return nothingDecimated();
    // Must come before the write-back, which overwrites the model's colours. The lookup uses the
    // exported mesh, whose points still carry them.
    if (withColors && !writableColors(result)) colorsFromNearestSource(polyData, result);
    // The arrays are not enlarged, so a result with more points or triangles than the model is
    // refused.
    if (!writeResultInPlace(result, withColors)) return nothingDecimated();
    return DecimationOutcome::Decimated;
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return DecimationOutcome::Error;
  }
}

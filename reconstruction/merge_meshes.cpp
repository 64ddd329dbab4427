// Merging the model into one surface through the program's implicit modeller and contour
// filter.
#include "reconstruction/merge_meshes.h"

#include "core/console.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/vtk_bridge.h"
#include "platform/platform.h"
#include "reconstruction/mesh_tool_frame.h"
#include "vtkfilters/contour_filter.h"
#include "vtkfilters/implicit_modeller.h"

#include <vtkCleanPolyData.h>
#include <vtkImageData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>

#include <cmath>
#include <exception>

// Turns the model into a single surface. The command exports the mesh without colours, and the
// pipeline cleans it, samples its distances on a grid, contours the zero level, keeps the largest
// region and cleans again. The grid size is settled first from the cleaned bounds, because the
// voxel size decides how much memory the volume takes. A grid that cannot be made travels on as an
// empty output, which the command's result check turns into the failure message.
bool mergedSampleDimensions(const double bounds[6], double voxelSize, int dims[3]) {
  if (!(voxelSize > 0) || !std::isfinite(voxelSize)) return false;
  double r[3];
  long double samples = 1;
  for (int i = 0; i < 3; ++i) {
    r[i] = std::fabs(bounds[2 * i + 1] - bounds[2 * i]) / voxelSize;
    // A tiny voxel size can overflow the quotient to infinity, which must not reach the integer
    // cast below.
    if (!std::isfinite(r[i])) return false;
    // Rounded half away from zero (r is never negative here).
    r[i] = std::trunc(r[i] + 0.5);
    // A flat axis counts as one sample so that it cannot zero the product. Bounds of 10 x 4 x 0
    // with voxel size 0.5 give 20, 8 and 0, counted as 20 * 8 * 1 = 160.
    samples *= r[i] < 1 ? 1 : r[i];
    // As no factor is below 1, passing this limit also bounds every single axis, so the casts to
    // int cannot overflow.
    if (samples > static_cast<long double>(kMaxMergeSamples)) return false;
  }
  // Written after all three axes have passed, which leaves dims untouched on failure.
  for (int i = 0; i < 3; ++i) dims[i] = static_cast<int>(r[i]);
  return true;
}

bool buildMergedSurface(const vtkSmartPointer<vtkPolyData>& output, vtkSmartPointer<vtkPolyData> input,
                        double voxelSize, double maxDistance) {
  if (!output || !input) return false;
  try {
    // The conversions stay at their defaults (on), as the clean pass has them.
    vtkSmartPointer<vtkCleanPolyData> clean = makeCleanPass();
    clean->SetInputData(input);
    clean->ReleaseDataFlagOn();
    clean->Update();

    double bounds[6];
    clean->GetOutput()->GetBounds(bounds);
    int dims[3];
    if (!mergedSampleDimensions(bounds, voxelSize, dims)) {
      // An empty surface: the caller's result check reports it.
      consoleLine("Merge Meshes: a voxel size of %g gives no usable sampling grid.", voxelSize);
      output->Initialize();
      return true;
    }
    // The modeller takes its distance as a fraction of this length: a diagonal of 50 and a
    // maxDistance of 5 give 0.1.
    const double diagonal = clean->GetOutput()->GetLength();

    // Take adopts the reference that New returns; an ordinary smart pointer assignment would add a
    // second one and leak the object.
    vtkSmartPointer<kvtk::vtkImplicitModeller> modeller = vtkSmartPointer<kvtk::vtkImplicitModeller>::Take(
        kvtk::vtkImplicitModeller::New());
    // Below 2 samples on an axis the modeller keeps its own dimensions.
    modeller->SetSampleDimensions(dims);
    // Relative to the diagonal; the modeller clamps it to 0..1 (a point-like mesh gets 1).
    modeller->SetMaximumDistance(diagonal > 0 ? maxDistance / diagonal : 1.0);
    modeller->SetNumberOfThreads(1);
    modeller->SetProcessMode(kvtk::vtkImplicitModeller::PerVoxel);
    modeller->ScaleToMaximumDistanceOff();
    modeller->AdjustBoundsOff();
    modeller->CappingOff();
    modeller->SetInputConnection(clean->GetOutputPort());
    modeller->ReleaseDataFlagOn();
    modeller->Update();

    vtkSmartPointer<kvtk::vtkContourFilter> contour =
        vtkSmartPointer<kvtk::vtkContourFilter>::Take(kvtk::vtkContourFilter::New());
    contour->SetInputConnection(modeller->GetOutputPort());
    contour->UseScalarTreeOn();
    setFirstContourValue(contour.GetPointer(), 0.0);
    contour->ReleaseDataFlagOn();
    contour->Update();

    auto largest = vtkSmartPointer<vtkPolyDataConnectivityFilter>::New();
    largest->SetInputConnection(contour->GetOutputPort());
    largest->SetExtractionModeToLargestRegion();
    largest->ReleaseDataFlagOn();
    largest->Update();

    vtkSmartPointer<vtkCleanPolyData> tidy = makeCleanPass();
    tidy->SetInputConnection(largest->GetOutputPort());
    tidy->ReleaseDataFlagOn();
    tidy->Update();

    // The output shares the arrays by reference count, so they outlive the local filters.
    output->ShallowCopy(tidy->GetOutput());
    return true;
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
    return false;
  }
}

MergeOutcome mergeModelIntoOneSurface(double voxelSize, double maxDistance) {
  if (!meshToolHasMesh()) return MergeOutcome::NoModel;
  try {
    vtkSmartPointer<vtkPolyData> mesh = modelAsPolyData(false);
    if (!mesh) return MergeOutcome::Error;
    auto result = vtkSmartPointer<vtkPolyData>::New();
    if (!buildMergedSurface(result, mesh, voxelSize, maxDistance)) return MergeOutcome::Error;
    // The loose rule accepts either two points or one polygon, so it is the empty result that ends
    // here.
    if (!meshToolResultUsable(result, ResultRule::Loose)) {
      platform::showMessage("Error", kMergeFailedText, platform::MessageIcon::Error);
      endProgress();
      return MergeOutcome::Failed;
    }
    // The contoured surface has new vertices, to which the old vertex colours do not correspond,
    // so none are carried over.
    if (!replaceModelWithResult(result, false)) return MergeOutcome::Error;
    return MergeOutcome::Merged;
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return MergeOutcome::Error;
  }
}

// The power crust filter: settings, outputs, pipeline requests and one run per execution.
#include "vtkfilters/power_crust_filter.h"

#include "vtkfilters/factory_new.h"
#include "vtkfilters/power_crust_run.h"
#include "vtkfilters/power_crust_state.h"

#include <vtkCellArray.h>
#include <vtkDataSet.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <cmath>
#include <string>

namespace kvtk {

namespace {
using powercrust::reportFilterError;

// Fresh, empty points and polygons (and scalars when asked) for a poly data.
void giveEmptyContainers(vtkPolyData* data, bool scalars) {
  // New objects replace the old ones instead of clearing them in place, so whoever still shares
  // the arrays of an earlier execution keeps that data unchanged.
  data->SetPoints(vtkSmartPointer<vtkPoints>::New());
  data->SetPolys(vtkSmartPointer<vtkCellArray>::New());
  if (scalars) {
    auto weights = vtkSmartPointer<vtkFloatArray>::New();
    weights->SetNumberOfComponents(1);
    data->GetPointData()->SetScalars(weights);
  }
}

vtkDataSet* inputOf(vtkInformationVector** inputVector) {
  // The input port is optional, so an empty information vector is a normal case here. It must be
  // ruled out before index 0 is asked for.
  if (!inputVector || !inputVector[0] || inputVector[0]->GetNumberOfInformationObjects() < 1)
    return nullptr;
  return vtkDataSet::GetData(inputVector[0], 0);
}
}  // namespace

vtkPowerCrustSurfaceReconstruction* vtkPowerCrustSurfaceReconstruction::New() {
  return newThroughFactory<vtkPowerCrustSurfaceReconstruction>(
      "vtkPowerCrustSurfaceReconstruction", [] { return new vtkPowerCrustSurfaceReconstruction; });
}

vtkPowerCrustSurfaceReconstruction::vtkPowerCrustSurfaceReconstruction() {
  // The filter owns this reference until the destructor's Delete. The object itself stays the same
  // across executions and only its contents are replaced, so a pointer from GetMedialSurface
  // remains usable while the filter lives.
  MedialSurface = vtkPolyData::New();
}

vtkPowerCrustSurfaceReconstruction::~vtkPowerCrustSurfaceReconstruction() {
  MedialSurface->Delete();
}

void vtkPowerCrustSurfaceReconstruction::SetEstimatedSamplingRatio(double ratio) {
  // NaN < 0.0 is false, so without this return the next line would store the NaN. A ratio of -0.5
  // is stored as 0.
  if (std::isnan(ratio)) return;
  EstimatedSamplingRatio = ratio < 0.0 ? 0.0 : ratio;
}

void vtkPowerCrustSurfaceReconstruction::PrintSelf(ostream& os, vtkIndent indent) {
  Superclass::PrintSelf(os, indent);
}

void vtkPowerCrustSurfaceReconstruction::CollectRevisions(ostream& os) {
  os << "vtkPowerCrustSurfaceReconstruction $Revision: 1.4 $\n";
}

int vtkPowerCrustSurfaceReconstruction::FillInputPortInformation(int, vtkInformation* info) {
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkDataSet");
  // A missing input is this filter's own error ("No Input"), not the pipeline's.
  info->Set(vtkAlgorithm::INPUT_IS_OPTIONAL(), 1);
  return 1;
}

int vtkPowerCrustSurfaceReconstruction::RequestInformation(vtkInformation*,
                                                           vtkInformationVector** inputVector,
                                                           vtkInformationVector*) {
  // The error is reported but the request still succeeds. RequestData meets the same missing input
  // later and returns without a second message.
  if (!inputOf(inputVector)) reportFilterError(this, __LINE__, "No Input");
  return 1;
}

int vtkPowerCrustSurfaceReconstruction::RequestUpdateExtent(vtkInformation*,
                                                            vtkInformationVector** inputVector,
                                                            vtkInformationVector* outputVector) {
  if (!inputVector[0] || inputVector[0]->GetNumberOfInformationObjects() < 1) {
    reportFilterError(this, __LINE__, "No Input");
    return 1;
  }
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  using Sddp = vtkStreamingDemandDrivenPipeline;
  const int piece = outInfo->Get(Sddp::UPDATE_PIECE_NUMBER());
  const int pieces = outInfo->Get(Sddp::UPDATE_NUMBER_OF_PIECES());
  int ghost = outInfo->Get(Sddp::UPDATE_NUMBER_OF_GHOST_LEVELS());
  // When the data is split, one more ghost level is requested upstream than downstream asked for:
  // 4 pieces with 0 ghost levels request 1, while a single piece passes its number through.
  if (pieces > 1) ++ghost;
  inInfo->Set(Sddp::UPDATE_PIECE_NUMBER(), piece);
  inInfo->Set(Sddp::UPDATE_NUMBER_OF_PIECES(), pieces);
  inInfo->Set(Sddp::UPDATE_NUMBER_OF_GHOST_LEVELS(), ghost);
  inInfo->Set(Sddp::EXACT_EXTENT(), 1);
  return 1;
}

int vtkPowerCrustSurfaceReconstruction::RequestData(vtkInformation*,
                                                    vtkInformationVector** inputVector,
                                                    vtkInformationVector* outputVector) {
  vtkDataSet* input = inputOf(inputVector);
  vtkPolyData* output = vtkPolyData::GetData(outputVector, 0);
  // This return comes before the containers are replaced, so without an input both the output and
  // the medial surface stay as they are.
  if (!input || !output) return 1;

  giveEmptyContainers(output, false);
  giveEmptyContainers(MedialSurface, true);

  // The run reads its parameters from this process-wide state, so the fields below must be set
  // before runPowerCrust is called. The pointers are borrowed from the pipeline and this filter.
  powercrust::RunState& run = powercrust::runState();
  run.input = input;
  run.output = output;
  run.medialSurface = MedialSurface;
  run.filter = this;
  run.samplingRatio = EstimatedSamplingRatio;
  std::string failure;
  if (!powercrust::runPowerCrust(&failure)) {
    // Nothing half made is left behind.
    giveEmptyContainers(output, false);
    // The failed run may already have written poles or triangles, so the medial surface gets new
    // containers just as the output does.
    giveEmptyContainers(MedialSurface, true);
    reportFilterError(this, __LINE__, failure);
  }
  // The medial surface is not an output port, so its modification time is what tells a consumer
  // that its contents changed. It is bumped after a failure too, because the old contents are gone
  // then as well.
  MedialSurface->Modified();
  return 1;
}

}  // namespace kvtk

// The implicit modeller's settings, pipeline requests, grid set-up (model bounds, start values,
// capping). The two sampling modes are in implicit_modeller_sampling.cpp.
#include "vtkfilters/implicit_modeller.h"
#include "vtkfilters/factory_new.h"

#include <vtkDataSet.h>
#include <vtkDemandDrivenPipeline.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMultiThreader.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cmath>

namespace kvtk {

// Creates an image of signed distances to the input's cells, driven by VTK's pipeline requests.
// The information pass announces the grid's extent, origin and spacing; the data pass then fills
// every sample with the cap value, settles the model box and distance limit, lets one of the two
// sampling modes overwrite samples near cells, and finally caps the faces. That order matters,
// because sampling relies on the start values and on the limit derived from the box. The grid
// settings are shared state: the data pass writes the box it really used back into the model
// bounds.
vtkImplicitModeller* vtkImplicitModeller::New() {
  return newThroughFactory<vtkImplicitModeller>("vtkImplicitModeller", [] { return new vtkImplicitModeller; });
}

vtkImplicitModeller::vtkImplicitModeller() {
  // This object owns the threader and releases it in the destructor. The default thread count is
  // the threader's own, held to the same 1 to 64 range that the setter enforces.
  Threader = vtkMultiThreader::New();
  NumberOfThreads = std::clamp(Threader->GetNumberOfThreads(), 1, 64);
  SetNumberOfInputPorts(1);
  SetNumberOfOutputPorts(1);
}

vtkImplicitModeller::~vtkImplicitModeller() {
  if (Threader) Threader->Delete();
}

void vtkImplicitModeller::SetSampleDimensions(int i, int j, int k) {
  const int dim[3] = {i, j, k};
  SetSampleDimensions(dim);
}

void vtkImplicitModeller::SetSampleDimensions(const int dim[3]) {
  // Unchanged dimensions return before Modified(), so setting the same values again does not make
  // the pipeline execute again.
  if (dim[0] == SampleDimensions[0] && dim[1] == SampleDimensions[1] && dim[2] == SampleDimensions[2]) return;
  if (dim[0] < 1 || dim[1] < 1 || dim[2] < 1) {
    vtkErrorMacro(<< "Bad Sample Dimensions, retaining previous values");
    return;
  }
  // Reached when the smallest axis is exactly 1: (50, 1, 50) passes the test above and is refused
  // here. Keeping every axis at 2 or more is what lets ComputeModelBounds divide by the dimension
  // minus one.
  if (dim[0] <= 1 || dim[1] <= 1 || dim[2] <= 1) {
    vtkErrorMacro(<< "Sample dimensions must define a volume!");
    return;
  }
  std::copy(dim, dim + 3, SampleDimensions);
  Modified();
}

void vtkImplicitModeller::GetSampleDimensions(int dim[3]) { std::copy(SampleDimensions, SampleDimensions + 3, dim); }

// Hands out the member array itself; a caller writing through it bypasses both the checks and
// Modified().
int* vtkImplicitModeller::GetSampleDimensions() { return SampleDimensions; }

void vtkImplicitModeller::SetModelBounds(const double bounds[6]) {
  SetModelBounds(bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
}

// Accepts any six numbers, even an inverted or flat box. ComputeModelBounds decides later whether
// they form a proper box or the input's bounds are used instead.
void vtkImplicitModeller::SetModelBounds(double xmin, double xmax, double ymin, double ymax, double zmin,
                                         double zmax) {
  const double b[6] = {xmin, xmax, ymin, ymax, zmin, zmax};
  if (std::equal(b, b + 6, ModelBounds)) return;
  std::copy(b, b + 6, ModelBounds);
  Modified();
}

void vtkImplicitModeller::GetModelBounds(double bounds[6]) { std::copy(ModelBounds, ModelBounds + 6, bounds); }

double* vtkImplicitModeller::GetModelBounds() { return ModelBounds; }

int vtkImplicitModeller::FillInputPortInformation(int, vtkInformation* info) {
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkDataSet");
  // With an optional input the executive does not reject an unconnected filter, which is the case
  // ProcessRequest handles itself.
  info->Set(vtkAlgorithm::INPUT_IS_OPTIONAL(), 1);
  return 1;
}

vtkTypeBool vtkImplicitModeller::ProcessRequest(vtkInformation* request, vtkInformationVector** inputVector,
                                                vtkInformationVector* outputVector) {
  if (request->Has(vtkDemandDrivenPipeline::REQUEST_DATA_NOT_GENERATED())) {
    if (GetNumberOfInputConnections(0) == 0) {
      // With nothing connected, the output is flagged as not generated, so the executive does not
      // clear its present contents before the data request.
      outputVector->GetInformationObject(0)->Set(vtkDemandDrivenPipeline::DATA_NOT_GENERATED(), 1);
    }
    return 1;
  }
  // The data request then succeeds without reaching RequestData, which needs an input.
  if (request->Has(vtkDemandDrivenPipeline::REQUEST_DATA()) && GetNumberOfInputConnections(0) == 0) return 1;
  return Superclass::ProcessRequest(request, inputVector, outputVector);
}

int vtkImplicitModeller::RequestInformation(vtkInformation*, vtkInformationVector**,
                                            vtkInformationVector* outputVector) {
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  vtkDataObject::SetPointDataActiveScalarInfo(outInfo, OutputScalarType, 1);
  const int* d = SampleDimensions;
  // Extents are inclusive, so 50 samples span 0 to 49.
  outInfo->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), 0, d[0] - 1, 0, d[1] - 1, 0, d[2] - 1);
  double origin[3], spacing[3];
  for (int a = 0; a < 3; ++a) {
    origin[a] = ModelBounds[2 * a];
    // Samples sit on both ends of the box, so 50 of them leave 49 gaps. While the bounds are still
    // all zero this gives spacing 0, which ComputeModelBounds replaces during the data pass.
    spacing[a] = d[a] > 1 ? (ModelBounds[2 * a + 1] - ModelBounds[2 * a]) / (d[a] - 1) : 1.0;
  }
  outInfo->Set(vtkDataObject::ORIGIN(), origin, 3);
  outInfo->Set(vtkDataObject::SPACING(), spacing, 3);
  return 1;
}

int vtkImplicitModeller::RequestData(vtkInformation*, vtkInformationVector** inputVector,
                                     vtkInformationVector* outputVector) {
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkDataSet* input = inInfo ? vtkDataSet::SafeDownCast(inInfo->Get(vtkDataObject::DATA_OBJECT())) : nullptr;
  if (!input) return 0;
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  vtkImageData* output = vtkImageData::SafeDownCast(outInfo->Get(vtkDataObject::DATA_OBJECT()));
  if (!output) return 0;
  StartAppend(output, outInfo);
  Append(output, outInfo, input);
  EndAppend(output);
  return 1;
}

void vtkImplicitModeller::StartAppend(vtkImageData* output, vtkInformation* outInfo) {
  int whole[6];
  outInfo->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), whole);
  // Both sampling modes index the grid as a whole, so the full extent is produced whatever piece
  // was requested.
  outInfo->Set(vtkStreamingDemandDrivenPipeline::UPDATE_EXTENT(), whole, 6);
  output->SetExtent(whole);
  output->AllocateScalars(OutputScalarType, 1);
  UpdateProgress(0.0);
  vtkDataArray* scalars = output->GetPointData()->GetScalars();
  // Widening the first factor makes the whole product a vtkIdType, so large grids do not overflow
  // int.
  const vtkIdType n = vtkIdType(SampleDimensions[0]) * SampleDimensions[1] * SampleDimensions[2];
  if (!scalars || scalars->GetNumberOfTuples() < n) return;
  // The cast relies on OutputScalarType staying VTK_FLOAT; it has no setter.
  float* values = static_cast<vtkFloatArray*>(scalars)->GetPointer(0);
  // Samples that no cell reaches keep this value. Per-cell mode also depends on it, since a
  // distance is stored only if it is smaller in magnitude than what is already there.
  std::fill(values, values + n, static_cast<float>(CapValue));
}

void vtkImplicitModeller::Append(vtkImageData* output, vtkInformation* outInfo, vtkDataSet* input) {
  // Must precede sampling: it sets the grid's origin and spacing as well as InternalMaxDistance,
  // passed on below.
  if (!BoundsComputed) ComputeModelBounds(output, outInfo, input);
  if (ProcessMode == PerCell) {
    if (!output->GetPointData()->GetScalars()) {
      vtkErrorMacro(<< "Sanity check failed.");
      return;
    }
    AppendPerCell(output, input, InternalMaxDistance);
  } else {
    AppendPerVoxel(output, input, InternalMaxDistance);
  }
}

void vtkImplicitModeller::ComputeModelBounds(vtkImageData* output, vtkInformation* outInfo, vtkDataSet* input) {
  double bounds[6];
  // All three sides must have positive length, so the default all-zero box, or one flat along a
  // single axis, falls back to the input's bounds.
  const bool proper = ModelBounds[0] < ModelBounds[1] && ModelBounds[2] < ModelBounds[3] &&
                      ModelBounds[4] < ModelBounds[5];
  if (proper) {
    std::copy(ModelBounds, ModelBounds + 6, bounds);
  } else {
    input->GetBounds(bounds);
    // A data set without points has no bounds (VTK reports min > max): take an empty box at the
    // origin rather than an inverted grid; nothing is sampled and every value keeps the cap.
    if (input->GetNumberOfPoints() == 0) std::fill(bounds, bounds + 6, 0.0);
  }
  double L = 0.0;
  // L is the longest side before widening. A box of 10 x 4 x 2 gives L = 10; with the defaults
  // each side moves out by 0.0125 * 10 = 0.125, so x from 0 to 10 becomes -0.125 to 10.125, and
  // the distance limit is 0.1 * 10 = 1. Using one L for all axes also gives a flat sheet some
  // thickness.
  for (int a = 0; a < 3; ++a) L = std::max(L, bounds[2 * a + 1] - bounds[2 * a]);
  if (AdjustBounds) {
    for (int a = 0; a < 3; ++a) {
      ModelBounds[2 * a] = bounds[2 * a] - AdjustDistance * L;
      ModelBounds[2 * a + 1] = bounds[2 * a + 1] + AdjustDistance * L;
    }
  } else {
    std::copy(bounds, bounds + 6, ModelBounds);
  }
  double origin[3], spacing[3];
  for (int a = 0; a < 3; ++a) {
    origin[a] = ModelBounds[2 * a];
    spacing[a] = (ModelBounds[2 * a + 1] - ModelBounds[2 * a]) / (SampleDimensions[a] - 1);
  }
  output->SetOrigin(origin);
  output->SetSpacing(spacing);
  // The information pass published values from the earlier bounds, so the pipeline's copy is
  // brought in line with the image.
  outInfo->Set(vtkDataObject::ORIGIN(), origin, 3);
  outInfo->Set(vtkDataObject::SPACING(), spacing, 3);
  BoundsComputed = 1;
  InternalMaxDistance = MaximumDistance * L;
}

void vtkImplicitModeller::EndAppend(vtkImageData* output) {
  if (!output->GetPointData()->GetScalars()) {
    vtkErrorMacro(<< "Sanity check failed.");
    return;
  }
  // Capping comes last because it overwrites sampled distances on the faces.
  if (Capping) Cap(output);
  UpdateProgress(1.0);
}

void vtkImplicitModeller::Cap(vtkImageData* output) {
  vtkDataArray* scalars = output->GetPointData()->GetScalars();
  const int d0 = SampleDimensions[0], d1 = SampleDimensions[1], d2 = SampleDimensions[2];
  if (scalars->GetNumberOfTuples() < vtkIdType(d0) * d1 * d2) return;
  // Points are stored with x fastest, then y, then z: in a 50 x 50 x 50 grid, (0, 0, 49) is tuple
  // 49 * 2500 = 122500. Edges and corners belong to several faces and are simply written again
  // with the same value.
  auto put = [&](int i, int j, int k) { scalars->SetComponent(i + vtkIdType(j) * d0 + vtkIdType(k) * d0 * d1, 0, CapValue); };
  for (int k : {0, d2 - 1})
    for (int j = 0; j < d1; ++j)
      for (int i = 0; i < d0; ++i) put(i, j, k);
  for (int i : {0, d0 - 1})
    for (int k = 0; k < d2; ++k)
      for (int j = 0; j < d1; ++j) put(i, j, k);
  for (int j : {0, d1 - 1})
    for (int k = 0; k < d2; ++k)
      for (int i = 0; i < d0; ++i) put(i, j, k);
}

void vtkImplicitModeller::CollectRevisions(ostream& os) { os << "vtkImplicitModeller $Revision: 1.98 $\n"; }

void vtkImplicitModeller::PrintSelf(ostream& os, vtkIndent indent) {
  Superclass::PrintSelf(os, indent);
  auto onOff = [](int v) { return v ? "On" : "Off"; };
  os << indent << "Maximum Distance: " << MaximumDistance << "\n";
  os << indent << "OutputScalarType: " << OutputScalarType << "\n";
  os << indent << "Sample Dimensions: (" << SampleDimensions[0] << ", " << SampleDimensions[1] << ", "
     << SampleDimensions[2] << ")\n";
  os << indent << "ModelBounds: \n";
  os << indent << "  Xmin,Xmax: (" << ModelBounds[0] << ", " << ModelBounds[1] << ")\n";
  os << indent << "  Ymin,Ymax: (" << ModelBounds[2] << ", " << ModelBounds[3] << ")\n";
  os << indent << "  Zmin,Zmax: (" << ModelBounds[4] << ", " << ModelBounds[5] << ")\n";
  os << indent << "ScaleToMaximumDistance: " << onOff(ScaleToMaximumDistance) << "\n";
  os << indent << "AdjustBounds: " << onOff(AdjustBounds) << "\n";
  os << indent << "Adjust Distance: " << AdjustDistance << "\n";
  os << indent << "Process Mode: " << ProcessMode << "\n";
  os << indent << "Locator Max Level: " << LocatorMaxLevel << "\n";
  os << indent << "Capping: " << onOff(Capping) << "\n";
  os << indent << "Cap Value: " << CapValue << "\n";
  os << indent << "Process Mode: " << (ProcessMode == PerCell ? "PerCell" : "PerVoxel") << "\n";
  os << indent << "Number Of Threads (for PerVoxel mode): " << NumberOfThreads << "\n";
}

}  // namespace kvtk

// The program's synchronized-templates filter (see the header).
#include "vtkfilters/synchronized_templates_3d.h"
#include "vtkfilters/factory_new.h"

#include "vtkfilters/synchronized_templates_kernel.h"

#include <vtkContourValues.h>
#include <vtkDataArray.h>
#include <vtkDataSetAttributes.h>
#include <vtkExtentTranslator.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkPolyData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <sstream>

namespace kvtk {

namespace {
// Where this filter's messages say they come from.
const char* const kSourcePath = "VTK\\vtkSynchronizedTemplates3D_modified";
}  // namespace

// The constructor is protected, so the `new` sits in a lambda inside this member, where it is
// accessible, and the helper receives it as a callable.
vtkSynchronizedTemplates3D* vtkSynchronizedTemplates3D::New() {
  return newThroughFactory<vtkSynchronizedTemplates3D>("vtkSynchronizedTemplates3D", [] { return new vtkSynchronizedTemplates3D; });
}

vtkSynchronizedTemplates3D::vtkSynchronizedTemplates3D() {
  // The filter holds the one reference created here until the destructor's Delete gives it up, so
  // the forwarding methods below use the pointer without a null check.
  this->ContourValues = vtkContourValues::New();
  // Array index 0 is the one RequestData asks for through GetInputArrayToProcess. The active point
  // scalars are only the default, and a caller can select another array under the same index.
  this->SetInputArrayToProcess(0, 0, 0, vtkDataObject::FIELD_ASSOCIATION_POINTS,
                               vtkDataSetAttributes::SCALARS);
}

vtkSynchronizedTemplates3D::~vtkSynchronizedTemplates3D() { this->ContourValues->Delete(); }

void vtkSynchronizedTemplates3D::SetValue(int i, double value) { this->ContourValues->SetValue(i, value); }
double vtkSynchronizedTemplates3D::GetValue(int i) { return this->ContourValues->GetValue(i); }
double* vtkSynchronizedTemplates3D::GetValues() { return this->ContourValues->GetValues(); }
void vtkSynchronizedTemplates3D::SetNumberOfContours(int number) {
  this->ContourValues->SetNumberOfContours(number);
}
int vtkSynchronizedTemplates3D::GetNumberOfContours() {
  return this->ContourValues->GetNumberOfContours();
}

// Changing a contour value marks the ContourValues object as modified, not this filter. Taking the
// later of the two times makes the pipeline run the filter again after such a change.
vtkMTimeType vtkSynchronizedTemplates3D::GetMTime() {
  return std::max(this->Superclass::GetMTime(), this->ContourValues->GetMTime());
}

// The superclass is not called, because its default would require vtkPolyData on the input port,
// whereas this filter reads image data.
int vtkSynchronizedTemplates3D::FillInputPortInformation(int, vtkInformation* info) {
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkImageData");
  return 1;
}

int vtkSynchronizedTemplates3D::RequestUpdateExtent(vtkInformation*, vtkInformationVector** inputVector,
                                                    vtkInformationVector* outputVector) {
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  // Starts as an empty extent (0 to -1 on each axis), which stays in place if the input
  // information carries no whole extent.
  int whole[6] = {0, -1, 0, -1, 0, -1};
  inInfo->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), whole);
  int piece = outInfo->Get(vtkStreamingDemandDrivenPipeline::UPDATE_PIECE_NUMBER());
  int pieces = outInfo->Get(vtkStreamingDemandDrivenPipeline::UPDATE_NUMBER_OF_PIECES());
  int ghosts = outInfo->Get(vtkStreamingDemandDrivenPipeline::UPDATE_NUMBER_OF_GHOST_LEVELS());

  // The pipeline carries no extent translator: a translator of our own
  // splits the whole extent into the requested piece, by cells.
  int ext[6];
  std::copy(whole, whole + 6, ext);
  // Piece 0 of a single piece skips the translator and keeps the whole extent.
  if (pieces > 1 || piece != 0) {
    vtkNew<vtkExtentTranslator> translator;
    if (!translator->PieceToExtentThreadSafe(piece, pieces, ghosts, whole, ext,
                                             translator->GetSplitMode(), 0)) {
      // A zero return means the piece has no cells. The empty extent written here later makes
      // ThreadedExecute return before contouring.
      ext[0] = ext[2] = ext[4] = 0;
      ext[1] = ext[3] = ext[5] = -1;
    }
  }
  // Must be stored before the growth below: ExecuteExtent is what gets contoured, while the grown
  // extent is only what is read. Storing it afterwards would make neighbouring pieces contour the
  // same cells twice.
  std::copy(ext, ext + 6, this->ExecuteExtent);
  if (this->ComputeGradients || this->ComputeNormals) {
    // Gradients at the block's points need their neighbours.
    for (int a = 0; a < 3; ++a) {
      // Each side grows only while it lies inside the whole extent. With a whole range of 0 to 20,
      // a block of 10 to 20 becomes 9 to 20: the lower side gains a sample, the upper one is
      // already at the limit.
      if (ext[2 * a] > whole[2 * a]) --ext[2 * a];
      if (ext[2 * a + 1] < whole[2 * a + 1]) ++ext[2 * a + 1];
    }
  }
  inInfo->Set(vtkStreamingDemandDrivenPipeline::UPDATE_EXTENT(), ext, 6);
  return 1;
}

int vtkSynchronizedTemplates3D::RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                                            vtkInformationVector* outputVector) {
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  vtkImageData* input = vtkImageData::SafeDownCast(inInfo->Get(vtkDataObject::DATA_OBJECT()));
  vtkPolyData* output = vtkPolyData::SafeDownCast(outInfo->Get(vtkDataObject::DATA_OBJECT()));
  if (!input || !output) return 1;
  // Works out ExecuteExtent again from the current output request, so the block contoured below
  // matches this execution and not an earlier request.
  this->RequestUpdateExtent(request, inputVector, outputVector);
  this->ThreadedExecute(input, inInfo, outInfo, this->ExecuteExtent,
                        this->GetInputArrayToProcess(0, inputVector));
  output->Squeeze();
  return 1;
}

void vtkSynchronizedTemplates3D::ThreadedExecute(vtkImageData* input, vtkInformation* inInfo,
                                                 vtkInformation* outInfo, int* extent,
                                                 vtkDataArray* scalars) {
  (void)outInfo;
  // Each axis needs at least two samples to form a cell. A flat block such as 5 to 5 on one axis,
  // or an empty one, leaves the output untouched.
  if (extent[0] >= extent[1] || extent[2] >= extent[3] || extent[4] >= extent[5]) return;
  if (!scalars) return;
  const int nc = scalars->GetNumberOfComponents();
  // Valid components run from 0 to nc - 1, so with three components a value of 3 is refused.
  // Execution stops here even when global warnings are off and no message is shown.
  if (this->ArrayComponent >= nc || this->ArrayComponent < 0) {
    if (vtkObject::GetGlobalWarningDisplay()) {
      std::ostringstream msg;
      msg << this->GetClassName() << " (" << this << "): Scalars have " << nc
          << " components. ArrayComponent must be smaller than " << nc;
      if (this->ArrayComponent < 0) msg << " and not negative";
      vtkOutputWindowDisplayErrorText(kSourcePath, 715, msg.str().c_str(), this);
    }
    return;
  }
  int whole[6];
  std::copy(extent, extent + 6, whole);
  // The kernel gets the limits of the full volume as well as the block. Without pipeline
  // information the image's own extent stands in for them.
  if (inInfo && inInfo->Has(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT()))
    inInfo->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), whole);
  else
    input->GetExtent(whole);

  TemplateContourSettings settings;
  // Copies the values into the settings, so the kernel works from its own list and not from the
  // array inside ContourValues.
  settings.values.assign(this->GetValues(), this->GetValues() + this->GetNumberOfContours());
  settings.computeNormals = this->ComputeNormals != 0;
  settings.computeGradients = this->ComputeGradients != 0;
  settings.computeScalars = this->ComputeScalars != 0;
  settings.arrayComponent = this->ArrayComponent;
  // With a null outInfo the result goes to the filter's own output, so the method can also be
  // called without pipeline information.
  vtkPolyData* output = vtkPolyData::SafeDownCast(outInfo ? outInfo->Get(vtkDataObject::DATA_OBJECT())
                                                          : this->GetOutput());
  if (!output) return;
  contourImageBlock(settings, input, whole, extent, scalars, output,
                    [this](double f) { this->UpdateProgress(f); });
}

void vtkSynchronizedTemplates3D::InitializeOutput(int* extent, vtkImageData* input, vtkPolyData* output,
                                                  vtkFloatArray* scalars, vtkFloatArray* normals,
                                                  vtkFloatArray* gradients, vtkDataArray* contoured) {
  initializeTemplateOutput(extent, input, output, scalars, normals, gradients, contoured);
}

void vtkSynchronizedTemplates3D::CollectRevisions(ostream& os) {
  os << "vtkSynchronizedTemplates3D $Revision: 1.10 $\n";
}

void vtkSynchronizedTemplates3D::PrintSelf(ostream& os, vtkIndent indent) {
  this->Superclass::PrintSelf(os, indent);
  this->ContourValues->PrintSelf(os, indent.GetNextIndent());
  os << indent << "Compute Normals: " << (this->ComputeNormals ? "On\n" : "Off\n");
  os << indent << "Compute Gradients: " << (this->ComputeGradients ? "On\n" : "Off\n");
  os << indent << "Compute Scalars: " << (this->ComputeScalars ? "On\n" : "Off\n");
  os << indent << "ArrayComponent: " << this->ArrayComponent << endl;
}

}  // namespace kvtk

// The program's general contour filter (see the header).
#include "vtkfilters/contour_filter.h"
#include "vtkfilters/factory_new.h"

#include "vtkfilters/synchronized_templates_3d.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkContourGrid.h>
#include <vtkContourValues.h>
#include <vtkCutter.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkGarbageCollector.h>
#include <vtkGenericCell.h>
#include <vtkGridSynchronizedTemplates3D.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkIncrementalPointLocator.h>
#include <vtkInformation.h>
#include <vtkInformationDoubleKey.h>
#include <vtkInformationDoubleVectorKey.h>
#include <vtkInformationIntegerKey.h>
#include <vtkInformationRequestKey.h>
#include <vtkInformationVector.h>
#include <vtkMergePoints.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRectilinearGrid.h>
#include <vtkRectilinearSynchronizedTemplates.h>
#include <vtkSimpleScalarTree.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkStructuredGrid.h>
#include <vtkSynchronizedTemplates2D.h>
#include <vtkUniformGrid.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace kvtk {

namespace {
// Where this filter's messages say they come from.
const char* const kSourcePath = "VTK\\vtkContourFilter_modified";

// Respects VTK's global warning switch, then sends "ClassName (address): text" to the output
// window. The line argument is whatever the caller passes and is reported together with
// kSourcePath, so neither follows this source file's real position.
void reportError(vtkObject* self, int line, const std::string& text) {
  if (!vtkObject::GetGlobalWarningDisplay()) return;
  std::ostringstream msg;
  msg << self->GetClassName() << " (" << self << "): " << text;
  vtkOutputWindowDisplayErrorText(kSourcePath, line, msg.str().c_str(), self);
}

// Hands the filter's contour values to a delegate, count first, then value by value.
template <typename Delegate>
void copyValues(Delegate* delegate, vtkContourValues* values) {
  // Delegates live as long as the filter, so setting the count first drops values left from an
  // earlier run with more contours.
  const int n = values->GetNumberOfContours();
  delegate->SetNumberOfContours(n);
  for (int i = 0; i < n; ++i) delegate->SetValue(i, values->GetValue(i));
}

// A 3D delegate gets the values, the three switches and, for a data request, the
// filter's array selection.
template <typename Delegate>
Delegate* prepare3D(Delegate* delegate, vtkContourValues* values, int normals, int gradients,
                    int scalars, vtkInformation* selection) {
  copyValues(delegate, values);
  delegate->SetComputeNormals(normals);
  delegate->SetComputeGradients(gradients);
  delegate->SetComputeScalars(scalars);
  // A null selection leaves the delegate's current array choice alone; that is the case while only
  // the extent is being negotiated.
  if (selection) delegate->SetInputArrayToProcess(0, selection);
  return delegate;
}

// The update extent the pipeline asks of a structured input, or the data's own extent.
void updateExtentOf(vtkInformation* inInfo, vtkDataObject* input, int ext[6]) {
  // The requested extent comes before the data's own, because a streamed request may cover only
  // part of the grid and the delegate choice depends on the shape of that part.
  if (inInfo && inInfo->Has(vtkStreamingDemandDrivenPipeline::UPDATE_EXTENT())) {
    inInfo->Get(vtkStreamingDemandDrivenPipeline::UPDATE_EXTENT(), ext);
    return;
  }
  if (auto* image = vtkImageData::SafeDownCast(input)) return image->GetExtent(ext);
  if (auto* rect = vtkRectilinearGrid::SafeDownCast(input)) return rect->GetExtent(ext);
  if (auto* grid = vtkStructuredGrid::SafeDownCast(input)) return grid->GetExtent(ext);
  // Data without a structured extent gets the empty extent 0..-1 on each axis, which spansAllAxes
  // rejects.
  ext[0] = ext[2] = ext[4] = 0;
  ext[1] = ext[3] = ext[5] = -1;
}

// Needs at least two samples along each axis. With x 0..9, y 0..9 and z 4..4 the last test fails,
// so a flat rectilinear or curvilinear grid goes to the cell-by-cell path.
bool spansAllAxes(const int ext[6]) {
  return ext[0] < ext[1] && ext[2] < ext[3] && ext[4] < ext[5];
}
}  // namespace

// The first key marks the custom request that ProcessRequest answers itself; PRIORITY carries a
// number from the input information to the output information during that request.
vtkInformationKeyMacro(vtkContourFilter, REQUEST_UPDATE_EXTENT_INFORMATION, Request);
vtkInformationKeyMacro(vtkContourFilter, PRIORITY, Double);

vtkContourFilter* vtkContourFilter::New() {
  return newThroughFactory<vtkContourFilter>("vtkContourFilter", [] { return new vtkContourFilter; });
}

vtkContourFilter::vtkContourFilter() {
  this->ContourValues = vtkContourValues::New();
  // The leading :: picks VTK's own class from inside namespace kvtk. The four delegates are
  // created once and reused by later requests; PrepareDelegate refreshes their settings each time.
  this->SynchronizedTemplates2D = ::vtkSynchronizedTemplates2D::New();
  // Asks VTK's object factory for "vtkSynchronizedTemplates3D" and falls back to our class.
  this->SynchronizedTemplates3D = vtkSynchronizedTemplates3D::New();
  this->GridSynchronizedTemplates = ::vtkGridSynchronizedTemplates3D::New();
  this->RectilinearSynchronizedTemplates = ::vtkRectilinearSynchronizedTemplates::New();
  // Input array 0 defaults to the active point scalars. RequestData and the delegates follow this
  // selection, so a caller can contour another array by changing it.
  this->SetInputArrayToProcess(0, 0, 0, vtkDataObject::FIELD_ASSOCIATION_POINTS,
                               vtkDataSetAttributes::SCALARS);
}

// The filter holds one reference to each helper. Locator and ScalarTree may be null, since they
// are created on first use or set from outside, and their references are dropped in this filter's
// name.
vtkContourFilter::~vtkContourFilter() {
  this->ContourValues->Delete();
  if (this->Locator) {
    this->Locator->UnRegister(this);
    this->Locator = nullptr;
  }
  if (this->ScalarTree) {
    this->ScalarTree->UnRegister(this);
    this->ScalarTree = nullptr;
  }
  this->SynchronizedTemplates2D->Delete();
  this->SynchronizedTemplates3D->Delete();
  this->GridSynchronizedTemplates->Delete();
  this->RectilinearSynchronizedTemplates->Delete();
}

// Edits the shared value list without marking the filter itself modified; GetMTime makes the
// change visible to the pipeline.
void vtkContourFilter::SetValue(int i, double value) { this->ContourValues->SetValue(i, value); }
double* vtkContourFilter::GetValues() { return this->ContourValues->GetValues(); }
int vtkContourFilter::GetNumberOfContours() { return this->ContourValues->GetNumberOfContours(); }

void vtkContourFilter::SetScalarTree(vtkScalarTree* tree) {
  // Setting the same tree again must not touch the modified time, or the pipeline would rerun for
  // nothing.
  if (this->ScalarTree == tree) return;
  vtkScalarTree* old = this->ScalarTree;
  this->ScalarTree = tree;
  // The new tree is registered before the old one is released, so a tree that is kept alive only
  // through the old one survives the swap. Null is accepted and clears the tree.
  if (tree) tree->Register(this);
  if (old) old->UnRegister(this);
  this->Modified();
}

vtkMTimeType vtkContourFilter::GetMTime() {
  // Contour values and locator keep their own modified times. Taking the latest of them makes the
  // pipeline rerun after SetValue, which would otherwise go unnoticed.
  vtkMTimeType t = std::max(this->Superclass::GetMTime(), this->ContourValues->GetMTime());
  if (this->Locator) t = std::max(t, this->Locator->GetMTime());
  return t;
}

void vtkContourFilter::ReportReferences(vtkGarbageCollector* collector) {
  this->Superclass::ReportReferences(collector);
  // A scalar tree refers to the data set it searches, which can lead back to this filter.
  // Reporting the reference lets VTK's garbage collector find and break such a loop.
  vtkGarbageCollectorReport(collector, this->ScalarTree, "ScalarTree");
}

int vtkContourFilter::FillInputPortInformation(int, vtkInformation* info) {
  // Any vtkDataSet is accepted because types without a special delegate fall back to contouring
  // through the generic cell interface.
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkDataSet");
  return 1;
}

// Decides from type, extent and scalar type alone. RequestUpdateExtent and RequestData both call
// it, so the extent asked for upstream matches the algorithm that later runs, provided both see
// the same extent and scalar type.
vtkContourFilter::Delegate vtkContourFilter::ChooseDelegate(vtkDataObject* input,
                                                            const int ext[6], int scalarType) {
  // Bit arrays go to the general path whatever the grid type.
  if (scalarType == VTK_BIT || !vtkDataSet::SafeDownCast(input)) return Delegate::None;
  // vtkUniformGrid derives from vtkImageData but can hide cells, so it is kept away from the image
  // delegates.
  if (vtkImageData::SafeDownCast(input) && !vtkUniformGrid::SafeDownCast(input)) {
    // Counts the axes with more than one sample: extent 0..9, 0..9, 5..5 gives 3 - 1 = 2 and picks
    // the 2D delegate. A single row or a single point gives 1 or 0, matches neither test below and
    // ends as None.
    int d = 3;
    for (int a = 0; a < 3; ++a)
      if (ext[2 * a] == ext[2 * a + 1]) --d;
    if (d == 2) return Delegate::Templates2D;
    if (d == 3) return Delegate::Templates3D;
  }
  if (vtkRectilinearGrid::SafeDownCast(input) && spansAllAxes(ext)) return Delegate::Rectilinear;
  if (vtkStructuredGrid::SafeDownCast(input) && spansAllAxes(ext)) return Delegate::Grid;
  return Delegate::None;
}

// Copies the filter's current settings into the chosen delegate just before it is used. The
// returned pointer is borrowed and must not be deleted; null tells the caller to do the work
// itself.
vtkAlgorithm* vtkContourFilter::PrepareDelegate(Delegate which, bool forData) {
  // The array selection is passed on only when data is about to be computed.
  vtkInformation* selection = forData ? this->GetInputArrayInformation(0) : nullptr;
  const int n = this->ComputeNormals, g = this->ComputeGradients, s = this->ComputeScalars;
  switch (which) {
    case Delegate::Templates2D: {
      // The 2D delegate takes the scalar switch when the extent is settled, the array
      // selection when it runs.
      auto* d = this->SynchronizedTemplates2D;
      copyValues(d, this->ContourValues);
      if (forData)
        d->SetInputArrayToProcess(0, selection);
      else
        d->SetComputeScalars(s);
      return d;
    }
    case Delegate::Templates3D:
      return prepare3D(this->SynchronizedTemplates3D, this->ContourValues, n, g, s, selection);
    case Delegate::Rectilinear:
      return prepare3D(this->RectilinearSynchronizedTemplates, this->ContourValues, n, g, s, selection);
    case Delegate::Grid:
      return prepare3D(this->GridSynchronizedTemplates, this->ContourValues, n, g, s, selection);
    case Delegate::None:
      break;
  }
  return nullptr;
}

vtkTypeBool vtkContourFilter::ProcessRequest(vtkInformation* request, vtkInformationVector** inputVector,
                                             vtkInformationVector* outputVector) {
  // Other requests take the base class route, which leads to RequestUpdateExtent and RequestData
  // below.
  if (!request->Has(REQUEST_UPDATE_EXTENT_INFORMATION()))
    return this->Superclass::ProcessRequest(request, inputVector, outputVector);

  vtkInformation* inInfo =
      inputVector && inputVector[0] ? inputVector[0]->GetInformationObject(0) : nullptr;
  // Missing input information, or a missing scalar range just below, counts as success and leaves
  // the output's priority unset: without a range nothing can be ruled out.
  if (!inInfo) return 1;
  vtkInformation* fieldInfo = vtkDataObject::GetActiveFieldInformation(
      inInfo, vtkDataObject::FIELD_ASSOCIATION_POINTS, vtkDataSetAttributes::SCALARS);
  if (!fieldInfo || !fieldInfo->Has(vtkDataObject::FIELD_RANGE()) ||
      fieldInfo->Length(vtkDataObject::FIELD_RANGE()) < 2)
    return 1;
  const double* range = fieldInfo->Get(vtkDataObject::FIELD_RANGE());
  // An input without a priority counts as 1.0.
  const double priority = inInfo->Has(PRIORITY()) ? inInfo->Get(PRIORITY()) : 1.0;

  bool hit = false;
  const int n = this->ContourValues->GetNumberOfContours();
  for (int i = 0; i < n && !hit; ++i) {
    const double v = this->ContourValues->GetValue(i);
    // Both ends are inclusive and one matching contour is enough. With a range of 0 to 10, the
    // values 12 and 10 give a hit through the second; 12 alone gives none.
    hit = range[0] <= v && v <= range[1];
  }
  vtkInformation* outInfo = outputVector ? outputVector->GetInformationObject(0) : nullptr;
  // A piece that no contour value crosses gets priority 0, otherwise the input's priority passes
  // through unchanged. This is judged from metadata, before the piece's data is read.
  if (outInfo) outInfo->Set(PRIORITY(), hit ? priority : 0.0);
  return 1;
}

int vtkContourFilter::RequestUpdateExtent(vtkInformation* request, vtkInformationVector** inputVector,
                                          vtkInformationVector* outputVector) {
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkDataObject* input = inInfo->Get(vtkDataObject::DATA_OBJECT());
  vtkInformation* fieldInfo = vtkDataObject::GetActiveFieldInformation(
      inInfo, vtkDataObject::FIELD_ASSOCIATION_POINTS, vtkDataSetAttributes::SCALARS);
  // Without type metadata double is assumed, which keeps the structured delegates eligible since
  // only bit data rules them out.
  int scalarType = VTK_DOUBLE;
  if (fieldInfo && fieldInfo->Has(vtkDataObject::FIELD_ARRAY_TYPE()))
    scalarType = fieldInfo->Get(vtkDataObject::FIELD_ARRAY_TYPE());
  int ext[6];
  updateExtentOf(inInfo, input, ext);
  // The delegate answers for itself, because it knows which input extent its own algorithm needs.
  if (vtkAlgorithm* d = this->PrepareDelegate(this->ChooseDelegate(input, ext, scalarType), false))
    return d->ProcessRequest(request, inputVector, outputVector);
  // The general path walks every cell it is given, so it asks for exactly the requested extent;
  // surplus cells would add surface outside the piece.
  inInfo->Set(vtkStreamingDemandDrivenPipeline::EXACT_EXTENT(), 1);
  return 1;
}

int vtkContourFilter::RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                                  vtkInformationVector* outputVector) {
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  vtkDataSet* input = vtkDataSet::SafeDownCast(inInfo->Get(vtkDataObject::DATA_OBJECT()));
  // Returning 0 reports failure to the pipeline, while missing scalars below end in success with
  // nothing contoured.
  if (!input) return 0;
  vtkDataArray* scalars = this->GetInputArrayToProcess(0, inputVector);
  if (!scalars) return 1;

  int ext[6];
  updateExtentOf(inInfo, input, ext);
  // The type now comes from the array itself instead of the metadata. The same request is
  // forwarded, so the delegate writes straight into this filter's output.
  if (vtkAlgorithm* d =
          this->PrepareDelegate(this->ChooseDelegate(input, ext, scalars->GetDataType()), true))
    return d->ProcessRequest(request, inputVector, outputVector);

  vtkPolyData* output = vtkPolyData::SafeDownCast(outInfo->Get(vtkDataObject::DATA_OBJECT()));
  if (!output) return 0;

  // Compares the exact type code, so a subclass that reports a code of its own goes on to
  // ContourCells.
  if (input->GetDataObjectType() == VTK_UNSTRUCTURED_GRID) {
    // vtkContourGrid keeps its own normal, gradient and scalar settings.
    vtkContourGrid* grid = vtkContourGrid::New();
    grid->SetInputData(input);
    copyValues(grid, this->ContourValues);
    grid->SetInputArrayToProcess(0, this->GetInputArrayInformation(0));
    // The inner filter has its own small pipeline and must be told which piece to produce. The
    // piece count is raised to at least 1, so an unset count of 0 means the whole data set.
    grid->UpdatePiece(outInfo->Get(vtkStreamingDemandDrivenPipeline::UPDATE_PIECE_NUMBER()),
                      std::max(1, outInfo->Get(vtkStreamingDemandDrivenPipeline::UPDATE_NUMBER_OF_PIECES())),
                      outInfo->Get(vtkStreamingDemandDrivenPipeline::UPDATE_NUMBER_OF_GHOST_LEVELS()));
    // The shallow copy shares the result arrays by reference, so they outlive the temporary filter
    // deleted below.
    output->ShallowCopy(grid->GetOutput());
    grid->SetInputData(nullptr);
    grid->Delete();
    return 1;
  }
  return this->ContourCells(input, output, scalars);
}

// General path for any data set: each cell contours itself into shared point and cell lists,
// either by visiting all cells or by letting the scalar tree pick candidates. No cells means
// success with an empty output.
int vtkContourFilter::ContourCells(vtkDataSet* input, vtkPolyData* output, vtkDataArray* scalars) {
  const vtkIdType numCells = input->GetNumberOfCells();
  if (numCells < 1) return 1;
  const int numContours = this->ContourValues->GetNumberOfContours();
  const double* values = this->ContourValues->GetValues();

  // A starting size only, as the arrays grow when needed. 10000 cells with 3 contours give about
  // 1000 * 3 = 3000, rounded down to 2048; small inputs are raised to 1024.
  vtkIdType est = static_cast<vtkIdType>(std::pow(static_cast<double>(numCells), 0.75)) * numContours;
  est = std::max<vtkIdType>(est / 1024 * 1024, 1024);

  vtkPoints* newPts = vtkPoints::New();
  newPts->Allocate(est, est);
  vtkCellArray* newVerts = vtkCellArray::New();
  vtkCellArray* newLines = vtkCellArray::New();
  vtkCellArray* newPolys = vtkCellArray::New();
  newVerts->AllocateEstimate(est, 1);
  newLines->AllocateEstimate(est, 2);
  newPolys->AllocateEstimate(est, 3);
  // One cell's point values: every point of the cell, all components; the cells
  // contour on the first component.
  vtkDataArray* cellScalars = scalars->NewInstance();
  cellScalars->SetNumberOfComponents(scalars->GetNumberOfComponents());
  cellScalars->Allocate(static_cast<vtkIdType>(scalars->GetNumberOfComponents()) * 512, 1000);

  if (!this->Locator) {
    this->Locator = vtkMergePoints::New();  // the filter's one reference
  }
  // The locator merges coincident points, so neighbouring cells share the points on their common
  // edges. It inserts into newPts and must be initialised before the first cell is contoured.
  this->Locator->InitPointInsertion(newPts, input->GetBounds(), est);

  vtkPointData* inPd = input->GetPointData();
  vtkPointData* outPd = output->GetPointData();
  vtkCellData* inCd = input->GetCellData();
  vtkCellData* outCd = output->GetCellData();
  if (!this->ComputeScalars) outPd->CopyScalarsOff();
  // Comes after the scalar switch because the list of arrays to interpolate is fixed here; turning
  // scalars off later would not remove them.
  outPd->InterpolateAllocate(inPd, est, est);
  outCd->CopyAllocate(inCd, est, est);

  // Both traversals use this helper. cellScalars must already hold the values of the very cell
  // passed in, in the order of its points.
  auto contourCell = [&](vtkCell* cell, vtkIdType cellId, double value) {
    cell->Contour(value, cellScalars, this->Locator, newVerts, newLines, newPolys, inPd, outPd, inCd,
                  cellId, outCd);
  };

  if (!this->UseScalarTree) {
    // Lines from line cells first, then from surface cells, then from volume cells.
    std::vector<unsigned char> dimensions(VTK_NUMBER_OF_CELL_TYPES);
    // Fills the table from cell type to dimension, which lets the passes below skip a cell by its
    // type without loading it.
    vtkCutter::GetCellTypeDimensions(dimensions.data());
    vtkGenericCell* cell = vtkGenericCell::New();
    bool abort = false;
    // Cells of dimension 1, 2 and 3 yield vertices, lines and polygons. vtkPolyData numbers its
    // cells in that same order, so three passes keep the copied cell data aligned with the output
    // cells; a single mixed pass would misplace it.
    for (int dim = 1; dim <= 3; ++dim) {
      for (vtkIdType cellId = 0; cellId < numCells && !abort; ++cellId) {
        const int type = input->GetCellType(cellId);
        // The check must precede the table lookup, which would otherwise read outside the vector.
        if (type < 0 || type >= VTK_NUMBER_OF_CELL_TYPES) {
          if (dim == 1) {  // once per cell, not once per pass
            std::ostringstream text;
            text << "Unknown cell type " << type;
            reportError(this, 446, text.str());
          }
          continue;
        }
        // Dimension 0 matches no pass, so vertex cells are skipped: a lone point has no interval
        // for a contour to cross.
        if (dimensions[type] != dim) continue;
        input->GetCell(cellId, cell);
        // One value per point of the cell, always.
        cellScalars->SetNumberOfTuples(cell->GetNumberOfPoints());
        // Loaded once per cell and reused for all contour values.
        scalars->GetTuples(cell->PointIds, cellScalars);
        if (dim == 3 && cellId % 5000 == 0) {
          this->UpdateProgress(static_cast<double>(cellId) / numCells);
          // An abort stops this loop and the later ones, but what was built so far still goes to
          // the output.
          abort = this->GetAbortExecute() != 0;
        }
        for (int i = 0; i < numContours; ++i) contourCell(cell, cellId, values[i]);
      }
    }
    cell->Delete();
  } else {
    // The tree is kept for later runs, and is given the current data set and scalars each time
    // before traversal.
    if (!this->ScalarTree) this->ScalarTree = vtkSimpleScalarTree::New();  // the filter's one reference
    this->ScalarTree->SetDataSet(input);
    this->ScalarTree->SetScalars(scalars);
    for (int i = 0; i < numContours; ++i) {
      // Each value needs its own traversal. GetNextCell fills cellId, the point ids and
      // cellScalars together and returns null when no candidate is left.
      this->ScalarTree->InitTraversal(values[i]);
      vtkIdType cellId = 0;
      vtkIdList* ptIds = nullptr;
      while (vtkCell* cell = this->ScalarTree->GetNextCell(cellId, ptIds, cellScalars))
        contourCell(cell, cellId, values[i]);
    }
  }

  output->SetPoints(newPts);
  // Empty lists are not attached, so the output carries only the kinds of cell that were produced.
  if (newVerts->GetNumberOfCells() > 0) output->SetVerts(newVerts);
  if (newLines->GetNumberOfCells() > 0) output->SetLines(newLines);
  if (newPolys->GetNumberOfCells() > 0) output->SetPolys(newPolys);
  // The output and the locator hold their own references, so these calls drop only the local ones.
  newPts->Delete();
  newVerts->Delete();
  newLines->Delete();
  newPolys->Delete();
  cellScalars->Delete();
  // Releases the locator's search structure and its hold on the points, while the locator itself
  // stays for the next run.
  this->Locator->Initialize();
  // Gives back the memory that the starting estimate reserved beyond what was used.
  output->Squeeze();
  return 1;
}

void vtkContourFilter::CollectRevisions(ostream& os) { os << "vtkContourFilter $Revision: 1.127 $\n"; }

void vtkContourFilter::PrintSelf(ostream& os, vtkIndent indent) {
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Compute Gradients: " << (this->ComputeGradients ? "On\n" : "Off\n");
  os << indent << "Compute Normals: " << (this->ComputeNormals ? "On\n" : "Off\n");
  os << indent << "Compute Scalars: " << (this->ComputeScalars ? "On\n" : "Off\n");
  // The contour values print themselves one indent deeper; the scalar tree and locator below
  // appear only as addresses, or as "(none)".
  this->ContourValues->PrintSelf(os, indent.GetNextIndent());
  os << indent << "Use Scalar Tree: " << (this->UseScalarTree ? "On\n" : "Off\n");
  if (this->ScalarTree)
    os << indent << "Scalar Tree: " << this->ScalarTree << "\n";
  else
    os << indent << "Scalar Tree: (none)\n";
  if (this->Locator)
    os << indent << "Locator: " << this->Locator << "\n";
  else
    os << indent << "Locator: (none)\n";
}

}  // namespace kvtk

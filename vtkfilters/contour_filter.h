// kvtk::vtkContourFilter: the program's general contour filter. Produces iso-lines or
// iso-surfaces of a point scalar field at one or more values, from any data set, as poly
// data. 3D image data goes to the program's own synchronized-templates filter (taken from
// VTK's object factory first), other structured inputs to VTK's synchronized-templates
// filters, unstructured grids to vtkContourGrid; everything else is contoured cell by cell.
#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkContourValues;
class vtkGridSynchronizedTemplates3D;
class vtkIncrementalPointLocator;
class vtkInformationDoubleKey;
class vtkInformationRequestKey;
class vtkRectilinearSynchronizedTemplates;
class vtkScalarTree;
class vtkSynchronizedTemplates2D;

namespace kvtk {

class vtkSynchronizedTemplates3D;

class vtkContourFilter : public vtkPolyDataAlgorithm {
 public:
  static vtkContourFilter* New();
  vtkTypeMacro(vtkContourFilter, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;
  // Writes the class's revision line after its bases' (VTK 9 keeps none for the bases).
  virtual void CollectRevisions(ostream& os);

  // Contour values, kept in one list.
  void SetValue(int i, double value);
  double* GetValues();
  int GetNumberOfContours();
  // The list itself, for callers that write it directly.
  vtkContourValues* GetContourValues() { return this->ContourValues; }

  vtkMTimeType GetMTime() override;

  // Settings: a setter marks the filter modified only when the value changes.
  vtkSetMacro(ComputeNormals, int);
  vtkGetMacro(ComputeNormals, int);
  vtkBooleanMacro(ComputeNormals, int);
  vtkSetMacro(ComputeGradients, int);
  vtkGetMacro(ComputeGradients, int);
  vtkBooleanMacro(ComputeGradients, int);
  vtkSetMacro(ComputeScalars, int);
  vtkGetMacro(ComputeScalars, int);
  vtkBooleanMacro(ComputeScalars, int);
  // The scalar tree speeds up the cell-by-cell path only; volumes ignore it.
  vtkSetMacro(UseScalarTree, int);
  vtkGetMacro(UseScalarTree, int);
  vtkBooleanMacro(UseScalarTree, int);
  virtual void SetScalarTree(vtkScalarTree* tree);
  vtkGetObjectMacro(ScalarTree, vtkScalarTree);
  // The point locator of the cell-by-cell path (made on its first run).
  vtkGetObjectMacro(Locator, vtkIncrementalPointLocator);

  // The 3D image delegate (for inspection).
  vtkSynchronizedTemplates3D* GetSynchronizedTemplates3D() { return this->SynchronizedTemplates3D; }

  // Piece priorities: a request carrying REQUEST_UPDATE_EXTENT_INFORMATION makes the filter
  // set PRIORITY on its output information: the incoming priority when a contour value lies
  // within the input's scalar range, 0 otherwise. VTK's own streaming pipeline does not
  // send this request; a caller that streams pieces sends it itself.
  static vtkInformationRequestKey* REQUEST_UPDATE_EXTENT_INFORMATION();
  static vtkInformationDoubleKey* PRIORITY();

  vtkTypeBool ProcessRequest(vtkInformation* request, vtkInformationVector** inputVector,
                             vtkInformationVector* outputVector) override;

 protected:
  vtkContourFilter();
  ~vtkContourFilter() override;

  void ReportReferences(vtkGarbageCollector* collector) override;
  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;
  int RequestUpdateExtent(vtkInformation* request, vtkInformationVector** inputVector,
                          vtkInformationVector* outputVector) override;

  vtkSynchronizedTemplates3D* SynchronizedTemplates3D = nullptr;
  vtkContourValues* ContourValues = nullptr;
  int ComputeNormals = 1;
  int ComputeGradients = 0;
  int ComputeScalars = 1;
  vtkIncrementalPointLocator* Locator = nullptr;
  int UseScalarTree = 0;
  vtkScalarTree* ScalarTree = nullptr;
  vtkSynchronizedTemplates2D* SynchronizedTemplates2D = nullptr;
  vtkGridSynchronizedTemplates3D* GridSynchronizedTemplates = nullptr;
  vtkRectilinearSynchronizedTemplates* RectilinearSynchronizedTemplates = nullptr;

 private:
  enum class Delegate { None, Templates2D, Templates3D, Rectilinear, Grid };
  Delegate ChooseDelegate(vtkDataObject* input, const int updateExtent[6], int scalarType);
  vtkAlgorithm* PrepareDelegate(Delegate which, bool forData);
  int ContourCells(vtkDataSet* input, vtkPolyData* output, vtkDataArray* scalars);

  vtkContourFilter(const vtkContourFilter&) = delete;
  void operator=(const vtkContourFilter&) = delete;
};

}  // namespace kvtk

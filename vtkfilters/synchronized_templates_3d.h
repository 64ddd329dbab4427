// kvtk::vtkSynchronizedTemplates3D: the program's iso-surface filter for 3D image data.
// Chooses the block of the volume a request contours (growing the input request by one
// sample when gradients or normals need the neighbours), checks the contoured array
// and hands the block to the synchronized-templates kernel.
#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkContourValues;
class vtkDataArray;
class vtkFloatArray;
class vtkImageData;

namespace kvtk {

class vtkSynchronizedTemplates3D : public vtkPolyDataAlgorithm {
 public:
  static vtkSynchronizedTemplates3D* New();
  vtkTypeMacro(vtkSynchronizedTemplates3D, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;
  // Writes the class's revision line after its bases' (VTK 9 keeps none for the bases).
  virtual void CollectRevisions(ostream& os);

  vtkMTimeType GetMTime() override;

  vtkSetMacro(ComputeNormals, int);
  vtkGetMacro(ComputeNormals, int);
  vtkBooleanMacro(ComputeNormals, int);
  vtkSetMacro(ComputeGradients, int);
  vtkGetMacro(ComputeGradients, int);
  vtkBooleanMacro(ComputeGradients, int);
  vtkSetMacro(ComputeScalars, int);
  vtkGetMacro(ComputeScalars, int);
  vtkBooleanMacro(ComputeScalars, int);
  vtkSetMacro(ArrayComponent, int);
  vtkGetMacro(ArrayComponent, int);

  void SetValue(int i, double value);
  double GetValue(int i);
  double* GetValues();
  void SetNumberOfContours(int number);
  int GetNumberOfContours();

  // The block of the volume the last request contoured.
  const int* GetExecuteExtent() const { return this->ExecuteExtent; }

  void ThreadedExecute(vtkImageData* input, vtkInformation* inInfo, vtkInformation* outInfo,
                       int* extent, vtkDataArray* scalars);
  void InitializeOutput(int* extent, vtkImageData* input, vtkPolyData* output,
                        vtkFloatArray* scalars, vtkFloatArray* normals, vtkFloatArray* gradients,
                        vtkDataArray* contoured);

  int RequestUpdateExtent(vtkInformation* request, vtkInformationVector** inputVector,
                          vtkInformationVector* outputVector) override;

 protected:
  vtkSynchronizedTemplates3D();
  ~vtkSynchronizedTemplates3D() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;

  int ComputeNormals = 1;
  int ComputeGradients = 0;
  int ComputeScalars = 1;
  vtkContourValues* ContourValues = nullptr;
  int ExecuteExtent[6] = {0, 0, 0, 0, 0, 0};
  int ArrayComponent = 0;

 private:
  vtkSynchronizedTemplates3D(const vtkSynchronizedTemplates3D&) = delete;
  void operator=(const vtkSynchronizedTemplates3D&) = delete;
};

}  // namespace kvtk

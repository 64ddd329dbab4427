// The program's implicit modeller: samples a signed distance to the cells of any data set on a
// regular grid (vtkImageData, one float per point). Grid points farther than the distance limit
// from every cell keep a large cap value. Two sampling modes: per voxel (default, split in z-slabs
// over several threads, each with its own cell locator) and per cell (one cell after the other).
// Reads and writes no globals. Lives in namespace kvtk so that it never clashes with VTK's own
// class of the same name.
#pragma once

#include <vtkImageAlgorithm.h>

#include <ostream>

class vtkDataSet;
class vtkImageData;
class vtkMultiThreader;

namespace kvtk {

class vtkImplicitModeller : public vtkImageAlgorithm {
public:
  // Asks VTK's object factory for "vtkImplicitModeller" first; anything it gives that is not this
  // class (VTK's own modeller, say) is released and the class is constructed directly.
  static vtkImplicitModeller* New();
  vtkTypeMacro(vtkImplicitModeller, vtkImageAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;
  // The revision line of the class, after those of its bases (VTK 9 keeps none).
  virtual void CollectRevisions(ostream& os);

  enum { PerVoxel = 0, PerCell = 1 };

  // Sample dimensions: every axis above 1, else an error and the old values stay.
  void SetSampleDimensions(int i, int j, int k);
  void SetSampleDimensions(const int dim[3]);
  virtual void GetSampleDimensions(int dim[3]);
  virtual int* GetSampleDimensions();

  // Distance limit as a fraction (0..1) of the model's largest side.
  vtkSetClampMacro(MaximumDistance, double, 0.0, 1.0);
  vtkGetMacro(MaximumDistance, double);

  // Box sampled: xmin, xmax, ymin, ymax, zmin, zmax; not a proper box = the input's bounds.
  virtual void SetModelBounds(const double bounds[6]);
  virtual void SetModelBounds(double xmin, double xmax, double ymin, double ymax, double zmin, double zmax);
  virtual void GetModelBounds(double bounds[6]);
  virtual double* GetModelBounds();

  // Widen the box on every side by AdjustDistance (-1..1) times the model's largest side.
  vtkSetMacro(AdjustBounds, int);
  vtkGetMacro(AdjustBounds, int);
  vtkBooleanMacro(AdjustBounds, int);
  vtkSetClampMacro(AdjustDistance, double, -1.0, 1.0);
  vtkGetMacro(AdjustDistance, double);

  // Write the cap value on the six faces of the grid after sampling.
  vtkSetMacro(Capping, int);
  vtkGetMacro(Capping, int);
  vtkBooleanMacro(Capping, int);
  vtkGetMacro(CapValue, double);

  // Kept for callers; the output is float, which is never scaled.
  vtkSetMacro(ScaleToMaximumDistance, int);
  vtkGetMacro(ScaleToMaximumDistance, int);
  vtkBooleanMacro(ScaleToMaximumDistance, int);

  vtkSetClampMacro(ProcessMode, int, 0, 1);
  vtkGetMacro(ProcessMode, int);

  vtkSetMacro(LocatorMaxLevel, int);
  vtkGetMacro(LocatorMaxLevel, int);

  // Threads of the per-voxel mode.
  vtkSetClampMacro(NumberOfThreads, int, 1, 64);
  vtkGetMacro(NumberOfThreads, int);

  vtkGetMacro(OutputScalarType, int);

  // The distance limit in model units, known after the first run.
  double GetInternalMaxDistance() const { return InternalMaxDistance; }

  vtkTypeBool ProcessRequest(vtkInformation* request, vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;

protected:
  vtkImplicitModeller();
  ~vtkImplicitModeller() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestInformation(vtkInformation* request, vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;

private:
  void StartAppend(vtkImageData* output, vtkInformation* outInfo);
  void Append(vtkImageData* output, vtkInformation* outInfo, vtkDataSet* input);
  void EndAppend(vtkImageData* output);
  void ComputeModelBounds(vtkImageData* output, vtkInformation* outInfo, vtkDataSet* input);
  void Cap(vtkImageData* output);
  void AppendPerVoxel(vtkImageData* output, vtkDataSet* input, double maxDistance);
  void AppendPerCell(vtkImageData* output, vtkDataSet* input, double maxDistance);

private:
  vtkMultiThreader* Threader = nullptr;
  int NumberOfThreads = 1;
  int SampleDimensions[3] = {50, 50, 50};
  double MaximumDistance = 0.1;
  double ModelBounds[6] = {0, 0, 0, 0, 0, 0};
  int Capping = 1;
  double CapValue = static_cast<double>(static_cast<float>(1.0e38));
  int AdjustBounds = 1;
  double AdjustDistance = 0.0125;
  int ProcessMode = PerVoxel;
  int LocatorMaxLevel = 5;
  int OutputScalarType = VTK_FLOAT;
  int ScaleToMaximumDistance = 0;
  int BoundsComputed = 0;
  double InternalMaxDistance = 0.0;

  vtkImplicitModeller(const vtkImplicitModeller&) = delete;
  void operator=(const vtkImplicitModeller&) = delete;
};

}  // namespace kvtk

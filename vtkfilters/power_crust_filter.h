// kvtk::vtkPowerCrustSurfaceReconstruction: turns an unorganised point set (any data
// set; only its point coordinates are read) into a closed surface with the power crust
// algorithm. Output: the crust as polygons, oriented from the inside out. Second
// product: the medial surface (every pole with its weight as point scalar, and the
// triangles between inner poles). The algorithm keeps process-wide state
// (power_crust_run.h): one execution at a time in the whole process.
#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkPolyData;

namespace kvtk {

class vtkPowerCrustSurfaceReconstruction : public vtkPolyDataAlgorithm {
 public:
  // Asks VTK's object factory for an override of this class name first.
  static vtkPowerCrustSurfaceReconstruction* New();
  vtkTypeMacro(vtkPowerCrustSurfaceReconstruction, vtkPolyDataAlgorithm);
  // Prints what the base prints; the filter's own members are not printed.
  void PrintSelf(ostream& os, vtkIndent indent) override;
  // Writes the class's revision line after its bases' (VTK 9 keeps none for the bases).
  virtual void CollectRevisions(ostream& os);

  // How densely the surface is sampled: every surface point lies within this many local
  // feature sizes of a sample. A plain value read by the next execution: writing it does
  // not mark the filter modified. The setter keeps it at 0 or above and ignores NaN.
  double EstimatedSamplingRatio = 0.6;
  void SetEstimatedSamplingRatio(double ratio);
  double GetEstimatedSamplingRatio() const { return EstimatedSamplingRatio; }

  // All poles (points, weight scalars) and the medial triangles of the last execution.
  vtkPolyData* GetMedialSurface() { return MedialSurface; }

 protected:
  vtkPowerCrustSurfaceReconstruction();
  ~vtkPowerCrustSurfaceReconstruction() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestInformation(vtkInformation* request, vtkInformationVector** inputVector,
                         vtkInformationVector* outputVector) override;
  int RequestUpdateExtent(vtkInformation* request, vtkInformationVector** inputVector,
                          vtkInformationVector* outputVector) override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;

  vtkPolyData* MedialSurface = nullptr;

 private:
  vtkPowerCrustSurfaceReconstruction(const vtkPowerCrustSurfaceReconstruction&) = delete;
  void operator=(const vtkPowerCrustSurfaceReconstruction&) = delete;
};

}  // namespace kvtk

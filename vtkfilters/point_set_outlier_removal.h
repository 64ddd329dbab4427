// Thins a point cloud by dropping the points that lie farthest from their nearest
// neighbour. Input: a vtkPolyData whose points are the cloud (its cells are ignored).
// Output: the kept points, one vertex cell each, ordered by increasing distance to
// their nearest neighbour. Touches no global state.
#pragma once

#include <vtkPolyDataAlgorithm.h>

namespace kvtk {

class vtkPointSetOutlierRemoval : public vtkPolyDataAlgorithm {
public:
  // Asks VTK's object factory for an override of this class name first.
  static vtkPointSetOutlierRemoval* New();
  vtkTypeMacro(vtkPointSetOutlierRemoval, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // The fraction of the input points to drop, 0..1 (0.25 drops a quarter). Values
  // outside the range are clamped; a NaN leaves the stored value as it is. The
  // filter is marked modified only when the stored value changes.
  virtual void SetRemovalFraction(double fraction);
  virtual double GetRemovalFractionMinValue() { return 0.0; }
  virtual double GetRemovalFractionMaxValue() { return 1.0; }
  double GetRemovalFraction() const { return RemovalFraction; }

protected:
  vtkPointSetOutlierRemoval() = default;
  ~vtkPointSetOutlierRemoval() override = default;

  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;

  // Before the first SetRemovalFraction the filter keeps every point.
  double RemovalFraction = 0.0;

private:
  vtkPointSetOutlierRemoval(const vtkPointSetOutlierRemoval&) = delete;
  void operator=(const vtkPointSetOutlierRemoval&) = delete;
};

}  // namespace kvtk

// Catmull-Clark subdivision of polygon meshes as a VTK polydata filter.
// Each step replaces every n-sided polygon by n quadrilaterals made of one face point, the new points
// of its edges and the new points of its corners; no input point is carried over. Reads and writes no globals.
#pragma once

#include <vtkPolyDataAlgorithm.h>

namespace kvtk {

class vtkCatmullClarkFilter : public vtkPolyDataAlgorithm
{
public:
  // Asks VTK's object factory for "vtkCatmullClarkFilter" first, then builds the class itself.
  static vtkCatmullClarkFilter* New();
  vtkTypeMacro(vtkCatmullClarkFilter, vtkPolyDataAlgorithm);

  // Number of subdivision steps; 0 or less leaves the output empty. Not clamped here: the size
  // guard below decides at run time how many steps fit.
  vtkSetMacro(NumberOfSubdivisions, int);
  vtkGetMacro(NumberOfSubdivisions, int);

  // Largest number of output polygons the filter is allowed to build. Each step multiplies the
  // polygon count by four; when the requested steps would go past this limit, the filter runs only
  // the steps that stay within it and reports a warning. Values below 1 are taken as 1.
  vtkSetClampMacro(MaximumNumberOfOutputCells, vtkIdType, 1, VTK_ID_MAX);
  vtkGetMacro(MaximumNumberOfOutputCells, vtkIdType);

  // How many steps an input whose polygons list `sideSum` point ids in total (the sum of the polygon
  // sizes) can take within `maxCells` output polygons, at most `requested`.
  static int StepsWithinLimit(vtkIdType sideSum, int requested, vtkIdType maxCells);

protected:
  vtkCatmullClarkFilter() = default;
  ~vtkCatmullClarkFilter() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  int NumberOfSubdivisions = 1;
  vtkIdType MaximumNumberOfOutputCells = vtkIdType(1) << 26;

private:
  vtkCatmullClarkFilter(const vtkCatmullClarkFilter&) = delete;
  void operator=(const vtkCatmullClarkFilter&) = delete;
};

} // namespace kvtk

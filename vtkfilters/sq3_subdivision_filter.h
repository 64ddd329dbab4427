// Sqrt(3) subdivision of triangle meshes as a VTK polydata filter.
//
// Each step puts one centre point in every triangle, joins it to the triangle's
// corners, replaces every interior edge by the edge between the centres of its
// two triangles and relaxes the old vertices towards their neighbours (with the
// Loop vertex weights). A closed mesh of F triangles becomes 3F triangles per
// step; the old points keep their ids, the centres follow them. Point data
// follow the points, cell data follow the triangles.
#pragma once

#include <vtkPolyDataAlgorithm.h>

#include <iosfwd>

namespace kvtk {

class vtkSQ3SubdivisionFilter : public vtkPolyDataAlgorithm
{
public:
  // Asks VTK's object factory for "vtkSQ3SubdivisionFilter" first.
  static vtkSQ3SubdivisionFilter* New();
  vtkTypeMacro(vtkSQ3SubdivisionFilter, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // The revision line of this class (VTK's own classes carry none).
  virtual void CollectRevisions(ostream& os);

  // Number of steps; 0 or less passes the mesh through (polygons, point and
  // cell data). No clamp.
  vtkSetMacro(NumberOfSubdivisions, int);
  vtkGetMacro(NumberOfSubdivisions, int);

protected:
  vtkSQ3SubdivisionFilter();
  ~vtkSQ3SubdivisionFilter() override = default;

  // The input port is optional so that a filter run without an input reports
  // "Input is NULL" itself.
  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;

  int NumberOfSubdivisions;

private:
  vtkSQ3SubdivisionFilter(const vtkSQ3SubdivisionFilter&) = delete;
  void operator=(const vtkSQ3SubdivisionFilter&) = delete;
};

} // namespace kvtk

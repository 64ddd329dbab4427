// Synchronized-templates contouring of one block of a 3D image: sweeps the block slice
// by slice, keeps the edge points of the previous and current slice in two buffers so
// neighbouring cubes share points without a search, and turns each crossed cube into
// triangles through the case table. Writes points, triangles, interpolated point data,
// copied cell data and the optional scalars/normals/gradients into the output polydata.
#pragma once

#include <functional>
#include <vector>

class vtkDataArray;
class vtkFloatArray;
class vtkImageData;
class vtkPolyData;

namespace kvtk {

struct TemplateContourSettings {
  std::vector<double> values;  // contour values, swept in this order
  bool computeNormals = true;
  bool computeGradients = false;
  bool computeScalars = true;
  int arrayComponent = 0;
};

// Prepares the output for a block: fresh points and polygons sized from the block,
// point data set to interpolate every input array but the contoured one, cell data
// set to copy. The optional arrays get their names and sizes.
void initializeTemplateOutput(const int extent[6], vtkImageData* input, vtkPolyData* output,
                              vtkFloatArray* scalars, vtkFloatArray* normals,
                              vtkFloatArray* gradients, vtkDataArray* contoured);

// Contours block `extent` of `input` (whose whole volume spans `wholeExtent`) at every
// value of `settings`, reading component settings.arrayComponent of `scalars`.
// Returns false and leaves the output untouched when nothing can be contoured: the
// block is not three-dimensional, the array is missing, its element type is not a
// number type, or the component is outside the array. `progress` (may be empty)
// receives fractions from 0 to 1. Throws std::bad_alloc when the edge buffers do not fit.
bool contourImageBlock(const TemplateContourSettings& settings, vtkImageData* input,
                       const int wholeExtent[6], const int extent[6], vtkDataArray* scalars,
                       vtkPolyData* output, const std::function<void(double)>& progress = {});

}  // namespace kvtk

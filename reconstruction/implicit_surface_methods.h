// The implicit-surface methods of reconstructSurface: a signed distance volume from the
// points' tangent planes (vtkSurfaceReconstructionFilter) or a Gaussian splat volume, its
// iso-surface through the program's contour filter with the cells reversed, the surface
// moved back onto the points' bounding box, and the clean pass into output. Exceptions of
// the pipelines reach the caller.
#pragma once

#include <vtkSmartPointer.h>

class vtkPoints;
class vtkPolyData;

// The splat samples a volume: each of its three sample dimensions must be at least 2.
constexpr const char* kSplatDimensionsText =
    "The sample dimensions must define a volume: Sample Dimension X, Y and Z must each be at least 2.";
bool splatDimensionsUsable(int dimX, int dimY, int dimZ);

void reconstructFromUnorganizedPoints(vtkPolyData* input, vtkPolyData* output, int neighborhoodSize);
void reconstructByGaussianSplat(vtkPolyData* input, vtkPolyData* output, int dimX, int dimY, int dimZ,
                                double radius, double contourValue);

// The surface moved and scaled (one factor for all axes: the ratio of the x extents) so that
// its bounding-box minimum lands on the points' minimum and its x extent equals theirs. When
// the x extents give no finite factor, the first axis on which both have an extent is used,
// and with none the surface is only moved. An empty surface or point set, or a standard
// exception (text on the console, the processing-error box), gives the surface unmoved.
vtkSmartPointer<vtkPolyData> transformSurfaceToPoints(vtkPoints* points, vtkPolyData* surface);

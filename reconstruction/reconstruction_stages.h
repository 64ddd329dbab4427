// The stage rules the reconstruction methods share: every stage's output released once the
// next stage has consumed it, the surface-extraction tail (geometry, triangles, largest
// connected piece) and the final clean pass whose result is deep-copied into the caller's
// poly data. Used by the method files only.
#pragma once

#include <vtkSmartPointer.h>

class vtkAlgorithm;
class vtkPolyData;

// Marks the algorithm's output port 0 data as released after use and updates it.
void updateReleasingOutput(vtkAlgorithm* stage);

// Geometry filter, triangle filter and the connectivity filter keeping the largest region,
// joined to port 0 of `source`; returns the last of them (updated).
vtkSmartPointer<vtkAlgorithm> extractLargestSurface(vtkAlgorithm* source);

// The clean pass on `surface` (merging exactly coincident points only); its output is
// deep-copied into output.
void cleanInto(vtkPolyData* surface, vtkPolyData* output);

// The Delaunay methods of reconstructSurface: a 2D triangulation in the x-y plane (the
// points keep their z) and a 3D tetrahedralization whose largest boundary piece is kept.
// Both clean their result and deep-copy it into output; VTK clamps alpha to 0..1e299 and
// tolerance to 0..1. Exceptions reach the caller.
#pragma once

class vtkPolyData;

void triangulateDelaunay2D(vtkPolyData* input, vtkPolyData* output, double alpha, double tolerance);
void triangulateDelaunay3D(vtkPolyData* input, vtkPolyData* output, double alpha, double tolerance);

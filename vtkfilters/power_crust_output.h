// Last steps of a power crust run: the crust (every power-diagram face that separates an
// inner pole from an outer pole, one polygon each, its normal pointing from the inner
// pole towards the outer one) into the run's output, and the medial triangles (faces of
// the regular triangulation whose three poles are inner) into the medial surface.
// Reads runState() and the second pass's simplices.
#pragma once

#include "vtkfilters/power_crust_hull.h"

#include <array>

namespace kvtk::powercrust {

// Writes the face dual to edge e of tetrahedron s (whose two poles carry opposite
// labels) by walking once around the edge. Power centres become output points the
// first time a face uses them. A face with fewer than three corners is not written.
// The turning sense of the walk about the edge (exact, on the pole sites) orients the
// face; crustFaceKeepsOrder decides only when the edge's first tetrahedron is flat.
void outputCrustFace(HullSimplex* s, int e);

// True when the polygon through `corners` (n points, in order) turns so that its
// normal (Newell's, over all corners) points from inner towards outer.
bool crustFaceKeepsOrder(const std::array<double, 3>* corners, int n, const double inner[3],
                         const double outer[3]);

// Every pair of neighbouring poles with opposite labels, once (from the lower pole).
void writeCrust();

// Visit operation: the faces of s whose three edges join inner poles, as triangles of
// the medial surface (pole numbers as point ids).
void outputMedialTriangles(HullSimplex* s);

}  // namespace kvtk::powercrust

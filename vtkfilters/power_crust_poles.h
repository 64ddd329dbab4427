// First pass of a power crust run, after the Delaunay hull is built: the circumcentres
// of the Delaunay tetrahedra (Voronoi vertices), the two poles of every input site
// (the farthest Voronoi vertex of its cell, then the farthest on the opposite side),
// a lower bound of the local feature size per site, and the poles written into the
// medial surface (centre as point, weight as scalar) with their opposite-pole links.
// Reads and writes runState(); the simplices are those of the hull (power_crust_hull.h).
#pragma once

#include "vtkfilters/power_crust_hull.h"

namespace kvtk::powercrust {

// Visit operation of the first hull visit: centre and status of s, first poles of its
// vertices.
void computeVoronoiVertex(HullSimplex* s);
// Visit operation of the second hull visit: feature-size bounds and second poles.
void computeSecondPole(HullSimplex* s);

// Cosine of the angle at site v (input units) between the centres of two poles.
double poleCosine(const HullSimplex* first, const HullSimplex* second, const double v[3]);

// Writes pole s as pole number `pole`: its centre into the medial surface's points,
// |centre|^2 - |centre - v|^2 into its scalars; s gets status 3 and the pole number.
void outputPole(HullSimplex* s, int pole, const double v[3]);

// The pole extraction over the first `inputSites` sites (the input points): writes the
// poles in site order, rejects second poles closer than the feature-size bound, links
// the two poles of each site. Needs allocatePoleStorage() and a medial surface with
// points and scalars.
void extractPoles(long inputSites);

// A site's row in input units.
void siteInInputUnits(const double* row, double v[3]);

}  // namespace kvtk::powercrust

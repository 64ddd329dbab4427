// "Refine Smooth PointCloud/Mesh": every point is projected onto the plane fitted by moving
// least squares to its neighbours within a radius. Without a batch object list the model's
// vertices are refined; with one, each entry is refined and the list's points are written
// back into the model. Triangles never change; a mesh's vertices move only when every point
// was kept.
// Reads and writes the global model and gObjectPipelines.
#pragma once

#include "core/types.h"

#include <vector>

// The refinement step: the points projected onto their local planes (search radius and
// Gaussian radius `radius`, no polynomial fit, no upsampling), in input order. Points with
// fewer than three neighbours within the radius are dropped.
std::vector<Vector3f> refineMlsPoints(const Vector3f* points, int count, double radius);

// The command after the radius was asked. Nothing with fewer than 3 model vertices.
// Returns true when the model's vertices were rewritten. A caught exception prints its
// text and shows the "Something went wrong" box; entries already refined stay refined.
bool refineSmoothPoints(float radius);

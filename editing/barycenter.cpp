// Compute Barycenter: moves the model so that the centroid of its vertices lies at the
// origin. Reads and writes gVertices and the model bounds.
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/services.h"
#include "view/view_state.h"

void computeBarycenterCb(Fl_Widget*, void*) {
  if (!gVertices || gVertexCount <= 0) return;
  centerPointsAtCentroid(gVertexCount, gVertices, gVertices);
  updateModelBounds();
  updateVec3Buffer(gVertexBuffer, gVertices, gVertexCount);
}

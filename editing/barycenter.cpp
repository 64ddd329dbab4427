// Compute Barycenter: moves the model so that the centroid of its vertices lies at the
// origin. Reads and writes gVertices and the model bounds.
#include "editing/barycenter.h"

#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"

void computeBarycenterCb(Fl_Widget*, void*) {
  if (!gVertices || gVertexCount <= 0) return;
  centreModelAtCentroid();
  markModelChanged(kChangedPositions);
}

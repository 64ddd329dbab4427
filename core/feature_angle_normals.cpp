// The feature-angle vertex normals command.
#include "core/feature_angle_normals.h"

#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/topology.h"

#include <cmath>

// Runs the feature-angle command: turns the asked angle into a cosine, makes sure the vertex rings
// exist, seeds the normals of the vertices in use and has computeFeatureAngleVertexNormals work on
// from those seeds.
void recomputeFeatureAngleNormalsCommand() {
  if (!gFaceNormals || gVertexCount <= 0 || gTriangleCount <= 0) return;
  if (gVertexCount <= 2) return;
  const double angle = askPositiveNumber("Specify the angle that defines a sharp edge.", "70.0", 70.0);
  double threshold = std::cos(angle * M_PI / 180.0);
  // An angle past 90 degrees has a negative cosine and is held at 0: 120 gives -0.5, then 0.
  if (threshold < 0) threshold = 0;
  if (!gVertexRings && !ensureVertexRings()) {
    endProgress();
    return;
  }
  if (gVertexNormals && gTriangles) {
    // Start every vertex from the normal of the last triangle that uses it.
    for (int t = 0; t < gTriangleCount; ++t)
      for (int c = 0; c < 3; ++c) gVertexNormals[gTriangles[3LL * t + c]] = gFaceNormals[t];
    computeFeatureAngleVertexNormals(static_cast<float>(threshold));
  }
  markModelChanged(kChangedNormals);
  endProgress();
}

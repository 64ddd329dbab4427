// Mesh decimation by one of three VTK methods (topology-preserving edge collapse with a
// feature angle, vertex clustering on a grid, quadric-error edge collapse), written back
// into the model's arrays in place. Reads and writes the global model (counts, positions,
// triangles, colours, normals, bounds).
#pragma once

// The dialog's values: the reduction as a percentage of the triangles to remove, the
// feature angle in degrees, the clustering grid's divisions along x, y and z (truncated
// toward zero when they are read).
struct DecimationSettings {
  double reductionPercent = 70;
  double featureAngle = 45;
  double divisions[3] = {95, 95, 95};
};

enum class DecimationOutcome {
  NoModel,     // nothing to decimate (no message)
  NoMethod,    // no method chosen (nothing happens)
  Failed,      // the result was too small or did not fit: "Information" box, model kept
  Error,       // a standard exception was caught and reported
  Decimated,   // the model now holds the decimated mesh
};

// Faces above this count reach the filter without the clean pass first.
constexpr int kDecimationCleanLimit = 500000;

// The worker: exactly one of pro, clustering and quadric is 1. When the filter's result has
// no colours of its own while the model has colours, each new point takes the colour of
// the nearest point of the input mesh.
DecimationOutcome decimateMesh(int pro, int clustering, int quadric, const DecimationSettings& settings);

// "Register PointClouds": the point clouds of the batch object list (gObjectPipelines) are
// aligned one after the other by iterative closest points (SVD transformation estimates).
// Entry 0 stays; every later entry is moved into the frame of what was registered before
// it, and all points, entry 0 first, become the model's points.
// Reads and writes gObjectPipelines (the entries' poly data) and the global model.
#pragma once

#include <array>
#include <vector>

struct CloudRegistrationSettings {
  bool incremental = false;        // entry i against entry i - 1 alone, not against 0 .. i - 1
  int maxIterations = 100;
  int ransacIterations = 100;
  double maxCorrespondenceDistance = 1.0;
  double fitnessEpsilon = 0.0001;
};
// The transformation epsilon of every registration.
constexpr double kCloudRegistrationTransformationEpsilon = 1e-8;

// Registers entries 1 .. gObjectPipelineCount - 1 in order and writes the accumulated points
// into the model: in place for a point cloud that fits the model's arrays, otherwise (and
// for a mesh, whose triangles are kept) as a new model with the object list kept.
// Returns, for entries 1 .. count - 1, the matrix that moved the entry (16 doubles, column
// order: element 4c + r); an entry without points, or whose source has none, is not moved
// (identity). Empty with fewer than two entries. A standard exception ends the run with its
// text on the console and the "Something went wrong" box; entries already moved stay moved
// and the model is not rewritten.
std::vector<std::array<double, 16>> registerPointCloudObjects(const CloudRegistrationSettings& settings);

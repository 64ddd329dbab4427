// Smoothing the point clouds of the batch object list: every point pulled towards the mean
// of its nearest neighbours, pass after pass, then the objects' points written over the
// model's points. Reads gObjectPipelines / gObjectPipelineCount and the triangle count;
// writes the objects' poly data, gVertices, gVertexCount and the bounds (and, when the
// objects hold more points than the model, re-allocates the per-vertex arrays).
#pragma once

#include "core/types.h"

#include <vector>

class vtkPolyData;

// Writes the points over the model's points from vertex 0 and sets gVertexCount and the
// bounds; the per-vertex arrays are re-allocated (colours of the kept vertices kept) only
// when there are more points than the model holds. False after the "#1" allocation message.
bool writeModelPoints(const std::vector<Vector3f>& points);

// One Jacobi pass over a cloud of n points: every point i moves by weight x (M[i] - P[i]),
// M[i] the mean of its `closestPoints` (truncated; at most n) nearest points of the cloud,
// itself included, all means taken from the positions before the pass. The poly data is
// left holding the moved points only (no cells, no arrays). A weight of 0 or below (or not
// a number) moves nothing; fewer than 2 neighbours move nothing. When the work arrays cannot
// be had, "Memory Allocation Error - #1" is shown and the cloud is left as it was.
void smoothCloudStep(vtkPolyData* polyData, double closestPoints, double weight);

enum class CloudSmoothingOutcome {
  NothingToDo,   // no object list, or the model has triangles: nothing changed, no message
  TooFewPoints,  // the smoothed objects hold fewer than 3 points together: model untouched
  Written,       // the objects were smoothed and their points written over the model's
  Error,         // a standard exception was caught and reported; objects done so far stay
};

// What a run did, for the user: the clouds smoothed and their points, the passes made over
// each, and how far the points ended up from where they were before the first pass (mean
// and largest distance) beside the size of those clouds (their bounding box's diagonal).
struct CloudSmoothingReport {
  int clouds = 0;
  long long points = 0;
  int passes = 0;
  double meanMove = 0;
  double largestMove = 0;
  double size = 0;
};

// Smooths each object of more than 2 points `iterations` times, then writes the points of
// those objects, in list order, over the model's points (colours and switches stay; objects
// of 2 points or fewer are left out). The progress bar follows the passes. `report`, when
// given, receives what was done.
CloudSmoothingOutcome smoothPointCloudObjects(int iterations, double closestPoints, double weight,
                                              CloudSmoothingReport* report = nullptr);

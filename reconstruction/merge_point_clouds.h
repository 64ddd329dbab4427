// Merging the point clouds of the batch object list into one cloud without doubled surface
// where scans overlap. Walking down the list, each cloud is merged into the union of the
// clouds before it: a point of the smaller set with points of the other within the radius is
// dropped (closest-point criterion) or merged with its one neighbour into their mean
// (averaging). Each object keeps what is left of it; the union becomes the model, shown as
// points in the colours of the list. Reads and writes gObjectPipelines (the objects' points),
// gObjectPipelineCount and the global model.
#pragma once

#include <vtkSmartPointer.h>

class vtkPolyData;

// Merges two point sets (the caller passes the one with fewer points first) with
// mergeOverlappingPoints (averaging non-zero) or removeOverlappingPoints (zero). The outputs,
// all points only: what is left of the first set, what is left of the second (with averaging
// it holds the means), and both together (the first's remainder, then the second's). A null
// set counts as empty. False, outputs untouched, when the work buffers cannot be had ("#0"
// shown, the application goes on), a set is too large, or the radius is not a number >= 0.
bool mergeCloudPair(char averaging, vtkSmartPointer<vtkPolyData> first, vtkSmartPointer<vtkPolyData> second,
                    vtkSmartPointer<vtkPolyData>* leftFirst, vtkSmartPointer<vtkPolyData>* leftSecond,
                    vtkSmartPointer<vtkPolyData>* both, double radius);

enum class CloudMergeOutcome {
  NothingToDo,   // fewer than two objects: nothing changed, no message
  TooFewPoints,  // the union holds fewer than 2 points: the model stays, objects keep their remainders
  Shown,         // the union replaced the model
  Error,         // a failure was reported; the objects keep what was merged so far, the model stays
};

// Objects 0 and 1 are merged (the smaller one first, object 0 when equal), then each further
// object i into the union so far (the smaller of the two first, object i when equal). Every
// object's poly data is replaced by its remainder; the union's own remainder is not written
// back to the objects before it. When an object is left with fewer than 3 points, the
// objects of 10 points or fewer are dropped from the list. The union then replaces the model
// as a point set (showPointsAsBatchModel), the camera kept.
CloudMergeOutcome mergePointCloudObjects(char averaging, double radius);

// The fast surface reconstruction: greedy projection triangulation of points whose normals
// are estimated from their nearest neighbours, with an optional re-orientation of the
// triangles, run on the model's points or on every object of the batch object list.
// The model path clears the model before it runs (a failed run leaves an empty scene); the
// batch path replaces the objects' surfaces and shows them together as the model.
#pragma once

#include <vtkSmartPointer.h>

class vtkPolyData;

struct GreedyProjectionSettings {
  int kSearch = 20;                // neighbours for the normal estimation
  double searchRadius = 10.0;      // largest edge length
  double mu = 1.3;                 // multiplier of the nearest-neighbour distance
  int maxNearestNeighbors = 20;    // neighbours looked at around each point
  double maxSurfaceAngle = 45.0;   // degrees
  double minAngle = 10.0;          // degrees
  double maxAngle = 120.0;         // degrees
  bool fixNormals = true;          // re-orient the triangles afterwards (counter-clockwise in
                                   // x-y, then along the vertex normals)
  bool fixFaces = true;            // without fixNormals: consistent vertex ordering while meshing
};

// Degrees as the triangulation takes them: the single-precision angle divided into radians
// and rounded to single precision (45 gives 0.7853981852531433).
double greedyAngleRadians(double degrees);

// Meshes the input's points into output (whose object may be replaced). True when the
// output holds at least 2 points and 1 polygon. Inputs of fewer than 3 points, a K below 1
// or no neighbour to look at give false without running. Exceptions reach the caller; a
// failed allocation of the re-orientation arrays ends the program (messages #0 and #1).
bool greedyProjectionTriangulate(vtkPolyData* input, const GreedyProjectionSettings& settings,
                                 vtkSmartPointer<vtkPolyData>& output);

// The dialog's Apply: the batch list when it holds objects, the model's points otherwise.
// Model path: nothing with fewer than 2 vertices; otherwise the model is cleared, and the
// surface, when one comes out, becomes the model without colours and with the "Points"
// switch off. Batch path: every object meshed in its own frame and the surfaces shown in the
// objects' colours, the list kept; the model stays when no surface comes out. True when the
// model was replaced. Exceptions reach the caller.
bool applyGreedyProjection(const GreedyProjectionSettings& settings);

// The Applies of the normal-based, point-neighbourhood and edge-length smoothing filters on
// the current model, each in the Apply frame of editing/smoothing_frame.h (scanning and
// model checks, busy state, topology, refresh). Each returns true when its filter ran.
#pragma once

#include "editing/smoothing_normals.h"

// Smooths the face normals and rebuilds the vertex normals from them; positions, bounds
// and border lines stay as they are.
bool applyFaceNormalSmoothing(int iterations, bool enhance, float weightA, float weightB);
bool applyBelyaevSmoothing(const BelyaevParams& params, bool holdBorders);
// The mean or median normal filter; delta scales the vertex displacement (1: full).
bool applyNormalFilter(NormalFilter filter, int iterations, float delta, bool holdBorders);
bool applyFujiwaraSmoothing(int iterations, float lambda, bool borders);
bool applyBorderSmoothing(int iterations, float lambda, bool bordersOnly);

struct ClosestPointParams {
  int iterations = 5;
  int closest = 6;
  float weight = 0.5f;
  bool holdBorders = true;
};
// Surface Optimization on a mesh, or on a point cloud when the model has no triangles
// (then without topology or border step). A failed closest-point search stops the Apply
// with a message and leaves the vertices where they were.
bool applySurfaceOptimization(const ClosestPointParams& params);

struct SusanParams {
  int iterations = 3;           // cycles
  int smoothingIterations = 2;  // Susan passes per cycle
  float sigmaC = 10.0f, sigmaS = 10.0f;
  bool optimize = true;         // closest-point pull after each cycle
  ClosestPointParams pull{3, 10, 0.3f, true};  // its iterations are unused
};
bool applySusanSmoothing(const SusanParams& params);

// Fujiwara and border smoothing: umbrella operators normalised by edge length. Each step
// moves every vertex by lambda times the sum of its edge vectors over the sum of their
// lengths, all from the positions at the start of the step. The step of a vertex is
// limited to its shortest contributing edge, so a large lambda on a small mesh cannot
// throw a vertex past its neighbours.
#pragma once

#include "editing/smoothing_normals.h"

#include <vector>

// Work arrays of one step: per vertex the edge-vector sum, the length sum and the
// shortest contributing edge.
struct EdgeSmoothWork {
  std::vector<Vector3f> sums;
  std::vector<float> lengths;
  std::vector<float> shortest;
  void reset(int vertexCount);
};

// One Fujiwara step over the triangle edges that have a neighbour across them; with
// borders, every border vertex is then moved by its border edges alone (along the border).
void fujiwaraSmoothStep(const NormalMesh& mesh, EdgeSmoothWork& work, float lambda, bool borders);
// One border-smoothing step: bordersOnly off, every vertex over its ring neighbours;
// on, only the border vertices, over their border edges.
void borderSmoothStep(const NormalMesh& mesh, EdgeSmoothWork& work, float lambda, bool bordersOnly);

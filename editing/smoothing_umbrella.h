// The umbrella-operator smoothing filters: plain Laplacian, weighted angle, Laplacian-HC
// and Taubin. Each step moves the positions it is given in place, as one simultaneous
// update from the positions at its start; triangles and counts never change. The steps
// work on arrays handed in (no globals), so tests and benchmarks call them directly.
#pragma once

#include "core/mesh_model.h"
#include "core/types.h"

#include <functional>
#include <vector>

// What a step reads and the positions it moves. rings holds vertexCount records (the
// neighbour lists); held, when not null, marks vertexCount vertices that stay where they
// are (the border vertices when border smoothing is disabled). A vertex with an empty
// neighbour list (unused, or past the ring limit) always stays where it is.
struct UmbrellaMesh {
  Vector3f* positions = nullptr;
  int vertexCount = 0;
  const int* triangles = nullptr;  // 3 per triangle (the weighted-angle step walks them)
  int triangleCount = 0;
  const VertexRing* rings = nullptr;
  const unsigned char* held = nullptr;
};

enum class UmbrellaFilter { Laplacian, WeightedAngle, LaplacianHc, Taubin };

// Work arrays of the steps, sized once for a run (allocation may throw std::bad_alloc).
struct UmbrellaWork {
  std::vector<Vector3f> next;     // positions being computed (all but weighted angle)
  std::vector<Vector3f> offsets;  // HC: the b_i; weighted angle: the vector sums
  std::vector<float> weights;     // weighted angle: the angle sums
  // Sizes the arrays the filter uses.
  void reserveFor(int vertexCount, UmbrellaFilter filter);
};

// 1 for every end point of a triangle edge without a neighbour across it (adjacency of
// core/topology.h), else 0. All zeros when adjacency is null.
std::vector<unsigned char> borderVertexMask(const int* triangles, int triangleCount,
                                            const TriangleAdjacency* adjacency, int vertexCount);

// One Laplacian iteration: every free vertex moves to the mean of its ring neighbours.
void laplacianSmoothStep(const UmbrellaMesh& mesh, UmbrellaWork& work);
// One weighted-angle iteration: every free vertex moves by delta times the angle-weighted
// mean of the unit vectors toward the centroids of its triangles (at most |delta| units).
// Triangles with a zero-length edge or a corner on the centroid are skipped.
void weightedAngleSmoothStep(const UmbrellaMesh& mesh, UmbrellaWork& work, float delta);
// One Laplacian-HC iteration: the Laplacian position q pushed back by
// d = beta * b_i + (1 - beta) * mean of b_j over the ring, where
// b = q - (alpha * original + (1 - alpha) * position at the start of the step).
// original holds the positions before the first iteration of the run.
void laplacianHcSmoothStep(const UmbrellaMesh& mesh, UmbrellaWork& work, const Vector3f* original, float alpha,
                           float beta);
// One Taubin iteration: a relaxation by lambda, then one by mu on its result.
void taubinSmoothStep(const UmbrellaMesh& mesh, UmbrellaWork& work, float lambda, float mu);

struct UmbrellaParams {
  UmbrellaFilter filter = UmbrellaFilter::Laplacian;
  int iterations = 1;  // 0 or less runs nothing
  float first = 0.0f;  // delta, alpha or lambda
  float second = 0.0f; // beta or mu
};

// Runs the iterations. Every work array (and, for HC, the copy of the starting positions)
// is allocated before the first iteration; when that fails the positions are left as they
// were and false is returned.
// afterIteration, when given, is told (iterations done, iterations asked) after each one.
bool runUmbrellaSmoothing(const UmbrellaMesh& mesh, const UmbrellaParams& params,
                          const std::function<void(int, int)>& afterIteration = nullptr);

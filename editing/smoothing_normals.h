// The filters that work on face normals: face-normal smoothing (shading only), Belyaev's
// feature-preserving averaging with mesh fitting, and the mean and median normal filters
// (filter the face normals, then move the vertices so their triangles fit them). They work
// on arrays handed in (no globals), single precision; triangles and counts never change.
#pragma once

#include "core/mesh_model.h"
#include "core/types.h"

#include <vector>

// What the normal filters read and change. faceNormals holds one normal per triangle
// (zero for a degenerate one); rings and adjacency as built by core/topology.h; held, when
// not null, marks the vertices that keep their positions (the border vertices when border
// smoothing is disabled).
struct NormalMesh {
  Vector3f* positions = nullptr;
  int vertexCount = 0;
  const int* triangles = nullptr;
  int triangleCount = 0;
  Vector3f* faceNormals = nullptr;
  const VertexRing* rings = nullptr;
  const TriangleAdjacency* adjacency = nullptr;
  const unsigned char* held = nullptr;
};

// Centroid of triangle t: ((a + b) + c) times the float nearest 1/3.
Vector3f triangleCentroid(const NormalMesh& mesh, int t);

// The normalised sum of triangle t's normal and its edge neighbours' normals; t's own
// normal when that sum is zero.
Vector3f sumAdjacentFaceNormals(const NormalMesh& mesh, int t);

// Face-normal smoothing: `iterations` in-place passes of sumAdjacentFaceNormals in index
// order; with enhance, every normal then becomes normalise(B s + A (s - n)) from its value
// s before the passes (the smoothed normal where that is zero). Positions never move.
void smoothFaceNormals(const NormalMesh& mesh, int iterations, bool enhance, float weightA, float weightB);

// Belyaev's cosine threshold for an angle in degrees: cos(angle), 0 when negative.
float belyaevThreshold(float deltaDegrees);
// One averaging step: every normal becomes the normalised sum of (c - tau)^2 n_t over the
// triangles at its corners whose cosine c to it (clamped to [0.0001, 1]) reaches tau; a
// triangle whose sum is zero keeps its normal. work is resized to triangleCount.
void averageNormalsBelyaev(const NormalMesh& mesh, float tau, std::vector<Vector3f>& work);
// One mesh-fitting step: every free vertex with incident triangles moves by the mean of
// n_t (n_t . (c_t - p)) over them; held vertices and vertices without triangles stay.
// centroids and next are resized as needed.
void fitVerticesToNormals(const NormalMesh& mesh, std::vector<Vector3f>& centroids, std::vector<Vector3f>& next);

struct BelyaevParams {
  int iterations = 3;
  int averagingIterations = 20;
  int fittingIterations = 3;
  float deltaDegrees = 10.0f;
};
// The whole Belyaev loop; face normals are recomputed from the positions after every
// round. Allocation failures throw std::bad_alloc before the mesh changes.
void runBelyaevSmoothing(const NormalMesh& mesh, const BelyaevParams& params);

enum class NormalFilter { Mean, Median };

// Work arrays of one mean or median step.
struct NormalFilterWork {
  std::vector<Vector3f> centroids, filtered;
  std::vector<float> areas;
  std::vector<Vector3f> next;
};

// The triangles around t in collection order: its edge neighbours, then the other
// triangles at its corners (t itself excluded).
void collectNormalNeighbourhood(const NormalMesh& mesh, int t, std::vector<int>& out);

// One step of the mean or median filter on the current face normals: every normal
// becomes the area-weighted mean (Mean) or the median-angle normal (Median) of its
// neighbourhood, kept when the neighbourhood is empty or cancels out; then every free
// vertex moves by delta times the area-weighted mean fitting displacement. delta 1 is the
// full displacement.
void normalFilterStep(const NormalMesh& mesh, NormalFilter filter, float delta, NormalFilterWork& work);
// `iterations` rounds of: face normals from the positions, then normalFilterStep.
void runNormalFilter(const NormalMesh& mesh, NormalFilter filter, int iterations, float delta);

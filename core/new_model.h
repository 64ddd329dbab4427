// A new model made beside the current one: the arrays of the model that is to replace the
// current one are made and filled while the current model is still in place, so a model
// that does not fit in memory is refused with the current one (and its unsaved edits) kept.
// The readers' installs (formats/staged_mesh.h, formats/multi_object.h) and the image grid
// go through it; the model's own globals are in core/mesh_model.h.
#pragma once

#include "core/mesh_model.h"
#include "core/point_measures.h"
#include "core/types.h"

#include <cstddef>

// The arrays of the model that is to replace the current one; installNewModel puts them in.
struct NewModelArrays {
  int vertexCount = 0;
  int triangleCount = 0;
  ModelArray<Vector3f> vertices;       // given by the caller (taken over as it is) or made
  ModelArray<int> triangles;           // 3 x triangleCount; given or made
  ModelArray<Vector3f> faceNormals;
  ModelArray<Vector3f> vertexNormals;
  ModelArray<ColorRGBA> colors;        // vertexCount, made when asked
  ModelArray<float> uvs;               // 2 x vertexCount, made when asked
  ModelArray<float> texCoords;         // 3 x vertexCount, made when asked
  ModelArray<int> normalCounts;        // vertexCount: the vertex-normal pass's counts; none for a soup
  // Triangle i is vertices 3i, 3i+1 and 3i+2 (a triangle soup): each vertex normal is its
  // triangle's face normal, formed without sums or counts.
  bool soup = false;
  // The positions' measures, when their reader took them: the bounds are set from them
  // and their centroid sums are kept for the centring after the open (keptPositionMeasures).
  PointMeasures measures;
  // Set by computeNormalsAtInstall: the face and vertex normals are computed when the model
  // is put in, once the arrays of the model it replaces are let go.
  bool normalsAtInstall = false;
};

// The optional arrays makeNewModelArrays makes besides positions, triangles and normals.
enum NewModelExtras : unsigned { kNewModelColors = 1u, kNewModelUvs = 2u, kNewModelTexCoords = 4u };

// The bytes the arrays not yet given take, the per-vertex counts of the vertex-normal pass
// included (but for a soup).
std::size_t newModelBytes(const NewModelArrays& model, unsigned extras);

// Makes, unwritten, every array of the new model the caller has not given: positions,
// triangles, face and vertex normals, the vertex-normal pass's counts and the extras asked
// for. The memory limits are asked first for all of them together (newModelBytes); when
// they or an allocation refuse, the current model's vertex rings and triangle adjacency
// (made again when next needed) are let go and it is tried once more. False when they
// still do not fit: what was made here is let go, the arrays given stay, and the current
// model is as it was.
bool makeNewModelArrays(NewModelArrays& model, unsigned extras = 0);

// Copies positions and triangles from the given arrays (a null source leaves its array as
// it is: one the caller gave and wrote) and zeroes both normal arrays unless
// normalsWrittenNext. The
// copies run side by side over ranges, so the fresh pages are first touched on several cores.
void fillNewModelArrays(NewModelArrays& model, const Vector3f* vertices, const int* triangles,
                        bool normalsWrittenNext);

// The face and vertex normals of the new model are computed from its positions and
// triangles when it is put in (replaceMeshArrays), after the arrays of the model it
// replaces are let go: the normals are then written into the pages those arrays held,
// which the allocator keeps, instead of fresh ones beside them, so the old model, the new
// one and its normals are never resident together. Cannot fail: every array the pass
// needs was made by makeNewModelArrays.
void computeNormalsAtInstall(NewModelArrays& model);

// resetScene(resetCamera), then replaceMeshArrays. The caller marks what else it sets and
// the scene as replaced.
void installNewModel(NewModelArrays&& model, bool resetCamera);
// The new arrays take the place of the model's mesh arrays (those freeMeshArrays lets go
// of, and the colours), without a reset of the scene: counts, the counts of the last
// allocation, the normals when asked (computeNormalsAtInstall), bounds with centre and
// extent. It cannot fail: what it allocates has a made array to fall back on.
void replaceMeshArrays(NewModelArrays&& model);

// computeVertexNormals (core/normals.h) that answers false, with nothing written and nothing
// shown, when the memory for its per-vertex counts is missing, where computeVertexNormals
// ends the program.
bool tryComputeVertexNormals(const Vector3f* faceNormals, const int* triangles, int vertexCount, int triangleCount,
                             Vector3f* outNormals);
// The same with the counts in the caller's array of vertexCount ints: it allocates nothing
// it cannot do without, and cannot fail.
void computeVertexNormalsWithCounts(const Vector3f* faceNormals, const int* triangles, int vertexCount,
                                    int triangleCount, Vector3f* outNormals, int* counts);

// Duplicate points and triangles of the global mesh: the coincident-point merge (which
// carries every per-vertex array of the model along and marks the topology stale), the
// removal of repeated triangles, and the in-place de-duplication helpers the generators
// use. Reads and writes gVertices, gTriangles and the per-vertex arrays of the model,
// gRemovedDuplicateCount, gRemovedTriangleCount and gRemovingDuplicates.
#pragma once

#include "core/mesh_model.h"
#include "core/types.h"

#include <vector>

class Fl_Widget;

// Two points are the same for the tolerance helpers when they differ by less than this on
// each of x, y and z (each axis alone), compared in float.
constexpr float kPointTolerance = 0.00001f;

// Result of the exact coincident-point merge, in the order a cleaning pass over the
// triangles gives: output points are numbered by their first use in triangle order
// (points no triangle uses are dropped); triangles that collapse to a line or a point
// are dropped. Without triangles the points are kept in first-occurrence order.
struct MergedPoints {
  std::vector<int> sourceOfPoint;  // per output point, the input point it was first seen as
  std::vector<int> triangles;      // 3 per kept triangle, in output numbering
  int degenerateCells = 0;         // triangles that became a line or a point
  // Set, with the two arrays left empty, when the merge was asked to stop where nothing
  // merges and nothing does: every point is used, none has a NaN, no two are alike and no
  // triangle names a point twice (the full merge would only number the points by first use).
  bool nothingMerges = false;
};

// Merges points that are exactly equal (0 and -0 are equal; a point with a NaN coordinate
// equals nothing). triangles may be null or triangleCount 0 for a point set. False when a
// corner index is outside the vertices (nothing merged then). Work is split into ranges of
// at least minPerPart points or triangles handled side by side; the result is the same for
// every split. With stopWhenNothingMerges, a merge where nothing merges ends once that is
// known (out.nothingMerges), before numbering anything.
constexpr long long kMergeMinPerPart = 100000;
bool mergeCoincidentPoints(const Vector3f* vertices, int vertexCount, const int* triangles, int triangleCount,
                           MergedPoints& out, long long minPerPart = kMergeMinPerPart,
                           bool stopWhenNothingMerges = false);

// Applies a merge to the global model: every per-vertex array that exists follows its
// vertex (positions, colours, normals, UVs, texture coordinates, offset surface, normal
// lines), triangles and counts are replaced, and the topology caches are released when the
// numbering changed. Returns false (model unchanged) when the merge leaves fewer than two
// points or, with triangles, no triangle. `rewritten`, when given, tells whether the model's
// arrays were changed. A merge numbers the points by their first use; a model where nothing
// merges (every point used, no two alike, no triangle collapsing) keeps its numbering.
// `failed`, when given, tells whether the merge ran out of memory (the message was shown).
bool mergeModelDuplicatePoints(bool* rewritten = nullptr, bool* failed = nullptr);

// Moves every per-vertex array of the model that exists (positions, colours, normals,
// offset surface, UVs, texture coordinates, vertex-normal segments) so that entry j
// becomes what entry sourceOfPoint[j] was. Counts and triangles are left to the caller.
// Its one allocation comes before any array is touched: a throw leaves every array as it was.
void compactModelVertexArrays(const std::vector<int>& sourceOfPoint);

// Data Reduction > "Remove Duplicate Points/Vertices" (also called directly).
void removeDuplicatePointsCb(Fl_Widget* widget, void* data);
// The same merge, with the normals and buffers brought up to date; false when it ran out of
// memory (the message was shown, the model is as it was).
bool removeDuplicatePoints();
// Data Reduction > "Remove Duplicate Triangles".
void removeDuplicateTrianglesCb(Fl_Widget* widget, void* data);

// In-place removal of repeated elements, keeping first occurrences and their order.
// Points within kPointTolerance of a kept point are dropped.
// When keptIndexOf is given it receives, per input point, the index of the kept point it
// became or was merged into (the last kept one within the tolerance).
int uniquePointsWithTolerance(int count, Vector3f* points, std::vector<int>* keptIndexOf = nullptr);
// Triples equal index by index; rotated or reversed repeats both stay. Below two
// triangles the array is left as it is.
int uniqueTriangles(int* triangles, int count = gTriangleCount);
int uniqueInts(int* values, int count);

// Writes gTriangles (sized by the caller for triangleCount): each corner becomes the index
// of the last of the gVertexCount unique points that lies within the tolerance of its
// source point; corners without such a point keep what gTriangles held.
void remapTrianglesToUniquePoints(int triangleCount, const Vector3f* unique, const Vector3f* points,
                                  const int* triangles);

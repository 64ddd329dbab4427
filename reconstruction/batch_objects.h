// The batch object list: several point clouds or meshes held side by side in
// gObjectPipelines (core/vtk_bridge.h), one record per object, for the "Batch Process"
// commands. Per record: `surface` holds the object's points in model coordinates (points
// only, no cells), the normals filter's output is the object's surface (empty for a point
// cloud), the transform is the object's placement (the matrix of its PTS file, else the
// identity). Object i owns vertices [first_i, first_i + points_i) of the model shown from
// the list, in list order, and takes colour i of the object palette.
//
// Building a list goes through BatchListBuilder, so a failed import never touches the list
// or the model in use. Reads and writes gObjectPipelines, gObjectPipelineCount and, in the
// show functions, the global model.
#pragma once

#include "core/types.h"
#include "core/vtk_bridge.h"

#include <string>

#include <vtkSmartPointer.h>

class vtkPolyData;

// A new list being filled, one record per readable file. It becomes the list in use only
// through commit(); a builder destroyed without commit() releases its records.
class BatchListBuilder {
 public:
  // Room for capacity records (at least one is made).
  explicit BatchListBuilder(int capacity);
  ~BatchListBuilder();
  BatchListBuilder(const BatchListBuilder&) = delete;
  BatchListBuilder& operator=(const BatchListBuilder&) = delete;

  // False when the records could not be allocated; nothing can then be added.
  bool ok() const { return records_ != nullptr; }
  int count() const { return count_; }
  // Points of the filled records together.
  long long pointCount() const;

  // A point cloud in its file coordinates with the file's placement matrix in row order
  // (element (r, c) = rowMajor[4r + c]; null = identity). The record keeps the points moved
  // by the matrix. False (nothing added, why says so) for no points, a full list, or a
  // matrix that takes a point out of the range of numbers.
  bool addPointCloud(const Vector3f* points, int count, const float* rowMajor, std::string& why);
  // A triangle mesh. The record's points are the mesh's points; its surface the mesh
  // cleaned (coincident points merged, degenerate cells dropped) with point normals and a
  // float "Colors" array: the given colours, or the object's colour (batchMeshColor) for
  // every vertex when colours is null. False for fewer than two points or no triangle, an
  // index outside the points, only degenerate triangles, or a full list.
  bool addMesh(const Vector3f* points, const ColorRGBA* colors, const int* triangles, int pointCount,
               int triangleCount, std::string& why);

  // The previous list is released and this one becomes gObjectPipelines with
  // gObjectPipelineCount = count(). The builder is empty afterwards.
  void commit();

 private:
  ObjectPipeline* records_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
};

// Colour of mesh object k of an import that has no colours of its own: palette entry k
// below 99, entry 0 from there on.
ColorRGBA batchMeshColor(int k);

// Number of points of object i (its `surface`); 0 outside the list.
int batchObjectPointCount(int i);

// The union of the objects' surfaces (normals outputs) of records 0..n-1 in order; n = 0
// takes record 0 alone. Never null (empty without a list).
vtkSmartPointer<vtkPolyData> appendObjectPolyData(int n);

// Object i's points moved back by the inverse of its transform (the coordinates of its
// file), as points only. Null outside the list or when the transform cannot be inverted.
vtkSmartPointer<vtkPolyData> objectPointsInFileCoordinates(int i);

// The points of the list (records in order) replace the model as a point set: 0.6 grey,
// then colorPipelineObjects; no triangles, "Points" on, "Smooth" off, the camera reset, the
// list kept. False, model untouched, with fewer than 2 points, or after the memory message
// when the points do not fit beside the model shown.
bool showBatchPointClouds();
// The same for any points standing for the list (a merged cloud): the model becomes these
// points, coloured as above; the camera stays where it is unless resetCamera. False, model
// untouched, with fewer than minPoints points or (after the memory message) when they do
// not fit.
bool showPointsAsBatchModel(vtkPolyData* points, int minPoints, bool resetCamera = true);
// The surfaces of the list replace the model (with their colours), fitted and centred. False,
// model untouched, with fewer than 3 points or no polygon, or (after the memory message)
// when they do not fit.
bool showBatchMeshes();

// Colours the model's vertices object by object: object i takes palette entry i (a random
// colour from the 101st object on), over as many vertices as its record has points.
// Nothing without vertex colours or with fewer than two objects.
void colorPipelineObjects();
// Keeps the objects with more than 10 points, in order, moving each whole record (points,
// surface, curvature filters, transform) down; gObjectPipelineCount becomes the number kept.
void dropSmallPipelineObjects();
// Moves the whole records after index one slot down (the removed record goes to the slot
// past the end) and returns gObjectPipelineCount - 1, which the caller stores; the count
// itself is not changed. Nothing moves for an index outside the list.
int removePipelineObject(int index);

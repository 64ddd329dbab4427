// Conversion between the global mesh arrays and VTK poly data, the colour-array helpers,
// and the per-object VTK pipelines that batch processing and scan patches keep alive
// between commands (gObjectPipelines, gObjectPipelineCount).
// Only translation units that already use VTK include this header.
#pragma once

#include "core/types.h"

struct NewModelArrays;

#include <vtkSmartPointer.h>

class vtkPolyData;
class vtkPoints;
class vtkPolyDataNormals;
class vtkCurvatures;
class vtkTransform;

// The VTK objects of one batch object or scan patch, created together in the constructor
// and released together (transform, curvature B, curvature A, normals, surface).
struct ObjectPipeline {
  vtkSmartPointer<vtkPolyData> surface;
  vtkSmartPointer<vtkPolyDataNormals> normals;
  vtkSmartPointer<vtkCurvatures> curvatureA;
  vtkSmartPointer<vtkCurvatures> curvatureB;
  vtkSmartPointer<vtkTransform> transform;

  ObjectPipeline();
  ~ObjectPipeline();
  ObjectPipeline(const ObjectPipeline&) = delete;
  ObjectPipeline& operator=(const ObjectPipeline&) = delete;
};

// Made with array new by its users; null when absent. The count says how many are in use.
extern ObjectPipeline* gObjectPipelines;
extern int gObjectPipelineCount;

// A new poly data from the arrays: points (as doubles), one triangle cell per triangle in
// order, and a three-component float array "Colors" (r, g, b) when colours are given.
// Any array may be null. Returns false after reporting a failure (message "#11").
bool meshToPolyData(vtkSmartPointer<vtkPolyData>& out, const ColorRGBA* colors, const Vector3f* points,
                    const int* triangles, int pointCount, int triangleCount);

// Writes the poly data back: points, r, g, b of the colours (alpha untouched) and the
// triangle cells (cells that are not triangles, or use ids beyond the points, are skipped).
// Nothing is written beyond the capacities: when the poly data has more points than
// pointCapacity, nothing is written and the result is false; triangles stop at
// triangleCapacity. The counts actually written go to the optional outputs.
bool polyDataToMesh(vtkPolyData* polyData, ColorRGBA* outColors, Vector3f* outPoints, int* outTriangles,
                    int pointCapacity, int triangleCapacity, int* outPointCount = nullptr,
                    int* outTriangleCount = nullptr);

// The poly data's points, valid triangles and (when it has them) colours, as a new model
// made beside the current one (core/new_model.h), its face and vertex normals computed when
// it is put in. False, with nothing made and the current model untouched, when the memory
// does not hold it.
bool polyDataToNewModel(vtkPolyData* polyData, NewModelArrays& model);

// Replaces the model's vertices, triangles and (when the poly data has them) colours with
// arrays sized from the poly data; face and vertex normals and the bounds are recomputed,
// the per-vertex extras and the topology caches are released. The model is untouched when
// the arrays cannot be allocated (false). The buffer objects are left to the caller.
bool polyDataToModel(vtkPolyData* polyData);

// True when the point data has an array named "Colors", "scalars" or "RGB" of any type.
bool hasColorArray(vtkPolyData* polyData);
void addUniformColorArray(vtkPolyData* polyData, float r, float g, float b);
// Overwrites the poly data's points only when count equals its number of points.
void overwritePolyDataPoints(vtkPolyData* polyData, const Vector3f* points, int count);
// Copies up to capacity points; false when the points do not fit or on failure.
bool copyVtkPoints(vtkPoints* points, Vector3f* outPoints, int capacity);
// Sets contour value number 0 of any contour filter.
template <class ContourFilter>
void setFirstContourValue(ContourFilter* filter, double value) {
  filter->SetValue(0, value);
}

// The old part (before gOldVertexCount) and the appended part of gVertices.
void splitOldNewVertices(Vector3f* outOld, Vector3f* outNew);
// Writes old then new points back into gVertices and gives each part one colour (the
// colour vertex 0 and vertex oldCount + newCount - 2 had) when the model has colours.
void mergeOldNewVertices(int oldCount, const Vector3f* oldPoints, const Vector3f* newPoints, int newCount);

// Releases the data of the first gObjectPipelineCount pipelines of the array.
void releasePipelineData(ObjectPipeline* pipelines);
// Releases the used pipelines' data, destroys the whole array, gObjectPipelines = null.
// gObjectPipelineCount is left to the caller.
void freeObjectPipelines();

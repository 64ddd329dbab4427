// "Mesh/PointCloud Filters": one point filter over the model, or over every object of the
// batch object list when it holds entries. A point cloud keeps the points that survive; a
// mesh loses every triangle that uses a rejected point, and the points no triangle uses any
// more. Reads and writes the model, gObjectPipelines / gObjectPipelineCount and
// gPickedTriangleCount (the triangles deleted, shown in the status line).
#pragma once

#include "reconstruction/point_filters.h"

enum class PointFiltersOutcome {
  NothingToDo,  // too few points, no point set or polygons, a filter that does not act on
                // meshes, nothing rejected, or a result below the limits: model untouched
  Refused,      // the settings cannot be used: the reason in a "Warning" box, nothing changed
  Declined,     // the question before every triangle goes was answered No: mesh kept
  ObjectsOnly,  // batch point clouds: the objects were filtered, too few points for a model
  Filtered,     // the model now holds the filtered points or mesh
  Error,        // a standard exception or a failed write was reported; the model is kept
};

// Fewer points than this and a filtered batch point cloud leaves the object list.
constexpr int kMinimumObjectPoints = 10;

// The choice flags and parameters come from `choice`; its source fields (fromObject,
// objectPoints, points, count) are ignored and filled here for each set of points.
PointFiltersOutcome applyPointFilters(const PointFilterSettings& choice);

// The refusal caption of unusable settings.
constexpr const char* kPointFiltersRefusalCaption = "Warning";

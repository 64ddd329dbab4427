// The point filter workers: a set of points (a point array such as gVertices, or the
// points of one poly data of the batch object list) through one of six filters (PCL's
// pass-through, statistical outlier, radius outlier and voxel grid; VTK cleaning as a
// down-sampling; the program's point-set outlier removal), and the indices a mesh filter
// would reject. Reads and writes only what the settings and arguments name; no globals.
#pragma once

#include "core/types.h"

#include <string>
#include <vector>

class vtkPolyData;

// Everything a filter run needs; the caller sets exactly one of the six choice flags.
struct PointFilterSettings {
  // Non-zero: the points are those of objectPoints; zero: points[0 .. count).
  int fromObject = 0;
  vtkPolyData* objectPoints = nullptr;
  const Vector3f* points = nullptr;
  int count = 0;

  bool passThrough = false;
  bool statistical = false;
  bool radiusOutlier = false;
  bool downsampling = false;    // filterPointCloud only
  bool outlierRemoval = false;  // filterPointCloud only
  bool voxelGrid = false;       // filterPointCloud only

  // Pass-through: points whose coordinate fieldName ("x", "y", "z") lies in [minimum,
  // maximum] are kept. An empty field name keeps every finite point.
  float minimum = 0;
  float maximum = 0;
  std::string fieldName;
  // Statistical outlier removal: neighbours per point (at least 1) and the multiplier of the
  // standard deviation of the mean neighbour distance.
  int meanK = 0;
  float deviationMultiplier = 0;
  // Radius outlier removal: a point stays with at least minimumNeighbours others within
  // searchRadius (above 0).
  float searchRadius = 0;
  int minimumNeighbours = 0;
  // Down-sampling: merge tolerance as a fraction of the bounding-box diagonal (clamped 0..1).
  double tolerance = 0;
  // Point-set outlier removal: the fraction (0..1, clamped) of the points to drop, those
  // farthest from their nearest neighbour first.
  double percentageToRemove = 0;
  // Voxel grid: the edge of the cubic voxel (above 0).
  float leafSize = 0;
};

enum class PointFilterOutcome {
  Filtered,         // the surviving points were written (possibly none)
  NoFilter,         // no filter selected: nothing written, the points stay
  InvalidSettings,  // the chosen filter cannot run with these values: the points stay
  Error,            // a standard exception was caught and reported: the points stay
};

// The text of the refusal for settings the chosen filter cannot run with, or null when the
// settings are usable (mean K below 1, a radius or leaf size not above 0, a value that is
// not a number).
const char* pointFilterSettingsProblem(const PointFilterSettings& settings);

// Replaces the points by those that survive the first selected filter, in the order of the
// list above. fromObject: the object's poly data gets the surviving points in place of its
// own (its cells and point arrays are cleared; none survive: no points at all) and
// *outCount is 0. Otherwise the survivors go to outPoints (room for settings.count points;
// it may be settings.points itself) and their number to *outCount (0 for none). Unless the
// result is Filtered, the points stay as they were: the poly data is untouched, and
// outPoints receives the input points with *outCount = settings.count.
PointFilterOutcome filterPointCloud(const PointFilterSettings& settings, Vector3f* outPoints, int* outCount);

// The indices (into the input points, in the filter's order) of the points the selected
// pass-through, statistical or radius outlier filter rejects; a later selected one of the
// three replaces an earlier one's result. Empty when the filter rejects nothing, when none
// of the three is selected, when the settings are unusable, or after a reported exception:
// the caller then leaves its mesh as it is.
std::vector<int> findFilteredPointIds(const PointFilterSettings& settings);

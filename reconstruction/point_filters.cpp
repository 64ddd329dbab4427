// filterPointCloud and findFilteredPointIds: each selected filter starts from the source
// points as they were on entry; PCL filters work on PointXYZ clouds, the two VTK ones on a
// poly data of the points with one vertex cell each.
#include "reconstruction/point_filters.h"

#include "core/alloc_errors.h"
#include "core/console.h"
#include "core/vtk_bridge.h"
#include "reconstruction/point_conversions.h"
#include "vtkfilters/point_set_outlier_removal.h"

#include <pcl/filters/passthrough.h>
#include <pcl/filters/radius_outlier_removal.h>
#include <pcl/filters/statistical_outlier_removal.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCleanPolyData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace {

using Settings = PointFilterSettings;
using CloudPtr = PointCloudXYZ::Ptr;

int sourceCount(const Settings& s) {
  if (s.fromObject) return s.objectPoints ? static_cast<int>(s.objectPoints->GetNumberOfPoints()) : 0;
  return s.points ? std::max(s.count, 0) : 0;
}

bool isFinite(const pcl::PointXYZ& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The source points that are numbers (a point with a NaN or infinite coordinate is never a
// point of the cloud: PCL's searches stop on them). `dropped` lists the input indices left
// out and `original` the input index of each kept point (both empty when all are kept).
struct Source {
  CloudPtr cloud{new PointCloudXYZ};
  std::vector<int> original;
  std::vector<int> dropped;
};

Source sourceCloud(const Settings& s) {
  Source source;
  PointCloudXYZ& cloud = *source.cloud;
  if (s.fromObject)
    polyDataToPointCloud(cloud, s.objectPoints);
  else
    arrayToPointCloud(cloud, s.points, s.count);
  if (std::all_of(cloud.begin(), cloud.end(), isFinite)) return source;
  PointCloudXYZ kept;
  for (int i = 0; i < static_cast<int>(cloud.size()); ++i) {
    if (isFinite(cloud[i])) {
      kept.push_back(cloud[i]);
      source.original.push_back(i);
    } else {
      source.dropped.push_back(i);
    }
  }
  cloud.swap(kept);
  return source;
}

// The source points with one vertex cell per point (cells and arrays of an object's poly
// data are left out; its own vtkPoints are shared when all its points are numbers).
vtkSmartPointer<vtkPolyData> sourcePolyData(const Settings& s) {
  vtkSmartPointer<vtkPolyData> polyData;
  const Source source = sourceCloud(s);
  if (!source.dropped.empty()) {
    polyData = vtkSmartPointer<vtkPolyData>::New();
    polyData->SetPoints(vtkSmartPointer<vtkPoints>::New());
    pointCloudToPolyData(*source.cloud, polyData);
  } else if (s.fromObject) {
    polyData = vtkSmartPointer<vtkPolyData>::New();
    polyData->SetPoints(s.objectPoints->GetPoints());
  } else if (!meshToPolyData(polyData, nullptr, s.points, nullptr, s.count, 0)) {
    return nullptr;
  }
  auto verts = vtkSmartPointer<vtkCellArray>::New();
  for (vtkIdType i = 0; i < polyData->GetNumberOfPoints(); ++i) verts->InsertNextCell(1, &i);
  polyData->SetVerts(verts);
  return polyData;
}

void configure(pcl::PassThrough<pcl::PointXYZ>& f, const Settings& s) {
  f.setFilterFieldName(s.fieldName);
  f.setFilterLimits(s.minimum, s.maximum);
}
void configure(pcl::StatisticalOutlierRemoval<pcl::PointXYZ>& f, const Settings& s) {
  f.setMeanK(s.meanK);
  f.setStddevMulThresh(static_cast<double>(s.deviationMultiplier));
}
void configure(pcl::RadiusOutlierRemoval<pcl::PointXYZ>& f, const Settings& s) {
  f.setRadiusSearch(static_cast<double>(s.searchRadius));
  f.setMinNeighborsInRadius(s.minimumNeighbours);
}

template <class Filter>
void pclFilterInto(const Settings& s, PointCloudXYZ& out) {
  const Source source = sourceCloud(s);
  out.clear();
  if (source.cloud->empty()) return;
  Filter f(false);
  configure(f, s);
  f.setInputCloud(source.cloud);
  f.filter(out);
}

// The input indices the filter rejects, in increasing order (as PCL reports them), the
// points that are not numbers among them.
template <class Filter>
std::vector<int> pclRejected(const Settings& s, const Source& input) {
  if (input.cloud->empty()) return input.dropped;
  Filter f(true);
  configure(f, s);
  f.setInputCloud(input.cloud);
  PointCloudXYZ scratch;
  f.filter(scratch);
  const auto& removed = *f.getRemovedIndices();
  std::vector<int> ids(removed.begin(), removed.end());
  if (input.dropped.empty()) return ids;
  for (int& id : ids) id = input.original[id];
  ids.insert(ids.end(), input.dropped.begin(), input.dropped.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

void voxelGridInto(const Settings& s, PointCloudXYZ& out) {
  const Source source = sourceCloud(s);
  out.clear();
  if (source.cloud->empty()) return;
  pcl::VoxelGrid<pcl::PointXYZ> f;
  f.setLeafSize(s.leafSize, s.leafSize, s.leafSize);
  f.setInputCloud(source.cloud);
  f.filter(out);
}

void downsampleInto(const Settings& s, PointCloudXYZ& out) {
  vtkSmartPointer<vtkPolyData> points = sourcePolyData(s);
  if (!points) throw std::bad_alloc();
  auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
  clean->SetInputData(points);
  clean->SetTolerance(s.tolerance);
  clean->Update();
  out.clear();
  polyDataToPointCloud(out, clean->GetOutput());
}

void outlierRemovalInto(const Settings& s, PointCloudXYZ& out) {
  vtkSmartPointer<vtkPolyData> points = sourcePolyData(s);
  if (!points) throw std::bad_alloc();
  auto removal = vtkSmartPointer<kvtk::vtkPointSetOutlierRemoval>::New();
  removal->SetInputData(points);
  removal->SetRemovalFraction(s.percentageToRemove);
  removal->Update();
  out.clear();
  polyDataToPointCloud(out, removal->GetOutput());
}

// The six filters in the order they are taken.
struct FilterRow {
  bool Settings::*selected;
  void (*run)(const Settings&, PointCloudXYZ& out);
};
const FilterRow kFilters[] = {
    {&Settings::passThrough, pclFilterInto<pcl::PassThrough<pcl::PointXYZ>>},
    {&Settings::statistical, pclFilterInto<pcl::StatisticalOutlierRemoval<pcl::PointXYZ>>},
    {&Settings::radiusOutlier, pclFilterInto<pcl::RadiusOutlierRemoval<pcl::PointXYZ>>},
    {&Settings::voxelGrid, voxelGridInto},
    {&Settings::downsampling, downsampleInto},
    {&Settings::outlierRemoval, outlierRemovalInto},
};

// The three that can tell which input points they reject.
struct RejectRow {
  bool Settings::*selected;
  std::vector<int> (*rejected)(const Settings&, const Source& input);
};
const RejectRow kRejectFilters[] = {
    {&Settings::passThrough, pclRejected<pcl::PassThrough<pcl::PointXYZ>>},
    {&Settings::statistical, pclRejected<pcl::StatisticalOutlierRemoval<pcl::PointXYZ>>},
    {&Settings::radiusOutlier, pclRejected<pcl::RadiusOutlierRemoval<pcl::PointXYZ>>},
};

bool anySelected(const Settings& s) {
  return s.passThrough || s.statistical || s.radiusOutlier || s.voxelGrid || s.downsampling || s.outlierRemoval;
}

// The object's poly data holds the cloud's points and nothing else (no points at all for
// an empty cloud).
void replaceObjectPoints(vtkPolyData* polyData, const PointCloudXYZ& cloud) {
  if (cloud.empty()) {
    polyData->SetPoints(vtkSmartPointer<vtkPoints>::New());
    polyData->SetVerts(nullptr);
    polyData->SetLines(nullptr);
    polyData->SetPolys(nullptr);
    polyData->SetStrips(nullptr);
  } else {
    pointsToPolyData(cloud, polyData);
  }
  polyData->GetPointData()->Initialize();
  polyData->GetCellData()->Initialize();
  polyData->Modified();
}

// The points stay as they were: the output array receives the input points.
PointFilterOutcome keepPoints(const Settings& s, Vector3f* outPoints, int* outCount, PointFilterOutcome why) {
  if (s.fromObject) {
    if (outCount) *outCount = 0;
    return why;
  }
  const int n = sourceCount(s);
  if (outPoints && n > 0 && outPoints != s.points) std::memmove(outPoints, s.points, sizeof(Vector3f) * n);
  if (outCount) *outCount = n;
  return why;
}

void reportException(const std::exception& e) {
  consoleLine("%s", e.what());
  reportProcessingError(0);
}

bool isNumber(double v) { return std::isfinite(v); }

}  // namespace

const char* pointFilterSettingsProblem(const PointFilterSettings& s) {
  if (s.passThrough) {
    if (!s.fieldName.empty() && s.fieldName != "x" && s.fieldName != "y" && s.fieldName != "z")
      return "The pass-through filter tests x, y or z only.";
    if (std::isnan(s.minimum) || std::isnan(s.maximum)) return "The pass-through limits must be numbers.";
  }
  if (s.statistical) {
    if (s.meanK < 1) return "The statistical filter needs at least 1 neighbour (mean K).";
    if (!isNumber(s.deviationMultiplier)) return "The standard deviation multiplier must be a number.";
  }
  if (s.radiusOutlier && !(isNumber(s.searchRadius) && s.searchRadius > 0))
    return "The search radius must be greater than 0.";
  if (s.voxelGrid && !(isNumber(s.leafSize) && s.leafSize > 0)) return "The leaf size must be greater than 0.";
  if (s.downsampling && std::isnan(s.tolerance)) return "The tolerance must be a number.";
  if (s.outlierRemoval && std::isnan(s.percentageToRemove)) return "The percentage to remove must be a number.";
  return nullptr;
}

PointFilterOutcome filterPointCloud(const PointFilterSettings& s, Vector3f* outPoints, int* outCount) {
  if (!anySelected(s)) return keepPoints(s, outPoints, outCount, PointFilterOutcome::NoFilter);
  if (pointFilterSettingsProblem(s)) return keepPoints(s, outPoints, outCount, PointFilterOutcome::InvalidSettings);
  try {
    PointCloudXYZ result;
    // Nothing to filter: the result is empty (the filters are not asked about no points).
    if (sourceCount(s) > 0) {
      for (const FilterRow& row : kFilters)
        if (s.*row.selected) row.run(s, result);
    }
    if (s.fromObject) {
      if (s.objectPoints) replaceObjectPoints(s.objectPoints, result);
      if (outCount) *outCount = 0;
      return PointFilterOutcome::Filtered;
    }
    int written = 0;
    if (!result.empty() && !pointCloudToArray(result, outPoints, &written, std::max(s.count, 0)))
      return keepPoints(s, outPoints, outCount, PointFilterOutcome::Error);
    if (outCount) *outCount = written;
    return PointFilterOutcome::Filtered;
  } catch (const std::exception& e) {
    reportException(e);
    return keepPoints(s, outPoints, outCount, PointFilterOutcome::Error);
  }
}

std::vector<int> findFilteredPointIds(const PointFilterSettings& s) {
  if (!(s.passThrough || s.statistical || s.radiusOutlier) || pointFilterSettingsProblem(s)) return {};
  try {
    if (sourceCount(s) == 0) return {};
    const Source input = sourceCloud(s);
    std::vector<int> rejected;
    for (const RejectRow& row : kRejectFilters)
      if (s.*row.selected) rejected = row.rejected(s, input);
    return rejected;
  } catch (const std::exception& e) {
    reportException(e);
    return {};
  }
}

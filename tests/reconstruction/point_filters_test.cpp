// Point filter workers: each filter through a point array (written in place) and through an
// object's poly data against the same PCL / VTK filter run here on the same cloud; the
// rejected indices against PCL's removed indices; empty clouds, everything filtered out
// and settings the filters cannot use.
#include "reconstruction/point_filters.h"

#include "reconstruction/point_conversions.h"
#include "tests/support/test_support.h"
#include "vtkfilters/point_set_outlier_removal.h"

#include <pcl/filters/passthrough.h>
#include <pcl/filters/radius_outlier_removal.h>
#include <pcl/filters/statistical_outlier_removal.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Points = std::vector<Vector3f>;

// A 12 x 12 grid on z = 0 (spacing 0.1) with a small fixed ripple, a duplicated point and
// four far outliers: every filter has something to keep and something to drop.
Points testCloud() {
  // The indices are part of the contract with the tests: 0 to 143 are the grid, with point (i, j)
  // at 12 * i + j, 144 is the duplicate and 145 to 148 are the far outliers in the order they are
  // added. That makes 149 points. Inserting or reordering points here breaks the index lists in
  // the rejection test.
  Points pts;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same sequence on
  // each call, so separate calls build equal clouds.
  unsigned state = 12345;
  auto jitter = [&state] {
    state = state * 1103515245u + 12345u;
    // Sixteen bits scaled to 0..1, shifted to -0.5..0.5 and multiplied by 0.02 give a ripple of at
    // most 0.01 either way, a tenth of the grid spacing, so grid neighbours never change places.
    return (static_cast<float>((state >> 8) & 0xffff) / 65535.0f - 0.5f) * 0.02f;
  };
  // C++ leaves the order of the three jitter calls to the compiler, so which coordinate gets which
  // ripple may differ between builds. Expected values are therefore computed from the cloud at run
  // time, not stored as numbers.
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) pts.emplace_back(0.1f * i + jitter(), 0.1f * j + jitter(), jitter());
  // Index 30 is grid point i = 2, j = 6, near (0.2, 0.6, 0).
  pts.push_back(pts[30]);
  pts.emplace_back(3.0f, 3.0f, 3.0f);
  pts.emplace_back(-2.0f, 0.5f, 1.5f);
  pts.emplace_back(0.5f, 0.5f, -4.0f);
  // This outlier is far away only in y. Its z of 0 lies on the grid's plane, so a pass-through on
  // z keeps it.
  pts.emplace_back(0.55f, -3.0f, 0.0f);
  return pts;
}

// Builds a new cloud for each call and returns it through PCL's shared pointer, the form
// setInputCloud takes, so a filter can keep its input alive after this function returns.
PointCloudXYZ::Ptr cloudOf(const Points& pts) {
  PointCloudXYZ::Ptr cloud(new PointCloudXYZ);
  arrayToPointCloud(*cloud, pts.data(), static_cast<int>(pts.size()));
  return cloud;
}

// Keeps the cloud's order, so comparing two results checks the sequence of the points as well as
// the set.
Points pointsOf(const PointCloudXYZ& cloud) {
  Points out;
  for (const pcl::PointXYZ& p : cloud) out.emplace_back(p.x, p.y, p.z);
  return out;
}

Points pointsOf(vtkPolyData* polyData) {
  PointCloudXYZ cloud;
  polyDataToPointCloud(cloud, polyData);
  return pointsOf(cloud);
}

// The points with one vertex cell each and a point array, as an object's poly data.
vtkSmartPointer<vtkPolyData> objectOf(const Points& pts) {
  // The vertex cells and normals are there to be lost: the tests check that a successful filter
  // run removes them and that a refused one leaves the vertices in place.
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  // vtkPoints stores single precision by default, so the float coordinates come back unchanged and
  // can be compared for equality.
  auto points = vtkSmartPointer<vtkPoints>::New();
  auto verts = vtkSmartPointer<vtkCellArray>::New();
  auto normals = vtkSmartPointer<vtkFloatArray>::New();
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  for (const Vector3f& p : pts) {
    // Ids are handed out from 0 in insertion order, so point k of the object is element k of pts
    // and rejected indices mean the same in both forms.
    const vtkIdType id = points->InsertNextPoint(p.x, p.y, p.z);
    verts->InsertNextCell(1, &id);
    normals->InsertNextTuple3(0, 0, 1);
  }
  pd->SetPoints(points);
  pd->SetVerts(verts);
  pd->GetPointData()->SetNormals(normals);
  return pd;
}

// Takes the filter by reference so that the caller can still ask the same object for its removed
// indices after the run.
template <class Filter>
Points pclDirect(Filter& f, const Points& pts) {
  f.setInputCloud(cloudOf(pts));
  PointCloudXYZ out;
  f.filter(out);
  return pointsOf(out);
}

// The three PCL filters that report what they remove, set up as the cases below use them.
pcl::PassThrough<pcl::PointXYZ> passThroughFilter(const char* field, float minimum, float maximum) {
  // The constructor argument true makes PCL record the removed indices. Without it pclRemoved
  // would have nothing to read.
  pcl::PassThrough<pcl::PointXYZ> f(true);
  f.setFilterFieldName(field);
  f.setFilterLimits(minimum, maximum);
  return f;
}
pcl::StatisticalOutlierRemoval<pcl::PointXYZ> statisticalFilter() {
  pcl::StatisticalOutlierRemoval<pcl::PointXYZ> f(true);
  f.setMeanK(8);
  // PCL drops a point when its mean distance to its 8 nearest neighbours exceeds the cloud-wide
  // mean of these distances by more than 1.0 standard deviation.
  f.setStddevMulThresh(1.0);
  return f;
}
pcl::RadiusOutlierRemoval<pcl::PointXYZ> radiusFilter() {
  pcl::RadiusOutlierRemoval<pcl::PointXYZ> f(true);
  // With a spacing of 0.1, a point inside the grid has four neighbours near 0.1 and four diagonal
  // ones near 0.14, so it easily reaches 3 within 0.15. The far outliers have none.
  f.setRadiusSearch(0.15);
  f.setMinNeighborsInRadius(3);
  return f;
}
// Takes the filter by value so that the temporaries returned by the functions above can be passed
// in directly; pclDirect's reference could not bind to them.
template <class Filter>
std::vector<int> pclRemoved(Filter f, const Points& pts) {
  // The run has to come first, because filter() is what fills the removed indices. The filtered
  // points themselves are not needed here.
  pclDirect(f, pts);
  return std::vector<int>(f.getRemovedIndices()->begin(), f.getRemovedIndices()->end());
}

// One filter described twice: choose switches it on in default settings, and direct computes the
// expected points without the worker. The numbers in both must be kept equal, or the comparison
// means nothing.
struct FilterCase {
  const char* name;
  std::function<void(PointFilterSettings&)> choose;
  std::function<Points(const Points&)> direct;
};

const FilterCase kFilterCases[] = {
    {"pass-through on x",
     [](PointFilterSettings& s) {
       s.passThrough = true;
       s.fieldName = "x";
       // Both limits fall on grid columns, 2 and 6, so the ripple decides which points of those
       // columns pass. The outliers at x = 0.5 and 0.55 lie inside the range and stay.
       s.minimum = 0.2f;
       s.maximum = 0.6f;
     },
     [](const Points& pts) {
       auto f = passThroughFilter("x", 0.2f, 0.6f);
       return pclDirect(f, pts);
     }},
    {"pass-through without a field keeps every point",
     [](PointFilterSettings& s) {
       s.passThrough = true;
       // No coordinate of the test cloud reaches 100, so if these limits were applied to any axis
       // the result would be empty. Keeping all points shows that they are ignored without a field
       // name.
       s.minimum = 100;
       s.maximum = 200;
     },
     [](const Points& pts) { return pts; }},
    {"statistical outliers",
     [](PointFilterSettings& s) {
       s.statistical = true;
       s.meanK = 8;
       s.deviationMultiplier = 1.0f;
     },
     [](const Points& pts) {
       auto f = statisticalFilter();
       return pclDirect(f, pts);
     }},
    {"radius outliers",
     [](PointFilterSettings& s) {
       s.radiusOutlier = true;
       s.searchRadius = 0.15f;
       s.minimumNeighbours = 3;
     },
     [](const Points& pts) {
       auto f = radiusFilter();
       return pclDirect(f, pts);
     }},
    {"voxel grid",
     [](PointFilterSettings& s) {
       s.voxelGrid = true;
       s.leafSize = 0.25f;
     },
     [](const Points& pts) {
       pcl::VoxelGrid<pcl::PointXYZ> f;
       // The voxel grid returns the centroid of each occupied cell, so its output points are in
       // general not members of the input.
       f.setLeafSize(0.25f, 0.25f, 0.25f);
       return pclDirect(f, pts);
     }},
    {"down-sampling by cleaning",
     [](PointFilterSettings& s) {
       s.downsampling = true;
       s.tolerance = 0.02;
     },
     [](const Points& pts) {
       auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
       clean->SetInputData(objectOf(pts));
       // The tolerance is a fraction of the bounding box diagonal. The outliers stretch the box to
       // 5 x 6 x 7, a diagonal of about 10.5, so 0.02 merges points within about 0.21, which is
       // two grid steps.
       clean->SetTolerance(0.02);
       clean->Update();
       return pointsOf(clean->GetOutput());
     }},
    {"point-set outlier removal",
     [](PointFilterSettings& s) {
       s.outlierRemoval = true;
       // Despite the name this is a share from 0 to 1, not a percentage: the same 0.25 goes to
       // SetRemovalFraction below.
       s.percentageToRemove = 0.25;
     },
     [](const Points& pts) {
       auto removal = vtkSmartPointer<kvtk::vtkPointSetOutlierRemoval>::New();
       removal->SetInputData(objectOf(pts));
       removal->SetRemovalFraction(0.25);
       removal->Update();
       return pointsOf(removal->GetOutput());
     }},
};

class PointFiltersTest : public testsupport::ModelTest {};

TEST_F(PointFiltersTest, EachFilterKeepsTheSamePointsAsTheFilterRunDirectly) {
  const Points source = testCloud();
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE(c.name);
    const Points expected = c.direct(source);
    // An empty expectation would let a worker that loses all points pass.
    ASSERT_FALSE(expected.empty());
    // The case's name is used as a flag: renaming the "keeps every point" case would switch on the
    // size check, which it cannot meet because its expected cloud equals the source.
    if (std::string(c.name).find("keeps every") == std::string::npos) {
      EXPECT_LT(expected.size(), source.size()) << "the case should drop some points";
    }

    // Through an array, written over its own input.
    Points array = source;
    PointFilterSettings s;
    c.choose(s);
    s.points = array.data();
    s.count = static_cast<int>(array.size());
    // No real result can be -1, so a worker that forgets to write the count is caught.
    int count = -1;
    EXPECT_EQ(filterPointCloud(s, array.data(), &count), PointFilterOutcome::Filtered);
    // This has to stop the test on a mismatch, since the next line uses count to form a range
    // within the array.
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    EXPECT_EQ(Points(array.begin(), array.begin() + count), expected);

    // Through an object's poly data: its points replaced, its cells and arrays gone.
    vtkSmartPointer<vtkPolyData> object = objectOf(source);
    // Fresh settings, so that nothing from the array run, such as its points and count, is carried
    // over.
    PointFilterSettings o;
    c.choose(o);
    o.fromObject = 1;
    o.objectPoints = object;
    count = -1;
    EXPECT_EQ(filterPointCloud(o, nullptr, &count), PointFilterOutcome::Filtered);
    // For an object the result lives in the poly data itself. No output array is passed, and the
    // count is reported as 0 although points survive.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pointsOf(object), expected);
    EXPECT_EQ(object->GetNumberOfCells(), 0);
    EXPECT_EQ(object->GetPointData()->GetNumberOfArrays(), 0);
  }
}

TEST_F(PointFiltersTest, RejectedIndicesAreThoseTheFilterReportsRemoved) {
  const Points source = testCloud();
  struct Case {
    const char* name;
    std::function<void(PointFilterSettings&)> choose;
    std::function<std::vector<int>()> direct;
    std::vector<int> farOutliers;  // must be among the rejected
  } cases[] = {
      {"pass-through on z",
       [](PointFilterSettings& s) {
         // The range takes in the whole grid and the outlier at index 148, whose z is 0, so only
         // 145 to 147 are listed as far outliers for this case.
         s.passThrough = true;
         s.fieldName = "z";
         s.minimum = -0.5f;
         s.maximum = 0.5f;
       },
       [&] { return pclRemoved(passThroughFilter("z", -0.5f, 0.5f), source); },
       {145, 146, 147}},
      {"statistical",
       [](PointFilterSettings& s) {
         s.statistical = true;
         s.meanK = 8;
         s.deviationMultiplier = 1.0f;
       },
       [&] { return pclRemoved(statisticalFilter(), source); },
       {145, 146, 147, 148}},
      {"radius",
       [](PointFilterSettings& s) {
         s.radiusOutlier = true;
         s.searchRadius = 0.15f;
         s.minimumNeighbours = 3;
       },
       [&] { return pclRemoved(radiusFilter(), source); },
       {145, 146, 147, 148}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> expected = c.direct();
    PointFilterSettings s;
    c.choose(s);
    s.points = source.data();
    s.count = static_cast<int>(source.size());
    const std::vector<int> ids = findFilteredPointIds(s);
    EXPECT_EQ(ids, expected);
    // Every far outlier is among the rejected ones.
    for (int o : c.farOutliers) EXPECT_NE(std::find(ids.begin(), ids.end(), o), ids.end()) << "outlier " << o;

    vtkSmartPointer<vtkPolyData> object = objectOf(source);
    s.fromObject = 1;
    s.objectPoints = object;
    EXPECT_EQ(findFilteredPointIds(s), expected);
    EXPECT_EQ(object->GetNumberOfPoints(), static_cast<vtkIdType>(source.size())) << "the object is only read";
  }
}

TEST_F(PointFiltersTest, NoRejectedIndicesWhenNothingIsRejectedOrNoMeshFilterIsChosen) {
  const Points source = testCloud();
  PointFilterSettings s;
  s.points = source.data();
  s.count = static_cast<int>(source.size());
  s.passThrough = true;
  s.fieldName = "z";
  // The cloud's z runs from -4 to 3, so these limits enclose all of it.
  s.minimum = -10;
  s.maximum = 10;
  EXPECT_TRUE(findFilteredPointIds(s).empty());
  // Walks over the three switches by pointer to member. These filters merge points or thin the
  // set, and the worker gives no rejected indices for them.
  for (bool PointFilterSettings::*pointsOnly :
       {&PointFilterSettings::voxelGrid, &PointFilterSettings::downsampling, &PointFilterSettings::outlierRemoval}) {
    PointFilterSettings t;
    t.points = source.data();
    t.count = s.count;
    // A leaf size of 0 counts as an invalid setting, which also gives an empty list. A usable
    // value makes sure that the empty list comes from the kind of filter.
    t.leafSize = 0.25f;
    t.percentageToRemove = 0.5;
    t.*pointsOnly = true;
    EXPECT_TRUE(findFilteredPointIds(t).empty());
  }
  PointFilterSettings none;
  none.points = source.data();
  none.count = s.count;
  EXPECT_TRUE(findFilteredPointIds(none).empty());
}

TEST_F(PointFiltersTest, EmptyCloudsGiveEmptyResultsForEveryFilter) {
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE(c.name);
    Vector3f spare(7, 8, 9);
    PointFilterSettings s;
    c.choose(s);
    // The pointer is valid and only the count is 0, so this covers an empty array, not a null one.
    s.points = &spare;
    s.count = 0;
    int count = -1;
    EXPECT_EQ(filterPointCloud(s, &spare, &count), PointFilterOutcome::Filtered);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(findFilteredPointIds(s).empty());

    // A newly made poly data has no vtkPoints object at all, which is a stricter case than one
    // holding zero points.
    auto object = vtkSmartPointer<vtkPolyData>::New();
    s.fromObject = 1;
    s.objectPoints = object;
    count = -1;
    EXPECT_EQ(filterPointCloud(s, nullptr, &count), PointFilterOutcome::Filtered);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(object->GetNumberOfPoints(), 0);
  }
}

TEST_F(PointFiltersTest, PointsThatAreNotNumbersNeverSurviveAndAreAlwaysRejected) {
  Points source = testCloud();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  source[5] = Vector3f(nan, 0.5f, 0.0f);
  // Its x of 0.3 lies inside the 0.2 to 0.6 range, so the pass-through on x cannot drop this point
  // by its limits; it has to go because its y is not finite.
  source[77] = Vector3f(0.3f, std::numeric_limits<float>::infinity(), 0.0f);
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE(c.name);
    Points array = source;
    PointFilterSettings s;
    c.choose(s);
    s.points = array.data();
    s.count = static_cast<int>(array.size());
    int count = -1;
    EXPECT_EQ(filterPointCloud(s, array.data(), &count), PointFilterOutcome::Filtered);
    EXPECT_GT(count, 0);
    EXPECT_LE(count, s.count);
    for (int i = 0; i < count; ++i)
      EXPECT_TRUE(std::isfinite(array[i].x) && std::isfinite(array[i].y) && std::isfinite(array[i].z)) << i;

    // Only these three filters report rejected indices; for the others the list would be empty and
    // the searches below would fail.
    if (!(s.passThrough || s.statistical || s.radiusOutlier)) continue;
    // The run above wrote its result over array, so the indices have to be sought in the untouched
    // source.
    s.points = source.data();
    const std::vector<int> ids = findFilteredPointIds(s);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_NE(std::find(ids.begin(), ids.end(), 5), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), 77), ids.end());
    for (int id : ids) EXPECT_LT(id, s.count);
  }

  // A cloud of nothing but such points: nothing survives, every one is rejected.
  const Points broken = {{nan, 0, 0}, {0, nan, 0}, {0, 0, std::numeric_limits<float>::infinity()}};
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE(c.name);
    Points array = broken;
    PointFilterSettings s;
    c.choose(s);
    s.points = array.data();
    s.count = 3;
    int count = -1;
    EXPECT_EQ(filterPointCloud(s, array.data(), &count), PointFilterOutcome::Filtered);
    EXPECT_EQ(count, 0);
    // With no finite point left the filter has nothing to work on, yet the list must still name
    // all three indices in ascending order.
    if (s.passThrough || s.statistical || s.radiusOutlier) {
      EXPECT_EQ(findFilteredPointIds(s), (std::vector<int>{0, 1, 2}));
    }
  }
}

TEST_F(PointFiltersTest, FiltersThatDropEveryPointEmptyTheArrayAndTheObject) {
  const Points source = testCloud();
  struct Case {
    const char* name;
    std::function<void(PointFilterSettings&)> choose;
  } cases[] = {
      {"range beyond every point",
       [](PointFilterSettings& s) {
         s.passThrough = true;
         s.fieldName = "z";
         s.minimum = 10;
         s.maximum = 20;
       }},
      {"limits the wrong way round",
       [](PointFilterSettings& s) {
         s.passThrough = true;
         s.fieldName = "x";
         // No x is both at least 1 and at most 0, so swapped limits count as a usable range that
         // nothing meets, not as invalid settings.
         s.minimum = 1;
         s.maximum = 0;
       }},
      {"removing the whole share", [](PointFilterSettings& s) { s.outlierRemoval = true, s.percentageToRemove = 1; }},
      {"removing more than all", [](PointFilterSettings& s) { s.outlierRemoval = true, s.percentageToRemove = 7; }},
      {"more neighbours than points",
       [](PointFilterSettings& s) {
         s.radiusOutlier = true;
         s.searchRadius = 0.15f;
         // The cloud has 149 points, so no point can have this many neighbours, whatever the
         // radius.
         s.minimumNeighbours = 100000;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Points array = source;
    PointFilterSettings s;
    c.choose(s);
    s.points = array.data();
    s.count = static_cast<int>(array.size());
    int count = -1;
    EXPECT_EQ(filterPointCloud(s, array.data(), &count), PointFilterOutcome::Filtered);
    EXPECT_EQ(count, 0);

    vtkSmartPointer<vtkPolyData> object = objectOf(source);
    s.fromObject = 1;
    s.objectPoints = object;
    EXPECT_EQ(filterPointCloud(s, nullptr, &count), PointFilterOutcome::Filtered);
    EXPECT_EQ(object->GetNumberOfPoints(), 0);
    EXPECT_EQ(object->GetNumberOfVerts(), 0);
  }
}

TEST_F(PointFiltersTest, UnusableSettingsAreRefusedAndThePointsStay) {
  const Points source = testCloud();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(PointFilterSettings&)> choose;
  } cases[] = {
      {"mean K of 0", [](PointFilterSettings& s) { s.statistical = true, s.meanK = 0, s.deviationMultiplier = 1; }},
      {"negative mean K", [](PointFilterSettings& s) { s.statistical = true, s.meanK = -5, s.deviationMultiplier = 1; }},
      {"multiplier NaN", [&](PointFilterSettings& s) { s.statistical = true, s.meanK = 4, s.deviationMultiplier = nan; }},
      {"radius 0", [](PointFilterSettings& s) { s.radiusOutlier = true, s.searchRadius = 0, s.minimumNeighbours = 1; }},
      {"negative radius", [](PointFilterSettings& s) { s.radiusOutlier = true, s.searchRadius = -1; }},
      {"leaf 0", [](PointFilterSettings& s) { s.voxelGrid = true, s.leafSize = 0; }},
      {"leaf NaN", [&](PointFilterSettings& s) { s.voxelGrid = true, s.leafSize = nan; }},
      {"leaf infinite",
       [](PointFilterSettings& s) { s.voxelGrid = true, s.leafSize = std::numeric_limits<float>::infinity(); }},
      {"unknown field", [](PointFilterSettings& s) { s.passThrough = true, s.fieldName = "w", s.maximum = 1; }},
      {"limit NaN", [&](PointFilterSettings& s) { s.passThrough = true, s.fieldName = "x", s.maximum = nan; }},
      {"tolerance NaN", [](PointFilterSettings& s) { s.downsampling = true, s.tolerance = std::nan(""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointFilterSettings s;
    c.choose(s);
    // Asked before points or count are set: the verdict depends on the filter settings alone.
    EXPECT_NE(pointFilterSettingsProblem(s), nullptr);
    Points array = source;
    s.points = array.data();
    s.count = static_cast<int>(array.size());
    int count = -1;
    EXPECT_EQ(filterPointCloud(s, array.data(), &count), PointFilterOutcome::InvalidSettings);
    // A refusal reports the full input count, so a caller that uses count points afterwards still
    // has the whole cloud.
    EXPECT_EQ(count, s.count);
    EXPECT_EQ(array, source);
    EXPECT_TRUE(findFilteredPointIds(s).empty());

    // A separate output array receives the input points.
    Points out(source.size());
    EXPECT_EQ(filterPointCloud(s, out.data(), &count), PointFilterOutcome::InvalidSettings);
    EXPECT_EQ(out, source);

    vtkSmartPointer<vtkPolyData> object = objectOf(source);
    s.fromObject = 1;
    s.objectPoints = object;
    EXPECT_EQ(filterPointCloud(s, nullptr, &count), PointFilterOutcome::InvalidSettings);
    EXPECT_EQ(pointsOf(object), source);
    // The vertex cells survive as well, unlike after a successful run, which clears them.
    EXPECT_EQ(object->GetNumberOfVerts(), static_cast<vtkIdType>(source.size()));
  }
  EXPECT_TRUE(platform::testing::messages().empty()) << "the worker leaves the telling to its caller";
}

TEST_F(PointFiltersTest, ExtremeButUsableValuesGiveTheFiltersOwnAnswers) {
  const Points source = testCloud();
  Points array = source;
  PointFilterSettings s;
  s.points = array.data();
  s.count = static_cast<int>(array.size());
  int count = -1;

  // One voxel around everything (the cloud moved to positive coordinates, so that no point
  // falls below the voxel's corner at the origin): its centroid.
  s.voxelGrid = true;
  s.leafSize = 1e30f;
  Points shifted = source;
  // The lowest coordinate is -4, so adding 10 makes them all positive. Unshifted, negative values
  // would fall into cell -1 and positive ones into cell 0 on each axis, giving several voxels
  // instead of one.
  for (Vector3f& p : shifted) p.x += 10, p.y += 10, p.z += 10;
  array = shifted;
  s.points = array.data();
  EXPECT_EQ(filterPointCloud(s, array.data(), &count), PointFilterOutcome::Filtered);
  ASSERT_EQ(count, 1);
  // Summed in double so that the reference adds no rounding of its own; the 1e-4 below allows for
  // the filter's single precision.
  double mean[3] = {0, 0, 0};
  for (const Vector3f& p : shifted) mean[0] += p.x, mean[1] += p.y, mean[2] += p.z;
  EXPECT_NEAR(array[0].x, mean[0] / shifted.size(), 1e-4);
  EXPECT_NEAR(array[0].y, mean[1] / shifted.size(), 1e-4);
  EXPECT_NEAR(array[0].z, mean[2] / shifted.size(), 1e-4);

  // Voxels so small their indices would overflow: the grid hands the cloud back whole.
  array = source;
  s.points = array.data();
  // The box of 5 x 6 x 7 would need about 5e7 x 6e7 x 7e7 cells, far beyond a 32-bit index. PCL
  // then copies its input to the output, and the worker still reports Filtered.
  s.leafSize = 1e-7f;
  EXPECT_EQ(filterPointCloud(s, array.data(), &count), PointFilterOutcome::Filtered);
  EXPECT_EQ(count, static_cast<int>(source.size()));
  EXPECT_EQ(array, source);

  // A tolerance beyond the bounding box merges all points into one.
  array = source;
  s.points = array.data();
  // The settings object is reused, so the voxel grid has to be switched off to leave cleaning as
  // the only filter chosen.
  s.voxelGrid = false;
  s.downsampling = true;
  // As a fraction of the diagonal, 1 already spans the whole box, and no two points lie further
  // apart than that.
  s.tolerance = 50;
  EXPECT_EQ(filterPointCloud(s, array.data(), &count), PointFilterOutcome::Filtered);
  EXPECT_EQ(count, 1);

  // Nothing selected: the points stay.
  array = source;
  PointFilterSettings none;
  none.points = array.data();
  none.count = s.count;
  // Choosing no filter has its own outcome, apart from Filtered and InvalidSettings, but like a
  // refusal it reports the full count.
  EXPECT_EQ(filterPointCloud(none, array.data(), &count), PointFilterOutcome::NoFilter);
  EXPECT_EQ(count, s.count);
  EXPECT_EQ(array, source);
}

}  // namespace

// Registration of the batch list's point clouds: a cloud moved by a known small motion comes
// back (the stored matrix is the inverse of the motion), the matrices are the ones
// pcl::IterativeClosestPoint gives when run directly with the same settings, both chaining
// modes register against the right clouds, and the model receives all points afterwards.
#include "reconstruction/cloud_registration.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "tests/support/test_support.h"

#include <pcl/common/transforms.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>
#include <pcl/registration/transformation_estimation_svd.h>
#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <Eigen/Geometry>

#include <cmath>
#include <vector>

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// A curved, unevenly sampled sheet: no symmetry lets ICP slide along it.
std::vector<Vector3f> sheet() {
  std::vector<Vector3f> points;
  for (int i = 0; i < 14; ++i)
    for (int j = 0; j < 12; ++j) {
      const float x = 0.25f * i + 0.01f * j * j, y = 0.3f * j;
      points.push_back({x, y, 0.4f * std::sin(1.3f * x) * std::cos(0.9f * y) + 0.05f * x * y});
    }
  return points;
}

Eigen::Matrix4f motion(float degrees, Eigen::Vector3f axis, Eigen::Vector3f shift) {
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  a.translate(shift);
  a.rotate(Eigen::AngleAxisf(degrees * float(M_PI) / 180.0f, axis.normalized()));
  return a.matrix();
}

std::vector<Vector3f> moved(const std::vector<Vector3f>& points, const Eigen::Matrix4f& m) {
  std::vector<Vector3f> out;
  for (const Vector3f& p : points) {
    const Eigen::Vector4f q = m * Eigen::Vector4f(p.x, p.y, p.z, 1.0f);
    out.push_back({q.x(), q.y(), q.z()});
  }
  return out;
}

vtkSmartPointer<vtkPolyData> pointsData(const std::vector<Vector3f>& points, const std::vector<int>& triangles = {}) {
  auto pts = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& p : points) pts->InsertNextPoint(p.x, p.y, p.z);
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  pd->SetPoints(pts);
  if (!triangles.empty()) {
    auto cells = vtkSmartPointer<vtkCellArray>::New();
    for (size_t t = 0; t < triangles.size(); t += 3) {
      const vtkIdType ids[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
      cells->InsertNextCell(3, ids);
    }
    pd->SetPolys(cells);
  }
  return pd;
}

Cloud::Ptr cloudOf(const std::vector<Vector3f>& points) {
  Cloud::Ptr c(new Cloud);
  for (const Vector3f& p : points) c->push_back(pcl::PointXYZ(p.x, p.y, p.z));
  return c;
}

std::vector<Vector3f> entryPoints(int i) {
  std::vector<Vector3f> out;
  vtkPolyData* pd = gObjectPipelines[i].surface;
  for (vtkIdType k = 0; k < pd->GetNumberOfPoints(); ++k) {
    double p[3];
    pd->GetPoint(k, p);
    out.push_back({float(p[0]), float(p[1]), float(p[2])});
  }
  return out;
}

// The registration as the command is meant to run it, straight from PCL: the matrix that
// moves `target` into the frame of `source`.
Eigen::Matrix4f peerMove(const Cloud::Ptr& source, const Cloud::Ptr& target, const CloudRegistrationSettings& s) {
  pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
  icp.setTransformationEstimation(
      pcl::registration::TransformationEstimationSVD<pcl::PointXYZ, pcl::PointXYZ>::Ptr(
          new pcl::registration::TransformationEstimationSVD<pcl::PointXYZ, pcl::PointXYZ>));
  icp.setInputSource(source);
  icp.setInputTarget(target);
  icp.setMaxCorrespondenceDistance(s.maxCorrespondenceDistance);
  icp.setTransformationEpsilon(1e-8);
  icp.setMaximumIterations(s.maxIterations);
  icp.setRANSACIterations(s.ransacIterations);
  icp.setEuclideanFitnessEpsilon(s.fitnessEpsilon);
  Cloud scratch;
  icp.align(scratch, Eigen::Matrix4f::Identity());
  return icp.getFinalTransformation().inverse();
}

void expectColumnOrder(const std::array<double, 16>& stored, const Eigen::Matrix4f& expected, double tolerance) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      EXPECT_NEAR(stored[4 * c + r], expected(r, c), tolerance) << "row " << r << ", column " << c;
}

void expectNear(const std::vector<Vector3f>& a, const std::vector<Vector3f>& b, float tolerance) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a[i].x, b[i].x, tolerance) << "point " << i;
    EXPECT_NEAR(a[i].y, b[i].y, tolerance) << "point " << i;
    EXPECT_NEAR(a[i].z, b[i].z, tolerance) << "point " << i;
  }
}

std::vector<Vector3f> modelPoints() { return std::vector<Vector3f>(gVertices, gVertices + gVertexCount); }

std::vector<Vector3f> joined(std::initializer_list<std::vector<Vector3f>> parts) {
  std::vector<Vector3f> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class CloudRegistrationTest : public testsupport::ModelTest {
 protected:
  // The list holds one entry per cloud (points, no cells unless triangles are given).
  void setList(const std::vector<std::vector<Vector3f>>& clouds, const std::vector<int>& triangles = {}) {
    freeObjectPipelines();
    gObjectPipelines = new ObjectPipeline[clouds.size()];
    gObjectPipelineCount = static_cast<int>(clouds.size());
    for (size_t i = 0; i < clouds.size(); ++i) {
      gObjectPipelines[i].surface = pointsData(clouds[i], triangles);
      gObjectPipelines[i].normals->SetInputData(gObjectPipelines[i].surface);
      gObjectPipelines[i].normals->Update();
    }
  }
  void TearDown() override {
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    testsupport::ModelTest::TearDown();
  }
};

struct MotionCase {
  const char* name;
  float degrees;
  Eigen::Vector3f axis, shift;
};

TEST_F(CloudRegistrationTest, MovedCloudComesBackByTheInverseOfItsMotion) {
  const MotionCase cases[] = {
      {"shift along x", 0.0f, {0, 0, 1}, {0.1f, 0, 0}},
      {"shift in three axes", 0.0f, {0, 0, 1}, {0.05f, -0.08f, 0.06f}},
      {"turn about z", 4.0f, {0, 0, 1}, {0, 0, 0}},
      {"turn about a slanted axis and shift", 3.0f, {1, 2, 3}, {0.04f, 0.03f, -0.05f}},
  };
  const std::vector<Vector3f> first = sheet();
  for (const MotionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Matrix4f m = motion(c.degrees, c.axis, c.shift);
    const std::vector<Vector3f> second = moved(first, m);
    testsupport::setModel(joined({first, second}), {});
    setList({first, second});

    const auto moves = registerPointCloudObjects(CloudRegistrationSettings{});
    ASSERT_EQ(moves.size(), 1u);
    expectColumnOrder(moves[0], m.inverse(), 2e-3);
    expectNear(entryPoints(1), first, 3e-3f);
    // The model: entry 0's points first, then the moved entry; the list stays.
    EXPECT_EQ(gObjectPipelineCount, 2);
    ASSERT_EQ(gVertexCount, int(2 * first.size()));
    expectNear(modelPoints(), joined({first, first}), 3e-3f);
  }
}

TEST_F(CloudRegistrationTest, BothChainingModesGiveWhatIcpRunDirectlyGives) {
  const std::vector<Vector3f> base = sheet();
  const std::vector<Vector3f> c1 = moved(base, motion(2.0f, {0, 0, 1}, {0.06f, 0, 0}));
  const std::vector<Vector3f> c2 = moved(base, motion(-3.0f, {1, 0, 1}, {0, 0.07f, 0.02f}));
  CloudRegistrationSettings settings;
  settings.maxIterations = 40;
  settings.maxCorrespondenceDistance = 0.5;
  for (bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "against all before");
    settings.incremental = incremental;
    testsupport::setModel(joined({base, c1, c2}), {});
    setList({base, c1, c2});

    // The peer chain: entry 1 against entry 0, then entry 2 against entry 1 as moved (or
    // against both as they stand after the first step).
    const Eigen::Matrix4f m1 = peerMove(cloudOf(base), cloudOf(c1), settings);
    Cloud moved1;
    pcl::transformPointCloud(*cloudOf(c1), moved1, m1);
    Cloud::Ptr source2(new Cloud(moved1));
    if (!incremental) *source2 = *cloudOf(base) + moved1;
    const Eigen::Matrix4f m2 = peerMove(source2, cloudOf(c2), settings);

    const auto moves = registerPointCloudObjects(settings);
    ASSERT_EQ(moves.size(), 2u);
    expectColumnOrder(moves[0], m1, 1e-6);
    expectColumnOrder(moves[1], m2, 1e-6);
    // Both clouds land back on the base sheet.
    expectNear(entryPoints(1), base, 3e-3f);
    expectNear(entryPoints(2), base, 3e-3f);
  }
}

TEST_F(CloudRegistrationTest, AMeshBatchKeepsItsTrianglesAndTheList) {
  // Two copies of a small mesh; the model is both, triangles of the second renumbered.
  const std::vector<Vector3f> first = sheet();
  std::vector<int> sheetTriangles;
  for (int i = 0; i + 1 < 14; ++i)
    for (int j = 0; j + 1 < 12; ++j) {
      const int a = i * 12 + j, b = a + 12;
      sheetTriangles.insert(sheetTriangles.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  const std::vector<Vector3f> second = moved(first, motion(0, {0, 0, 1}, {0.08f, 0, 0}));
  std::vector<int> modelTriangles = sheetTriangles;
  for (int t : sheetTriangles) modelTriangles.push_back(t + int(first.size()));
  testsupport::setModel(joined({first, second}), modelTriangles);
  setList({first, second}, sheetTriangles);

  registerPointCloudObjects(CloudRegistrationSettings{});
  EXPECT_EQ(gObjectPipelineCount, 2);
  ASSERT_EQ(gTriangleCount, int(modelTriangles.size() / 3));
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount), modelTriangles);
  expectNear(modelPoints(), joined({first, first}), 3e-3f);
  EXPECT_EQ(gModelLoaded, 1);
}

TEST_F(CloudRegistrationTest, ShortListsAndEmptyEntriesChangeNothingTheyCannotRegister) {
  const std::vector<Vector3f> first = sheet();
  const std::vector<Vector3f> model = joined({first, first});
  // No list, and a list of one entry: nothing happens.
  testsupport::setModel(model, {});
  EXPECT_TRUE(registerPointCloudObjects(CloudRegistrationSettings{}).empty());
  setList({first});
  EXPECT_TRUE(registerPointCloudObjects(CloudRegistrationSettings{}).empty());
  EXPECT_EQ(modelPoints(), model);

  // An entry without points is left where it is (identity) and the others still register.
  const std::vector<Vector3f> shifted = moved(first, motion(0, {0, 0, 1}, {0.05f, 0, 0}));
  testsupport::setModel(joined({first, shifted}), {});
  setList({first, {}, shifted});
  const auto moves = registerPointCloudObjects(CloudRegistrationSettings{});
  ASSERT_EQ(moves.size(), 2u);
  expectColumnOrder(moves[0], Eigen::Matrix4f::Identity(), 0);
  expectNear(entryPoints(2), first, 3e-3f);
  EXPECT_EQ(gObjectPipelines[1].surface->GetNumberOfPoints(), 0);
}

TEST_F(CloudRegistrationTest, PointsBeyondTheModelsArraysGiveANewModelNotAnOverrun) {
  // The model holds fewer points than the list: the accumulated points become a new model.
  const std::vector<Vector3f> first = sheet();
  const std::vector<Vector3f> second = moved(first, motion(0, {0, 0, 1}, {0.05f, 0, 0}));
  testsupport::setModel(std::vector<Vector3f>(first.begin(), first.begin() + 10), {});
  setList({first, second});
  registerPointCloudObjects(CloudRegistrationSettings{});
  EXPECT_EQ(gObjectPipelineCount, 2);
  ASSERT_EQ(gVertexCount, int(2 * first.size()));
  expectNear(modelPoints(), joined({first, first}), 3e-3f);
}

}  // namespace

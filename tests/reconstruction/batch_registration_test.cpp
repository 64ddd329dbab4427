// Registration of the batch object list: a copy turned by a few degrees and moved comes back
// onto the original with both the curvature-feature and the closest-point registration; the
// closest-point step gives what VTK's own transform gives, its matrix column by column; the
// list then becomes the model (every object, its colours, the list kept); lists that cannot
// be registered leave everything as it was.
#include "reconstruction/batch_registration.h"
#include "scanning/patch_registration.h"
#include "tests/reconstruction/object_list_fixture.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/support/test_support.h"

#include <vtkDataArray.h>
#include <vtkIterativeClosestPointTransform.h>
#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkVertexGlyphFilter.h>

#include <array>
#include <functional>
#include <string>

using platform::testing::messages;
using namespace objectlist;

namespace {

class BatchRegistrationTest : public testsupport::ModelTest {
 protected:
  void TearDown() override {
    clearObjectList();
    ModelTest::TearDown();
  }
  // Entry 0 the ellipsoid (red), entry 1 the same moved a little (green).
  void setOriginalAndMovedCopy(double degrees, double dx, double dy, double dz) {
    original_ = ellipsoid();
    addUniformColorArray(original_, 1, 0, 0);
    vtkSmartPointer<vtkPolyData> copy = moved(original_, smallMotion(degrees, dx, dy, dz));
    addUniformColorArray(copy, 0, 1, 0);
    setObjectList({original_, copy});
  }
  vtkSmartPointer<vtkPolyData> original_;
};

TEST_F(BatchRegistrationTest, BothRegistrationsBringAMovedCopyBackOntoTheOriginal) {
  struct Case {
    const char* name;
    std::function<void(ListRegistrationReport*)> run;
    double tolerance;  // RMS distance left, against about 0.1 before
    bool countsRounds;
  } cases[] = {
      {"curvature features",
       [](ListRegistrationReport* r) { EXPECT_TRUE(registerMeshesCommand(100, 1, 0.5, 1e-6, 0.8, r)); }, 0.01, true},
      {"closest points", [](ListRegistrationReport* r) { EXPECT_EQ(fastRegisterAllObjects(200, 200, 0.0001, r), 1); },
       0.01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setOriginalAndMovedCopy(4, 0.06, -0.05, 0.04);
    const double before = rmsPointDistance(objectSurface(1), original_);
    ASSERT_GT(before, 0.08);
    takeModelChanges();
    ListRegistrationReport report;
    c.run(&report);
    // The report: entry 1 moved about as far as it was off, the list's size, the model.
    EXPECT_TRUE(report.started);
    EXPECT_TRUE(report.modelReplaced);
    EXPECT_TRUE(report.leftOut.empty());
    ASSERT_EQ(report.moved.size(), 1u);
    EXPECT_EQ(report.moved[0].index, 1);
    EXPECT_NEAR(report.moved[0].meanMove, before, 0.5 * before);
    EXPECT_EQ(report.moved[0].rounds > 0, c.countsRounds);
    EXPECT_GT(report.size, 1.0);
    EXPECT_LT(rmsPointDistance(objectSurface(1), original_), c.tolerance);
    // The first object is the target: it does not move.
    EXPECT_LT(rmsPointDistance(objectSurface(0), original_), 1e-9);

    // The model is the whole list in list order, with the objects' colours; the list stays.
    const int n = static_cast<int>(original_->GetNumberOfPoints());
    EXPECT_EQ(gObjectPipelineCount, 2);
    EXPECT_EQ(gModelLoaded, 1);
    ASSERT_EQ(gVertexCount, 2 * n);
    EXPECT_EQ(gTriangleCount, 2 * original_->GetNumberOfPolys());
    ASSERT_NE(gVertexColors, nullptr);
    EXPECT_FLOAT_EQ(gVertexColors[0].r, 1);
    EXPECT_FLOAT_EQ(gVertexColors[n].g, 1);
    EXPECT_FLOAT_EQ(gVertexColors[n].r, 0);
    double p[3];
    objectSurface(1)->GetPoint(7, p);
    EXPECT_NEAR(gVertices[n + 7].x, p[0], 1e-5);
    EXPECT_NEAR(gVertices[n + 7].z, p[2], 1e-5);
    EXPECT_TRUE(pendingModelChanges() & kSceneReplaced);
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(BatchRegistrationTest, CurvatureRoundsMoveTheEntryThroughItsOwnNormalsFilterWithRotatedNormals) {
  setOriginalAndMovedCopy(0, 0, 0, 0);
  vtkPolyDataNormals* filter = gObjectPipelines[1].normals;
  double p[3], n[3];
  objectSurface(1)->GetPoint(11, p);
  objectSurface(1)->GetPointData()->GetNormals()->GetTuple(11, n);
  // A quarter turn about z and a move by (1, 2, 3), row by row.
  const std::array<double, 16> m = {0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  applyMatrixToObject(m, 1);
  EXPECT_EQ(gObjectPipelines[1].normals.GetPointer(), filter);
  double q[3], r[3];
  objectSurface(1)->GetPoint(11, q);
  objectSurface(1)->GetPointData()->GetNormals()->GetTuple(11, r);
  EXPECT_NEAR(q[0], -p[1] + 1, 1e-5);
  EXPECT_NEAR(q[1], p[0] + 2, 1e-5);
  EXPECT_NEAR(q[2], p[2] + 3, 1e-5);
  EXPECT_NEAR(r[0], -n[1], 1e-6);
  EXPECT_NEAR(r[1], n[0], 1e-6);
  EXPECT_NEAR(r[2], n[2], 1e-6);
  EXPECT_EQ(objectSurface(1)->GetNumberOfPolys(), original_->GetNumberOfPolys());
}

TEST_F(BatchRegistrationTest, ClosestPointStepMatchesVtkRunDirectlyAndStoresTheMatrixByColumns) {
  vtkSmartPointer<vtkPolyData> target = ellipsoid();
  vtkSmartPointer<vtkPolyData> source = moved(target, smallMotion(3, 0.05, 0.02, -0.03));
  addUniformColorArray(source, 0.25f, 0.5f, 0.75f);
  const vtkIdType sourcePoints = source->GetNumberOfPoints();
  double before[3];
  source->GetPoint(3, before);

  double matrix[16];
  vtkSmartPointer<vtkPolyData> result = registerPolyDataIcp(matrix, 150, 40, source, target, 0.0001);
  ASSERT_NE(result, nullptr);

  // VTK's transform on the same vertex clouds with the same settings.
  auto vertices = [](vtkPolyData* surface) {
    auto glyphs = vtkSmartPointer<vtkVertexGlyphFilter>::New();
    glyphs->SetInputData(surface);
    glyphs->Update();
    return glyphs;
  };
  auto sourceVertices = vertices(source);
  auto targetVertices = vertices(target);
  auto icp = vtkSmartPointer<vtkIterativeClosestPointTransform>::New();
  icp->SetSource(sourceVertices->GetOutput());
  icp->SetTarget(targetVertices->GetOutput());
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  icp->SetMaximumNumberOfLandmarks(150);
  icp->SetMaximumNumberOfIterations(40);
  icp->StartByMatchingCentroidsOff();
  icp->SetMeanDistanceModeToRMS();
  icp->SetMaximumMeanDistance(0.0001);
  icp->Update();
  vtkMatrix4x4* expected = icp->GetMatrix();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(matrix[4 * c + r], expected->GetElement(r, c), 1e-9) << r << "," << c;
  // The move itself sits in the last column.
  EXPECT_NE(matrix[12], 0.0);
  EXPECT_DOUBLE_EQ(matrix[3], 0.0);
  EXPECT_DOUBLE_EQ(matrix[15], 1.0);

  // The result is the source moved by that matrix, its cells and colours kept; the inputs stay.
  double after[3];
  result->GetPoint(3, after);
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR(after[r], matrix[r] * before[0] + matrix[4 + r] * before[1] + matrix[8 + r] * before[2] + matrix[12 + r],
                1e-6);
  EXPECT_EQ(result->GetNumberOfPoints(), sourcePoints);
  EXPECT_EQ(result->GetNumberOfPolys(), source->GetNumberOfPolys());
  ASSERT_NE(result->GetPointData()->GetArray("Colors"), nullptr);
  EXPECT_FLOAT_EQ(static_cast<float>(result->GetPointData()->GetArray("Colors")->GetComponent(3, 1)), 0.5f);
  double still[3];
  source->GetPoint(3, still);
  EXPECT_DOUBLE_EQ(still[0], before[0]);
  EXPECT_LT(rmsPointDistance(result, target), 0.01);
}

TEST_F(BatchRegistrationTest, ClosestPointStepFailsCleanlyOnEmptyInput) {
  double matrix[16];
  for (double& v : matrix) v = 7;
  auto empty = vtkSmartPointer<vtkPolyData>::New();
  EXPECT_EQ(registerPolyDataIcp(matrix, 200, 10, empty, ellipsoid(), 0.0001), nullptr);
  EXPECT_EQ(registerPolyDataIcp(matrix, 200, 10, ellipsoid(), nullptr, 0.0001), nullptr);
  for (double v : matrix) EXPECT_EQ(v, 7);
}

TEST_F(BatchRegistrationTest, ListsThatCannotBeRegisteredLeaveModelAndObjectsAlone) {
  vtkSmartPointer<vtkPolyData> shape = ellipsoid(12);
  vtkSmartPointer<vtkPolyData> shifted = moved(shape, smallMotion(5, 0.1, 0, 0));
  struct Case {
    const char* name;
    std::vector<vtkSmartPointer<vtkPolyData>> list;
  } cases[] = {
      {"one object", {shifted}},
      {"empty first object", {vtkSmartPointer<vtkPolyData>::New(), shifted}},
      // The closest-point registration needs polygons in the first object as well.
      {"points-only first object (closest points)", {pointsOnly(shape), shifted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool pointsOnlyCase = std::string(c.name).find("points-only") == 0;
    testsupport::setUnitCubeModel();
    setObjectList(c.list);
    const int last = gObjectPipelineCount - 1;
    auto untouched = vtkSmartPointer<vtkPolyData>::New();
    untouched->DeepCopy(objectSurface(last));
    takeModelChanges();
    if (!pointsOnlyCase) {
      EXPECT_FALSE(registerMeshesCommand(100, 1, 0.5, 0.0001, 0.8));
      EXPECT_EQ(registerAllObjects(100, 1, 0.5, 0.0001, 0.8), 0);
    }
    EXPECT_EQ(fastRegisterAllObjects(200, 200, 0.0001), 0);
    EXPECT_EQ(gVertexCount, 8);
    EXPECT_EQ(gTriangleCount, 12);
    EXPECT_EQ(pendingModelChanges() & kSceneReplaced, 0u);
    EXPECT_EQ(gObjectPipelineCount, static_cast<int>(c.list.size()));
    EXPECT_LT(rmsPointDistance(objectSurface(last), untouched), 1e-12);
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(BatchRegistrationTest, ObjectsWithoutPolygonsAreSkippedAndStayOutOfTheTarget) {
  vtkSmartPointer<vtkPolyData> shape = ellipsoid();
  // The stray cloud lies far off: were it part of the target, the last object would be
  // pulled towards it.
  vtkSmartPointer<vtkPolyData> stray = pointsOnly(moved(shape, smallMotion(40, 0.6, 0.3, 0)));
  vtkSmartPointer<vtkPolyData> copy = moved(shape, smallMotion(4, 0.05, -0.04, 0.03));
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"curvature features", [] { EXPECT_TRUE(registerMeshesCommand(100, 1, 0.5, 1e-6, 0.8)); }},
      {"closest points", [] { EXPECT_EQ(fastRegisterAllObjects(200, 200, 0.0001), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setObjectList({shape, stray, copy});
    c.run();
    EXPECT_LT(rmsPointDistance(objectSurface(1), stray), 1e-9);
    EXPECT_LT(rmsPointDistance(objectSurface(2), shape), 0.01);
    // The model still shows every object, the cloud's points included.
    EXPECT_EQ(gObjectPipelineCount, 3);
    EXPECT_EQ(gVertexCount, 3 * shape->GetNumberOfPoints());
  }
}

TEST_F(BatchRegistrationTest, ToleranceDecidesTheRoundsOfTheNewestEntry) {
  // One round with a tolerance of 1 or more; at least six (or all) below it; a threshold
  // that finds no features ends after the sixth round on the missing mean.
  struct Case {
    int iterations;
    double threshold, tolerance;
    int rounds;
  } cases[] = {{50, 0.5, 1.0, 1}, {50, 0.5, 5.0, 1}, {3, 0.5, 0.0, 3}, {50, 1e9, 1e-4, 6}};
  vtkSmartPointer<vtkPolyData> shape = ellipsoid(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolerance);
    setObjectList({shape, moved(shape, smallMotion(2, 0.03, 0, 0))});
    EXPECT_EQ(registerLastObjectToPrevious(c.iterations, 1, c.threshold, c.tolerance, 0.8), c.rounds);
  }
}

}  // namespace

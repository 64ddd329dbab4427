// Mesh decimation on the model: each method gives what the VTK filter run directly with the
// same settings gives, the model's normals, bounds and colours follow, and a result that is
// too small leaves the model as it was.
#include "reconstruction/mesh_decimation.h"
#include "reconstruction/mesh_tool_frame.h"

#include "core/app_state.h"
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/core/mesh_generators.h"
#include "tests/reconstruction/mesh_poly_data.h"
#include "tests/support/test_support.h"

#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkDecimatePro.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataAlgorithm.h>
#include <vtkQuadricClustering.h>
#include <vtkQuadricDecimation.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

using platform::testing::messages;

namespace {

void setMesh(const meshgen::Mesh& m) { testsupport::setModel(m.vertices, m.triangles); }

using testsupport::polyDataOf;

// VTK's own chain: the exact clean, then the filter.
vtkSmartPointer<vtkPolyData> runDirectly(const meshgen::Mesh& m, vtkPolyDataAlgorithm* filter) {
  auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
  clean->SetTolerance(0.0);
  clean->SetInputData(polyDataOf(m));
  filter->SetInputConnection(clean->GetOutputPort());
  filter->Update();
  return filter->GetOutput();
}

struct MethodCase {
  const char* name;
  int pro, clustering, quadric;
  DecimationSettings settings;
  std::function<vtkSmartPointer<vtkPolyDataAlgorithm>()> peer;
};

DecimationSettings withReduction(double percent, double angle = 45) {
  DecimationSettings s;
  s.reductionPercent = percent;
  s.featureAngle = angle;
  return s;
}
DecimationSettings withDivisions(double x, double y, double z) {
  DecimationSettings s;
  s.divisions[0] = x;
  s.divisions[1] = y;
  s.divisions[2] = z;
  return s;
}

const MethodCase kMethods[] = {
    {"pro 70%", 1, 0, 0, withReduction(70, 30),
     [] {
       auto f = vtkSmartPointer<vtkDecimatePro>::New();
       f->SetTargetReduction(0.7);
       f->PreserveTopologyOn();
       f->AccumulateErrorOn();
       f->SetFeatureAngle(30);
       return vtkSmartPointer<vtkPolyDataAlgorithm>(f);
     }},
    {"quadric 70%", 0, 0, 1, withReduction(70),
     [] {
       auto f = vtkSmartPointer<vtkQuadricDecimation>::New();
       f->SetTargetReduction(0.7);
       return vtkSmartPointer<vtkPolyDataAlgorithm>(f);
     }},
    {"quadric 25.5%", 0, 0, 1, withReduction(25.5),
     [] {
       auto f = vtkSmartPointer<vtkQuadricDecimation>::New();
       f->SetTargetReduction(0.255);
       return vtkSmartPointer<vtkPolyDataAlgorithm>(f);
     }},
    // Divisions are truncated toward zero.
    {"clustering 6.9 x 5 x 4", 0, 1, 0, withDivisions(6.9, 5, 4),
     [] {
       auto f = vtkSmartPointer<vtkQuadricClustering>::New();
       f->AutoAdjustNumberOfDivisionsOff();
       f->SetNumberOfDivisions(6, 5, 4);
       f->SetFeaturePointsAngle(45);
       return vtkSmartPointer<vtkPolyDataAlgorithm>(f);
     }},
    // A division count the filter refuses keeps its own count for that axis.
    {"clustering 0 x 8 x 8", 0, 1, 0, withDivisions(0, 8, 8),
     [] {
       auto f = vtkSmartPointer<vtkQuadricClustering>::New();
       f->AutoAdjustNumberOfDivisionsOff();
       f->SetNumberOfYDivisions(8);
       f->SetNumberOfZDivisions(8);
       f->SetFeaturePointsAngle(45);
       return vtkSmartPointer<vtkPolyDataAlgorithm>(f);
     }},
};

class MeshDecimationTest : public testsupport::ModelTest {};

TEST_F(MeshDecimationTest, EachMethodGivesWhatTheFilterGivesRunDirectly) {
  // A triangle soup: every corner is its own point, so only the clean pass lets the
  // filters see a connected surface.
  const meshgen::Mesh sphere = meshgen::triangleSoup(meshgen::icosphere(3));
  for (const MethodCase& c : kMethods) {
    SCOPED_TRACE(c.name);
    setMesh(sphere);
    takeModelChanges();
    vtkSmartPointer<vtkPolyDataAlgorithm> peer = c.peer();
    vtkPolyData* expected = runDirectly(sphere, peer);
    ASSERT_GT(expected->GetNumberOfPolys(), 0);
    ASSERT_LT(expected->GetNumberOfPolys(), sphere.triangleCount());

    ASSERT_EQ(decimateMesh(c.pro, c.clustering, c.quadric, c.settings), DecimationOutcome::Decimated);
    testsupport::expectModelHolds(expected);

    // Normals follow the new triangles: unit length, nearly all facing outward (a coarse
    // clustering may fold a few); the bounds are those of the new points.
    int outward = 0;
    for (int i = 0; i < gTriangleCount; ++i) {
      const Vector3f& nrm = gFaceNormals[i];
      const Vector3f& a = gVertices[gTriangles[3 * i]];
      EXPECT_NEAR(std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z), 1.0, 1e-4);
      if (nrm.x * a.x + nrm.y * a.y + nrm.z * a.z > 0.0f) ++outward;
    }
    EXPECT_GE(outward, gTriangleCount * 95 / 100);
    float mx[3], mn[3];
    computeBoundingBox(gVertices, gVertexCount, mx, mn);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(gBoundingBoxMax[k], mx[k]);
      EXPECT_EQ(gBoundingBoxMin[k], mn[k]);
      EXPECT_EQ(gModelExtent[k], std::fabs(mx[k]) + std::fabs(mn[k]));
    }
    const unsigned marks = pendingModelChanges();
    EXPECT_TRUE(marks & kChangedPositions);
    EXPECT_TRUE(marks & kChangedTriangles);
    EXPECT_TRUE(marks & kChangedNormals);
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(MeshDecimationTest, ReductionIsThePercentageOfTrianglesRemoved) {
  const meshgen::Mesh sphere = meshgen::icosphere(3);  // 1280 triangles
  for (double percent : {20.0, 50.0, 70.0, 90.0}) {
    SCOPED_TRACE(percent);
    setMesh(sphere);
    ASSERT_EQ(decimateMesh(0, 0, 1, withReduction(percent)), DecimationOutcome::Decimated);
    const double kept = 1280.0 * (1.0 - percent / 100.0);
    EXPECT_NEAR(gTriangleCount, kept, 0.02 * 1280);
  }
}

TEST_F(MeshDecimationTest, NewPointsKeepTheColoursOfTheSurfaceTheyCameFrom) {
  // Red on the upper half, blue on the lower: a decimated vertex takes the colour of the
  // nearest input vertex whatever the method carries itself.
  const meshgen::Mesh sphere = meshgen::icosphere(3);
  for (const MethodCase& c : kMethods) {
    SCOPED_TRACE(c.name);
    setMesh(sphere);
    releaseArray(gVertexColors);
    gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
    for (int i = 0; i < gVertexCount; ++i)
      gVertexColors[i] = gVertices[i].z >= 0 ? ColorRGBA(1, 0, 0, 1) : ColorRGBA(0, 0, 1, 1);
    takeModelChanges();
    ASSERT_EQ(decimateMesh(c.pro, c.clustering, c.quadric, c.settings), DecimationOutcome::Decimated);
    EXPECT_TRUE(pendingModelChanges() & kChangedColors);
    for (int i = 0; i < gVertexCount; ++i) {
      // The nearest input vertex.
      int nearest = 0;
      float best = std::numeric_limits<float>::max();
      for (size_t j = 0; j < sphere.vertices.size(); ++j) {
        const Vector3f& q = sphere.vertices[j];
        const float dx = q.x - gVertices[i].x, dy = q.y - gVertices[i].y, dz = q.z - gVertices[i].z;
        const float d = dx * dx + dy * dy + dz * dz;
        if (d < best) best = d, nearest = static_cast<int>(j);
      }
      const float red = sphere.vertices[nearest].z >= 0 ? 1.0f : 0.0f;
      // A point half-way between two nearest vertices of different colours may take either.
      if (std::fabs(gVertices[i].z) < 1e-3f) continue;
      ASSERT_EQ(gVertexColors[i].r, red) << "vertex " << i << " at " << gVertices[i];
      ASSERT_EQ(gVertexColors[i].b, 1.0f - red) << "vertex " << i;
    }
  }
}

TEST_F(MeshDecimationTest, NothingToDecimateOrNoMethodChangesNothing) {
  // No model at all, a point cloud, no method.
  EXPECT_EQ(decimateMesh(0, 0, 1, {}), DecimationOutcome::NoModel);
  testsupport::setModel(meshgen::icosphere(1).vertices, {});
  EXPECT_EQ(decimateMesh(0, 0, 1, {}), DecimationOutcome::NoModel);
  setMesh(meshgen::icosphere(1));
  EXPECT_EQ(decimateMesh(0, 0, 0, {}), DecimationOutcome::NoMethod);
  EXPECT_EQ(gTriangleCount, 80);
  EXPECT_TRUE(messages().empty());
}

TEST_F(MeshDecimationTest, ResultWithoutTrianglesSaysSoAndKeepsTheModel) {
  // Every point in one cell of a 2 x 2 x 2 grid except one: no triangle spans three cells.
  meshgen::Mesh m = meshgen::grid(3, 3, 0.1f);
  m.vertices.back() = Vector3f(10, 10, 10);
  setMesh(m);
  const std::vector<Vector3f> before(gVertices, gVertices + gVertexCount);
  const std::vector<int> triangles(gTriangles, gTriangles + 3 * gTriangleCount);
  const std::vector<Vector3f> normals(gVertexNormals, gVertexNormals + gVertexCount);
  const float extent0 = gModelExtent[0];
  takeModelChanges();
  EXPECT_EQ(decimateMesh(0, 1, 0, withDivisions(2, 2, 2)), DecimationOutcome::Failed);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Information");
  EXPECT_EQ(messages()[0].text, "Something went wrong and nothing was decimated.");
  EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), before);
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount), triangles);
  EXPECT_EQ(std::vector<Vector3f>(gVertexNormals, gVertexNormals + gVertexCount), normals);
  EXPECT_EQ(gModelExtent[0], extent0);
  EXPECT_EQ(pendingModelChanges(), 0u);
}

class MeshToolFrameTest : public testsupport::ModelTest {};

// A filter's result (a subdivision's, a decimation's, a file read by VTK) whose arrays do
// not fit is refused with the memory message before the scene is reset: the model shown
// stays, whichever of the new arrays (positions, triangles, normals, colours, the
// vertex-normal pass's counts) could not be had, and stays loaded.
TEST_F(MeshToolFrameTest, AResultThatDoesNotFitKeepsTheModelShown) {
  const meshgen::Mesh shown = meshgen::grid(4, 3);
  const meshgen::Mesh result = meshgen::grid(9, 7);
  int refusals = 0;
  bool replaced = false;
  for (int failing = 0; failing < 12 && !replaced; ++failing) {
    SCOPED_TRACE(testing::Message() << "allocation " << failing);
    setMesh(shown);
    gModelLoaded = 1;
    platform::testing::clearRecords();
    allocation_testing::failAllocationAfter(failing);
    replaced = replaceModelWithResult(polyDataOf(result), false, true);
    allocation_testing::failAllocationAfter(-1);
    if (replaced) break;
    ++refusals;
    EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), shown.vertices);
    EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount), shown.triangles);
    EXPECT_EQ(gModelLoaded, 1);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Memory Allocation Error - #0");
  }
  ASSERT_TRUE(replaced);
  EXPECT_GE(refusals, 5);
  EXPECT_EQ(gVertexCount, static_cast<int>(result.vertices.size()));
  EXPECT_EQ(gTriangleCount, result.triangleCount());
}

TEST_F(MeshToolFrameTest, ResultRules) {
  struct Case {
    const char* name;
    int points, triangles;
    bool strict, loose;
  } cases[] = {
      {"empty", 0, 0, false, false},         {"one point", 1, 0, false, false},
      {"two points", 2, 0, false, true},     {"one triangle", 3, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    meshgen::Mesh m;
    for (int i = 0; i < c.points; ++i) m.vertices.emplace_back(float(i), float(i * i), 0.0f);
    for (int t = 0; t < c.triangles; ++t) m.triangles.insert(m.triangles.end(), {0, 1, 2});
    vtkSmartPointer<vtkPolyData> pd = polyDataOf(m);
    EXPECT_EQ(meshToolResultUsable(pd, ResultRule::Strict), c.strict);
    EXPECT_EQ(meshToolResultUsable(pd, ResultRule::Loose), c.loose);
  }
  EXPECT_FALSE(meshToolResultUsable(nullptr, ResultRule::Loose));
}

TEST_F(MeshToolFrameTest, InPlaceWriteBackRefusesAResultLargerThanTheModel) {
  setMesh(meshgen::icosphere(0));
  const std::vector<Vector3f> before(gVertices, gVertices + gVertexCount);
  EXPECT_FALSE(writeResultInPlace(polyDataOf(meshgen::icosphere(1)), false));
  EXPECT_EQ(gVertexCount, 12);
  EXPECT_EQ(gTriangleCount, 20);
  EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), before);
}

TEST_F(MeshToolFrameTest, ModelReplacementKeepsColoursOnlyWhenCarriedAndPresent) {
  struct Case {
    const char* name;
    bool oldHasColors, carry;
    bool expectColors;
  } cases[] = {
      {"carried", true, true, true},
      {"not carried", true, false, false},
      {"old model without colours", false, true, false},
  };
  const meshgen::Mesh next = meshgen::icosphere(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setMesh(meshgen::icosphere(0));
    if (c.oldHasColors) {
      gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
      for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(0, 1, 0, 1);
    }
    // The new surface carries no colours of its own: kept colours start black.
    takeModelChanges();
    ASSERT_TRUE(replaceModelWithResult(polyDataOf(next), c.carry));
    EXPECT_EQ(gVertexCount, 42);
    EXPECT_EQ(gTriangleCount, 80);
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_TRUE(pendingModelChanges() & kSceneReplaced);
    ASSERT_EQ(gVertexColors != nullptr, c.expectColors);
    if (c.expectColors) { EXPECT_EQ(gVertexColors[5].g, 0.0f); }
    EXPECT_NEAR(gBoundingBoxMax[0], 1.0f, 1e-6);
    EXPECT_NEAR(gModelExtent[0], 2.0f, 1e-6);
  }
}

TEST_F(MeshToolFrameTest, BusyFlagIsClearedOnEveryWayOut) {
  int flag = 0;
  {
    BusyBracket busy(flag);
    EXPECT_EQ(flag, 1);
  }
  EXPECT_EQ(flag, 0);
  try {
    BusyBracket busy(flag);
    throw std::runtime_error("filter failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(flag, 0);
}

}  // namespace

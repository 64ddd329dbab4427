// "PowerCrust Mesh": a sampled sphere becomes one closed, outward-facing mesh that replaces
// the model; after an append the two parts are reconstructed apart; the prompt's answers
// reach the filter (made through VTK's object factory) through single precision; Cancel
// does nothing; a crust that fails keeps the model.
#include "reconstruction/power_crust_method.h"
#include "reconstruction/surface_reconstruction.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/support/test_support.h"
#include "vtkfilters/power_crust_filter.h"

#include <gtest/gtest.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkVersionMacros.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using platform::testing::messages;
using platform::testing::questions;
using platform::testing::script;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Points spread evenly over a sphere (a golden-angle spiral), each radius off by up to
// +-jitter/2 so that the samples are in general position; jitter 0 puts them all on one
// sphere, where many Delaunay tetrahedra share their centre.
std::vector<Vector3f> spherePoints(int n, float radius, Vector3f centre, float jitter = 0.02f) {
  std::vector<Vector3f> out;
  const double golden = kPi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / n, rho = std::sqrt(1.0 - z * z), phi = golden * i;
    const double r = radius * (1.0 + jitter * std::sin(12.9898 * (i + 1)) / 2);
    out.emplace_back(float(centre.x + r * rho * std::cos(phi)), float(centre.y + r * rho * std::sin(phi)),
                     float(centre.z + r * z));
  }
  return out;
}

// The edges, volume and repeated points of the model.
struct MeshReport {
  int unmatchedDirectedEdges = 0;  // a directed edge without its reverse, or used twice
  double signedVolume = 0;
  int coincidentPoints = 0;        // points at the place of an earlier one
};

// The volume is taken about `about`, so that far positions do not drown it in rounding.
MeshReport inspectModel(const Vector3f& about = Vector3f()) {
  MeshReport rep;
  std::map<std::pair<int, int>, int> directed;
  for (int t = 0; t < gTriangleCount; ++t) {
    const int* tri = gTriangles + 3 * t;
    for (int k = 0; k < 3; ++k) ++directed[{tri[k], tri[(k + 1) % 3]}];
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      const Vector3f& v = gVertices[tri[k]];
      p[k][0] = double(v.x) - about.x, p[k][1] = double(v.y) - about.y, p[k][2] = double(v.z) - about.z;
    }
    rep.signedVolume += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                         p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                         p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) / 6.0;
  }
  for (const auto& [edge, count] : directed) {
    const auto back = directed.find({edge.second, edge.first});
    if (count != 1 || back == directed.end() || back->second != 1) ++rep.unmatchedDirectedEdges;
  }
  std::set<std::tuple<float, float, float>> seen;
  for (int i = 0; i < gVertexCount; ++i)
    if (!seen.insert({gVertices[i].x, gVertices[i].y, gVertices[i].z}).second) ++rep.coincidentPoints;
  return rep;
}

float distanceTo(const Vector3f& p, const Vector3f& c) {
  return std::sqrt((p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) + (p.z - c.z) * (p.z - c.z));
}

// The crust the command runs, made through VTK's object factory by the command: it records
// the sampling ratio of each run.
class RecordingCrust : public kvtk::vtkPowerCrustSurfaceReconstruction {
 public:
  static RecordingCrust* New();
  vtkTypeMacro(RecordingCrust, kvtk::vtkPowerCrustSurfaceReconstruction);
  static std::vector<double>& ratios() {
    static std::vector<double> seen;
    return seen;
  }

 protected:
  int RequestData(vtkInformation* request, vtkInformationVector** in, vtkInformationVector* out) override {
    ratios().push_back(EstimatedSamplingRatio);
    return Superclass::RequestData(request, in, out);
  }
};
vtkStandardNewMacro(RecordingCrust);

vtkObject* makeRecordingCrust() { return RecordingCrust::New(); }

class RecordingFactory : public vtkObjectFactory {
 public:
  static RecordingFactory* New();
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "records the power crust runs"; }

 protected:
  RecordingFactory() {
    RegisterOverride("vtkPowerCrustSurfaceReconstruction", "RecordingCrust", "recording", 1, makeRecordingCrust);
  }
};
vtkStandardNewMacro(RecordingFactory);

class PowerCrustCommandTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    gReconstructedFirstPartCount = 0;
    RecordingCrust::ratios().clear();
    factory = vtkSmartPointer<RecordingFactory>::New();
    vtkObjectFactory::RegisterFactory(factory);
    // A failing crust reports through VTK's error output; the command's reaction is what
    // is looked at here.
    vtkObject::GlobalWarningDisplayOff();
  }
  void TearDown() override {
    vtkObject::GlobalWarningDisplayOn();
    vtkObjectFactory::UnRegisterFactory(factory);
    ModelTest::TearDown();
  }
  static bool run(std::optional<std::string> answer) {
    platform::testing::clearRecords();
    script().textAnswers = {std::move(answer)};
    return runPowerCrustCommand();
  }
  vtkSmartPointer<RecordingFactory> factory;
};

TEST_F(PowerCrustCommandTest, SampledSpheresBecomeClosedOutwardMeshesReplacingThePoints) {
  struct Case {
    const char* name;
    float jitter;
  } cases[] = {
      {"samples off one sphere", 0.02f},
      // Samples exactly on one sphere: crust faces of no area whose corners coincide
      // under different numbers; the clean pass merges them.
      {"samples on one sphere", 0.0f},
  };
  const Vector3f centre(0.5f, -1.0f, 2.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(spherePoints(400, 1.0f, centre, c.jitter), {});
    takeModelChanges();
    ASSERT_TRUE(run("0.6"));
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(gBusyGenerating, 0);
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_TRUE(pendingModelChanges() & kSceneReplaced);
    EXPECT_EQ(gReconstructedFirstPartCount, 0);
    ASSERT_GT(gTriangleCount, 400);
    const MeshReport rep = inspectModel();
    EXPECT_EQ(rep.unmatchedDirectedEdges, 0) << "closed, every edge between two triangles turning the same way";
    EXPECT_EQ(rep.coincidentPoints, 0);
    // Outward: the volume enclosed is near the ball's (4.19), which the triangles can
    // only give with positive sign when they face outwards.
    EXPECT_NEAR(rep.signedVolume, 4.0 / 3.0 * kPi, 0.35);
    for (int i = 0; i < gVertexCount; ++i) ASSERT_NEAR(distanceTo(gVertices[i], centre), 1.0f, 0.12f) << i;
  }
}

// The filter encloses the points in corner sites placed around the origin; a cloud far
// from the origin, or one of scanner size, must come back as closed as one at the origin.
TEST_F(PowerCrustCommandTest, SpheresFarFromTheOriginAndAtScannerSizeAreClosedInPlace) {
  struct Case {
    const char* name;
    Vector3f centre;
    float radius;
  } cases[] = {
      {"unit sphere at x = 10", Vector3f(10, 0, 0), 1.0f},
      {"unit sphere at x = 1000", Vector3f(1000, 0, 0), 1.0f},
      {"unit sphere at (30, 30, 30)", Vector3f(30, 30, 30), 1.0f},
      {"unit sphere at (-1000, -1000, -1000)", Vector3f(-1000, -1000, -1000), 1.0f},
      // So small a cloud so far out lies outside the filter's own enclosure.
      {"scanned size: radius 0.05 at x = 1000", Vector3f(1000, 0, 0), 0.05f},
      {"scanned size: radius 0.05 at x = 10", Vector3f(10, 0, 0), 0.05f},
      {"scanned size: radius 0.05 at (0.3, 0.2, -0.1)", Vector3f(0.3f, 0.2f, -0.1f), 0.05f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(spherePoints(400, c.radius, c.centre), {});
    ASSERT_TRUE(run("0.6"));
    EXPECT_TRUE(messages().empty());
    ASSERT_GT(gTriangleCount, 400);
    const MeshReport rep = inspectModel(c.centre);
    EXPECT_EQ(rep.unmatchedDirectedEdges, 0);
    const double ball = 4.0 / 3.0 * kPi * std::pow(double(c.radius), 3);
    EXPECT_NEAR(rep.signedVolume / ball, 1.0, 0.1);
    for (int i = 0; i < gVertexCount; ++i)
      ASSERT_NEAR(distanceTo(gVertices[i], c.centre) / c.radius, 1.0f, 0.12f) << i;
  }
}

TEST_F(PowerCrustCommandTest, AppendedPartIsReconstructedApart) {
  const Vector3f a(0, 0, 0), b(4, 0, 0);
  std::vector<Vector3f> points = spherePoints(300, 1.0f, a);
  const std::vector<Vector3f> second = spherePoints(200, 0.6f, b);
  points.insert(points.end(), second.begin(), second.end());
  testsupport::setModel(points, {});
  gOldVertexCount = 300;
  ASSERT_TRUE(run("0.6"));
  EXPECT_EQ(RecordingCrust::ratios().size(), 2u);
  ASSERT_GT(gReconstructedFirstPartCount, 0);
  ASSERT_LT(gReconstructedFirstPartCount, gVertexCount);
  for (int i = 0; i < gVertexCount; ++i) {
    const bool first = i < gReconstructedFirstPartCount;
    ASSERT_NEAR(distanceTo(gVertices[i], first ? a : b), first ? 1.0f : 0.6f, 0.1f) << i;
  }
  for (int t = 0; t < gTriangleCount; ++t) {
    const bool first = gTriangles[3 * t] < gReconstructedFirstPartCount;
    for (int k = 1; k < 3; ++k) ASSERT_EQ(gTriangles[3 * t + k] < gReconstructedFirstPartCount, first) << t;
  }
  EXPECT_EQ(inspectModel().unmatchedDirectedEdges, 0);
}

TEST_F(PowerCrustCommandTest, PromptAnswersReachTheFilterThroughSinglePrecision) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    std::vector<double> ratios;  // what the filter was given; none when nothing ran
    bool rejected;               // "Why don't you ..." before running with 0.6
    bool replaced;
  } cases[] = {
      {"the default text", std::string("0.6"), {double(0.6f)}, false, true},
      {"a number", std::string("2.5"), {2.5}, false, true},
      // So small a ratio keeps no pole to label with: no crust, the points stay.
      {"a small number", std::string("0.01"), {double(0.01f)}, false, false},
      {"letters: runs with 0.6", std::string("abc"), {double(0.6f)}, true, true},
      {"a sign: runs with 0.6", std::string("-1"), {double(0.6f)}, true, true},
      {"an empty answer: runs with 0.6", std::string(""), {double(0.6f)}, true, true},
      {"Cancel: nothing happens", std::nullopt, {}, false, false},
  };
  const std::vector<Vector3f> sphere = spherePoints(150, 1.0f, {0, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(sphere, {});
    takeModelChanges();
    RecordingCrust::ratios().clear();
    EXPECT_EQ(run(c.answer), c.replaced);
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_EQ(questions()[0], kPowerCrustQuestion);
    EXPECT_EQ(RecordingCrust::ratios(), c.ratios);
    ASSERT_EQ(messages().size(), c.rejected ? 1u : 0u);
    if (c.rejected) {
      EXPECT_EQ(messages()[0].caption, "Error");
      EXPECT_EQ(messages()[0].text, "Why don't you insert a positive numerical number?");
    }
    if (c.replaced) {
      EXPECT_GT(gTriangleCount, 100);
    } else {
      EXPECT_EQ(gTriangleCount, 0);
      EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), sphere);
      EXPECT_EQ(pendingModelChanges(), 0u);
    }
    EXPECT_EQ(gBusyGenerating, 0);
  }
  EXPECT_STREQ(kPowerCrustDefaultText, "0.6");
}

TEST_F(PowerCrustCommandTest, FailedCrustKeepsTheModel) {
  struct Case {
    const char* name;
    std::vector<Vector3f> points;
  } cases[] = {
      {"points on one plane", {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0),
                               Vector3f(2, 3, 0)}},
      {"three points", {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(c.points, {});
    gReconstructedFirstPartCount = 5;
    takeModelChanges();
    EXPECT_FALSE(run("0.6"));
    EXPECT_EQ(RecordingCrust::ratios().size(), 1u);
    RecordingCrust::ratios().clear();
    EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), c.points);
    EXPECT_EQ(gTriangleCount, 0);
    EXPECT_EQ(pendingModelChanges(), 0u);
    EXPECT_EQ(gReconstructedFirstPartCount, 5);
    EXPECT_EQ(gBusyGenerating, 0);
    EXPECT_TRUE(messages().empty());
  }
}

}  // namespace

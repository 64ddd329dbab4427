// Registration of the model's two parts: an appended, slightly turned and shifted copy comes
// back onto the old part; only the part the command names moves; the workers give what
// VTK's transforms give run directly with the same settings; the split after a two-part
// reconstruction; refusals and degenerate parts.
#include "reconstruction/part_registration.h"
#include "reconstruction/surface_reconstruction.h"

#include "core/app_state.h"
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/reconstruction/model_fixtures.h"
#include "tests/support/test_support.h"

#include <vtkIterativeClosestPointTransform.h>
#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkVertexGlyphFilter.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using platform::testing::messages;

namespace {

// The refusal table below compares this text word for word with the message the landmark command
// shows when the two parts differ in size.
constexpr const char* kSameCountText = "Number of points in Source and Target should be same.";

// A turn of `degrees` about the axis (1, 2, 3) / |.| through the origin, then a shift.
std::vector<Vector3f> turnedAndShifted(const std::vector<Vector3f>& points, double degrees, Vector3f shift) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  // 1 + 4 + 9 = 14, so dividing by its root gives the axis unit length. The formula below yields a
  // pure rotation only for a unit axis; any other length would also stretch the points.
  const double len = std::sqrt(14.0), x = 1 / len, y = 2 / len, z = 3 / len;
  // Rodrigues' formula written out by rows: cos times the identity, plus (1 - cos) times the axis'
  // outer product, plus sin times its cross-product matrix.
  const double r[3][3] = {{c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
                          {y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s},
                          {z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)}};
  std::vector<Vector3f> out;
  for (const Vector3f& p : points) {
    const double q[3] = {p.x, p.y, p.z};
    double m[3];
    for (int i = 0; i < 3; ++i) m[i] = r[i][0] * q[0] + r[i][1] * q[1] + r[i][2] * q[2];
    // The sums stay in double and are narrowed once, after the shift, so a copy differs from the
    // exact motion by no more than about one float rounding per coordinate.
    out.emplace_back(float(m[0] + shift.x), float(m[1] + shift.y), float(m[2] + shift.z));
  }
  return out;
}

// Root mean square of each point's distance to the nearest point of `onto`.
double rmsToNearest(const std::vector<Vector3f>& points, const std::vector<Vector3f>& onto) {
  // NaN fails both the less-than and the greater-than checks made on this result, so an empty
  // range cannot pass as a perfect match with distance 0.
  if (points.empty()) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0;
  for (const Vector3f& p : points) {
    double best = std::numeric_limits<double>::max();
    for (const Vector3f& q : onto) {
      const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
      // Squared distances are enough to find the nearest point; the root is taken once, over the
      // mean. The measure runs one way: points of `onto` that nothing lies near do not raise it.
      // An empty `onto` leaves the huge starting value, so the result is large rather than 0.
      best = std::min(best, dx * dx + dy * dy + dz * dz);
    }
    sum += best;
  }
  return std::sqrt(sum / double(points.size()));
}

// Half-open range [first, last), returned as a copy, so a range taken before a command can be
// compared with the model after it.
std::vector<Vector3f> modelRange(int first, int last) { return {gVertices + first, gVertices + last}; }

vtkSmartPointer<vtkPoints> vtkPointsOf(const std::vector<Vector3f>& v) {
  auto p = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& q : v) p->InsertNextPoint(q.x, q.y, q.z);
  return p;
}

// VTK's closest-point transform searches the target's cells, not its bare points. The glyph filter
// adds one vertex cell per point, which makes the nearest cell the nearest point.
vtkSmartPointer<vtkPolyData> vertexCloud(const std::vector<Vector3f>& v) {
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  pd->SetPoints(vtkPointsOf(v));
  auto glyphs = vtkSmartPointer<vtkVertexGlyphFilter>::New();
  glyphs->SetInputData(pd);
  glyphs->Update();
  auto out = vtkSmartPointer<vtkPolyData>::New();
  out->ShallowCopy(glyphs->GetOutput());
  return out;
}

// The rigid transform VTK gives for this method and direction, set up by hand.
vtkSmartPointer<vtkMatrix4x4> vtkMatrixFor(int method, int direction, const std::vector<Vector3f>& source,
                                           const std::vector<Vector3f>& target) {
  // Reference result for the worker comparison. VTK moves its source onto its target, so for
  // kTargetToSource the two parts change places, and the matrix then brings the model's second
  // part onto its first.
  auto m = vtkSmartPointer<vtkMatrix4x4>::New();
  if (method == kRegisterLandmark) {
    auto t = vtkSmartPointer<vtkLandmarkTransform>::New();
    if (direction == kSourceToTarget) {
      t->SetSourceLandmarks(vtkPointsOf(source));
      t->SetTargetLandmarks(vtkPointsOf(target));
    } else {
      t->SetSourceLandmarks(vtkPointsOf(target));
      t->SetTargetLandmarks(vtkPointsOf(source));
    }
    // The landmark transform's default mode also allows a uniform scale. Rigid mode limits it to
    // rotation and translation, which the determinant check of 1 relies on.
    t->SetModeToRigidBody();
    t->Update();
    m->DeepCopy(t->GetMatrix());
  } else {
    auto t = vtkSmartPointer<vtkIterativeClosestPointTransform>::New();
    t->SetSource(vertexCloud(direction == kSourceToTarget ? source : target));
    t->SetTarget(vertexCloud(direction == kSourceToTarget ? target : source));
    // The iterative transform fits its pairs through an inner landmark transform, so the rigid
    // mode has to be set on that one.
    t->GetLandmarkTransform()->SetModeToRigidBody();
    // With more than 200 source points VTK pairs an evenly stepped subset, and the iteration limit
    // decides where the refinement stops. Both influence the matrix, so they must agree with the
    // worker's settings for the 1e-9 comparison to hold.
    t->SetMaximumNumberOfLandmarks(200);
    t->SetMaximumNumberOfIterations(100);
    t->Update();
    m->DeepCopy(t->GetMatrix());
  }
  return m;
}

// The fourth coordinate 1 makes the translation column count. For a rigid matrix the resulting
// q[3] is 1 again, so no division is needed.
std::vector<Vector3f> movedBy(vtkMatrix4x4* m, const std::vector<Vector3f>& v) {
  std::vector<Vector3f> out;
  for (const Vector3f& p : v) {
    const double in[4] = {p.x, p.y, p.z, 1};
    double q[4];
    m->MultiplyPoint(in, q);
    out.emplace_back(float(q[0]), float(q[1]), float(q[2]));
  }
  return out;
}

// Resets two globals that steer the command around each test: a reconstructed first-part count
// takes precedence over gOldVertexCount as the split, and the scanning flag makes the command
// refuse. A value left by one test would change the next.
class PartRegistrationTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    gReconstructedFirstPartCount = 0;
    gScanningOn = 0;
  }
  void TearDown() override {
    gReconstructedFirstPartCount = 0;
    gScanningOn = 0;
    ModelTest::TearDown();
  }

  // The bumpy sphere as the old part and a copy of it turned by a few degrees and shifted
  // as the appended part (its triangles too, when withTriangles).
  void setTwoParts(bool withTriangles = true) {
    // The appended copy keeps the point order, so vertex i of the old part corresponds to vertex n
    // + i. The landmark method pairs points by index and needs exactly this.
    const meshgen::Mesh m = meshfix::bumpySphere();
    old_ = m.vertices;
    appended_ = turnedAndShifted(old_, 6.0, Vector3f(0.12f, -0.07f, 0.05f));
    std::vector<Vector3f> all = old_;
    all.insert(all.end(), appended_.begin(), appended_.end());
    std::vector<int> triangles;
    if (withTriangles) {
      triangles = m.triangles;
      // The copy's triangles must point at the copy's own vertices, which start at old_.size() in
      // the joined array.
      for (int t : m.triangles) triangles.push_back(t + int(old_.size()));
    }
    testsupport::setModel(all, triangles);
    gOldVertexCount = int(old_.size());
    // Drops the change marks and messages left by the setup, so that what a test reads afterwards
    // comes from the registration.
    takeModelChanges();
    platform::testing::clearRecords();
  }

  // The parts as first placed in the model, kept for exact comparison after a command has moved
  // one of them.
  std::vector<Vector3f> old_, appended_;
};

TEST_F(PartRegistrationTest, EachCommandMovesItsPartOntoTheOtherAndLeavesTheOtherBitForBit) {
  struct Case {
    const char* name;
    int method, direction;
    // Landmark pairs are exact, which leaves float rounding (1e-5). ICP has to find its pairs by
    // nearness and ends close to the true position, hence the looser 2e-3.
    double tolerance;  // RMS distance of the moved part to the still part
  } cases[] = {
      {"landmark, source to target", kRegisterLandmark, kSourceToTarget, 1e-5},
      {"landmark, target to source", kRegisterLandmark, kTargetToSource, 1e-5},
      {"ICP, source to target", kRegisterIcp, kSourceToTarget, 2e-3},
      {"ICP, target to source", kRegisterIcp, kTargetToSource, 2e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setTwoParts();
    const int n = int(old_.size());
    // Shows that the parts start well apart: 0.05 is 25 times the looser tolerance, so a command
    // that moved nothing could not pass.
    ASSERT_GT(rmsToNearest(appended_, old_), 0.05);
    const std::vector<Vector3f> normalsBefore(gVertexNormals, gVertexNormals + 2 * n);
    runPartRegistration(c.method, c.direction);
    const std::vector<Vector3f> first = modelRange(0, n), second = modelRange(n, 2 * n);
    // The Source is the first part of the array and the Target the second; the direction names the
    // part that moves. The still part is compared with exact equality, because even a
    // multiplication by an identity-like matrix could alter its last bits.
    if (c.direction == kSourceToTarget) {
      EXPECT_EQ(second, appended_);
      EXPECT_NE(first, old_);
      EXPECT_LT(rmsToNearest(first, second), c.tolerance);
    } else {
      EXPECT_EQ(first, old_);
      EXPECT_NE(second, appended_);
      EXPECT_LT(rmsToNearest(second, first), c.tolerance);
    }
    EXPECT_EQ(gVertexCount, 2 * n);
    EXPECT_EQ(gOldVertexCount, n);
    EXPECT_TRUE(messages().empty());
    // Bounds, centre and normals follow the moved part; the view is told.
    float max[3], min[3];
    computeBoundingBox(gVertices, gVertexCount, max, min);
    for (int a = 0; a < 3; ++a) {
      // Exact equality is fair here, since the expected box comes from the same function run on
      // the same stored floats.
      EXPECT_EQ(gBoundingBoxMax[a], max[a]);
      EXPECT_EQ(gBoundingBoxMin[a], min[a]);
      EXPECT_FLOAT_EQ(gModelCenter[a], (max[a] + min[a]) * 0.5f);
    }
    // Index of the moved part's first vertex. A turn of about six degrees must show in its normal
    // if the normals were recomputed.
    const int movedNormal = c.direction == kSourceToTarget ? 0 : n;
    EXPECT_NE(gVertexNormals[movedNormal], normalsBefore[movedNormal]);
    // Reading the marks also clears them. A registration moves vertices without renumbering them,
    // so the triangle mark has to stay off.
    const unsigned marks = takeModelChanges();
    EXPECT_TRUE(marks & kChangedPositions);
    EXPECT_TRUE(marks & kChangedNormals);
    EXPECT_FALSE(marks & kChangedTriangles);
  }
}

TEST_F(PartRegistrationTest, WorkersGiveWhatVtkGivesRunDirectly) {
  setTwoParts();
  struct Case {
    const char* name;
    int method, direction;
  } cases[] = {{"landmark, source to target", kRegisterLandmark, kSourceToTarget},
               {"landmark, target to source", kRegisterLandmark, kTargetToSource},
               {"ICP, source to target", kRegisterIcp, kSourceToTarget},
               {"ICP, target to source", kRegisterIcp, kTargetToSource}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both workers share one signature, which lets the same checks run on either.
    const auto worker = c.method == kRegisterIcp ? computeIcpRegistration : computeLandmarkRegistration;
    std::vector<Vector3f> out(old_.size());
    double matrix[16];
    ASSERT_TRUE(worker(c.direction, old_.data(), int(old_.size()), appended_.data(), int(appended_.size()),
                       out.data(), matrix));
    vtkSmartPointer<vtkMatrix4x4> expected = vtkMatrixFor(c.method, c.direction, old_, appended_);
    // The worker's matrix is stored by columns while VTK's elements are addressed by row and
    // column: element (0, 3), the x shift, is matrix[12].
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col) EXPECT_NEAR(matrix[4 * col + r], expected->GetElement(r, col), 1e-9);
    // The output is always the Source moved by the matrix.
    const std::vector<Vector3f> moved = movedBy(expected, old_);
    // This holds for kTargetToSource too, although the matrix then belongs to the Target: `out` is
    // not the registered part in that case, and the Target's new points must be computed from the
    // matrix. The tolerance is wider than for the matrix because the output is in floats.
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out[i].x, moved[i].x, 1e-5);
      EXPECT_NEAR(out[i].y, moved[i].y, 1e-5);
      EXPECT_NEAR(out[i].z, moved[i].z, 1e-5);
    }
    // The matrix is rigid: a rotation (orthonormal) plus a translation, last row 0 0 0 1.
    EXPECT_NEAR(expected->Determinant(), 1.0, 1e-9);
    // Entries 3 and 15 are the first and last elements of the bottom row in column order.
    EXPECT_DOUBLE_EQ(matrix[3], 0.0);
    EXPECT_DOUBLE_EQ(matrix[15], 1.0);
  }
}

TEST_F(PartRegistrationTest, ConsoleLinesComeFirstWithTheCountsBeforeAnyChange) {
  setTwoParts();
  const int n = int(old_.size());
  testing::internal::CaptureStdout();
  runPartRegistration(kRegisterLandmark, kSourceToTarget);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string expected = "nbV = " + std::to_string(2 * n) + "\noldnbV = " + std::to_string(n) + "\n";
  // Just the beginning is compared, so further console lines may follow the two counts.
  EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
}

TEST_F(PartRegistrationTest, SplitFollowsTheFirstReconstructedPartWhileItFitsTheModel) {
  struct Case {
    const char* name;
    int reconstructed, old, vertices;
    // The returned split and the old count afterwards are separate results. With 4 reconstructed
    // points and an old count of 10, the call returns 4 and also stores 4 in gOldVertexCount. With
    // 15 old points in a model of 10, it returns 10 but leaves the 15 in place.
    int split, oldAfter;
  } cases[] = {
      {"no reconstruction: the appended part", 0, 7, 10, 7, 7},
      {"after a reconstruction: its first part", 4, 10, 10, 4, 4},
      {"the reconstructed count lasts past an append", 4, 8, 12, 4, 4},
      // A later, smaller model cannot be split past its end: the old split stands.
      {"a stale count beyond the model is not used", 40, 6, 10, 6, 6},
      {"an old count beyond the model splits at its end", 0, 15, 10, 10, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vector3f> points;
    for (int i = 0; i < c.vertices; ++i) points.emplace_back(float(i), float(i * i % 7), 0.5f * float(i % 3));
    testsupport::setModel(points, {});
    gReconstructedFirstPartCount = c.reconstructed;
    gOldVertexCount = c.old;
    EXPECT_EQ(registrationSplit(), c.split);
    EXPECT_EQ(gOldVertexCount, c.oldAfter);
  }
}

TEST_F(PartRegistrationTest, AfterATwoPartReconstructionIcpBringsTheSecondSurfaceBack) {
  // Two height fields, the second turned a few degrees about z and lifted: each part is
  // triangulated on its own and the model's old count no longer marks the split.
  std::vector<Vector3f> field;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      // The sine and cosine offsets push the points off a regular grid, whose square cells could
      // be cut along either diagonal equally well by a Delaunay triangulation.
      const float x = i + 0.17f * std::sin(7.0f * j + i), y = j + 0.13f * std::cos(5.0f * i + j);
      field.emplace_back(x, y, 0.8f * std::sin(0.9f * x) * std::cos(0.7f * y));
    }
  std::vector<Vector3f> moved;
  const double a = 4.0 * M_PI / 180.0;
  for (const Vector3f& p : field)
    moved.emplace_back(float(std::cos(a) * p.x - std::sin(a) * p.y + 0.2),
                       float(std::sin(a) * p.x + std::cos(a) * p.y - 0.1), p.z + 0.15f);
  std::vector<Vector3f> all = field;
  all.insert(all.end(), moved.begin(), moved.end());
  testsupport::setModel(all, {});
  gOldVertexCount = int(field.size());
  ASSERT_TRUE(generateMeshFromModelPoints(kReconstructDelaunay2D, 1.0f, 0, 0, 0, 0, 0, 0));
  // The count must lie strictly inside the model; otherwise one part would be empty and the
  // registration below would have nothing to match.
  ASSERT_GT(gReconstructedFirstPartCount, 0);
  ASSERT_LT(gReconstructedFirstPartCount, gVertexCount);
  // The split is read back from the reconstruction instead of being assumed to equal field.size(),
  // and both ranges are copied from the reconstructed model.
  const int split = gReconstructedFirstPartCount;
  const std::vector<Vector3f> first = modelRange(0, split);
  const std::vector<Vector3f> second = modelRange(split, gVertexCount);
  // The surfaces are still apart after the reconstruction, so the closeness checked at the end is
  // the work of ICP.
  ASSERT_GT(rmsToNearest(second, first), 0.1);
  platform::testing::clearRecords();

  runPartRegistration(kRegisterIcp, kTargetToSource);
  EXPECT_EQ(gOldVertexCount, split);
  EXPECT_EQ(modelRange(0, split), first);
  EXPECT_LT(rmsToNearest(modelRange(split, gVertexCount), first), 5e-3);
  EXPECT_TRUE(messages().empty());
}

TEST_F(PartRegistrationTest, RefusalsAndDegeneratePartsLeaveTheModel) {
  struct Case {
    const char* name;
    int method;
    std::vector<Vector3f> vertices;
    std::vector<int> triangles;
    int oldCount;
    bool scanning;
    // An empty text means that the command must stay silent.
    std::string caption, text;  // the one message shown, if any
  } cases[] = {
      {"landmark, no appended part", kRegisterLandmark, testsupport::cubeVertices(), testsupport::cubeTriangles(), 8,
       false, "Error", kSameCountText},
      {"landmark, parts of 3 and 5", kRegisterLandmark, testsupport::cubeVertices(), testsupport::cubeTriangles(), 3,
       false, "Error", kSameCountText},
      {"landmark, empty model", kRegisterLandmark, {}, {}, 0, false, "", ""},
      {"ICP, no appended part", kRegisterIcp, testsupport::cubeVertices(), testsupport::cubeTriangles(), 8, false, "",
       ""},
      {"ICP, a point cloud",
       kRegisterIcp,
       turnedAndShifted(testsupport::cubeVertices(), 5, Vector3f(1, 0, 0)),
       {},
       4,
       false,
       "",
       ""},
      {"ICP while scanning", kRegisterIcp, testsupport::cubeVertices(), testsupport::cubeTriangles(), 4, true,
       "Warning",
       "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate Scanned "
       "PointCloud."},
      {"landmark while scanning", kRegisterLandmark, testsupport::cubeVertices(), testsupport::cubeTriangles(), 4,
       true, "Warning",
       "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate Scanned "
       "PointCloud."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(c.vertices, c.triangles);
    gOldVertexCount = c.oldCount;
    gScanningOn = c.scanning ? 1 : 0;
    takeModelChanges();
    platform::testing::clearRecords();
    testing::internal::CaptureStdout();
    // Both directions run on the same model without a reset, so the first call must leave it
    // untouched for the second, and a refused case shows two messages, one per call.
    runPartRegistration(c.method, kTargetToSource);
    runPartRegistration(c.method, kSourceToTarget);
    testing::internal::GetCapturedStdout();
    // Cleared before the assertions, since a failing ASSERT leaves the test at once.
    gScanningOn = 0;
    EXPECT_EQ(modelRange(0, gVertexCount), c.vertices);
    if (c.text.empty()) {
      EXPECT_TRUE(messages().empty());
    } else {
      ASSERT_EQ(messages().size(), 2u);
      EXPECT_EQ(messages()[0].caption, c.caption);
      EXPECT_EQ(messages()[0].text, c.text);
      EXPECT_EQ(messages()[0].icon, platform::MessageIcon::Information);
      // This looks at the marks without clearing them: a refusal must not announce moved points to
      // the view.
      EXPECT_EQ(pendingModelChanges() & kChangedPositions, 0u);
    }
  }
}

TEST_F(PartRegistrationTest, OnePointPartsAreMatchedByTranslation) {
  const std::vector<Vector3f> one = {{1, 2, 3}}, other = {{-2, 0.5f, 4}};
  for (int method : {kRegisterLandmark, kRegisterIcp}) {
    SCOPED_TRACE(method == kRegisterIcp ? "ICP" : "landmark");
    const auto worker = method == kRegisterIcp ? computeIcpRegistration : computeLandmarkRegistration;
    Vector3f out[1];
    double matrix[16];
    // A single pair fixes no rotation, so the motion is the difference of the points, here (-3,
    // -1.5, 1).
    ASSERT_TRUE(worker(kSourceToTarget, one.data(), 1, other.data(), 1, out, matrix));
    EXPECT_NEAR(out[0].x, other[0].x, 1e-5);
    EXPECT_NEAR(out[0].y, other[0].y, 1e-5);
    EXPECT_NEAR(out[0].z, other[0].z, 1e-5);
  }
  // A one-point part to move onto: the moving part's centre lands on it, in both directions
  // (VTK's ICP alone would pull the part towards the origin).
  const std::vector<Vector3f> three = {{1, 0, 0}, {3, 0, 0}, {2, 3, 0}};
  struct Case {
    const char* name;
    int direction;
    std::vector<Vector3f> source, target;
  } cases[] = {{"source of three onto one", kSourceToTarget, three, other},
               {"target of three onto one", kTargetToSource, other, three}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vector3f> out(c.source.size());
    double matrix[16];
    ASSERT_TRUE(computeIcpRegistration(c.direction, c.source.data(), int(c.source.size()), c.target.data(),
                                       int(c.target.size()), out.data(), matrix));
    // The three points' centre (2, 1, 0) goes onto the lone point: a pure shift.
    const double shift[3] = {other[0].x - 2.0, other[0].y - 1.0, other[0].z - 0.0};
    // The shift is (-4, -0.5, 4) in both cases, because the same three points move onto the same
    // lone point whichever side they are on. Entries 12 to 14 are the translation column.
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(matrix[12 + a], shift[a], 1e-6);
    // Elements (0, 0) and (0, 1) of the rotation, sampled to show that no turn was added.
    EXPECT_DOUBLE_EQ(matrix[0], 1.0);
    EXPECT_DOUBLE_EQ(matrix[4], 0.0);
  }
  // The landmark command on a two-point cloud moves the one Source point onto the Target.
  testsupport::setModel({one[0], other[0]}, {});
  // One point on each side of the split gives equal counts, which the landmark command requires.
  gOldVertexCount = 1;
  runPartRegistration(kRegisterLandmark, kSourceToTarget);
  EXPECT_NEAR(gVertices[0].x, other[0].x, 1e-5);
  EXPECT_EQ(gVertices[1], other[0]);
  // Empty parts: nothing to pair, nothing written.
  Vector3f out[1] = {Vector3f(9, 9, 9)};
  double matrix[16] = {};
  EXPECT_FALSE(computeIcpRegistration(kSourceToTarget, one.data(), 1, other.data(), 0, out, matrix));
  EXPECT_FALSE(computeLandmarkRegistration(kSourceToTarget, one.data(), 1, other.data(), 0, out, matrix));
  EXPECT_EQ(out[0], Vector3f(9, 9, 9));
}

TEST_F(PartRegistrationTest, LandmarkOnAPointCloudMovesPointsWithoutNormals) {
  // Without triangles the command has to move the points and report new positions, but no new
  // normals.
  setTwoParts(false);
  const int n = int(old_.size());
  runPartRegistration(kRegisterLandmark, kTargetToSource);
  EXPECT_LT(rmsToNearest(modelRange(n, 2 * n), old_), 1e-5);
  EXPECT_EQ(gTriangleCount, 0);
  const unsigned marks = takeModelChanges();
  EXPECT_TRUE(marks & kChangedPositions);
  EXPECT_FALSE(marks & kChangedNormals);
}

}  // namespace

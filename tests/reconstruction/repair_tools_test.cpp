// Hole filling, VTK smoothing and VTK subdivision on the model: each gives what VTK's filter
// run directly with the same settings gives, colours follow the rules of each tool, and
// refusals and failures leave the model as it was.
#include "reconstruction/advanced_smoothing.h"
#include "reconstruction/hole_filling.h"
#include "reconstruction/vtk_subdivision.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/vtk_bridge.h"
#include "editing/triangle_removal.h"
#include "tests/core/mesh_generators.h"
#include "tests/reconstruction/model_fixtures.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/test_support.h"
#include "vtkfilters/catmull_clark_filter.h"
#include "vtkfilters/sq3_subdivision_filter.h"

#include <vtkButterflySubdivisionFilter.h>
#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkFillHolesFilter.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkLoopSubdivisionFilter.h>
#include <vtkObject.h>
#include <vtkPolyData.h>
#include <vtkPolyDataAlgorithm.h>
#include <vtkSmartPointer.h>
#include <vtkSmoothPolyDataFilter.h>
#include <vtkTriangleFilter.h>
#include <vtkWindowedSincPolyDataFilter.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using platform::testing::messages;

namespace {

using meshfix::bumpySphere;
using testsupport::expectModelHolds;
using meshfix::openCube;

// Each test loads a small generated mesh into the global model arrays, runs one repair command on
// it and reads the same arrays back. The expected surface comes from a filter chain built in the
// test and fed the same mesh; where a command must refuse or fail, the arrays or their counts are
// compared with what was there before. The tests also read two shared records, the messages shown
// and the pending change marks, so these are emptied after the setup wherever a later check has to
// belong to the command alone. The scanning flag is global too and is put back between tests.
constexpr const char* kScanningText =
    "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate Scanned "
    "PointCloud.";

void setMesh(const meshgen::Mesh& m) { testsupport::setModel(m.vertices, m.triangles); }

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. A failed conversion is reported, but the caller still goes on with
// whatever pd holds.
vtkSmartPointer<vtkPolyData> polyDataOf(const meshgen::Mesh& m) {
  vtkSmartPointer<vtkPolyData> pd;
  EXPECT_TRUE(meshToPolyData(pd, nullptr, m.vertices.data(), m.triangles.data(),
                             static_cast<int>(m.vertices.size()), m.triangleCount()));
  return pd;
}

// Edges used by only one triangle of the model.
int modelBorderEdges() {
  // Edges are told apart by vertex number, not by position. Two triangles that touch but have
  // their own corner copies therefore count as open along that edge, so a result of 0 also shows
  // that the corners were merged.
  std::map<std::pair<int, int>, int> uses;
  for (int t = 0; t < gTriangleCount; ++t)
    for (int c = 0; c < 3; ++c) {
      int a = gTriangles[3 * t + c], b = gTriangles[3 * t + (c + 1) % 3];
      // Neighbouring triangles with the same winding run along their shared edge in opposite
      // directions. Sorting the ends makes both land on one key.
      if (a > b) std::swap(a, b);
      ++uses[{a, b}];
    }
  int border = 0;
  // An edge used by three triangles is not a border either, since just a count of exactly 1 is
  // added.
  for (const auto& e : uses) border += e.second == 1;
  return border;
}

// Value copies of positions, triangles and vertex normals, so a snapshot outlives the model arrays
// it was taken from. Colours are not part of it; tests that care about them check them on their
// own.
struct ModelSnapshot {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  std::vector<Vector3f> normals;
  static ModelSnapshot take() {
    return {std::vector<Vector3f>(gVertices, gVertices + gVertexCount),
            std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount),
            std::vector<Vector3f>(gVertexNormals, gVertexNormals + gVertexCount)};
  }
  // The comparison vectors are built with the current counts, so an added or lost vertex or
  // triangle fails here just as a changed value does.
  void expectUnchanged() const {
    EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), vertices);
    EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount), triangles);
    EXPECT_EQ(std::vector<Vector3f>(gVertexNormals, gVertexNormals + gVertexCount), normals);
  }
};

// Gives every vertex the same colour. The array is sized from gVertexCount, so the mesh has to be
// set first. Because the colour is uniform, checks on the result hold whatever order the tool
// leaves the vertices in.
void paintModel(ColorRGBA color) {
  releaseArray(gVertexColors);
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = color;
}

class RepairToolsTest : public testsupport::ModelTest {
 protected:
  // A failed ASSERT leaves the test body at once, so the flag is reset here and not at the end of
  // the tests that set it. Left at 1, it would make later subdivision and smoothing tests get the
  // scanning refusal.
  void TearDown() override {
    gScanningOn = 0;
    testsupport::ModelTest::TearDown();
  }
};

// ---- Hole filling -------------------------------------------------------------------------

TEST_F(RepairToolsTest, FillHolesGivesWhatTheFilterGivesAndClosesTheCubeWhenTheHoleFits) {
  struct Case {
    const char* name;
    meshgen::Mesh mesh;
    double holeSize;
    // Expected after the command. The open cube has 10 triangles and 4 border edges; closing the
    // square hole adds 2 triangles, giving 12 and 0. With the limit of 0.5 the hole stays, giving
    // 10 and 4.
    int triangles, borderEdges;
  } cases[] = {
      {"hole within the size", openCube(), 70, 12, 0},
      {"hole just within the size", openCube(), 1.0, 12, 0},
      {"hole larger than the size", openCube(), 0.5, 10, 4},
      // Separate copies of the shared corners are merged before filling.
      {"triangle soup", meshgen::triangleSoup(openCube()), 70, 12, 0},
      {"closed mesh", meshgen::icosphere(1), 70, 80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setMesh(c.mesh);
    auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
    // A tolerance of zero merges only points that coincide exactly. Without this pass each
    // triangle of the soup would have three border edges of its own, and the filter would not see
    // the cube's one hole.
    clean->SetTolerance(0.0);
    clean->SetInputData(polyDataOf(c.mesh));
    auto fill = vtkSmartPointer<vtkFillHolesFilter>::New();
    fill->SetInputConnection(clean->GetOutputPort());
    fill->SetHoleSize(c.holeSize);
    fill->Update();
    // Drops marks left over from the setup, so that the kSceneReplaced seen below was set by
    // fillHoles.
    takeModelChanges();

    // Filled is also the outcome when no hole was closed, as with the 0.5 limit and the closed
    // sphere. Only the counts below tell these cases apart.
    ASSERT_EQ(fillHoles(c.holeSize), FillHolesOutcome::Filled);
    testsupport::expectModelHolds(fill->GetOutput());
    EXPECT_EQ(gTriangleCount, c.triangles);
    EXPECT_EQ(modelBorderEdges(), c.borderEdges);
    EXPECT_TRUE(pendingModelChanges() & kSceneReplaced);
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_EQ(gVertexColors, nullptr);
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(RepairToolsTest, FillHolesCarriesColoursOnlyWhenTheModelHadThem) {
  setMesh(openCube());
  paintModel(ColorRGBA(0.2f, 0.4f, 0.8f, 0.5f));
  ASSERT_EQ(fillHoles(70), FillHolesOutcome::Filled);
  ASSERT_NE(gVertexColors, nullptr);
  for (int i = 0; i < gVertexCount; ++i) {
    EXPECT_FLOAT_EQ(gVertexColors[i].r, 0.2f);
    EXPECT_FLOAT_EQ(gVertexColors[i].b, 0.8f);
    // The model was painted with alpha 0.5: red, green and blue are carried over, but the alpha is
    // not, and the result is opaque.
    EXPECT_FLOAT_EQ(gVertexColors[i].a, 1.0f);
  }
  EXPECT_TRUE(pendingModelChanges() & kShowColors);
}

TEST_F(RepairToolsTest, FillHolesWithoutAModelOrWithoutASurfaceLeftKeepsTheModel) {
  EXPECT_EQ(fillHoles(70), FillHolesOutcome::NoModel);
  EXPECT_TRUE(messages().empty());

  // All corners of the one triangle coincide: the clean pass leaves a point and no polygon.
  setMesh({{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {0, 1, 2}});
  // Set by hand so that the last check can show that a failure leaves the flag alone.
  gModelLoaded = 1;
  const ModelSnapshot before = ModelSnapshot::take();
  takeModelChanges();
  EXPECT_EQ(fillHoles(70), FillHolesOutcome::Failed);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Error");
  EXPECT_EQ(messages()[0].text, "KELMAR v1.8.0 could not fill any hole.");
  EXPECT_EQ(gVertexCount, 3);
  EXPECT_EQ(gTriangleCount, 1);
  before.expectUnchanged();
  EXPECT_EQ(pendingModelChanges(), 0u);
  EXPECT_EQ(gModelLoaded, 1);
}

// ---- VTK smoothing ------------------------------------------------------------------------

TEST_F(RepairToolsTest, SmoothingMovesOnlyThePositionsAsTheFilterDoes) {
  VtkSmoothingSettings laplacian;  // the dialog's defaults
  VtkSmoothingSettings laplacianSharp;
  laplacianSharp.iterations = 7.9;  // truncated to 7
  laplacianSharp.featureAngle = 20;
  laplacianSharp.factor = 0.3;
  laplacianSharp.featureEdgeSmoothing = true;
  laplacianSharp.borderSmoothing = false;
  VtkSmoothingSettings taubin;
  taubin.iterations = 20;
  // For the windowed sinc filter the factor is the pass band, as the matching peer shows; for the
  // Laplacian filter the same field is the relaxation factor.
  taubin.factor = 0.01;
  VtkSmoothingSettings taubinWide = taubin;
  taubinWide.factor = 5;  // the filter keeps the pass band within 0 .. 2
  taubinWide.borderSmoothing = false;

  struct Case {
    const char* name;
    meshgen::Mesh mesh;
    // 1 selects vtkSmoothPolyDataFilter and 0 vtkWindowedSincPolyDataFilter, as the peers of the
    // cases show.
    int laplacianFlag;
    VtkSmoothingSettings settings;
    // Builds a fresh filter for the case and hands it back as the common base class, so the loop
    // can set the input and run either kind in the same way.
    std::function<vtkSmartPointer<vtkPolyDataAlgorithm>()> peer;
  } cases[] = {
      {"laplacian defaults", bumpySphere(), 1, laplacian,
       [] {
         auto f = vtkSmartPointer<vtkSmoothPolyDataFilter>::New();
         // The numbers are written out instead of being read from VtkSmoothingSettings, so this
         // case also pins its defaults. If a default is changed on purpose, change it here as
         // well.
         f->SetNumberOfIterations(3);
         f->SetFeatureAngle(30);
         f->SetEdgeAngle(90);
         f->SetRelaxationFactor(1.0);
         f->FeatureEdgeSmoothingOff();
         f->BoundarySmoothingOn();
         return vtkSmartPointer<vtkPolyDataAlgorithm>(f);
       }},
      {"laplacian on an open grid, borders held", meshgen::grid(6, 6, 0.5f), 1, laplacianSharp,
       [] {
         auto f = vtkSmartPointer<vtkSmoothPolyDataFilter>::New();
         f->SetNumberOfIterations(7);
         f->SetFeatureAngle(20);
         f->SetEdgeAngle(90);
         f->SetRelaxationFactor(0.3);
         f->FeatureEdgeSmoothingOn();
         f->BoundarySmoothingOff();
         return vtkSmartPointer<vtkPolyDataAlgorithm>(f);
       }},
      {"taubin defaults", bumpySphere(), 0, taubin,
       [] {
         auto f = vtkSmartPointer<vtkWindowedSincPolyDataFilter>::New();
         f->SetNumberOfIterations(20);
         f->SetFeatureAngle(30);
         f->SetEdgeAngle(90);
         f->SetPassBand(0.01);
         f->NonManifoldSmoothingOn();
         f->NormalizeCoordinatesOn();
         f->FeatureEdgeSmoothingOff();
         f->BoundarySmoothingOn();
         return vtkSmartPointer<vtkPolyDataAlgorithm>(f);
       }},
      {"taubin wide pass band", bumpySphere(), 0, taubinWide,
       [] {
         auto f = vtkSmartPointer<vtkWindowedSincPolyDataFilter>::New();
         f->SetNumberOfIterations(20);
         f->SetFeatureAngle(30);
         f->SetEdgeAngle(90);
         f->SetPassBand(2);
         f->NonManifoldSmoothingOn();
         f->NormalizeCoordinatesOn();
         // Feature edge smoothing is not set here because it is off by default in the filter,
         // which matches the settings of this case.
         f->BoundarySmoothingOff();
         return vtkSmartPointer<vtkPolyDataAlgorithm>(f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A jittered copy of the grid so that smoothing moves its points out of the plane.
    meshgen::Mesh mesh = c.mesh;
    // The offset depends on the index alone, so runs repeat: vertex 0 moves by 0.05 and vertex 1
    // by about -0.033. The spheres get it as well, and the peer is fed this same copy, not c.mesh.
    for (size_t i = 0; i < mesh.vertices.size(); ++i) mesh.vertices[i].z += 0.05f * std::cos(float(i) * 2.3f);
    setMesh(mesh);
    paintModel(ColorRGBA(0.1f, 0.9f, 0.3f, 0.7f));
    const ModelSnapshot before = ModelSnapshot::take();
    vtkSmartPointer<vtkPolyDataAlgorithm> peer = c.peer();
    peer->SetInputData(polyDataOf(mesh));
    peer->Update();
    takeModelChanges();

    ASSERT_EQ(smoothMeshVtk(c.laplacianFlag, c.settings), VtkSmoothingOutcome::Smoothed);
    // Has to be an ASSERT: the loop below indexes the snapshot and the peer's output with the
    // model's vertex numbers.
    ASSERT_EQ(gVertexCount, static_cast<int>(mesh.vertices.size()));
    EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount), before.triangles);
    int moved = 0;
    for (int i = 0; i < gVertexCount; ++i) {
      double p[3];
      peer->GetOutput()->GetPoint(i, p);
      // The comparison is exact. The filter's point is narrowed to float first because the model
      // stores floats, and index i names the same vertex on both sides since smoothing keeps the
      // points and their order.
      ASSERT_EQ(gVertices[i], Vector3f(float(p[0]), float(p[1]), float(p[2]))) << "point " << i;
      moved += gVertices[i] != before.vertices[i];
      // Colours are neither sent nor written back.
      ASSERT_EQ(gVertexColors[i].g, 0.9f);
      ASSERT_EQ(gVertexColors[i].a, 0.7f);
    }
    // Guards against a command and a peer that agree only because neither did anything. It does
    // not ask for every vertex, because held borders stay where they are.
    EXPECT_GT(moved, gVertexCount / 4);
    EXPECT_NE(std::vector<Vector3f>(gVertexNormals, gVertexNormals + gVertexCount), before.normals);
    const unsigned marks = pendingModelChanges();
    EXPECT_TRUE(marks & kChangedPositions);
    EXPECT_TRUE(marks & kChangedNormals);
    // Smoothing works in place, so marks for new triangles, new colours or a replaced scene would
    // be wrong here.
    EXPECT_FALSE(marks & (kChangedTriangles | kChangedColors | kSceneReplaced));
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(RepairToolsTest, SmoothingRefusesWhileScanningAndWithoutAMesh) {
  EXPECT_EQ(smoothMeshVtk(1, {}), VtkSmoothingOutcome::NoModel);
  // Points without triangles count as no model too, and this refusal is silent, unlike the one for
  // scanning.
  testsupport::setModel(meshgen::icosphere(1).vertices, {});
  EXPECT_EQ(smoothMeshVtk(0, {}), VtkSmoothingOutcome::NoModel);
  EXPECT_TRUE(messages().empty());

  setMesh(bumpySphere());
  const ModelSnapshot before = ModelSnapshot::take();
  gScanningOn = 1;
  // Both filters are tried. Each refused call shows its own warning, hence the two messages
  // expected below.
  for (int flag : {1, 0}) EXPECT_EQ(smoothMeshVtk(flag, {}), VtkSmoothingOutcome::Scanning);
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  EXPECT_EQ(messages()[0].text, kScanningText);
  before.expectUnchanged();
}

// ---- VTK subdivision ----------------------------------------------------------------------

struct SchemeCase {
  const char* name;
  int scheme;
  std::function<vtkSmartPointer<vtkPolyData>(vtkPolyData*)> peer;
};

// Runs one step of the given filter with nothing around it: no merging of points and no
// triangulation. A caller whose filter gives other polygons than triangles has to split them
// itself.
template <class Filter>
vtkSmartPointer<vtkPolyData> subdivideDirectly(vtkPolyData* input) {
  auto f = vtkSmartPointer<Filter>::New();
  f->SetNumberOfSubdivisions(1);
  f->SetInputData(input);
  f->Update();
  // The conversion to vtkSmartPointer takes a reference, which keeps the output alive after the
  // filter is released on return.
  return f->GetOutput();
}

const SchemeCase kSchemes[] = {
    {"linear", kSubdivideLinear, subdivideDirectly<vtkLinearSubdivisionFilter>},
    {"loop", kSubdivideLoop, subdivideDirectly<vtkLoopSubdivisionFilter>},
    {"butterfly", kSubdivideButterfly, subdivideDirectly<vtkButterflySubdivisionFilter>},
    {"sqrt(3)", kSubdivideSqrt3, subdivideDirectly<kvtk::vtkSQ3SubdivisionFilter>},
    {"catmull-clark", kSubdivideCatmullClark,
     [](vtkPolyData* input) {
       auto quads = subdivideDirectly<kvtk::vtkCatmullClarkFilter>(input);
       // The model holds only triangles, so the polygons of the Catmull-Clark step are split
       // before they can be compared with it.
       auto tri = vtkSmartPointer<vtkTriangleFilter>::New();
       tri->SetInputData(quads);
       tri->Update();
       return vtkSmartPointer<vtkPolyData>(tri->GetOutput());
     }},
};

TEST_F(RepairToolsTest, EachSubdivisionGivesWhatTheFilterGivesRunDirectly) {
  const meshgen::Mesh sphere = meshgen::icosphere(1);
  for (const SchemeCase& c : kSchemes) {
    SCOPED_TRACE(c.name);
    setMesh(sphere);
    // The command cleans the model first, which may number the points anew.
    removeUnusedPointsCb(nullptr, nullptr);
    // Taken after the clean pass so that the direct filter starts from the numbering the command
    // will work with. The command cleans again, so the comparison relies on a second pass changing
    // nothing.
    const meshgen::Mesh cleaned{std::vector<Vector3f>(gVertices, gVertices + gVertexCount),
                                std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount)};
    vtkSmartPointer<vtkPolyData> expected = c.peer(polyDataOf(cleaned));
    // The sphere has 80 triangles, so an expected surface that is empty or was not subdivided
    // stops the test here instead of being compared. A linear step, for example, gives 4 * 80 =
    // 320.
    ASSERT_GT(expected->GetNumberOfPolys(), 80);
    takeModelChanges();
    ASSERT_EQ(subdivideMeshVtk(c.scheme), SubdivisionOutcome::Subdivided);
    testsupport::expectModelHolds(expected);
    EXPECT_EQ(modelBorderEdges(), 0);
    EXPECT_TRUE(pendingModelChanges() & kSceneReplaced);
    EXPECT_EQ(gVertexColors, nullptr);
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_TRUE(messages().empty());
  }
}

// The VTK subdivisions allocate where no room check sees: under a made-up group whose limit
// leaves 6 MB beside the check's reserve, too little for one step (about 11 MB for this
// 44k-triangle grid), each is
// refused before it starts with the memory message and the model is kept; with the limit
// gone the step runs.
TEST_F(RepairToolsTest, ASubdivisionPastTheMemoryLimitIsRefusedBeforeItStarts) {
  const meshgen::Mesh m = meshgen::grid(150, 150);
  for (int scheme : {kSubdivideLoop, kSubdivideButterfly, kSubdivideLinear}) {
    SCOPED_TRACE(scheme);
    setMesh(m);
    // Empties the message record on each round, so that the count of one below belongs to this
    // scheme alone.
    platform::testing::clearRecords();
    {
      // The made-up limit lasts only to the end of this block. The checks after it and the final
      // run happen without it.
      testsupport::FakeMemoryGroup group(70);
      EXPECT_EQ(subdivideMeshVtk(scheme), SubdivisionOutcome::Error);
    }
    EXPECT_EQ(gTriangleCount, m.triangleCount());
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Memory Allocation Error - #0");
  }
  // The refusals left the grid in place, so this step runs on the same mesh. A linear step splits
  // each triangle into four, which gives the count checked next.
  ASSERT_EQ(subdivideMeshVtk(kSubdivideLinear), SubdivisionOutcome::Subdivided);
  EXPECT_EQ(gTriangleCount, 4 * m.triangleCount());
}

TEST_F(RepairToolsTest, SubdivisionMergesCoincidentCornersFirst) {
  // A soup of 20 separate triangles is the icosahedron again once merged: 42 points and 80
  // triangles after one Loop step, not 60 disconnected groups of four.
  setMesh(meshgen::triangleSoup(meshgen::icosphere(0)));
  ASSERT_EQ(gVertexCount, 60);
  ASSERT_EQ(subdivideMeshVtk(kSubdivideLoop), SubdivisionOutcome::Subdivided);
  // One step adds a point per edge: 12 merged corners plus 30 edges make 42. Left apart, the 20
  // triangles would give 60 corners plus 60 edge points, 120 in all.
  EXPECT_EQ(gVertexCount, 42);
  EXPECT_EQ(gTriangleCount, 80);
  EXPECT_EQ(modelBorderEdges(), 0);
}

TEST_F(RepairToolsTest, SubdivisionColours) {
  struct Case {
    const char* name;
    int scheme;
    bool painted;
    bool expectColors;
    // Red is enough to tell the rules apart: the paint has 0.25 and the uniform grey 0.6. The 0 in
    // the uncoloured cases is never compared.
    float red;  // of every vertex when coloured
  } cases[] = {
      {"catmull-clark painted: uniform grey", kSubdivideCatmullClark, true, true, 0.6f},
      {"catmull-clark unpainted: no colours", kSubdivideCatmullClark, false, false, 0},
      {"linear painted: interpolated", kSubdivideLinear, true, true, 0.25f},
      {"sqrt(3) unpainted: no colours", kSubdivideSqrt3, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setMesh(meshgen::icosphere(0));
    if (c.painted) paintModel(ColorRGBA(0.25f, 0.5f, 0.75f, 0.5f));
    ASSERT_EQ(subdivideMeshVtk(c.scheme), SubdivisionOutcome::Subdivided);
    ASSERT_EQ(gVertexColors != nullptr, c.expectColors);
    if (!c.expectColors) continue;
    // Interpolating between equal colours gives the same colour, so new vertices must show 0.25
    // just like the old ones. The alpha was painted as 0.5 and comes out as 1 under both rules.
    for (int i = 0; i < gVertexCount; ++i) {
      ASSERT_FLOAT_EQ(gVertexColors[i].r, c.red) << "vertex " << i;
      ASSERT_FLOAT_EQ(gVertexColors[i].a, 1.0f) << "vertex " << i;
    }
  }
}

TEST_F(RepairToolsTest, SubdivisionThatFailsSaysSoAndKeepsTheMergedModel) {
  // Three triangles around one edge, each with its own corner copies: VTK's subdivision
  // filters refuse a non-manifold edge once the copies are merged.
  const meshgen::Mesh fan{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 1, 2, 1, 0, 3, 0, 1, 4}};
  // The filters' own error lines are expected here.
  vtkObject::GlobalWarningDisplayOff();
  for (int scheme : {kSubdivideLinear, kSubdivideLoop, kSubdivideButterfly}) {
    SCOPED_TRACE(scheme);
    setMesh(meshgen::triangleSoup(fan));
    gModelLoaded = 1;
    platform::testing::clearRecords();
    ASSERT_EQ(gVertexCount, 9);
    EXPECT_EQ(subdivideMeshVtk(scheme), SubdivisionOutcome::Failed);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Error");
    EXPECT_EQ(messages()[0].text, "Couldn't subdivide the mesh.");
    // The merge is done on the model itself before the filter runs and is not undone by the
    // failure: the 9 separate corners have become 5 shared points.
    EXPECT_EQ(gVertexCount, 5);
    EXPECT_EQ(gTriangleCount, 3);
    // Three triangles have 9 sides. Three of them lie on the shared edge from point 0 to point 1,
    // which is no border, and the other 6 are used once each. Without the merge there would be 9.
    EXPECT_EQ(modelBorderEdges(), 6);
    EXPECT_EQ(gModelLoaded, 1);
  }
  // The switch is global to VTK, so it is turned back on to let later tests show their warnings
  // again.
  vtkObject::GlobalWarningDisplayOn();
}

TEST_F(RepairToolsTest, SubdivisionMenuRowsRefuseWhileScanningAndLeaveNoBusyFlag) {
  setMesh(meshgen::icosphere(0));
  const ModelSnapshot before = ModelSnapshot::take();
  gScanningOn = 1;
  subdivideLoopCb(nullptr, nullptr);
  subdivideCatmullClarkCb(nullptr, nullptr);
  ASSERT_EQ(messages().size(), 2u);
  // Entry 1 is the message of the second callback, so the Catmull-Clark row is shown to refuse
  // with the same warning.
  EXPECT_EQ(messages()[1].caption, "Warning");
  EXPECT_EQ(messages()[1].text, kScanningText);
  before.expectUnchanged();

  gScanningOn = 0;
  subdivideButterflyCb(nullptr, nullptr);
  // The refused rows left the 20 triangles in place, and one Butterfly step makes 80 of them. This
  // also shows that the rows work again once the scanning flag is cleared.
  EXPECT_EQ(gTriangleCount, 80);
  EXPECT_EQ(gBusySubdividing, 0);
  // Still the two warnings from before: a step that succeeds shows no message.
  EXPECT_EQ(messages().size(), 2u);
}

TEST_F(RepairToolsTest, SubdivisionWithoutAMeshDoesNothing) {
  for (const SchemeCase& c : kSchemes) EXPECT_EQ(subdivideMeshVtk(c.scheme), SubdivisionOutcome::NoModel);
  testsupport::setModel(meshgen::icosphere(1).vertices, {});
  EXPECT_EQ(subdivideMeshVtk(kSubdivideLoop), SubdivisionOutcome::NoModel);
  // No triangle uses these 42 points, yet they must all survive, so the refusal has to come before
  // the pass that cleans the model.
  EXPECT_EQ(gVertexCount, 42);
  EXPECT_TRUE(messages().empty());
}

}  // namespace

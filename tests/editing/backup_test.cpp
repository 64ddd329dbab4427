// Backup and revert: what a revert restores, how it sizes the model to the backup, the
// stale topology marks, and the refusals.
#include "tests/support/test_support.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/object_list_backup.h"
#include "core/vtk_bridge.h"
#include "editing/backup.h"
#include "editing/editing_state.h"
#include "editing/selection.h"
#include "editing/triangle_removal.h"
#include "tests/reconstruction/object_list_fixture.h"

#include <vtkDataArray.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>

#include <vector>

namespace {

using platform::testing::messages;

std::vector<Vector3f> modelVertices() { return std::vector<Vector3f>(gVertices, gVertices + gVertexCount); }
std::vector<int> modelTriangles() { return std::vector<int>(gTriangles, gTriangles + 3LL * gTriangleCount); }

class BackupTest : public testsupport::ModelTest {};

TEST_F(BackupTest, RevertUndoesEditsAndTwoRevertsGiveIdenticalArrays) {
  testsupport::setUnitCubeModel();
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(i / 8.0f, 0, 1, 1);
  createBackupCb(nullptr, nullptr);
  const std::vector<Vector3f> vertices = modelVertices();
  const std::vector<int> triangles = modelTriangles();

  gVertices[3] = Vector3f(7, 7, 7);
  gVertexColors[3] = ColorRGBA(0, 1, 0, 1);
  std::swap(gTriangles[0], gTriangles[1]);
  revertToBackupCb(nullptr, nullptr);
  EXPECT_EQ(modelVertices(), vertices);
  EXPECT_EQ(modelTriangles(), triangles);
  EXPECT_FLOAT_EQ(gVertexColors[3].r, 3 / 8.0f);
  EXPECT_FLOAT_EQ(gBoundingBoxMax[0], 1.0f);  // the moved point no longer counts

  gVertices[0] = Vector3f(-3, 0, 0);
  revertToBackupCb(nullptr, nullptr);
  EXPECT_EQ(modelVertices(), vertices);
  EXPECT_EQ(modelTriangles(), triangles);
  EXPECT_TRUE(messages().empty());
}

TEST_F(BackupTest, CreatingMergesCoincidentPointsSoRevertGivesTheMergedMesh) {
  // Two triangles that share an edge through copies of its points.
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 3, 4, 5});
  gVertexRingsStale = gAdjacencyStale = 0;  // built for the mesh before the merge
  createBackupCb(nullptr, nullptr);
  EXPECT_EQ(gVertexCount, 4);
  EXPECT_EQ(gRemovedDuplicateCount, 2);
  EXPECT_EQ(gVertexRingsStale, 1);
  EXPECT_EQ(gAdjacencyStale, 1);
  gVertices[0].z = 5;
  revertToBackupCb(nullptr, nullptr);
  EXPECT_EQ(gVertexCount, 4);
  EXPECT_EQ(gVertices[0].z, 0.0f);
}

TEST_F(BackupTest, WhatTheBackupAndTheRevertRewriteIsMarkedForTheView) {
  const unsigned rewrite = kChangedPositions | kChangedTriangles | kChangedNormals;
  // Points listed against the order the triangles first use them, none alike: the backup's
  // merge keeps the numbering and the view has nothing new to take.
  testsupport::setModel({{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}, {3, 2, 1, 3, 1, 0});
  takeModelChanges();
  createBackupCb(nullptr, nullptr);
  EXPECT_EQ(modelTriangles(), (std::vector<int>{3, 2, 1, 3, 1, 0}));
  EXPECT_EQ(pendingModelChanges() & rewrite, 0u);

  // The same with point 3 stored twice: the merge numbers the points anew by first use.
  testsupport::setModel({{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {3, 2, 1, 4, 1, 0});
  const std::vector<int> loaded = modelTriangles();
  takeModelChanges();
  createBackupCb(nullptr, nullptr);
  ASSERT_EQ(gVertexCount, 4);
  ASSERT_NE(modelTriangles(), loaded) << "the merge no longer renumbers: this case shows nothing";
  EXPECT_EQ(pendingModelChanges() & rewrite, rewrite) << "the view would keep the old numbering";

  // A revert sends positions and triangles whatever they were, so the picture is the backup's.
  takeModelChanges();
  revertToBackupCb(nullptr, nullptr);
  EXPECT_EQ(pendingModelChanges() & rewrite, rewrite);
}

TEST_F(BackupTest, StaleMarksFollowWhetherTheTrianglesChanged) {
  struct Case {
    const char* name;
    void (*edit)();
    bool stale;
  } cases[] = {
      {"positions only", [] { gVertices[2].x += 0.5f; }, false},
      {"triangles removed", [] { deleteModelTrianglesByIds({0, 1, 2, 3, 4, 5}); }, true},
      {"one triangle turned over", [] { std::swap(gTriangles[1], gTriangles[2]); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setUnitCubeModel();
    createBackupCb(nullptr, nullptr);
    c.edit();
    gVertexRingsStale = gAdjacencyStale = 0;  // rings and adjacency built for the edited mesh
    revertToBackupCb(nullptr, nullptr);
    EXPECT_EQ(gVertexRingsStale, c.stale ? 1 : 0);
    EXPECT_EQ(gAdjacencyStale, c.stale ? 1 : 0);
    EXPECT_EQ(gVertexCount, 8);
    EXPECT_EQ(gTriangleCount, 12);
  }
}

TEST_F(BackupTest, RevertRestoresAModelEmptiedByARemoval) {
  testsupport::setUnitCubeModel();
  createBackupCb(nullptr, nullptr);
  const std::vector<int> triangles = modelTriangles();
  std::vector<int> all;
  for (int i = 0; i < 12; ++i) all.push_back(i);
  deleteModelTrianglesByIds(all);
  ASSERT_EQ(gVertexCount, 0);
  takeModelChanges();
  revertToBackupCb(nullptr, nullptr);
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(modelTriangles(), triangles);
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  EXPECT_TRUE(pendingModelChanges() & kChangedTriangles);
}

// The status line's "Picked Triangles" after a Revert: the count a removal command left
// there goes with the removal it counted; a selection among unchanged triangles stays.
TEST_F(BackupTest, RevertClearsTheRemovedTriangleCountAndKeepsASelectionOfTheSameTriangles) {
  testsupport::setUnitCubeModel();
  createBackupCb(nullptr, nullptr);
  ASSERT_TRUE(allocatePickedTriangles(gTriangleCount));
  gPickedTriangles[0] = 4;
  gPickedTriangleCount = 1;
  gPickedTriangleListCurrent = 1;
  gVertices[2].z += 0.5f;  // an edit of the positions only
  revertToBackupCb(nullptr, nullptr);
  EXPECT_EQ(gPickedTriangleCount, 1) << "the revert keeps the selection on the same triangle";

  platform::testing::script().textAnswers = {std::string("3")};
  removeTriangleByIdCb(nullptr, nullptr);
  ASSERT_EQ(gTriangleCount, 11);
  ASSERT_EQ(gPickedTriangleCount, 1) << "the removal shows its count";
  revertToBackupCb(nullptr, nullptr);
  EXPECT_EQ(gTriangleCount, 12);
  EXPECT_EQ(gPickedTriangleCount, 0) << "Picked Triangles still shown after every triangle came back";

  // A selection of the removed mesh's triangles names other ones after the revert.
  platform::testing::script().textAnswers = {std::string("0")};
  removeTriangleByIdCb(nullptr, nullptr);
  ASSERT_EQ(gTriangleCount, 11);
  gPickedTriangles[0] = 7;
  gPickedTriangleCount = 1;
  gPickedTriangleListCurrent = 1;
  revertToBackupCb(nullptr, nullptr);
  EXPECT_EQ(gPickedTriangleCount, 0);
}

TEST_F(BackupTest, RevertCopiesWhatTheBackupHoldsAfterTheOldCountsGrew) {
  testsupport::setUnitCubeModel();
  createBackupCb(nullptr, nullptr);
  const std::vector<Vector3f> vertices = modelVertices();
  // An append of a larger mesh: the model grows and the old counts move past the backup.
  std::vector<Vector3f> grown = testsupport::cubeVertices(2);
  for (const Vector3f& v : testsupport::cubeVertices(3)) grown.push_back(v);
  std::vector<int> tris = testsupport::cubeTriangles();
  for (int t : testsupport::cubeTriangles()) tris.push_back(t + 8);
  Vector3f* backupV = gBackupVertices;
  int* backupT = gBackupTriangles;
  gBackupVertices = nullptr;  // keep the backup across the model replacement
  gBackupTriangles = nullptr;
  const int bv = gBackupVertexCount, bt = gBackupTriangleCount;
  testsupport::setModel(grown, tris);
  gBackupVertices = backupV;
  gBackupTriangles = backupT;
  gBackupVertexCount = bv;
  gBackupTriangleCount = bt;
  gOldVertexCount = 16;
  gOldTriangleCount = 24;
  gVertexUVs = newArrayNoThrow<float>(2LL * 16);  // per-vertex extras of the grown model

  revertToBackupCb(nullptr, nullptr);
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
  EXPECT_EQ(gOldVertexCount, 8);
  EXPECT_EQ(gOldTriangleCount, 12);
  EXPECT_EQ(modelVertices(), vertices);
  EXPECT_EQ(gVertexUVs, nullptr);  // they no longer matched the points
}

TEST_F(BackupTest, RevertRefusesWithoutABackupAndWhileScanning) {
  revertToBackupCb(nullptr, nullptr);  // no model, no backup: nothing to say
  EXPECT_TRUE(messages().empty());

  testsupport::setUnitCubeModel();
  revertToBackupCb(nullptr, nullptr);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  EXPECT_EQ(messages()[0].text,
            "It is necessary to create a backup of the original mesh data first, only then you will be able to reset "
            "the model after any operation. Please go to Menu->Tools->Backup->Create Internal Backup For Revert.");

  createBackupCb(nullptr, nullptr);
  gVertices[0] = Vector3f(9, 9, 9);
  gScanningOn = 1;
  revertToBackupCb(nullptr, nullptr);
  gScanningOn = 0;
  EXPECT_EQ(gVertices[0], Vector3f(9, 9, 9));
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[1].text.rfind("Stop scanning first", 0), 0u);
}

TEST_F(BackupTest, AFailedBackupAllocationKeepsNoPartialBackup) {
  testsupport::setUnitCubeModel();
  createBackupCb(nullptr, nullptr);
  ASSERT_TRUE(backupAvailable());
  allocation_testing::failAllocationAfter(1);  // the vertices succeed, the triangles fail
  createBackupCb(nullptr, nullptr);
  EXPECT_FALSE(backupAvailable());
  EXPECT_EQ(gBackupTriangles, nullptr);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Memory Allocation Error - #1");
  // A scene reset drops the backup.
  createBackupCb(nullptr, nullptr);
  ASSERT_TRUE(backupAvailable());
  resetScene(false);
  EXPECT_FALSE(backupAvailable());
}

TEST_F(BackupTest, ModelWithoutColoursRevertsPositionsAndTrianglesOnly) {
  testsupport::setUnitCubeModel();
  createBackupCb(nullptr, nullptr);
  EXPECT_EQ(gBackupColors, nullptr);
  const float y = gVertices[1].y;
  gVertices[1].y = 4;
  takeModelChanges();
  revertToBackupCb(nullptr, nullptr);
  EXPECT_EQ(gVertexColors, nullptr);
  EXPECT_EQ(gVertices[1].y, y);
  EXPECT_FALSE(pendingModelChanges() & kChangedColors);
}

// The batch object list is kept with the model: each record comes back whole (points, the
// normals filter on them, placement, the count), and the copy stays apart from the list in
// use, so a second revert gives the same list again.
TEST_F(BackupTest, TheObjectListComesBackWholeAndTheCopyStaysApart) {
  struct ListGone {
    ~ListGone() { objectlist::clearObjectList(); }
  } listGone;
  testsupport::setUnitCubeModel();  // a new model starts a new scene: the list comes after it
  objectlist::setObjectList({objectlist::ellipsoid(12),
                             objectlist::moved(objectlist::ellipsoid(12), objectlist::smallMotion(10, 3, 0, 0))});
  gObjectPipelines[1].transform->Translate(1, 2, 3);
  createBackupCb(nullptr, nullptr);
  ASSERT_TRUE(objectListBackupHeld());
  auto surface0 = vtkSmartPointer<vtkPolyData>::New();
  surface0->DeepCopy(objectlist::objectSurface(0));
  const double firstX = gObjectPipelines[0].surface->GetPoint(0)[0];

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    double p[3];
    gObjectPipelines[0].surface->GetPoint(0, p);
    p[0] += 5;
    gObjectPipelines[0].surface->GetPoints()->SetPoint(0, p);
    gObjectPipelines[0].surface->Modified();
    gObjectPipelines[0].normals->Update();
    gObjectPipelines[1].transform->Identity();
    // The first object leaves the list, as a filter that empties it does.
    swapObjectPipelines(gObjectPipelines[0], gObjectPipelines[1]);
    gObjectPipelineCount = 1;

    revertToBackupCb(nullptr, nullptr);
    ASSERT_EQ(gObjectPipelineCount, 2);
    EXPECT_EQ(gObjectPipelines[0].surface->GetPoint(0)[0], firstX);
    // The normals filter still reads the record's own points, and shows them as it did before the revert.
    EXPECT_EQ(gObjectPipelines[0].normals->GetInputDataObject(0, 0), gObjectPipelines[0].surface.Get());
    vtkPolyData* shown = objectlist::objectSurface(0);
    EXPECT_EQ(objectlist::rmsPointDistance(shown, surface0), 0.0);
    ASSERT_NE(shown->GetPointData()->GetNormals(), nullptr);
    EXPECT_EQ(shown->GetPointData()->GetNormals()->GetTuple3(7)[2],
              surface0->GetPointData()->GetNormals()->GetTuple3(7)[2]);
    EXPECT_EQ(gObjectPipelines[1].transform->GetMatrix()->GetElement(1, 3), 2.0);
  }
  freeBackupArrays();  // Release Backup
  EXPECT_FALSE(objectListBackupHeld());
  EXPECT_EQ(gObjectPipelineCount, 2);  // the list in use stays
}

}  // namespace

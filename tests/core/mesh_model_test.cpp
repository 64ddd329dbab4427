// The global model's allocation, release and resets.
#include "core/app_state.h"
#include "core/geometry.h"
#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "tests/support/test_support.h"
#include "view/view_state.h"

using testsupport::ModelTest;

namespace {

void expectModelArraysNull() {
  EXPECT_EQ(gVertices, nullptr);
  EXPECT_EQ(gTriangles, nullptr);
  EXPECT_EQ(gFaceNormals, nullptr);
  EXPECT_EQ(gVertexNormals, nullptr);
  EXPECT_EQ(gVertexColors, nullptr);
  EXPECT_EQ(gOffsetSurface, nullptr);
  EXPECT_EQ(gTexCoords, nullptr);
  EXPECT_EQ(gVertexUVs, nullptr);
  EXPECT_EQ(gBackupVertices, nullptr);
  EXPECT_EQ(gBackupTriangles, nullptr);
  EXPECT_EQ(gBackupColors, nullptr);
  EXPECT_EQ(gVertexRings, nullptr);
  EXPECT_EQ(gTriangleAdjacency, nullptr);
  EXPECT_EQ(gBorderEdgeLines, nullptr);
  EXPECT_EQ(gToolPath, nullptr);
  EXPECT_EQ(gVertexNormalLines, nullptr);
  EXPECT_EQ(gFaceNormalLines, nullptr);
}

class MeshModelTest : public ModelTest {};

TEST_F(MeshModelTest, AllocateSetsOldCountsAndZeroedArrays) {
  struct Case {
    int nV, nT;
  } cases[] = {{0, 0}, {5, 0}, {0, 4}, {8, 12}};
  for (const Case& c : cases) {
    resetScene(true);
    gVertexCount = c.nV;
    gTriangleCount = c.nT;
    allocateMeshArrays();
    ASSERT_NE(gVertices, nullptr);
    ASSERT_NE(gTriangles, nullptr);
    ASSERT_NE(gFaceNormals, nullptr);
    ASSERT_NE(gVertexNormals, nullptr);
    EXPECT_EQ(gOldVertexCount, c.nV);
    EXPECT_EQ(gOldTriangleCount, c.nT);
    for (int i = 0; i < c.nV; ++i) EXPECT_EQ(gVertices[i].x + gVertices[i].y + gVertices[i].z, 0.0f);
    for (int i = 0; i < 3 * c.nT; ++i) EXPECT_EQ(gTriangles[i], 0);
  }
}

TEST_F(MeshModelTest, ResetSceneClearsEverythingAndKeepsCameraWhenAsked) {
  testsupport::setUnitCubeModel();
  gVertexColors = new ColorRGBA[8];
  gVertexUVs = new float[16];
  gToolPath = new ToolPathPoint[2];
  gObjectCount = 3;
  gModelLoaded = 1;
  gRemovedDuplicateCount = 4;
  gRemovedTriangleCount = 5;
  gVertexRingsStale = gAdjacencyStale = 0;
  gStatusText = "Busy";
  gViewDistance = 7;
  gViewRotY = 40;
  gViewPanX = 2;

  resetScene(false);
  expectModelArraysNull();
  EXPECT_EQ(gVertexCount, 0);
  EXPECT_EQ(gTriangleCount, 0);
  EXPECT_EQ(gObjectCount, 0);
  EXPECT_EQ(gModelLoaded, 0);
  EXPECT_EQ(gRemovedDuplicateCount, 0);
  EXPECT_EQ(gRemovedTriangleCount, 0);
  EXPECT_EQ(gVertexRingsStale, 1);
  EXPECT_EQ(gAdjacencyStale, 1);
  EXPECT_STREQ(gStatusText, "Running");
  EXPECT_EQ(gViewDistance, 7);
  EXPECT_EQ(gViewRotY, 40);
  EXPECT_EQ(gViewPanX, 2);

  resetScene(true);
  EXPECT_EQ(gViewDistance, 0);
  EXPECT_EQ(gViewRotY, 15);
  EXPECT_EQ(gViewPanX, 0);
  EXPECT_EQ(gDefaultView, 1);
}

TEST_F(MeshModelTest, FreeMeshExtrasKeepsTheMesh) {
  testsupport::setUnitCubeModel();
  gOffsetSurface = new Vector3f[8];
  gVertexNormalLines = new float[48];
  freeMeshExtras();
  EXPECT_NE(gVertices, nullptr);
  EXPECT_NE(gTriangles, nullptr);
  EXPECT_NE(gFaceNormals, nullptr);
  EXPECT_NE(gVertexNormals, nullptr);
  EXPECT_EQ(gOffsetSurface, nullptr);
  EXPECT_EQ(gVertexNormalLines, nullptr);
}

TEST_F(MeshModelTest, BackupWithoutColorsLeavesBackupColorsAlone) {
  testsupport::setUnitCubeModel();
  allocateBackupArrays();
  EXPECT_NE(gBackupVertices, nullptr);
  EXPECT_NE(gBackupTriangles, nullptr);
  EXPECT_EQ(gBackupColors, nullptr);
  gVertexColors = new ColorRGBA[8];
  allocateBackupArrays();
  ASSERT_NE(gBackupColors, nullptr);
  EXPECT_EQ(gBackupColors[3].a, 1.0f);
}

TEST_F(MeshModelTest, AppendTriangleWithNormal) {
  gVertexCount = 4;
  gTriangleCount = 2;
  allocateMeshArrays();
  gVertices[0] = {0, 0, 0};
  gVertices[1] = {1, 0, 0};
  gVertices[2] = {0, 1, 0};
  gVertices[3] = {2, 0, 0};
  gTriangleCount = 0;
  appendTriangleWithNormal(0, 1, 2);
  appendTriangleWithNormal(0, 1, 3);  // all corners on a line
  EXPECT_EQ(gTriangleCount, 2);
  EXPECT_FLOAT_EQ(gFaceNormals[0].z, 1.0f);
  EXPECT_EQ(gFaceNormals[1].x, 0.0f);
  EXPECT_EQ(gFaceNormals[1].y, 0.0f);
  EXPECT_EQ(gFaceNormals[1].z, 0.0f);
  EXPECT_EQ(gTriangles[3], 0);
  EXPECT_EQ(gTriangles[5], 3);
}

TEST_F(MeshModelTest, ForcedAllocationFailureShowsNumberedMessageAndExitsNonZero) {
  struct Case {
    int failAt;
    const char* caption;
  } cases[] = {{0, "Memory Allocation Error - #0"},
               {1, "Memory Allocation Error - #1"},
               {2, "Memory Allocation Error - #0"},
               {3, "Memory Allocation Error - #0"}};
  for (const Case& c : cases) {
    platform::testing::clearRecords();
    gVertexCount = 10;
    gTriangleCount = 10;
    allocation_testing::failAllocationAfter(c.failAt);
    try {
      allocateMeshArrays();
      FAIL() << "allocation failure did not end the program";
    } catch (const platform::testing::ProcessExit& e) {
      EXPECT_NE(e.code, 0);
    }
    ASSERT_FALSE(platform::testing::messages().empty());
    const auto& m = platform::testing::messages().front();
    EXPECT_EQ(m.caption, c.caption);
    EXPECT_EQ(m.text, "Your computer RAM memory is not enough to process this operation.");
    EXPECT_EQ(m.icon, platform::MessageIcon::Error);
    EXPECT_GE(platform::testing::sleptMs(), 1000u);
    // The fatal path resets the scene before it ends, so nothing half-made is left.
    EXPECT_EQ(gVertices, nullptr);
    EXPECT_STREQ(gStatusText, "Closing...");
  }
}

TEST_F(MeshModelTest, FindInvalidTriangle) {
  int ok[] = {0, 1, 2, 2, 1, 0};
  int bad[] = {0, 1, 2, 0, 3, 1};
  int negative[] = {0, -1, 2};
  EXPECT_EQ(findInvalidTriangle(ok, 2, 3), -1);
  EXPECT_EQ(findInvalidTriangle(bad, 2, 3), 1);
  EXPECT_EQ(findInvalidTriangle(negative, 1, 3), 0);
}

TEST_F(MeshModelTest, NewProjectClearsTitleAndModel) {
  testsupport::setUnitCubeModel();
  gModelLoaded = 1;
  setWindowTitleSuffix(" - cube.ply");
  newProjectCb(nullptr, nullptr);
  EXPECT_EQ(gVertexCount, 0);
  EXPECT_EQ(gModelLoaded, 0);
  EXPECT_EQ(currentWindowTitle(), "KELMAR by TORVIK (v1.8.0) ");
}

TEST_F(MeshModelTest, ModelCommandsAreRefusedWhileAnotherRuns) {
  testsupport::setUnitCubeModel();
  ModelCommandGuard running;
  ASSERT_TRUE(running.acquired());
  newProjectCb(nullptr, nullptr);  // picked from the menu during a progress update
  EXPECT_EQ(gVertexCount, 8);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Warning");
}

}  // namespace

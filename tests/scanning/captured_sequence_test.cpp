// The camera's handler of a captured sequence after its wrap and unwrap: what reaches the
// scanned arrays and the model for each state of the scan switches ("ON Triangulation",
// "Stop/Start", "Mesh Filter", patch mode), on the bump scan of the fringe fixture.
#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"
#include "tests/scanning/fringe_fixture.h"

#include <gtest/gtest.h>

namespace {

using CapturedSequence = fringe::ScanFixture;

TEST_F(CapturedSequence, WhatReachesTheModelFollowsTheScanSwitches) {
  enum class Mesh { None, Grid, Filtered };
  struct Case {
    const char* name;
    int scanning, rendering, patches, filter;
    bool modelTakesPoints;  // the sequence's points are copied into the model
    Mesh scanned;           // triangles the sequence leaves in the scanned arrays
    bool modelTakesMesh;    // and in the model
  } cases[] = {
      {"point cloud before ON Triangulation", 0, 1, 0, 0, true, Mesh::None, false},
      {"live mesh", 1, 1, 0, 0, true, Mesh::Grid, true},
      {"live mesh with the mesh filter", 1, 1, 0, 1, true, Mesh::Filtered, true},
      {"Stop/Start checked keeps the shown scan", 1, 0, 0, 0, false, Mesh::None, false},
      {"patch mode meshes the scan for the patch only", 0, 1, 1, 0, false, Mesh::Grid, false},
  };
  const fringe::BumpScan s = fringe::makeBumpScan();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
    fringe::scanBump(s);
    if (HasFatalFailure()) return;
    gScanGeometry.step = 3;
    // The model sized for the grid as the scan set-up leaves it, holding a first conversion.
    ASSERT_GT(convertPhaseToPoints(), 0);
    gScannedPointCount = lastConversion().count;
    ASSERT_TRUE(beginScanTriangulation(s.object.width, s.object.height));
    const int grid = countGridTriangles(gUnwrapMap, 3);
    ASSERT_GT(grid, 1000);
    gVertexCount = gTriangleCount = gScannedTriangleCount = 0;

    gScanningOn = c.scanning;
    gPointCloudRenderingOn = c.rendering;
    gScanPatchesOn = c.patches;
    gScanMeshFilterOn = c.filter;
    convertCapturedSequence();

    EXPECT_EQ(gVertexCount, c.modelTakesPoints ? lastConversion().count : 0);
    switch (c.scanned) {
      case Mesh::None:
        EXPECT_EQ(gScannedTriangleCount, 0);
        break;
      case Mesh::Grid:
        EXPECT_EQ(gScannedTriangleCount, grid);
        break;
      case Mesh::Filtered:
        // The fast mesh filter takes the loose triangles along the edges of the scan.
        EXPECT_GT(gScannedTriangleCount, grid * 9 / 10);
        EXPECT_LT(gScannedTriangleCount, grid);
        break;
    }
    EXPECT_EQ(gTriangleCount, c.modelTakesMesh ? gScannedTriangleCount : 0);
    if (gTriangleCount > 0) {
      EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
      ASSERT_NE(gFaceNormals, nullptr);
      const Vector3f& n = gFaceNormals[0];
      EXPECT_GT(n.x * n.x + n.y * n.y + n.z * n.z, 0.0f) << "the normals follow the new mesh";
    }
    releaseAllScanBuffers();
    gScanningOn = gScanPatchesOn = gScanMeshFilterOn = 0;
  }
}

}  // namespace

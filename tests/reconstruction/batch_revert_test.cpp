// Revert after a batch command: the object list comes back with the model, so the batch
// exports write what the view shows again (the files as they were before the command),
// whether the command moved the objects' points, cut their triangles or dropped an object.
#include "app/batch_commands.h"
#include "core/mesh_model.h"
#include "core/object_list_backup.h"
#include "core/vtk_bridge.h"
#include "editing/backup.h"
#include "reconstruction/batch_export.h"
#include "reconstruction/batch_objects.h"
#include "reconstruction/filters_command.h"
#include "reconstruction/point_cloud_smoothing.h"
#include "tests/core/mesh_generators.h"
#include "tests/reconstruction/batch_list_fixture.h"
#include "tests/reconstruction/pass_through.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using BatchRevertTest = BatchListTest;

// A wavy 7 x 7 grid of points as "x y z" lines, moved by (dx, 0, dz): smoothing moves
// every point of it.
std::string wavyCloud(float dx, float dz) {
  std::ostringstream out;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i)
      out << i * 0.5f + dx << ' ' << j * 0.5f << ' ' << 0.4f * std::sin(i * 1.7f + j * 0.9f) + dz << '\n';
  return out.str();
}

// A 4 x 4 grid of unit squares (x, y in 0 .. 4) at height z as an ASCII PLY.
std::string gridPly(float z) {
  const meshgen::Mesh m = meshgen::grid(4, 4);
  std::ostringstream out;
  out << "ply\nformat ascii 1.0\nelement vertex " << m.vertices.size()
      << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << m.triangles.size() / 3
      << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const Vector3f& v : m.vertices) out << v.x << ' ' << v.y << ' ' << z + 0.1f * v.x * v.y << '\n';
  for (std::size_t t = 0; t < m.triangles.size(); t += 3)
    out << "3 " << m.triangles[t] << ' ' << m.triangles[t + 1] << ' ' << m.triangles[t + 2] << '\n';
  return out.str();
}

// The batch export of the kind the list holds, into a folder of its own: the files' bytes
// in object order.
std::vector<std::string> exportList(bool meshes, const std::string& folder) {
  const std::string base = testsupport::tempDir() + "/" + folder;
  const int written = meshes ? batchExportMeshes(base, 0) : batchExportPointClouds(base);
  std::vector<std::string> files;
  for (int i = 0; i < written; ++i)
    files.push_back(testsupport::readTestFile(batchExportPath(base, i, meshes ? "ply" : "pts")));
  return files;
}

std::vector<Vector3f> modelPoints() { return std::vector<Vector3f>(gVertices, gVertices + gVertexCount); }

}  // namespace

TEST_F(BatchRevertTest, RevertGivesBackTheListSoTheExportWritesWhatIsShown) {
  struct Case {
    const char* name;
    bool meshes;
    std::function<void()> command;
    int objectsAfter;  // objects the command leaves in the list
  } cases[] = {
      {"Optimized Smooth PointClouds", false,
       [] { EXPECT_EQ(smoothPointCloudObjects(5, 6, 0.5), CloudSmoothingOutcome::Written); }, 2},
      // The second cloud lies beyond x = 5 and leaves the list.
      {"PointCloud pass-through", false,
       [] { EXPECT_EQ(applyPointFilters(passThroughX(-1, 5)), PointFiltersOutcome::Filtered); }, 1},
      // Columns 2 and 3 of both grids lose their triangles.
      {"Mesh pass-through", true,
       [] { EXPECT_EQ(applyPointFilters(passThroughX(-1, 2.5f)), PointFiltersOutcome::Filtered); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.meshes) {
      ASSERT_EQ(batchImportMeshFiles({testsupport::writeTestFile("low.ply", gridPly(0)),
                                      testsupport::writeTestFile("high.ply", gridPly(3))}),
                2);
    } else {
      // The first cloud carries a placement (turned about z, moved), as a scanner writes it.
      ASSERT_EQ(batchImportPointCloudFiles(
                    {testsupport::writeTestFile("placed.pts",
                                                "#Version 1.0\nShell type : MEASURED\nImage File : (NONE)\n"
                                                "Transform Matrix\n0.866025 -0.5 0 1.5\n0.5 0.866025 0 -0.25\n"
                                                "0 0 1 2\n0 0 0 1\nNumber of Vertices : 49\n" +
                                                    wavyCloud(0, 0)),
                     testsupport::writeTestFile("far.xyz", wavyCloud(10, 1))}),
                2);
    }
    const std::vector<std::string> asImported = exportList(c.meshes, "imported");
    ASSERT_EQ(asImported.size(), 2u);
    createBackupCb(nullptr, nullptr);
    ASSERT_TRUE(backupAvailable());
    const std::vector<Vector3f> backedUp = modelPoints();

    // Twice: a revert keeps the backup, so the second command starts from it as well.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      c.command();
      ASSERT_EQ(gObjectPipelineCount, c.objectsAfter);
      EXPECT_NE(exportList(c.meshes, "changed"), asImported);
      EXPECT_NE(modelPoints(), backedUp);

      revertToBackupCb(nullptr, nullptr);
      EXPECT_EQ(modelPoints(), backedUp);
      ASSERT_EQ(gObjectPipelineCount, 2);
      EXPECT_EQ(exportList(c.meshes, "reverted"), asImported);
      // The list shows as the model does: object by object, point by point.
      if (!c.meshes) {
        EXPECT_EQ(batchObjectPointCount(0) + batchObjectPointCount(1), gVertexCount);
        ASSERT_TRUE(showBatchPointClouds());
        EXPECT_EQ(modelPoints(), backedUp);
        createBackupCb(nullptr, nullptr);  // showing the list started a new scene
      }
    }
  }
}

TEST_F(BatchRevertTest, ReleasingTheBackupOrANewListLeavesTheListAsItIs) {
  ASSERT_EQ(batchImportPointCloudFiles({testsupport::writeTestFile("a.xyz", wavyCloud(0, 0)),
                                        testsupport::writeTestFile("b.xyz", wavyCloud(10, 0))}),
            2);
  createBackupCb(nullptr, nullptr);
  EXPECT_TRUE(objectListBackupHeld());
  freeBackupArrays();  // Tools > Backup > Release Backup
  EXPECT_FALSE(objectListBackupHeld());

  createBackupCb(nullptr, nullptr);
  ASSERT_EQ(batchImportPointCloudFiles({testsupport::writeTestFile("c.xyz", wavyCloud(0, 5))}), 1);
  EXPECT_FALSE(objectListBackupHeld());
  ASSERT_EQ(smoothPointCloudObjects(2, 6, 0.5), CloudSmoothingOutcome::Written);
  const std::vector<std::string> smoothed = exportList(false, "smoothed");
  revertToBackupCb(nullptr, nullptr);  // the new list started a new scene: no backup
  EXPECT_EQ(gObjectPipelineCount, 1);
  EXPECT_EQ(exportList(false, "after"), smoothed);
}

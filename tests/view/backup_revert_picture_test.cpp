// Tools > Backup on the scanned bunny as a person sees it in the view: a revert after an
// edit, and a revert right after a fresh backup, give back the backup's mesh and its
// picture (read back and compared with a picture drawn afresh from the backup's arrays,
// flat and smooth); a subdivision after a backup keeps the backup.
#include "tests/view/view_fixture.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "editing/backup.h"
#include "editing/subdivision.h"
#include "formats/open_dispatch.h"
#include "view/view_state.h"

#include <string>
#include <vector>

namespace viewtest {
namespace {

struct Mesh {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  bool operator==(const Mesh& o) const { return vertices == o.vertices && triangles == o.triangles; }
};

Mesh modelMesh() {
  return {std::vector<Vector3f>(gVertices, gVertices + gVertexCount),
          std::vector<int>(gTriangles, gTriangles + 3LL * gTriangleCount)};
}

Mesh backupMesh() {
  if (!backupAvailable()) return {};
  return {std::vector<Vector3f>(gBackupVertices, gBackupVertices + gBackupVertexCount),
          std::vector<int>(gBackupTriangles, gBackupTriangles + 3LL * gBackupTriangleCount)};
}

struct Shading {
  const char* name;
  bool smooth;
};
const Shading kShadings[] = {{"flat", false}, {"smooth", true}};

class BackupRevertPictureTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    gViewDistance = 0;
    gViewPanX = gViewPanY = 0;
    gViewRotX = gViewRotY = gViewRotZ = 0;
  }

  // The bunny opened as File > Open does, and drawn once (its buffers are the view's).
  bool openBunny() {
    const ReadResult read = openMeshFile(testsupport::sharedDataPath("ply/bun_zipper.ply").c_str(), true);
    EXPECT_TRUE(read.ok) << read.message;
    gModelLoaded = 1;
    drawFrame();
    return read.ok && gTriangleCount > 0;
  }

  // A menu command, then the frame that takes what it marked, as in the running program.
  void run(void (*command)(Fl_Widget*, void*)) {
    command(nullptr, nullptr);
    drawFrame();
  }

  Frame pictureWith(bool smooth) {
    setSwitch(kSwitchSmooth, smooth);
    drawFrame();  // the switch takes effect with the frame that reads it
    return drawFrame();
  }

  // The model's pictures, flat and smooth.
  std::vector<Frame> pictures() {
    std::vector<Frame> frames;
    for (const Shading& s : kShadings) frames.push_back(pictureWith(s.smooth));
    setSwitch(kSwitchSmooth, false);
    return frames;
  }

  // The mesh installed as a newly opened model (every buffer made anew) and drawn.
  std::vector<Frame> picturesDrawnAfresh(const Mesh& mesh) {
    testsupport::setModel(mesh.vertices, mesh.triangles);
    gModelLoaded = 1;
    markModelChanged(kSceneReplaced);
    return pictures();
  }

  // The view shows the mesh as a fresh drawing of it does.
  void expectPicturesOf(const std::vector<Frame>& shown, const Mesh& mesh) {
    const std::vector<Frame> fresh = picturesDrawnAfresh(mesh);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      SCOPED_TRACE(kShadings[i].name);
      EXPECT_GT(fresh[i].coverage(), kWidth * kHeight / 50) << "the bunny fills part of the view";
      EXPECT_EQ(shown[i].differingPixels(fresh[i]), 0);
      EXPECT_EQ(shown[i].coverageDifference(fresh[i]), 0);
    }
  }
};

TEST_F(BackupRevertPictureTest, RevertAfterASubdivisionGivesBackTheBackupOnScreen) {
  KELMAR_REQUIRE_SHARED_TESTDATA();
  ASSERT_TRUE(openBunny());
  run(createBackupCb);
  const Mesh backup = modelMesh();
  ASSERT_EQ(backupMesh(), backup);

  run(loopModifiedCb);
  ASSERT_GT(gVertexCount, static_cast<int>(backup.vertices.size()));
  EXPECT_EQ(backupMesh(), backup) << "the subdivision keeps the backup";

  run(revertToBackupCb);
  EXPECT_EQ(modelMesh(), backup);
  const std::vector<Frame> shown = pictures();
  run(revertToBackupCb);
  EXPECT_EQ(modelMesh(), backup) << "a second revert gives the same mesh";
  expectPicturesOf(shown, backup);
}

TEST_F(BackupRevertPictureTest, RevertRightAfterAFreshBackupChangesNothingOnScreen) {
  KELMAR_REQUIRE_SHARED_TESTDATA();
  ASSERT_TRUE(openBunny());
  run(createBackupCb);
  run(loopModifiedCb);
  // The backup of the subdivided mesh numbers its points anew (by first use) without
  // merging any: the view must take the new numbering with it.
  run(createBackupCb);
  const Mesh backup = modelMesh();
  ASSERT_EQ(backupMesh(), backup);

  run(revertToBackupCb);
  EXPECT_EQ(modelMesh(), backup);
  expectPicturesOf(pictures(), backup);
}

}  // namespace
}  // namespace viewtest

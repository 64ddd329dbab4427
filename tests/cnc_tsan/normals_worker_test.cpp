// The normals worker under ThreadSanitizer: the user-interface side submits and takes over
// while the thread computes, the results are the unit mean face normals, and stop joins.
#include "cnc/normals_worker.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A unit cube's 12 triangles with their outward face normals.
struct Cube {
  std::vector<int> triangles{0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                             3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
  std::vector<Vector3f> faceNormals{{0, 0, -1}, {0, 0, -1}, {0, 0, 1},  {0, 0, 1},  {0, -1, 0}, {0, -1, 0},
                                    {0, 1, 0},  {0, 1, 0},  {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0},  {1, 0, 0}};
};

TEST(NormalsWorker, MeanOfFaceNormalsPerVertexHasUnitLengthAndSkipsUnusedVertices) {
  Cube c;
  std::vector<Vector3f> out(9);
  meanFaceNormalsPerVertex(9, c.triangles.data(), c.faceNormals.data(), 12, out.data());
  // Corner 0 = (0,0,0) is in two -z, two -y and two -x triangles... weighted by count.
  for (int v = 0; v < 8; ++v) {
    const Vector3f& n = out[static_cast<size_t>(v)];
    EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-6) << v;
  }
  EXPECT_LT(out[0].x, 0);
  EXPECT_LT(out[0].y, 0);
  EXPECT_LT(out[0].z, 0);
  EXPECT_EQ(out[8].x, 0);
  EXPECT_EQ(out[8].y, 0);
  EXPECT_EQ(out[8].z, 0);
}

TEST(NormalsWorker, HandOverWhileTheThreadRunsIsRaceFreeAndStopJoins) {
  Cube c;
  NormalsWorker worker;
  worker.start(std::chrono::milliseconds(1));
  EXPECT_TRUE(worker.running());
  std::vector<Vector3f> model(8, Vector3f(0, 0, 0));
  int taken = 0;
  // The UI side keeps changing its own arrays (as the simulation turns the normals) while
  // it submits copies and takes results.
  // Until twenty results came back, within a deadline generous for a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (taken < 20 && std::chrono::steady_clock::now() < deadline) {
    for (Vector3f& n : c.faceNormals) n = Vector3f(n.y, n.z, n.x);
    worker.submit(8, c.triangles.data(), c.faceNormals.data(), 12);
    if (worker.takeNormals(model.data(), 8)) ++taken;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_GT(taken, 0);
  EXPECT_FALSE(worker.takeNormals(model.data(), 7)) << "a result for another vertex count is never taken";
  worker.stop();
  EXPECT_FALSE(worker.running());
  const long after = worker.computedCount();
  worker.submit(8, c.triangles.data(), c.faceNormals.data(), 12);
  EXPECT_EQ(worker.computedCount(), after) << "nothing runs after stop";
  for (const Vector3f& n : model) EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-5);
}

}  // namespace

// Installing a staged mesh: every face and vertex normal is the computed one, also where
// the arrays are fresh and nothing is summed into them (a vertex no triangle uses, a
// triangle of no area).
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "formats/staged_mesh.h"
#include "tests/support/test_support.h"

#include <vector>

namespace {

class StagedInstallTest : public testsupport::ModelTest {};

StagedMesh fan(int n, float lift) {
  StagedMesh m;
  m.vertices.push_back(Vector3f(0, 0, lift));
  for (int i = 0; i < n; ++i) m.vertices.push_back(Vector3f(static_cast<float>(i), 1.0f + i % 3, lift * i));
  for (int i = 1; i + 1 < n; ++i) m.triangles.insert(m.triangles.end(), {0, i, i + 1});
  return m;
}

TEST_F(StagedInstallTest, NormalsAreTheComputedOnesEvenWhereNothingIsSummed) {
  // A first model leaves its normals in memory the next install may be given.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(installStagedMesh(fan(4000, 0.5f), true));
    StagedMesh m = fan(4000, 0.0f);
    // The last vertex is used by no triangle once its triangle goes; a triangle on one line.
    m.triangles.resize(m.triangles.size() - 3);
    m.vertices.push_back(Vector3f(1, 0, 0));
    m.vertices.push_back(Vector3f(2, 0, 0));
    m.vertices.push_back(Vector3f(3, 0, 0));
    const int a = static_cast<int>(m.vertices.size()) - 3;
    m.triangles.insert(m.triangles.end(), {a, a + 1, a + 2});
    const std::vector<Vector3f> positions = m.vertices;
    const std::vector<int> triangles = m.triangles;
    ASSERT_TRUE(installStagedMesh(std::move(m), true));

    const int nT = static_cast<int>(triangles.size() / 3), nV = static_cast<int>(positions.size());
    std::vector<Vector3f> faces(static_cast<std::size_t>(nT)), vertexNormals(static_cast<std::size_t>(nV));
    computeFaceNormals(positions.data(), triangles.data(), nT, faces.data());
    computeVertexNormals(faces.data(), triangles.data(), nV, nT, vertexNormals.data());
    ASSERT_EQ(gTriangleCount, nT);
    ASSERT_EQ(gVertexCount, nV);
    EXPECT_EQ(std::vector<Vector3f>(gFaceNormals, gFaceNormals + nT), faces);
    EXPECT_EQ(std::vector<Vector3f>(gVertexNormals, gVertexNormals + nV), vertexNormals);
    EXPECT_EQ(gFaceNormals[nT - 1], Vector3f()) << "a triangle of no area";
    EXPECT_EQ(gVertexNormals[4000], Vector3f()) << "a vertex no triangle uses";
  }
}

}  // namespace

// Installing a staged mesh: every face and vertex normal is the computed one, also where
// the arrays are fresh and nothing is summed into them (a vertex no triangle uses, a
// triangle of no area). An install whose arrays cannot be made is refused with the model
// shown kept, whichever array it is.
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "formats/read_failure.h"
#include "formats/staged_mesh.h"
#include "formats/staged_objects.h"
#include "tests/support/test_support.h"

#include <functional>
#include <string>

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

// The unit cube of the test support, as it was set.
void expectCubeKept(const char* what) {
  ASSERT_EQ(gVertexCount, 8) << what;
  ASSERT_EQ(gTriangleCount, 12) << what;
  EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + 8), testsupport::cubeVertices()) << what;
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 36), testsupport::cubeTriangles()) << what;
}

// An install over a model computes the new normals once the model it replaces is let go,
// into memory made again there (the pages that model held) where it can be had. Each
// allocation of the install is made to fail in turn: one before the model goes refuses the
// install with the cube kept; one after it (the normals made again) leaves the normals in
// the arrays made beside, so the install is done all the same, with the computed normals.
TEST_F(StagedInstallTest, AnInstallOverAModelGetsTheComputedNormalsWhateverAllocationFails) {
  StagedMesh model = fan(3000, 0.5f);
  const std::vector<Vector3f> positions = model.vertices;
  const std::vector<int> triangles = model.triangles;
  const int nT = static_cast<int>(triangles.size() / 3), nV = static_cast<int>(positions.size());
  std::vector<Vector3f> faces(static_cast<std::size_t>(nT)), vertexNormals(static_cast<std::size_t>(nV));
  computeFaceNormals(positions.data(), triangles.data(), nT, faces.data());
  computeVertexNormals(faces.data(), triangles.data(), nV, nT, vertexNormals.data());
  int refused = 0, doneThoughOneFailed = 0, done = 0;
  for (int failing = 0; failing < 16; ++failing) {
    SCOPED_TRACE(testing::Message() << "allocation " << failing);
    testsupport::setUnitCubeModel();
    allocation_testing::failAllocationAfter(failing);
    StagedMesh copy;
    copy.vertices = positions;
    copy.triangles = triangles;
    const InstallResult r = installStagedMesh(std::move(copy), true);
    // A failure still armed was not reached by the install.
    ModelArray<int> probe(newArrayNoThrow<int>(1));
    const bool failureReached = probe != nullptr;
    allocation_testing::failAllocationAfter(-1);
    if (!r) {
      ++refused;
      EXPECT_TRUE(r.noRoom);
      expectCubeKept("refused");
      continue;
    }
    ++(failureReached ? doneThoughOneFailed : done);
    ASSERT_EQ(gTriangleCount, nT);
    ASSERT_EQ(gVertexCount, nV);
    EXPECT_EQ(std::vector<Vector3f>(gFaceNormals, gFaceNormals + nT), faces);
    EXPECT_EQ(std::vector<Vector3f>(gVertexNormals, gVertexNormals + nV), vertexNormals);
  }
  // Positions, triangles, both normal arrays and the counts are made before the cube goes;
  // the normals and the counts are made again after it.
  EXPECT_GE(refused, 5);
  EXPECT_GE(doneThoughOneFailed, 3);
  EXPECT_GE(done, 1);
}

// Each install of a new model is made to fail at each of its allocations in turn (the
// positions and triangles when they are copied, both normal arrays, the colours, the UVs,
// the vertex-normal pass's counts, the object records): every one is refused for memory,
// with the cube shown before kept, until none fails and the new model is in.
TEST_F(StagedInstallTest, AnInstallWhoseArraysCannotBeMadeKeepsTheModelShown) {
  auto colouredFan = [] {
    StagedMesh m = fan(300, 0.25f);
    m.colors.assign(m.vertices.size(), ColorRGBA(0.5f, 0.25f, 1.0f, 1.0f));
    m.uvs.assign(2 * m.vertices.size(), 0.5f);
    return m;
  };
  auto twoObjects = [] {
    std::vector<StagedObject> objects(2);
    for (int k = 0; k < 2; ++k) {
      objects[k].vertices = {Vector3f(0, 0, k), Vector3f(1, 0, k), Vector3f(0, 1, k)};
      objects[k].triangles = {0, 1, 2};
    }
    return objects;
  };
  struct Case {
    const char* name;
    int vertices, triangles;
    std::function<bool(bool* noRoom)> install;
  } cases[] = {
      {"mesh with colours and UVs", 301, 298,
       [&](bool* noRoom) {
         const InstallResult r = installStagedMesh(colouredFan(), true);
         *noRoom = r.noRoom;
         return static_cast<bool>(r);
       }},
      {"points", 301, 0,
       [&](bool* noRoom) {
         StagedMesh m = fan(300, 0.25f);
         m.triangles.clear();
         const InstallResult r = installStagedPoints(std::move(m), true);
         *noRoom = r.noRoom;
         return static_cast<bool>(r);
       }},
      {"objects", 6, 2,
       [&](bool* noRoom) {
         const ReadResult r = installStagedObjects(twoObjects(), ObjectUvs::Copy);
         *noRoom = !r && firstLineOf(r.message) == "Your computer RAM memory is not enough to process this operation.";
         return static_cast<bool>(r);
       }},
  };
  for (const Case& c : cases) {
    int refusals = 0;
    bool installed = false;
    for (int failing = 0; failing < 20 && !installed; ++failing) {
      SCOPED_TRACE(testing::Message() << c.name << ", allocation " << failing);
      testsupport::setUnitCubeModel();
      platform::testing::clearRecords();
      bool noRoom = false;
      allocation_testing::failAllocationAfter(failing);
      installed = c.install(&noRoom);
      allocation_testing::failAllocationAfter(-1);
      if (installed) break;
      ++refusals;
      EXPECT_TRUE(noRoom);
      expectCubeKept(c.name);
      EXPECT_TRUE(platform::testing::messages().empty()) << "the reader's command shows the box";
    }
    ASSERT_TRUE(installed) << c.name;
    EXPECT_GE(refusals, 3) << c.name;
    EXPECT_EQ(gVertexCount, c.vertices) << c.name;
    EXPECT_EQ(gTriangleCount, c.triangles) << c.name;
  }
  // Two objects take their colours, one per object; the UVs asked for are there.
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_NE(gVertexColors[0].r, gVertexColors[3].r);
  EXPECT_NE(gVertexUVs, nullptr);
  ASSERT_EQ(gObjectCount, 2);
}

// The object records hold each object's counts, its own colour and its name (the first 20
// bytes) the same way whether the objects become the model or the list an append adds.
TEST_F(StagedInstallTest, ObjectRecordsHoldCountsColourAndNameForTheModelAndForTheList) {
  const std::string longName = "a name longer than twenty bytes";
  const auto objects = [&] {
    std::vector<StagedObject> list(2);
    list[0].name = longName;
    list[0].vertices = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0)};
    list[0].triangles = {0, 1, 2, 1, 3, 2};
    list[0].color = ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f);
    list[1].name = "b";
    list[1].vertices = {Vector3f(0, 0, 1), Vector3f(1, 0, 1), Vector3f(0, 1, 1)};
    list[1].triangles = {0, 1, 2};
    return list;
  };
  const struct {
    const char* name;
    std::function<bool()> put;
  } puts[] = {
      {"as the model", [&] { return static_cast<bool>(installStagedObjects(objects(), ObjectUvs::Release)); }},
      {"as the list of an append", [&] { return stageObjectList(objects()); }},
  };
  for (const auto& p : puts) {
    SCOPED_TRACE(p.name);
    testsupport::setUnitCubeModel();
    ASSERT_TRUE(p.put());
    ASSERT_EQ(gObjectCount, 2);
    EXPECT_EQ(gObjects[0].vertexCount, 4);
    EXPECT_EQ(gObjects[0].triangleCount, 2);
    EXPECT_EQ(gObjects[1].vertexCount, 3);
    EXPECT_EQ(gObjects[1].triangleCount, 1);
    EXPECT_EQ(std::string(gObjects[0].name, sizeof gObjects[0].name), longName.substr(0, 20));
    EXPECT_STREQ(gObjects[1].name, "b");
    EXPECT_FLOAT_EQ(gObjects[0].color.r, 0.25f);
    EXPECT_FLOAT_EQ(gObjects[0].color.g, 0.5f);
    EXPECT_FLOAT_EQ(gObjects[0].color.b, 0.75f);
  }
}

}  // namespace

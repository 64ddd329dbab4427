// The global model's allocation, release and resets.
#include "core/app_state.h"
#include "core/geometry.h"
#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "tests/support/test_support.h"
#include "view/view_state.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

using testsupport::ModelTest;

namespace {

// Checks the life cycle of the global mesh arrays: how they are made, filled, backed up, appended
// to and released, and what is left after a reset or a failed allocation. The code under test
// takes its sizes from gVertexCount and gTriangleCount, so the tests set those counts first, call
// an allocator, then inspect the shared globals. resetScene zeroes the counts and frees the
// arrays, which is why a test that loops over cases resets first and sets counts afterwards. Later
// tests cover the array makers themselves, the index check, and the new-project command with the
// guard that keeps two model commands from overlapping.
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

// The cases with a zero count matter most: the arrays must be non-null even for an empty mesh, so
// callers need no separate null check for "no vertices" or "no triangles".
TEST_F(MeshModelTest, AllocateSetsOldCountsAndZeroedArrays) {
  struct Case {
    int nV, nT;
  } cases[] = {{0, 0}, {5, 0}, {0, 4}, {8, 12}};
  for (const Case& c : cases) {
    resetScene(true);
    // Set after the reset, which would put both counts back to 0 and make each case allocate an
    // empty mesh.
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

// Each global first gets a value that differs from its reset value, so a field the reset forgets
// shows up. The argument decides only about the camera: false keeps distance 7, rotation 40 and
// pan 2, true puts back 0, 15 and 0.
TEST_F(MeshModelTest, ResetSceneClearsEverythingAndKeepsCameraWhenAsked) {
  testsupport::setUnitCubeModel();
  gVertexColors = newArrayNoThrow<ColorRGBA>(8);
  gVertexUVs = newArrayNoThrow<float>(16);
  gToolPath = newArrayNoThrow<ToolPathPoint>(2);
  gObjectCount = 3;
  gModelLoaded = 1;
  gRemovedDuplicateCount = 4;
  gRemovedTriangleCount = 5;
  // Cleared here because the reset must raise both flags: rings and adjacency built for the old
  // mesh do not fit the next one.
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
  gOffsetSurface = newArrayNoThrow<Vector3f>(8);
  // Six floats for each of the cube's 8 vertices.
  gVertexNormalLines = newArrayNoThrow<float>(48);
  freeMeshExtras();
  EXPECT_NE(gVertices, nullptr);
  EXPECT_NE(gTriangles, nullptr);
  EXPECT_NE(gFaceNormals, nullptr);
  EXPECT_NE(gVertexNormals, nullptr);
  EXPECT_EQ(gOffsetSurface, nullptr);
  EXPECT_EQ(gVertexNormalLines, nullptr);
}

// Backup colors depend on whether the model has colors at the time of the call, so the same call
// is made twice, before and after gVertexColors exists.
TEST_F(MeshModelTest, BackupWithoutColorsLeavesBackupColorsAlone) {
  testsupport::setUnitCubeModel();
  allocateBackupArrays();
  EXPECT_NE(gBackupVertices, nullptr);
  EXPECT_NE(gBackupTriangles, nullptr);
  EXPECT_EQ(gBackupColors, nullptr);
  gVertexColors = newArrayNoThrow<ColorRGBA>(8);
  allocateBackupArrays();
  ASSERT_NE(gBackupColors, nullptr);
  // Alpha 1 is the default of a color record, so this element was constructed and not merely
  // filled with zero bytes.
  EXPECT_EQ(gBackupColors[3].a, 1.0f);
}

TEST_F(MeshModelTest, AppendTriangleWithNormal) {
  // The counts act as capacity here: room for 4 vertices and 2 triangles is reserved, then
  // gTriangleCount goes back to 0 so that the appends fill the arrays from the start.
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
  // The edges (1,0,0) and (0,1,0) have the cross product (0,0,1).
  EXPECT_FLOAT_EQ(gFaceNormals[0].z, 1.0f);
  // The edges (1,0,0) and (2,0,0) are parallel, so their cross product has length 0. The triangle
  // is still appended, and its normal must be exactly zero, not the NaN that dividing by that
  // length would give.
  EXPECT_EQ(gFaceNormals[1].x, 0.0f);
  EXPECT_EQ(gFaceNormals[1].y, 0.0f);
  EXPECT_EQ(gFaceNormals[1].z, 0.0f);
  EXPECT_EQ(gTriangles[3], 0);
  EXPECT_EQ(gTriangles[5], 3);
}

// Makes the allocation fail at four different positions. Only the second one (failAt 1) reports
// #1; the others report #0. Ending the process arrives here as a ProcessExit exception, which lets
// the loop go on to the next case.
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
    // The filled allocation of large installs fails the same way, an adopted index array included.
    for (bool adopt : {false, true}) {
      std::vector<Vector3f> v(10, Vector3f(1, 2, 3));
      std::vector<int> t(30, 1);
      ModelArray<int> owned;
      if (adopt) owned.reset(newArrayNoThrow<int>(30));
      platform::testing::clearRecords();
      // The counts are set again because the failure just before has reset the scene.
      gVertexCount = 10;
      gTriangleCount = 10;
      // Armed only once v, t and the adopted array exist, so their own allocations do not use up
      // the countdown.
      allocation_testing::failAllocationAfter(c.failAt);
      EXPECT_THROW(allocateMeshArraysFilled(v.data(), t.data(), std::move(owned)), platform::testing::ProcessExit)
          << "fail at " << c.failAt << (adopt ? " adopting" : "");
      ASSERT_FALSE(platform::testing::messages().empty());
      EXPECT_EQ(platform::testing::messages().front().caption, c.caption);
    }
    // The records were cleared before each filled run, so this is the message of the last one,
    // which adopted its index array.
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

// Sizes on both sides of the point where the fill is split across threads.
TEST_F(MeshModelTest, FilledAllocationCopiesPositionsAndTrianglesAndZeroesNormals) {
  // The large counts are odd, so an even number of threads cannot share them out equally and a
  // lost remainder would show in the comparison below.
  struct Case {
    int nV, nT;
    bool adopt, adoptVertices;
  } cases[] = {{0, 0, false, false},          {7, 3, false, false},          {7, 3, true, false},
               {7, 3, false, true},           {200003, 390001, false, false}, {200003, 390001, true, false},
               {200003, 390001, true, true}};
  for (const Case& c : cases) {
    std::vector<Vector3f> v(static_cast<size_t>(c.nV));
    // Every coordinate is exact in a float, as whole numbers up to 2^24 and their halves are at
    // this size, so the copies can be compared with == below.
    for (int i = 0; i < c.nV; ++i) v[i] = Vector3f(float(i), float(-i), 0.5f * i);
    std::vector<int> t(3 * static_cast<size_t>(c.nT));
    // Scatters the indices but keeps them below nV: for 7 vertices they run 0, 2, 4, 6, 1, 3, 5.
    // The max avoids a modulo by zero for the empty mesh. The product reaches about 9.3e9 in the
    // large cases, too much for a 32-bit int.
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<int>((i * 7919) % static_cast<size_t>(std::max(c.nV, 1)));
    ModelArray<int> owned;
    int* adopted = nullptr;
    if (c.adopt) {
      owned.reset(newArrayForOverwrite<int>(static_cast<long long>(t.size())));
      std::copy(t.begin(), t.end(), owned.get());
      // The raw address is noted now because the call below moves from owned; comparing it with
      // gTriangles afterwards tells adoption from copying.
      adopted = owned.get();
    }
    ModelArray<Vector3f> ownedVertices;
    Vector3f* adoptedVertices = nullptr;
    if (c.adoptVertices) {
      ownedVertices.reset(newUnwrittenArray<Vector3f>(c.nV));
      std::copy(v.begin(), v.end(), ownedVertices.get());
      adoptedVertices = ownedVertices.get();
    }
    resetScene(true);
    gVertexCount = c.nV;
    gTriangleCount = c.nT;
    // An adopted array goes with a null source pointer, so its contents can only come from the
    // array handed over.
    allocateMeshArraysFilled(c.adoptVertices ? nullptr : v.data(), c.adopt ? nullptr : t.data(), std::move(owned),
                             false, std::move(ownedVertices));
    ASSERT_TRUE(gVertices && gTriangles && gFaceNormals && gVertexNormals);
    if (c.adopt) { EXPECT_EQ(gTriangles, adopted) << "the reader's array is taken over, not copied"; }
    if (c.adoptVertices) { EXPECT_EQ(gVertices, adoptedVertices) << "the reader's vertices are taken over"; }
    EXPECT_EQ(gOldVertexCount, c.nV);
    EXPECT_EQ(gOldTriangleCount, c.nT);
    // Results are gathered in two flags so that a large case makes two expectations, not hundreds
    // of thousands.
    bool same = true, zero = true;
    for (int i = 0; i < c.nV; ++i) {
      same &= gVertices[i].x == v[i].x && gVertices[i].y == v[i].y && gVertices[i].z == v[i].z;
      zero &= gVertexNormals[i].x == 0 && gVertexNormals[i].y == 0 && gVertexNormals[i].z == 0;
    }
    for (size_t i = 0; i < t.size(); ++i) same &= gTriangles[i] == t[i];
    for (int i = 0; i < c.nT; ++i) zero &= gFaceNormals[i].x == 0 && gFaceNormals[i].y == 0 && gFaceNormals[i].z == 0;
    EXPECT_TRUE(same) << c.nV << " vertices, " << c.nT << " triangles";
    EXPECT_TRUE(zero) << c.nV << " vertices, " << c.nT << " triangles";
    // An empty mesh still has one readable, zeroed element in each array.
    if (c.nV == 0) { EXPECT_EQ(gVertices[0].x, 0.0f); }
    if (c.nT == 0) { EXPECT_EQ(gTriangles[0], 0); }
  }
}

// Each maker over storage that held other bytes just before (the allocator hands the same
// block back; the sanitizer build fills fresh blocks itself): what it writes first, and
// what it returns for an empty, a negative and an impossible count.
template <class T>
T* madeOverDirtyStorage(T* (*make)(long long), long long count) {
  unsigned char* dirty = newUnwrittenArray<unsigned char>(count * static_cast<long long>(sizeof(T)));
  // No byte is zero, so a skipped element cannot pass for a cleared one. Read as a float the
  // pattern is about -1.2e-12, which an exact comparison with 0 catches but a tolerance would not.
  std::fill(dirty, dirty + count * sizeof(T), 0xAB);
  releaseArray(dirty);
  return make(count);
}

// Compares the makers where they differ, in what they write, and where they agree: one usable
// element for count 0, and null for a count that cannot be met.
TEST_F(MeshModelTest, ModelArrayMakersWriteWhatTheyPromise) {
  constexpr long long n = 1000;
  ModelArray<float> zeros(madeOverDirtyStorage<float>(newArrayNoThrow<float>, n));
  ModelArray<ColorRGBA> colors(madeOverDirtyStorage<ColorRGBA>(newArrayNoThrow<ColorRGBA>, n));
  ModelArray<Vector3f> points(madeOverDirtyStorage<Vector3f>(newArrayForOverwrite<Vector3f>, n));
  ModelArray<ColorRGBA> overwriteColors(madeOverDirtyStorage<ColorRGBA>(newArrayForOverwrite<ColorRGBA>, n));
  ASSERT_TRUE(zeros && colors && points && overwriteColors);
  EXPECT_TRUE(std::all_of(zeros.get(), zeros.get() + n, [](float f) { return f == 0.0f; }));
  for (const ColorRGBA* made : {colors.get(), overwriteColors.get()}) {
    EXPECT_TRUE(std::all_of(made, made + n, [](const ColorRGBA& c) {
      return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f && c.a == 1.0f;
    })) << "the record's own default, opaque black";
  }
  // These points come from newArrayForOverwrite, yet zeros are expected: the record's own default
  // still runs for each element.
  EXPECT_TRUE(std::all_of(points.get(), points.get() + n,
                          [](const Vector3f& p) { return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f; }));

  struct Case {
    const char* name;
    Vector3f* (*make)(long long);
  } makers[] = {{"newArrayNoThrow", newArrayNoThrow<Vector3f>},
                {"newArrayForOverwrite", newArrayForOverwrite<Vector3f>},
                {"newUnwrittenArray", newUnwrittenArray<Vector3f>}};
  for (const Case& c : makers) {
    ModelArray<Vector3f> empty(c.make(0));
    ASSERT_NE(empty, nullptr) << c.name << ": an empty array still has one element";
    // Writing to the element, not just testing the pointer, lets a sanitizer build report a block
    // that is too small.
    empty[0] = Vector3f(1, 2, 3);
    EXPECT_EQ(c.make(-1), nullptr) << c.name;
    // About 2.3e18 points of three floats need more bytes than 64 bits can count, so the maker
    // must return null and not a small block of wrapped size.
    EXPECT_EQ(c.make(LLONG_MAX / 4), nullptr) << c.name;
    Vector3f* released = c.make(3);
    releaseArray(released);
    EXPECT_EQ(released, nullptr) << c.name;
  }
}

// The result is the number of the first bad triangle, not a position in the index array, and -1 if
// there is none. In bad, index 3 equals the vertex count, the first value out of range, and sits
// in triangle 1.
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
  // Holds the command slot until the test ends, so the callback below finds it taken, warns once
  // and leaves the 8 vertices in place.
  ModelCommandGuard running;
  ASSERT_TRUE(running.acquired());
  newProjectCb(nullptr, nullptr);  // picked from the menu during a progress update
  EXPECT_EQ(gVertexCount, 8);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Warning");
}

}  // namespace

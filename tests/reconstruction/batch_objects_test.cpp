// The batch object list: the point-cloud and mesh imports (chooser order, formats by
// extension, PTS placement matrices, the model shown from the list and its colours), the
// refusals that keep the list and the model, and the list helpers other batch commands use.
#include "app/batch_commands.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/palette.h"
#include "core/vtk_bridge.h"
#include "platform/platform.h"
#include "reconstruction/batch_objects.h"
#include "core/choosers.h"
#include "tests/reconstruction/batch_list_fixture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkTransform.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using BatchObjectsTest = BatchListTest;

// Writes one point per line with no header. The separator lets a test give comma-separated
// coordinates; the stream's default six digits are exact for the small whole numbers used here.
std::string xyzText(const std::vector<Vector3f>& points, const char* separator = " ") {
  std::ostringstream out;
  for (const Vector3f& p : points) out << p.x << separator << p.y << separator << p.z << "\n";
  return out.str();
}

// A PTS file as a scanner writes it: the header, the placement rows (when given), the
// count line and the points.
std::string ptsText(const std::vector<Vector3f>& points, const std::vector<float>* rows, long long announced = -1) {
  // The order of the parts matters: matrix rows come before the count line, and the points follow
  // it directly.
  std::ostringstream out;
  out << "#Version 1.0\nShell type : MEASURED\nImage File : (NONE)\n";
  if (rows) {
    // Four rows of four numbers, so the move is the fourth number of each of the first three rows:
    // entries 3, 7 and 11 of rows.
    out << "Transform Matrix\n";
    for (int r = 0; r < 4; ++r)
      out << (*rows)[4 * r] << " " << (*rows)[4 * r + 1] << " " << (*rows)[4 * r + 2] << " " << (*rows)[4 * r + 3]
          << "\n";
  }
  // A negative announced count means the true number of points. Another value is written as it
  // stands, which lets a test build a header that disagrees with the points below it.
  out << "Number of Vertices : " << (announced < 0 ? static_cast<long long>(points.size()) : announced) << "\n";
  return out.str() + xyzText(points);
}

// Lays the points out in rows of four: x is the remainder and y the whole quotient of i by 4, so
// point 1 is (1, 0, z) and point 5 is (1, 1, z). Tests rely on point 0 being (0, 0, z).
std::vector<Vector3f> gridPoints(int n, float z = 0.0f) {
  std::vector<Vector3f> points;
  for (int i = 0; i < n; ++i) points.emplace_back(static_cast<float>(i % 4), static_cast<float>(i / 4), z);
  return points;
}

// A PLY of two triangles over four points, with or without vertex colours.
std::string plyText(float offset, bool colours) {
  std::ostringstream out;
  out << "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
  // The header must declare the colour properties whenever the vertex lines below carry them, and
  // after x, y, z, because an ascii PLY is read by position.
  if (colours) out << "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  out << "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
  // A unit square in the plane z = 0; offset moves it along x only, which keeps the objects of one
  // batch apart.
  const float xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& p : xy) {
    out << p[0] + offset << " " << p[1] << " 0";
    if (colours) out << " 255 0 0";
    out << "\n";
  }
  // The two triangles share the diagonal 0-2 and wind the same way, so their normals agree and do
  // not cancel at the shared corners.
  out << "3 0 1 2\n3 0 2 3\n";
  return out.str();
}

// One triangle without colours, with an identity projection matrix in the header, so the points
// land where the file gives them.
std::string fcsText(float offset) {
  std::ostringstream out;
  out << "#Version 2.0\nShell type : MEASURED\nImage File : (NONE)\nProjection Matrix\n1 0 0 0\n0 1 0 0\n0 0 1 0\n"
         "0 0 0 1\nNumber of Vertices : 3\nNumber of Faces : 1\n\n";
  out << offset << " 0 0\n" << offset + 1 << " 0 0\n" << offset << " 1 0\n0 1 2\n";
  return out.str();
}

// Compares red, green and blue within 1e-6. Alpha is held to 1 whatever want.a says, since model
// colours are expected to be opaque.
void expectColor(const ColorRGBA& got, const ColorRGBA& want, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, 1e-6) << what;
  EXPECT_NEAR(got.g, want.g, 1e-6) << what;
  EXPECT_NEAR(got.b, want.b, 1e-6) << what;
  EXPECT_FLOAT_EQ(got.a, 1.0f) << what;
}

// Looks through the text of each recorded message but not its caption. Loops that use it clear the
// records at the start of a round, or a message from an earlier case could satisfy a later one.
bool messageMentions(const std::string& word) {
  for (const auto& m : platform::testing::messages())
    if (m.text.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST_F(BatchObjectsTest, PointCloudImportTakesFilesByExtensionInChooserOrder) {
  // Row by row: the identity with a move by (10, 20, 30).
  const std::vector<float> shift = {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
  // The mixed-case extensions check that matching ignores case. The third file holds valid points
  // too, so only its extension can be the reason it is left out.
  const std::string pts = testsupport::writeTestFile("first.PTS", ptsText(gridPoints(5), &shift));
  const std::string xyz = testsupport::writeTestFile("second.Xyz", xyzText(gridPoints(3, 7.0f)));
  const std::string txt = testsupport::writeTestFile("third.txt", xyzText(gridPoints(4)));

  ASSERT_EQ(batchImportPointCloudFiles({pts, xyz, txt}), 2);

  ASSERT_EQ(gObjectPipelineCount, 2);
  EXPECT_EQ(batchObjectPointCount(0), 5);
  EXPECT_EQ(batchObjectPointCount(1), 3);
  // The model is the objects' points in list order, the PTS points moved by their matrix.
  ASSERT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 0);
  EXPECT_EQ(gTriangles, nullptr);
  EXPECT_EQ(gModelLoaded, 1);
  // Grid point 1 is (1, 0, 0), which the matrix moves to (11, 20, 30). Vertex 5 is the first point
  // of the second file, unmoved, because the first file fills vertices 0 to 4.
  EXPECT_EQ(gVertices[1], Vector3f(11, 20, 30));
  EXPECT_EQ(gVertices[5], Vector3f(0, 0, 7));
  // Two objects: palette entries 0 and 1.
  ASSERT_NE(gVertexColors, nullptr);
  // Vertices 4 and 7 are the last of their objects, so a run of colours that ends too early or too
  // late shows up here.
  expectColor(gVertexColors[4], gObjectPalette[0], "object 0");
  expectColor(gVertexColors[7], gObjectPalette[1], "object 1");
  EXPECT_NE(currentWindowTitle().find(" - Batch Process - first.PTS"), std::string::npos);
  // The left-out file is named.
  EXPECT_TRUE(messageMentions("third.txt"));
  EXPECT_EQ(gBusyReadingFiles, 0);
}

TEST_F(BatchObjectsTest, PtsPlacementAndFormsAreRead) {
  // A quarter turn about z, taking (x, y) to (-y, x), then a move by (5, 0, -2). The point (1, 0,
  // 0) turns to (0, 1, 0) and lands on (5, 1, -2).
  const std::vector<float> rotation = {0, -1, 0, 5, 1, 0, 0, 0, 0, 0, 1, -2, 0, 0, 0, 1};
  struct Case {
    const char* name;
    std::string text;
    Vector3f firstModelPoint;  // the file's (1, 0, 0) where it lands
    bool identity;
  };
  const std::vector<Vector3f> points = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Case cases[] = {
      {"rotated.pts", ptsText(points, &rotation), {5, 1, -2}, false},
      {"plain.pts", ptsText(points, nullptr), {1, 0, 0}, true},
      {"comma.asc", xyzText(points, ", "), {1, 0, 0}, true},
      {"blank.xyz", xyzText(points), {1, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each import replaces the list of the round before; the three vertices and record 0 therefore
    // belong to this case alone.
    ASSERT_EQ(batchImportPointCloudFiles({testsupport::writeTestFile(c.name, c.text)}), 1);
    ASSERT_EQ(gVertexCount, 3);
    EXPECT_EQ(gVertices[0], c.firstModelPoint);
    // The record keeps the placement next to points that are already placed. Code that needs file
    // coordinates depends on this matrix to get back to them.
    auto m = vtkSmartPointer<vtkMatrix4x4>::New();
    gObjectPipelines[0].transform->GetMatrix(m);
    EXPECT_EQ(m->IsIdentity() != 0, c.identity);
    if (!c.identity) {
      // k / 4 is the row and k % 4 the column, so a transposed matrix would fail: entry 3, the
      // move of 5, must sit at row 0, column 3.
      for (int k = 0; k < 16; ++k) EXPECT_DOUBLE_EQ(m->GetElement(k / 4, k % 4), rotation[k]);
    }
    // One object alone keeps the 0.6 grey.
    expectColor(gVertexColors[2], ColorRGBA(0.6f, 0.6f, 0.6f, 1.0f), "single object");
  }
}

TEST_F(BatchObjectsTest, UnusableImportsKeepTheListAndTheModel) {
  const std::string good = testsupport::writeTestFile("good.xyz", xyzText(gridPoints(6)));
  // The six-point list and model that every refused import below must leave in place.
  ASSERT_EQ(batchImportPointCloudFiles({good}), 1);
  // Scales x by 1e38. The point with x = 40 would land at 4e39, beyond the largest float of about
  // 3.4e38, although the file's own numbers all fit.
  const std::vector<float> huge = {1e38f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // words of the message
  };
  const Case cases[] = {
      {"one.xyz", "1 2 3\n", "fewer than 2 points"},
      {"missing.xyz", "", "There is no file at"},  // a path where no file is says so
      {"header.xyz", "X Y Z\nnot numbers\n", "no point"},
      {"nocount.pts", "#Version 1.0\n1 2 3\n4 5 6\n", "Number of Vertices"},
      {"beyond.pts", ptsText({{1, 2, 3}, {40, 5, 6}}, &huge), "range of numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::clearRecords();
    std::string path = testsupport::writeTestFile(c.name, c.text);
    // Empty text marks the case of a missing file. The added ending gives a path where nothing was
    // written but keeps the xyz extension, so the import gets as far as looking for the file.
    if (c.text.empty()) path += ".gone.xyz";
    EXPECT_EQ(batchImportPointCloudFiles({path}), 0);
    EXPECT_TRUE(messageMentions(c.reason));
    EXPECT_EQ(gObjectPipelineCount, 1);
    EXPECT_EQ(batchObjectPointCount(0), 6);
    EXPECT_EQ(gVertexCount, 6);
    EXPECT_EQ(gModelLoaded, 1);
    // The busy flag has to be taken back on the refusing paths as well as after a good import.
    EXPECT_EQ(gBusyReadingFiles, 0);
  }
}

TEST_F(BatchObjectsTest, AnAbsurdPointCountIsBoundedByTheFile) {
  // The header claims nearly 10^12 points over three lines of data. The import has to succeed with
  // the three it finds, so the claimed count cannot be used as the size to allocate.
  const std::string path =
      testsupport::writeTestFile("claims.pts", ptsText(gridPoints(3), nullptr, 999999999999LL));
  ASSERT_EQ(batchImportPointCloudFiles({path}), 1);
  EXPECT_EQ(gVertexCount, 3);
}

TEST_F(BatchObjectsTest, OnlyTheReadableFileFillsRecordZero) {
  const std::string a = testsupport::writeTestFile("a.xyz", "no points here\n");
  const std::string b = testsupport::writeTestFile("b.pts", "Number of Vertices : 0\n");
  const std::string c = testsupport::writeTestFile("c.asc", xyzText(gridPoints(4, 2.0f), ", "));
  // Records are numbered by files read, not by place in the chooser's answer: the third file
  // becomes record 0 and no empty records stay in front of it.
  ASSERT_EQ(batchImportPointCloudFiles({a, b, c}), 1);
  EXPECT_EQ(gObjectPipelineCount, 1);
  EXPECT_EQ(batchObjectPointCount(0), 4);
  EXPECT_TRUE(messageMentions("a.xyz"));
  EXPECT_TRUE(messageMentions("b.pts"));
}

TEST_F(BatchObjectsTest, MeshImportShowsTheObjectsAsOneColouredMesh) {
  const std::string coloured = testsupport::writeTestFile("red.ply", plyText(0, true));
  const std::string plain = testsupport::writeTestFile("plain.PLY", plyText(5, false));
  const std::string fcs = testsupport::writeTestFile("tri.fcs", fcsText(10));
  const std::string stray = testsupport::writeTestFile("stray.xyz", "1 2 3\n");
  // The stray point file takes no slot, so tri.fcs becomes object 2 although it is the fourth
  // path.
  ASSERT_EQ(batchImportMeshFiles({coloured, plain, stray, fcs}), 3);

  ASSERT_EQ(gObjectPipelineCount, 3);
  EXPECT_EQ(gVertexCount, 4 + 4 + 3);
  EXPECT_EQ(gTriangleCount, 2 + 2 + 1);
  ASSERT_NE(gFaceNormals, nullptr);
  ASSERT_NE(gVertexNormals, nullptr);
  // The square is flat in z, so its normal is (0, 0, 1) or (0, 0, -1); the absolute value leaves
  // the direction open.
  EXPECT_NEAR(std::fabs(gVertexNormals[0].z), 1.0, 1e-5);
  // The file's own colours, then the objects' palette colours by their place in the list.
  ASSERT_NE(gVertexColors, nullptr);
  // Vertices 0 to 3 are red.ply, 4 to 7 plain.PLY and 8 to 10 tri.fcs. An object with its own
  // colours still uses up its place: plain.PLY gets palette entry 1, not 0.
  expectColor(gVertexColors[0], ColorRGBA(1, 0, 0, 1), "file colour");
  expectColor(gVertexColors[5], gObjectPalette[1], "object 1");
  expectColor(gVertexColors[9], gObjectPalette[2], "object 2");
  // Each record: points only, and the surface with point normals.
  EXPECT_EQ(gObjectPipelines[1].surface->GetNumberOfPolys(), 0);
  EXPECT_EQ(gObjectPipelines[1].surface->GetNumberOfPoints(), 4);
  EXPECT_NE(gObjectPipelines[1].normals->GetOutput()->GetPointData()->GetNormals(), nullptr);
  EXPECT_TRUE(messageMentions("stray.xyz"));
  EXPECT_NE(currentWindowTitle().find(" - Batch Process -red.ply"), std::string::npos);
}

TEST_F(BatchObjectsTest, BrokenMeshFilesKeepTheListAndTheModel) {
  // A model of 8 vertices and 12 triangles, shown while the object list is empty; both must be the
  // same after each refusal.
  testsupport::setUnitCubeModel();
  struct Case {
    const char* name;
    std::string text;
  };
  // Three kinds of damage: a face that names vertex 7 of 3, a file that ends after one of three
  // announced vertices, and a triangle whose corners coincide and so has no area.
  const Case cases[] = {
      {"bad_index.fcs", "#Version 2.0\n\n\n\n\n\n\n\nNumber of Vertices : 3\nNumber of Faces : 1\n\n0 0 0\n1 0 0\n0 1 0\n0 1 7\n"},
      {"short.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float "
                    "z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n"},
      {"flat.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float "
                   "z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n0 0 0\n0 0 0\n3 0 1 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::clearRecords();
    EXPECT_EQ(batchImportMeshFiles({testsupport::writeTestFile(c.name, c.text)}), 0);
    EXPECT_TRUE(messageMentions(c.name));
    EXPECT_EQ(gVertexCount, 8);
    EXPECT_EQ(gTriangleCount, 12);
    EXPECT_EQ(gObjectPipelines, nullptr);
  }
}

// A batch of meshes whose model cannot be made (each allocation made to fail in turn) is
// refused with the memory message and the model shown stays; the program goes on. A file
// whose own reading runs out is left out, and the other shown.
TEST_F(BatchObjectsTest, MeshImportThatDoesNotFitKeepsTheModel) {
  const std::string first = testsupport::writeTestFile("one.ply", plyText(0, true));
  const std::string second = testsupport::writeTestFile("two.fcs", fcsText(10));
  int memoryBoxes = 0;
  bool shown = false;
  // Each round lets one more allocation succeed before the failure, until a round shows both
  // files. The bound of 60 ends the loop if that never happens, and the check on shown then fails.
  for (int failing = 0; failing < 60 && !shown; ++failing) {
    SCOPED_TRACE(testing::Message() << "allocation " << failing);
    // The cube is set again each round because the round before may have left a single file's
    // model on show.
    testsupport::setUnitCubeModel();
    platform::testing::clearRecords();
    allocation_testing::failAllocationAfter(failing);
    EXPECT_NO_THROW(batchImportMeshFiles({first, second}));
    // Switched off before any check runs, so that the failure cannot strike the test's own
    // allocations.
    allocation_testing::failAllocationAfter(-1);
    shown = gVertexCount == 4 + 3;
    if (shown) break;
    // A file that could not be read is left out and the other one shown; else the cube stays.
    if (gVertexCount == 4 || gVertexCount == 3) continue;
    EXPECT_EQ(gVertexCount, 8);
    EXPECT_EQ(gTriangleCount, 12);
    for (const auto& m : platform::testing::messages())
      if (m.caption == "Memory Allocation Error - #0") ++memoryBoxes;
  }
  EXPECT_TRUE(shown);
  // At least one round must have reached the refusal of the whole batch; otherwise the checks on
  // the kept cube could pass without the memory message ever being shown.
  EXPECT_GT(memoryBoxes, 0);
}

TEST_F(BatchObjectsTest, ObjectColoursPastThePalette) {
  // Meshes without colours: palette entries below 99, entry 0 from there on.
  for (int k : {0, 1, 98}) expectColor(batchMeshColor(k), gObjectPalette[k], "mesh " + std::to_string(k));
  // The change falls between 98 and 99: mesh 98 takes entry 98, mesh 99 takes entry 0.
  for (int k : {99, 100, 119}) expectColor(batchMeshColor(k), gObjectPalette[0], "mesh " + std::to_string(k));

  // 120 point clouds of two points each: palette colours, then one colour per object.
  BatchListBuilder list(120);
  const std::vector<Vector3f> two = {{0, 0, 0}, {1, 1, 1}};
  std::string why;
  // A null matrix adds the cloud without a placement.
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(list.addPointCloud(two.data(), 2, nullptr, why)) << why;
  // The commit must come before the model is shown, because showBatchPointClouds takes no list and
  // works from the global one.
  list.commit();
  ASSERT_TRUE(showBatchPointClouds());
  ASSERT_EQ(gVertexCount, 240);
  // Cloud i owns vertices 2i and 2i + 1. Clouds use the palette up to entry 99, one further than
  // meshes do.
  for (int i : {0, 57, 99}) expectColor(gVertexColors[2 * i + 1], gObjectPalette[i], "cloud " + std::to_string(i));
  // Past the palette no particular colour is expected, only that both points of a cloud share it
  // and that each part lies in [0, 1).
  for (int i = 100; i < 120; ++i) {
    const ColorRGBA& a = gVertexColors[2 * i];
    const ColorRGBA& b = gVertexColors[2 * i + 1];
    EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << "cloud " << i << " has one colour";
    EXPECT_TRUE(a.r >= 0 && a.r < 1 && a.g >= 0 && a.g < 1 && a.b >= 0 && a.b < 1);
  }
}

namespace {
// A list of clouds with these point counts; each cloud's points lie at z = its index.
void makeClouds(const std::vector<int>& counts) {
  BatchListBuilder list(static_cast<int>(counts.size()));
  std::string why;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::vector<Vector3f> points = gridPoints(counts[i], static_cast<float>(i));
    // The cloud's index is also its move along x. Points and transform thus carry the same label
    // separately, and a test can tell when one was moved to another slot without the other.
    const float shift[16] = {1, 0, 0, static_cast<float>(i), 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A failed ASSERT returns from this helper only, before the commit; the calling test goes on.
    ASSERT_TRUE(list.addPointCloud(points.data(), counts[i], shift, why)) << why;
  }
  list.commit();
}
// The placement shifts x alone, so the z of the first point is still the index the cloud was made
// with.
double zOf(int i) {
  double p[3];
  gObjectPipelines[i].surface->GetPoint(0, p);
  return p[2];
}
double shiftOf(int i) { return gObjectPipelines[i].transform->GetMatrix()->GetElement(0, 3); }
}  // namespace

TEST_F(BatchObjectsTest, RemovingAnObjectMovesTheLaterRecordsDown) {
  struct Case {
    int index;
    std::vector<double> zAfter;  // first points' z of slots 0..count-2
  };
  // Index 7 lies past the end of four objects and gives the same result as index 3: the last
  // object goes.
  const Case cases[] = {{0, {1, 2, 3}}, {1, {0, 2, 3}}, {3, {0, 1, 2}}, {7, {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // Built anew for each case, since a removal changes the records in place and leaves the global
    // count at 4.
    makeClouds({3, 4, 5, 6});
    EXPECT_EQ(removePipelineObject(c.index), 3);
    EXPECT_EQ(gObjectPipelineCount, 4) << "the caller stores the count";
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(zOf(j), c.zAfter[static_cast<std::size_t>(j)]);
      EXPECT_EQ(shiftOf(j), c.zAfter[static_cast<std::size_t>(j)]) << "the transform moves with its points";
      // The clouds were made with 3, 4, 5 and 6 points, so the count is 3 plus the original index.
      EXPECT_EQ(batchObjectPointCount(j), 3 + static_cast<int>(c.zAfter[static_cast<std::size_t>(j)]));
    }
  }
}

TEST_F(BatchObjectsTest, DroppingSmallObjectsKeepsTheOrderOfTheRest) {
  // The sizes sit around the limit: 5 and 10 points are dropped, 11 is kept. Clouds 1, 2 and 4
  // remain.
  makeClouds({5, 20, 11, 10, 30});
  dropSmallPipelineObjects();
  // Unlike removePipelineObject, this function stores the new count itself.
  ASSERT_EQ(gObjectPipelineCount, 3);
  EXPECT_EQ(zOf(0), 1);
  EXPECT_EQ(zOf(1), 2);
  EXPECT_EQ(zOf(2), 4);
  EXPECT_EQ(shiftOf(2), 4);
  EXPECT_EQ(batchObjectPointCount(2), 30);
}

TEST_F(BatchObjectsTest, FileCoordinatesUndoThePlacement) {
  makeClouds({4, 4});
  vtkSmartPointer<vtkPolyData> file = objectPointsInFileCoordinates(1);
  ASSERT_TRUE(file);
  double p[3];
  file->GetPoint(1, p);
  EXPECT_DOUBLE_EQ(p[0], 1.0);  // grid point (1, 0, 1) was stored shifted by x + 1
  EXPECT_DOUBLE_EQ(p[2], 1.0);
  // An index outside the list, on either side, gives a null pointer.
  EXPECT_FALSE(objectPointsInFileCoordinates(2));
  EXPECT_FALSE(objectPointsInFileCoordinates(-1));
}

TEST_F(BatchObjectsTest, ImportCommandsAskTheChooserWithTheirFiltersAndTitles) {
  const std::string a = testsupport::writeTestFile("a.xyz", xyzText(gridPoints(4)));
  platform::FileChooserResult answer;
  answer.ok = true;
  answer.files = {a};
  // The answers are used up in order: the first command gets the file, the second a default
  // result, which counts as cancelled.
  platform::testing::script().chooserAnswers = {answer, platform::FileChooserResult{}};
  batchImportPointCloudsCb(nullptr, nullptr);
  EXPECT_EQ(gObjectPipelineCount, 1);
  batchImportMeshesCb(nullptr, nullptr);  // cancelled: nothing changes
  EXPECT_EQ(gObjectPipelineCount, 1);
  EXPECT_EQ(gVertexCount, 4);
  const auto& requests = platform::testing::chooserRequests();
  // The cancelled command is recorded too, so its title and filter can be checked although it
  // imported nothing.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].title, "Open Point Cloud File");
  EXPECT_EQ(requests[0].filter, kBatchPointCloudFilter);
  EXPECT_EQ(requests[0].kind, platform::ChooserKind::OpenMulti);
  EXPECT_EQ(requests[1].title, "Open 3D Mesh File");
  EXPECT_EQ(requests[1].filter, kBatchMeshFilter);
}

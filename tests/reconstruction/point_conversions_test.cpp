// Point conversions: arrays, VTK poly data and PCL clouds round trips, the resize rule of
// clouds, empty inputs, and PCL polygon meshes (any field order, extra and bad tables).
#include "reconstruction/point_conversions.h"

#include "tests/support/test_support.h"

#include <pcl/PolygonMesh.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::ModelTest;

// Four points let one set serve several checks: they fill a 2 x 2 cloud exactly and give
// triangleSoup() one triangle with a point left over. Values such as 0.1f have no short binary
// form, so exact comparisons would show any rounding on the way.
const std::vector<Vector3f> kPoints = {{1.5f, -2.25f, 3.0f}, {0.1f, 0.2f, 0.3f}, {-7.0f, 8.5f, 1e-3f},
                                       {100.0f, 0.0f, -0.5f}};

// push_back keeps the cloud unorganised, so the result has width equal to the point count and
// height 1.
PointCloudXYZ cloudOf(const std::vector<Vector3f>& pts) {
  PointCloudXYZ cloud;
  for (const Vector3f& p : pts) cloud.push_back(pcl::PointXYZ(p.x, p.y, p.z));
  return cloud;
}

// Reads the points alone and ignores width and height, so a test that cares about the cloud's
// shape must check those separately.
std::vector<Vector3f> pointsOfCloud(const PointCloudXYZ& cloud) {
  std::vector<Vector3f> out;
  for (const pcl::PointXYZ& p : cloud) out.emplace_back(p.x, p.y, p.z);
  return out;
}

// VTK hands coordinates out as doubles. A float widened to double and narrowed again is unchanged,
// so results can be compared with == against the float input.
std::vector<Vector3f> pointsOfPolyData(vtkPolyData* pd) {
  std::vector<Vector3f> out;
  for (vtkIdType i = 0; i < pd->GetNumberOfPoints(); ++i) {
    double p[3];
    pd->GetPoint(i, p);
    out.emplace_back(float(p[0]), float(p[1]), float(p[2]));
  }
  return out;
}

// A poly data with the given points, one triangle per three points and per-point colours.
vtkSmartPointer<vtkPolyData> triangleSoup(const std::vector<Vector3f>& pts) {
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& p : pts) points->InsertNextPoint(p.x, p.y, p.z);
  pd->SetPoints(points);
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  // Points left over after the last full triple stay in the poly data without a cell: 4 points
  // give the triangle 0, 1, 2 and 6 points give two triangles. The cast keeps the comparison
  // signed.
  for (vtkIdType i = 0; i + 2 < vtkIdType(pts.size()); i += 3) {
    const vtkIdType ids[3] = {i, i + 1, i + 2};
    polys->InsertNextCell(3, ids);
  }
  pd->SetPolys(polys);
  auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
  colours->SetName("Colors");
  colours->SetNumberOfComponents(3);
  // One colour tuple per point, as point data needs. The value is the same everywhere because the
  // tests look at whether the array is there, not at what it holds.
  for (std::size_t i = 0; i < pts.size(); ++i) colours->InsertNextTuple3(200, 10, 30);
  pd->GetPointData()->SetScalars(colours);
  return pd;
}

// ---------------------------------------------------------------------------------------
// Clouds, arrays and poly data

class PointConversions : public ModelTest {};

TEST_F(PointConversions, PointsSurviveEveryRoundTripExactly) {
  // array -> cloud -> array
  PointCloudXYZ cloud;
  arrayToPointCloud(cloud, kPoints.data(), int(kPoints.size()));
  ASSERT_EQ(cloud.size(), kPoints.size());
  EXPECT_EQ(cloud.width, kPoints.size());
  EXPECT_EQ(cloud.height, 1u);
  // Two spare slots holding 9, 9, 9 follow the room needed. The capacity passed below is 6 for a
  // cloud of 4, so the first spare slot shows whether the copy stops at the cloud's size rather
  // than at the capacity.
  std::vector<Vector3f> back(kPoints.size() + 2, Vector3f(9, 9, 9));
  int count = -1;
  EXPECT_TRUE(pointCloudToArray(cloud, back.data(), &count, int(back.size())));
  EXPECT_EQ(count, int(kPoints.size()));
  for (std::size_t i = 0; i < kPoints.size(); ++i) EXPECT_EQ(back[i], kPoints[i]) << "point " << i;
  EXPECT_EQ(back[kPoints.size()], Vector3f(9, 9, 9)) << "written past the cloud's points";

  // cloud -> poly data (points only) -> cloud
  vtkSmartPointer<vtkPolyData> pd;
  // pd is still null here, so the conversion has to create the poly data itself.
  pointCloudToPolyData(cloud, pd);
  ASSERT_TRUE(pd);
  EXPECT_EQ(pointsOfPolyData(pd), kPoints);
  EXPECT_EQ(pd->GetNumberOfCells(), 0);
  PointCloudXYZ again;
  polyDataToPointCloud(again, pd);
  EXPECT_EQ(pointsOfCloud(again), kPoints);
}

// The incoming four points keep width and height only if width x height is already 4. Otherwise
// the cloud becomes a single row: 4 x 2 holds 8, so it ends as 4 x 1.
TEST_F(PointConversions, CloudKeepsItsShapeOnlyWhenThePointCountFits) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::size_t points;
    std::uint32_t wantWidth, wantHeight;
  } cases[] = {
      {"organised 2 x 2 holding 4", 2, 2, 4, 2, 2},
      {"row of 3 growing to 4", 3, 1, 3, 4, 1},
      {"organised 4 x 2 shrinking to 4", 4, 2, 8, 4, 1},
      {"empty", 0, 0, 0, 4, 1},
  };
  auto polyData = triangleSoup(kPoints);
  for (const Case& c : cases) {
    // Each shape goes through both ways of filling a cloud, so the two conversions are held to the
    // same resize rule.
    for (int viaPolyData = 0; viaPolyData < 2; ++viaPolyData) {
      SCOPED_TRACE(std::string(c.name) + (viaPolyData ? " (from poly data)" : " (from array)"));
      PointCloudXYZ cloud;
      cloud.points.resize(c.points);
      // Resizing the points vector directly does not touch width and height, so they are set by
      // hand to build the starting shape.
      cloud.width = c.width;
      cloud.height = c.height;
      if (viaPolyData)
        polyDataToPointCloud(cloud, polyData);
      else
        arrayToPointCloud(cloud, kPoints.data(), int(kPoints.size()));
      EXPECT_EQ(pointsOfCloud(cloud), kPoints);
      EXPECT_EQ(cloud.width, c.wantWidth);
      EXPECT_EQ(cloud.height, c.wantHeight);
    }
  }
}

TEST_F(PointConversions, PointsToPolyDataDropsTheCellsAndKeepsThePointData) {
  // Six points make two triangles, and the second uses ids 3, 4 and 5. After the swap to four
  // points, ids 4 and 5 no longer exist, so a cell left behind would refer to missing points.
  auto pd = triangleSoup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}});
  auto* colours = pd->GetPointData()->GetScalars();
  ASSERT_EQ(pd->GetNumberOfPolys(), 2);
  pd->BuildLinks();  // a poly data that was already asked about its cells
  const PointCloudXYZ cloud = cloudOf(kPoints);
  pointsToPolyData(cloud, pd);
  EXPECT_EQ(pointsOfPolyData(pd), kPoints);
  EXPECT_EQ(pd->GetNumberOfCells(), 0);
  EXPECT_EQ(pd->GetNumberOfPolys(), 0);
  EXPECT_EQ(pd->GetPointData()->GetScalars(), colours) << "the colours must stay";
  // Asking about a point's cells must not find the old triangles.
  auto cells = vtkSmartPointer<vtkIdList>::New();
  // GetPointCells() relies on the links from points to cells, so they are built again from the
  // present cells. Point 0 was a corner of the first triangle; a stale link would give a count of
  // 1 instead of 0.
  pd->BuildLinks();
  pd->GetPointCells(0, cells);
  EXPECT_EQ(cells->GetNumberOfIds(), 0);
}

TEST_F(PointConversions, EmptyInputsLeaveEveryOutputAsItWas) {
  const PointCloudXYZ empty;
  const std::vector<Vector3f> before = {{4, 5, 6}};

  vtkSmartPointer<vtkPolyData> held = triangleSoup(kPoints);
  // The raw address tells an untouched poly data from one replaced by an equal copy, which
  // comparing contents could not do.
  vtkPolyData* heldRaw = held;
  pointCloudToPolyData(empty, held);
  EXPECT_EQ(held.GetPointer(), heldRaw);
  EXPECT_EQ(held->GetNumberOfPolys(), 1);

  pointsToPolyData(empty, held);
  EXPECT_EQ(pointsOfPolyData(held), kPoints);
  EXPECT_EQ(held->GetNumberOfPolys(), 1);
  pointsToPolyData(cloudOf(kPoints), nullptr);  // no poly data: nothing to do, no crash

  std::vector<Vector3f> array = before;
  // 7 is a marker: a refused conversion must return false without writing the count, not even a 0.
  int count = 7;
  EXPECT_FALSE(pointCloudToArray(empty, array.data(), &count, 1));
  EXPECT_EQ(count, 7);
  EXPECT_EQ(array, before);

  struct ArrayCase {
    const char* name;
    const Vector3f* points;
    int count;
  } arrayCases[] = {{"count 0", kPoints.data(), 0}, {"negative count", kPoints.data(), -3}, {"no array", nullptr, 4}};
  for (const ArrayCase& c : arrayCases) {
    SCOPED_TRACE(c.name);
    // A fresh cloud for each case, so that a case which wrongly changes it cannot affect the next
    // one.
    PointCloudXYZ cloud = cloudOf(before);
    arrayToPointCloud(cloud, c.points, c.count);
    EXPECT_EQ(pointsOfCloud(cloud), before);
  }

  PointCloudXYZ cloud = cloudOf(before);
  // A new vtkPolyData has no points, which must count as empty input just as the null pointer
  // below does.
  polyDataToPointCloud(cloud, vtkSmartPointer<vtkPolyData>::New());
  EXPECT_EQ(pointsOfCloud(cloud), before);
  polyDataToPointCloud(cloud, nullptr);
  EXPECT_EQ(pointsOfCloud(cloud), before);
}

// The array is one slot short, 3 for 4 points. The refusal is all or nothing: the three points
// that would fit are not copied, and the count keeps its old value.
TEST_F(PointConversions, CloudLargerThanTheArrayIsRefusedUntouched) {
  const PointCloudXYZ cloud = cloudOf(kPoints);
  std::vector<Vector3f> array(kPoints.size() - 1, Vector3f(9, 9, 9));
  int count = 2;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(pointCloudToArray(cloud, array.data(), &count, int(array.size())));
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count, 2);
  for (const Vector3f& v : array) EXPECT_EQ(v, Vector3f(9, 9, 9));
  EXPECT_NE(console.find("do not fit"), std::string::npos) << console;
  // The stated capacity of 100 exceeds the 4 points, so here and in the next call the null pointer
  // is the reason for refusal. The next call's array really has 3 slots, so a missing count must
  // be noticed before anything is copied.
  EXPECT_FALSE(pointCloudToArray(cloud, nullptr, &count, 100));
  EXPECT_FALSE(pointCloudToArray(cloud, array.data(), nullptr, 100));
  EXPECT_EQ(count, 2);
}

// ---------------------------------------------------------------------------------------
// Polygon meshes

struct Field {
  const char* name;
  // Bytes from the start of a point's record, not from the start of the table.
  std::uint32_t offset;
  std::uint8_t datatype;
};

// A point table of the fields, point step and point count; values are written with put().
struct MeshBuilder {
  pcl::PolygonMesh mesh;
  // Builds one tightly packed row. Field offsets are taken as given and not checked against the
  // step, which lets tests describe broken tables.
  MeshBuilder(const std::vector<Field>& fields, std::uint32_t step, std::uint32_t points) {
    for (const Field& f : fields) {
      pcl::PCLPointField field;
      field.name = f.name;
      field.offset = f.offset;
      field.datatype = f.datatype;
      field.count = 1;
      mesh.cloud.fields.push_back(field);
    }
    mesh.cloud.point_step = step;
    mesh.cloud.width = points;
    mesh.cloud.height = 1;
    mesh.cloud.row_step = step * points;
    // Widening before the multiplication keeps the size out of 32-bit arithmetic. The zero fill
    // matters too: a field never written with put() reads as 0, and one of the mesh variants
    // depends on that.
    mesh.cloud.data.assign(std::size_t(step) * points, 0);
  }
  template <typename T>
  void put(std::uint32_t point, std::uint32_t offset, T value) {
    // The type of the argument decides how many bytes are written, so 0.1 fills a FLOAT64 field
    // and 0.1f a FLOAT32 one. Nothing checks the range: offset plus size must stay within the
    // point step. Point 2, offset 24, step 48 lands at byte 120.
    std::memcpy(mesh.cloud.data.data() + std::size_t(point) * mesh.cloud.point_step + offset, &value, sizeof value);
  }
  // Ids are stored unchecked, so tests can name points that do not exist, negative ones included.
  void polygon(std::vector<pcl::index_t> ids) {
    pcl::Vertices v;
    v.vertices.assign(ids.begin(), ids.end());
    mesh.polygons.push_back(v);
  }
};

constexpr std::uint8_t kF32 = pcl::PCLPointField::FLOAT32;
constexpr std::uint8_t kF64 = pcl::PCLPointField::FLOAT64;
constexpr std::uint8_t kU32 = pcl::PCLPointField::UINT32;

// Five points in a 48-byte table whose fields come in an unusual order with extra ones:
// intensity 0, normal_z 4, rgba 8, z 12, curvature 16, x 20, rgb 24, normal_x 28, y 32,
// normal_y 36, label 40.
MeshBuilder shuffledMesh() {
  // The tests below edit fields by their index in this list (1 normal_z, 2 rgba, 5 x, 6 rgb, 8 y,
  // 9 normal_y, 10 label), so reordering it changes what those cases test. The last field ends at
  // byte 44, leaving 4 bytes of padding in each record.
  MeshBuilder b({{"intensity", 0, kF32},
                 {"normal_z", 4, kF32},
                 {"rgba", 8, kU32},
                 {"z", 12, kF32},
                 {"curvature", 16, kF32},
                 {"x", 20, kF32},
                 {"rgb", 24, kF32},
                 {"normal_x", 28, kF32},
                 {"y", 32, kF32},
                 {"normal_y", 36, kF32},
                 {"label", 40, kU32}},
                48, 5);
  // Point i lies at (i + 0.5, -i, 2i) with the normal (0, 0.6, 0.8). The extra fields get values
  // that differ from these, such as 77 and 123, so reading the wrong field shows up in the result.
  for (std::uint32_t i = 0; i < 5; ++i) {
    b.put(i, 0, 77.0f);
    b.put(i, 20, float(i) + 0.5f);
    b.put(i, 32, -float(i));
    b.put(i, 12, 2.0f * float(i));
    b.put(i, 28, 0.0f);
    b.put(i, 36, 0.6f);
    b.put(i, 4, 0.8f);
    b.put(i, 24, std::uint32_t(0xFF102030u + i));  // packed rgb in a float field
    // A different colour from the one in "rgb", so the result tells which of the two fields was
    // read.
    b.put(i, 8, std::uint32_t(0x00AABBCCu));
    b.put(i, 16, 123.0f);
  }
  // A quad and a triangle, so a conversion that assumed three corners per polygon would fail.
  b.polygon({0, 1, 2, 3});
  b.polygon({4, 3, 1});
  return b;
}

TEST_F(PointConversions, MeshFieldsAreFoundByNameInAnyOrder) {
  MeshBuilder b = shuffledMesh();
  vtkSmartPointer<vtkPolyData> out;
  ASSERT_EQ(polygonMeshToPolyData(b.mesh, out), 5);
  ASSERT_TRUE(out);
  for (int i = 0; i < 5; ++i) {
    double p[3];
    out->GetPoint(i, p);
    // Exact comparison is fine: halves and small whole numbers are exact in both float and double,
    // and the -0.0 stored as y of point 0 equals 0.
    EXPECT_EQ(p[0], i + 0.5);
    EXPECT_EQ(p[1], -i);
    EXPECT_EQ(p[2], 2.0 * i);
  }
  // Polygons keep their size and vertex order.
  ASSERT_EQ(out->GetNumberOfPolys(), 2);
  auto ids = vtkSmartPointer<vtkIdList>::New();
  out->GetCellPoints(0, ids);
  ASSERT_EQ(ids->GetNumberOfIds(), 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ids->GetId(k), k);
  out->GetCellPoints(1, ids);
  ASSERT_EQ(ids->GetNumberOfIds(), 3);
  EXPECT_EQ(ids->GetId(0), 4);
  EXPECT_EQ(ids->GetId(2), 1);
  // Colours from "rgb" (not "rgba"), red in bits 16-23.
  auto* colours = vtkUnsignedCharArray::SafeDownCast(out->GetPointData()->GetScalars());
  ASSERT_NE(colours, nullptr);
  EXPECT_STREQ(colours->GetName(), "Colors");
  ASSERT_EQ(colours->GetNumberOfComponents(), 3);
  // GetValue() takes a flat index, so 3 * 2 + k is component k of point 2. Its packed colour is
  // 0xFF102030 + 2 = 0xFF102032, which gives 0x10, 0x20 and 0x32; only the blue byte varies with
  // the point.
  EXPECT_EQ(colours->GetValue(3 * 2 + 0), 0x10);
  EXPECT_EQ(colours->GetValue(3 * 2 + 1), 0x20);
  EXPECT_EQ(colours->GetValue(3 * 2 + 2), 0x32);
  // Normals from the three normal fields.
  vtkDataArray* normals = out->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  const double* n = normals->GetTuple3(4);
  EXPECT_FLOAT_EQ(float(n[0]), 0.0f);
  EXPECT_FLOAT_EQ(float(n[1]), 0.6f);
  EXPECT_FLOAT_EQ(float(n[2]), 0.8f);
}

TEST_F(PointConversions, MeshVariantsGiveTheAttributesTheirFieldsAllow) {
  struct Case {
    const char* name;
    // Changes a fresh shuffledMesh() before conversion, finding fields by their index in that
    // mesh's list.
    void (*edit)(MeshBuilder&);
    int points;
    bool polys, colours, normals;
    // The x of point 0 shows which field supplied the coordinates: 0.5 from the real "x", 77 if
    // the renamed "intensity" won, 0 from the renamed "label".
    double firstX;
  } cases[] = {
      {"no polygons: points only", [](MeshBuilder& b) { b.mesh.polygons.clear(); }, 5, false, true, true, 0.5},
      {"two of three normal fields", [](MeshBuilder& b) { b.mesh.cloud.fields[9].name = "nothing"; }, 5, true,
       true, false, 0.5},
      {"rgba alone gives the colours",
       [](MeshBuilder& b) { b.mesh.cloud.fields[6].name = "rgb_not"; }, 5, true, true, true, 0.5},
      {"no colour field", [](MeshBuilder& b) { b.mesh.cloud.fields[6].name = b.mesh.cloud.fields[2].name = "c"; },
       5, true, false, true, 0.5},
      {"an earlier field of the same name loses", [](MeshBuilder& b) { b.mesh.cloud.fields[0].name = "x"; }, 5, true,
       true, true, 0.5},
      {"a later field of the same name wins",
       [](MeshBuilder& b) {
         b.mesh.cloud.fields[10].name = "x";  // "label", all zero
         // The type is changed along with the name so that the field is a valid float coordinate
         // and the case tests the choice between equal names alone. All-zero bytes read as 0.0f.
         b.mesh.cloud.fields[10].datatype = kF32;
       },
       5, true, true, true, 0.0},
      {"no y field: no points", [](MeshBuilder& b) { b.mesh.cloud.fields[8].name = "Y"; }, 0, false, false, false,
       0},
      {"height 0: no points", [](MeshBuilder& b) { b.mesh.cloud.height = 0; }, 0, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshBuilder b = shuffledMesh();
    c.edit(b);
    vtkSmartPointer<vtkPolyData> out;
    // Some variants may print a message. It is captured and dropped because this test checks the
    // resulting data only.
    testing::internal::CaptureStdout();
    const int result = polygonMeshToPolyData(b.mesh, out);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(out);
    EXPECT_EQ(result, c.points);
    EXPECT_EQ(out->GetNumberOfPoints(), c.points);
    EXPECT_EQ(out->GetNumberOfPolys() > 0, c.polys);
    EXPECT_EQ(out->GetPointData()->GetScalars() != nullptr, c.colours);
    EXPECT_EQ(out->GetPointData()->GetNormals() != nullptr, c.normals);
    // Cases without points have no point 0 to ask for.
    if (c.points > 0) {
      EXPECT_EQ(out->GetPoint(0)[0], c.firstX);
    }
    // Picks the one case with colours whose name contains "rgba", so renaming that case would
    // silently skip this check. 0x00AABBCC unpacks to red 0xAA and blue 0xCC.
    if (c.colours && std::string(c.name).find("rgba") != std::string::npos) {
      auto* colours = vtkUnsignedCharArray::SafeDownCast(out->GetPointData()->GetScalars());
      EXPECT_EQ(colours->GetValue(0), 0xAA);
      EXPECT_EQ(colours->GetValue(2), 0xCC);
    }
  }
}

// The first two values expose a detour through float: near 1.2 million floats lie 0.125 apart, so
// -1234567.891 could not survive, and 0.1f differs from 0.1 far beyond the tolerance of
// EXPECT_DOUBLE_EQ. The second point is never written and still counts, as zeros.
TEST_F(PointConversions, DoubleCoordinatesAreReadAsDoubles) {
  MeshBuilder b({{"z", 0, kF64}, {"y", 8, kF64}, {"x", 16, kF64}}, 24, 2);
  b.put(0, 16, 0.1);
  b.put(0, 8, -1234567.891);
  b.put(0, 0, 1e10);
  vtkSmartPointer<vtkPolyData> out;
  ASSERT_EQ(polygonMeshToPolyData(b.mesh, out), 2);
  const double* p = out->GetPoint(0);
  EXPECT_DOUBLE_EQ(p[0], 0.1);
  EXPECT_DOUBLE_EQ(p[1], -1234567.891);
  EXPECT_DOUBLE_EQ(p[2], 1e10);
}

TEST_F(PointConversions, MalformedMeshTablesGiveNoPointsInsteadOfReadingPastTheData) {
  struct Case {
    const char* name;
    void (*edit)(MeshBuilder&);
    // A piece of the expected message, which shows that the table was refused for the intended
    // reason and not by another check.
    const char* console;
  } cases[] = {
      {"data shorter than the points", [](MeshBuilder& b) { b.mesh.cloud.data.resize(4 * 48 + 10); }, "holds"},
      {"no data at all", [](MeshBuilder& b) { b.mesh.cloud.data.clear(); }, "holds"},
      {"hostile point count", [](MeshBuilder& b) { b.mesh.cloud.width = b.mesh.cloud.height = 0xFFFFFFFFu; },
       "claims"},
      {"x lies past the point step", [](MeshBuilder& b) { b.mesh.cloud.fields[5].offset = 46; }, "outside"},
      {"normal lies past the point step", [](MeshBuilder& b) { b.mesh.cloud.fields[1].offset = 1000; }, "outside"},
      {"point step 0", [](MeshBuilder& b) { b.mesh.cloud.point_step = 0; }, "outside"},
  };
  // The numbers behind the cases: five points need 240 bytes but 4 * 48 + 10 = 202 remain, cutting
  // the fifth record short. A 4-byte x at offset 46 would end at 50, past the step of 48. The huge
  // width times height would wrap to 1 in 32-bit arithmetic and look like a harmless count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshBuilder b = shuffledMesh();
    c.edit(b);
    // Starts with points, a triangle and colours, so an empty result proves that the old content
    // was replaced. This differs from the cloud and array conversions, which leave their output
    // alone when the input is empty.
    vtkSmartPointer<vtkPolyData> out = triangleSoup(kPoints);
    vtkPolyData* previous = out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(polygonMeshToPolyData(b.mesh, out), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(out);
    EXPECT_NE(out.GetPointer(), previous) << "the output is replaced";
    EXPECT_EQ(out->GetNumberOfPoints(), 0);
    EXPECT_EQ(out->GetNumberOfCells(), 0);
    EXPECT_NE(console.find(c.console), std::string::npos) << console;
  }
}

// One bad id drops its whole polygon, but neither the points nor the other polygons. Valid ids are
// 0 to 4; of five polygons two are bad, leaving three.
TEST_F(PointConversions, PolygonsNamingMissingPointsAreLeftOut) {
  MeshBuilder b = shuffledMesh();
  b.polygon({0, 5, 1});           // 5 is one past the last point
  b.polygon({2, -1, 3});  // negative
  // A good polygon after the bad ones shows that the conversion goes on past them. It moves up to
  // become cell 2 in the output.
  b.polygon({2, 3, 4});
  vtkSmartPointer<vtkPolyData> out;
  testing::internal::CaptureStdout();
  ASSERT_EQ(polygonMeshToPolyData(b.mesh, out), 5);
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_EQ(out->GetNumberOfPolys(), 3);
  auto ids = vtkSmartPointer<vtkIdList>::New();
  out->GetCellPoints(2, ids);
  ASSERT_EQ(ids->GetNumberOfIds(), 3);
  EXPECT_EQ(ids->GetId(0), 2);
  EXPECT_EQ(ids->GetId(2), 4);
  EXPECT_NE(console.find("2 of the mesh's 5 polygons"), std::string::npos) << console;
}

// A default mesh has no fields, data or polygons. The output is still set, to an empty poly data,
// and the triangle and colours it held before must be gone.
TEST_F(PointConversions, EmptyMeshGivesAnEmptyPolyData) {
  const pcl::PolygonMesh empty;
  vtkSmartPointer<vtkPolyData> out = triangleSoup(kPoints);
  EXPECT_EQ(polygonMeshToPolyData(empty, out), 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->GetNumberOfPoints(), 0);
  EXPECT_EQ(out->GetNumberOfPolys(), 0);
  EXPECT_EQ(out->GetPointData()->GetScalars(), nullptr);
}

}  // namespace

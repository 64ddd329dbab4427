// Point conversions between the model's arrays, VTK poly data and PCL clouds and meshes.
// This file is the one place that includes PCL's cloud and mesh headers for them.
#include "reconstruction/point_conversions.h"

#include "core/alloc_errors.h"
#include "core/console.h"

#include <pcl/PolygonMesh.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

namespace {

// What the conversions do when an allocation (of the cloud or a VTK array) fails.
void reportConversionFailure(const std::exception& e) {
  consoleLine("%s", e.what());
  reportProcessingError(0);
}

// The fields of a mesh's point table the conversion reads, by index into its field list
// (-1: absent).
enum MeshField { kX, kY, kZ, kRgb, kRgba, kNormalX, kNormalY, kNormalZ, kMeshFieldCount };
// Must stay in the order of MeshField, since the enum value is the index into this table.
constexpr const char* kMeshFieldNames[kMeshFieldCount] = {"x", "y", "z", "rgb", "rgba", "normal_x", "normal_y",
                                                          "normal_z"};

// Holds positions in the table's field list, so it is valid only for the table it was made from.
// Check has() before using an entry as an index.
struct MeshFieldIndex {
  int of[kMeshFieldCount];
  bool has(MeshField f) const { return of[f] >= 0; }
};

// Notes the field of each name; a later field of the same name wins.
MeshFieldIndex findMeshFields(const pcl::PCLPointCloud2& table) {
  MeshFieldIndex index;
  for (int& i : index.of) i = -1;
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    for (int f = 0; f < kMeshFieldCount; ++f) {
      if (table.fields[i].name == kMeshFieldNames[f]) {
        index.of[f] = static_cast<int>(i);
        // Leaves just the inner loop over known names; the scan goes on to the next field of the
        // table.
        break;
      }
    }
  }
  return index;
}

// Bytes one value of the field takes: coordinates and normals stored as doubles are read
// as doubles, every other field as 32 bits.
std::size_t fieldBytes(const pcl::PCLPointField& field) {
  // Both the bounds check and the readers depend on this width, so a new field type has to be
  // added here and in readReal together.
  return field.datatype == pcl::PCLPointField::FLOAT64 ? 8 : 4;
}

// The bytes are copied out because a field's offset need not be aligned for a float or double, and
// a direct cast would need that.
double readReal(const std::uint8_t* point, const pcl::PCLPointField& field) {
  if (field.datatype == pcl::PCLPointField::FLOAT64) {
    double d;
    std::memcpy(&d, point + field.offset, sizeof d);
    return d;
  }
  float f;
  std::memcpy(&f, point + field.offset, sizeof f);
  return f;
}

// Takes the bits as they are. PCL may declare a packed colour as a float, and converting its value
// to an integer would destroy the channels.
std::uint32_t readPacked(const std::uint8_t* point, const pcl::PCLPointField& field) {
  std::uint32_t v;
  std::memcpy(&v, point + field.offset, sizeof v);
  return v;
}

// Empty when the table can be read: every field used lies inside a point and the data
// holds all the points. Otherwise why not.
std::string pointTableProblem(const pcl::PCLPointCloud2& table, const MeshFieldIndex& index, std::uint64_t points) {
  // Fields the conversion does not read are not checked, so an odd extra field does not refuse the
  // mesh.
  for (int f = 0; f < kMeshFieldCount; ++f) {
    if (!index.has(static_cast<MeshField>(f))) continue;
    const pcl::PCLPointField& field = table.fields[index.of[f]];
    // Added in 64 bits so a large offset cannot wrap. In a 16-byte point, a 4-byte field at offset
    // 12 ends at 16 and fits; an 8-byte one ends at 20 and does not.
    if (std::uint64_t(field.offset) + fieldBytes(field) > table.point_step)
      return std::string("its field \"") + field.name + "\" lies outside a point of " +
             std::to_string(table.point_step) + " bytes";
  }
  // The count is returned as an int. This limit also keeps the product in the next test within 64
  // bits, so the order of the two tests matters.
  if (points > std::uint64_t(std::numeric_limits<int>::max()))
    return "it claims " + std::to_string(points) + " points";
  if (points * table.point_step > table.data.size())
    return "it claims " + std::to_string(points) + " points of " + std::to_string(table.point_step) +
           " bytes but holds " + std::to_string(table.data.size()) + " bytes";
  return {};
}

// Returns 0 with out untouched when the table is refused. Exceptions pass to
// polygonMeshToPolyData, which catches them.
int fillPolyDataFromMesh(const pcl::PolygonMesh& mesh, vtkPolyData* out) {
  const pcl::PCLPointCloud2& table = mesh.cloud;
  const MeshFieldIndex index = findMeshFields(table);
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
  std::uint64_t count = std::uint64_t(table.width) * table.height;
  // Without all three coordinates there are no points, so every polygon that names a vertex is
  // dropped below.
  if (!index.has(kX) || !index.has(kY) || !index.has(kZ)) count = 0;
  if (count > 0) {
    const std::string problem = pointTableProblem(table, index, count);
    if (!problem.empty()) {
      consoleLine("The mesh was not converted: %s.", problem.c_str());
      return 0;
    }
  }
  const vtkIdType n = static_cast<vtkIdType>(count);
  // Points lie point_step bytes apart from the start of the data: with 16-byte points, point 3
  // begins at byte 48.
  auto pointAt = [&](vtkIdType i) { return table.data.data() + std::size_t(i) * table.point_step; };

  auto points = vtkSmartPointer<vtkPoints>::New();
  // Also guards the lookups below, whose index is -1 when a coordinate field is absent.
  if (n > 0) {
    const pcl::PCLPointField& fx = table.fields[index.of[kX]];
    const pcl::PCLPointField& fy = table.fields[index.of[kY]];
    const pcl::PCLPointField& fz = table.fields[index.of[kZ]];
    // Coordinates stored as doubles keep their precision.
    for (const pcl::PCLPointField* f : {&fx, &fy, &fz})
      if (f->datatype == pcl::PCLPointField::FLOAT64) points->SetDataTypeToDouble();
    // Sized after the type is chosen, because changing the type of a vtkPoints discards its
    // storage.
    points->SetNumberOfPoints(n);
    for (vtkIdType i = 0; i < n; ++i) {
      const std::uint8_t* p = pointAt(i);
      points->SetPoint(i, readReal(p, fx), readReal(p, fy), readReal(p, fz));
    }
  }

  auto polys = vtkSmartPointer<vtkCellArray>::New();
  std::size_t dropped = 0;
  for (const pcl::Vertices& polygon : mesh.polygons) {
    bool inside = true;
    // Compared as vtkIdType, so the test holds whether PCL's index type is signed or unsigned: a
    // negative index and one past the end both fail.
    for (auto v : polygon.vertices) inside = inside && vtkIdType(v) >= 0 && vtkIdType(v) < n;
    if (!inside) {
      ++dropped;
      continue;
    }
    polys->InsertNextCell(static_cast<vtkIdType>(polygon.vertices.size()));
    for (auto v : polygon.vertices) polys->InsertCellPoint(static_cast<vtkIdType>(v));
  }
  if (dropped > 0)
    consoleLine("%zu of the mesh's %zu polygons name points it does not have and were left out.", dropped,
                mesh.polygons.size());

  // Stays -1 when neither field is present, and then no colours are made.
  const int colourField = index.has(kRgb) ? index.of[kRgb] : index.of[kRgba];
  vtkSmartPointer<vtkUnsignedCharArray> colours;
  if (colourField >= 0 && n > 0) {
    const pcl::PCLPointField& field = table.fields[colourField];
    colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
    colours->SetName("Colors");
    colours->SetNumberOfComponents(3);
    colours->SetNumberOfTuples(n);
    for (vtkIdType i = 0; i < n; ++i) {
      // 0x00FF8000 gives red 255, green 128 and blue 0. The top byte is not copied, even from
      // "rgba".
      const std::uint32_t packed = readPacked(pointAt(i), field);
      colours->SetTypedComponent(i, 0, static_cast<unsigned char>((packed >> 16) & 0xFF));
      colours->SetTypedComponent(i, 1, static_cast<unsigned char>((packed >> 8) & 0xFF));
      colours->SetTypedComponent(i, 2, static_cast<unsigned char>(packed & 0xFF));
    }
  }

  vtkSmartPointer<vtkFloatArray> normals;
  if (index.has(kNormalX) && index.has(kNormalY) && index.has(kNormalZ) && n > 0) {
    const pcl::PCLPointField& nx = table.fields[index.of[kNormalX]];
    const pcl::PCLPointField& ny = table.fields[index.of[kNormalY]];
    const pcl::PCLPointField& nz = table.fields[index.of[kNormalZ]];
    normals = vtkSmartPointer<vtkFloatArray>::New();
    normals->SetNumberOfComponents(3);
    normals->SetNumberOfTuples(n);
    for (vtkIdType i = 0; i < n; ++i) {
      const std::uint8_t* p = pointAt(i);
      // Normals are narrowed to float even when stored as doubles, unlike the coordinates.
      normals->SetTypedComponent(i, 0, static_cast<float>(readReal(p, nx)));
      normals->SetTypedComponent(i, 1, static_cast<float>(readReal(p, ny)));
      normals->SetTypedComponent(i, 2, static_cast<float>(readReal(p, nz)));
    }
  }

  // Everything is built: only now does the output take it.
  out->SetPoints(points);
  if (polys->GetNumberOfCells() > 0) out->SetPolys(polys);
  if (colours) out->GetPointData()->SetScalars(colours);
  if (normals) out->GetPointData()->SetNormals(normals);
  return static_cast<int>(out->GetNumberOfPoints());
}

// New points holding the cloud's coordinates (widened to double).
vtkSmartPointer<vtkPoints> pointsOfCloud(const PointCloudXYZ& cloud) {
  // A vtkPoints made this way stores floats by default, which is the cloud's own precision.
  auto points = vtkSmartPointer<vtkPoints>::New();
  // Sized first, because SetPoint writes into existing storage and does not grow it.
  points->SetNumberOfPoints(static_cast<vtkIdType>(cloud.size()));
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    const pcl::PointXYZ& p = cloud[i];
    points->SetPoint(static_cast<vtkIdType>(i), p.x, p.y, p.z);
  }
  return points;
}

}  // namespace

// The caller gets a fresh poly data even when 0 is returned, so whatever output held before is let
// go in every case.
int polygonMeshToPolyData(const pcl::PolygonMesh& mesh, vtkSmartPointer<vtkPolyData>& output) {
  try {
    output = vtkSmartPointer<vtkPolyData>::New();
    return fillPolyDataFromMesh(mesh, output);
  } catch (const std::exception& e) {
    // No half-built poly data is handed back.
    output = vtkSmartPointer<vtkPolyData>::New();
    reportConversionFailure(e);
    return 0;
  }
}

// An early return leaves the cloud's old points in place, so a reused cloud must be cleared first,
// as downsampleInto and outlierRemovalInto do.
void polyDataToPointCloud(PointCloudXYZ& cloud, vtkPolyData* polyData) {
  if (!polyData || polyData->GetNumberOfPoints() <= 0) return;
  try {
    const vtkIdType n = polyData->GetNumberOfPoints();
    cloud.resize(static_cast<std::size_t>(n));
    for (vtkIdType i = 0; i < n; ++i) {
      double p[3];
      polyData->GetPoint(i, p);
      cloud[static_cast<std::size_t>(i)].x = static_cast<float>(p[0]);
      cloud[static_cast<std::size_t>(i)].y = static_cast<float>(p[1]);
      cloud[static_cast<std::size_t>(i)].z = static_cast<float>(p[2]);
    }
  } catch (const std::exception& e) {
    reportConversionFailure(e);
  }
}

void pointCloudToPolyData(const PointCloudXYZ& cloud, vtkSmartPointer<vtkPolyData>& output) {
  if (cloud.empty()) return;
  try {
    auto polyData = vtkSmartPointer<vtkPolyData>::New();
    polyData->SetPoints(pointsOfCloud(cloud));
    // Assigned last, so a failure while making the points leaves the caller's previous output in
    // place.
    output = polyData;
  } catch (const std::exception& e) {
    reportConversionFailure(e);
  }
}

// Changes the caller's object in place, so others holding it see the new points. Point data is
// kept even if the count changes; replaceObjectPoints clears it afterwards.
void pointsToPolyData(const PointCloudXYZ& cloud, vtkPolyData* polyData) {
  if (cloud.empty() || !polyData) return;
  try {
    // The points are made before the poly data is touched, so a failure leaves it whole.
    vtkSmartPointer<vtkPoints> points = pointsOfCloud(cloud);
    for (vtkCellArray* cells : {polyData->GetVerts(), polyData->GetLines(), polyData->GetPolys(),
                                polyData->GetStrips()})
      if (cells) cells->Reset();
    // The poly data's cell links and cell table describe the old cells: drop them too.
    polyData->DeleteCells();
    polyData->SetPoints(points);
    polyData->Modified();
  } catch (const std::exception& e) {
    reportConversionFailure(e);
  }
}

void arrayToPointCloud(PointCloudXYZ& cloud, const Vector3f* points, int count) {
  // A negative count must stop here, as the cast to size_t below would turn it into an enormous
  // size.
  if (count <= 0 || !points) return;
  try {
    cloud.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      cloud[static_cast<std::size_t>(i)].x = points[i].x;
      cloud[static_cast<std::size_t>(i)].y = points[i].y;
      cloud[static_cast<std::size_t>(i)].z = points[i].z;
    }
  } catch (const std::exception& e) {
    reportConversionFailure(e);
  }
}

bool pointCloudToArray(const PointCloudXYZ& cloud, Vector3f* points, int* count, int capacity) {
  // An empty cloud gives false without a message, so filterPointCloud tests for an empty result
  // before calling.
  if (cloud.empty() || !points || !count) return false;
  // The sign is tested first, since a negative capacity cast to size_t would accept any cloud. A
  // capacity of 100 takes 100 points and refuses 101.
  if (capacity < 0 || cloud.size() > static_cast<std::size_t>(capacity)) {
    consoleLine("%zu cloud points do not fit an array of %d points; none were copied.", cloud.size(), capacity);
    return false;
  }
  for (std::size_t i = 0; i < cloud.size(); ++i) points[i] = Vector3f(cloud[i].x, cloud[i].y, cloud[i].z);
  *count = static_cast<int>(cloud.size());
  return true;
}

// Points between the model's arrays (Vector3f, as in gVertices), VTK poly data and PCL
// clouds, and PCL polygon meshes into poly data. Stateless: every argument belongs to the
// caller. No globals are read or written; a caught allocation failure prints its text and
// shows the processing-error box.
#pragma once

#include "core/types.h"

#include <vtkSmartPointer.h>

class vtkPolyData;

namespace pcl {
struct PointXYZ;
template <typename PointT>
class PointCloud;
struct PolygonMesh;
}  // namespace pcl

using PointCloudXYZ = pcl::PointCloud<pcl::PointXYZ>;

// Replaces output by a new poly data holding the mesh's points (fields "x", "y", "z" in any
// order, 32- or 64-bit floats), its polygons, the colours of its "rgb" (preferred) or "rgba"
// field as the active scalars "Colors", and its normals when all of "normal_x/y/z" are
// present. A point table that does not hold width x height points of its point step, or
// whose fields lie outside a point, gives an empty poly data; polygons that name a point the
// table does not have are left out (both said on the console). Returns the number of points.
int polygonMeshToPolyData(const pcl::PolygonMesh& mesh, vtkSmartPointer<vtkPolyData>& output);

// Resizes the cloud to the poly data's points and copies them (narrowed to float). Nothing
// when the poly data is null or has no points.
void polyDataToPointCloud(PointCloudXYZ& cloud, vtkPolyData* polyData);

// Replaces output by a new poly data holding the cloud's points and no cells. Nothing (the
// output keeps what it held) when the cloud is empty.
void pointCloudToPolyData(const PointCloudXYZ& cloud, vtkSmartPointer<vtkPolyData>& output);

// Gives polyData the cloud's points in place of its own and empties its vertex, line,
// polygon and strip cells; its point data stays. Nothing when the cloud is empty or
// polyData is null.
void pointsToPolyData(const PointCloudXYZ& cloud, vtkPolyData* polyData);

// Resizes the cloud to count points and copies them. Nothing when count is 0 or less or
// points is null.
void arrayToPointCloud(PointCloudXYZ& cloud, const Vector3f* points, int count);

// Writes the cloud's points into points[0 .. size) and their number into *count. The array
// holds capacity points; when the cloud has more (or none, or points/count is null) nothing
// is written, *count keeps its value and the result is false.
bool pointCloudToArray(const PointCloudXYZ& cloud, Vector3f* points, int* count, int capacity);

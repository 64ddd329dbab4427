// Removal of triangles: the one deletion routine every removal goes through, the selection
// rules of the Data Reduction items (area, edge length, orientation, index), the fast mesh
// filter rule, the search for triangles that use given vertices and the removal of points
// no triangle uses. Reads and writes the model (gVertices, gTriangles, gVertexColors and
// the other per-vertex arrays, the counts), gPickedTriangleCount and gRemovedDuplicateCount.
#pragma once

#include "core/types.h"

#include <vector>

class Fl_Widget;
class vtkPolyData;

// Removes the listed triangles from the arrays in place; the survivors keep their order.
// Ids outside 0 .. triangleCount-1 and repeated ids are ignored. With clean, exactly
// coincident points are merged, points that no remaining triangle uses are dropped, the
// points are renumbered by their first use in triangle order and triangles that collapsed
// are dropped; without it the points stay as they are. colors (may be null) follows the
// points. Returns 1 when triangles were removed and the out counts written; 0 when nothing
// was selected (arrays and out counts untouched).
int deleteTrianglesByIds(Vector3f* positions, int* triangles, ColorRGBA* colors, int vertexCount, int triangleCount,
                         const int* ids, int idCount, bool clean, int* outVertexCount, int* outTriangleCount);

// The same on the model: every per-vertex array of the model follows its point, the
// counts are updated, rings and adjacency are marked stale, normals and bounds are
// recomputed and the view is told. Returns 1 when the model changed.
int deleteModelTrianglesByIds(const std::vector<int>& ids);

// Model refresh after triangles or points were removed: rings, adjacency and border lines
// marked stale, face and vertex normals and the bounds recomputed, the view told that
// positions, triangles, normals and every per-vertex array changed.
void refreshModelAfterRemoval();

// ---- Selection rules (ids in ascending order) ------------------------------------------------

// Triangles of area (half the length of (Q - P) x (R - P)) at least minArea.
std::vector<int> findTrianglesByArea(const Vector3f* vertices, const int* triangles, int triangleCount,
                                     double minArea);
// Triangles with an edge at least minLength long.
std::vector<int> findTrianglesByEdgeLength(const Vector3f* vertices, const int* triangles, int triangleCount,
                                           double minLength);
// Triangles whose normal is at least angleDegrees away from the viewing axis (0, 0, 1):
// c = |n.z| clamped to [0.0001, 1], selected when c <= max(cos(angle), 0).
std::vector<int> findTrianglesByOrientation(const Vector3f* faceNormals, int triangleCount, double angleDegrees);

// Per vertex, the number of triangle corners that use it (corners out of range are not
// counted). False, after the "#6" allocation message, when the array cannot be made.
bool computeVertexValences(int vertexCount, const int* triangles, int triangleCount, std::vector<int>& out);

// The fast mesh filter rule: a triangle goes when threshold >= c (c as for the orientation
// rule), or else when the valences of its three corners sum below minValenceSum. Triangles
// with a corner out of range always go. faceNormals: unit normals per triangle; the second
// form computes them from the positions. False after the "#6" message on allocation failure.
bool findFilteredTrianglesByFaceNormals(int vertexCount, const int* triangles, const Vector3f* faceNormals,
                                        int triangleCount, float threshold, int minValenceSum,
                                        std::vector<int>& outIds);
bool findFilteredTriangles(const int* triangles, int vertexCount, const Vector3f* positions, int triangleCount,
                           float threshold, int minValenceSum, std::vector<int>& outIds);
// cos(alpha degrees), 0 when negative: the threshold of the fast mesh filter.
float meshFilterThreshold(double alphaDegrees);

// ---- Triangles that use given vertices -------------------------------------------------------

enum class VertexTriangleSearch { Found, NoMatch, Declined, AllocationFailed };
// For each listed vertex in order, the triangles that use it in ascending order; repeated
// triangles keep their first place. When the result would be every triangle the user is
// asked "All mesh triangles will be removed using these parameters. Do you want to
// continue?"; anything but Yes gives Declined. On AllocationFailed nothing is shown here.
VertexTriangleSearch findTrianglesUsingVertices(const int* vertexIds, int vertexIdCount, const int* triangles,
                                                int triangleCount, std::vector<int>& outIds);
// The same over the polygons of a VTK surface; allocation failures show "#6" (result list)
// or "#1" (the temporary triangle copy).
VertexTriangleSearch findCellsUsingPoints(vtkPolyData* surface, const int* pointIds, int pointIdCount,
                                          std::vector<int>& outIds);

// ---- Menu commands ---------------------------------------------------------------------------

// Data Reduction > "Remove Triangles based on Area" / "... Edge Length" / "... Face
// Orientation" / "Remove a Triangle based on Index ID": one prompt, then the removal. A
// cancelled prompt or a rejected answer removes nothing.
void removeTrianglesByAreaCb(Fl_Widget* widget, void* data);
void removeTrianglesByEdgeLengthCb(Fl_Widget* widget, void* data);
void removeTrianglesByOrientationCb(Fl_Widget* widget, void* data);
void removeTriangleByIdCb(Fl_Widget* widget, void* data);

// Data Reduction > "Remove Unused Points from Mesh": the clean step on the model (merges
// exactly coincident points too); gRemovedDuplicateCount = the points removed.
void removeUnusedPointsCb(Fl_Widget* widget, void* data);

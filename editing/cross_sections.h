// Cross-section profiles of a mesh: lines parallel to one axis are shot through the mesh
// at evenly spaced positions of a second axis (the third axis held at an offset), and the
// outermost hit of each line makes one profile point. Also writes a profile as two-column
// text. Reads gVertices, gTriangles, gTriangleCount and the model's bounding box.
#pragma once

#include "core/types.h"

#include <string>
#include <vector>

// The six profiles, in the order of the graphs dialog's rows and of the save filters.
enum class SectionGraph { XZ, YZ, XY, ZY, ZX, YX };
constexpr int kSectionGraphCount = 6;

// What tells one profile from another: axes are 0 = x, 1 = y, 2 = z.
struct SectionGraphInfo {
  int scannedAxis;          // the axis stepped across (the chart's and file's first column)
  int heldAxis;             // fixed at the row's offset
  int lineAxis;             // the direction of the lines; the largest hit on it is kept
  const char* rowLabel;     // "X vs Z - Top View"
  const char* offsetLabel;  // "Y - offset"
  const char* windowTitle;  // the chart window's title
  const char* saveFilter;   // "XZ-Top View (*.txt)"
};
const SectionGraphInfo& sectionGraphInfo(SectionGraph graph);

// The triangles to shoot at (positions and 3 corner indices per triangle).
struct SectionMesh {
  const Vector3f* vertices = nullptr;
  int vertexCount = 0;
  const int* triangles = nullptr;
  int triangleCount = 0;
};
// The current model as a SectionMesh.
SectionMesh currentSectionMesh();
// True when the model has vertices and at least one triangle.
bool sectionMeshPresent(const SectionMesh& mesh);

// Positions of the lines on the scanned axis: N + 1 from lo to hi (the last exactly hi),
// the one position lo when lo == hi, none when lo > hi. N below 1 counts as 1.
std::vector<float> sectionLinePositions(float lo, float hi, int n);

// The profile of `graph`: N + 1 lines from boxMin to boxMax on the scanned axis (one line
// when that extent is 0; N below 1 counts as 1), each parallel to the line axis through
// the whole mesh. A line meets a triangle where it crosses the triangle's shadow, edges
// and corners included, at any triangle size. It keeps its hit with the largest
// line-axis coordinate (the first in triangle order among hits within 0.0001 of it); a
// line without hits adds nothing. Every hit counts, however many triangles a line
// crosses. A grid over the scanned axis of the triangles that straddle the held offset
// picks the triangles each line is tested against, so the points are those of testing
// every triangle (computeSectionBruteForce) at a fraction of the cost.
std::vector<Vector3f> computeSection(SectionGraph graph, const SectionMesh& mesh, const float boxMin[3],
                                     const float boxMax[3], float offset, int n);
// The same profile by testing every triangle on every line (reference for tests and bench).
std::vector<Vector3f> computeSectionBruteForce(SectionGraph graph, const SectionMesh& mesh, const float boxMin[3],
                                               const float boxMax[3], float offset, int n);

// The profiles of the current model over its bounding box.
std::vector<Vector3f> computeSectionXZ(float offset, int n);
std::vector<Vector3f> computeSectionYZ(float offset, int n);
std::vector<Vector3f> computeSectionXY(float offset, int n);
std::vector<Vector3f> computeSectionZY(float offset, int n);
std::vector<Vector3f> computeSectionZX(float offset, int n);
std::vector<Vector3f> computeSectionYX(float offset, int n);
std::vector<Vector3f> computeModelSection(SectionGraph graph, float offset, int n);

// Writes the current model's profile to `path`, one "%f %f\n" line per point (scanned
// axis, line axis) with a '.' decimal point whatever the locale. False when there is no
// model or the file cannot be written completely.
bool writeGraph(SectionGraph graph, const std::string& path, int n, float offset);

// The two numbers as "%f %f\n" prints them in the "C" locale.
std::string formatGraphLine(float first, float second);

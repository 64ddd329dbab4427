// Data Reduction > "Using Cutting Planes": the "Model Reduction" window and its Apply, which
// keeps only the triangles between the two cutting planes through the Ctrl+click point
// (editing/reduction_planes.h draws them) and above the cutting depth.
// Reads gPickPoint, gPointPicked, gCuttingDepth (the angle), the depth spinner and the
// bounding box; writes the model.
#pragma once

#include "core/types.h"

#include <vector>

class Fl_Widget;
class Fl_Double_Window;

// A corner is kept when it lies strictly above the depth and strictly inside the sector
// between the planes: for angle > 0 green . p < 0 and red . p > 0, otherwise the reverse
// (each dot product formed in double, y term first, and rounded to float).
bool cornerBetweenPlanes(const Vector3f& p, const float green[3], const float red[3], float depth, double angle);

// The kept part of a mesh: the triangles whose three corners are kept, in their order,
// renumbered onto the vertices they use; those vertices in ascending old index.
struct ReducedMesh {
  std::vector<int> sourceOfVertex;  // per new vertex, its old index
  std::vector<int> triangles;       // 3 per kept triangle, in new numbering
};
// Triangles with a corner outside the vertices are not kept. Throws std::bad_alloc.
ReducedMesh reduceByCuttingPlanes(const Vector3f* vertices, int vertexCount, const int* triangles,
                                  int triangleCount, const float green[3], const float red[3], float depth,
                                  double angle);

enum class ReductionOutcome { Reduced, NothingInside, NoPick, OutOfMemory };
// The reduction on the model with plane normals computed from the current pick, the top of
// the bounding box, `depth` and `angle` (they are also stored as the planes' normals).
// Every per-vertex array follows its vertex; rings and adjacency are marked stale; on
// anything but Reduced the model is unchanged. Shows no message.
ReductionOutcome reduceModelByCuttingPlanes(float depth, double angle);

extern Fl_Double_Window* gModelReductionWindow;

// Data Reduction > "Using Cutting Planes".
void showModelReductionDialog(Fl_Widget* widget, void* data);
// Its "Apply": the reduction with the window's depth and the current angle, with messages.
void applyModelReductionCb(Fl_Widget* widget, void* data);

// Pick-and-delete: the "Pick And Delete Vertices" and "Pick And Delete Triangles" windows
// and their deletions of what the view's rectangle selected (editing/selection.h).
// Reads gPickedVertices / gPickedTriangles with their counts; writes the model.
#pragma once

#include "core/types.h"

#include <vector>

class Fl_Widget;
class Fl_Double_Window;

// Per model vertex, 1 when it lies within `tolerance` on each axis of one of the picked
// positions (3 floats each). Every vertex is marked at most once, however many picked
// positions it matches; a coordinate that is not a number matches nothing. Runs in time
// linear in vertices + picked positions. Throws std::bad_alloc.
std::vector<unsigned char> markVerticesNearPositions(const Vector3f* vertices, int vertexCount, const float* picked,
                                                     int pickedCount, float tolerance = 0.0001f);

// Removes the marked vertices from the model (remove: one flag per vertex). Every
// per-vertex array follows its vertex; triangles that use a removed vertex are removed and
// the others renumbered; rings and adjacency are marked stale, normals and bounds
// recomputed. Returns the number of vertices removed. On allocation failure it says so
// ("#6") and leaves the model as it was, returning -1.
int deleteModelVertices(const std::vector<unsigned char>& remove);

// The vertices at the picked positions of the rectangle selection, deleted from the model;
// the selection is emptied. Returns the vertices removed (0 with an empty selection).
int deletePickedVertices();
// The picked triangles deleted (points no triangle uses dropped); the selection is emptied.
// Returns 1 when the model changed.
int deletePickedTriangles();

// "Press to ON" of the two windows: on, the picked list is made for the current model and
// picking starts; off, the list is freed and picking stops.
void setPickVerticesOn(bool on);
void setPickTrianglesOn(bool on);

extern Fl_Double_Window* gPickVerticesWindow;
extern Fl_Double_Window* gPickTrianglesWindow;

// Data Reduction > "Remove Selected Points" / "Remove Selected Triangles".
void showPickAndDeleteVerticesDialog(Fl_Widget* widget, void* data);
void showPickAndDeleteTrianglesDialog(Fl_Widget* widget, void* data);
void togglePickVerticesCb(Fl_Widget* widget, void* data);
void togglePickTrianglesCb(Fl_Widget* widget, void* data);
void deletePickedVerticesCb(Fl_Widget* widget, void* data);
void deletePickedTrianglesCb(Fl_Widget* widget, void* data);
void closePickVerticesWindowCb(Fl_Widget* widget, void* data);
void closePickTrianglesWindowCb(Fl_Widget* widget, void* data);

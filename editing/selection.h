// Rectangle selection: the view's Alt+drag rectangle picks the model vertices or the
// triangles whose corners project into it, and the rectangle is drawn over the view.
// Reads gVertices, gTriangles and their counts; writes gPickedVertices, gPickedTriangles,
// their counts and capacities (editing/editing_state.h).
#pragma once

#include "core/types.h"

// Object-to-window mapping of one frame: the product projection x modelview and the
// viewport, applied as gluProject does (y counted from the bottom).
struct WindowProjection {
  double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
  int viewport[4] = {0, 0, 1, 1};

  static WindowProjection fromMatrices(const double modelview[16], const double projection[16],
                                       const int viewport[4]);
  // Window x, y and depth of the point; false for a point on or behind the eye plane.
  bool project(const Vector3f& p, float out[3]) const;
};
// The matrices and viewport currently set in OpenGL.
WindowProjection currentWindowProjection();
// Window coordinates of a vertex under the current OpenGL matrices.
bool projectToWindow(float out[3], const Vector3f& vertex);

// Inside test of the rectangle: bounds included, corners in either order.
bool insideRectangle(float x, float y, int x0, int y0, int x1, int y1);

// Picked lists, sized for `count` slots (vertices: all slots at 1e9). False when the
// allocation failed; the list is then absent.
bool allocatePickedVertices(int count);
bool allocatePickedTriangles(int count);
void releasePickedVertices();
void releasePickedTriangles();

// Copies the positions of the vertices inside the rectangle into gPickedVertices in index
// order and sets gPickedVertexCount. Nothing without the picked list or vertices. The list
// grows to the current vertex count first; when it cannot, at most its capacity is written.
void selectVerticesInRectangle(int x0, int y0, int x1, int y1, const WindowProjection& projection);
// The same with the current OpenGL matrices.
void selectVerticesInRectangle(int x0, int y0, int x1, int y1);
// Writes the ids of the triangles whose three corners all lie inside the rectangle into
// gPickedTriangles and sets gPickedTriangleCount. Nothing without the picked list or
// triangles; triangles with an index outside the vertex array are never picked.
void selectTrianglesInRectangle(int x0, int y0, int x1, int y1, const WindowProjection& projection);
void selectTrianglesInRectangle(int x0, int y0, int x1, int y1);

// Draws the rectangle (window pixels, y from the bottom) as one quad in the current colour
// and polygon mode, over the whole view with a pixel-exact orthographic projection, never
// culled whichever way it was dragged. The projection matrix, viewport and culling are
// restored; the caller pushes the modelview matrix.
void drawSelectionRectangle(int x0, int y0, int x1, int y1);

// Drawing of the global mesh once the camera and scene transform are set: the surface
// path (the mesh and everything attached to it) and the points path, the flat and buffer
// drawing of the surface, points, dots, edges, normal segments, border edges and picked
// triangles. Reads the model arrays, the buffer ids and the render flags; owns the normal
// segment arrays gFaceNormalLines / gVertexNormalLines through the F Norm / V Norm toggles.
#pragma once

class Fl_Widget;
struct ColorRGBA;
struct Vector3f;

// Frame step "model": the points path while the Points switch is on, else the surface path.
void drawSurfacePath();
void drawPointsPath();

void drawModelMesh();
void drawModelPoints(int count, int step);
void drawOffsetSurface();
void drawPointArray(const ColorRGBA* colors, const Vector3f* points, int count);
void drawMeshEdges(int triangleCount);
void computeFaceNormalLines();
void computeVertexNormalLines();
void drawFaceNormalLines(int vertexCount);
void drawVertexNormalLines(int vertexCount);
void drawBorderEdges(int vertexCount);
void drawPickedTriangles();
void computeBoxTexCoords();

// Toolbar F Norm and V Norm (also run by the menu): build or free the segments.
void faceNormalToggleCb(Fl_Widget* widget, void* data);
void vertexNormalToggleCb(Fl_Widget* widget, void* data);
// The same with the switch state given directly.
void setFaceNormalLines(bool on);
void setVertexNormalLines(bool on);

namespace view_testing {
// Makes the surface drawing throw, to check that the failure is reported once.
void throwWhileDrawing(bool on);
// Flat shading from buffer objects (on) or corner by corner (off), to compare both.
void useFlatCornerBuffers(bool on);
// Flat shading from buffer objects through the flat shading program (on, the default when
// it can be built) or through the corner buffers (off).
void useFlatShadingProgram(bool on);
}

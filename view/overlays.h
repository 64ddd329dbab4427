// Overlays drawn over or beside the model: the two GL state presets for lines and
// surfaces, 2D text in window pixels, labels at 3D points, bounding-box corner and
// dimension labels, triangle ids, the floor grid, the axis gizmo and the spinning corner
// cube. Reads the model bounds (core/geometry.h), the toolbar switches and the view state.
#pragma once

#include <string>
#include <vector>

void setOverlayLineState();
void restoreSurfaceState();

// Text at (2, y) window pixels from the bottom-left of the current view window.
void drawOverlayText(const char* text, float r, float g, float b, int y);
// Characters at the current raster position in the view's bitmap font.
void drawBitmapString(const char* text);
// printf-style label of one floating value at a 3D point, never hidden by the depth test.
void drawText3D(const char* format, float x, float y, float z, float r, float g, float b, double value);
// A ready-made label at a 3D point, the same way.
void drawLabel3D(const std::string& text, float x, float y, float z, float r, float g, float b);
void drawCoordinateLabel(float x, float y, float z);
void drawTriangleIds();

// One label of the bounding-box display: its text and where it sits.
struct OverlayLabel {
  std::string text;
  float x, y, z;
};
// The eight corner labels and the "Length", "Width" and "Depth" labels, in drawing order.
std::vector<OverlayLabel> boundingBoxLabels(const float min[3], const float max[3]);
// Draws boundingBoxLabels while the BBdim switch is on.
void drawBoundingBoxDimensions(const float min[3], const float max[3]);

void drawGrid();
void setOverlayProjection();
void drawAxisGizmo();
void drawAxisOverlay();
void drawCornerCube();
void drawLineSegment(const float points[6]);
void drawColoredLine(const float p0[3], const float p1[3], float r, float g, float b);

// Formats one value into a label of any length (no fixed buffer).
std::string formatLabel(const char* format, double value);

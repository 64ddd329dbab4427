// State of mesh editing that the view and the core share: picked vertices and triangles,
// the selection modes, the cutting-plane reduction values.
#pragma once

class Fl_Spinner;

extern int* gPickedTriangles;
extern int gPickedTriangleCount;
extern float* gPickedVertices;  // 3 floats per picked vertex
extern int gPickedVertexCount;
extern int gSelectVerticesMode;
extern int gSelectTrianglesMode;
extern int gPointPicked;          // set by the view's Ctrl+click; enables the cutting planes
extern double gCuttingDepth;      // Ctrl+Up / Ctrl+Down change it by 0.05
extern Fl_Spinner* gCuttingDepthSpinner;  // "Depth of Cutting"; null until its window exists

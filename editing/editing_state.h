// State of mesh editing that the view and the core share: picked vertices and triangles,
// the selection modes, the cutting-plane reduction values.
#pragma once

class Fl_Button;
class Fl_Spinner;

// Picked lists of the rectangle selection. The capacities are the slots allocated (one per
// model vertex or triangle when the list was made); nothing writes past them.
extern int* gPickedTriangles;
extern int gPickedTriangleCount;
extern int gPickedTriangleCapacity;
extern float* gPickedVertices;  // 3 floats per picked vertex
extern int gPickedVertexCount;
extern int gPickedVertexCapacity;
extern int gSelectVerticesMode;
extern int gSelectTrianglesMode;
extern int gPointPicked;          // set by the view's Ctrl+click; enables the cutting planes
extern double gCuttingDepth;      // angle (radians) from the green to the red cutting plane;
                                  // Ctrl+Up / Ctrl+Down change it by 0.05
extern Fl_Spinner* gCuttingDepthSpinner;  // "Depth of Cutting"; null until its window exists
extern Fl_Button* gCuttingPlanesToggle;   // "Toggle Cutting Planes"; null until its window exists
// Unit normals of the green and the red cutting plane, stored each time the planes are drawn.
extern float gCuttingPlaneNormal1[3];
extern float gCuttingPlaneNormal2[3];

// While real-time scanning runs, shows "Stop scanning first by pressing 'OFF Scanning'
// button OR go to Menu->3D Scanning->Triangulate Scanned PointCloud." (caption "Warning")
// and returns true: the editing command then stops.
bool refusedWhileScanning();

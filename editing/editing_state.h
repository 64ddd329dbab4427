// State of mesh editing that the view and the core share: picked vertices and triangles,
// the selection modes, the cutting-plane reduction values.
#pragma once

#include "core/types.h"

class Fl_Button;
class Fl_Spinner;

// Picked lists of the rectangle selection. The capacities are the slots allocated (one per
// model vertex or triangle when the list was made); nothing writes past them.
extern int* gPickedTriangles;
extern int gPickedTriangleCount;
extern int gPickedTriangleCapacity;
// 1 while the first gPickedTriangleCount entries of gPickedTriangles are the rectangle
// selection's picks among the current triangles. The removal commands show the number of
// triangles they removed through gPickedTriangleCount (setRemovedTriangleCount), and any
// removal renumbers the triangles: both leave 0 here, so that Apply and the red outline
// never take the list for a selection it does not hold.
extern int gPickedTriangleListCurrent;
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

// The last Ctrl+click point (camera coordinates of the last perspective frame); the view's
// pick writes it, the cutting planes of the data reduction go through it.
extern Vector3f gPickPoint;

// A removal command's count for the status line ("Picked Triangles: %d"); the picked list
// stops counting as a selection.
void setRemovedTriangleCount(int count);

// The editing part of a scene reset: picked vertices and triangles.
void resetEditingStateForNewScene();
// Registers it with the core (app/connect.cpp calls it).
void connectEditingToModel();

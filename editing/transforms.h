// Translate, Rotate, Scale, Fit Mesh in a Unit Box and the three mirrors. Positions change
// in place; where a transform turns the surface inside out (a mirror, a negative scale)
// the winding of the affected triangles is reversed with it, so the front stays outside.
// After an append the three dialog transforms can act on the old part (vertices below
// gOldVertexCount) or the new part alone. Reads and writes gVertices, gTriangles, the
// normals and the model bounds.
#pragma once

class Fl_Widget;

// The vertices a dialog transform acts on: the old part when "Old Mesh" is on, else the
// new part when "New Mesh" is on, else all vertices (then the bounds are refreshed).
struct TransformPart {
  int first = 0;
  int last = 0;  // one past the end
  bool all = true;
};
TransformPart chooseTransformPart(bool oldMeshOn, bool newMeshOn);

// The dialogs' Apply steps on the model. Each does nothing (false) while scanning runs
// (after its warning) or without vertices. Translate switches "New Mesh" off when both
// part buttons are on (it moves only the old part then).
bool translateModel(float x, float y, float z, bool& oldMeshOn, bool& newMeshOn);
// Turns about X, then Y, then Z by the angles in degrees (a positive X angle takes +Y
// towards -Z).
bool rotateModel(float xDegrees, float yDegrees, float zDegrees, bool oldMeshOn, bool newMeshOn);
bool scaleModel(float factor, bool oldMeshOn, bool newMeshOn);
// Centres the model's bounding box on the origin with its largest side from -1 to 1.
// A model without extent is left as it is.
bool fitModelInUnitBox();
// Multiplies coordinate axis (0 = x: plane YZ, 1 = y: plane XZ, 2 = z: plane XY) by -1.
bool mirrorModel(int axis);

// Menu commands that act at once.
void fitMeshInUnitBoxCb(Fl_Widget* widget, void* data);
void mirrorYZCb(Fl_Widget* widget, void* data);
void mirrorXZCb(Fl_Widget* widget, void* data);
void mirrorXYCb(Fl_Widget* widget, void* data);

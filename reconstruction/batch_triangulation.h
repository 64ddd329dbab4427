// Meshing every object of the batch object list (reconstruction/batch_objects.h) in its own
// file coordinates and showing the surfaces together as the model. Each object's points are
// moved back by the inverse of its placement, triangulated there, and the triangles moved
// back to where the object sits; the object's normals filter is replaced by one over the
// result, whose output carries point normals and the object's colour as "Colors".
// Reads and writes gObjectPipelines (surfaces only; points and placements stay) and, when a
// surface comes out, the global model.
#pragma once

#include <functional>

#include <vtkSmartPointer.h>

class vtkPolyData;

// Meshes points given in an object's own frame into out (a new poly data the caller made).
// True when out holds the object's new surface.
using ObjectMesher = std::function<bool(vtkPolyData* points, vtkSmartPointer<vtkPolyData>& out)>;

// Runs the mesher on every object in list order; an object whose mesher fails, or whose
// placement cannot be inverted, keeps its previous surface. Nothing with an empty list or
// when object 0 has no points. Returns the number of objects that took a new surface.
// Exceptions reach the caller (objects done so far keep their new surfaces).
int meshBatchObjects(const ObjectMesher& mesher);

// The surfaces of all objects, appended, replace the model with their colours, the list kept,
// the "Points" switch off and the scene fitted without centring (the camera stays). False,
// model untouched, with fewer than 2 points or no polygon together.
bool showBatchSurfacesAsModel();

// Triangulates every object with reconstructSurface (method and parameters handed on) and
// shows the result. False when the list is empty, object 0 has no points, no triangle came
// out (the model stays; the objects keep any new surfaces), or a standard exception was
// caught (its text on the console, the processing-error box).
bool triangulateObjects(int method, float p1, float p2, float p3, int dimX, int dimY, int dimZ, double p4);

// Registration of the batch object list (gObjectPipelines): every object is moved rigidly
// onto the union of the objects before it, then the whole list becomes the current mesh.
// Two workers: the curvature-feature registration ("Register Meshes") and the quicker
// closest-point one ("Fast Register Meshes"). The single-object steps they share with the
// scan patches are in scanning/patch_registration.h.
#pragma once

// Replaces the model by the surfaces of the object list appended in list order, their
// "Colors" becoming the vertex colours (black where a surface has none); the list itself
// is kept. Nothing when the union has fewer than 2 points or no polygon (false).
bool replaceModelWithObjectList();

// Curvature-feature registration of entries 1 .. count - 1, each onto the union of the
// entries before it. Nothing with fewer than two entries or an empty entry 0; entries
// without points, polygons or point normals are left where they are and left out of the
// target. The model is not touched. Returns the number of entries registered.
int registerAllObjects(int iterations, double radius, double curvatureThreshold, double tolerance, double delta);

// "Register Meshes": registerAllObjects, then the list replaces the model. Nothing (false)
// with fewer than two entries or an empty entry 0.
bool registerMeshesCommand(int iterations, double radius, double curvatureThreshold, double tolerance,
                           double delta);

// Closest-point registration of every entry with polygons onto entry 0 and the entries
// registered before it; the moved entries get fresh point normals. Then the list replaces
// the model. Nothing unless there are two entries and entry 0 has a polygon. Returns the
// number of entries moved.
int fastRegisterAllObjects(int maxLandmarks, int maxIterations, double maxMeanDistance);

// Registration of the batch object list (gObjectPipelines): every object is moved rigidly
// onto the union of the objects before it, then the whole list becomes the current mesh.
// Two workers: the curvature-feature registration ("Register Meshes") and the quicker
// closest-point one ("Fast Register Meshes"). The single-object steps they share with the
// scan patches are in scanning/patch_registration.h.
#pragma once

#include <vector>

// What a registration run did, for the user. `moved`: every entry registered, in list order,
// with the rounds made (0 where the worker does not count them) and the mean distance its
// points moved; `leftOut`: the entries passed over for want of points, polygons or point
// normals (not those whose registration failed: the processing-error box names those);
// `size`: the diagonal of the list's bounding box before the run; `started`: the list was
// taken (two entries or more and a usable first surface); `modelReplaced`: the list became
// the model.
struct ObjectMotion {
  int index = 0;
  int rounds = 0;
  double meanMove = 0;
};
struct ListRegistrationReport {
  std::vector<ObjectMotion> moved;
  std::vector<int> leftOut;
  double size = 0;
  bool started = false;
  bool modelReplaced = false;
};

// Replaces the model by the surfaces of the object list appended in list order, their
// "Colors" becoming the vertex colours (black where a surface has none); the list itself
// is kept. Nothing when the union has fewer than 2 points or no polygon (false).
bool replaceModelWithObjectList();

// Curvature-feature registration of entries 1 .. count - 1, each onto the union of the
// entries before it. Nothing with fewer than two entries or an empty entry 0; entries
// without points, polygons or point normals are left where they are and left out of the
// target. The model is not touched. The progress bar follows the entries. Returns the
// number of entries registered; `report`, when given, receives what was done.
int registerAllObjects(int iterations, double radius, double curvatureThreshold, double tolerance, double delta,
                       ListRegistrationReport* report = nullptr);

// "Register Meshes": registerAllObjects, then the list replaces the model. Nothing (false)
// with fewer than two entries or an empty entry 0. `report` as registerAllObjects', with
// whether the model was replaced.
bool registerMeshesCommand(int iterations, double radius, double curvatureThreshold, double tolerance, double delta,
                           ListRegistrationReport* report = nullptr);

// Closest-point registration of every entry with polygons onto entry 0 and the entries
// registered before it; the moved entries get fresh point normals. Then the list replaces
// the model. Nothing unless there are two entries and entry 0 has a polygon. Returns the
// number of entries moved; `report` as above (rounds not counted).
int fastRegisterAllObjects(int maxLandmarks, int maxIterations, double maxMeanDistance,
                           ListRegistrationReport* report = nullptr);

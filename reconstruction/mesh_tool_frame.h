// The steps every VTK mesh tool (decimation, hole filling, smoothing, subdivision, merging,
// voxelizing) shares: the busy bracket, the model guards, the clean pass, the result check,
// the in-place write-back and the model replacement, and the handler of caught exceptions.
// Reads and writes the global model (gVertices, gTriangles, the counts, normals, colours,
// bounds, gModelLoaded) and the busy flag the caller names.
#pragma once

#include <vtkSmartPointer.h>

#include <exception>

class vtkCleanPolyData;
class vtkPolyData;

// Sets the busy flag and lets the view draw its text once before the work starts; the flag
// is cleared again on every way out (return, refusal, exception).
class BusyBracket {
 public:
  explicit BusyBracket(int& flag);
  ~BusyBracket();
  BusyBracket(const BusyBracket&) = delete;
  BusyBracket& operator=(const BusyBracket&) = delete;

 private:
  int& flag_;
};

// Decimation and hole filling: triangles present and both counts non-zero.
bool meshToolHasTriangles();
// Smoothing, subdivision, merging, voxelizing: vertices and triangles present, at least two
// vertices and one triangle.
bool meshToolHasMesh();

// The model as poly data (points, one triangle per model triangle, and the "Colors" array
// when withColors and the model has colours). Null when the model cannot be converted.
vtkSmartPointer<vtkPolyData> modelAsPolyData(bool withColors);

// A cleaning filter that merges only exactly coincident points (tolerance 0), turns
// degenerate lines into points, polygons into lines and strips into polygons, and drops
// points no cell uses.
vtkSmartPointer<vtkCleanPolyData> makeCleanPass();

// Strict: at least 2 points and 1 polygon. Loose (merging, voxelizing, imports): fails only
// with fewer than 2 points and no polygon at all.
enum class ResultRule { Strict, Loose };
bool meshToolResultUsable(vtkPolyData* result, ResultRule rule);

// Writes a result that is no larger than the model into the model's arrays: counts,
// positions, triangles (and colours with withColors when the result has a colour array),
// face and vertex normals, bounds; the per-vertex extras and topology caches that no longer
// match are released and the view is told. False, with the model untouched, when the
// result has more points or triangles than the model holds.
bool writeResultInPlace(vtkPolyData* result, bool withColors);

// Installs a result as a new model: the old model and its scene state go (the camera
// stays), the result's points and triangles become the model, with its colours only when
// carryColors and the old model had colours; bounds, normals, and the scene fitted without
// centring. False when the arrays could not be had (the scene is then empty).
// alwaysColors: the model gets colours even when the old one had none (black where the
// result has no colour array).
bool replaceModelWithResult(vtkPolyData* result, bool carryColors, bool alwaysColors = false);
// The imports' variant: the old colours and scene go with the camera, the result becomes
// the model with its own colours (a three-component float colour array), and the scene is
// fitted and centred at the barycentre. gModelLoaded is left alone.
bool replaceModelWithImport(vtkPolyData* result);

// A standard exception caught around a mesh tool's work: its text on the console and the
// "Something went wrong" box (the program goes on).
void reportMeshToolException(const std::exception& e);

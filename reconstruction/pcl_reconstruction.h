// Surfaces from the model's points by PCL's Poisson reconstruction and by marching cubes
// over PCL's signed-distance grid (each after estimating point normals). Both commands
// clear the model before the reconstruction runs, so a run that gives no surface leaves
// an empty scene; a surface they give replaces the model with its winding reversed.
// Reads gVertices and gVertexCount; replaces (or empties) the whole model.
#pragma once

#include <vtkSmartPointer.h>

#include <functional>

class vtkPolyData;

// The largest Poisson tree depth and marching-cubes grid resolution the commands accept:
// beyond them the solver's tables or the grid outgrow any desktop's memory.
constexpr int kMaxPoissonDepth = 12;
constexpr int kMaxMarchingCubesResolution = 512;

// PCL's Poisson reconstruction of the input's points with normals from k neighbours; the
// three settings are truncated toward zero (every other setting is PCL's default). The
// mesh replaces output. Exceptions pass to the caller.
void poissonReconstruct(vtkPolyData* input, int k, float depth, float solverDivide, float isoDivide,
                        vtkSmartPointer<vtkPolyData>& output);

// PCL's Hoppe marching cubes of the input's points with normals from 100 neighbours over a
// cubic grid of `resolution` cells per axis, not extended beyond the points, iso level 0.
// The mesh replaces output. Exceptions pass to the caller.
void marchingCubesReconstruct(vtkPolyData* input, int resolution, vtkSmartPointer<vtkPolyData>& output);

// The start of the PCL methods' model path: with at least 2 model points, the points as a
// points-only poly data, and the model cleared (gModelLoaded 0, the scene reset). Null, with
// the model kept, when the model has fewer than 2 points or cannot be converted.
vtkSmartPointer<vtkPolyData> takeModelPointsClearingModel();

// The model path of both commands: with at least 2 model points, the points become a
// points-only poly data, the model is cleared, `reconstruct` turns the points into a
// surface, a clean pass merges coincident points, and a surface of at least 2 points and 1
// polygon is installed flipped (the "Points" switch untouched). True when a surface was
// installed; false with the model kept when it has fewer than 2 points or cannot be
// converted; false with an empty scene when the surface is unusable. Exceptions of
// `reconstruct` pass to the caller (after the model was cleared).
bool reconstructModelPointsWithPcl(
    const std::function<void(vtkPolyData* points, vtkSmartPointer<vtkPolyData>& surface)>& reconstruct);

// The commands' work on the model. A depth outside 1 .. kMaxPoissonDepth, or a resolution
// above kMaxMarchingCubesResolution, is refused with a message before the model is touched.
bool poissonFromModelPoints(int k, float depth, float solverDivide, float isoDivide);
bool marchingCubesFromModelPoints(int resolution);

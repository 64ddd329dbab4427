// Curvature-feature registration of the newest object-list entry onto the one before it:
// points of strong curvature on the moving surface shoot a line along their normal onto
// the target's triangles near them; the rigid motion that best maps the points onto their
// hits is applied, and the rounds go on until the mean hit distance settles. The scan
// patches use it as the second stage of their alignment.
// Reads and writes gObjectPipelines (core/vtk_bridge.h): only the newest entry changes.
#pragma once

#include <array>
#include <vector>

class vtkPolyData;
class vtkPoints;
class vtkPointLocator;

// Ids of the points whose maximum curvature exceeds the threshold or whose minimum
// curvature is below minus it (maxCurvature / minCurvature: the two filters' outputs).
std::vector<int> selectCurvatureFeatureIds(vtkPolyData* maxCurvature, vtkPolyData* minCurvature, double threshold);

// The hit x of the line through p and q with the plane of triangle (t1, t2, t3), the
// triangle's unit normal n, and whether x lies strictly inside the triangle.
bool intersectLineWithTriangle(const double t1[3], const double t2[3], const double t3[3], const double p[3],
                               const double q[3], double n[3], double x[3]);

// Fills both landmark sets with the accepted pairs (feature point, hit) and returns the
// mean distance between them (NaN when there is none).
double findNormalCorrespondences(vtkPolyData* moving, vtkPolyData* target, vtkPointLocator* locator,
                                 vtkPoints* sourceLandmarks, vtkPoints* targetLandmarks, const std::vector<int>& ids,
                                 double radius, double delta);

// The rigid 4 x 4 matrix (row by row) mapping the source landmarks onto the target ones;
// the identity for empty sets.
std::array<double, 16> computeRigidLandmarkMatrix(vtkPoints* source, vtkPoints* target);

// Moves entry `index`'s surface by the matrix, its point normals rotated with it.
void applyMatrixToObject(const std::array<double, 16>& matrix, int index);

// Registers entry gObjectPipelineCount - 1 onto entry gObjectPipelineCount - 2. Nothing
// with fewer than two entries, an empty previous surface or a newest surface without
// polygons. Returns the number of rounds made (0: nothing done). A VTK exception ends it
// with the rounds done so far kept and its text on the console.
// iterations: most rounds (at least one is made); radius: farthest accepted hit and the
// nearest-point search radius; curvatureThreshold: of the feature points; tolerance: on
// the change of the mean distance over five rounds; delta: least |n . N| of a triangle.
int registerLastObjectToPrevious(int iterations, double radius, double curvatureThreshold, double tolerance,
                                 double delta);

// Curvature-feature registration of the newest object-list entry onto the one before it:
// points of strong curvature on the moving surface shoot a line along their normal onto
// the target's triangles near them; the rigid motion that best maps the points onto their
// hits is applied, and the rounds go on until the mean hit distance settles. The scan
// patches use it as the second stage of their alignment.
// Reads and writes gObjectPipelines (core/vtk_bridge.h): only the newest entry changes.
// Also here: the closest-point registration of one surface onto another and the union of
// the object list's surfaces, which the scan patches and the batch commands share.
#pragma once

#include <vtkSmartPointer.h>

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

// Moves entry `index`'s surface by the matrix, its point normals rotated with it: the
// entry's normals filter is fed the moved copy (normal computation off) and given the
// rotated normals.
void applyMatrixToObject(const std::array<double, 16>& matrix, int index);

// Registers entry `index` onto `target` (located by `locator`, built on it): new curvature
// filters and feature ids for the entry, then the rounds until the mean hit distance settles
// or `iterations` rounds are made (at least one). No round when the target has no polygons.
// Returns the rounds made. VTK exceptions pass through to the caller.
int registerObjectOnto(int index, vtkPolyData* target, vtkPointLocator* locator, int iterations, double radius,
                       double curvatureThreshold, double tolerance, double delta);

// Registers entry gObjectPipelineCount - 1 onto entry gObjectPipelineCount - 2. Nothing
// with fewer than two entries, an empty previous surface or a newest surface without
// polygons. Returns the number of rounds made (0: nothing done). An exception ends it with
// the rounds done so far kept, its text on the console and the processing-error box.
// iterations: most rounds (at least one is made); radius: farthest accepted hit and the
// nearest-point search radius; curvatureThreshold: of the feature points; tolerance: on
// the change of the mean distance over five rounds; delta: least |n . N| of a triangle.
int registerLastObjectToPrevious(int iterations, double radius, double curvatureThreshold, double tolerance,
                                 double delta);

// Moves `source` rigidly onto `target` with VTK's iterative-closest-point transform
// (point-to-point on the two surfaces' points, rigid body, no centroid start, RMS mean
// distance). maxLandmarks and maxIterations go to the transform as they are; the mean
// distance is handed over with its check left off, so the loop runs maxIterations rounds.
// Returns a new poly data with the source's cells and point data and its points moved, and
// writes the matrix column by column (element (r, c) at 4c + r) into matrix. Neither input
// changes. After a failure (processing-error box): null, with matrix untouched.
vtkSmartPointer<vtkPolyData> registerPolyDataIcp(double matrix[16], int maxLandmarks, int maxIterations,
                                                 vtkSmartPointer<vtkPolyData> source,
                                                 vtkSmartPointer<vtkPolyData> target, double maxMeanDistance);

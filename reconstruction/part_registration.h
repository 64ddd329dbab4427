// Rigid registration of the model's two parts onto each other ("Rendering > Register"): the
// Source part is vertices [0, split), the Target part [split, gVertexCount). Landmark
// registration pairs vertex i of one part with vertex i of the other; ICP finds the pairs.
// Reads gVertices, gVertexCount, gTriangles, gTriangleCount, gOldVertexCount and
// gReconstructedFirstPartCount; writes the moved part's positions, gOldVertexCount (after a
// two-part reconstruction), bounds and normals.
#pragma once

#include "core/types.h"

enum RegistrationMethod { kRegisterLandmark = 0, kRegisterIcp = 1 };
enum RegistrationDirection { kTargetToSource = 0, kSourceToTarget = 1 };

// The split between Source and Target: gReconstructedFirstPartCount after a two-part
// reconstruction (stored into gOldVertexCount too), otherwise gOldVertexCount. A count that
// no longer fits the model (a larger model was replaced by a smaller one) is not used.
int registrationSplit();

// The workers. Source and Target point arrays with their counts; `out` (room for the Source
// count) receives the moved Source points and `matrix` the rigid 4 x 4 transform in column
// order (element 4c + r). Direction kSourceToTarget maps Source onto Target, kTargetToSource
// Target onto Source. False, with nothing written, when VTK threw or a part is empty.
bool computeLandmarkRegistration(int direction, const Vector3f* source, int sourceCount, const Vector3f* target,
                                 int targetCount, Vector3f* out, double matrix[16]);
bool computeIcpRegistration(int direction, const Vector3f* source, int sourceCount, const Vector3f* target,
                            int targetCount, Vector3f* out, double matrix[16]);

// Writes the "nbV = " / "oldnbV = " lines, splits the model at gOldVertexCount, runs the
// method's worker and moves the part the direction names (the other keeps its coordinates
// bit for bit). False when nothing moved. Exceptions (allocation of the part copies) reach
// the caller.
bool registerModelParts(int method, int direction);

// The whole menu command: the refusal while scanning, the split, the method's checks
// (landmark: equal part sizes, "Number of points in Source and Target should be same.";
// ICP: a model with triangles), the registration, then bounds, normals and the view's
// marks.
void runPartRegistration(int method, int direction);

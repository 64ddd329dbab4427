// Face and vertex normals of the model by four methods, the winding flip, and the
// Normals menu commands. Reads gVertices / gTriangles; writes gFaceNormals and
// gVertexNormals (the array versions take their inputs and outputs as arguments).
#pragma once

#include "core/types.h"

// The unit normal of the triangle (p0, p1, p2), counter-clockwise being the front. It is
// (0, 0, 0) only for a triangle without area in floating point or with a corner that is not
// finite; there is no cut-off in model units, so a model in metres and the same model in
// millimetres get the same normals. Every face normal of the program comes from here.
Vector3f triangleUnitNormal(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2);
void computeFaceNormals(const Vector3f* vertices, const int* triangles, int triangleCount, Vector3f* outNormals);
// Face and vertex normals of a triangle soup (triangle i is vertices 3i, 3i+1 and 3i+2), in
// one pass: each vertex normal is its triangle's face normal, the same as the one
// computeVertexNormals gives a vertex of one triangle.
void computeSoupNormals(const Vector3f* vertices, int triangleCount, Vector3f* faceNormals, Vector3f* vertexNormals);
void computeRawFaceNormals();
void flipTriangleWinding();
void computeVertexNormals(const Vector3f* faceNormals, const int* triangles, int vertexCount, int triangleCount,
                          Vector3f* outNormals);
void updateVertexNormals();
void accumulateMaxWeightedVertexNormals();
void computeAngleWeightedVertexNormals();
void computeNelsonMaxVertexNormals();
void computeFeatureAngleVertexNormals(float cosineThreshold);

// Normals menu commands; each does nothing unless face normals exist and both counts > 0.
void recomputeAngleWeightedNormalsCommand();
void recomputeNelsonMaxNormalsCommand();
void recomputeFaceNormalsCommand();
void flipMeshWithNormalsCommand();

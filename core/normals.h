// Face and vertex normals of the model by four methods, the winding flip, and the
// Normals menu commands. Reads gVertices / gTriangles; writes gFaceNormals and
// gVertexNormals (the array versions take their inputs and outputs as arguments).
#pragma once

#include "core/types.h"

void computeFaceNormals(const Vector3f* vertices, const int* triangles, int triangleCount, Vector3f* outNormals);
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

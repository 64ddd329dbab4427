// Geometry of the global mesh and shared numeric routines: bounding box, centre and
// extent; face and vertex normals by four methods; winding flip; segment-triangle
// intersection, tolerance tests, 4 x 4 matrix helpers, array copies, statistics and
// small list helpers. Reads and writes the model arrays of core/mesh_model.h where the
// function works on "the global mesh"; the rest work on the arrays passed in.
#pragma once

#include "core/types.h"

extern float gBoundingBoxMax[3];
extern float gBoundingBoxMin[3];
extern float gModelCenter[3];
extern float gModelExtent[3];
extern float gOffsetThickness;  // last offset thickness entered (CNC offset surface)
extern int gShowOffsetSurface;   // the view draws the offset surface

// ---- Bounding box and normals --------------------------------------------------------------

// Corners of the points (count >= 1; for 0 points both corners become 0).
void computeBoundingBox(float outMax[3], float outMin[3], const Vector3f* points, int count);
// computeBoundingBox over the model, then gModelCenter = (min + max) / 2 and
// gModelExtent = |max| + |min| per axis. Nothing without vertices.
void updateModelBounds();
void computeFaceNormals(Vector3f* outNormals, int triangleCount, const Vector3f* vertices, const int* triangles);
void computeRawFaceNormals();
void flipTriangleWinding();
void computeVertexNormals(const Vector3f* faceNormals, const int* triangles, int vertexCount, int triangleCount,
                          Vector3f* outNormals);
void updateVertexNormals();
void accumulateMaxWeightedVertexNormals();
void computeAngleWeightedVertexNormals();
void computeNelsonMaxVertexNormals();
void computeFeatureAngleVertexNormals(float cosineThreshold);
void centerPointsAtCentroid(int count, const Vector3f* source, Vector3f* destination);

// Normals menu commands; each does nothing unless face normals exist and both counts > 0.
void recomputeAngleWeightedNormalsCommand();
void recomputeNelsonMaxNormalsCommand();
void recomputeFaceNormalsCommand();
void flipMeshWithNormalsCommand();

// ---- Geometry utilities -----------------------------------------------------------------

bool intersectSegmentTriangle(Vector3f* outPoint, const float p0[3], const float p1[3], const float p2[3],
                              const float P[3], const float Q[3]);
bool nearlyEqual(float a, float b, float eps);
bool lessBeyondTolerance(float a, float b, float eps);
bool insideRangeBeyondTolerance(float a, float c, float h, float eps);
bool betweenBeyondTolerance(float a, float upper, float lower, float eps);
void setIdentityMatrix(Matrix4f* m);
void invertRigidMatrix(const Matrix4f& source, Matrix4f* out);
void transformPoints(const Matrix4f& m, int count, Vector3f* points);
void transformPointsByMatrix4d(const double m[16], int count, Vector3f* points, int first);
void copyPoints(int count, const Vector3f* source, Vector3f* destination);
void copyTriangles(int count, const int* source, int* destination);
void copyPairs(float* destination, int count, const float* source);
void scalePoints(int count, Vector3f* points, float factor);
void computeOffsetSurface();
void computeModelStatistics(float* outVolume, float* outArea, float outCenterOfMass[3]);
void normalizeToUnitBox(int count, Vector3f* points, float minX, float minY, float minZ, float maxX, float maxY,
                        float maxZ);
void fitPointsIntoBox(const Vector3f* source, bool centre, float minX, float minY, float minZ, float maxX,
                      float maxY, float maxZ, Vector3f* destination);
float randomUnitFloat();
float medianOfFloats(int count, float* values);
Vector3f absVector3(const Vector3f& v);
int eraseVector3At(int n, int i, Vector3f* points);
void sortIntsDescending(int* values, int count);

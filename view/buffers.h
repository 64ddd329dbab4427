// Buffer objects of the model beyond the core's helpers (core/services.h): texture
// coordinates, imported UVs, single vec3 and index buffers, and what each buffer holds
// now, so that the drawing paths never read past an upload.
#pragma once

#include "core/types.h"

// Element counts of the last upload into each buffer (0 while the buffer is absent).
struct UploadedBufferCounts {
  int vertices = 0;      // gVertexBuffer
  int normals = 0;       // gNormalBuffer
  int colors = 0;        // gColorBuffer
  int offsetPoints = 0;  // gOffsetBuffer
  int texCoords = 0;     // gTexCoordBuffer
  int uvs = 0;           // gUvBuffer
  int triangles = 0;     // triangles in gIndexBuffer (the valid ones of gTriangles)
  int indexLimit = 0;    // every index in gIndexBuffer is below this vertex count
  long long uploads = 0; // buffer uploads since the start (drawing a frame adds none)
};
extern UploadedBufferCounts gUploaded;

// True when buffer objects can be made: a GL context is current and the entry points
// are loaded.
bool bufferObjectsAvailable();

void createTexCoordBuffer();
void updateTexCoordBuffer();
void createUvBuffer();
void updateUvBuffer();
void createColorBuffer(int count);
void createVec3Buffer(int count, unsigned& id, const Vector3f* data);
// Uploads the triangles whose three corners are below vertexCount; out-of-range ones are
// left out. Returns the number of triangles uploaded.
int createIndexBuffer(int triangleCount, unsigned& id, const int* triangles, int vertexCount);
int updateIndexBuffer(int triangleCount, const int* triangles, int vertexCount);

// Size in bytes of a buffer object (0 for id 0 or without a context).
long long bufferByteSize(unsigned id);

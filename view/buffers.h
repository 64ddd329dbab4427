// Buffer objects of the model: vertex, normal, index, offset-surface, colour, texture
// coordinate and UV buffers, and what each buffer holds now, so that the drawing paths
// never read past an upload. Only the view calls these: the model announces its changes
// (core/model_changes.h) and the frame uploads them (view/model_sync.h).
#pragma once

#include "core/types.h"

#include <cstdint>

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

// ---- Model buffers. Each does nothing while no GL context is current, so tests work
// without a window.
void createModelBuffers();
// Uploads the vertex, normal, index and offset-surface arrays into their buffers.
void updateModelBuffers();
void deleteModelBuffers();
void deleteAllBufferObjects();
void updateColorBuffer();
// Re-uploads one array buffer (the normal, vertex or offset buffer) from the given array.
void updateVec3Buffer(unsigned buffer, const Vector3f* data, int count);
// Re-uploads the model's vertex normals into their buffer.
void updateNormalBuffer();
// A new colour buffer from gVertexColors, and the model's colours shown.
void uploadColorBuffer();
// Grey vertex colours when the model has none, uploaded, and the colours shown; without the
// memory for them (one message) the model stays as it was, without colours.
void ensureVertexColors();

// Uploads what the marks (core/model_changes.h) say changed; a replaced scene makes every
// buffer again. The frame calls it through applyModelChanges (view/model_sync.h).
// Each upload asks the drawing's room check first (view/draw_room.h): where the model's
// buffers would not fit under the memory limits, or the driver has no memory for one,
// none is kept and the model is drawn from its arrays until a change of the model makes
// them again.
void uploadModelChanges(unsigned changes);
// True while the model is drawn from its arrays because its buffers did not fit.
bool modelBuffersRefused();
// The memory drawing the model with a shader program still takes, the driver's copies
// counted: the colour array and its buffer where the model has no colours (the program
// reads them), and the model's buffers while it is drawn without them or has none of its
// own yet (a new model before the frame that makes them): the same figure whether the new
// model replaced another one or came to an empty view.
std::uint64_t shaderDrawingBytes();
// The bytes (the driver's copies counted) of the replaced model's buffers that the next
// frame lets go before it makes a new model's, while a new model waits for that frame;
// else 0. The room the new model's drawing has is the room left plus these.
std::uint64_t replacedModelBufferBytes();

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

// ---- Flat shading over buffer objects: every triangle's three corners with the triangle's
// own normal (and the vertices' colours when asked), so flat shading is drawn as arrays
// like the smooth path instead of one call per corner.
struct FlatCornerBuffers {
  unsigned positions = 0, normals = 0, colors = 0;
  int triangles = 0;  // triangles held (the valid ones of the model)
};
// Brings the buffers up to date with the model when the model or its buffers changed since
// they were made (a rebuild is as costly as an upload of the model). False without buffer
// objects or without face normals.
bool prepareFlatCornerBuffers(bool withColors);
const FlatCornerBuffers& flatCornerBuffers();
void deleteFlatCornerBuffers();

// Size in bytes of a buffer object (0 for id 0 or without a context).
long long bufferByteSize(unsigned id);

namespace view_testing {
// The storage of the upload after `uploads` more fails as the driver's would without memory
// (-1: none fails).
void failBufferStorageAfter(int uploads);
}  // namespace view_testing

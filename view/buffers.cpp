// Buffer objects of the model: GPU copies of the vertex, normal, index, offset-surface,
// colour, texture-coordinate and UV arrays. Every upload goes through orphan-and-fill so
// ids stay stable. Without a current GL context the GL work is skipped, so readers,
// writers and tests run without a window; the array work (colours, offset surface) still
// happens. Triangle indices are checked before they reach the GPU.
#include "core/console.h"
#include "view/buffers.h"

#include "cnc/cnc_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "view/draw_room.h"
#include "view/vertex_colors.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdio>
#include <vector>

UploadedBufferCounts gUploaded;

bool bufferObjectsAvailable() { return viewGlContextCurrent() && glGenBuffers && glBufferData && glBufferSubData; }

namespace {

void deleteBuffer(unsigned& id) {
  if (id && bufferObjectsAvailable()) glDeleteBuffers(1, &id);
  id = 0;
}

// Set when an upload was refused since the model's buffers were last made: the model is
// then drawn from its arrays until its buffers can be made again.
bool gUploadRefused = false;
// Set while the model is drawn from its arrays because its buffers were refused.
bool gModelBuffersRefused = false;
int gFailStorageAfter = -1;

bool storageFailsForTest() {
  if (gFailStorageAfter < 0) return false;
  return gFailStorageAfter-- == 0;
}

// New storage of the given size bound to the id (a new id when 0), filled from data. False,
// with the buffer deleted, when the room check refuses the storage (the old storage goes
// with the new, so the driver's copies of the new one are counted whole) or the driver
// has no memory for it.
bool uploadBuffer(GLenum target, unsigned& id, long long bytes, const void* data) {
  const bool big = static_cast<std::uint64_t>(bytes) >= kCheckedDrawingBytes;
  if (storageFailsForTest() ||
      (big && !drawingRoomFor(kDriverBytesPerBufferByte * static_cast<std::uint64_t>(bytes)))) {
    deleteBuffer(id);
    gUploadRefused = true;
    return false;
  }
  if (!id) glGenBuffers(1, &id);
  ++gUploaded.uploads;
  glBindBuffer(target, id);
  // The driver keeps the first error it meets: older ones are read off, so that the error
  // read after the call is the call's own.
  if (big)
    while (glGetError() != GL_NO_ERROR) {
    }
  glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, GL_STATIC_DRAW);
  if (big && glGetError() == GL_OUT_OF_MEMORY) {
    glBindBuffer(target, 0);
    deleteBuffer(id);
    gUploadRefused = true;
    return false;
  }
  if (bytes > 0 && data) glBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), data);
  return true;
}

// Triangles with every corner below vertexCount; the array itself when all are valid.
const int* validTriangles(const int* triangles, int triangleCount, int vertexCount, int& validCount,
                          std::vector<int>& scratch) {
  int firstBad = findInvalidTriangle(triangles, triangleCount, vertexCount);
  if (firstBad < 0) {
    validCount = triangleCount;
    return triangles;
  }
  scratch.clear();
  scratch.reserve(3 * static_cast<size_t>(triangleCount));
  for (long long i = 0; i < triangleCount; ++i) {
    const int* t = triangles + 3 * i;
    if (t[0] >= 0 && t[0] < vertexCount && t[1] >= 0 && t[1] < vertexCount && t[2] >= 0 && t[2] < vertexCount)
      scratch.insert(scratch.end(), t, t + 3);
  }
  validCount = static_cast<int>(scratch.size() / 3);
  consoleLine("Skipped %d triangles with a corner index outside 0..%d (first: triangle %d).",
              triangleCount - validCount, vertexCount - 1, firstBad);
  return scratch.data();
}

int uploadIndices(unsigned& id, int triangleCount, const int* triangles, int vertexCount) {
  if (!triangles || triangleCount < 0 || !bufferObjectsAvailable()) return 0;
  if (&id == &gIndexBuffer && gModelBuffersRefused) return 0;
  std::vector<int> scratch;
  int valid = 0;
  const int* data = validTriangles(triangles, triangleCount, vertexCount, valid, scratch);
  if (!uploadBuffer(GL_ELEMENT_ARRAY_BUFFER, id, 12LL * valid, data)) valid = vertexCount = 0;
  if (&id == &gIndexBuffer) {
    gUploaded.triangles = valid;
    gUploaded.indexLimit = vertexCount;
  }
  return valid;
}

int* uploadedCountOf(unsigned& id) {
  if (&id == &gVertexBuffer) return &gUploaded.vertices;
  if (&id == &gNormalBuffer) return &gUploaded.normals;
  if (&id == &gOffsetBuffer) return &gUploaded.offsetPoints;
  return nullptr;
}

// The positions gVertexBuffer was last filled from (a new model's arrays are made beside the
// ones they replace, so a replaced model's positions lie elsewhere).
const Vector3f* gVertexBufferSource = nullptr;

void uploadVec3(unsigned& id, int count, const Vector3f* data) {
  if (!data || count < 0 || !bufferObjectsAvailable()) return;
  int* uploaded = uploadedCountOf(id);
  if (uploaded && gModelBuffersRefused) return;
  const bool made = uploadBuffer(GL_ARRAY_BUFFER, id, 12LL * count, data);
  if (uploaded) *uploaded = made ? count : 0;
  if (&id == &gVertexBuffer) gVertexBufferSource = made ? data : nullptr;
}

void uploadColors(int count) {
  if (!gVertexColors || count < 0 || !bufferObjectsAvailable() || gModelBuffersRefused) return;
  gUploaded.colors = uploadBuffer(GL_ARRAY_BUFFER, gColorBuffer, 16LL * count, gVertexColors) ? count : 0;
}

// Bytes of the buffers the model's arrays fill: positions, normals, triangles, the offset
// surface, colours, texture coordinates and UVs, each where the model has it.
std::uint64_t modelBufferBytes() {
  const std::uint64_t n = gVertices && gVertexCount > 0 ? static_cast<std::uint64_t>(gVertexCount) : 0;
  const std::uint64_t t = gTriangles && gTriangleCount > 0 ? static_cast<std::uint64_t>(gTriangleCount) : 0;
  std::uint64_t bytes = 12 * n + 12 * t;
  if (gVertexNormals) bytes += 12 * n;
  if (gOffsetSurface) bytes += 12 * n;
  if (gVertexColors) bytes += 16 * n;
  if (gTexCoords) bytes += 12 * n;
  if (gVertexUVs) bytes += 8 * n;
  return bytes;
}

void resetModelBufferIds() {
  gVertexBuffer = gOffsetBuffer = gNormalBuffer = gIndexBuffer = gTexCoordBuffer = 0;
  gVertexBufferSource = nullptr;
  const long long uploads = gUploaded.uploads;
  const int colors = gUploaded.colors, uvs = gUploaded.uvs;
  gUploaded = UploadedBufferCounts();
  gUploaded.uploads = uploads;
  gUploaded.colors = colors;
  gUploaded.uvs = uvs;
}

}  // namespace

// ---- Model buffers ------------------------------------------------------------------------

void createModelBuffers() {
  if (!bufferObjectsAvailable()) return;
  // A create over a live id would leak the old buffer: it is replaced instead.
  if (gVertices) {
    deleteBuffer(gVertexBuffer);
    uploadVec3(gVertexBuffer, gVertexCount, gVertices);
  }
  if (gVertexNormals) {
    deleteBuffer(gNormalBuffer);
    uploadVec3(gNormalBuffer, gVertexCount, gVertexNormals);
  }
  if (gTriangles) {
    deleteBuffer(gIndexBuffer);
    uploadIndices(gIndexBuffer, gTriangleCount, gTriangles, gVertexCount);
  }
  if (gOffsetSurface) {
    deleteBuffer(gOffsetBuffer);
    uploadVec3(gOffsetBuffer, gVertexCount, gOffsetSurface);
  }
}

void updateModelBuffers() {
  if (!bufferObjectsAvailable()) return;
  uploadVec3(gVertexBuffer, gVertexCount, gVertices);
  uploadVec3(gNormalBuffer, gVertexCount, gVertexNormals);
  uploadIndices(gIndexBuffer, gTriangleCount, gTriangles, gVertexCount);
  uploadVec3(gOffsetBuffer, gVertexCount, gOffsetSurface);
}

void deleteModelBuffers() {
  deleteFlatCornerBuffers();
  deleteBuffer(gVertexBuffer);
  deleteBuffer(gOffsetBuffer);
  deleteBuffer(gNormalBuffer);
  deleteBuffer(gIndexBuffer);
  deleteBuffer(gTexCoordBuffer);
  resetModelBufferIds();
}

void deleteAllBufferObjects() {
  deleteFlatCornerBuffers();
  if (bufferObjectsAvailable()) {
    unsigned ids[5] = {gVertexBuffer, gOffsetBuffer, gNormalBuffer, gIndexBuffer, gTexCoordBuffer};
    glDeleteBuffers(5, ids);
  }
  resetModelBufferIds();
}

void updateVec3Buffer(unsigned buffer, const Vector3f* data, int count) {
  if (!data || !buffer || count < 0 || !bufferObjectsAvailable()) return;
  if (buffer == gVertexBuffer) return uploadVec3(gVertexBuffer, count, data);
  if (buffer == gNormalBuffer) return uploadVec3(gNormalBuffer, count, data);
  if (buffer == gOffsetBuffer) return uploadVec3(gOffsetBuffer, count, data);
  uploadBuffer(GL_ARRAY_BUFFER, buffer, 12LL * count, data);
}

void updateNormalBuffer() { uploadVec3(gNormalBuffer, gVertexCount, gVertexNormals); }

void createVec3Buffer(int count, unsigned& id, const Vector3f* data) {
  if (!data || !bufferObjectsAvailable() || gModelBuffersRefused) return;
  deleteBuffer(id);
  uploadVec3(id, count, data);
}

int createIndexBuffer(int triangleCount, unsigned& id, const int* triangles, int vertexCount) {
  if (!triangles) return 0;
  deleteBuffer(id);
  return uploadIndices(id, triangleCount, triangles, vertexCount);
}

int updateIndexBuffer(int triangleCount, const int* triangles, int vertexCount) {
  return uploadIndices(gIndexBuffer, triangleCount, triangles, vertexCount);
}

// ---- Texture coordinates and UVs --------------------------------------------------------

void createTexCoordBuffer() {
  if (!gTexCoords || !bufferObjectsAvailable()) return;
  deleteBuffer(gTexCoordBuffer);
  updateTexCoordBuffer();
}

void updateTexCoordBuffer() {
  if (!gTexCoords || !bufferObjectsAvailable() || gModelBuffersRefused) return;
  gUploaded.texCoords =
      uploadBuffer(GL_ARRAY_BUFFER, gTexCoordBuffer, 12LL * gVertexCount, gTexCoords) ? gVertexCount : 0;
}

void createUvBuffer() {
  if (!gVertexUVs || !bufferObjectsAvailable()) return;
  deleteBuffer(gUvBuffer);
  updateUvBuffer();
}

void updateUvBuffer() {
  if (!gVertexUVs || !bufferObjectsAvailable() || gModelBuffersRefused) return;
  gUploaded.uvs = uploadBuffer(GL_ARRAY_BUFFER, gUvBuffer, 8LL * gVertexCount, gVertexUVs) ? gVertexCount : 0;
}

// ---- Colours -------------------------------------------------------------------------------

void createColorBuffer(int count) {
  if (!gVertexColors || !bufferObjectsAvailable()) return;
  deleteBuffer(gColorBuffer);
  uploadColors(count);
}

void updateColorBuffer() { uploadColors(gVertexCount); }

void uploadColorBuffer() {
  if (!gVertexColors) return;
  deleteBuffer(gColorBuffer);
  gUploaded.colors = 0;
  uploadColors(gVertexCount);
  gColorsOn = 1;
}

void ensureVertexColors() {
  if (gVertexColors) return;
  gColorsOn = 0;
  // Without the memory for the colours the model is drawn in its material.
  if (!newColorArray()) return;
  for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(0.6f, 0.6f, 0.6f, 1.0f);
  deleteBuffer(gColorBuffer);
  gUploaded.colors = 0;
  uploadColors(gVertexCount);
  gColorsOn = 1;
}

// ---- Flat corners ----------------------------------------------------------------------------

namespace {
FlatCornerBuffers gFlat;
// What the flat buffers were made from: they are made again when any of it differs.
struct FlatSource {
  const void* vertices = nullptr;
  const void* triangles = nullptr;
  const void* faceNormals = nullptr;
  const void* colors = nullptr;
  int vertexCount = -1, triangleCount = -1;
  long long uploads = -1;
  bool operator==(const FlatSource& o) const {
    return vertices == o.vertices && triangles == o.triangles && faceNormals == o.faceNormals &&
           colors == o.colors && vertexCount == o.vertexCount && triangleCount == o.triangleCount &&
           uploads == o.uploads;
  }
};
FlatSource gFlatSource;

FlatSource currentFlatSource(bool withColors) {
  FlatSource s;
  s.vertices = gVertices;
  s.triangles = gTriangles;
  s.faceNormals = gFaceNormals;
  s.colors = withColors ? gVertexColors : nullptr;
  s.vertexCount = gVertexCount;
  s.triangleCount = gTriangleCount;
  // Every change the model announces is uploaded, so a new upload means new contents.
  s.uploads = gUploaded.uploads;
  return s;
}
}  // namespace

const FlatCornerBuffers& flatCornerBuffers() { return gFlat; }

void deleteFlatCornerBuffers() {
  deleteBuffer(gFlat.positions);
  deleteBuffer(gFlat.normals);
  deleteBuffer(gFlat.colors);
  gFlat.triangles = 0;
  gFlatSource = FlatSource();
}

bool prepareFlatCornerBuffers(bool withColors) {
  if (!bufferObjectsAvailable() || !gVertices || !gTriangles || !gFaceNormals || gTriangleCount <= 0) return false;
  if (withColors && !gVertexColors) return false;
  const FlatSource source = currentFlatSource(withColors);
  if (source == gFlatSource && gFlat.positions) return true;
  // Three corners a triangle, made here and uploaded: without room for both the model is
  // drawn corner by corner from its arrays.
  const std::uint64_t bytes = 3 * static_cast<std::uint64_t>(gTriangleCount) * (withColors ? 40 : 24);
  if (gModelBuffersRefused || !drawingRoomFor((1 + kDriverBytesPerBufferByte) * bytes)) {
    deleteFlatCornerBuffers();
    return false;
  }
  std::vector<Vector3f> positions, normals;
  std::vector<ColorRGBA> colors;
  positions.reserve(3 * static_cast<size_t>(gTriangleCount));
  normals.reserve(positions.capacity());
  if (withColors) colors.reserve(positions.capacity());
  const unsigned n = static_cast<unsigned>(gVertexCount);
  for (long long t = 0; t < gTriangleCount; ++t) {
    const int* c = gTriangles + 3 * t;
    if (static_cast<unsigned>(c[0]) >= n || static_cast<unsigned>(c[1]) >= n || static_cast<unsigned>(c[2]) >= n)
      continue;
    for (int k = 0; k < 3; ++k) {
      positions.push_back(gVertices[c[k]]);
      normals.push_back(gFaceNormals[t]);
      if (withColors) colors.push_back(gVertexColors[c[k]]);
    }
  }
  const long long uploads = gUploaded.uploads;
  const bool refusedBefore = gUploadRefused;
  bool made = uploadBuffer(GL_ARRAY_BUFFER, gFlat.positions, 12LL * static_cast<long long>(positions.size()),
                           positions.data());
  made = made &&
         uploadBuffer(GL_ARRAY_BUFFER, gFlat.normals, 12LL * static_cast<long long>(normals.size()), normals.data());
  if (withColors)
    made = made &&
           uploadBuffer(GL_ARRAY_BUFFER, gFlat.colors, 16LL * static_cast<long long>(colors.size()), colors.data());
  else
    deleteBuffer(gFlat.colors);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // These uploads are the flat buffers' own: they do not make them stale, and a refused one
  // leaves the model's buffers as they are.
  gUploaded.uploads = uploads;
  gUploadRefused = refusedBefore;
  if (!made) {
    deleteFlatCornerBuffers();
    return false;
  }
  gFlat.triangles = static_cast<int>(positions.size() / 3);
  gFlatSource = source;
  return true;
}

long long bufferByteSize(unsigned id) {
  if (!id || !bufferObjectsAvailable()) return 0;
  GLint size = 0;
  glBindBuffer(GL_ARRAY_BUFFER, id);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return size;
}

// ---- Changes the model announced -------------------------------------------------------

namespace {

// The model's buffers go, and the model is drawn from its arrays until they are made again.
void dropModelBuffers() {
  deleteModelBuffers();
  deleteBuffer(gColorBuffer);
  deleteBuffer(gUvBuffer);
  gUploaded.colors = gUploaded.uvs = 0;
  gUploadRefused = false;
  if (!gModelBuffersRefused)
    consoleLine("The model is drawn from its arrays: the memory left under the limits does not hold its buffers.");
  gModelBuffersRefused = true;
}

// Every buffer made again from the model's arrays, or none where they would not fit.
void makeModelBuffersAgain() {
  deleteModelBuffers();
  gModelBuffersRefused = false;
  gUploadRefused = bufferObjectsAvailable() && !drawingRoomFor(kDriverBytesPerBufferByte * modelBufferBytes());
  if (!gUploadRefused) {
    createModelBuffers();
    createColorBuffer(gVertexCount);
    createTexCoordBuffer();
    createUvBuffer();
  }
  if (gUploadRefused) dropModelBuffers();
}

}  // namespace

bool modelBuffersRefused() { return gModelBuffersRefused; }

namespace {
// A new model was installed and the frame that makes its buffers has not come: the buffers
// there are the replaced model's.
bool buffersOfAReplacedModel() {
  return gVertexBuffer && (pendingModelChanges() & kSceneReplaced) && gVertexBufferSource != gVertices;
}
}  // namespace

std::uint64_t shaderDrawingBytes() {
  if (!gVertices || gVertexCount <= 0) return 0;
  const std::uint64_t colors = 16 * static_cast<std::uint64_t>(gVertexCount);
  // The colour array and its buffer when the model has none yet; every buffer while the
  // model is drawn from its arrays or has none of its own yet.
  std::uint64_t bytes = gVertexColors ? 0 : colors + kDriverBytesPerBufferByte * colors;
  if (gModelBuffersRefused || !gVertexBuffer || buffersOfAReplacedModel())
    bytes += kDriverBytesPerBufferByte * modelBufferBytes();
  return bytes;
}

std::uint64_t replacedModelBufferBytes() {
  if (!buffersOfAReplacedModel()) return 0;
  const auto n = [](int count) { return static_cast<std::uint64_t>(count > 0 ? count : 0); };
  // The buffers the frame deletes before it makes the new model's: positions, normals,
  // triangles, the offset surface, texture coordinates, colours and the flat corners.
  std::uint64_t bytes = 12 * (n(gUploaded.vertices) + n(gUploaded.normals) + n(gUploaded.triangles) +
                              n(gUploaded.offsetPoints) + n(gUploaded.texCoords)) +
                        16 * n(gUploaded.colors);
  if (gFlat.positions) bytes += 3 * n(gFlat.triangles) * (gFlat.colors ? 40 : 24);
  return kDriverBytesPerBufferByte * bytes;
}

void uploadModelChanges(unsigned changes) {
  constexpr unsigned kArrayChanges = kChangedPositions | kChangedNormals | kChangedTriangles | kChangedOffsetSurface |
                                     kChangedColors | kChangedTexCoords | kChangedUVs;
  // A new model (or none), or a changed one that was drawn from its arrays.
  if ((changes & kSceneReplaced) || (gModelBuffersRefused && (changes & kArrayChanges))) {
    makeModelBuffersAgain();
    return;
  }
  if (changes & kChangedPositions) uploadVec3(gVertexBuffer, gVertexCount, gVertices);
  if (changes & kChangedNormals) uploadVec3(gNormalBuffer, gVertexCount, gVertexNormals);
  if (changes & kChangedTriangles) uploadIndices(gIndexBuffer, gTriangleCount, gTriangles, gVertexCount);
  if (changes & kChangedOffsetSurface) uploadVec3(gOffsetBuffer, gVertexCount, gOffsetSurface);
  if (changes & kChangedColors) uploadColors(gVertexCount);
  if (changes & kChangedTexCoords) updateTexCoordBuffer();
  if (changes & kChangedUVs) updateUvBuffer();
  if (gUploadRefused) dropModelBuffers();
}

namespace view_testing {
void failBufferStorageAfter(int uploads) { gFailStorageAfter = uploads; }
}  // namespace view_testing

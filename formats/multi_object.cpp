// Multi-object list: copy helpers, concatenation into the model, object colours.
#include "formats/multi_object.h"

#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/new_model.h"
#include "core/object_list.h"
#include "core/model_changes.h"
#include "platform/platform.h"
#include "core/palette.h"

#include <algorithm>
#include <climits>
#include <vector>

// Lays the listed objects' arrays end to end and turns the result into the current model. The
// append helpers do the copying, and their returned index is where the next object begins.
// concatenateObjects checks gObjects and hands borrowed pointers to installObjectPieces, which
// fills new arrays beside the old model and switches over only once they are complete. Colouring
// and objectsDescribeModel later walk the same records, so list order and vertex counts must keep
// matching the model's layout.
int appendObjectVertices(int start, Vector3f* destination, const Vector3f* source, int n) {
  if (n > 0 && destination && source) std::copy(source, source + n, destination + start);
  return start + n;
}

int appendObjectUvs(int start, float* destination, const float* source, int n) {
  // Two floats per vertex: start 4 and n 3 copy six floats to elements 8 to 13. The products are
  // 64-bit because twice a large int count would overflow.
  if (n > 0 && destination && source) std::copy(source, source + 2LL * n, destination + 2LL * start);
  return start + n;
}

// Indices local to the object become indices into the joined vertices: with vertexOffset 8,
// triangle (0, 1, 2) is stored as (8, 9, 10).
int appendObjectTriangles(int start, int* destination, const int* source, int n, int vertexOffset) {
  if (n > 0 && destination && source) {
    int* out = destination + 3LL * start;
    for (long long i = 0; i < 3LL * n; ++i) out[i] = source[i] + vertexOffset;
  }
  return start + n;
}

// On false the outputs keep the values they had. Negative counts add nothing, and testing after
// each object stops at the first sum past INT_MAX.
bool sumObjectCounts(int* vertexCount, int* triangleCount) {
  long long nV = 0, nT = 0;
  for (int i = 0; gObjects && i < gObjectCount; ++i) {
    nV += std::max(0, gObjects[i].vertexCount);
    nT += std::max(0, gObjects[i].triangleCount);
    if (nV > INT_MAX || nT > INT_MAX) return false;
  }
  *vertexCount = static_cast<int>(nV);
  *triangleCount = static_cast<int>(nT);
  return true;
}

// The arrays must hold the totals given by sumObjectCounts, as nothing here checks their size. v
// advances even for an object without UVs, which keeps later UVs aligned with their vertices.
void copyObjectsInto(Vector3f* vertices, float* uvs, int* triangles) {
  int v = 0, t = 0;
  for (int i = 0; gObjects && i < gObjectCount; ++i) {
    const ObjectRecord& object = gObjects[i];
    const int nV = std::max(0, object.vertexCount);
    const int nT = std::max(0, object.triangleCount);
    appendObjectVertices(v, vertices, object.vertices, nV);
    if (uvs) appendObjectUvs(v, uvs, object.uvs, nV);
    appendObjectTriangles(t, triangles, object.triangles, nT, v);
    v += nV;
    t += nT;
  }
}

// Dropping the list nulls gObjects but leaves gObjectCount, so a loop over the list has to test
// the pointer as well as the count.
void releaseObjectArrays(bool dropList) {
  for (int i = 0; gObjects && i < gObjectCount; ++i) gObjects[i].releaseArrays();
  if (dropList) {
    delete[] gObjects;
    gObjects = nullptr;
  }
}

namespace {
// An object's triangles must name its own vertices only; a reader that let a bad index
// through would otherwise make the concatenated model point outside its arrays.
bool objectsAreConsistent() {
  for (int i = 0; gObjects && i < gObjectCount; ++i) {
    const ObjectRecord& object = gObjects[i];
    if (object.vertexCount > 0 && !object.vertices) return false;
    if (object.triangleCount > 0 && !object.triangles) return false;
    // Checked before the offset is added: index 5 in an object of 4 vertices would otherwise land
    // inside the next object and look valid in the joined model.
    if (findInvalidTriangle(object.triangles, std::max(0, object.triangleCount), object.vertexCount) >= 0)
      return false;
  }
  return true;
}
}  // namespace

bool concatenateObjects(ObjectUvs uvs, const char* emptyMessage) {
  int nV = 0, nT = 0;
  const bool summed = sumObjectCounts(&nV, &nT);
  // A failed sum leaves both totals at 0. Past this test nV is positive, so gObjects cannot be
  // null in the loop below.
  if (!summed || nV <= 0 || nT <= 0 || !objectsAreConsistent()) {
    releaseObjectArrays(true);
    if (emptyMessage) platform::showMessage("Error", emptyMessage, platform::MessageIcon::Error);
    endProgress();
    return false;
  }
  // The pieces only borrow the objects' arrays, which must therefore stay alive until
  // installObjectPieces returns.
  std::vector<ObjectPiece> pieces;
  for (int i = 0; i < gObjectCount; ++i)
    pieces.push_back({gObjects[i].vertices, gObjects[i].uvs, gObjects[i].triangles, std::max(0, gObjects[i].vertexCount),
                      std::max(0, gObjects[i].triangleCount)});
  // The list is this load's: it becomes the model's, or goes when the model does not fit.
  if (!installObjectPieces(pieces, gObjects, gObjectCount, uvs)) {
    releaseObjectArrays(true);
    return false;
  }
  releaseObjectArrays(false);
  return true;
}

namespace {
// A newly chosen colour is also stored in the record, so the record agrees with the painted
// vertices.
ColorRGBA ownOrRandomColor(ObjectRecord& object, bool usePalette, int index) {
  if (object.hasOwnColor()) return ColorRGBA(object.color.r, object.color.g, object.color.b, 1.0f);
  ColorRGBA c;
  if (usePalette) {
    c = objectColor(index);  // palette entry below 100, a random colour past it
  } else {
    // Separate statements fix the order of the three draws; C++ leaves the evaluation order of
    // function arguments open.
    const float r = randomUnitFloat();
    const float g = randomUnitFloat();
    const float b = randomUnitFloat();
    c = ColorRGBA(r, g, b, 1.0f);
  }
  object.color = ColorRGBA(c.r, c.g, c.b, 1.0f);
  return object.color;
}

// Paints objects 0..count-1 of the list into colors[0..colorCount) in list order.
void paintObjects(ObjectRecord* objects, int objectCount, ColorRGBA* colors, int colorCount, int count,
                  bool usePalette) {
  long long k = 0;
  for (int i = 0; objects && i < count && i < objectCount; ++i) {
    ObjectRecord& object = objects[i];
    const ColorRGBA c = ownOrRandomColor(object, usePalette, i);
    // Clips the run to the array: with 10 colours and objects of 6 and 8 vertices, the second
    // paints entries 6 to 9. An object wholly past the end paints nothing but still gets its
    // colour.
    const long long end = std::min<long long>(colorCount, k + std::max(0, object.vertexCount));
    for (long long v = k; v < end; ++v) colors[v] = c;
    k += std::max(0, object.vertexCount);
  }
}
}  // namespace

bool installObjectPieces(const std::vector<ObjectPiece>& pieces, ObjectRecord* records, int count, ObjectUvs uvs,
                         std::size_t* bytes) {
  long long nV = 0, nT = 0;
  for (const ObjectPiece& piece : pieces) {
    nV += std::max(0, piece.vertexCount);
    nT += std::max(0, piece.triangleCount);
  }
  if (nV > INT_MAX || nT > INT_MAX) return false;
  NewModelArrays model;
  model.vertexCount = static_cast<int>(nV);
  model.triangleCount = static_cast<int>(nT);
  // More than one object: each gets its colour, per vertex.
  const bool colored = count > 1 && nV > 0;
  const unsigned extras = (colored ? kNewModelColors : 0u) | (uvs == ObjectUvs::Copy ? kNewModelUvs : 0u);
  // Set before the allocation, so a caller learns the size even when memory runs out; the overflow
  // return above leaves it unset.
  if (bytes) *bytes = newModelBytes(model, extras);
  if (!makeNewModelArrays(model, extras)) return false;
  int v = 0, t = 0;
  for (const ObjectPiece& piece : pieces) {
    const int pieceV = std::max(0, piece.vertexCount), pieceT = std::max(0, piece.triangleCount);
    appendObjectVertices(v, model.vertices.get(), piece.vertices, pieceV);
    if (model.uvs) {
      if (piece.uvs) appendObjectUvs(v, model.uvs.get(), piece.uvs, pieceV);
      else std::fill(model.uvs.get() + 2LL * v, model.uvs.get() + 2LL * (v + pieceV), 0.0f);
    }
    appendObjectTriangles(t, model.triangles.get(), piece.triangles, pieceT, v);
    v += pieceV;
    t += pieceT;
  }
  // Run lengths come from the records, not the pieces, so both must list the same objects in the
  // same order with equal vertex counts.
  if (model.colors) paintObjects(records, count, model.colors.get(), model.vertexCount, count, true);
  computeNormalsAtInstall(model);
  // Nothing below can fail: the current model and its list give way.
  if (records != gObjects) releaseObjectArrays(true);
  installNewModel(std::move(model), false);
  gObjects = records;
  gObjectCount = count;
  markModelChanged(kSceneReplaced | (gVertexColors ? kChangedColors | kShowColors : 0));
  return true;
}

void assignObjectColors(bool usePalette, int count) {
  // With one object or none, existing vertex colours stay as they are.
  if (!gVertices || gVertexCount <= 0 || count <= 1) return;
  releaseArray(gVertexColors);
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  checkAllocation(gVertexColors, 2, AllocFailure::Fatal);
  paintObjects(gObjects, gObjectCount, gVertexColors, gVertexCount, count, usePalette);
  markModelChanged(kChangedColors | kShowColors);
}

void colorVerticesByObject(ColorRGBA* colors, int colorCount) {
  if (!colors) return;
  paintObjects(gObjects, gObjectCount, colors, colorCount, gObjectCount, false);
}

bool objectsDescribeModel() {
  if (!gObjects || gObjectCount <= 1 || gVertexCount != gOldVertexCount || gTriangleCount != gOldTriangleCount)
    return false;
  long long v = 0, t = 0;
  for (int i = 0; i < gObjectCount; ++i) {
    if (gObjects[i].vertexCount < 0 || gObjects[i].triangleCount < 0) return false;
    // Every triangle of an object must stay within the object's points.
    const long long end = v + gObjects[i].vertexCount;
    // Indices here are already offset: after an object of 4 vertices, one of 3 may use only 4 to
    // 6. The second bound keeps the read inside gTriangles when the objects' counts exceed the
    // model's, which is tested only afterwards.
    for (long long k = 3 * t; k < 3 * (t + gObjects[i].triangleCount) && k < 3LL * gTriangleCount; ++k)
      if (gTriangles[k] < v || gTriangles[k] >= end) return false;
    v = end;
    t += gObjects[i].triangleCount;
    if (v > gVertexCount || t > gTriangleCount) return false;
  }
  // Also rejects a list that covers only part of the model.
  return v == gVertexCount && t == gTriangleCount;
}

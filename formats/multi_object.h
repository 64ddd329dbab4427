// The object list of multi-object files (core/object_list.h): the copy helpers that lay
// objects one after another, the concatenation of the list into the model, and the
// per-object colours. Reads and writes gObjects, gObjectCount and the model arrays.
#pragma once

#include "core/types.h"

#include <cstddef>
#include <vector>

struct ObjectRecord;

// Each copies n items to the destination from the start index on and returns start + n.
int appendObjectVertices(int start, Vector3f* destination, const Vector3f* source, int n);
int appendObjectUvs(int start, float* destination, const float* source, int n);
// Adds vertexOffset to each of the three indices of every copied triangle.
int appendObjectTriangles(int start, int* destination, const int* source, int n, int vertexOffset);

// Sums of the counts of all objects of gObjects; false when a sum overflows an int.
bool sumObjectCounts(int* vertexCount, int* triangleCount);

// Copies every object of gObjects into the given arrays in list order (vertices and UVs
// from index 0, triangles from 0 with their indices raised by the vertices before them).
// uvs may be null; an object without UVs leaves zeros.
void copyObjectsInto(Vector3f* vertices, float* uvs, int* triangles);

// Releases every object's arrays; with dropList also the list itself (count kept).
void releaseObjectArrays(bool dropList);

// What a reader does with the model's UV array while concatenating.
enum class ObjectUvs {
  Copy,     // the format carries UVs: a fresh zeroed array receives the objects' UVs
  Release,  // the model keeps no UVs
  Leave     // the UV array is left alone
};

// Puts the objects of gObjects in place of the model: the sums of their counts become the
// model's counts, their arrays are concatenated in list order, every object gets its
// colour (assignObjectColors with the palette), the per-object arrays are released (the
// records stay), then bounds, normals and buffer objects follow. When the objects hold no
// geometry, the list is released, emptyMessage (if not null) is shown in an "Error" box,
// the progress bar is reset and the result is false; the current model is not touched.
// The same, without a box, when the memory does not hold the new model (installObjectPieces).
bool concatenateObjects(ObjectUvs uvs, const char* emptyMessage);

// One object's arrays as an install reads them (uvs may be null: zeros).
struct ObjectPiece {
  const Vector3f* vertices;
  const float* uvs;
  const int* triangles;  // indices local to the object
  int vertexCount;
  int triangleCount;
};

// Puts the pieces, laid out one after another, in place of the model, with the list of
// `count` records (names and colours) as the new object list: the model's arrays are made
// and filled beside the current model, with each object's colour per vertex when there is
// more than one (assignObjectColors' palette rule) and the UVs when asked, and normals; then
// the scene is reset and they are put in, the old list released unless it is `records`.
// False, with the current model and list untouched and `records` still the caller's, when
// the memory does not hold the new arrays (*bytes, when given, is what they take).
bool installObjectPieces(const std::vector<ObjectPiece>& pieces, ObjectRecord* records, int count, ObjectUvs uvs,
                         std::size_t* bytes = nullptr);

// Colours objects 0..count-1 (their own colour, else palette entry i when usePalette and
// i < 100, else a random one, stored into the record), writes the per-vertex colours of
// the whole model and rebuilds the colour buffer. Nothing without vertices or with one
// object or fewer.
void assignObjectColors(bool usePalette, int count);

// Writes every object's colour (its own, else a random one stored into the record) into
// the caller's colour array of colorCount entries, objects in list order; no palette, no
// buffer work. Objects beyond the end of the array are not written.
void colorVerticesByObject(ColorRGBA* colors, int colorCount);

// True while the object list still describes the model exactly (right after a
// multi-object load): more than one object, the counts of the last allocation, the
// objects' counts adding up to the model's and every triangle of an object inside the
// object's own points. The writers then write one part per object.
bool objectsDescribeModel();

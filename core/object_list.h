// The object list of multi-object files: one record per object, kept after a load with
// its counts and colour (the per-object arrays are released once the objects have been
// concatenated into the model).
#pragma once

#include "core/types.h"

struct ObjectRecord {
  Vector3f* vertices = nullptr;  // vertexCount positions
  float* uvs = nullptr;          // 2 x vertexCount
  int* triangles = nullptr;      // 3 x triangleCount, indices local to the object
  int vertexCount = 0;
  int triangleCount = 0;
  ColorRGBA color{-1.0f, -1.0f, -1.0f, 1.0f};  // r, g, b all negative: no colour of its own
  char name[20] = {};

  ObjectRecord() = default;
  ~ObjectRecord() { releaseArrays(); }
  ObjectRecord(const ObjectRecord&) = delete;
  ObjectRecord& operator=(const ObjectRecord&) = delete;

  bool hasOwnColor() const { return color.r >= 0 || color.g >= 0 || color.b >= 0; }
  void releaseArrays() {
    delete[] vertices;
    delete[] uvs;
    delete[] triangles;
    vertices = nullptr;
    uvs = nullptr;
    triangles = nullptr;
  }
};

extern ObjectRecord* gObjects;  // gObjectCount records, or null
extern int gObjectCount;

// Multi-object readers (3DS, VRML, Inventor) parse a file into a list of StagedObject
// (plain vectors, every count and index checked) and only then put it in place: either
// as the new model (the objects become gObjects and are concatenated into the mesh) or
// as the object list that the append dispatch adds to the model. A file that fails never
// touches the user's model. Writes gObjects, gObjectCount and, on install, the model.
#pragma once

#include "core/read_result.h"
#include "core/types.h"
#include "formats/multi_object.h"

#include <string>
#include <vector>

struct StagedObject {
  std::string name;                // at most 20 bytes are kept in the record
  std::vector<Vector3f> vertices;
  std::vector<float> uvs;          // empty, or 2 per vertex
  std::vector<int> triangles;      // 3 per triangle, local to the object
  ColorRGBA color{-1.0f, -1.0f, -1.0f, 1.0f};  // r, g, b all negative: none of its own

  int vertexCount() const { return static_cast<int>(vertices.size()); }
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
};

// Empty when the objects can become a model: at least one vertex and one triangle in
// all, every index inside its own object, UVs matching the vertices, totals that fit
// the model's int counts, every coordinate a finite number. Otherwise the reason.
std::string checkStagedObjects(const std::vector<StagedObject>& objects);

// Replaces gObjects by records made from the objects (the previous list is released).
// False, with gObjects untouched, when memory for the records is missing.
bool stageObjectList(std::vector<StagedObject>&& objects);

// The objects become the model (installObjectPieces with the given UV handling: colours
// per object, bounds, normals; records of names, counts and colours become gObjects), and
// the view is told that the scene was replaced. The objects must have passed
// checkStagedObjects. A model that does not fit in memory is refused with the memory
// message and the model shown kept.
ReadResult installStagedObjects(std::vector<StagedObject>&& objects, ObjectUvs uvs);


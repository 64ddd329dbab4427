// The two cutting-tool meshes the view shows at the tools: the horizontal bit and the
// vertical end mill, OBJ files (positions, normals, "v//n" triangles) in the installation's
// cutting-tools folder. Writes the gBitModel* and gMillModel* arrays of cnc/cnc_state.h.
#pragma once

#include "core/read_result.h"
#include "core/types.h"

#include <string>
#include <vector>

constexpr float kBitModelScale = 1.25f;
constexpr float kMillModelScale = 2.5f;
// Where the two models lie: the cutting-tools folder of the installation root.
std::string bitModelPath();
std::string millModelPath();

// One tool mesh as read: positions (scaled), one normal slot per position, face normals,
// 0-based triangles.
struct ToolModel {
  std::vector<Vector3f> vertices, normals, faceNormals;
  std::vector<int> triangles;
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
};

// Reads a tool model file; refuses a missing file, a file whose faces name positions it
// does not have, and a file without a triangle. Shows nothing.
ReadResult readToolModel(const std::string& path, float scale, ToolModel& out);

// Sizes the four arrays of the bit (mill) model for vertexCount positions and
// gBitModelTriangleCount (gMillModelTriangleCount) faces, zeroed. False, with the arrays
// released and the count 0, when the memory cannot be had.
bool allocateBitModelArrays(int vertexCount);
bool allocateMillModelArrays(int vertexCount);

// "Load Tools": reads both models into their arrays. Refuses without a model ("Why don't
// you import a triangular model first?"). A model that cannot be read is reported in one
// message and left out (nothing is drawn for it). True when both were read.
bool loadToolModels();

// Encodes a small U3D scene around one triangle mesh: a view node "Camera1" with its
// view resource, a light node "PointLight1" with its light resource, the model node
// with its shading and level-of-detail modifiers, the mesh declaration, a lit shader
// with its material, and the base mesh itself (positions, normals, diffuse colours,
// faces). The result is the whole file as bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace u3d {

// Block types.
enum BlockType : uint32_t {
  kFileHeader = 0x00443355,
  kModifierChain = 0xFFFFFF14,
  kGroupNode = 0xFFFFFF21,
  kModelNode = 0xFFFFFF22,
  kLightNode = 0xFFFFFF23,
  kViewNode = 0xFFFFFF24,
  kMeshDeclaration = 0xFFFFFF31,
  kBaseMeshContinuation = 0xFFFFFF3B,
  kAnimationModifier = 0xFFFFFF43,
  kShadingModifier = 0xFFFFFF45,
  kLevelOfDetailModifier = 0xFFFFFF46,
  kLightResource = 0xFFFFFF51,
  kViewResource = 0xFFFFFF52,
  kLitTextureShader = 0xFFFFFF53,
  kMaterialResource = 0xFFFFFF54,
};

// Adaptive context of the face's shading id in the base mesh.
constexpr uint32_t kContextBaseShadingId = 1;

enum class Shading { Flat, Smooth };

struct MeshInput {
  std::vector<float> positions;    // 3 per vertex
  std::vector<uint32_t> faces;     // 3 per triangle, counter-clockwise is the front
  std::vector<float> colors;       // 4 per vertex (red, green, blue, alpha) or empty
  Shading shading = Shading::Smooth;
};

struct SceneNames {
  std::string camera = "Camera1";
  std::string cameraResource = "CameraResource1";
  std::string light = "PointLight1";
  std::string lightResource = "LightResource1";
  std::string model = "KELMAR_Mesh_1";
  std::string modelResource = "ModelResource1";
  std::string shader = "ShaderLitTexture1";
  std::string material = "Material1";
};

// Unit normals the file carries: one per face (Flat) or one per vertex (Smooth, the
// area-weighted mean of the faces around it). A face without area gets (0, 0, 1).
std::vector<float> faceNormals(const MeshInput& mesh);
std::vector<float> vertexNormals(const MeshInput& mesh);

// Empty when a face names a vertex that does not exist or the counts are not whole
// (3 floats per position, 3 indices per face, 4 colour floats per vertex).
std::string checkMesh(const MeshInput& mesh);

// The whole file. `progress` (may be empty) gets the faces written so far.
std::string encodeScene(const MeshInput& mesh, const SceneNames& names = SceneNames(),
                        const std::function<void(long long done, long long total)>& progress = {});

}  // namespace u3d

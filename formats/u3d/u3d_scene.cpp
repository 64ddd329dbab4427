#include "formats/u3d/u3d_scene.h"

#include "formats/u3d/u3d_bitstream.h"

#include <cmath>

namespace u3d {

namespace {

constexpr uint32_t kTextEncodingUtf8 = 106;
constexpr uint32_t kNodeChain = 0;
constexpr uint32_t kModelResourceChain = 1;

void appendU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void padTo4(std::string& out) {
  while (out.size() % 4) out.push_back('\0');
}

// A block: type, data size, metadata size, the data and the metadata, each padded to
// four bytes.
std::string block(uint32_t type, std::string data) {
  std::string out;
  appendU32(out, type);
  appendU32(out, static_cast<uint32_t>(data.size()));
  appendU32(out, 0);
  out += data;
  padTo4(out);
  return out;
}

// A modifier chain holding `blocks` (node or model-resource declarations and the
// modifiers applied to them, in order).
std::string modifierChain(const std::string& name, uint32_t chainType, const std::vector<std::string>& blocks) {
  BitWriter w;
  w.writeString(name);
  w.writeU32(chainType);
  w.writeU32(0);  // no bounding sphere or box given
  std::string data = w.finish();
  padTo4(data);
  appendU32(data, static_cast<uint32_t>(blocks.size()));
  for (const std::string& b : blocks) data += b;
  return block(kModifierChain, data);
}

// One parent, the world (empty name), with a transform of identity plus a translation
// (column order: translation in elements 12 to 14).
void writeWorldParent(BitWriter& w, float tx = 0, float ty = 0, float tz = 0) {
  w.writeU32(1);
  w.writeString("");
  for (int i = 0; i < 16; ++i) {
    float v = (i % 5 == 0) ? 1.0f : 0.0f;
    if (i == 12) v = tx;
    if (i == 13) v = ty;
    if (i == 14) v = tz;
    w.writeF32(v);
  }
}

void writeF32s(BitWriter& w, std::initializer_list<float> values) {
  for (float v : values) w.writeF32(v);
}

std::string viewNode(const SceneNames& names) {
  BitWriter w;
  w.writeString(names.camera);
  writeWorldParent(w);
  w.writeString(names.cameraResource);
  w.writeU32(0);                        // perspective, viewport in pixels
  writeF32s(w, {0.1f, 100000.0f});      // near and far clip
  writeF32s(w, {34.515877f});           // field of view in degrees
  writeF32s(w, {500, 500, 0, 0});       // viewport width, height, left, top
  w.writeU32(0);                        // backdrops
  w.writeU32(0);                        // overlays
  return block(kViewNode, w.finish());
}

std::string lightNode(const SceneNames& names) {
  BitWriter w;
  w.writeString(names.light);
  writeWorldParent(w, 0, 0, 100);
  w.writeString(names.lightResource);
  return block(kLightNode, w.finish());
}

std::string modelNode(const SceneNames& names) {
  BitWriter w;
  w.writeString(names.model);
  writeWorldParent(w);
  w.writeString(names.modelResource);
  w.writeU32(3);  // visible from the front and the back
  return block(kModelNode, w.finish());
}

std::string shadingModifier(const SceneNames& names, uint32_t chainIndex) {
  BitWriter w;
  w.writeString(names.model);
  w.writeU32(chainIndex);
  w.writeU32(0);  // attributes: the shader list applies to whatever the node renders
  w.writeU32(1);  // one shader list ...
  w.writeU32(1);  // ... of one shader
  w.writeString(names.shader);
  return block(kShadingModifier, w.finish());
}

std::string levelOfDetailModifier(const SceneNames& names, uint32_t chainIndex) {
  BitWriter w;
  w.writeString(names.model);
  w.writeU32(chainIndex);
  w.writeU32(0);  // level chosen by the file, not automatically
  writeF32s(w, {1.0f, 1.0f});  // bias, level (full resolution)
  return block(kLevelOfDetailModifier, w.finish());
}

struct Counts {
  uint32_t faces, positions, normals, colors;
};

Counts countsOf(const MeshInput& mesh) {
  Counts c;
  c.faces = static_cast<uint32_t>(mesh.faces.size() / 3);
  c.positions = static_cast<uint32_t>(mesh.positions.size() / 3);
  c.normals = mesh.shading == Shading::Flat ? c.faces : c.positions;
  c.colors = mesh.colors.empty() ? 0 : c.positions;
  return c;
}

std::string meshDeclaration(const MeshInput& mesh, const SceneNames& names) {
  const Counts c = countsOf(mesh);
  BitWriter w;
  w.writeString(names.modelResource);
  w.writeU32(0);  // chain index
  w.writeU32(0);  // normals present
  for (uint32_t v : {c.faces, c.positions, c.normals, c.colors, 0u, 0u}) w.writeU32(v);
  w.writeU32(1);                     // one shading
  w.writeU32(c.colors ? 1u : 0u);    // diffuse colour per vertex
  w.writeU32(0);                     // no texture layers
  w.writeU32(0);                     // original shading id
  w.writeU32(c.positions);           // minimum resolution: all in the base mesh
  w.writeU32(c.positions);           // final maximum resolution
  for (int i = 0; i < 3; ++i) w.writeU32(1000);       // position, normal, texture quality
  writeF32s(w, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f});       // inverse quantisation steps
  writeF32s(w, {0.9f, 0.5f, 0.985f});                 // normal crease, update, tolerance
  w.writeU32(0);                                      // no bones
  return block(kMeshDeclaration, w.finish());
}

std::string baseMesh(const MeshInput& mesh, const SceneNames& names,
                     const std::function<void(long long, long long)>& progress) {
  const Counts c = countsOf(mesh);
  const std::vector<float> normals = mesh.shading == Shading::Flat ? faceNormals(mesh) : vertexNormals(mesh);
  BitWriter w;
  w.writeString(names.modelResource);
  w.writeU32(0);  // chain index
  for (uint32_t v : {c.faces, c.positions, c.normals, c.colors, 0u, 0u}) w.writeU32(v);
  for (float v : mesh.positions) w.writeF32(v);
  for (float v : normals) w.writeF32(v);
  for (float v : mesh.colors) w.writeF32(v);
  const long long step = c.faces > 100000 ? c.faces / 50 : 0;
  for (uint32_t f = 0; f < c.faces; ++f) {
    w.writeCompressedU32(kContextBaseShadingId, 0);
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = mesh.faces[3 * f + k];
      w.writeCompressedU32(staticContext(c.positions), v);
      w.writeCompressedU32(staticContext(c.normals), mesh.shading == Shading::Flat ? f : v);
      if (c.colors) w.writeCompressedU32(staticContext(c.colors), v);
    }
    if (progress && step && f % step == 0) progress(f, c.faces);
  }
  return block(kBaseMeshContinuation, w.finish());
}

std::string lightResource(const SceneNames& names) {
  BitWriter w;
  w.writeString(names.lightResource);
  w.writeU32(1);  // enabled
  w.writeU8(0);   // ambient
  writeF32s(w, {1, 1, 1, 1});  // colour (red, green, blue, alpha)
  writeF32s(w, {1, 0, 0});     // attenuation: constant, linear, quadratic (none)
  writeF32s(w, {180.0f, 1.0f});  // spot angle, intensity
  return block(kLightResource, w.finish());
}

std::string viewResource(const SceneNames& names) {
  BitWriter w;
  w.writeString(names.cameraResource);
  w.writeU32(1);        // one pass
  w.writeString("");    // from the world node
  w.writeU32(0);        // no fog
  w.writeU32(0);        // fog mode
  writeF32s(w, {0, 0, 0, 0, 0, 1000});  // fog colour, near, far
  return block(kViewResource, w.finish());
}

std::string litTextureShader(const SceneNames& names, bool vertexColors) {
  BitWriter w;
  w.writeString(names.shader);
  w.writeU32(vertexColors ? 0x5u : 0x1u);  // lighting, and the vertex colours when present
  w.writeF32(0);          // alpha test reference
  w.writeU32(0x617);      // alpha test: always
  w.writeU32(0x606);      // colour blend: alpha blend
  w.writeU32(1);          // render pass 0
  w.writeU32(0);          // no texture channels
  w.writeU32(0);          // no alpha texture channels
  w.writeString(names.material);
  return block(kLitTextureShader, w.finish());
}

std::string materialResource(const SceneNames& names) {
  BitWriter w;
  w.writeString(names.material);
  w.writeU32(0x3F);  // ambient, diffuse, specular, emissive, reflectivity, opacity
  writeF32s(w, {0, 0, 0, 0.7f, 0.7f, 0.7f, 0.3f, 0.3f, 0.3f, 0, 0, 0});
  writeF32s(w, {0.1f, 1.0f});  // reflectivity, opacity
  return block(kMaterialResource, w.finish());
}

void normalizeInto(float* n) {
  const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  if (len > 0 && std::isfinite(len)) {
    for (int i = 0; i < 3; ++i) n[i] = static_cast<float>(n[i] / len);
  } else {
    n[0] = 0;
    n[1] = 0;
    n[2] = 1;
  }
}

// Cross product of the face's edges (twice its area along its normal).
void faceCross(const MeshInput& mesh, size_t f, float* out) {
  const float* a = &mesh.positions[3 * size_t(mesh.faces[3 * f])];
  const float* b = &mesh.positions[3 * size_t(mesh.faces[3 * f + 1])];
  const float* c = &mesh.positions[3 * size_t(mesh.faces[3 * f + 2])];
  const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  out[0] = u[1] * v[2] - u[2] * v[1];
  out[1] = u[2] * v[0] - u[0] * v[2];
  out[2] = u[0] * v[1] - u[1] * v[0];
}

}  // namespace

std::vector<float> faceNormals(const MeshInput& mesh) {
  const size_t nF = mesh.faces.size() / 3;
  std::vector<float> normals(3 * nF);
  for (size_t f = 0; f < nF; ++f) {
    faceCross(mesh, f, &normals[3 * f]);
    normalizeInto(&normals[3 * f]);
  }
  return normals;
}

std::vector<float> vertexNormals(const MeshInput& mesh) {
  const size_t nF = mesh.faces.size() / 3;
  std::vector<float> normals(mesh.positions.size(), 0.0f);
  for (size_t f = 0; f < nF; ++f) {
    float n[3];
    faceCross(mesh, f, n);
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) normals[3 * size_t(mesh.faces[3 * f + k]) + i] += n[i];
  }
  for (size_t v = 0; v + 2 < normals.size(); v += 3) normalizeInto(&normals[v]);
  return normals;
}

std::string checkMesh(const MeshInput& mesh) {
  if (mesh.positions.size() % 3 || mesh.faces.size() % 3) return "incomplete positions or faces";
  const size_t nV = mesh.positions.size() / 3;
  if (!mesh.colors.empty() && mesh.colors.size() != 4 * nV) return "colour count differs from vertex count";
  if (nV > 0xFFFFFFF0u || mesh.faces.size() / 3 > 0xFFFFFFF0u) return "too many vertices or faces";
  for (uint32_t i : mesh.faces)
    if (i >= nV) return "a face names a vertex that does not exist";
  return "";
}

std::string encodeScene(const MeshInput& mesh, const SceneNames& names,
                        const std::function<void(long long, long long)>& progress) {
  std::string declarations;
  declarations += modifierChain(names.camera, kNodeChain, {viewNode(names)});
  declarations += modifierChain(names.light, kNodeChain, {lightNode(names)});
  declarations += modifierChain(names.model, kNodeChain,
                                {modelNode(names), shadingModifier(names, 1), levelOfDetailModifier(names, 2)});
  declarations += modifierChain(names.modelResource, kModelResourceChain, {meshDeclaration(mesh, names)});
  declarations += lightResource(names);
  declarations += viewResource(names);
  declarations += litTextureShader(names, !mesh.colors.empty());
  declarations += materialResource(names);
  const std::string continuation = baseMesh(mesh, names, progress);

  constexpr size_t kHeaderBlockSize = 12 + 24;
  const uint64_t declarationSize = kHeaderBlockSize + declarations.size();
  BitWriter h;
  h.writeU16(0);  // major version
  h.writeU16(0);  // minor version
  h.writeU32(0);  // base profile
  h.writeU32(static_cast<uint32_t>(declarationSize));
  h.writeU64(declarationSize + continuation.size());
  h.writeU32(kTextEncodingUtf8);
  std::string file = block(kFileHeader, h.finish());
  file += declarations;
  file += continuation;
  return file;
}

}  // namespace u3d

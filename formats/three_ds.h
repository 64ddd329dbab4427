// 3D Studio (.3ds) files: the chunk reader that takes every triangular mesh as one object
// (name, points, faces, mapping coordinates) and the diffuse colour of its first face's
// material, import as the current model, the object list for File > Append, and the chunk writer
// that stores the model as one object "KELMAR0" with the material "Default". A 3DS scene
// stands on Z and the model on Y: the reader and the writer turn between the two, so the
// model's (x, y, z) is stored as (x, -z, y).
// The import writes the model, gObjects and gObjectCount; the export reads the model.
#pragma once

#include "core/read_result.h"
#include "formats/staged_objects.h"

#include <string>
#include <vector>

// Reads every triangular mesh of the file, in file order. Fails with the reason on a
// damaged chunk tree (a chunk length below 6 or past its parent, a name without its end,
// a list longer than its chunk), on a face that names a point its mesh does not have, and
// on a file without any triangle. Mapping coordinates beyond the mesh's points are
// dropped; missing ones are zero. With withMaterialColors each object takes the diffuse
// colour of the material its first face uses; damage inside the materials or the face
// material groups costs only the colours (the rest of that part is passed over).
ReadResult read3dsObjects(const char* path, std::vector<StagedObject>& objects, bool withMaterialColors = false);

// File > Import: the objects with their colours become the model (UVs kept).
ReadResult load3dsFile(const char* path);

// File > Append: the objects (without material colours) become gObjects for the append
// dispatch to add. False leaves gObjects untouched.
ReadResult read3dsObjectList(const char* path);

// ---- Export ------------------------------------------------------------------------

struct Material3ds {
  std::string name;
  float ambient[3] = {0, 0, 0};
  float diffuse[3] = {0, 0, 0};
  float specular[3] = {0, 0, 0};
  float shininess = 0, shininessStrength = 0, transparency = 0, transparencyFalloff = 0, reflectionBlur = 0,
        selfIllumination = 0;
  unsigned short shading = 0;
  // texture 1, specular, opacity, reflection, bump, texture 2, shininess, self-illumination
  std::string textureMaps[8];
};

// What the export writes besides the mesh: its materials. Made with the one material
// "Default" (ambient 0.2, diffuse 0.9, specular 1).
struct Scene3ds {
  std::vector<Material3ds> materials;
  Scene3ds();
};

// The most vertices and faces a 3DS mesh can hold (its counts and indices are 16 bits).
constexpr int k3dsMaxElements = 65535;

// The file bytes for the given mesh as one object "KELMAR0" (no checks of the counts).
std::vector<unsigned char> build3dsFile(const Scene3ds& scene, const Vector3f* vertices, int vertexCount,
                                        const int* triangles, int triangleCount);

// Writes the global model; shows nothing. False when there is nothing to write, the path
// does not end in ".3ds" or the file cannot be written completely (platform::lastWriteError()
// says why), and when the model has more faces or vertices than the format can hold (the
// reason noted for takeExportRefusal()).
bool export3dsFile(const Scene3ds& scene, const std::string& path);

// Formats without a reader of their own, opened and appended through the Assimp library:
// every triangle mesh of the imported scene becomes one object (positions, the first
// texture-coordinate channel, triangles, the material's diffuse colour). The whole scene
// is read and checked before anything of the model changes. Writes gObjects,
// gObjectCount and, on open, the model.
#pragma once

#include "core/read_result.h"
#include "formats/read_failure.h"
#include "formats/staged_objects.h"

#include <string>
#include <vector>

struct aiScene;

// The post-processing of every import: join identical vertices, triangulate, bake the
// node transforms into the vertices, one primitive type per mesh, generate UVs.
// The join runs last, after every point of the read scene was found finite.
constexpr unsigned kAssimpImportFlags = 0x4810A;
constexpr unsigned kAssimpJoinFlag = 0x2;  // aiProcess_JoinIdenticalVertices

constexpr const char* kAssimpUnreadableText = kUnreadableFileText;
constexpr const char* kAssimpNoObjectText = "File does not have any object. Please try again with different file.";
constexpr const char* kAssimpTooLittleText =
    "File is not compatible or it does not have any object. Please try again with different file.";

// Turns an imported scene into objects, one per mesh that holds triangles (meshes of
// points or lines only are left out). Faces of three indices are triangles, faces of four
// (a, b, c, d) give (a, b, c) and (a, c, d), others are skipped; an index outside its mesh
// refuses the scene. Colour: the material's "$clr.diffuse", grey 0.6 when the material
// has none, no colour of its own when the scene has no materials.
ReadResult stageAssimpScene(const aiScene& scene, std::vector<StagedObject>& objects);

// "Point 3 of mesh 1 holds a coordinate that is not a finite number ..." for the first
// point of the scene (any mesh, used by a face or not) with nan or inf in it (a number
// beyond a float reads as inf); empty when every point is finite.
std::string firstNonFiniteScenePoint(const aiScene& scene);
// flattenedSceneReason when the scene has triangles but none of them has an area a float
// holds once the node transforms are applied (a scale of zero or near it, a move far
// beyond the mesh's size): nothing of it would show. Empty when one has, or when the
// scene holds no triangle (refused for that when it is staged).
std::string flattenedSceneMesh(const aiScene& scene);

// Imports the file (kAssimpImportFlags) and stages its objects. A file Assimp cannot read
// fails with kAssimpUnreadableText and Assimp's reason; a scene without meshes with
// kAssimpNoObjectText; one with fewer than 2 vertices or no triangle with
// kAssimpTooLittleText. The library runs in a child process (a crash on a damaged file
// refuses the file); the progress bar follows the import and the window stays responsive.
// A library ended at the child's time or memory limit refuses the file with the limit
// named. An XML, DirectX text or AC3D file nested deeper than kMaxXmlDepth elements or
// kMaxBraceDepth nodes (formats/nesting_depth.h, read as the library's own parsers read
// it) is refused before the library reads it (it follows the nodes by recursion). *conclusive (when
// given) is set when the refusal holds for any reader of the file: the library was ended
// at a limit, the file nests too deep, or the scene it read, with the file's node
// transforms applied, holds a point that is not finite (a reader that drops those
// transforms would make another model of the file). It stays false when the library
// could not read the file or found too little in it.
ReadResult readAssimpObjects(const char* path, std::vector<StagedObject>& objects, bool* conclusive = nullptr);

// File > Import: the objects become the model (UVs kept, colours per object).
ReadResult loadAssimpFile(const char* path, bool* conclusive = nullptr);

// File > Append: the objects become gObjects for the append dispatch; a refused file
// leaves gObjects untouched.
ReadResult readAssimpObjectList(const char* path);

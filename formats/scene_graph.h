// VRML97 (.wrl) and X3D (.x3d) scene files read as a scene graph: every Shape whose
// geometry is an IndexedFaceSet becomes one object (points of its Coordinate node,
// triangles from its coordIndex, colour from its Material's diffuseColor). VRML97 is
// parsed by Coin; X3D's XML encoding by a walker over TinyXML that resolves DEF/USE.
// Writes gObjects, gObjectCount and, on open, the model.
#pragma once

#include "core/read_result.h"
#include "formats/read_failure.h"
#include "formats/staged_objects.h"

#include <string>
#include <vector>

// One Shape of the scene as found by a walk, before it is checked.
struct SceneShape {
  bool hasGeometry = false;    // the Shape has a geometry node
  bool isFaceSet = false;      // ... and it is an IndexedFaceSet
  bool hasCoordinate = false;  // the face set has a Coordinate node
  std::vector<long long> coordIndex;
  std::vector<Vector3f> points;
  ColorRGBA color{-1.0f, -1.0f, -1.0f, 1.0f};  // no Appearance/Material: none of its own
};

constexpr const char* kSceneUnreadableText = kUnreadableFileText;
constexpr const char* kSceneTooLittleText =
    "File is not compatible or it does not have any object. Please try again with different file.";

// The shapes, in walk order, as objects. Every Shape must have an IndexedFaceSet
// geometry with a Coordinate node of at least 2 points (a Box or any other geometry
// anywhere refuses the whole file). Faces run up to each -1 (a missing final -1 still
// closes the last face); faces of more than three points are fanned into triangles,
// faces of fewer are skipped; an index outside the points refuses the file.
ReadResult sceneShapesToObjects(std::vector<SceneShape>&& shapes, std::vector<StagedObject>& objects);

// The shapes of a VRML97 file (Coin, run in a child process so that a parser crash only
// refuses the file), or of an X3D XML file (chosen by the ".x3d" name). Before a shape is
// copied, the walk measures the scene: a node that a USE inside it names (itself or a
// node that holds it) refuses the file as a cycle, and the points and triangles of every
// placement are checked against the memory left and the copy limit
// (formats/placed_copies.h). These refusals and a parser ended at the child's time or
// memory limit (the limit named) set *conclusive when given: no other reader of the
// file's row should read it. A file nested deeper than the parsers' recursion takes
// (kMaxBraceDepth braces, kMaxXmlDepth elements: formats/nesting_depth.h) is refused
// before they read it.
ReadResult readVrmlSceneShapes(const char* path, std::vector<SceneShape>& shapes, bool* conclusive = nullptr);
ReadResult readX3dSceneShapes(const char* path, std::vector<SceneShape>& shapes, bool* conclusive = nullptr);

// Reads the file's shapes and turns them into objects.
ReadResult readSceneGraphObjects(const char* path, std::vector<StagedObject>& objects,
                                 bool* conclusive = nullptr);

// File > Import: the objects become the model (palette colours where a shape has none).
ReadResult loadSceneGraphFile(const char* path, bool* conclusive = nullptr);
// File > Append: the objects become gObjects; a refused file leaves gObjects untouched.
ReadResult readSceneGraphObjectList(const char* path, bool* conclusive = nullptr);

// VRML97 (.wrl) and X3D (.x3d) scene files read as a scene graph: every Shape whose
// geometry is an IndexedFaceSet becomes one object (points of its Coordinate node,
// triangles from its coordIndex, colour from its Material's diffuseColor). VRML97 is
// parsed by Coin, a VRML Inline standing for the scene of the local file it names (the file
// the measure chose: inlineFilePath, formats/vrml_expansion.h);
// X3D's XML encoding by a walker over TinyXML that resolves DEF/USE.
// Writes gObjects, gObjectCount and, on open, the model.
#pragma once

#include "core/read_result.h"
#include "formats/read_failure.h"
#include "formats/staged_objects.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One Shape of the scene as its reader parsed it, before it is checked.
struct SceneShape {
  bool hasGeometry = false;    // the Shape has a geometry node
  bool isFaceSet = false;      // ... and it is an IndexedFaceSet
  bool hasCoordinate = false;  // the face set has a Coordinate node
  std::vector<long long> coordIndex;
  // The points of its Coordinate node: all of them, or, when other face sets use the same
  // Coordinate, those its coordIndex uses, in the list's order (coordIndex then numbers
  // them; an index past the list is kept as written).
  std::vector<Vector3f> points;
  std::uint64_t listPoints = 0;  // the points the Coordinate node holds
  ColorRGBA color{-1.0f, -1.0f, -1.0f, 1.0f};  // no Appearance/Material: none of its own
};

// A scene as its walk found it: each Shape parsed once, and the shape at each place the
// scene puts one (a shape used twice stands there twice), in walk order.
struct PlacedShapes {
  std::vector<SceneShape> shapes;
  std::vector<std::uint32_t> placements;  // indices into shapes
  // What the reader left out of the scene as it built it, said how many (the X3D
  // ProtoInstances and Inlines, the VRML Inlines whose files the parser did not read, the
  // Shapes of a node of another kind: OtherKindShapes, the VRML Shapes whose geometry is
  // not a face set); empty when nothing.
  std::string leftOut;
};

// The Shapes a reader leaves out because a node of another kind stands where their
// geometry or their face set's Coordinate belongs (a VRML `coord USE` of a Color, a
// `geometry USE` of a Coordinate or of a Shape, an X3D <Color USE> of a Coordinate: the
// parsers take any node there), counted once each, with the first one's reason. The rest
// of the scene is placed; a scene left without a Shape is refused with the note.
struct OtherKindShapes {
  std::uint64_t count = 0;
  std::string first;  // "\"X\", a Color node, where a Coordinate belongs"
  // Counts a Shape that uses the node `name` (empty: a node without a name) of type `kind`
  // where a `wanted` belongs; `where` follows the reason (" (line 7)").
  void add(const std::string& name, const std::string& kind, const std::string& wanted,
           const std::string& where = std::string());
  // "1 Shape was left out: it uses \"X\", a Color node, where a Coordinate belongs.", or
  // for more the count and the first; empty for none.
  std::string note() const;
};

constexpr const char* kSceneUnreadableText = kUnreadableFileText;
constexpr const char* kSceneTooLittleText =
    "File is not compatible or it does not have any object. Please try again with different file.";

// The placements, in walk order, as objects (each shape turned into triangles once, its
// copies made from that; a Coordinate many Shapes use is not copied whole for each,
// each object keeps the points its faces use). Every Shape must have an IndexedFaceSet
// geometry with a Coordinate node of at least 2 points (a Box or any other geometry anywhere refuses the
// whole file, "Shape N" naming the first placement of the shape: the VRML reader leaves such
// Shapes out before, and names them in leftOut). Faces run up to each
// index below zero (a missing final -1 still closes the last face); faces of more than
// three points are fanned into triangles, faces of fewer are skipped; an index outside the
// points refuses the file. The scene's leftOut is the note of the result, and follows the
// reason of a scene without any Shape.
ReadResult sceneShapesToObjects(PlacedShapes&& scene, std::vector<StagedObject>& objects);

// The shapes of a VRML97 file (Coin, run in a child process so that a parser crash only
// refuses the file), or of an X3D XML file (chosen by the ".x3d" name). The reader parses
// each Shape once, and the walk (PlacementWalk, formats/placed_copies.h) measures the
// scene from those parsed lists before any copy: a node reached from inside itself (a USE
// that names a node holding it) refuses the file as a cycle, and the points, triangles and
// placements over the whole scene are checked against the memory left and the copy
// limit, and the nodes the walk would visit against the program's walk limit. These
// refusals and a parser ended at the child's time or memory limit (the limit named) set
// *conclusive when given: no other reader of the file's row should read it. A
// file nested deeper than the parsers' recursion takes (kMaxBraceDepth braces,
// kMaxXmlDepth elements: formats/nesting_depth.h) is refused before they read it.
ReadResult readVrmlSceneShapes(const char* path, PlacedShapes& scene, bool* conclusive = nullptr);
ReadResult readX3dSceneShapes(const char* path, PlacedShapes& scene, bool* conclusive = nullptr);

// Reads the file's shapes and turns them into objects. An X3D file is read on a thread of
// its own while the window answers (runWhileWindowAnswers: its progress bar shows how far
// the shapes are placed); a VRML file is checked and measured (its Inlines' files read) on
// a thread of its own while the window answers, and parsed in a child the window's thread
// waits for. A scene with no Shape placed but parts left out (Inlines whose files were not
// read, Shapes of a node of another kind) is refused with them named, conclusively.
ReadResult readSceneGraphObjects(const char* path, std::vector<StagedObject>& objects,
                                 bool* conclusive = nullptr);

// File > Import: the objects become the model (palette colours where a shape has none).
ReadResult loadSceneGraphFile(const char* path, bool* conclusive = nullptr);
// File > Append: the objects become gObjects; a refused file leaves gObjects untouched.
ReadResult readSceneGraphObjectList(const char* path, bool* conclusive = nullptr);

namespace scene_graph_testing {
// Runs on the X3D reading's thread before it reads (empty to remove it).
void setX3dWorkerHook(std::function<void()> hook);
// Runs on the thread that checks and measures a VRML file before its parse (empty to remove it).
void setVrmlMeasureHook(std::function<void()> hook);
// Runs once a VRML file is measured, before its parse starts (empty to remove it).
void setVrmlParseHook(std::function<void()> hook);
}  // namespace scene_graph_testing

// VRML 1.0, Open Inventor 2.1 ASCII and VRML 2.0 geometry: word scanners (not parsers of
// the languages) that take the points and the triangles of each coordinate set or Shape
// as one object, VRML 2.0 with its diffuse colour; import, the object list for File >
// Append, and the three writers. Transforms, normals, texture coordinates and all other
// nodes are ignored. The import writes the model, gObjects and gObjectCount; the writers
// read the model and (VRML 2.0) the object list.
#pragma once

#include "core/read_result.h"
#include "formats/staged_objects.h"

#include <string>
#include <vector>

enum class VrmlDialect { Vrml1, Inventor, Vrml2 };

// True when the first two words of the file are the dialect's header ("#VRML V1.0",
// "#Inventor V2.1", "#VRML V2.0"; letter case ignored).
bool vrmlHeaderMatches(const char* path, VrmlDialect dialect);

// Reads the objects of the file in the dialect's grammar:
// - VRML 1.0 and Inventor: every Coordinate3 opens an object with its points; the first
//   IndexedFaceSet after it gives the object's triangles ("-1"-terminated triples; larger
//   polygons are dropped). A part the file uses again (USE) is not placed again: the note
//   says how many USEs were left out.
// - VRML 2.0: every Shape is an object: its coord points (a "USE" of a coordinate set
//   defined earlier with "DEF" takes that set), its coordIndex triangles and its
//   diffuseColor. Comments are skipped. A DEF'd set is kept once until every shape has
//   been read; the points of all shapes with the sets' copies are then checked against the
//   memory left (the memory message with their bytes) and the copy limit
//   (formats/placed_copies.h) before any set is copied. Inline nodes are not read: the
//   note (or the reason of a file without triangles) says how many.
// Triangles that name a point their object does not have are left out (the note says how
// many). Fails with the reason on a wrong header, a file nested deeper than
// kMaxBraceDepth braces (formats/nesting_depth.h), a malformed point or index list (VRML
// 1.0 and Inventor) and a file without any triangle.
ReadResult readVrmlObjects(const char* path, VrmlDialect dialect, std::vector<StagedObject>& objects);

// File > Import: the first flagged dialect whose header the file has (VRML 1.0, then
// Inventor, then VRML 2.0) is read and its objects become the model.
ReadResult loadVrmlFile(const char* path, bool inventor, bool vrml1, bool vrml2);

// File > Append: the same, but the objects become gObjects for the append dispatch to
// add. A failure leaves gObjects untouched.
ReadResult readVrmlObjectList(const char* path, bool inventor, bool vrml1, bool vrml2);

// Writers of the global model; false when there is nothing to write or the file cannot
// be written completely. VRML 2.0 writes one Shape per object with the object's colour
// while the model is still as a multi-object load left it, else one grey Shape.
bool writeVrml1File(const std::string& path);
bool writeInventorFile(const std::string& path);
bool writeVrml2File(const std::string& path);

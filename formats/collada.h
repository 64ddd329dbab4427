// COLLADA (.dae): the reader of the triangle geometry (each geometry the scene places one
// object, its triangles elements joined, its points where the scene's node transforms
// put them), the positions-only fallback that keeps a point set,
// and the writer of the model as a COLLADA 1.4.1 document (one geometry, or one geometry,
// material and effect per object right after a multi-object load).
// The readers write the model, gObjects and gObjectCount; the writer reads them.
#pragma once

#include "core/read_result.h"
#include "formats/staged_objects.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

constexpr const char* kColladaNoObjectText = "Format is not supported or it does not have any object.";
constexpr const char* kColladaNoPointsText = "File does not have any object. Please try again with different file.";

// Where the points stand: the document's visual scene (the one <scene> names, else the
// first) places geometries through its nodes, as the import library places them. A node's
// <matrix> (16 numbers, row by row, applied to column vectors), <translate>, <rotate>
// (an axis of length 1 and degrees; any axis for an angle of 0), <scale>, <lookat> (with
// its up square to its line of sight) and <skew> (of angle 0) compose in document order,
// a child node's after its parent's; an <instance_geometry> places the geometry under its
// node's transform, an <instance_node> copies the named node there. A URL names what the
// import library finds for it: a node at the top of <library_nodes> or a visual scene by
// its id (the last of that id), else the first node of the shown scene whose id or name it
// is; the <instance_visual_scene> may name a library node, shown as the scene. The <asset>'s <unit
// meter> scales the whole scene and its <up_axis> Z_UP or X_UP is turned to Y up. In a
// transform or the unit, a number with one decimal comma ("1,25") reads as 1.25. A
// geometry placed twice becomes two objects; one no node places is left out. A document
// without a visual scene places every geometry as stored (with the unit and up axis).
//
// Reads every placed geometry's triangles elements as one object. Each triangles
// element's p list is read with its inputs' real offsets: a corner takes max(offset) + 1
// values and the VERTEX input's value is the point. Fails with the reason when the
// document holds no geometry, a placed geometry has no triangles element (a polylist or
// polygons mesh), a triangles element lacks its VERTEX input or enough p values, or an
// index names a point its geometry does not have. The scene itself refuses the file
// (first line kUnreadableFileText, the element and its line named, *conclusive set) when
// a transform holds other than its count of finite numbers or cannot be applied (a shear,
// a lookat with a slanted up, a rotation about an axis not of length 1), an instance names what the
// document does not hold or another file, an <instance_controller> places a skinned
// geometry, a node holds itself (through nested nodes and <instance_node>: a cycle, found
// before any copy), the copies go beyond 2^18 nodes or placed geometries, 2^21 elements in
// nodes or 64 levels of <instance_node>, or a placed
// point is not a finite float: no reader of this program would show what the file holds.
// The scene's copies are measured first from the count attributes of the geometries it
// places (as colladaCopiesBeforeLibrary measures them), before a placement is made or a
// geometry's numbers read; then each placed geometry is read once, and the points,
// triangles and objects of every placement are measured again from what was read before
// any copy is made: placements the memory left does not hold are refused with the memory
// message and their bytes, copies beyond kMaxCopiedElements (formats/placed_copies.h)
// with their counts; both conclusively.
ReadResult readColladaObjects(const char* path, std::vector<StagedObject>& objects, bool* conclusive = nullptr);

// Reads the POSITION points of every placed geometry, where the scene puts them; fails
// when there is no geometry (kColladaNoObjectText), no point (kColladaNoPointsText), or
// the scene or its placed points (measured first, as above, the points alone) refuse the file.
ReadResult readColladaPoints(const char* path, std::vector<Vector3f>& points, int* geometryCount = nullptr);

// What the import library takes for each geometry a COLLADA scene places, beyond the
// points and triangles: its node, its mesh copy with the transforms applied, their names
// (2.6 KB a placed triangle in all, measured on 131,071 copies).
constexpr std::uint64_t kLibraryPlacementBytes = 2048;

// Before the import library reads a COLLADA file (it makes every copy of the scene, node
// by node, before anything can be counted): the scene as this reader places it, measured
// by the walk of formats/placed_copies.h with each geometry counted as its count
// attributes give it, and refused when a node holds itself, when its copies do not fit
// in `room` or go beyond the copy limit (placedCopiesRefusal), or when the library's own
// copies (kLibraryPlacementBytes more each) would pass `libraryLimit`, the import child's
// memory limit (0: none). References are resolved as the library resolves them (ids,
// then the names of the scene shown; an <instance_controller> places a copy of the
// geometry its controller is made of). A success for a file that places no geometry twice
// (it holds no <instance_node> and at most one <instance_geometry> or
// <instance_controller>: nothing is parsed then) or whose scene this reader cannot find;
// *unresolved (when given) is then set when a reference of the scene names nothing this
// check can find, so that what it names is not measured.
ReadResult colladaCopiesBeforeLibrary(const char* path, std::uint64_t room, std::uint64_t libraryLimit,
                                      bool* unresolved = nullptr);

// File > Import: the triangle objects become the model (palette colours, no UVs).
ReadResult loadColladaFile(const char* path, bool* conclusive = nullptr);
// The fallback: the points become the model as a point set moved to their centroid
// (Points on, Smooth off); gObjectCount keeps the number of geometries.
ReadResult loadColladaPoints(const char* path);

// "2026-12-14T09:30:05": the local time in xs:dateTime form.
std::string colladaDateTime(std::time_t when);

// Writes the model; false without a message when there is nothing to write or the file
// cannot be written completely.
bool writeColladaFile(const std::string& path);

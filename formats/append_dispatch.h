// File > Append and the multi-file imports: adds the content of a file to the current
// model. The file is read into part arrays first; the model's arrays are then rebuilt
// with the old entries followed by the part's, and swapped in only when all of them
// could be made, so a failed append leaves the model exactly as it was.
// Writes gVertices, gTriangles, the per-vertex and per-triangle arrays and the counts;
// reads gPointCloudLoaded; the multi-object rows rebuild gObjects and gObjectCount.
#pragma once

#include "core/read_result.h"
#include "formats/staged_mesh.h"

#include <string>
#include <vector>

// The result of a part reader: read, failed (why: the box's first line, then the reason on
// the next), or the file must be read as a list of objects (an OBJ naming a material library).
enum class PartResult { Read, Failed, ReadAsObjects };

// Reads a whole file into a part (local indices, colours only when the file has them,
// UVs empty or 2 per vertex).
using MeshPartReader = PartResult (*)(const std::string& path, StagedMesh& part, std::string& why);
// Reads a file into gObjects / gObjectCount (one record per object); false with the reason
// in why (empty: the file is not this reader's kind, the next may try).
using ObjectListReader = bool (*)(const std::string& path, std::string& why);
// Reads the positions of a point file.
using PointPartReader = bool (*)(const std::string& path, std::vector<Vector3f>& points, std::string& why);

enum class AppendKind { MeshPart, ObjectList, PointPart };

struct AppendRow {
  const char* extension;
  AppendKind kind;
  MeshPartReader meshReader;          // MeshPart rows (null: the format is not built in)
  ObjectListReader objectReaders[3];  // ObjectList rows and ReadAsObjects, tried in order
  PointPartReader pointReader;        // PointPart rows
};

// The reader of the "vtk" row (the same legacy VTK reader File > Import uses; it lives
// above this folder and is handed over at start-up). Until then the row says this build
// has no reader for the kind of file.
void setVtkAppendReader(MeshPartReader reader);

// The append table in test order.
const std::vector<AppendRow>& appendTable();

// Adds the file to the model; ok when its content was added, else why not (a refused
// file leaves the model as it was). Shows no box: the command that called it does.
// Normals, buffer objects, topology and bounds are left to the caller's refresh
// (refreshAfterAppend).
ReadResult appendMeshFile(const char* path);

// Runs one row of the table on the path (the row chosen by appendMeshFile).
ReadResult appendWithRow(const AppendRow& row, const std::string& path);

// Commits a mesh part to the model: old vertices and triangles stay, the part's follow
// with its indices shifted by the old vertex count. Colours: a part with colours gives
// the old part grey (0.6) when the model had none; a part without colours is grey when
// the model has colours. Refused (model unchanged, with the reason) while a point cloud is
// loaded, when the part is invalid or holds a coordinate that is not a finite number, or
// when memory for the grown arrays is missing.
ReadResult commitMeshPart(StagedMesh&& part);

// Adds points to a model without triangles; new points get one random colour when the
// model has colours. gOldVertexCount becomes the vertex count before the append.
ReadResult commitPointPart(std::vector<Vector3f>&& points);

// Gives a model without colours grey (0.6) colours and a colour buffer.
void prepareColorsForAppend();

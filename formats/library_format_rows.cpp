// Adapters of the Assimp, COLLADA and scene-graph rows.
#include "formats/library_format_rows.h"

#include "core/alloc_errors.h"
#include "core/console.h"
#include "formats/assimp_import.h"
#include "formats/collada.h"
#include "formats/object_format_rows.h"
#include "formats/scene_graph.h"

#include <utility>

namespace {
OpenResult nextOnFailure(ReadResult result, ReadResult& read) {
  read = std::move(result);
  return read ? OpenResult::Loaded : OpenResult::TryNext;
}

// A conclusive refusal of the library ends the row: a file on which the library was ended
// at its time or memory limit is refused with that limit named (the user learns which
// setting lets it through), a scene with a node that uses itself or with copies beyond
// the memory left or the copy limit is refused for that, and a file whose scene holds a
// point that is not finite once the file's transforms are applied is refused for that
// point, as File > Append refuses it. The readers after the library in the row take less
// of a scene (the VRML 2.0 reader applies no transforms) or would meet the same limit, and
// would show something else than the file holds. A library that cannot read the file
// hands it on.
template <ReadResult (*Load)(const char*, bool*)>
OpenResult libraryRow(const char* path, ReadResult& read) {
  bool conclusive = false;
  ReadResult result = Load(path, &conclusive);
  if (conclusive) {
    read = std::move(result);
    return OpenResult::Failed;
  }
  return nextOnFailure(std::move(result), read);
}

bool appended(const ReadResult& result, std::string& why) {
  if (!result) why = result.message;
  else if (!result.note.empty()) consoleLine("%s", result.note.c_str());
  return result.ok;
}

// Why the triangle reader refused the COLLADA file last, kept for the point fallback of
// the same file, which tells the user why only the points were loaded.
std::string gColladaTrianglesPath, gColladaTrianglesWhy;
}  // namespace

OpenResult openAssimpRow(const char* path, ReadResult& read) { return libraryRow<loadAssimpFile>(path, read); }

// COLLADA's own reader refuses a scene it cannot place (a transform it cannot apply, a
// point the transforms make infinite) for good: the point fallback would show the points
// elsewhere than the file puts them.
OpenResult openColladaRow(const char* path, ReadResult& read) {
  const OpenResult result = libraryRow<loadColladaFile>(path, read);
  gColladaTrianglesPath = path ? path : "";
  gColladaTrianglesWhy = read ? std::string() : read.message;
  return result;
}

OpenResult openColladaPointsRow(const char* path, ReadResult& read) {
  read = loadColladaPoints(path);
  if (!read) return OpenResult::TryNext;
  if (path && gColladaTrianglesPath == path && !gColladaTrianglesWhy.empty() && read.note.empty())
    read.note = "Only the points were loaded: " + gColladaTrianglesWhy;
  gColladaTrianglesPath.clear();
  gColladaTrianglesWhy.clear();
  return OpenResult::LoadedWithoutFit;
}

OpenResult openSceneGraphRow(const char* path, ReadResult& read) {
  return libraryRow<loadSceneGraphFile>(path, read);
}

bool appendAssimpRow(const std::string& path, std::string& why) {
  return appended(readAssimpObjectList(path.c_str()), why);
}
// The readers of File > Import's COLLADA row up to the points: the library, and when it
// cannot read the file (without a conclusive refusal) COLLADA's own reader, so both
// commands give one file one answer.
bool appendColladaRow(const std::string& path, std::string& why) {
  std::vector<StagedObject> objects;
  bool conclusive = false;
  ReadResult read = readAssimpObjects(path.c_str(), objects, &conclusive);
  if (!read && !conclusive) read = readColladaObjects(path.c_str(), objects);
  if (read && !stageObjectList(std::move(objects))) read = ReadResult::failure(kAllocErrorText);
  return appended(read, why);
}
bool appendSceneGraphRow(const std::string& path, std::string& why) {
  return appended(readSceneGraphObjectList(path.c_str()), why);
}
// File > Import's ".wrl" row after VRML 1.0: the scene graph, and when it cannot read the
// file without a conclusive refusal (a node that uses itself, copies beyond the memory or
// the copy limit, the child's limits) the VRML 2.0 scanner, so both commands give one file
// one answer.
bool appendSceneGraphOrVrml2Row(const std::string& path, std::string& why) {
  bool conclusive = false;
  const ReadResult read = readSceneGraphObjectList(path.c_str(), &conclusive);
  if (read || conclusive) return appended(read, why);
  if (appendVrml2Row(path, why)) return true;
  if (why.empty()) why = read.message;
  return false;
}

bool exportColladaRow(const std::string& path) { return writeColladaFile(path); }

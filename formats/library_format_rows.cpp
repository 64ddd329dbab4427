// Adapters of the Assimp, COLLADA and scene-graph rows.
#include "formats/library_format_rows.h"

#include "core/console.h"
#include "formats/assimp_import.h"
#include "formats/collada.h"
#include "formats/scene_graph.h"

#include <utility>

namespace {
OpenResult nextOnFailure(ReadResult result, ReadResult& read) {
  read = std::move(result);
  return read ? OpenResult::Loaded : OpenResult::TryNext;
}

// A conclusive refusal of the library ends the row: a file on which the library was ended
// at its time or memory limit is refused with that limit named (the user learns which
// setting lets it through), and a file whose scene holds a point that is not finite once
// the file's transforms are applied is refused for that point, as File > Append refuses
// it. The readers after the library in the row take less of a scene (the COLLADA reader
// follows no node instances and applies no node transforms, the VRML 2.0 reader applies
// no transforms) and would show something else than the file holds. A library that
// cannot read the file hands it on.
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

OpenResult openColladaRow(const char* path, ReadResult& read) {
  ReadResult result = loadColladaFile(path);
  gColladaTrianglesPath = path ? path : "";
  gColladaTrianglesWhy = result ? std::string() : result.message;
  return nextOnFailure(std::move(result), read);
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
bool appendSceneGraphRow(const std::string& path, std::string& why) {
  return appended(readSceneGraphObjectList(path.c_str()), why);
}

bool exportColladaRow(const std::string& path) { return writeColladaFile(path); }

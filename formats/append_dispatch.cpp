// The append dispatch: the append table, the mesh-part commit and the point append.
#include "formats/append_dispatch.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/console.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/object_list.h"
#include "core/model_changes.h"
#include "formats/multi_object.h"
#include "formats/open_dispatch.h"
#include "formats/path_utils.h"
#include "formats/ctm.h"
#include "formats/fcs.h"
#include "formats/obj.h"
#include "formats/library_format_rows.h"
#include "formats/object_format_rows.h"
#include "formats/off.h"
#include "formats/ply.h"
#include "formats/point_files.h"
#include "formats/read_failure.h"
#include "formats/stl.h"
#include "formats/import_commands.h"
#include "formats/unpacked_text.h"
#include "platform/platform.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace {

const ColorRGBA kAppendGrey(0.6f, 0.6f, 0.6f, 1.0f);

// ---- Part readers of the formats built in ----------------------------------------------

const char* const kUnreadableLong =
    "File data doesn't match or incompatible file. Please try to match your file with the sample obj file of this "
    "software.";
const char* const kUnreadableShort = kUnreadableFileText;
const char* const kUnknownFileType = "Unknown file type or not supported in this module.";

// A refused part: the box's first line (the message given) with the reason on the next;
// the progress display ends.
PartResult partFailed(const char* message, const std::string& reason, std::string& why) {
  why = firstLineOf(reason) == message ? reason : readFailure(message, reason).message;
  endProgress();
  return PartResult::Failed;
}

PartResult readPlyPart(const std::string& path, StagedMesh& part, std::string& why) {
  std::string error;
  if (!readPlyStaged(path.c_str(), &part, &error)) return partFailed(kUnreadableShort, error, why);
  // A file File > Import refuses is refused here with the same box: its points would come
  // in as loose vertices of the mesh.
  if (part.vertexCount() < 3 || part.triangleCount() < 1) return partFailed(kUnreadableShort, kPlyNoMeshReason, why);
  return PartResult::Read;
}

PartResult readFcsPart(const std::string& path, StagedMesh& part, std::string& why) {
  std::string error;
  if (!readFcsFile(path.c_str(), part, error)) return partFailed(kUnreadableShort, reasonOf(error), why);
  return PartResult::Read;
}

PartResult readStlPart(const std::string& path, StagedMesh& part, std::string& why) {
  std::string error, note;
  if (!readStlFile(path.c_str(), part, error, &note)) {
    why = error;
    endProgress();
    return PartResult::Failed;
  }
  if (!note.empty()) consoleLine("%s", note.c_str());
  if (part.vertexCount() <= 0 || part.triangleCount() <= 0)
    return partFailed(kUnreadableShort, "The file holds no facet.", why);
  int removed = 0;
  switch (offerStlUnify(part, &removed, askUnifyDuplicatedVertices)) {
    case StlUnifyResult::Failed:
      why = "Fewer than two vertices or no triangle remain once duplicates are unified.";
      return PartResult::Failed;
    case StlUnifyResult::Unified:
      gRemovedDuplicateCount = removed;
      break;
    default:
      break;
  }
  return PartResult::Read;
}

PartResult readObjPart(const std::string& path, StagedMesh& part, std::string& why) {
  std::string error;
  const int result = readObjFile(path.c_str(), part, error);
  if (result == kObjMaterialLibrary) return PartResult::ReadAsObjects;
  if (result == kObjFailed) return partFailed(kUnreadableLong, error, why);
  if (part.vertexCount() < 3 && part.triangleCount() < 1)
    return partFailed(kUnreadableLong, "The file holds fewer than 3 vertices and no face.", why);
  return PartResult::Read;
}

PartResult readOffPart(const std::string& path, StagedMesh& part, std::string& why) {
  const std::optional<OffCounts> counts = readOffCounts(path.c_str());
  if (!counts) return partFailed(kUnreadableLong, "The file cannot be opened.", why);
  if (counts->vertexCount <= 2 || counts->polygonCount <= 0)
    return partFailed(kUnreadableLong, "The header announces fewer than 3 vertices or no polygon.", why);
  std::string reason;
  if (readOffFile(path.c_str(), part, &reason) != kOffOk) return partFailed(kUnreadableLong, reason, why);
  return PartResult::Read;
}

PartResult readCtmPart(const std::string& path, StagedMesh& part, std::string& why) {
  std::string error;
  if (!readCtmFile(path.c_str(), part, error)) return partFailed(kUnreadableShort, reasonOf(error), why);
  return PartResult::Read;
}

template <PointFileKind kind>
bool readPointPart(const std::string& path, std::vector<Vector3f>& points, std::string& why) {
  StagedMesh staged;
  std::string error, note;
  if (!readPointFile(path.c_str(), kind, staged, error, &note)) {
    why = error;
    endProgress();
    return false;
  }
  if (!note.empty()) consoleLine("%s", note.c_str());
  points.swap(staged.vertices);
  return true;
}

// The legacy VTK reader lives above this folder; the application hands it over at start-up.
MeshPartReader gVtkPartReader = nullptr;

PartResult readVtkPart(const std::string& path, StagedMesh& part, std::string& why) {
  if (!gVtkPartReader) return partFailed(kUnknownFileType, "This build has no reader for .vtk files.", why);
  return gVtkPartReader(path, part, why);
}

// Rows whose reader is not part of this build hold null and fail without touching the
// model; the caller reports the file as not supported.
std::vector<AppendRow> buildAppendTable() {
  std::vector<AppendRow> rows;
  auto mesh = [&](const char* ext, MeshPartReader reader, ObjectListReader objects = nullptr) {
    rows.push_back({ext, AppendKind::MeshPart, reader, {objects, nullptr, nullptr}, nullptr});
  };
  auto objects = [&](const char* ext, ObjectListReader a, ObjectListReader b = nullptr,
                     ObjectListReader c = nullptr) {
    rows.push_back({ext, AppendKind::ObjectList, nullptr, {a, b, c}, nullptr});
  };
  auto points = [&](const char* ext, PointPartReader reader) {
    rows.push_back({ext, AppendKind::PointPart, nullptr, {nullptr, nullptr, nullptr}, reader});
  };
  mesh("ply", readPlyPart);
  mesh("fcs", readFcsPart);
  mesh("stl", readStlPart);
  mesh("obj", readObjPart, appendAssimpRow);  // a material library hands the file to the object reader
  mesh("off", readOffPart);
  mesh("ctm", readCtmPart);
  mesh("vtk", readVtkPart);
  objects("3ds", append3dsRow);
  objects("wrl", appendVrml1Row, appendSceneGraphOrVrml2Row);  // VRML 1.0, scene graph, VRML 2.0
  objects("iv", appendInventorRow);
  objects("x3d", appendSceneGraphRow);
  for (const char* ext : {"3d",    "uc",        "ac",      "ase",      "b3d",  "blend", "bvh",    "cob",
                          "csm",   "dxf",       "hmp",     "irr",      "irrmesh", "lwo", "lws",   "mot",
                          "lxo",   "md2",       "md3",     "md5",      "md5anim", "md5mesh", "md5camera",
                          "mdl",   "ms3d",      "nff",     "mesh.xml", "meshxml", "q3o", "q3s",   "raw",
                          "smd",   "ter",       "x",       "xgl",      "zgl",  "dae",   "fbx",    "ifc",
                          "ifczip", "prj"})
    // COLLADA: the library, then COLLADA's own reader, as File > Import tries them.
    objects(ext, std::strcmp(ext, "dae") == 0 ? appendColladaRow : appendAssimpRow);
  points("pcloud", readPointPart<PointFileKind::Pcloud>);
  points("xyz", readPointPart<PointFileKind::Xyz>);
  points("asc", readPointPart<PointFileKind::Asc>);
  points("pts", readPointPart<PointFileKind::Pts>);
  mesh("coff", readOffPart);  // colour OFF files under their own extension
  return rows;
}

template <class T>
using ArrayPtr = ModelArray<T>;

template <class T>
ArrayPtr<T> makeArray(long long count) {
  return ArrayPtr<T>(newArrayNoThrow<T>(count));
}

// Per-vertex drawing arrays sized for the old counts cannot follow a growth; they are
// rebuilt on demand when their switches are turned on again.
void releaseSizedDrawArrays() {
  if (gVertexNormalLines) setToolbarSwitch(kSwitchVertexNormals, 0);
  if (gFaceNormalLines) setToolbarSwitch(kSwitchFaceNormals, 0);
  releaseArray(gVertexNormalLines);
  releaseArray(gFaceNormalLines);
  freeVertexRings();
  freeTriangleAdjacency();
}

template <class T>
void swapIn(T*& target, ArrayPtr<T>& grown) {
  if (!grown) return;
  releaseArray(target);
  target = grown.release();
}

template <class T>
void copyOld(const T* from, long long count, ArrayPtr<T>& to) {
  if (from && to) std::copy(from, from + count, to.get());
}

// The model's arrays at their new lengths with the old entries at their starts, made
// before anything of the model changes and swapped in together.
struct GrownModel {
  ArrayPtr<Vector3f> vertices, vertexNormals, faceNormals, offset;
  ArrayPtr<int> triangles;
  ArrayPtr<ColorRGBA> colors;
  ArrayPtr<float> uvs, texCoords;

  // withTriangles: triangles and face normals grow too, and vertex normals are made
  // when missing. Arrays the model lacks are not made (colours when withColors).
  // False after the numbered allocation message when memory is missing.
  bool make(long long newV, long long newT, bool withTriangles, bool withColors) {
    const int oldV = std::max(0, gVertexCount), oldT = std::max(0, gTriangleCount);
    vertices = makeArray<Vector3f>(newV);
    if (withTriangles || gVertexNormals) vertexNormals = makeArray<Vector3f>(newV);
    if (withTriangles) faceNormals = makeArray<Vector3f>(newT);
    if (withTriangles) triangles = makeArray<int>(3 * newT);
    if (gOffsetSurface) offset = makeArray<Vector3f>(newV);
    if (withColors) colors = makeArray<ColorRGBA>(newV);
    if (gVertexUVs) uvs = makeArray<float>(2 * newV);
    if (gTexCoords) texCoords = makeArray<float>(3 * newV);
    int missing = -1;
    if (!vertices || ((withTriangles || gVertexNormals) && !vertexNormals) || (withTriangles && !faceNormals) ||
        (gOffsetSurface && !offset))
      missing = 0;
    else if (withTriangles && !triangles) missing = 1;
    else if (withColors && !colors) missing = 2;
    else if (gTexCoords && !texCoords) missing = 3;
    else if (gVertexUVs && !uvs) missing = 4;
    if (missing >= 0) {
      showAllocationError(missing);
      return false;
    }
    copyOld(gVertices, oldV, vertices);
    copyOld(gVertexNormals, oldV, vertexNormals);
    copyOld(gOffsetSurface, oldV, offset);
    copyOld(gVertexColors, oldV, colors);
    copyOld(gVertexUVs, 2LL * oldV, uvs);
    copyOld(gTexCoords, 3LL * oldV, texCoords);
    if (withTriangles) {
      copyOld(gTriangles, 3LL * oldT, triangles);
      copyOld(gFaceNormals, oldT, faceNormals);
    }
    return true;
  }

  void swapInto() {
    releaseSizedDrawArrays();
    swapIn(gVertices, vertices);
    swapIn(gTriangles, triangles);
    swapIn(gFaceNormals, faceNormals);
    swapIn(gVertexNormals, vertexNormals);
    swapIn(gVertexColors, colors);
    swapIn(gVertexUVs, uvs);
    swapIn(gTexCoords, texCoords);
    swapIn(gOffsetSurface, offset);
  }
};

// The counts after an append must stay within what the model's int counts can hold.
bool modelCanHold(long long vertexCount, long long triangleCount) {
  return vertexCount <= INT_MAX && 3 * triangleCount <= INT_MAX;
}
const char* const kTooManyElements = "The model cannot hold the appended file: too many elements.";

// The refusal of a row whose reader this build does not have.
ReadResult noReaderInBuild(const AppendRow& row) {
  return readFailure(kUnreadableShort, std::string("This build has no reader for .") + row.extension + " files.");
}

ReadResult runObjectReaders(const AppendRow& row, const std::string& path);

ReadResult runRow(const AppendRow& row, const std::string& path) {
  std::string why;
  switch (row.kind) {
    case AppendKind::PointPart: {
      if (!row.pointReader) return noReaderInBuild(row);
      std::vector<Vector3f> points;
      if (!row.pointReader(path, points, why)) return ReadResult::failure(why);
      return commitPointPart(std::move(points));
    }
    case AppendKind::MeshPart: {
      if (!row.meshReader) return noReaderInBuild(row);
      StagedMesh part;
      const PartResult result = row.meshReader(path, part, why);
      if (result == PartResult::Failed) return ReadResult::failure(why);
      if (result == PartResult::ReadAsObjects) return runObjectReaders(row, path);
      return commitMeshPart(std::move(part));
    }
    case AppendKind::ObjectList:
      return runObjectReaders(row, path);
  }
  return noReaderInBuild(row);
}

// The list after an object append holds a record for every object of the model: the
// records of the earlier objects (their arrays already released) and then the file's.
void mergeObjectLists(ObjectRecord* earlier, int earlierCount, bool earlierKnown) {
  const int added = gObjectCount;
  ObjectRecord* merged = new (std::nothrow) ObjectRecord[static_cast<size_t>(earlierCount + added)];
  if (!merged) {
    // Keep only the file's records; the count must never exceed the array.
    delete[] earlier;
    return;
  }
  for (int i = 0; i < earlierCount; ++i) {
    if (!earlierKnown) continue;
    merged[i].vertexCount = earlier[i].vertexCount;
    merged[i].triangleCount = earlier[i].triangleCount;
    merged[i].color = earlier[i].color;
    std::copy(earlier[i].name, earlier[i].name + sizeof(merged[i].name), merged[i].name);
  }
  for (int i = 0; i < added; ++i) {
    ObjectRecord& to = merged[earlierCount + i];
    ObjectRecord& from = gObjects[i];
    to.vertexCount = from.vertexCount;
    to.triangleCount = from.triangleCount;
    to.color = from.color;
    std::copy(from.name, from.name + sizeof(to.name), to.name);
  }
  delete[] earlier;
  delete[] gObjects;
  gObjects = merged;
  gObjectCount = earlierCount + added;
}

// A reader's refusal without the box line the command puts first.
std::string reasonOrWhole(const std::string& why) {
  return firstLineOf(why) == kUnreadableShort ? reasonOf(why) : why;
}

ReadResult runObjectReaders(const AppendRow& row, const std::string& path) {
  // The earlier list is set aside while the file is read into a list of its own.
  ObjectRecord* earlier = gObjects;
  const int earlierCount = gObjectCount;
  gObjects = nullptr;
  gObjectCount = 0;
  auto restore = [&]() {
    releaseObjectArrays(true);
    gObjects = earlier;
    gObjectCount = earlierCount;
  };
  bool read = false;
  std::string why;
  for (ObjectListReader reader : row.objectReaders) {
    if (!reader) continue;
    releaseObjectArrays(true);
    gObjectCount = 0;
    std::string readerWhy;
    const bool ok = reader(path, readerWhy);
    if (!readerWhy.empty()) why = readerWhy;
    if (ok) {
      read = true;
      break;
    }
  }
  int nV = 0, nT = 0;
  const bool anyReader = row.objectReaders[0] || row.objectReaders[1] || row.objectReaders[2];
  if (!read || !sumObjectCounts(&nV, &nT) || nV <= 0) {
    restore();
    if (!anyReader) return noReaderInBuild(row);
    // The memory box stays the memory box, as File > Import shows it for the same file.
    if (!read && firstLineOf(why) == kAllocErrorText) return ReadResult::failure(why);
    return readFailure(kUnreadableShort, read ? "The file holds no object with vertices." : reasonOrWhole(why));
  }
  StagedMesh part;
  part.vertices.resize(static_cast<size_t>(nV));
  part.uvs.assign(2 * static_cast<size_t>(nV), 0.0f);
  part.triangles.resize(3 * static_cast<size_t>(nT));
  part.colors.assign(static_cast<size_t>(nV), kAppendGrey);
  copyObjectsInto(part.vertices.data(), part.uvs.data(), part.triangles.data());
  colorVerticesByObject(part.colors.data(), nV);
  releaseObjectArrays(false);
  ReadResult committed = commitMeshPart(std::move(part));
  if (!committed) {
    restore();
    return committed;
  }
  mergeObjectLists(earlier, earlierCount, earlier != nullptr);
  return committed;
}

}  // namespace

void setVtkAppendReader(MeshPartReader reader) { gVtkPartReader = reader; }

const std::vector<AppendRow>& appendTable() {
  static const std::vector<AppendRow> table = buildAppendTable();
  return table;
}

ReadResult appendMeshFile(const char* path) {
  if (!path || !*path) return ReadResult::failure(kUnknownFileType);
  bool pointsRefused = false;
  for (const AppendRow& row : appendTable()) {
    if (!hasExtension(path, row.extension)) continue;
    // Points join a point cloud only; with triangles the search goes on.
    if (row.kind == AppendKind::PointPart && gTriangleCount > 0) {
      pointsRefused = true;
      continue;
    }
    if (ReadResult refused = fileOpenRefusal(path); !refused) return refused;
    return appendWithRow(row, path);
  }
  return readFailure(kUnknownFileType, pointsRefused ? "Points cannot be added to a mesh with triangles."
                                                     : "No reader of this program adds files of this kind.");
}

ReadResult appendWithRow(const AppendRow& row, const std::string& path) {
  // A mesh never joins a point cloud: refuse before reading anything.
  if (row.kind != AppendKind::PointPart && gPointCloudLoaded == 1) {
    gRemovedDuplicateCount = 0;
    return readFailure(kUnknownFileType, "A mesh cannot be added to a point cloud.");
  }
  const OneUnpackingPerOpen unpackOnce;  // a compressed text is unpacked once for all the row's readers
  return runRow(row, path);
}

void prepareColorsForAppend() {
  if (gVertexColors || gVertexCount <= 0) return;
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  checkAllocation(gVertexColors, 2, AllocFailure::Fatal);
  std::fill(gVertexColors, gVertexColors + gVertexCount, kAppendGrey);
  markModelChanged(kChangedColors | kShowColors);
}

ReadResult commitMeshPart(StagedMesh&& part) {
  if (gPointCloudLoaded == 1) {
    gRemovedDuplicateCount = 0;
    return readFailure(kUnknownFileType, "A mesh cannot be added to a point cloud.");
  }
  const std::string problem = part.validate();
  if (!problem.empty()) return readFailure(kUnreadableShort, problem);
  const int nV = part.vertexCount();
  const int nT = part.triangleCount();
  if (nV <= 0) return readFailure(kUnreadableShort, "The file holds no vertex.");
  const long long bad = firstNonFiniteVertex(part.vertices.data(), nV);
  if (bad >= 0) return readFailure(kUnreadableShort, nonFiniteRecordReason("Vertex", bad + 1));
  const int oldV = std::max(0, gVertexCount);
  const int oldT = std::max(0, gTriangleCount);
  const long long newV = static_cast<long long>(oldV) + nV;
  const long long newT = static_cast<long long>(oldT) + nT;
  if (!modelCanHold(newV, newT)) return readFailure(kUnknownFileType, kTooManyElements);
  const bool partColored = !part.colors.empty();
  const bool modelColored = gVertexColors != nullptr;

  GrownModel grown;
  if (!grown.make(newV, newT, true, modelColored || partColored))
    return readFailure(kUnknownFileType, "There is not enough memory to add the file.");
  appendObjectVertices(oldV, grown.vertices.get(), part.vertices.data(), nV);
  appendObjectTriangles(oldT, grown.triangles.get(), part.triangleData(), nT, oldV);
  if (ColorRGBA* colors = grown.colors.get()) {
    if (!modelColored) std::fill(colors, colors + oldV, kAppendGrey);
    if (partColored) std::copy(part.colors.begin(), part.colors.end(), colors + oldV);
    else std::fill(colors + oldV, colors + newV, kAppendGrey);
  }
  const bool partHasUvs = part.uvs.size() == 2 * static_cast<size_t>(nV);
  if (grown.uvs && partHasUvs) appendObjectUvs(oldV, grown.uvs.get(), part.uvs.data(), nV);
  for (int k = 0; grown.texCoords && partHasUvs && k < nV; ++k) {
    float* entry = grown.texCoords.get() + 3 * (oldV + static_cast<long long>(k));
    entry[0] = part.uvs[2 * static_cast<size_t>(k)];
    entry[1] = part.uvs[2 * static_cast<size_t>(k) + 1];
  }
  part = StagedMesh();
  grown.swapInto();
  gVertexCount = static_cast<int>(newV);
  gTriangleCount = static_cast<int>(newT);
  // A colour array made here needs its buffer object; an existing one is re-uploaded
  // by the caller's refresh.
  if (!modelColored && gVertexColors) markModelChanged(kChangedColors | kShowColors);
  return ReadResult::success();
}

ReadResult commitPointPart(std::vector<Vector3f>&& points) {
  const long long n = static_cast<long long>(points.size());
  if (n <= 0 || gTriangleCount > 0) {
    endProgress();
    return readFailure(kUnknownFileType, n <= 0 ? "The file holds no point." : "Points cannot be added to a mesh with triangles.");
  }
  const long long bad = firstNonFiniteVertex(points.data(), n);
  if (bad >= 0) return readFailure(kUnknownFileType, nonFiniteRecordReason("Point", bad + 1));
  const int oldV = std::max(0, gVertexCount);
  const long long newV = oldV + n;
  if (!modelCanHold(newV, 0)) return readFailure(kUnknownFileType, kTooManyElements);
  GrownModel grown;
  if (!grown.make(newV, 0, false, gVertexColors != nullptr))
    return readFailure(kUnknownFileType, "There is not enough memory to add the file.");
  appendObjectVertices(oldV, grown.vertices.get(), points.data(), static_cast<int>(n));
  std::vector<Vector3f>().swap(points);
  if (ColorRGBA* colors = grown.colors.get()) {
    // All new points share one random colour, drawn r, g, b.
    const float r = randomUnitFloat();
    const float g = randomUnitFloat();
    const float b = randomUnitFloat();
    std::fill(colors + oldV, colors + newV, ColorRGBA(r, g, b, 1.0f));
  }
  gOldVertexCount = oldV;
  grown.swapInto();
  gVertexCount = static_cast<int>(newV);
  if (gVertexColors) markModelChanged(kChangedColors | kShowColors);
  return ReadResult::success();
}

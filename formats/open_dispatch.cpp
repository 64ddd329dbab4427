// The open dispatch: chooses a reader by the end of the file name, falls back along the
// row's readers, then titles the window and fits the scene.
#include "formats/open_dispatch.h"

#include "core/messages.h"
#include "core/open_stages.h"
#include "formats/import_commands.h"
#include "formats/path_utils.h"
#include "formats/read_failure.h"
#include "formats/ctm.h"
#include "formats/fcs.h"
#include "formats/obj.h"
#include "formats/library_format_rows.h"
#include "formats/object_format_rows.h"
#include "formats/off.h"
#include "formats/ply.h"
#include "formats/point_files.h"
#include "formats/stl.h"
#include "formats/unpacked_text.h"
#include "platform/platform.h"
#include "scanning/image_grid.h"

#include <filesystem>
#include <utility>

// Maps the end of a file name to a row of up to three readers and runs them in turn until one
// loads the file or ends the row. Each adapter turns its importer's result into an OpenResult,
// which steers the loop in openMeshFile, and leaves the text for the user in the ReadResult they
// share. On success openMeshFile sets the window title and either fits the scene or, for point
// files, skips the fit; gPointCloudLoaded records which. It does not write that flag for a refused
// or cancelled open. The volume rows call through pointers that setVolumeOpenReaders fills.
int gPointCloudLoaded = 0;

namespace {

const char* const kUnreadable = kUnreadableFileText;

// Leaves the importer's refusal in read when it answers TryNext. In a row with no further reader,
// such as "ply", the loop then simply runs out and that refusal is what the caller gets.
OpenResult loadedOrNext(ReadResult result, ReadResult& read) {
  read = std::move(result);
  return read ? OpenResult::Loaded : OpenResult::TryNext;
}

OpenResult openPly(const char* path, ReadResult& read) { return loadedOrNext(importPlyFile(path), read); }
OpenResult openFcs(const char* path, ReadResult& read) { return loadedOrNext(importFcsFile(path), read); }
OpenResult openStl(const char* path, ReadResult& read) {
  return loadedOrNext(importStlFile(path, askUnifyDuplicatedVertices), read);
}
// Without a material library a refusal ends the row, so the Assimp step of the "obj" row is
// reached only by files that importObjFile hands on.
OpenResult openObj(const char* path, ReadResult& read) {
  bool materialLibrary = false;
  read = importObjFile(path, &materialLibrary);
  if (read) return OpenResult::Loaded;
  return materialLibrary ? OpenResult::TryNext : OpenResult::Failed;
}
OpenResult openOff(const char* path, ReadResult& read) { return loadedOrNext(importOffFile(path), read); }
OpenResult openCtm(const char* path, ReadResult& read) { return loadedOrNext(importCtmFile(path), read); }
// A file that is no image or is too small for one grid cell fails the open: the model stays.
OpenResult openImage(const char* path, ReadResult& read) {
  read = importImageAsMesh(path);
  return read ? OpenResult::Loaded : OpenResult::Failed;
}
// OpenHandler has no room for options, so the four flags are template arguments: each point format
// gets a function of its own whose address the table can hold.
template <bool Xyz, bool Asc, bool Pcloud, bool Pts>
OpenResult openPoints(const char* path, ReadResult& read) {
  read = importPointFile(path, Xyz, Asc, Pcloud, Pts);
  return read ? OpenResult::LoadedWithoutFit : OpenResult::TryNext;
}

// Set by setVolumeOpenReaders.
OpenHandler gVtkOpenReader = nullptr;
OpenHandler gDicomOpenReader = nullptr;

// Takes the address of the pointer, not its value, so the constexpr steps can be built before any
// reader is set and a later setVolumeOpenReaders still takes effect. The handler itself is not
// null, so openMeshFile counts it as a reader that ran and passes on the reason given here.
template <OpenHandler* Reader>
OpenResult openVolumeRow(const char* path, ReadResult& read) {
  if (*Reader) return (*Reader)(path, read);
  read = readFailure(kUnreadable, "This build has no reader for this kind of file.");
  return OpenResult::Failed;
}

// The readers of the table. A reader with a null handler is not part of this build; its
// rows pass it over, and a row left without any reader reports the file as unreadable.
constexpr OpenStep kPly{"importPlyFile", openPly};
constexpr OpenStep kFcs{"importFcsFile", openFcs};
constexpr OpenStep kStl{"importStlFile", openStl};
// importObjFile: 0 fails the row, 2 (a material library) hands over to Assimp.
constexpr OpenStep kObj{"importObjFile", openObj};
constexpr OpenStep kOff{"importOffFile", openOff};
constexpr OpenStep k3ds{"load3dsFile", open3dsRow};
constexpr OpenStep kAssimp{"loadAssimpFile", openAssimpRow};
constexpr OpenStep kVrml1{"loadVrmlFile (VRML 1.0)", openVrml1Row};
constexpr OpenStep kVrml2{"loadVrmlFile (VRML 2.0)", openVrml2Row};
constexpr OpenStep kInventor{"loadVrmlFile (Open Inventor)", openInventorRow};
constexpr OpenStep kSceneGraph{"loadSceneGraphFile", openSceneGraphRow};
constexpr OpenStep kCtm{"importCtmFile", openCtm};
constexpr OpenStep kVtk{"importVtkFile", openVolumeRow<&gVtkOpenReader>};
constexpr OpenStep kDicom{"importDicomAsMesh", openVolumeRow<&gDicomOpenReader>};
// Point files load without fit (their handlers answer LoadedWithoutFit).
constexpr OpenStep kXyz{"importPointFile (xyz)", openPoints<true, false, false, false>};
constexpr OpenStep kAsc{"importPointFile (asc)", openPoints<false, true, false, false>};
constexpr OpenStep kPcloud{"importPointFile (pcloud)", openPoints<false, false, true, false>};
constexpr OpenStep kPts{"importPointFile (pts)", openPoints<false, false, false, true>};
constexpr OpenStep kLwo{"loadLwoFile", openLwoRow};
constexpr OpenStep kCollada{"loadColladaFile", openColladaRow};
constexpr OpenStep kColladaPoints{"loadColladaPoints", openColladaPointsRow};  // without fit
constexpr OpenStep kImage{"importImageAsMesh", openImage};

// Steps left out of a row are null and are passed over. The order inside a row is the fall-back
// order: "lwo" tries Assimp first and kLwo last, and since kLwo answers Failed, its reason is the
// one told.
const OpenRow kOpenTable[] = {
    {"ply", {kPly}},
    {"fcs", {kFcs}},
    {"stl", {kStl}},
    {"obj", {kObj, kAssimp}},
    {"off", {kOff}},
    {"3ds", {k3ds, kAssimp}, kOpenRowFirstReasonWins},
    {"prj", {kAssimp}},
    {"wrl", {kVrml1, kSceneGraph, kVrml2}, kOpenRowEndProgressOnFailure},
    {"x3d", {kSceneGraph}},
    {"iv", {kInventor}},
    {"ctm", {kCtm}},
    {"vtk", {kVtk}},
    {"dcm", {kDicom}},
    {"xyz", {kXyz}},
    {"asc", {kAsc}},
    {"pcloud", {kPcloud}},
    {"pts", {kPts}},
    {"3d", {kAssimp}},
    {"uc", {kAssimp}},
    {"ac", {kAssimp}},
    {"ase", {kAssimp}},
    {"b3d", {kAssimp}},
    {"blend", {kAssimp}},
    {"bvh", {kAssimp}},
    {"cob", {kAssimp}},
    {"csm", {kAssimp}},
    {"dxf", {kAssimp}},
    {"hmp", {kAssimp}},
    {"irr", {kAssimp}},
    {"irrmesh", {kAssimp}},
    {"lwo", {kAssimp, kLwo}},
    {"lws", {kAssimp}},
    {"mot", {kAssimp}},
    {"lxo", {kAssimp}},
    {"md2", {kAssimp}},
    {"md3", {kAssimp}},
    {"md5", {kAssimp}},
    {"md5anim", {kAssimp}},
    {"md5mesh", {kAssimp}},
    {"md5camera", {kAssimp}},
    {"mdl", {kAssimp}},
    {"ms3d", {kAssimp}},
    {"nff", {kAssimp}},
    {"mesh.xml", {kAssimp}},
    {"meshxml", {kAssimp}},
    {"q3o", {kAssimp}},
    {"q3s", {kAssimp}},
    {"raw", {kAssimp}},
    {"smd", {kAssimp}},
    {"ter", {kAssimp}},
    {"x", {kAssimp}},
    {"xgl", {kAssimp}},
    {"zgl", {kAssimp}},
    {"dae", {kAssimp, kCollada, kColladaPoints}},
    {"fbx", {kAssimp}},
    {"ifc", {kAssimp}},
    {"ifczip", {kAssimp}},
    {"jpg", {kImage}},
    {"jpeg", {kImage}},
    {"jpe", {kImage}},
    {"jp2", {kImage}},
    {"bmp", {kImage}},
    {"png", {kImage}},
    {"tif", {kImage}},
    {"tiff", {kImage}},
    {"pgm", {kImage}},
    {"ppm", {kImage}},
    {"pbm", {kImage}},
    {"sr", {kImage}},
    {"ras", {kImage}},
    {"dib", {kImage}},
    {"coff", {kOff}},  // colour OFF files under their own extension
};

}  // namespace

void setVolumeOpenReaders(OpenHandler vtkReader, OpenHandler dicomReader) {
  gVtkOpenReader = vtkReader;
  gDicomOpenReader = dicomReader;
}

const OpenRow* openTable() { return kOpenTable; }
std::size_t openTableSize() { return sizeof kOpenTable / sizeof kOpenTable[0]; }

// The result points into the static table, so it stays valid and is not freed.
const OpenRow* findOpenRow(const char* path) {
  if (!path) return nullptr;
  const std::string text(path);
  for (const OpenRow& row : kOpenTable)
    if (hasExtension(text, row.extension)) return &row;
  return nullptr;
}

namespace {
// The file name's last extension with its dot (".amf", ".gz"); empty when it has none.
std::string extensionOf(const std::string& path) {
  // Cuts the folders off first, so the dot in "parts.v2/gear" is not taken for an extension;
  // below, a leading dot as in ".amf" counts as none.
  const std::string name = std::filesystem::path(path).filename().string();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}
}  // namespace

ReadResult openMeshFile(const char* path, bool centre) {
  const OpenRow* row = findOpenRow(path);
  if (!row) {
    const std::string extension = extensionOf(path ? path : "");
    return readFailure(kUnknownFileTypeText, extension.empty()
                                                 ? "The file name has no extension that tells its format."
                                                 : "No reader of this program opens \"" + extension + "\" files.");
  }
  if (ReadResult refused = fileOpenRefusal(path); !refused) return refused;
  const OneUnpackingPerOpen unpackOnce;  // a compressed text is unpacked once for all the row's readers
  OpenResult result = OpenResult::TryNext;
  ReadResult read, firstRefusal;
  bool ranReader = false;
  for (const OpenStep& step : row->steps) {
    if (!step.handler) continue;
    // True for the first reader that runs, not the first step: null steps do not count. Its
    // refusal is copied at once, because the next reader writes into the same read.
    const bool first = !ranReader;
    ranReader = true;
    result = step.handler(path, read);
    if (first) firstRefusal = read;
    if (result != OpenResult::TryNext) break;
  }
  // Applies only when the row ran out of readers. If open3dsRow and the Assimp step both answer
  // TryNext, the first one's message replaces the second's; a reader that answered Failed keeps
  // its own words.
  if ((row->flags & kOpenRowFirstReasonWins) && result == OpenResult::TryNext && !firstRefusal.message.empty())
    read = firstRefusal;
  // Must come before the empty message is filled in below, since the empty message is how the
  // caller tells a cancelled question from a refusal.
  if (result == OpenResult::Cancelled) return ReadResult{};
  if (result != OpenResult::Loaded && result != OpenResult::LoadedWithoutFit) {
    if (row->flags & kOpenRowEndProgressOnFailure) endProgress();
    if (!ranReader)
      return readFailure(kUnreadable, std::string("This build has no reader for .") + row->extension + " files.");
    if (read.message.empty()) read = readFailure(kUnreadable);
    // The OpenResult decides, not read.ok: a handler may answer TryNext without touching read, as
    // openVrml1Row does for a file without its header.
    read.ok = false;
    return read;
  }
  setWindowTitleSuffix(" - " + fileNameOfPath(path));
  if (result == OpenResult::LoadedWithoutFit) {
    gPointCloudLoaded = 1;
  } else {
    fitSceneAfterLoad(centre);
    endOpenStage(kStageFit);
    gPointCloudLoaded = 0;
  }
  return read;
}

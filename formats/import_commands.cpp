// File > Import, Import without Barycenter, Reload and Append.
#include "formats/import_commands.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/refusal_caption.h"
#include "core/services.h"
#include "core/model_changes.h"
#include "formats/append_dispatch.h"
#include "formats/open_dispatch.h"
#include "formats/read_failure.h"
#include "platform/list_message.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"

#include <FL/Fl.H>

#include <cctype>
#include <utility>

namespace {

const char* const kScanningWarning =
    "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate Scanned "
    "PointCloud.";

// ---- Chooser filters ------------------------------------------------------------------

// Which dialogs offer a line: every one, or File > Import only (images), or not Append
// (DICOM series and images cannot be added to a model).
enum FilterUse { kEveryDialog, kNotForAppend, kImportOnly };

struct FilterLine {
  const char* label;
  const char* pattern;  // the extensions of the open table this format comes under
  FilterUse use;
};

// The names stay short (the pattern is written after them once, and the "All Supported
// Formats" line names none): the dialog is as wide as its longest filter name.
const FilterLine kFormatLines[] = {
    {"Stanford Polygon Format", "*.ply", kEveryDialog},
    {"Faces Format v2.0", "*.fcs", kEveryDialog},
    {"Stereolithography (ascii and binary)", "*.stl", kEveryDialog},
    {"Wavefront", "*.obj", kEveryDialog},
    {"Geomview Object File Format", "*.off;*.coff", kEveryDialog},
    {"3D Studio MAX", "*.3ds;*.prj", kEveryDialog},
    {"VRML (v1.0 and v2.0)", "*.wrl", kEveryDialog},
    {"X3D Format", "*.x3d", kEveryDialog},
    {"Inventor 3D Graphics v2.1", "*.iv", kEveryDialog},
    {"OpenCTM Compressed Format", "*.ctm", kEveryDialog},
    {"Visualisation Toolkit ASCII", "*.vtk", kEveryDialog},
    {"DICOM", "*.dcm", kNotForAppend},
    {"Scanned PointCloud", "*.pcloud", kEveryDialog},
    {"PointCloud XYZ", "*.xyz", kEveryDialog},
    {"Points PTS with Transformation Mat", "*.pts", kEveryDialog},
    {"ASC ascii Triplets Point Cloud", "*.asc", kEveryDialog},
    {"Unreal", "*.3d;*.uc", kEveryDialog},
    {"AC3D Format", "*.ac", kEveryDialog},
    {"3DSMAX ASE", "*.ase", kEveryDialog},
    {"BlitzBasic 3D Format", "*.b3d", kEveryDialog},
    {"Blender 3D", "*.blend", kEveryDialog},
    {"Biovision BVH", "*.bvh", kEveryDialog},
    {"TrueSpace", "*.cob", kEveryDialog},
    {"CharacterStudio Motion", "*.csm", kEveryDialog},
    {"AutoCAD DXF", "*.dxf", kEveryDialog},
    {"3D GameStudio (3DGS)", "*.hmp;*.mdl", kEveryDialog},
    {"Irrlicht (Mesh and Scene)", "*.irrmesh;*.irr", kEveryDialog},
    {"LightWave Format", "*.lwo;*.lws;*.mot", kEveryDialog},
    {"Modo Format", "*.lxo", kEveryDialog},
    {"Quake MD Format", "*.md2;*.md3", kEveryDialog},
    {"Doom 3", "*.md5;*.md5mesh;*.md5anim;*.md5camera", kEveryDialog},
    {"Milkshape 3D Format", "*.ms3d", kEveryDialog},
    {"Neutral File Format", "*.nff", kEveryDialog},
    {"Ogre XML Format", "*.mesh.xml;*.meshxml", kEveryDialog},
    {"Quick3D", "*.q3o;*.q3s", kEveryDialog},
    {"PovRAY Raw", "*.raw", kEveryDialog},
    {"Valve Model Format", "*.smd", kEveryDialog},
    {"Terragen Terrain", "*.ter", kEveryDialog},
    {"Direct X", "*.x", kEveryDialog},
    {"XGL CAD Format", "*.xgl;*.zgl", kEveryDialog},
    {"COLLADA Format", "*.dae", kEveryDialog},
    {"Autodesk FBX", "*.fbx", kEveryDialog},
    {"Industry Foundation Classes (IFC)", "*.ifc;*.ifczip", kEveryDialog},
    {"Image: JPG Format", "*.jpg;*.jpeg;*.jpe;*.jp2", kImportOnly},
    {"Image: PNG Format", "*.png", kImportOnly},
    {"Image: BMP Format", "*.bmp", kImportOnly},
    {"Image: DIB Format", "*.dib", kImportOnly},
    {"Image: TIF Format", "*.tif", kImportOnly},
    {"Image: TIFF Format", "*.tiff", kImportOnly},
    {"Image: PGM Format", "*.pgm", kImportOnly},
    {"Image: PPM Format", "*.ppm", kImportOnly},
    {"Image: PBM Format", "*.pbm", kImportOnly},
    {"Image: RAS Format", "*.ras", kImportOnly},
    {"Image: SR Format", "*.sr", kImportOnly},
};

enum class FilterDialog { Import, OneFile, Append };

bool offeredIn(const FilterLine& line, FilterDialog dialog) {
  if (dialog == FilterDialog::Import) return true;
  if (line.use == kImportOnly) return false;
  return dialog == FilterDialog::OneFile || line.use != kNotForAppend;
}

// "*.off;*.coff" -> "*.off, *.coff"
std::string listedPatterns(const std::string& pattern) {
  std::string out;
  for (char c : pattern) out += c == ';' ? std::string(", ") : std::string(1, c);
  return out;
}

// "All Supported Formats", then a line per format ("Wavefront (*.obj)"); the one-file
// dialogs end with every file. The chooser turns the patterns into its own form.
std::string buildFilter(FilterDialog dialog) {
  std::string all, lines;
  for (const FilterLine& line : kFormatLines) {
    if (!offeredIn(line, dialog)) continue;
    all += std::string(all.empty() ? "" : ";") + line.pattern;
    lines += std::string(line.label) + " (" + listedPatterns(line.pattern) + ")\t" + line.pattern + "\n";
  }
  std::string out = "All Supported Formats\t" + all + "\n" + lines;
  if (dialog != FilterDialog::Import) out += "All files\t*\n";
  return platform::toolkitFilter(out);
}

// One file through the single-file dialog; empty when cancelled.
std::string chooseOneFile(const std::string& filter, const std::string& title) {
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::OpenSingle;
  request.title = title;
  request.filter = filter;
  platform::FileChooserResult result = platform::showFileChooser(request);
  if (!result.ok || result.files.empty()) return std::string();
  return result.files.front();
}

// Sets the busy flag for the command and lets the view show it before the read starts.
class BusyReading {
 public:
  BusyReading() {
    gBusyReadingFiles = 1;
    Fl::check();
  }
  ~BusyReading() { gBusyReadingFiles = 0; }
  BusyReading(const BusyReading&) = delete;
  BusyReading& operator=(const BusyReading&) = delete;
};

}  // namespace

const std::string& importChooserFilter() {
  static const std::string filter = buildFilter(FilterDialog::Import);
  return filter;
}

const std::string& importWithoutBarycenterFilter() {
  static const std::string filter = buildFilter(FilterDialog::OneFile);
  return filter;
}

const std::string& appendChooserFilter() {
  static const std::string filter = buildFilter(FilterDialog::Append);
  return filter;
}

void refreshAfterAppend() {
  if (gFaceNormals && gVertices && gTriangles)
    computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  if (gFaceNormals && gVertexCount > 0 && gTriangleCount > 0) updateVertexNormals();
  if (gVertexColors) {
    markModelChanged(kChangedColors | kShowColors);
  }
  markMeshRewritten();
  freeVertexRings();
  freeTriangleAdjacency();
  updateModelBounds();
}

bool askUnifyDuplicatedVertices() {
  return platform::showMessage("Warning", "Do you want to unify duplicated vertices?", platform::MessageIcon::Question,
                               platform::MessageButtons::YesNo) == platform::MessageAnswer::Yes;
}

void showReadFailure(const std::string& path, const ReadResult& result) {
  const std::string text = readFailureText(path, result);
  consoleText(text);
  platform::showMessage(refusalCaption(text), text, platform::MessageIcon::Error);
}

void showPictureRefusal(const std::string& path, const std::string& refusal, const std::string& kept) {
  static const std::string kModelKept = "the model shown is kept.";
  std::string text = refusal;
  if (text.size() >= kModelKept.size() &&
      text.compare(text.size() - kModelKept.size(), kModelKept.size(), kModelKept) == 0)
    text.replace(text.size() - kModelKept.size(), kModelKept.size(), kept + ".");
  showReadFailure(path, ReadResult::failure(text));
}

int loadMeshFile(const char* path, bool centre) {
  const ReadResult result = openMeshFile(path, centre);
  if (!result) {
    // An empty message: the reader asked a question and the user cancelled it.
    if (!result.message.empty()) showReadFailure(path ? path : "", result);
    return 0;
  }
  if (!result.note.empty()) platform::showMessage("Warning", result.note, platform::MessageIcon::Exclamation);
  return 1;
}

bool openFileAndRemember(const std::string& path, bool centre) {
  if (!loadMeshFile(path.c_str(), centre)) return false;
  rememberRecentFile(path);
  offerShadersForLargeMesh();
  gModelLoaded = 1;
  return true;
}

void openFilesAsOneModel(const std::vector<std::string>& paths, bool stopWhenFirstFails) {
  if (paths.empty() || paths.front().empty()) return;
  // The model shown stays drawn behind the first file's boxes, as for a single file.
  const bool opened = loadMeshFile(paths.front().c_str(), false) != 0;
  if (opened) {
    rememberRecentFile(paths.front());
  } else if (stopWhenFirstFails) {
    if (gVertexCount > 0) gModelLoaded = 1;
    return;
  }
  if (gVertexCount > 0) {
    beginProgress();
    // Each file added runs the model's arrays ahead of what the view has uploaded: the model
    // is not drawn until the refresh after the last.
    gModelLoaded = 0;
    // Files that cannot be added are left out; one box afterwards says which and why, an
    // entry each: its refusal's first line, the file, the reason.
    std::vector<std::string> leftOut;
    std::size_t tried = 0;
    bool allForMemory = true;
    for (size_t i = 1; i < paths.size(); ++i) {
      if (paths[i].empty()) continue;
      ++tried;
      const ReadResult added = appendMeshFile(paths[i].c_str());
      if (added) continue;
      leftOut.push_back(readFailureText(paths[i], added));
      allForMemory = allForMemory && refusalCaption(leftOut.back()) != "Error";
    }
    refreshAfterAppend();
    gModelLoaded = 1;
    if (!leftOut.empty()) {
      const std::string head = platform::withThousands(leftOut.size()) + " of the " +
                               platform::withThousands(tried + 1) + " files could not be read into the model:";
      std::string text = head;
      for (const std::string& entry : leftOut) text += "\n\n" + entry;
      consoleText(text);
      platform::showListMessage(allForMemory ? allocationErrorCaption(0) : "Error", head, leftOut, {"file", "files"},
                                platform::MessageIcon::Error);
    }
    offerShadersForLargeMesh();
  }
  endProgress();
}

void importMeshCb(Fl_Widget*, void*) {
  ModelCommandGuard guard;
  if (!guard) return;
  const int n = chooseFiles(importChooserFilter(), "Open Mesh, PointCloud or Image File");
  if (n <= 0) {
    gBusyReadingFiles = 0;
    return;
  }
  std::vector<std::string> paths;
  for (int i = 1; i <= n; ++i) paths.push_back(chosenFile(i));
  BusyReading busy;
  if (n == 1) {
    openFileAndRemember(paths.front(), true);
    endProgress();
    return;
  }
  openFilesAsOneModel(paths, true);
}

void importWithoutBarycenterCb(Fl_Widget*, void*) {
  ModelCommandGuard guard;
  if (!guard) return;
  const std::string path = chooseOneFile(importWithoutBarycenterFilter(), "Open 3D Mesh File");
  if (path.empty()) return;
  BusyReading busy;
  openFileAndRemember(path, false);
  endProgress();
}

void reloadMeshCb(Fl_Widget*, void*) {
  ModelCommandGuard guard;
  if (!guard) return;
  if (!gVertices || gCurrentFilePath.empty()) return;
  BusyReading busy;
  saveViewCamera();
  const std::string path = gCurrentFilePath;
  if (loadMeshFile(path.c_str(), true)) {
    offerShadersForLargeMesh();
    restoreViewCamera();
    gModelLoaded = 1;
  }
  endProgress();
}

void appendMeshCb(Fl_Widget*, void*) {
  if (gScanningOn) {
    platform::showMessage("Warning", kScanningWarning, platform::MessageIcon::Information);
    return;
  }
  if (gVertexCount == 0) {
    platform::showMessage("Error", "You haven't imported any model yet. First import and then try to append again.",
                          platform::MessageIcon::Information);
    return;
  }
  ModelCommandGuard guard;
  if (!guard) return;
  const std::string path = chooseOneFile(appendChooserFilter(), "Open 3D Object");
  if (path.empty()) return;
  BusyReading busy;
  // The model stays drawn while the file is read and behind every box the append shows:
  // the reader fills arrays of its own, and the model's arrays are replaced and refreshed
  // in one go, with no event handled in between.
  beginProgress();
  const ReadResult added = appendMeshFile(path.c_str());
  if (added) {
    refreshAfterAppend();
    offerShadersForLargeMesh();
  } else {
    // One box: the refusal's own first line (a file of a kind no reader adds says
    // "Unknown file type or not supported in this module."), the file, the reason.
    showReadFailure(path, added);
  }
  endProgress();
  gModelLoaded = 1;
}

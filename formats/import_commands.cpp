// File > Import, Import without Barycenter, Reload and Append.
#include "formats/import_commands.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/services.h"
#include "core/model_changes.h"
#include "formats/append_dispatch.h"
#include "formats/open_dispatch.h"
#include "formats/read_failure.h"
#include "platform/platform.h"

#include <FL/Fl.H>

#include <cctype>
#include <utility>

namespace {

const char* const kScanningWarning =
    "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate Scanned "
    "PointCloud.";

// ---- Chooser filters ------------------------------------------------------------------

struct FilterLine {
  const char* label;
  const char* pattern;
};

// "*.ply; *.fcs", "*.{obj, mtl}", "*{.jpg, jpeg}" and "*.ply" all become the toolkit's
// "*.ply", "*.{ply,fcs}" or "*.{obj,mtl}".
std::string toolkitPattern(const std::string& pattern) {
  std::vector<std::string> items;
  std::string current;
  auto flush = [&]() {
    std::string item = current;
    current.clear();
    while (!item.empty() && (item[0] == '*' || item[0] == '.')) item.erase(0, 1);
    if (!item.empty()) items.push_back(item);
  };
  for (char c : pattern) {
    if (c == ';' || c == ',') flush();
    else if (c != ' ' && c != '{' && c != '}') current += c;
  }
  flush();
  if (items.empty()) return "*";
  if (items.size() == 1) return "*." + items[0];
  std::string out = "*.{";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "}";
}

std::string buildFilter(const FilterLine* lines, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += std::string(lines[i].label) + "\t" + toolkitPattern(lines[i].pattern) + "\n";
  return out;
}

const FilterLine kImportLines[] = {
    {"All Supported Formats",
     "*.ply; *.fcs; *.stl; *.obj; *.off; *.3ds; *.prj; *.wrl; *.x3d; *.iv; *.ctm; *.vtk; *.dcm; *.ply.pcloud; *.xyz; "
     "*.asc; *.pts; *.3d; *.ac; *.ase; *.b3d; *.blend; *.B3d; *.bvh; *.cob; *.csm; *.dxf; *.hmp; *.irr; *.irrmesh; "
     "*.lwo; *.lws; *.lxo; *.md2; *.md3; *.md5; *.md5anim; *.md5mesh; *.md5camera; *.mdl; *.ms3d; *.nff; "
     "*.mesh.xml; *.meshxml; *.q3o; *.q3s; *.raw; *.smd; *.ter; *.x; *.xgl; *.zgl; *.dae; *.fbx; *.ifc; *.ifczip; "
     "*.jpg; *.jpeg; *.jpe; *.jp2; *.png; *.bmp; *.tif; *.tiff; *.pgm; *.ppm; *.pbm; *.dib; *.sr; *.ras;"},
    {"Stanford Polygon Format", "*.ply"},
    {"Faces Format v2.0", "*.fcs"},
    {"Stereolithography (ascii and binary)", "*.stl"},
    {"Wavefront", "*.{obj, mtl}"},
    {"Geomview Object File Format", "*.{off, coff}"},
    {"3D Studio MAX", "*.{3ds, prj}"},
    {"VRML (v1.0 and v2.0)", "*.wrl"},
    {"X3D Format", "*.x3d"},
    {"Inventor 3D Graphics v2.1", "*.iv"},
    {"OpenCTM Compressed Format", "*.ctm"},
    {"Visualisation Toolkit ASCII", "*.vtk"},
    {"DICOM", "*.dcm"},
    {"Scanned PointCloud", "*.ply.pcloud"},
    {"PointCloud XYZ", "*.xyz"},
    {"Points PTS with Transformation Mat", "*.pts"},
    {"ASC ascii Triplets Point Cloud", "*.asc"},
    {"Unreal", "*.3d"},
    {"AC3D Format", "*.ac"},
    {"3DSMAX ASE", "*.ase"},
    {"BlitzBasic 3D Format", "*.b3d"},
    {"Blender 3D", "*.blend"},
    {"Biovision BVH", "*.bvh"},
    {"TrueSpace", "*.cob"},
    {"CharacterStudio Motion", "*.csm"},
    {"AutoCAD DXF", "*.dxf"},
    {"3D GameStudio (3DGS)", "*.{hmp, mdl}"},
    {"Irrlicht (Mesh and Scene)", "*.{irrmesh, irr}"},
    {"LightWave Format", "*.{lwo, lws}"},
    {"Modo Format", "*.lxo"},
    {"Quake MD Format", "*.{md2, md3}"},
    {"Doom 3", "*.md5"},
    {"Milkshape 3D Format", "*.ms3d"},
    {"Neutral File Format", "*.nff"},
    {"Ogre XML Format", "*.mesh.xml"},
    {"Quick3D", "*.{q3d, q3s}"},
    {"PovRAY Raw", "*.raw"},
    {"Valve Model Format", "*.smd"},
    {"Terragen Terrain", "*.ter"},
    {"Direct X", "*.x"},
    {"XGL CAD Format", "*.{xgl, zgl}"},
    {"COLLADA Format", "*.dae"},
    {"Industry Foundation Classes (IFC)", "*.{ifc, ifczip}"},
    {"Image: JPG Format", "*{.jpg, jpeg, jpe, jp2}"},
    {"Image: PNG Format", "*.png"},
    {"Image: BMP Format", "*.bmp"},
    {"Image: DIB Format", "*.dib"},
    {"Image: TIF Format", "*.tif"},
    {"Image: TIFF Format", "*.tiff"},
    {"Image: PGM Format", "*.pgm"},
    {"Image: PPM Format", "*.ppm"},
    {"Image: PBM Format", "*.pbm"},
    {"Image: RAS Format", "*.ras"},
    {"Image: SR Format", "*.sr"},
};

// The one-file dialogs: the formats of the open table (no images), each once in lower
// case (the toolkit's chooser matches without regard to case).
const char* const kOneFileAllPattern =
    "*.ply; *.fcs; *.stl; *.obj; *.off; *.3ds; *.prj; *.wrl; *.x3d; *.iv; *.ctm; *.vtk; *.dcm; *.xyz; *.asc; "
    "*.ply.pcloud; *.pts; *.3d; *.ac; *.ase; *.b3d; *.blend; *.bvh; *.cob; *.csm; *.dxf; *.hmp; *.irr; *.irrmesh; "
    "*.lwo; *.lws; *.lxo; *.md2; *.md3; *.md5; *.md5anim; *.md5mesh; *.md5camera; *.mdl; *.ms3d; *.nff; "
    "*.mesh.xml; *.meshxml; *.q3o; *.q3s; *.raw; *.smd; *.ter; *.x; *.xgl; *.zgl; *.dae; *.fbx; *.ifc; *.ifczip";

const FilterLine kOneFileLines[] = {
    {"Stanford Polygon Format (*.ply)", "*.ply"},
    {"Faces Format v2.0 (*.fcs)", "*.fcs"},
    {"Stereolithography (ascii and binary) (*.stl)", "*.stl"},
    {"Wavefront (*.obj, *.mtl)", "*.obj"},
    {"Geomview Object File Format (*.off, *.coff)", "*.off"},
    {"3D Studio MAX (*.3ds, *.prj)", "*.3ds;*.prj"},
    {"VRML (v1.0 and v2.0) (*.wrl)", "*.wrl"},
    {"X3D Format (*.x3d)", "*.x3d"},
    {"Inventor 3D Graphics v2.1 (*.iv)", "*.iv"},
    {"OpenCTM Compressed Format (*.ctm)", "*.ctm"},
    {"Visualisation Toolkit ASCII (*.vtk)", "*.vtk"},
    {"DICOM (*.dcm)", "*.dcm"},
    {"Scanned PointCloud (*.ply.pcloud)", "*.ply.pcloud"},
    {"PointCloud XYZ (*.xyz)", "*.xyz"},
    {"Points PTS with Transformation Mat (*.pts)", "*.pts"},
    {"ASC ascii Triplets PointCloud (*.asc)", "*.asc"},
    {"Unreal (*.3d)", "*.3d"},
    {"AC3D Format (*.ac)", "*.ac"},
    {"3DSMAX ASE (*.ase)", "*.ase"},
    {"BlitzBasic 3D Format (*.b3d)", "*.b3d"},
    {"Blender 3D (*.blend)", "*.blend"},
    {"Biovision BVH (*.bvh)", "*.bvh"},
    {"TrueSpace (*.cob)", "*.cob"},
    {"CharacterStudio Motion (*.csm)", "*.csm"},
    {"AutoCAD DXF (*.dxf)", "*.dxf"},
    {"3D GameStudio (3DGS) (*.hmp, *.mdl)", "*.hmp;*.mdl"},
    {"Irrlicht (Mesh and Scene) (*.irrmesh, *.irr)", "*.irrmesh;*.irr"},
    {"LightWave Format (*.lwo, *.lws)", "*.lwo;*.lws"},
    {"Modo Format(*.lxo)", "*.lxo"},
    {"Quake MD Format (*.md2, *.md3)", "*.md2;*.md3"},
    {"Doom 3 (*.md5)", "*.md5"},
    {"Milkshape 3D Format (*.ms3d)", "*.ms3d"},
    {"Neutral File Format (*.nff)", "*.nff"},
    {"Ogre XML Format (*.mesh.xml)", "*.mesh.xml"},
    {"Quick3D (*.q3d, *.q3s)", "*.q3d;*.q3s"},
    {"PovRAY Raw (*.raw)", "*.raw"},
    {"Valve Model Format (*.smd)", "*.smd"},
    {"Terragen Terrain (*.ter)", "*.ter"},
    {"Direct X (*.x)", "*.x"},
    {"XGL CAD Format (*.xgl, *.zgl)", "*.xgl;*.zgl"},
    {"COLLADA Format (*.dae)", "*.dae"},
    {"Industry Foundation Classes (IFC) (*.ifc, *.ifczip)", "*.ifc;*.ifczip"},
    {"All files", "*.*"},
};

// forAppend: without DICOM, and "Wavefront (*.obj)".
std::string buildOneFileFilter(bool forAppend) {
  std::string all = kOneFileAllPattern;
  if (forAppend) all.replace(all.find(" *.dcm;"), 7, "");
  std::string out = std::string("All Supported Formats ") + "\t" + toolkitPattern(all) + "\n";
  for (const FilterLine& line : kOneFileLines) {
    std::string label = line.label;
    if (forAppend && label == "DICOM (*.dcm)") continue;
    if (forAppend && label == "Wavefront (*.obj, *.mtl)") label = "Wavefront (*.obj)";
    out += label + "\t" + (std::string(line.pattern) == "*.*" ? std::string("*") : toolkitPattern(line.pattern)) +
           "\n";
  }
  return out;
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
  static const std::string filter = buildFilter(kImportLines, sizeof kImportLines / sizeof kImportLines[0]);
  return filter;
}

const std::string& importWithoutBarycenterFilter() {
  static const std::string filter = buildOneFileFilter(false);
  return filter;
}

const std::string& appendChooserFilter() {
  static const std::string filter = buildOneFileFilter(true);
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
  platform::showMessage("Error", text, platform::MessageIcon::Error);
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
  gModelLoaded = 0;
  const bool opened = loadMeshFile(paths.front().c_str(), false) != 0;
  if (opened) {
    rememberRecentFile(paths.front());
  } else if (stopWhenFirstFails) {
    if (gVertexCount > 0) gModelLoaded = 1;
    return;
  }
  if (gVertexCount > 0) {
    beginProgress();
    // Files that cannot be added are left out; one box afterwards says which and why.
    std::string leftOut;
    for (size_t i = 1; i < paths.size(); ++i) {
      if (paths[i].empty()) continue;
      const ReadResult added = appendMeshFile(paths[i].c_str());
      if (!added) leftOut += (leftOut.empty() ? "" : "\n") + reasonOf(readFailureText(paths[i], added));
    }
    if (!leftOut.empty()) {
      const std::string text = std::string("Unknown file type or not supported in this module.\n") + leftOut;
      consoleText(text);
      platform::showMessage("Error", text, platform::MessageIcon::Error);
    }
    refreshAfterAppend();
    offerShadersForLargeMesh();
    gModelLoaded = 1;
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
  gModelLoaded = 0;
  beginProgress();
  const ReadResult added = appendMeshFile(path.c_str());
  if (added) {
    refreshAfterAppend();
    offerShadersForLargeMesh();
  } else {
    // One box: the command's text first, then the file and what its reader found.
    const std::string first = "Unknown file type or not supported in this module.";
    ReadResult shown = added;
    if (firstLineOf(shown.message) != first) shown.message = first + "\n" + shown.message;
    showReadFailure(path, shown);
  }
  endProgress();
  gModelLoaded = 1;
}

// The export table and File > Export.
#include "formats/export_dispatch.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/progress.h"
#include "core/mesh_model.h"
#include "formats/ctm.h"
#include "formats/export_refusal.h"
#include "formats/fcs.h"
#include "formats/library_format_rows.h"
#include "formats/line_writers.h"
#include "formats/lwo.h"
#include "formats/obj.h"
#include "formats/object_format_rows.h"
#include "formats/off.h"
#include "formats/path_utils.h"
#include "formats/ply.h"
#include "formats/point_files.h"
#include "formats/stl.h"
#include "formats/structured_writers.h"
#include "formats/u3d/u3d_export.h"
#include "formats/vrml.h"
#include "formats/xml_writers.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "scanning/image_files.h"
#include "scanning/scanning_state.h"

#include <FL/Fl.H>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <exception>
#include <utility>

namespace {

// The arrays and counts are read from the globals when the row's writer runs, not when the table
// is built, so the one table serves whichever model is current at the time.
bool writePlyRow(const std::string& path) {
  // The colour question is asked when the model has colours.
  return writePlyAscii(path.c_str(), false, gVertexCount, gTriangleCount, gVertices, gVertexColors, gTriangles);
}

// Serves each image row of the table. It receives only the path, so for it the rows differ in
// nothing but the extension the path ends with. exportWithRow clears the last write error before
// calling the writer, so a zero error after a failed write means that the encoding failed, not the
// disk.
bool writeCurrentImage(const std::string& path) {
  if (!gCurrentImage || gCurrentImage->empty()) return false;
  if (writeImageFile(path, *gCurrentImage)) return true;
  // The encoder's refusal (a picture type the format does not take) leaves no write error.
  if (!platform::lastWriteError()) noteExportRefusal("The image cannot be encoded in this format.");
  return false;
}

// A row's position is its identity: offeredExportRows returns these positions, and exportTargetFor
// and exportWithRow take them. The pattern and the extension need not agree: the P Mesh row
// filters on "*.pmesh" but appends ".mesh".
std::vector<ExportRow> buildExportTable() {
  using K = ExportKind;
  // Lambdas adapt writers that take a C string. For CTM the one-argument call also selects the
  // overload that asks the lossless question; the two-argument one would need the answer already.
  return {
      {"Stanford Polygon Format (*.ply)", "*.ply", ".ply", K::Mesh, writePlyRow},
      {"3D Studio (*.3ds)", "*.3ds", ".3ds", K::Mesh, export3dsRow},
      {"Stereolithography (ascii and binary) (*.stl)", "*.stl", ".stl", K::Mesh,
       [](const std::string& p) { return writeStlFile(p.c_str()); }},
      {"Wavefront (*.obj)", "*.obj", ".obj", K::Mesh,
       [](const std::string& p) { return writeObjFile(p.c_str()); }},
      {"Geomview (*.off, *.coff)", "*.off", ".off", K::Mesh,
       [](const std::string& p) { return writeOffFile(p.c_str()); }},
      {"P Mesh (*.pmesh)", "*.pmesh", ".mesh", K::Mesh, writePMeshFile},
      {"LiveGraphics3D (*.m)", "*.m", ".m", K::Mesh, writeMathematicaFile},
      {"PointCloud XYZ (*.xyz)", "*.xyz", ".xyz", K::Mesh,
       [](const std::string& p) { return writeXyzFile(p.c_str()); }, ExportNeeds::Points},
      {"X3D XML encoding (*.x3d)", "*.x3d", ".x3d", K::Mesh, writeX3dFile},
      {"Visualisation Toolkit ASCII (*.vtk)", "*.vtk", ".vtk", K::Mesh, writeVtkLegacyFile},
      {"GNU Triangulated Mesh (*.gts)", "*.gts", ".gts", K::Mesh, writeGtsFile},
      {"ASC ascii triplets pointcloud (*.asc)", "*.asc", ".asc", K::Mesh,
       [](const std::string& p) { return writeAscFile(p.c_str()); }, ExportNeeds::Points},
      {"Scanned PointCloud (*.ply.pcloud)", "*.ply.pcloud", ".ply.pcloud", K::Mesh,
       [](const std::string& p) { return writePcloudFile(p.c_str()); }, ExportNeeds::Points},
      {"JavaScript JSON Format (*.json)", "*.json", ".json", K::Mesh, writeJsonMeshFile},
      {"IDTF Format (*.idtf)", "*.idtf", ".idtf", K::Mesh, writeIdtfFile},
      {"DXF Format (*.dxf)", "*.dxf", ".dxf", K::Mesh, writeDxfFile},
      {"Inventor 3D Graphics (*.iv)", "*.iv", ".iv", K::Mesh, writeInventorFile},
      {"COLLADA Format (*.dae)", "*.dae", ".dae", K::Mesh, exportColladaRow},
      {"OpenCTM Compression Format (*.ctm)", "*.ctm", ".ctm", K::Mesh,
       [](const std::string& p) { return writeCtmFile(p.c_str()); }},
      {"LightWave Object Format (*.lwo)", "*.lwo", ".lwo", K::Mesh, writeLwoFile},
      {"DirectX Format (*.x)", "*.x", ".x", K::Mesh, writeDirectXFile},
      {"Renderware ASCII RWX (*.rwx)", "*.rwx", ".rwx", K::Mesh, writeRwxFile},
      {"XGL (CAD) Format (*.xgl)", "*.xgl", ".xgl", K::Mesh, writeXglFile},
      {"AMF Additive Manufacturing File Format (*.amf)", "*.amf", ".amf", K::Mesh, writeAmfFile},
      {"Ogre XML Format (*.mesh.xml)", "*.mesh.xml", ".mesh.xml", K::Mesh, writeOgreMeshXmlFile},
      {"VRML v1.0 (*.wrl)", "*.wrl", ".wrl", K::Mesh, writeVrml1File},
      {"VRML v2.0 (VRML97) (*.wrl)", "*.wrl", ".wrl", K::Mesh, writeVrml2File},
      {"U3D Format (for 3D PDF) (*.u3d)", "*.u3d", ".u3d", K::Mesh, exportU3dFile},
      {"Faces Format v2.0 (*.fcs)", "*.fcs", ".fcs", K::Mesh,
       [](const std::string& p) { return writeFcsFile(p.c_str()); }},
      {"Image Format (*.jpg)", "*.jpg", ".jpg", K::Image, writeCurrentImage},
      {"Image Format (*.bmp)", "*.bmp", ".bmp", K::Image, writeCurrentImage},
      {"Image Format (*.png)", "*.png", ".png", K::Image, writeCurrentImage},
      {"Image Format (*.tif)", "*.tif", ".tif", K::Image, writeCurrentImage},
      {"Image Format (*.tiff)", "*.tiff", ".tiff", K::Image, writeCurrentImage},
      {"Image Format (*.dib)", "*.dib", ".dib", K::Image, writeCurrentImage},
      {"Image Format (*.ppm)", "*.ppm", ".ppm", K::Image, writeCurrentImage},
      {"Image Format (*.pgm)", "*.pgm", ".pgm", K::Image, writeCurrentImage},
      {"Image Format (*.pbm)", "*.pbm", ".pbm", K::Image, writeCurrentImage},
      {"Image Format (*.ras)", "*.ras", ".ras", K::Image, writeCurrentImage},
      {"Image Format (*.sr)", "*.sr", ".sr", K::Image, writeCurrentImage},
  };
}

// The extensions of the rows that write a point cloud (".xyz, .asc or .ply.pcloud").
std::string pointRowExtensions(const std::vector<ExportRow>& table) {
  std::vector<const char*> extensions;
  for (const ExportRow& row : table)
    if (row.writer && row.kind == ExportKind::Mesh && row.needs == ExportNeeds::Points)
      extensions.push_back(row.extension);
  std::string list;
  // With three extensions, i = 0 adds no separator, i = 1 adds ", " because 2 is not the size, and
  // i = 2 adds " or ". Two extensions give "a or b", one stands alone, and none leaves the list
  // empty, which exportRefusalFor tests for.
  for (std::size_t i = 0; i < extensions.size(); ++i)
    list += (i == 0 ? "" : i + 1 == extensions.size() ? " or " : ", ") + std::string(extensions[i]);
  return list;
}

// Names the file that was written, extension and all, and what the save leaves the user
// to know (other names of the file that keep the old contents) after a blank line.
void showExported(const std::string& writtenPath) {
  platform::showMessage("Done", platform::withSaveNote("File has been exported at " + platform::shownPath(writtenPath)),
                        platform::MessageIcon::Information);
}

}  // namespace

const std::vector<ExportRow>& exportTable() {
  // Built on the first call and kept until the program ends, so references and row numbers taken
  // from it stay valid between calls.
  static const std::vector<ExportRow> table = buildExportTable();
  return table;
}

// The values are positions in exportTable(), while a place in this list is what the file chooser's
// filter index counts. The two agree only as long as no row lacks a writer, so an index from the
// chooser has to be mapped through this list.
std::vector<int> offeredExportRows() {
  std::vector<int> rows;
  const std::vector<ExportRow>& table = exportTable();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].writer) rows.push_back(static_cast<int>(i));
  return rows;
}

std::string exportChooserFilter() {
  std::string filter;
  // Walks the same list in the same order as exportMeshCb does, one line for each offered row; a
  // different order here would make the chosen filter select another format.
  for (int row : offeredExportRows())
    filter += std::string(exportTable()[row].description) + "\t" + exportTable()[row].pattern + "\n";
  return filter;
}

// The extension is added, not exchanged: "part.v2" with ".ply" becomes "part.v2.ply".
std::string exportPathFor(const std::string& chosenName, const std::string& extension) {
  if (hasExtension(chosenName, extension)) return chosenName;
  return chosenName + extension;
}

// A typed extension wins over the filter: "part.stl" under the PLY filter gives the STL row and
// keeps its name. The filter row decides only when the name ends with no offered extension.
ExportTarget exportTargetFor(const std::string& chosenName, int filterRow) {
  const std::vector<ExportRow>& table = exportTable();
  // The longest extension of an offered row that the typed name ends with; among rows
  // with the same extension (the two VRML rows) the one chosen in the filter.
  int typedRow = -1;
  std::size_t typedLength = 0;
  for (int row : offeredExportRows()) {
    const ExportRow& entry = table[static_cast<std::size_t>(row)];
    const std::string patternExtension = std::string(entry.pattern).substr(1);  // "*.pmesh" -> ".pmesh"
    // Both spellings count as typed. Without the pattern's one, "a.pmesh" would not be recognised
    // and would be saved as "a.pmesh.mesh".
    for (const std::string& extension : {std::string(entry.extension), patternExtension}) {
      // Requiring a name longer than the extension keeps the unsigned subtraction below from
      // wrapping. For "a.ply" the index is 5 - 4 - 1 = 0, the "a"; for "dir/.ply" it is 3, the
      // slash, and the match is dropped.
      if (extension.size() >= chosenName.size() || !hasExtension(chosenName, extension)) continue;
      const std::size_t before = chosenName.size() - extension.size() - 1;
      if (chosenName[before] == '/' || chosenName[before] == '\\') continue;  // ".ply" alone names no file
      // The first match of a given length stays unless the filter's own row matches equally well.
      // "a.wrl" takes the VRML 1.0 row first; the 2.0 row replaces it only if that is the one
      // chosen in the filter.
      if (extension.size() > typedLength || (extension.size() == typedLength && row == filterRow)) {
        typedRow = row;
        typedLength = extension.size();
      }
    }
  }
  if (typedRow >= 0) return {typedRow, chosenName};
  if (filterRow < 0 || filterRow >= static_cast<int>(table.size()) || !table[filterRow].writer) return {};
  return {filterRow, exportPathFor(chosenName, table[filterRow].extension)};
}

// An empty result means that the row can write what is loaded. Image rows look only at the current
// image, so they work without a model, and mesh rows ignore the image.
std::string exportRefusalFor(const ExportRow& row) {
  if (row.kind == ExportKind::Image) {
    if (!gCurrentImage || gCurrentImage->empty()) return "There is no camera or scan image to write.";
    return std::string();
  }
  if (!gVertices || gVertexCount <= 0) return "There is no model to write.";
  // Vertices without triangles are refused only for rows that need triangles; the message then
  // names the rows that do take a point cloud.
  if (row.needs == ExportNeeds::Triangles && (!gTriangles || gTriangleCount <= 0)) {
    const std::string points = pointRowExtensions(exportTable());
    return "The model has no triangles; this format holds meshes." +
           (points.empty() ? std::string() : " A point cloud is written as " + points + ".");
  }
  return std::string();
}

// True only when the writer reports success. A bad row, an empty name or no target returns false
// silently; the later failures each show a box.
bool exportWithRow(int row, const std::string& chosenName) {
  const std::vector<ExportRow>& table = exportTable();
  if (row < 0 || row >= static_cast<int>(table.size()) || !table[row].writer || chosenName.empty()) return false;
  // The row passed in is only the filter's choice. From here on the target's row counts, for the
  // refusal, the wording and the writer alike.
  const ExportTarget target = exportTargetFor(chosenName, row);
  if (target.row < 0) return false;
  const ExportRow& entry = table[static_cast<std::size_t>(target.row)];
  const char* const notSaved = entry.kind == ExportKind::Image ? "Image is not saved." : "File is not saved.";
  // What the row cannot write is refused before its questions, and nothing is written.
  if (const std::string refusal = exportRefusalFor(entry); !refusal.empty()) {
    platform::showMessage("Error", std::string(notSaved) + "\n" + refusal, platform::MessageIcon::Error);
    return false;
  }
  const std::string& path = target.path;
  bool written = false;
  // Both reasons outlive a single export, so they are emptied first; otherwise a failure here
  // could be explained with the reason of an earlier one.
  platform::clearLastWriteError();
  takeExportRefusal();
  try {
    // The writer runs beside the window, which keeps answering on a slow disk; its
    // questions are asked by the window's thread before it writes.
    std::string refusal;
    // The lambda works on this function's locals by reference, and they are read right after the
    // call, so it must have finished by then. It collects the refusal itself, directly after the
    // writer.
    saveWhileWindowAnswers([&] {
      written = entry.writer(path);
      refusal = takeExportRefusal();
    });
    // The local ends with the try block, so the reason is noted again for the failure branch below
    // to take.
    if (!refusal.empty()) noteExportRefusal(std::move(refusal));
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    platform::showMessage("Warning", "Something went wrong. File can not be exported.", platform::MessageIcon::Error);
    return false;
  }
  if (written) {
    showExported(path);
  } else {
    // One box for the failure, whoever found it: the writer's refusal (a format's limit)
    // or the reason of the failed write, on the next line.
    const std::string refusal = takeExportRefusal();
    // A noted refusal takes precedence over the write error. The CTM writer relies on this: it
    // notes the library's reason only if its file has no error, so a failed disk write is reported
    // as such.
    platform::showMessage("Error",
                          refusal.empty() ? platform::withWriteError(notSaved, platform::lastWriteError())
                                          : std::string(notSaved) + "\n" + refusal,
                          platform::MessageIcon::Error);
  }
  return written;
}

void exportMeshCb(Fl_Widget*, void*) {
  // The model must not change under the writer (the dialog lets events through).
  ModelCommandGuard guard;
  if (!guard) return;
  const std::vector<int> offered = offeredExportRows();
  if (offered.empty()) return;
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::Save;
  request.title = "Save File As";
  request.filter = exportChooserFilter();
  request.filterIndex = 0;
  const platform::FileChooserResult result = platform::showFileChooser(request);
  if (!result.ok || result.files.empty() || result.files.front().empty()) return;
  // The index counts offered rows, not table rows, so it is checked against that list and
  // translated through it below.
  if (result.filterIndex < 0 || result.filterIndex >= static_cast<int>(offered.size())) return;
  // Lets the toolkit handle pending events, such as redrawing where the dialog was, before the
  // export starts; the guard is still held meanwhile.
  Fl::check();
  // The result can be dropped because exportWithRow has already told the user how the save ended.
  exportWithRow(offered[static_cast<size_t>(result.filterIndex)], result.files.front());
}

// The batch import and export commands (see batch_commands.h).
#include "app/batch_commands.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/choosers.h"
#include "core/console.h"
#include "core/normals.h"
#include "core/progress.h"
#include "core/services.h"
#include "core/vtk_bridge.h"
#include "formats/fcs.h"
#include "formats/obj.h"
#include "formats/path_utils.h"
#include "formats/ply.h"
#include "formats/point_files.h"
#include "formats/read_failure.h"
#include "formats/staged_mesh.h"
#include "formats/stl.h"
#include "platform/platform.h"
#include "platform/save_notes.h"
#include "platform/shown_bytes.h"
#include "reconstruction/batch_export.h"
#include "reconstruction/batch_objects.h"
#include "reconstruction/mesh_tool_frame.h"

#include <FL/Fl.H>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

// Reads chosen point cloud or mesh files into a new batch list and writes the list's objects out
// again, one file per object. The menu callbacks take a ModelCommandGuard, ask for paths and pass
// them to the batchImport and batchExport functions, which also work without a dialog. Both
// imports run through importIntoList, which takes a per-file reader, fills a BatchListBuilder and
// commits it only when enough points arrived. The exports walk the object pipelines by index. A
// file that fails with a reason does not stop the rest: the reason is collected in a SkippedFiles
// and shown at the end.
const char* const kBatchPointCloudFilter =
    "All Supported Formats\t*.xyz; *.asc; *.pts;\nPoint Cloud XYZ\t*.xyz\nPoints PTS with Transformation Mat\t*.pts\n"
    "ASC ascii Triplets PointCloud\t*.asc\n";
const char* const kBatchMeshFilter =
    "All Supported Formats\t*.ply; *.fcs;\nStanford Polygon Format\t*.ply\nFaces Format v2.0\t*.fcs\n";
const char* const kBatchPtsSaveFilter = "Points PTS with Transformation Mat (*.pts)\t*.pts\n";
// The order of these entries matters: batchExportMeshesCb passes the chosen position on as the
// format number, which indexes kExtensions and selects the writer in batchExportMeshes. A new or
// moved entry has to be changed in all three places.
const char* const kBatchMeshSaveFilter =
    "Stanford Polygon Format (*.ply)\t*.ply\nStereolithography (ascii and binary) (*.stl)\t*.stl\n"
    "Wavefront (*.obj)\t*.obj\nFaces Format v2.0 (*.fcs)\t*.fcs\n";

namespace {

// One line per file that was left out, shown together once the command is done.
class SkippedFiles {
 public:
  // The text for the box gets the bare file name, while the console line carries the full path, so
  // files of the same name in different folders can be told apart there.
  void add(const std::string& path, const std::string& why) {
    lines_ += fileNameOfPath(path) + ": " + why + "\n";
    consoleLine("%s: %s", path.c_str(), why.c_str());
  }
  const std::string& text() const { return lines_; }
  void show(const std::string& heading) const {
    if (lines_.empty()) return;
    platform::showMessage("Warning", heading + "\n\n" + lines_, platform::MessageIcon::Exclamation);
  }

 private:
  std::string lines_;
};

// The most points a text file of this size can hold (a point takes at least "0 0 0\n").
long long pointsTheFileCanHold(const std::string& path) {
  // The error_code overload reports a failure through ec instead of throwing. A size that cannot
  // be read counts as 0 points, which readPointCloudFile turns into a refusal. A file of 600 bytes
  // gives at most 600 / 6 = 100 points.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<long long>(size / 6);
}

// The point file's points and (for PTS) its matrix in row order. False with the reason.
bool readPointCloudFile(const std::string& path, std::vector<Vector3f>& points, Matrix4f& matrix, std::string& why) {
  // Reset first, because only the PTS reader is handed the matrix: for XYZ and ASC the caller gets
  // this default one.
  matrix = Matrix4f();
  why = missingFileReason(path);
  if (!why.empty()) return false;
  const bool pts = hasExtension(path, "pts"), asc = !pts && hasExtension(path, "asc");
  if (!pts && !asc && !hasExtension(path, "xyz")) {
    why = "not a PTS, ASC or XYZ file.";
    return false;
  }
  // The first pass only finds how many points to make room for: a PTS file states the number, the
  // others are counted. Negative means the file did not open, 0 that there is nothing to read.
  long long announced = pts ? readPtsVertexCount(path.c_str()) : countXyzPoints(path.c_str(), !asc, asc);
  if (announced < 0) {
    why = "the file cannot be opened.";
    return false;
  }
  if (announced == 0) {
    why = pts ? "no \"Number of Vertices\" line, or no point." : "no point (three numbers on a line).";
    return false;
  }
  // A header may announce more points than the file could ever hold.
  announced = std::min(announced, pointsTheFileCanHold(path));
  // The upper bound matters because the import later casts the number of points to int for
  // addPointCloud.
  if (announced <= 0 || announced > 0x7fffffff) {
    why = "the announced number of points does not fit the file.";
    return false;
  }
  points.assign(static_cast<std::size_t>(announced), Vector3f());
  const long long stored = pts ? readPtsPoints(&matrix, path.c_str(), points.data(), announced)
                               : readXyzPoints(path.c_str(), announced, points.data(), !asc, asc);
  if (stored <= 0) {
    why = stored < 0 ? "the file cannot be opened." : "no readable point.";
    return false;
  }
  // Fewer points than announced may have been stored. With 100 announced and 90 read, this drops
  // the 10 default points at the end.
  points.resize(static_cast<std::size_t>(stored));
  return true;
}

bool readMeshFile(const std::string& path, StagedMesh& mesh, std::string& why) {
  why = missingFileReason(path);
  if (!why.empty()) return false;
  std::string error;
  bool ok;
  if (hasExtension(path, "ply")) ok = readPlyStaged(path.c_str(), &mesh, &error);
  else if (hasExtension(path, "fcs")) ok = readFcsFile(path.c_str(), mesh, error);
  else {
    why = "not a PLY or FCS file.";
    return false;
  }
  // A file that was read still has to pass validate(), whose empty result means no objection.
  // Running it only after a successful read keeps the reader's own error from being overwritten.
  if (ok) error = mesh.validate();
  if (!ok || !error.empty()) {
    // The readers' first line is their general heading; the reason follows it.
    const std::size_t cut = error.find('\n');
    // A heading line followed by "bad header" becomes "bad header", and a text of one line is kept
    // whole. A heading with nothing after its newline leaves an empty string, which the next line
    // replaces.
    why = cut == std::string::npos ? error : error.substr(cut + 1);
    if (why.empty()) why = "the file could not be read.";
    return false;
  }
  return true;
}

void reportBatchException(const std::exception& e) {
  consoleLine("%s", e.what());
  reportProcessingError(0);
}

// The confirmation of an export, worded as the single export's: one file by its path;
// several by their folder and names (the first ones and the last when there are many).
// Nothing when nothing was written. `note` follows after a blank line.
std::string joinedNotes(const std::string& first, const std::string& second) {
  return first.empty() ? second : second.empty() ? first : first + "\n\n" + second;
}

void showExportedFiles(const std::vector<std::string>& written, const std::string& note = std::string()) {
  if (written.empty()) return;
  const std::string after = note.empty() ? std::string() : "\n\n" + note;
  if (written.size() == 1) {
    platform::showMessage("Done", "File has been exported at " + platform::shownPath(written.front()) + after,
                          platform::MessageIcon::Information);
    return;
  }
  constexpr std::size_t kNamesShown = 6;
  const std::string folder = directoryOfPath(written.front());
  std::string text = std::to_string(written.size()) + " files have been exported at " +
                     (folder.empty() ? std::string("the current folder") : platform::shownPath(folder)) + ":";
  const std::size_t n = written.size();
  for (std::size_t i = 0; i < n; ++i) {
    // With more than six files, the first four and the last are named and the rest share one line
    // of dots. For ten files, i = 0 to 3 are shown, i = 4 to 8 are elided with the dots written at
    // i = 4, and i = 9 is shown.
    const bool elided = n > kNamesShown && i >= kNamesShown - 2 && i + 1 < n;
    if (!elided)
      text += "\n" + platform::shownPath(fileNameOfPath(written[i]));
    else if (i == kNamesShown - 2)
      text += "\n...";
  }
  platform::showMessage("Done", text + after, platform::MessageIcon::Information);
}

}  // namespace

namespace {

// Reads one chosen file into the new list; false with the reason.
using AddFile = std::function<bool(BatchListBuilder& list, const std::string& path, std::string& why)>;

// The frame of both imports: each file read in chooser order (the ones left out named in
// one box afterwards); the new list replaces the old one and is shown only when it holds
// at least minPoints points, else the list and the model stay as they were.
int importIntoList(const std::vector<std::string>& paths, const AddFile& addFile, long long minPoints,
                   bool (*show)(), const char* titleSuffix) {
  if (paths.empty()) return 0;
  BusyBracket busy(gBusyReadingFiles);
  SkippedFiles skipped;
  int read = 0;
  try {
    // Sized for all chosen paths, the most objects that can result, since a path adds at most one.
    BatchListBuilder list(static_cast<int>(paths.size()));
    if (!list.ok()) {
      showAllocationError(0);
      return 0;
    }
    // The first path that was read, not the first one chosen, later goes to the recent files and
    // the window title.
    std::string first;
    for (const std::string& path : paths) {
      std::string why;
      if (!addFile(list, path, why)) skipped.add(path, why);
      else if (first.empty()) first = path;
    }
    endProgress();
    // Both refusals come before commit(), so the old list is still in place. The skipped files are
    // added to this box because the return below bypasses the one at the end. With minPoints 2, a
    // single file of one point is refused here.
    if (list.count() == 0 || list.pointCount() < minPoints) {
      const std::string why = list.count() == 0 ? "None of the chosen files could be read"
                                                : "The chosen files hold fewer than " + std::to_string(minPoints) +
                                                      " points together";
      platform::showMessage("Warning", why + "; the object list and the model are unchanged.\n\n" + skipped.text(),
                            platform::MessageIcon::Exclamation);
      return 0;
    }
    read = list.count();
    // The order matters: show() takes no list and displays the committed one. When it fails, the
    // new list stays in force, so the number of objects read is still returned.
    list.commit();
    if (!show()) {
      platform::showMessage("Warning", "The imported objects could not be shown; the model is unchanged.",
                            platform::MessageIcon::Exclamation);
      return read;
    }
    rememberRecentFile(first);
    setWindowTitleSuffix(titleSuffix + fileNameOfPath(first));
  } catch (const std::exception& e) {
    reportBatchException(e);
    return 0;
  }
  skipped.show("These files were left out of the batch import:");
  return read;
}

}  // namespace

int batchImportPointCloudFiles(const std::vector<std::string>& paths) {
  // The && makes a successful read the condition for adding: on failure addPointCloud is not
  // called and `why` keeps the reader's reason. The cast to int cannot overflow, because
  // readPointCloudFile refuses more than 0x7fffffff points.
  const AddFile add = [](BatchListBuilder& list, const std::string& path, std::string& why) {
    std::vector<Vector3f> points;
    Matrix4f matrix;
    return readPointCloudFile(path, points, matrix, why) &&
           list.addPointCloud(points.data(), static_cast<int>(points.size()), matrix.m, why);
  };
  return importIntoList(paths, add, 2, showBatchPointClouds, " - Batch Process - ");
}

int batchImportMeshFiles(const std::vector<std::string>& paths) {
  const AddFile add = [](BatchListBuilder& list, const std::string& path, std::string& why) {
    StagedMesh mesh;
    if (!readMeshFile(path, mesh, why)) return false;
    // Missing colours are passed as a null pointer, because data() of an empty vector need not be
    // null.
    const ColorRGBA* colors = mesh.colors.empty() ? nullptr : mesh.colors.data();
    return list.addMesh(mesh.vertexData(), colors, mesh.triangleData(), mesh.vertexCount(), mesh.triangleCount(),
                        why);
  };
  return importIntoList(paths, add, 3, showBatchMeshes, " - Batch Process -");
}

int batchExportPointClouds(const std::string& base) {
  SkippedFiles failed;
  platform::SaveNotes notes;
  std::vector<std::string> written;
  try {
    for (int i = 0; i < gObjectPipelineCount && gObjectPipelines; ++i) {
      // The number in the name is the list position, not a running count: if object 1 fails,
      // objects 0 and 2 keep their numbers and 1 is missing.
      const std::string path = batchExportPath(base, i, "pts");
      std::string why;
      if (writeObjectPts(i, path, why)) {
        written.push_back(path);
        // Taken only after a successful write, so the notes in the "Done" box belong to files
        // named in it.
        notes.takeLast();
      } else {
        failed.add(path, why);
      }
    }
  } catch (const std::exception& e) {
    // An exception ends the loop but not the function: the files written so far are still named
    // and counted.
    reportBatchException(e);
  }
  showExportedFiles(written, notes.text());
  failed.show("These objects could not be exported:");
  return static_cast<int>(written.size());
}

int batchExportMeshes(const std::string& base, int format) {
  static const char* const kExtensions[] = {"ply", "stl", "obj", "fcs"};
  // Guards the index into kExtensions and lets the default branch of the switch stand for 3 (FCS)
  // alone.
  if (format < 0 || format > 3) return 0;
  SkippedFiles failed;
  std::vector<std::string> written;
  int withoutSurface = 0;
  platform::SaveNotes notes;
  try {
    for (int i = 0; i < gObjectPipelineCount && gObjectPipelines; ++i) {
      ObjectSurfaceArrays mesh;
      if (!objectSurfaceArrays(i, mesh)) {  // a point cloud has no surface to write
        ++withoutSurface;
        continue;
      }
      const std::string path = batchExportPath(base, i, kExtensions[format]);
      const int nV = mesh.vertexCount(), nT = mesh.triangleCount();
      // Cleared before each write, so that the reason read after a failure comes from this object
      // and not from an earlier one.
      platform::clearLastWriteError();
      bool ok = false;
      switch (format) {
        case 0:
          ok = writePlyAscii(path.c_str(), true, nV, nT, mesh.vertices.data(), mesh.colors.data(),
                             mesh.triangles.data());
          break;
        case 1: {
          // STL stores a normal with each facet, so one per triangle is computed first. The buffer
          // needs its nT entries beforehand, as computeFaceNormals gets only a pointer.
          std::vector<Vector3f> faceNormals(static_cast<std::size_t>(nT));
          computeFaceNormals(mesh.vertices.data(), mesh.triangles.data(), nT, faceNormals.data());
          ok = writeStlFile(nT, mesh.vertices.data(), faceNormals.data(), mesh.triangles.data(), path.c_str());
          break;
        }
        case 2:
          ok = writeObjFile(nullptr, nullptr, path.c_str(), nV, nT, mesh.vertices.data(), mesh.triangles.data());
          break;
        default:
          ok = writeFcsFile(path.c_str(), nV, nT, mesh.vertices.data(), mesh.triangles.data());
          break;
      }
      if (ok) {
        written.push_back(path);
        notes.takeLast();
      } else {
        const std::string reason = platform::writeErrorText(platform::lastWriteError());
        failed.add(path, reason.empty() ? std::string("the file cannot be written.")
                                        : "the file cannot be written. " + reason);
      }
    }
  } catch (const std::exception& e) {
    reportBatchException(e);
  }
  showExportedFiles(written,
                    joinedNotes(withoutSurface > 0
                                    ? "Objects without triangles, left out: " + std::to_string(withoutSurface) + "."
                                    : std::string(),
                                notes.text()));
  // Covers the case in which neither other box appears: nothing written means no "Done" box,
  // nothing failed means no warning. Without it, a list of point clouds alone would end the
  // command in silence.
  if (withoutSurface > 0 && written.empty() && failed.text().empty())
    platform::showMessage("Information",
                          "No file has been exported: the objects of the batch list have no triangles (point clouds "
                          "are written by Export PointClouds).",
                          platform::MessageIcon::Information);
  failed.show("These objects could not be exported:");
  return static_cast<int>(written.size());
}

namespace {

std::vector<std::string> chooseImportFiles(const char* filter, const char* title) {
  std::vector<std::string> paths;
  const int n = chooseFiles(filter, title);
  // chosenFile counts from 1, unlike the vector. A result of 0 or less gives an empty list, which
  // the callbacks treat as a cancelled choice.
  for (int i = 1; i <= n; ++i) paths.push_back(chosenFile(i));
  return paths;
}

// The save dialog of the exports: the chosen path and the filter position, or no path.
std::string chooseExportBase(const char* filter, int& filterIndex) {
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::Save;
  request.title = "Save File As";
  request.filter = filter;
  request.filterIndex = 0;
  const platform::FileChooserResult result = platform::showFileChooser(request);
  // A cancelled dialog and an empty name both come back as an empty string, and filterIndex is
  // then left as the caller set it.
  if (!result.ok || result.files.empty() || result.files.front().empty()) return std::string();
  filterIndex = result.filterIndex;
  // Lets FLTK handle pending events, so that the windows under the closed dialog can be redrawn
  // before the export begins.
  Fl::check();
  return result.files.front();
}

}  // namespace

void batchImportPointCloudsCb(Fl_Widget*, void*) {
  // Taken before the chooser opens and held to the end of the callback, so it spans both the
  // choice and the import.
  ModelCommandGuard guard;
  if (!guard) return;
  const std::vector<std::string> paths = chooseImportFiles(kBatchPointCloudFilter, "Open Point Cloud File");
  if (paths.empty()) {
    endProgress();
    return;
  }
  batchImportPointCloudFiles(paths);
}

void batchImportMeshesCb(Fl_Widget*, void*) {
  ModelCommandGuard guard;
  if (!guard) return;
  const std::vector<std::string> paths = chooseImportFiles(kBatchMeshFilter, "Open 3D Mesh File");
  if (!paths.empty()) batchImportMeshFiles(paths);
}

void batchExportPointCloudsCb(Fl_Widget*, void*) {
  // An empty list ends the command before the guard is taken or a dialog opens.
  if (gObjectPipelineCount <= 0 || !gObjectPipelines) return;
  ModelCommandGuard guard;
  if (!guard) return;
  int filterIndex = 0;
  const std::string base = chooseExportBase(kBatchPtsSaveFilter, filterIndex);
  if (!base.empty() && filterIndex == 0) batchExportPointClouds(base);
}

void batchExportMeshesCb(Fl_Widget*, void*) {
  if (gObjectPipelineCount <= 0 || !gObjectPipelines) return;
  ModelCommandGuard guard;
  if (!guard) return;
  int filterIndex = 0;
  const std::string base = chooseExportBase(kBatchMeshSaveFilter, filterIndex);
  if (!base.empty()) batchExportMeshes(base, filterIndex);
}

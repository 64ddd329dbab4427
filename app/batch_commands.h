// The file commands of Rendering > Batch Process: "Import PointClouds" (XYZ, ASC and PTS
// files, one object each, shown together as one point set), "Import Meshes" (PLY and FCS,
// shown together as one mesh), "Export PointClouds" (one PTS file per object with its
// placement matrix) and "Export Meshes" (PLY, STL, OBJ or FCS per object). Files that cannot
// be read or written are named in one warning box; an import that reads nothing usable
// keeps the object list and the model as they were. An export says what it wrote.
#pragma once

#include <string>
#include <vector>

class Fl_Widget;

extern const char* const kBatchPointCloudFilter;
extern const char* const kBatchMeshFilter;
extern const char* const kBatchPtsSaveFilter;
extern const char* const kBatchMeshSaveFilter;

// The imports without the chooser: the paths in order. Result: the number of objects read
// (0: list and model unchanged).
int batchImportPointCloudFiles(const std::vector<std::string>& paths);
int batchImportMeshFiles(const std::vector<std::string>& paths);

// The exports without the dialog: one file per object, named by batchExportPath ("part.ply"
// gives part_0.ply, part_1.ply, ...). The mesh format by the dialog's filter position: 0 PLY,
// 1 STL, 2 OBJ, 3 FCS. Afterwards a "Done" box names what was written (the single export's
// "File has been exported at " for one file, the folder and the names for several); a mesh
// export of objects that have no triangles says that nothing was written. Result: files
// written.
int batchExportPointClouds(const std::string& base);
int batchExportMeshes(const std::string& base, int format);

void batchImportPointCloudsCb(Fl_Widget* widget, void* data);
void batchImportMeshesCb(Fl_Widget* widget, void* data);
void batchExportPointCloudsCb(Fl_Widget* widget, void* data);
void batchExportMeshesCb(Fl_Widget* widget, void* data);

// File > Export: the forty rows of the export table (filter label, pattern, extension,
// writer), the Save dialog and the messages around the writers. Mesh rows write the
// global model; the image rows write the current 2D image of the scanning module.
#pragma once

#include <string>
#include <vector>

class Fl_Widget;

// A writer takes the full path and answers true when the whole file was written.
using ExportWriter = bool (*)(const std::string& path);

enum class ExportKind { Mesh, Image };

// What a mesh row needs of the model: most formats hold triangles; the point files hold
// the points alone, so they write a point cloud too.
enum class ExportNeeds { Triangles, Points };

struct ExportRow {
  const char* description;  // filter label of the Save dialog
  const char* pattern;
  const char* extension;    // appended to the chosen name when it does not end with it
  ExportKind kind;
  ExportWriter writer;      // null: the format is not built in; the row is not offered
  ExportNeeds needs = ExportNeeds::Triangles;  // mesh rows only
};

// The export table in its order (rows 1 to 40).
const std::vector<ExportRow>& exportTable();
// Table indices (0-based) of the rows the Save dialog offers, in order.
std::vector<int> offeredExportRows();
// The filter of the Save dialog (the toolkit's form), one line per offered row.
std::string exportChooserFilter();

// The chosen name with the row's extension appended unless it already ends with it
// (letter case ignored): "shot" -> "shot.ply", "shot.PLY" stays.
std::string exportPathFor(const std::string& chosenName, const std::string& extension);

// Where an export goes and which row writes it: a typed extension that names an offered
// row chooses that row and the name is kept ("bunny.stl" with the PLY filter writes STL to
// bunny.stl); otherwise the filter's row, with its extension added when the name lacks it
// ("bunny" -> "bunny.ply"). Row -1 when neither gives a writer.
struct ExportTarget {
  int row = -1;
  std::string path;
};
ExportTarget exportTargetFor(const std::string& chosenName, int filterRow);

// Why the row cannot write what there is, before anything is asked or written: no camera
// or scan image for an image row, no model, or a model without triangles for a row that
// holds meshes. Empty when the row can write.
std::string exportRefusalFor(const ExportRow& row);

// Writes to the chosen name with the row exportTargetFor picks (filterRow: the row of
// the filter chosen, 0-based) and shows the result in one box: "File has been exported at "
// and the path written, or "File is not saved." ("Image is not saved." for an image row)
// with the reason on the next line. True when written.
bool exportWithRow(int filterRow, const std::string& chosenName);

void exportMeshCb(Fl_Widget* widget, void* data);

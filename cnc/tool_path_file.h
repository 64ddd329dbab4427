// The tool-path text file: a six-line "# G-Code" header whose second line announces the
// record count, then one line of fifteen numbers per ToolPathPoint. The writer and the
// reader work on record arrays; the "Exp Gc" / "Imp Gc" commands move gToolPath and
// gToolPathCount (core/mesh_model.h, cnc/cnc_state.h) through them.
#pragma once

#include "core/mesh_model.h"
#include "core/read_result.h"

#include <string>
#include <vector>

// Writes the header and `count` records. False when the file cannot be created or a write
// fails.
bool writeToolPathFile(const std::string& path, const ToolPathPoint* records, int count);

// The count announced on line 2 ("# Total points N"); 0 when the file cannot be opened or
// the line holds no number.
int countToolPathRecords(const std::string& path);

// Reads every record of the file into `out`. Refuses (out untouched) a missing file, a
// header that is not ours, a record line that is not fifteen numbers, and a file whose
// number of records differs from the count its header announces.
ReadResult readToolPathFile(const std::string& path, std::vector<ToolPathPoint>& out);

// The name the export writes: ".txt" appended unless the name already ends in it.
std::string toolPathExportName(const std::string& chosen);

// "Exp Gc": asks for a name and writes gToolPath's gToolPathCount records.
// "Imp Gc": asks for a file and, when it reads cleanly, installs its records as the tool
// path to replay (the previous path stays when the file is refused).
class Fl_Widget;
void exportToolPathCb(Fl_Widget* widget = nullptr, void* data = nullptr);
void importToolPathCb(Fl_Widget* widget = nullptr, void* data = nullptr);
// The import without the dialog: the file at `path`. True when installed.
bool importToolPath(const std::string& path);
// The export without the dialog. True when written.
bool exportToolPath(const std::string& chosen);

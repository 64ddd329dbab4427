// The File menu commands that bring files in: Import (one or several files), Import
// without Barycenter, Reload and Append, the large-mesh shader prompt and the refresh
// after appends. Reads and writes the model through loadMeshFile and appendMeshFile,
// gBusyReadingFiles, gModelLoaded, the recent files (gCurrentFilePath, which Reload
// opens again) and, for Reload, the camera.
#pragma once

#include "core/read_result.h"

#include <string>
#include <vector>

class Fl_Widget;

void importMeshCb(Fl_Widget* widget, void* data);
void importWithoutBarycenterCb(Fl_Widget* widget, void* data);
void reloadMeshCb(Fl_Widget* widget, void* data);
void appendMeshCb(Fl_Widget* widget, void* data);

// After appends: normals, colour/UV buffers, model buffers, topology marked stale, bounds.
void refreshAfterAppend();

// Opens several files as one model: the first replaces the model (not centred), the rest
// are appended in order (empty entries skipped). With stopWhenFirstFails (File > Import)
// nothing is appended when the first file cannot be opened; a drop goes on and appends
// to whatever model is then present.
void openFilesAsOneModel(const std::vector<std::string>& paths, bool stopWhenFirstFails);

// Opens one file (centred as asked); on success: recent files, large-mesh prompt,
// gModelLoaded = 1. True when it opened. A failure is shown once, as loadMeshFile shows it.
bool openFileAndRemember(const std::string& path, bool centre);

// Replaces the model by the file; 1 loaded, 0 not. Every command that opens a file (File >
// Import, Reload, drop, recent files, the command line, the path from a second start)
// goes through it. It runs openMeshFile and, when the file is refused, shows one "Error"
// box: the format's text, "File: <name>", the reason. A reader's note is shown as a
// "Warning" after a successful open.
int loadMeshFile(const char* path, bool centre);

// Shows a refused file once: the first line of the result, the file's name, the reason.
void showReadFailure(const std::string& path, const ReadResult& result);
// Shows a picture refused for a command other than opening the model (readImageFile's
// refusal) as File > Import shows it, the memory box naming the picture, its closing words
// ("the model shown is kept") replaced by the command's own (`kept`, "the calibration is
// not made").
void showPictureRefusal(const std::string& path, const std::string& refusal, const std::string& kept);

// "Do you want to unify duplicated vertices?" (Yes/No): asked for STL files above 200,000
// facets by the commands that open or append them.
bool askUnifyDuplicatedVertices();

// The filters of the choosers (the toolkit's form).
const std::string& importChooserFilter();
const std::string& importWithoutBarycenterFilter();
const std::string& appendChooserFilter();

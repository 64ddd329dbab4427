// The open table: which reader opens a file, chosen by the end of its name. Rows are
// tested strictly in order and the first match wins; a row runs its readers one after
// the other until one succeeds. openMeshFile walks it, titles the main window and fits
// the scene; loadMeshFile (formats/import_commands.h) is the command around it that
// tells the user why a file did not open. Writes gPointCloudLoaded.
#pragma once

#include "core/read_result.h"

#include <cstddef>

// 1 while the model came from a point file (or another point-set load) and was not fitted;
// mesh appends are refused while it is set. resetScene leaves it alone.
extern int gPointCloudLoaded;

// What one reader of a row reports.
enum class OpenResult {
  Loaded,            // the file is the model; fit the scene
  LoadedWithoutFit,  // the file is the model as read (point sets)
  TryNext,           // this reader failed; the next one of the row may try
  Failed,            // the row fails without trying further readers
  Cancelled          // the reader asked and the user cancelled: no box, the model stays
};
// read: the reader's result (why it failed, or a note for the user).
using OpenHandler = OpenResult (*)(const char* path, ReadResult& read);

// One reader of a row: its name, and the adapter that runs it (null while this build has
// no such reader: the step is passed over).
struct OpenStep {
  const char* readerName = nullptr;
  OpenHandler handler = nullptr;
};

enum OpenRowFlags {
  kOpenRowPlain = 0,
  kOpenRowEndProgressOnFailure = 2,  // the row ends the progress display when all fail
  // When every reader fails, the refusal told is the first reader's (the program's own
  // reader knows the format; a fall-back library's text would name another problem).
  kOpenRowFirstReasonWins = 4
};

constexpr int kMaxOpenSteps = 3;

struct OpenRow {
  const char* extension;  // lower case, no dot
  OpenStep steps[kMaxOpenSteps];
  int flags = kOpenRowPlain;
};

// The readers of legacy VTK files and DICOM series live above this folder; the application
// hands them over at start-up. Until then their rows say this build has no such reader.
void setVolumeOpenReaders(OpenHandler vtkReader, OpenHandler dicomReader);

// The table in its binding order.
const OpenRow* openTable();
std::size_t openTableSize();
// The first row whose extension ends the file name whole (after a dot), or null.
const OpenRow* findOpenRow(const char* path);

// The first line of the refusal of a file whose name matches no row.
constexpr const char* kUnknownFileTypeText = "Unknown file type or not supported in this module.";

// The open dispatch without a word to the user: chooses the row by the end of the file
// name, falls back along its readers, and on success titles the window and fits the scene
// (centre: barycentre to the origin). The result says why a file was refused (its first
// line the box text of the format, the reason after it) or carries the reader's note. A
// refused file leaves the model as it was. A cancelled question gives a failure with an
// empty message.
ReadResult openMeshFile(const char* path, bool centre);

// The last step of every command that installs a new model: barycentre to the origin when
// asked, CNC work-piece values from the bounds, border edges of meshes below 50,000
// triangles.
void fitSceneAfterLoad(bool centre);

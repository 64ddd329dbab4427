// The open table: which reader opens a file, chosen by the end of its name. Rows are
// tested strictly in order and the first match wins; a row runs its readers one after
// the other until one succeeds. loadMeshFile walks it, titles the main
// window and fits the scene. Writes gPointCloudLoaded.
#pragma once

#include <cstddef>

// 1 while the model came from a point file (or another point-set load) and was not fitted;
// mesh appends are refused while it is set. resetScene leaves it alone.
extern int gPointCloudLoaded;

// What one reader of a row reports.
enum class OpenResult {
  Loaded,            // the file is the model; fit the scene
  LoadedWithoutFit,  // the file is the model as read (point sets)
  TryNext,           // this reader failed; the next one of the row may try
  Failed             // the row fails without trying further readers
};
using OpenHandler = OpenResult (*)(const char* path);

// One reader of a row: its name, and the adapter that runs it (null while this build has
// no such reader: the step is passed over).
struct OpenStep {
  const char* readerName = nullptr;
  OpenHandler handler = nullptr;
};

enum OpenRowFlags {
  kOpenRowPlain = 0,
  kOpenRowMessageOnFailure = 1,     // the row shows the unreadable-file message itself
  kOpenRowEndProgressOnFailure = 2  // the row ends the progress display when all fail
};

constexpr int kMaxOpenSteps = 3;

struct OpenRow {
  const char* extension;  // lower case, no dot
  OpenStep steps[kMaxOpenSteps];
  int flags = kOpenRowPlain;
};

// The table in its binding order.
const OpenRow* openTable();
std::size_t openTableSize();
// The first row whose extension ends the path, or null.
const OpenRow* findOpenRow(const char* path);

// "File data doesn't match or incompatible file." (caption "Error", error icon), then the
// progress display ends. The message of a file no reader could open.
void showUnreadableFileMessage();

// Replaces the model by the file; 1 loaded, 0 not.
int loadMeshFile(const char* path, bool centre);

// The last step of every command that installs a new model: barycentre to the origin when
// asked, CNC work-piece values from the bounds, border edges of meshes below 50,000
// triangles.
void fitSceneAfterLoad(bool centre);

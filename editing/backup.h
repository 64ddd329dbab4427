// The one in-memory backup of the model: Tools > Backup > "Create Internal Backup for
// Revert" and "Revert", which the Reset buttons of the editing dialogs call too.
// Reads and writes gVertices, gTriangles, gVertexColors and the counts; writes
// gBackupVertices, gBackupTriangles, gBackupColors, their counts and gOldVertexCount /
// gOldTriangleCount.
#pragma once

class Fl_Widget;

// Merges coincident vertices of the model, then copies positions, triangles and colours
// into the backup. When any backup array cannot be allocated the "#1" message is shown and
// no backup is kept (a part of one would restore a mesh that never was).
void createBackupCb(Fl_Widget* widget, void* data);

// Puts the backup back into the model, sized as the backup is (the model arrays are made
// anew when the counts differ). Refuses while scanning and, without a backup, shows the
// warning that one must be made first. Rings and adjacency are marked stale whenever the
// triangles change.
void revertToBackupCb(Fl_Widget* widget, void* data);

// True while a complete backup is held.
bool backupAvailable();

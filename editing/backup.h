// The one in-memory backup of the model: Tools > Backup > "Create Internal Backup for
// Revert" and "Revert", which the Reset buttons of the editing dialogs call too.
// Reads and writes gVertices, gTriangles, gVertexColors and the counts; writes
// gBackupVertices, gBackupTriangles, gBackupColors, their counts and gOldVertexCount /
// gOldTriangleCount. The batch object list (gObjectPipelines) is kept and restored with
// the model, so that after a revert the batch commands and exports work on what is shown.
#pragma once

class Fl_Widget;

// Merges coincident vertices of the model, then copies positions, triangles and colours
// into the backup, and the batch object list in use beside them. When any part cannot be
// allocated the "#1" message is shown and no backup is kept (a part of one would restore a
// mesh that never was).
void createBackupCb(Fl_Widget* widget, void* data);

// Puts the backup back into the model, sized as the backup is (the model arrays are made
// anew when the counts differ). Refuses while scanning and, without a backup, shows the
// warning that one must be made first. Rings and adjacency are marked stale whenever the
// triangles change. The batch object list becomes what it was at the backup (its records
// and count); when it cannot be copied the "#1" message is shown and nothing changes.
void revertToBackupCb(Fl_Widget* widget, void* data);

// True while a complete backup is held.
bool backupAvailable();

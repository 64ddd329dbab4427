// The batch object list (gObjectPipelines, core/vtk_bridge.h) as the model backup keeps it
// (editing/backup.h): a copy of the records in use (points, surface, the normals filter's
// input and settings, placement), taken of the very list in gObjectPipelines. The copy is
// released by freeBackupArrays (with the backup arrays) and by freeObjectPipelines (with
// the list it was taken of).
#pragma once

#include <memory>

struct ObjectPipeline;

// Takes the copy, replacing the one held. Without a list in use none is held (true).
// False when memory runs out: then none is held.
bool backupObjectList();
// Releases the copy.
void freeObjectListBackup();
// True while a copy is held of the list now in gObjectPipelines.
bool objectListBackupHeld();
// Fresh records made from the held copy, for installObjectListCopy; their number goes to
// `count`. Null (count 0) without a copy of the list in use or when memory runs out.
std::unique_ptr<ObjectPipeline[]> copyObjectListBackup(int& count);
// Puts the records made by copyObjectListBackup in place of the first `count` records of
// the list and sets gObjectPipelineCount = count. Cannot fail.
void installObjectListCopy(std::unique_ptr<ObjectPipeline[]> copy, int count);

// Exchanges the whole contents of two records.
void swapObjectPipelines(ObjectPipeline& a, ObjectPipeline& b);

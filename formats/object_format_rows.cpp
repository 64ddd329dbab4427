// Adapters of the 3DS, LWO2, VRML and Inventor rows.
#include "formats/object_format_rows.h"

#include "core/console.h"
#include "formats/lwo.h"
#include "formats/staged_objects.h"
#include "formats/three_ds.h"
#include "formats/vrml.h"

namespace {
OpenResult opened(const ReadResult& result, OpenResult onFailure) {
  if (result) {
    if (!result.note.empty()) consoleLine("%s", result.note.c_str());
    return OpenResult::Loaded;
  }
  reportReadFailure(result);
  return onFailure;
}

bool appended(const ReadResult& result) {
  if (!result) reportReadFailure(result);
  else if (!result.note.empty()) consoleLine("%s", result.note.c_str());
  return result.ok;
}
}  // namespace

// The Assimp adapter may still read a 3DS file this reader refused.
OpenResult open3dsRow(const char* path) { return opened(load3dsFile(path), OpenResult::TryNext); }
OpenResult openLwoRow(const char* path) { return opened(loadLwoFile(path), OpenResult::Failed); }
// A ".wrl" file without the VRML 1.0 header goes on to the next readers of the row.
OpenResult openVrml1Row(const char* path) {
  if (!vrmlHeaderMatches(path, VrmlDialect::Vrml1)) return OpenResult::TryNext;
  return opened(loadVrmlFile(path, false, true, false), OpenResult::Failed);
}
OpenResult openVrml2Row(const char* path) { return opened(loadVrmlFile(path, false, false, true), OpenResult::Failed); }
OpenResult openInventorRow(const char* path) {
  return opened(loadVrmlFile(path, true, false, false), OpenResult::Failed);
}

bool append3dsRow(const std::string& path) { return appended(read3dsObjectList(path.c_str())); }
// The rows try VRML 1.0 first: a file of another dialect is passed on quietly.
bool appendVrml1Row(const std::string& path) {
  if (!vrmlHeaderMatches(path.c_str(), VrmlDialect::Vrml1)) return false;
  return appended(readVrmlObjectList(path.c_str(), false, true, false));
}
bool appendVrml2Row(const std::string& path) {
  if (vrmlHeaderMatches(path.c_str(), VrmlDialect::Vrml1)) return false;  // its reader has spoken
  return appended(readVrmlObjectList(path.c_str(), false, false, true));
}
bool appendInventorRow(const std::string& path) {
  return appended(readVrmlObjectList(path.c_str(), true, false, false));
}

bool export3dsRow(const std::string& path) { return export3dsFile(Scene3ds(), path); }

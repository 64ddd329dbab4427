// Adapters of the 3DS, LWO2, VRML and Inventor rows.
#include "formats/object_format_rows.h"

#include "core/console.h"
#include "formats/read_failure.h"
#include "formats/lwo.h"
#include "formats/staged_objects.h"
#include "formats/three_ds.h"
#include "formats/vrml.h"

#include <utility>

namespace {
const char* const kUnreadable = kUnreadableFileText;

OpenResult opened(ReadResult result, OpenResult onFailure, ReadResult& read) {
  if (!result && firstLineOf(result.message) != kUnreadable) result = readFailureOrRefusal(kUnreadable, result.message);
  read = std::move(result);
  return read ? OpenResult::Loaded : onFailure;
}

bool appended(const ReadResult& result, std::string& why) {
  if (!result) why = result.message;
  else if (!result.note.empty()) consoleLine("%s", result.note.c_str());
  return result.ok;
}
}  // namespace

// The Assimp adapter may still read a 3DS file this reader refused.
OpenResult open3dsRow(const char* path, ReadResult& read) {
  return opened(load3dsFile(path), OpenResult::TryNext, read);
}
OpenResult openLwoRow(const char* path, ReadResult& read) {
  return opened(loadLwoFile(path), OpenResult::Failed, read);
}
// A ".wrl" file without the VRML 1.0 header goes on to the next readers of the row.
OpenResult openVrml1Row(const char* path, ReadResult& read) {
  if (!vrmlHeaderMatches(path, VrmlDialect::Vrml1)) return OpenResult::TryNext;
  return opened(loadVrmlFile(path, false, true, false), OpenResult::Failed, read);
}
OpenResult openVrml2Row(const char* path, ReadResult& read) {
  return opened(loadVrmlFile(path, false, false, true), OpenResult::Failed, read);
}
OpenResult openInventorRow(const char* path, ReadResult& read) {
  return opened(loadVrmlFile(path, true, false, false), OpenResult::Failed, read);
}

bool append3dsRow(const std::string& path, std::string& why) {
  return appended(read3dsObjectList(path.c_str()), why);
}
// The rows try VRML 1.0 first: a file of another dialect is passed on quietly.
bool appendVrml1Row(const std::string& path, std::string& why) {
  if (!vrmlHeaderMatches(path.c_str(), VrmlDialect::Vrml1)) return false;
  return appended(readVrmlObjectList(path.c_str(), false, true, false), why);
}
bool appendVrml2Row(const std::string& path, std::string& why) {
  if (vrmlHeaderMatches(path.c_str(), VrmlDialect::Vrml1)) return false;  // its reader has spoken
  return appended(readVrmlObjectList(path.c_str(), false, false, true), why);
}
bool appendInventorRow(const std::string& path, std::string& why) {
  return appended(readVrmlObjectList(path.c_str(), true, false, false), why);
}

bool export3dsRow(const std::string& path) { return export3dsFile(Scene3ds(), path); }

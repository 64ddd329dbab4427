// The slots of the up-calls and the scene listeners.
#include "core/services.h"

#include <vector>

// Passes events from the core to whatever has been hooked up above it. Scene events go to each
// registered listener in turn, while the shell requests each go through one slot of this struct.
// Slots are tested at call time, so an empty one is skipped.
ShellCalls gShellCalls;

namespace {
std::vector<SceneListener>& listeners() {
  // Built on the first call, so registration works even during static initialisation.
  static std::vector<SceneListener> all;
  return all;
}
}  // namespace

void addSceneListener(const SceneListener& listener) {
  for (SceneListener& known : listeners())
    if (known.newScene == listener.newScene) {
      // Overwriting in place keeps the listener's original turn in the order.
      known = listener;
      return;
    }
  listeners().push_back(listener);
}

void notifyNewScene(bool resetCamera) {
  // A callback must not add a new listener, since push_back may reallocate the vector under this
  // loop.
  for (const SceneListener& l : listeners())
    if (l.newScene) l.newScene(resetCamera);
}

void notifyModelCleared() {
  for (const SceneListener& l : listeners())
    if (l.modelCleared) l.modelCleared();
}

void notifyNewProject() {
  for (const SceneListener& l : listeners())
    if (l.newProject) l.newProject();
}

void notifyProgramEnd() {
  for (const SceneListener& l : listeners())
    if (l.programEnd) l.programEnd();
}

void notifyModelInstalled() {
  for (const SceneListener& l : listeners())
    if (l.modelInstalled) l.modelInstalled();
}

void rememberRecentFile(const std::string& path) {
  if (gShellCalls.addRecentFile) gShellCalls.addRecentFile(path);
}

void offerShadersForLargeMesh() {
  if (gShellCalls.promptShadersForLargeMesh) gShellCalls.promptShadersForLargeMesh();
}

void saveViewCamera() {
  if (gShellCalls.saveViewCamera) gShellCalls.saveViewCamera();
}

void restoreViewCamera() {
  if (gShellCalls.restoreViewCamera) gShellCalls.restoreViewCamera();
}

void fitSceneForNewModel(bool centre) {
  if (gShellCalls.fitSceneAfterLoad) gShellCalls.fitSceneAfterLoad(centre);
}

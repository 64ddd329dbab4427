// The scene listeners of core/services.h: resetScene, clearModel and File > New Project
// reach every registered subsystem once, with the camera flag, and registering the same
// listener again (connecting twice) replaces it instead of running it twice.
#include "core/mesh_model.h"
#include "core/services.h"
#include "tests/support/test_support.h"

#include <string>
#include <vector>

namespace {

// The listener stays registered for the rest of the program; it records only while on.
bool gRecording = false;
std::vector<std::string> gHeard;

void heard(const char* what) {
  if (gRecording) gHeard.push_back(what);
}
void heardNewScene(bool resetCamera) { heard(resetCamera ? "scene+camera" : "scene"); }
void heardCleared() { heard("cleared"); }
void heardNewProject() { heard("project"); }

SceneListener recordingListener() {
  SceneListener l;
  l.newScene = heardNewScene;
  l.modelCleared = heardCleared;
  l.newProject = heardNewProject;
  return l;
}

using SceneListenerTest = testsupport::ModelTest;

TEST_F(SceneListenerTest, ResetsReachTheListenerOnceEach) {
  addSceneListener(recordingListener());
  addSceneListener(recordingListener());  // a second connect replaces the first
  struct Case {
    const char* name;
    void (*run)();
    std::vector<std::string> heard;
  } cases[] = {
      {"reset keeping the camera", [] { resetScene(false); }, {"scene"}},
      {"reset with the camera", [] { resetScene(true); }, {"scene+camera"}},
      {"model cleared", [] { clearModel(); }, {"cleared"}},
      {"new project", [] { newProjectCb(nullptr, nullptr); }, {"project", "scene+camera"}},
  };
  gRecording = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gHeard.clear();
    c.run();
    EXPECT_EQ(gHeard, c.heard);
  }
  gRecording = false;
}

}  // namespace

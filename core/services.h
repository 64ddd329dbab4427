// Calls from the core and the command folders up to the view and the application shell.
// The core only holds the slots: the folder that owns a body installs it when the program
// (or a test program) connects the subsystems, connectSubsystems() in app/connect.cpp.
// A slot that nobody filled does nothing, so the core and the commands work without a view.
#pragma once

#include <string>

// ---- Scene listeners: the subsystems above the core that keep state about the scene.
// Bodies: view/view_state.cpp (connectViewToModel), cnc/cnc_state.cpp (connectCncToModel),
// editing/editing_state.cpp (connectEditingToModel), scanning/scanning_state.cpp
// (connectScanningToModel).
struct SceneListener {
  // resetScene: the subsystem's flags, arrays and resources of the old scene.
  void (*newScene)(bool resetCamera) = nullptr;
  // clearModel: what the subsystem draws or keeps for the model's arrays.
  void (*modelCleared)() = nullptr;
  // File > New Project, before the scene is reset: the subsystem's windows close.
  void (*newProject)() = nullptr;
  // The program is about to end (after the last scene reset).
  void (*programEnd)() = nullptr;
  // A new model was installed and fitted (formats/fit_scene.cpp tells it): the subsystem
  // takes what it derives from the model's bounds.
  void (*modelInstalled)() = nullptr;
};
// Adds a listener; adding one with the same newScene again replaces the earlier one, so
// connecting twice is harmless. Listeners are told in the order they were added.
void addSceneListener(const SceneListener& listener);
void notifyNewScene(bool resetCamera);
void notifyModelCleared();
void notifyNewProject();
void notifyProgramEnd();
void notifyModelInstalled();

// ---- Up-calls of the open commands (formats/import_commands.cpp).
struct ShellCalls {
  // app/settings.cpp, addRecentFile: File > Recent Files takes the path.
  void (*addRecentFile)(const std::string& path) = nullptr;
  // app/startup.cpp, promptShadersForLargeMesh: above 1,000,000 triangles the Smooth switch
  // goes on and the default shader is offered.
  void (*promptShadersForLargeMesh)() = nullptr;
  // view/view_state.cpp: the camera and the view presets, kept across File > Reload.
  void (*saveViewCamera)() = nullptr;
  void (*restoreViewCamera)() = nullptr;
  // formats/fit_scene.cpp, fitSceneAfterLoad: commands outside the open dispatch that
  // install a new model (the end of a scan) finish it as a load does.
  void (*fitSceneAfterLoad)(bool centre) = nullptr;
};
extern ShellCalls gShellCalls;

void rememberRecentFile(const std::string& path);
void offerShadersForLargeMesh();
void saveViewCamera();
void restoreViewCamera();
void fitSceneForNewModel(bool centre);

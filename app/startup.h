// The program's start and end: the command-line path, the single instance (the first
// instance listens for paths from later starts and opens them in the user-interface
// thread), the open sequence shared by every "open this file" request, and the exit
// callback of the main window. Reads and writes gStackBase, gModelLoaded, the toolbar.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class Fl_Widget;

// Address of a local variable of main, taken before anything else runs. Deep recursions
// (the winding-repair flood fill) stop before the stack grows past the limit below it.
extern char* gStackBase;
// 14,777,216 bytes (16 MiB less 2,000,000), or less when the stack may not grow that far.
std::size_t stackRecursionLimit();
// True when the calling code in the main thread is within the margin of the stack's end.
bool stackNearlyExhausted();

// main's body: path from the arguments, single instance, palette, main window.
int runProgram(int argc, char** argv);
// The file path of a start: the one argument when there is exactly one ("-switch" is an
// option, never a path); null otherwise.
const char* startupPathArgument(int argc, char** argv);

// Client side of the hand-over: true when the running instance accepted the path. A
// relative path is made absolute first (the running instance has its own directory).
bool sendPathToRunningInstance(const char* path);
// Becomes the first instance on the socket path and starts the listener thread (after
// Fl::lock). False when another instance owns the path.
bool startSingleInstanceListener(const std::string& socketPath);
// Ends the listener thread and releases the socket (tests, and a clean end).
void stopSingleInstanceListener();
// The listener thread's body: each accepted path goes to openPathFromPipeCb through
// Fl::awake as its own text; it never touches widgets.
void pipeListenerThread();
// Fl::awake handler (user-interface thread): raises the main window, stops a running
// scan, opens the path (a new[] text that it releases).
void openPathFromPipeCb(void* text);
// Paths received from other starts, in the order they were handled.
const std::vector<std::string>& handedOverPaths();

// The open sequence of the command-line file, handed-over paths and recent files:
// load (centred), remember, the large-mesh question, gModelLoaded; progress ended always.
void openMeshAndRemember(const char* path);

// Close callback of the main window and File > Exit: saves the settings, ends with 0.
// The Escape key, which the toolkit sends to the window's callback, does not close it.
void exitApplicationCb(Fl_Widget* widget, void* data);
constexpr int kNormalExitCode = 0;

// Hooks of the subsystems above the core (null until they set them).
// Stops the virtual scanner's or the real-time scanning and keeps the scanned mesh
// (does nothing while neither runs); called before a handed-over file is opened.
extern void (*gStopScanningKeepMeshHook)();
// The "Default" shader command, offered after opening a mesh of over 1,000,000 triangles.
extern void (*gEnableDefaultShaderHook)();

// Above 1,000,000 triangles: Smooth switch on and the offer of the default shader
// (a Yes runs gEnableDefaultShaderHook).
constexpr int kLargeMeshTriangles = 1000000;
void promptShadersForLargeMesh();
// Covers the main window with the drop target for dropped files (x, y, w, h).
extern void (*gInstallDropReceiverHook)(int x, int y, int w, int h);

// Start-up, the single instance, the shared open sequence and the exit callback.
#include "core/console.h"
#include "app/startup.h"

#include "core/app_state.h"
#include "core/command_gate.h"
#include "app/main_window.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/progress.h"
#include "formats/import_commands.h"
#include "formats/open_dispatch.h"
#include "app/settings.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "core/palette.h"
#include "view/buffers.h"
#include "view/draw_room.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

char* gStackBase = nullptr;

void (*gStopScanningKeepMeshHook)() = nullptr;
void (*gEnableDefaultShaderHook)() = nullptr;
void (*gInstallDropReceiverHook)(int, int, int, int) = nullptr;

namespace {

// The second start gives up the hand-over after this long and runs on its own.
constexpr int kHandOverTimeoutMs = 1500;
constexpr std::size_t kStackMargin = 2000000;
constexpr std::size_t kStackReserve = 16u * 1024u * 1024u;
// A handed-over path that arrives while a model command is still running waits this long.
constexpr double kRetryOpenSeconds = 0.25;

// The listener and its thread live for the rest of the process: neither is destroyed at
// exit while the thread may still wait on the socket.
platform::InstanceListener* gListener = nullptr;
std::thread* gListenerThread = nullptr;
std::vector<std::string> gHandedOverPaths;

void retryOpenPathCb(void* text) { openPathFromPipeCb(text); }

}  // namespace

std::size_t stackRecursionLimit() {
  std::size_t available = std::min(platform::mainThreadStackLimit(), kStackReserve);
  return available > 2 * kStackMargin ? available - kStackMargin : available / 2;
}

bool stackNearlyExhausted() {
  if (!gStackBase) return false;
  char marker = 0;
  char* here = &marker;
  return here < gStackBase && static_cast<std::size_t>(gStackBase - here) > stackRecursionLimit();
}

const char* startupPathArgument(int argc, char** argv) {
  if (argc != 2 || !argv || !argv[1] || !argv[1][0]) return nullptr;
  if (std::strcmp(argv[1], "-switch") == 0) return nullptr;
  return argv[1];
}

bool sendPathToRunningInstance(const char* path) {
  if (!path || !*path) return false;
  std::string socketPath = platform::singleInstanceSocketPath();
  if (socketPath.empty()) return false;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  std::string message = ec ? std::string(path) : full.string();
  return platform::sendToRunningInstance(socketPath, message, platform::currentUserId(), kHandOverTimeoutMs) ==
         platform::HandOverResult::Delivered;
}

bool startSingleInstanceListener(const std::string& socketPath) {
  if (gListener) return false;
  auto listener = std::make_unique<platform::InstanceListener>();
  if (!listener->listen(socketPath, platform::currentUserId())) return false;
  gListener = listener.release();
  // Lets the listener post work to the user-interface thread; never unlocked.
  Fl::lock();
  gListenerThread = new std::thread(pipeListenerThread);
  return true;
}

void stopSingleInstanceListener() {
  if (!gListener) return;
  gListener->stop();
  if (gListenerThread) {
    gListenerThread->join();
    delete gListenerThread;
    gListenerThread = nullptr;
  }
  gListener->close();
  delete gListener;
  gListener = nullptr;
}

void pipeListenerThread() {
  platform::InstanceListener* listener = gListener;
  std::string message;
  while (listener && listener->nextMessage(message)) {
    char* text = new char[message.size() + 1];
    std::memcpy(text, message.c_str(), message.size() + 1);
    if (Fl::awake(openPathFromPipeCb, text) != 0) delete[] text;  // queue full: dropped
  }
}

void openPathFromPipeCb(void* data) {
  char* text = static_cast<char*>(data);
  if (!text) return;
  if (gMainWindow) platform::bringWindowToFront(gMainWindow);
  // A command that is still running (and let events through for its progress display or
  // a question) finishes first; the file is opened right after it.
  if (commandRunning()) {
    Fl::add_timeout(kRetryOpenSeconds, retryOpenPathCb, text);
    return;
  }
  std::unique_ptr<char[]> owned(text);
  gHandedOverPaths.emplace_back(owned.get());
  consoleLine("Opening file from another start: %s", owned.get());
  std::fflush(stdout);
  if (gStopScanningKeepMeshHook) gStopScanningKeepMeshHook();
  openMeshAndRemember(owned.get());
}

const std::vector<std::string>& handedOverPaths() { return gHandedOverPaths; }

void openMeshAndRemember(const char* path) {
  // Also reached from the command line and from another start, where no input started it.
  CommandScope command;
  if (path && *path && loadMeshFile(path, true)) {
    addRecentFile(path);
    // The model shows while the question about a large mesh waits for its answer.
    gModelLoaded = 1;
    promptShadersForLargeMesh();
  }
  endProgress();
}

void promptShadersForLargeMesh() {
  if (gTriangleCount <= kLargeMeshTriangles) return;
  setToolbarSwitch(kSwitchSmooth, 1);
  // The shaders draw from buffer objects and read the vertex colours: where the memory
  // limits leave no room for them, the question would offer what the driver cannot hold.
  // A model handed to the running program is asked about before the frame lets the
  // replaced model's buffers go: their room counts as free, as it is once that frame came.
  const std::uint64_t needed = shaderDrawingBytes(), replaced = replacedModelBufferBytes();
  if (!drawingRoomFor(needed > replaced ? needed - replaced : 0)) {
    platform::showMessage("Warning",
                          "Mesh is too large having more than 1 million triangles. The OGL Shaders cannot be enabled "
                          "for it:\ndrawing it with them takes " +
                              platform::shownSize(needed) +
                              " more memory, which the memory limits of this computer do not leave.\nThe mesh is "
                              "shown without them.",
                          platform::MessageIcon::Exclamation);
    return;
  }
  const platform::MessageAnswer answer = platform::showMessage(
      "Warning",
      "Mesh is too large having more than 1 million triangles. It is recommended to enable the OGL Shaders for "
      "maximum performance. Do you want to enable?",
      platform::MessageIcon::Question, platform::MessageButtons::YesNo);
  if (answer == platform::MessageAnswer::Yes && gEnableDefaultShaderHook) gEnableDefaultShaderHook();
}

namespace {
bool gClosing = false;  // the program's close waits for a save of another thread

void closeProgram() {
  // During a save beside the window, the program ends once it has ended.
  if (closeWaitsForSave(closeProgram)) return;
  // Closed again while the close waits: the settings were saved by the first.
  if (gClosing) {
    closeApplication(kNormalExitCode);
    return;
  }
  saveSettings();
  gClosing = true;
  struct Closed {
    ~Closed() { gClosing = false; }  // the tests' end of the program is an exception
  } closed;
  closeApplication(kNormalExitCode);
}
}  // namespace

void exitApplicationCb(Fl_Widget*, void*) {
  // The toolkit sends Escape to the window's callback; a stray key must not end the program.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  closeProgram();
}

int runProgram(int argc, char** argv) {
  char stackMarker = 0;
  if (!gStackBase) gStackBase = &stackMarker;
  const char* path = startupPathArgument(argc, argv);

  std::string socketPath = platform::singleInstanceSocketPath();
  bool firstInstance = !socketPath.empty() && startSingleInstanceListener(socketPath);
  // Another instance owns the socket: hand the path over and end; without a path, or
  // when the hand-over fails, go on as an ordinary instance that does not listen.
  // The handed-over start ends at once: it holds nothing to save, and running the
  // libraries' exit handlers would only keep its caller waiting.
  if (!firstInstance && sendPathToRunningInstance(path)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }

  platform::ensureInstallRoot();
  // The private folders a killed program of this user left (a decoder's partial copy).
  platform::removeStalePrivateFolders();
  buildObjectPalette();
  return runMainWindow(path, argc, argv);
}

// The desktop wallpaper through the desktop's own setting, run as a program with an
// argument vector (no shell), and the file URI of a path.
#include "platform/platform.h"
#include "platform/test_state.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <strings.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Runs the program found on PATH with the arguments and waits for it; its exit code, or
// -1 when it could not be started or did not end normally.
int runProgram(const std::vector<std::string>& args) {
  if (detail::hooks().installed) {
    detail::hooks().runCommands.push_back(args);
    auto& codes = detail::hooks().script.commandExitCodes;
    if (codes.empty()) return 0;
    const int code = codes.front();
    codes.erase(codes.begin());
    return code;
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The program gets the default action for the signals of writes, which this one ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when XDG_CURRENT_DESKTOP (a colon-separated list) names a desktop that keeps its
// wallpaper in the org.gnome.desktop.background keys.
bool desktopUsesGnomeBackground() {
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  if (!value) return false;
  std::string list = value;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(start, end - start);
    for (const char* known : {"GNOME", "Unity", "Budgie", "Pantheon"})
      if (strcasecmp(name.c_str(), known) == 0) return true;
    start = end + 1;
  }
  return false;
}

const char* gnomePictureOption(WallpaperStyle style) {
  switch (style) {
    case WallpaperStyle::Centred: return "centered";
    case WallpaperStyle::Stretched: return "stretched";
    case WallpaperStyle::Tiled: return "wallpaper";
  }
  return "centered";
}

}  // namespace

std::string fileUriOfPath(const std::string& path) {
  static const char* const hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

WallpaperResult desktopWallpaperSetting() {
  if (!desktopUsesGnomeBackground())
    return {false, "This desktop offers no wallpaper setting that KELMAR can change."};
  return {true, ""};
}

WallpaperResult setDesktopWallpaper(const std::string& imagePath, WallpaperStyle style) {
  if (WallpaperResult setting = desktopWallpaperSetting(); !setting.ok) return setting;
  const std::string uri = fileUriOfPath(imagePath);
  const std::string schema = "org.gnome.desktop.background";
  if (runProgram({"gsettings", "set", schema, "picture-options", gnomePictureOption(style)}) != 0 ||
      runProgram({"gsettings", "set", schema, "picture-uri", uri}) != 0)
    return {false, "The desktop's wallpaper setting could not be changed (gsettings failed)."};
  // Newer desktops keep a second picture for their dark style; older ones lack the key.
  runProgram({"gsettings", "set", schema, "picture-uri-dark", uri});
  return {true, ""};
}

}  // namespace platform

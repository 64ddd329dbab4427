// Large pages for the program's big arrays. Meshes of millions of triangles live in arrays
// of tens of megabytes, and on a virtual machine the kernel's fault for each fresh 4 KB page
// costs more than reading and converting what goes in it. The kernel hands out 2 MB pages
// for memory that asks for them; glibc's allocator asks when its "hugetlb" tunable is 1,
// and tunables are read only when a process starts: so the program starts itself again,
// once, with that setting, before it has done anything else.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace platform {

namespace {
constexpr const char* kTunable = "glibc.malloc.hugetlb";
constexpr const char* kKernelSetting = "/sys/kernel/mm/transparent_hugepage/enabled";
}  // namespace

bool wantsLargePageRestart(const std::string& kernelSetting, const char* tunables, const char* optOut) {
  if (optOut && std::strcmp(optOut, "0") == 0) return false;
  // "always": every process gets them already; "never": asking changes nothing.
  if (kernelSetting.find("[madvise]") == std::string::npos) return false;
  return !(tunables && std::strstr(tunables, kTunable));
}

void restartWithLargePages(char** argv) {
  if (!argv || !argv[0]) return;
  std::string setting;
  std::getline(std::ifstream(kKernelSetting), setting);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (!wantsLargePageRestart(setting, tunables, std::getenv("KELMAR_LARGE_PAGES"))) return;
  std::string value = std::string(kTunable) + "=1";
  if (tunables && *tunables) value = std::string(tunables) + ":" + value;
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  // The program's own file by its name, so the process keeps its name ("exe" otherwise).
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    self[length] = '\0';
    execv(self, argv);
  }
  execv("/proc/self/exe", argv);
  // Not started again: go on as we are, without the setting that did not take.
  std::fprintf(stderr, "Large pages not used: the program could not start itself again.\n");
  if (tunables) setenv("GLIBC_TUNABLES", tunables, 1);
  else unsetenv("GLIBC_TUNABLES");
}

}  // namespace platform

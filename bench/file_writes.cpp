// Saves through platform::ReplacingFile, the way every writer of the program saves.
//   BM_SaveIntoFolder/N  a 4 KB save to one name in a folder that holds N other files (the
//                        sweep of what killed saves left must not read the folder each time)
//   BM_PlainWrite/N      the peer: open, write and close of the same name, no temporary
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path folderPath(int files) {
  return fs::temp_directory_path() /
         ("kelmar-bench-saves-" + std::to_string(files) + "-" + std::to_string(::getpid()));
}

// A folder of `files` small files, made once per size for the run.
std::string folderWith(int files) {
  const fs::path dir = folderPath(files);
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    for (int i = 0; i < files; ++i) {
      const int fd = ::open((dir / ("scan_" + std::to_string(i) + ".ply")).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  return dir.string();
}

const std::string kContents(4096, 'n');

void BM_SaveIntoFolder(benchmark::State& state) {
  const std::string dir = folderWith(static_cast<int>(state.range(0)));
  for (auto _ : state)
    if (!platform::writeWholeFile(dir + "/model.ply", kContents)) state.SkipWithError("the save failed");
}

void BM_PlainWrite(benchmark::State& state) {
  const std::string dir = folderWith(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const int fd = ::open((dir + "/plain.ply").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, kContents.data(), kContents.size()) != static_cast<ssize_t>(kContents.size()))
      state.SkipWithError("the write failed");
    if (fd >= 0) ::close(fd);
  }
}

BENCHMARK(BM_SaveIntoFolder)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWrite)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The folders go with the run.
struct RemoveFolders {
  ~RemoveFolders() {
    for (const int files : {0, 100000}) fs::remove_all(folderPath(files));
  }
} gRemoveFolders;

}  // namespace

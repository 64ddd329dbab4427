// Saves through platform::ReplacingFile, the way every writer of the program saves.
//   BM_SaveIntoFolder/N  a 4 KB save to one name in a folder that holds N other files (the
//                        sweep of what killed saves left must not read the folder each time)
//   BM_PlainWrite/N      the peer: open, write and close of the same name, no temporary
//   BM_SaveOntoSlowFile  a 1.5 MB save onto the file $KELMAR_BENCH_SLOW_FILE names, on a slow
//                        file system (a network share, a USB stick, or the FUSE file system
//                        of the repro folder answering 0.5 s a write); skipped when unset
//   BM_CopyOntoSlowFile  the peer: the same bytes written over it as cp writes them (the
//                        file cut to nothing, then 128 KB writes)
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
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

// The bytes of a model of about the bunny's size as a binary PLY file.
const std::string kModelBytes(1500 << 10, 'm');

const char* slowFile() { return std::getenv("KELMAR_BENCH_SLOW_FILE"); }

void BM_SaveOntoSlowFile(benchmark::State& state) {
  if (!slowFile()) {
    state.SkipWithError("KELMAR_BENCH_SLOW_FILE names no file on a slow file system");
    return;
  }
  for (auto _ : state)
    if (!platform::writeWholeFile(slowFile(), kModelBytes))
      state.SkipWithError(platform::writeErrorText(platform::lastWriteError()).c_str());
}

void BM_CopyOntoSlowFile(benchmark::State& state) {
  if (!slowFile()) {
    state.SkipWithError("KELMAR_BENCH_SLOW_FILE names no file on a slow file system");
    return;
  }
  for (auto _ : state) {
    const int fd = ::open(slowFile(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool written = fd >= 0;
    for (std::size_t at = 0; written && at < kModelBytes.size(); at += 128 << 10) {
      const std::size_t count = std::min<std::size_t>(128 << 10, kModelBytes.size() - at);
      written = ::write(fd, kModelBytes.data() + at, count) == static_cast<ssize_t>(count);
    }
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) state.SkipWithError("the copy failed");
  }
}

BENCHMARK(BM_SaveOntoSlowFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CopyOntoSlowFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The folders go with the run.
struct RemoveFolders {
  ~RemoveFolders() {
    for (const int files : {0, 100000}) fs::remove_all(folderPath(files));
  }
} gRemoveFolders;

}  // namespace

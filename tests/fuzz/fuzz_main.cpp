// The libFuzzer entry of one target; KELMAR_FUZZ_READER names its reader.
#include "tests/fuzz/fuzz_readers.h"

#include "platform/memory_limits.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// The readers measure what a file makes against the memory the program may still take.
// Here they see a memory group of 256 MB, as the program sees the group it runs in (a fuzz
// run may take 1 GB in one allocation, scripts/fuzz.sh): a small file whose copies make a
// model larger than that is refused by the measure, as the program refuses one past its
// group, and the run's seconds go to many inputs rather than to building one model until
// its timeout.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/kelmar-fuzz-limits-XXXXXX";
  if (!::mkdtemp(folder)) return 0;
  const std::filesystem::path root(folder);
  const auto write = [&root](const std::string& name, const std::string& text) {
    std::filesystem::create_directories((root / name).parent_path());
    std::ofstream(root / name) << text;
  };
  write("proc/self/cgroup", "0::/fuzz\n");
  write("proc/self/mountinfo", "41 31 0:38 / " + root.string() + "/v2 rw - cgroup2 cgroup2 rw\n");
  write("proc/meminfo", "MemTotal: 67108864 kB\nMemAvailable: 67108864 kB\nSwapFree: 0 kB\n");
  write("v2/fuzz/memory.max", std::to_string(std::uint64_t(256) << 20));
  write("v2/fuzz/memory.current", "0\n");
  platform::testing::setMemoryLimitsSource((root / "proc").string());
  static std::string made;
  made = root.string();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzzing::FuzzReader* reader = [] {
    for (const fuzzing::FuzzReader& r : fuzzing::fuzzReaders())
      if (std::strcmp(r.name, KELMAR_FUZZ_READER) == 0) return &r;
    std::fprintf(stderr, "no reader named %s\n", KELMAR_FUZZ_READER);
    std::abort();
  }();
  reader->run(data, size);
  return 0;
}

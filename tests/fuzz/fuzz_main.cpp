// The libFuzzer entry of one target; KELMAR_FUZZ_READER names its reader.
#include "tests/fuzz/fuzz_readers.h"

#include "platform/memory_limits.h"
#include "tests/support/memory_group_tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
  platform::testing::setMemoryLimitsSource(testsupport::writeMemoryGroupTree(folder, std::uint64_t(256) << 20));
  static std::string made;
  made = folder;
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

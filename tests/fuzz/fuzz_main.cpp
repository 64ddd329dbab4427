// The libFuzzer entry of one target; KELMAR_FUZZ_READER names its reader.
#include "tests/fuzz/fuzz_readers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The readers under fuzzing, by name: each fuzz target (<name>_fuzz) feeds its input to
// one of them, and the format tests feed it the findings kept in regressions/<name>/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

struct FuzzReader {
  const char* name;
  void (*run)(const std::uint8_t* data, std::size_t size);
};

const std::vector<FuzzReader>& fuzzReaders();

}  // namespace fuzzing

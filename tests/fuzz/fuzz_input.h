// Shared by the libFuzzer targets: the readers take a path, so each input is written to a
// file in a folder of the process's own (in /dev/shm when there is one), and what a read returns is
// checked against what every caller relies on.
#pragma once

#include "core/types.h"
#include "formats/staged_mesh.h"
#include "formats/staged_objects.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

// The folder this process writes its inputs into: made new for it, open to its user alone,
// removed when it ends.
const std::string& privateFolder();

// Writes the bytes to this process's input file with the given extension (".ply", ...)
// and returns its path; the same path for every input of one extension.
const char* inputFile(const std::uint8_t* data, std::size_t size, const char* extension);

// A reader broke its promise on an input it accepted: prints what and aborts, which the
// fuzzer reports as a finding with the input saved; or, with a handler set, calls it.
void broken(const char* reader, const std::string& what);
using BrokenHandler = void (*)(const char* reader, const std::string& what);
void setBrokenHandler(BrokenHandler handler);

// Checks of a read that succeeded: every coordinate finite and the mesh or objects fit to
// become the model.
void expectFinite(const char* reader, const Vector3f* points, std::size_t count);
void expectInstallable(const char* reader, const StagedMesh& mesh);
void expectInstallable(const char* reader, const std::vector<StagedObject>& objects);

}  // namespace fuzzing

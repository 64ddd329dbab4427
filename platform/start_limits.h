// Whether the process's address-space limit leaves the room the program needs to show its
// window and draw: the OpenGL renderer (Mesa's software one, as a rule, where there is no
// graphics card) maps hundreds of megabytes at its start, and past the limit it fails
// without a word (a null pointer it does not check: signal 11).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The address space a start takes up to its first drawn frames: a base of the program and
// its libraries with the renderer's own, and per thread of the renderer (one a processor,
// at most 16, or LP_NUM_THREADS) its stack (`ulimit -s`) and its share of the heap.
// Measured on the software renderer: 382 MB with one thread, 489 MB with 8, 617 MB with 16.
std::uint64_t addressSpaceToStart();

// Why the program cannot start under the address-space limit (`ulimit -v`) in force, in a
// sentence for the terminal; empty when there is no such limit or it leaves the room.
std::string addressSpaceRefusal();

}  // namespace platform

// The memory the drawing takes beside the model's arrays: the buffer objects the view
// uploads, the driver's copies of them and the driver's own work while it draws. Under a
// memory limit (an address-space or data limit, a control group's limit, the machine's
// memory) a drawing that would not fit is refused before the driver is asked for it, and the
// view draws from the model's arrays instead: a driver that runs out of memory in the
// middle of a frame may end the program, where our own failed allocation would not.
#pragma once

#include <cstdint>

// Bytes the driver holds for each byte of a buffer object: Mesa's software drivers keep a
// copy of their own beside the buffer's storage.
constexpr std::uint64_t kDriverBytesPerBufferByte = 2;

// Left free, beside what a request asks, for the driver's work while it draws: its bins of
// triangles, the rasteriser threads' tiles, the code it compiles for a program.
constexpr std::uint64_t kDriverWorkBytes = std::uint64_t(64) << 20;

// Requests below this size are not checked (the check reads a few files).
constexpr std::uint64_t kCheckedDrawingBytes = std::uint64_t(16) << 20;

// True when `bytes` more (the caller counts the driver's copies) leave the driver's work
// room under every limit (platform/memory_limits.h's room check, with its reserve). Freed
// memory the allocator keeps is given back first when it would make the difference.
// Requests below kCheckedDrawingBytes always fit.
bool drawingRoomFor(std::uint64_t bytes);

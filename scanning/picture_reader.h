// The picture reader: the process every picture is decoded in (readImageFile,
// scanning/image_reads.h), kept for the program's life so that a picture costs its decode,
// not the start of a process.
//
// Its start: forked by the program's first thread at the first picture read, while the
// program is small (a program that holds more than kSmallProgramBytes of its own memory
// forks a reader for that one picture instead, which ends after it: a reader kept for long
// would keep the pages it shares with the program alive after the program freed them). It
// closes the descriptors the fork brought along and sets up once what every decode shares:
// the allocator as an import child's (nothing kept), its handlers of a failed allocation and
// of a crash at its memory limit, OpenCV's decoders and their threading (one thread).
//
// What passes: the program sends one request a picture (a sequenced-packet socket): the
// descriptor of the file it opened and judged (SCM_RIGHTS), its size, the imread flags, the
// picture's limits and the private folder the decoders that read only from a file of their
// own may write in. The reader reads the file into a buffer it keeps, decodes it into a
// picture of its own memory (on large pages where the kernel gives them; the last one kept
// for the next picture until the reader is idle a few seconds) and answers where it is; the
// program asks the memory for its copy and copies it with process_vm_readv into memory of
// its own, in pieces of 4 MB; the reader gives each piece back once it is copied, so the
// next piece of the program's copy is made in the pages just freed (on a virtual machine a
// page never used before costs tens of microseconds, one freed a moment ago almost nothing)
// and the two copies never stand whole side by side. So the picture costs what a decode in
// the program costs, and it lives on in the program's memory like any other (a picture
// shared with the reader would stay on 4 KB pages, on which every later pass is slower).
// Where the system lets no program read another's memory (a ptrace policy), the program
// hands a memory file (memfd) of its own along; the reader decodes into it, seals it against shrinking and growing
// (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) and answers where the picture lies in it; the
// program maps only a memory file so sealed (scanning/pixel_memory.h). Either way nothing
// the decoder left running can take the pixels from under the program.
//
// Its limits, set before each picture: the memory limit (address space beyond what the
// reader holds, KELMAR_IMPORT_MEMORY_MB, never more than the room left), the processor
// time (the clock's limit and a second more on each core) and the clock's limit
// (KELMAR_IMPORT_SECONDS), which the program watches while the window answers.
//
// Its restart: a reader that ends (at a limit, on a crash, killed) is reaped and its end
// read as runIsolated reads a child's (the box names the limit); the next picture starts a
// new one. It ends with the program however the program ends; ended so during a decode, it
// first removes the decoder's copy of the picture from the private folder.
//
// A picture read while the kept reader serves another (a read from the window's events
// while one waits, or from another thread), or from a thread other than the first when no
// reader is kept, goes to a reader forked for it alone.
#pragma once

#include "core/isolated_run.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <sys/types.h>

// The request: the opened file (its descriptor and the size it was judged at), the flags
// of cv::imread, the memory file for the pixels and the private folder (may be empty).
struct PictureRequest {
  int file = -1;
  long long size = 0;
  int flags = 0;
  int memoryFile = -1;
  std::string privateFolder;
  bool copied = true;  // the pixels copied out of the reader's memory, else in the memory file
};

// What the reader answers with (the result bytes of the outcome).
enum class Decoded : char { Picture, NotDecoded, NoRoom };
struct DecodedPicture {
  Decoded decoded = Decoded::NotDecoded;
  std::uint64_t offset = 0;  // of the pixels in the memory file
  int rows = 0, cols = 0, type = 0;
  std::uint64_t step = 0;
  bool ok = false;  // the answer was whole
};
DecodedPicture decodedPictureOf(const std::vector<char>& bytes);

// The program holds less than this of its own (anonymous) memory where a reader may be kept.
constexpr std::uint64_t kSmallProgramBytes = 128ull << 20;

// Decodes the request's file in the picture reader under `limits`, waiting with the window
// answering (on the window's thread). The outcome is runIsolated's: the reader's answer, or
// why it has none (a limit, a crash).
// A picture copied (request.copied, where the system lets the program read the reader's
// memory) is in `copied`; the answer then still says what it is. Otherwise, or where no
// program may read another's memory, the answer says where the picture is in the memory
// file.
IsolatedOutcome readInPictureReader(const PictureRequest& request, const IsolationLimits& limits, cv::Mat& copied);

namespace picture_reader_testing {
// Reads as on a system that lets no program read another's memory (true), or again as
// this one does (false).
void copyRefused(bool refused);
// The kept reader's process (0: none now).
pid_t keptReader();
// Ends the kept reader (the next picture starts another).
void endKeptReader();
}  // namespace picture_reader_testing

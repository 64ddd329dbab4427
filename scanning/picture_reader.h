// The picture reader, the program's side: every picture is decoded outside the program
// (readImageFile, scanning/image_reads.h), by a fresh decoding process the reader's own
// program forks for each picture (scanning/reader/picture_decode.h). The reader is started with exec at
// the first picture (the program starts it ahead, once its window is up) and kept for the
// program's life: it shares no page, lock or allocator with the program, whatever the
// program holds, and costs a few megabytes. It ends when the program ends, however. Its
// program is looked for beside the program's own (where the build and an installation put
// it), then where the build made it, and started only from a folder that no one but the
// user and root can change (every folder above it too, but for sticky ones like the
// temporary folder); the file checked is the one started.
//
// What crosses from the reader is data the program checks, never trusts: every record must
// have the length and tag of the one expected, and come on the socket of the process that
// may send it (each picture has two: the reader's replies, whose other end no decoding
// process ever holds, and the answer's, which the reader hands to the decoding process and
// closes): which process decodes, and how it ended, from the reader alone (an end believed
// only once the system shows the process ended), the answer from that process alone; a
// decoding process that says otherwise is ended; the picture answered must be the one the
// program judged from the file's header (its rows and columns, turned a quarter where the
// header allows the read's turn; the channels and depth the read's flags make of it; no more
// bytes than the decode was measured at; rows that follow each other without a gap), and
// every size is computed without overflow before any memory is asked.
// Every exchange is bounded by the read's deadline, and the window answers meanwhile.
//
// The pixels come through a pipe: the decoding process hands its pages to it, and the
// program reads them into memory of its own (asked for first), so the picture lives on in
// the program's memory like any other and nothing the decoder left running can touch it.
// The decoding process lets each page go as it is handed over: the two copies never stand
// whole side by side. No system policy on reading another process's memory is met.
//
// What the decoding process is kept from, and what not: it is a process of its own, with
// none of the program's memory, on the one picture's descriptors, with no capability and
// no way to gain one (no_new_privs), under hard limits of memory and processor time; what
// it says is checked, and a crash, loop or growth costs that picture alone. It is no
// sandbox: it runs as the user who runs the program, and a decoder a crafted file subverts
// can do what that user can (end or signal the program and the user's other processes,
// read and write the user's files, start processes that outlive it, trace the program
// where the system lets a user trace his own processes). A program run as root gives it
// root's files too, though no capability.
//
// Limits: the decoding process has the read's memory budget (KELMAR_IMPORT_MEMORY_MB,
// never more than the room left) and processor time (the clock's limit and a second more
// on each core), hard limits it cannot lift, set for that picture alone (twice the
// processor time at the latest; a limit the system refuses ends it before its decode, and
// the picture is refused naming the limit); the program ends it at the
// clock's limit (KELMAR_IMPORT_SECONDS), when it waits on a lock that nothing can let go,
// or when it is stopped. A decoding process that ends or is stopped after its answer,
// while the pixels come, or that is killed from outside before it (by a signal no limit of
// the program's sends: the out-of-memory killer's, a user's kill), is replaced once: the
// picture is asked again; a reader that ended is started again. The failure words name
// "the image reader".
#pragma once

#include "core/isolated_run.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The request: the opened file (its descriptor and the size it was judged at), the flags
// of cv::imread, the private folder (may be empty), and what the program judged from the
// file's header: the picture's rows and columns, whether it may come turned a quarter, the
// pixels' channels (0: any up to 4, where the header names more than a picture holds) and
// OpenCV's depth of their samples the flags make of it (CV_8U unless `decodersDepth`), and
// the most bytes its pixels may take.
struct PictureRequest {
  int file = -1;
  long long size = 0;
  int flags = 0;
  std::string privateFolder;
  long long rows = 0, cols = 0;
  bool mayTurn = false;
  int channels = 0;
  int depth = CV_8U;
  bool decodersDepth = false;
  std::uint64_t largestBytes = 0;
};

// What became of it.
struct PictureRead {
  enum class Kind {
    Picture,     // in `picture`
    NotDecoded,  // no decoder read the file
    NoRoom,      // decoded, but the pixels (pixelBytes) found no room in the program's memory
    NoPicture,   // the reader answered with no picture the program may take
    Failed,      // `outcome.failure` says why (a limit, a crash, the reader's end)
    NoReader,    // the reader could not be started from any place: `outcome.failure` names each
  };
  Kind kind = Kind::Failed;
  cv::Mat picture;
  std::uint64_t pixelBytes = 0;
  IsolatedOutcome outcome;  // of a read that failed: its reason, whether a limit ended it
  std::string why;          // of NoPicture: what was wrong with the answer
};

// Decodes the request's file in a process of the reader under `limits`, waiting with the
// window answering (on the window's thread).
PictureRead readInPictureReader(const PictureRequest& request, const IsolationLimits& limits);

// Starts the reader, when none runs, on a thread of its own: the first picture then finds it
// ready instead of waiting for its start (its libraries' loading, a few hundred
// milliseconds of processor time). The program calls it once its window is up; the test
// programs never do.
void startPictureReaderAhead();

namespace picture_reader_testing {
// Starts the reader from this program instead of the real one (empty: the real one again):
// a reader built for the tests stands in for decoders a crafted file subverts. The kept
// reader is ended.
void useReaderProgram(const std::string& path);
// Looks for the reader's program in these places, in this order (empty: the real ones), and
// ends the kept reader; and the places looked in now.
void lookForReaderIn(const std::vector<std::string>& places);
std::vector<std::string> placesLookedIn();
// The acts each request brings to such a reader (empty: none).
void actAs(const std::string& acts);
// The kept reader's process (0: none now), and its end (the next picture starts another).
pid_t keptReader();
void endKeptReader();
}  // namespace picture_reader_testing

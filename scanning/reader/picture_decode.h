// The picture reader's own program (kelmar-picture-reader): a process the program starts
// with exec, so that it shares no page, no lock and no allocator with the program, and keeps
// for its life. It does nothing but wait for requests (scanning/reader/picture_wire.h) and
// hand each to a fresh decoding process, forked ahead while it waited, which decodes that
// one picture under limits it cannot lift and ends. The reader itself holds a few
// megabytes, and is the one that tells the program which process decodes a picture (with a
// descriptor of that process) and how it ended: the program takes neither from the
// decoding process, whose decoder a crafted file may subvert.
//
// A decoding process: gives up every capability and the means to regain one
// (no_new_privs), takes a request, sets the picture's limits (its memory budget beside
// what it holds, its processor time; hard; a limit or a privilege the system will not
// settle ends it first, by a code the program names), waits for the reader's go (the program has
// heard which process it is), reads the opened file into memory of its own, decodes it
// with OpenCV's imdecode into its own memory (on large pages where the system gives them),
// answers (Answer) and hands the pixels' pages to the request's pipe, letting each go once
// handed over (written into the pipe where a system policy refuses vmsplice): the program
// reads them into memory of its own. A decode that reaches its memory limit ends the
// process with the limit's exit code (childlimits::kMemoryLimitExit), whatever the decoder
// made of it; the reader tells the program how a decoding process ended during a picture
// (Ended), and ends one whose picture the program gave up.
//
// A decoding process is confined only so far: it runs as the program's user, and a
// decoder a crafted file subverts can do what that user can (see picture_reader.h).
//
// Decoders that read only from a file of their own (Radiance HDR, OpenEXR, PFM, Sun
// raster) write the file's bytes into the request's private folder (which only the user
// may enter, and which the program removes).
//
// The reader ends when the program closes its end of the control socket (the program
// ended, however): it ends its decoding processes first and removes what their decoders
// left in their private folders.
#pragma once

#include "scanning/reader/picture_wire.h"

#include <cstdint>
#include <string>

namespace picturereader {

// What a reader built for the tests does in place of a decoder that a crafted file
// subverts (tests/support/lying_picture_reader.cpp); the real reader has none. Each call
// is in the decoding process and gets the acts the request brought (test text).
class Acts {
 public:
  virtual ~Acts() = default;
  // First, once the reader has said which process decodes. `socket`: the picture's.
  virtual void taken(const std::string& acts, int socket) {}
  // Then, before the decode.
  virtual void beforeDecode() {}
  // The answer about to be sent; may be rewritten. `socket`: the picture's.
  virtual void answer(const std::string& acts, int socket, picturewire::Answer& answer) {}
  // The first `bytes` of the pixels are handed to the pipe.
  virtual void handedOver(const std::string& acts, std::uint64_t bytes) {}
  // The word after rows sent as they came (an answer rewritten to Decoded::Rows), about to be
  // sent; may be rewritten.
  virtual void finished(const std::string& acts, picturewire::Finished& word) {}
};

// The reader's life, from its start to the program's end; the exit code.
int runPictureReader(Acts* acts);

}  // namespace picturereader

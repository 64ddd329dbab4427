// The picture reader's own program (kelmar-picture-reader): a process the program starts
// with exec, so that it shares no page, no lock and no allocator with the program, and keeps
// for its life. It does nothing but wait for requests (scanning/reader/picture_wire.h) and
// make, for each, a process of its own that decodes that one picture under limits it
// cannot lift (the address space and processor time the request gives, hard limits) and
// ends after it: what a crafted file does to a decoder lasts one picture, and no picture's
// memory outlives it. The reader itself holds a few megabytes.
//
// A decoding process: takes the request, says where it is (picturewire::Taken), hears
// where the pixels are to go (Go), reads the opened file into memory of its own, decodes it
// with OpenCV's imdecode into its own memory (on large pages where the system gives them) or
// into the memory file, and answers (Answer). The program then copies the pixels out of its
// memory in pieces, each let go once copied, or maps the memory file, which the process
// sealed against change of size. A decode that reaches its memory limit ends with the
// limit's exit code (childlimits::kMemoryLimitExit), whatever the decoder made of it; the
// reader tells the program how each decoding process ended (Ended).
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

#include <string>

namespace picturereader {

// What a reader built for the tests does in place of a decoder that a crafted file
// subverts (tests/support/lying_picture_reader.cpp); the real reader has none. Each call
// is in the decoding process and gets the acts the request brought (test text).
class Acts {
 public:
  virtual ~Acts() = default;
  // Before the process says it took the request. `socket`: the picture's.
  virtual void beforeTaken(const std::string& acts, int socket) {}
  // Once it knows where the pixels go, before the decode.
  virtual void beforeDecode() {}
  // The answer about to be sent; may be rewritten. `socket`: the picture's.
  virtual void answer(const std::string& acts, int socket, picturewire::Answer& answer) {}
  // The program says it copied up to `upTo`; false: the process does not answer.
  virtual bool copied(const std::string& acts, int socket, std::uint64_t upTo) { return true; }
};

// The reader's life, from its start to the program's end; the exit code.
int runPictureReader(Acts* acts);

}  // namespace picturereader

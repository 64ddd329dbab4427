// What every decoding process of the picture reader does around its decode, whichever
// program it runs: a process the reader forked from itself (its OpenCV decoders) or the
// PNG decoder's own small program the reader starts (kelmar-png-decoder, which loads a few
// libraries, so that its start, its decode and its end cost a few page tables, not those of
// the hundred and fifty libraries OpenCV's decoders bring). Takes the request, gives up
// every privilege, sets the picture's limits, waits for the reader's go, and hands the
// pixels over. Needs no OpenCV.
#pragma once

#include "scanning/reader/picture_wire.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

namespace picturereader {

constexpr std::size_t kLargePageBytes = std::size_t(2) << 20;

// A mapping of the process's own failed (under its memory limit: a picture's, or the
// file's bytes): the decode is the limit's, whatever the decoder made of the failure.
bool mappingFailed();

// `length` bytes of the process's own, starting on a large page's boundary, on large pages
// where the kernel gives them (a decoder's writes and the copy then cost a fault and a
// page-table entry per 2 MB, not per 4 KB); null (and mappingFailed) where refused.
char* mapLarge(std::size_t length);
// The same for memory a decode may do without: a refusal is not remembered as the limit's
// (mappingFailed stays as it was).
char* mapLargeIfRoom(std::size_t length);
std::size_t wholeLargePages(std::size_t bytes);
// `length` bytes of the process's own with the pages of the first `made` bytes made at once
// (a fresh process pays a fault for each page it first touches, on a virtual machine some
// fifteen microseconds; pages made in one call a tenth of that); null (and mappingFailed)
// where refused.
char* mapMade(std::size_t length, std::size_t made);

// A request, with the descriptors it brought: the picture's answer socket, the file, the
// pipe and, to the reader, the socket of its replies.
struct Taken {
  picturewire::Request head{};
  std::string folder, acts;
  int socket = -1, file = -1, pixels = -1, replies = -1;
  Taken() = default;
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;
  ~Taken() { close(); }
  void close();
};

// The next request on `from` (the control socket, with `descriptors` kRequestDescriptors;
// or a decoding process's channel, kDecodingDescriptors), with its descriptors. A record
// of another shape is dropped, its descriptors closed.
enum class Next { Request, Dropped, Gone };
Next receiveRequest(int from, Taken& into, int descriptors);

template <class Record>
bool sendRecord(int socket, const Record& record) {
  for (;;) {
    const ssize_t sent = ::send(socket, &record, sizeof record, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == static_cast<ssize_t>(sizeof record);
  }
}

// `bytes` of the file from `offset`, read whole; false where it ends first or fails.
bool readFileAt(int file, void* into, std::size_t bytes, std::size_t offset);

// Closes every descriptor but the standard ones and those from `first` to `last`.
void closeAllBut(int first, int last);

// The file's bytes for the decode (request.head.fileBytes of them), read into large pages of
// the process's own. Null where the file is past what a decoder takes or shorter now than
// it was judged (`decoded` NotDecoded), or where room for them is refused (NoRoom; under a
// memory limit the process ends with the limit's code).
const unsigned char* fileBytes(const Taken& request, picturewire::Decoded& decoded);

// Hands `bytes` of pixels starting at `start` (a mapping of `mapped` bytes from mapLarge)
// to the request's pipe: their pages themselves (vmsplice), which the program's read
// copies into memory of its own, each let go here once handed over, so that the two
// copies never stand whole side by side. Where a system policy refuses vmsplice, the pixels
// are written into the pipe (a copy more, let go the same way). `handed` hears of each
// part handed over.
void handOver(const Taken& request, char* start, std::size_t bytes, std::size_t mapped,
              const std::function<void(std::uint64_t)>& handed = {});

// A decoding process's life from its start (forked by the reader, or started by it as a
// program of its own with its channel as `channel`): it ends with the reader; gives up
// every privilege and the means to regain one; runs `warmUp` (the reader's fork: its
// decoders' pages made its own while it waits); takes one request on `channel`; sets that
// picture's limits (hard; a limit or a privilege the system will not settle ends it first,
// by a code the program names); waits for the reader's go (the program has heard which
// process decodes the picture); runs `serve`, and ends. `made`: a process the PNG decoder's
// program made, whose memory that program prepared; it says on its channel that it is set
// up before it takes a request (the reader hands it no picture before it is known to run).
[[noreturn]] void runDecodingProcess(int channel, pid_t reader, bool made, const std::function<void()>& warmUp,
                                     const std::function<void(const Taken&)>& serve);

// The byte a decoding process made by the PNG decoder's program says it is set up with.
constexpr char kDecoderReady = 'R';

}  // namespace picturereader

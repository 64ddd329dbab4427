// What passes between the program and its picture reader (scanning/picture_reader.h), and
// between the program and the process the reader makes for each picture: fixed records,
// one a packet of a sequenced-packet socket. Neither side takes a record it did not
// expect, or one of another length. Reads no global.
#pragma once

#include <cstdint>

namespace picturewire {

// The reader's control socket: the descriptor it finds at its start.
constexpr int kControlDescriptor = 3;

// A request, on the control socket, with three descriptors (SCM_RIGHTS): the socket of this
// picture's exchange, the file the program opened and judged, and a memory file for the
// pixels (used where the program cannot read the decoding process's memory). The private
// folder's path and the test acts follow the fixed part.
struct Request {
  std::int64_t fileBytes;
  std::int32_t flags;
  std::int32_t unused = 0;
  std::uint64_t memoryBudget;      // address space the decode may add to what it starts with (0: none)
  std::uint64_t processorSeconds;  // the decode's processor time (0: none)
  std::uint32_t folderBytes;
  std::uint32_t actsBytes;
};
constexpr std::uint32_t kMaxFolderBytes = 4096;
constexpr std::uint32_t kMaxActsBytes = 4096;

// On the picture's own socket. The decoding process, once it has taken the request:
// its process (which the program copies the picture from) and a few bytes of its memory
// whose contents are kProbe, which the program reads to learn whether the system lets it
// read that memory.
constexpr char kProbe[16] = {'k', 'e', 'l', 'm', 'a', 'r', '-', 'p', 'i', 'c', 't', 'u', 'r', 'e', '!', '\0'};
struct Taken {
  char tag;  // 'T'
  std::int32_t pid;
  std::uint64_t probeAddress;
};

// The program's answer to Taken: where the pixels are to go.
struct Go {
  char tag;  // 'G'
  std::uint8_t copied;  // 1: in the decoding process's memory, which the program copies; 0: in the memory file
};

// The decoding process's answer once the picture is decoded.
enum class Decoded : std::uint8_t { Picture = 1, NotDecoded = 2, NoRoom = 3 };
struct Answer {
  char tag;  // 'A'
  Decoded decoded;
  std::uint64_t address;  // of the pixels: in the decoding process's memory, or in the memory file
  std::int32_t rows, cols, type;
  std::uint64_t step;
};

// While the program copies: how far it has copied (the decoding process lets that much go
// and says so), and that it is done.
struct Copied {
  char tag;  // 'F'
  std::uint64_t upTo;
};
constexpr char kLetGo = 'K';
constexpr char kDone = 'D';

// From the reader once the decoding process has ended: how (wait4's status) and the
// processor time it used.
struct Ended {
  char tag;  // 'E'
  std::int32_t status;
  std::uint64_t processorMicroseconds;
};

}  // namespace picturewire

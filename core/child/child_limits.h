// The limits a child process of the program sets on itself before its work: the memory
// it may add, its processor time, no core file; and the end of a child that reached its
// memory limit (exit code kMemoryLimitExit, which the parent reads as the memory's
// refusal). For the import child (core/isolated_run.h) and the processes the picture reader
// makes for each picture (scanning/picture_reader.h). Needs only the platform's allocator:
// no window, no model.
#pragma once

#include <cstdint>
#include <sys/time.h>

namespace childlimits {

// The exit code of a child that reached its memory limit.
constexpr int kMemoryLimitExit = 121;
// The exit codes of a child that would not work without a limit the system refused it (a
// policy that refuses setrlimit): its memory limit, its processor time's limit.
constexpr int kNoMemoryLimitExit = 122;
constexpr int kNoProcessorLimitExit = 123;

// Once, first thing: the allocator keeps nothing it frees for long (big blocks go back at
// once), on ordinary pages unless `ordinaryPages` is false (then large ones where the
// system gives them); when it is to run under a memory limit (`limited`), a failed `new`
// ends it with kMemoryLimitExit, a failed mapping is remembered, and a crash after one ends
// it so too.
void prepareMemory(bool limited, bool ordinaryPages = true);
// Address space of `budget` bytes more than it holds now (0: no limit), never past the hard
// limit; `hard`: the hard limit too, which nothing it runs can lift. A limit it started
// under is kept when lower. False where the system refused the limit (a policy that
// refuses setrlimit); true where it is set, or none was asked (or none can be: under
// AddressSanitizer).
bool limitAddressSpace(std::uint64_t budget, bool hard);
// `seconds` of processor time more than it used so far (0: no limit): SIGXCPU then; the
// hard limit's SIGKILL at `ceiling` seconds used in all (0: the hard limit kept), which
// nothing it runs can lift; SIGXCPU comes a second before it at the latest. False where
// the system refused the limit.
bool limitProcessorTime(std::uint64_t seconds, std::uint64_t ceiling);
std::uint64_t processorSecondsUsed();
void leaveNoCoreFile();

// Whether it reached its memory limit (a mapping failed under it).
bool reachedMemoryLimit();
// Ends it with kMemoryLimitExit when it reached its memory limit or came close to it (a
// library's own mapping that failed, a thread's stack or a file mapped, leaves its peak
// near the limit); returns otherwise. For work whose library failed in its own words after
// its allocations ran out: that failure is the limit's, not the file's.
void endIfItReachedItsMemoryLimit();

// Waits for its end, using neither memory nor time, when KELMAR_TEST_CHILD_WAITS is 1 (the
// program's process tests watch a child end with the program).
void waitWhenTestsAsk();

std::uint64_t microseconds(const timeval& t);

}  // namespace childlimits

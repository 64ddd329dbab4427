// The numbered allocation-error messages, the one allocation check, the message for
// failures caught in long operations, and the program's end after a fatal error.
#pragma once

extern const char* const kAllocErrorText;  // "Your computer RAM memory is not enough ..."

// Shows "Memory Allocation Error - #<number>" with the allocation text (error icon).
void showAllocationError(int number);
// The same, then a one-second pause and the fatal exit.
[[noreturn]] void fatalAllocationError(int number);

enum class AllocFailure { Fatal, Warn };
// The one allocation check: true when p holds memory. When it does not, message #number
// is shown and, for a fatal failure, the program ends; a warning returns false.
bool checkAllocation(const void* p, int number, AllocFailure failure);

void exitIfTexCoordsMissing();
[[noreturn]] void exitWithAllocError4();
bool reportAllocError1();
void reportProcessingError(int fatal);
[[noreturn]] void exitWithMemoryError();

// Ends the program: resets the scene, releases the scanning resources, status "Closing...",
// and exits with the code (0 for a normal exit, non-zero after a fatal error).
[[noreturn]] void closeApplication(int exitCode);
constexpr int kFatalExitCode = 1;

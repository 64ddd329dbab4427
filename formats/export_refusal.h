// Why a writer refused the model: a count past what its format can hold, or too little
// memory for its buffers. The writer notes the reason and returns false without a box of its
// own; File > Export shows the reason under "File is not saved." in its one box. Kept per
// thread, as the reason of a failed write is (platform::lastWriteError()).
#pragma once

#include <string>

// Keeps the reason for the caller of the writer (the last one noted counts).
void noteExportRefusal(std::string reason);
// The reason noted since the last call (empty for none), and forgets it.
std::string takeExportRefusal();

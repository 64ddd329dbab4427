// The check that keeps damaged legacy VTK poly data files away from VTK's reader: the
// file's structure is walked as the reader walks it (header, points, cell lists in the old
// and the offsets/connectivity form, point and cell attributes, ASCII and binary) and every
// list must hold what its header announces. Reads only the file it is given.
#pragma once

#include <string>
#include <string_view>

// Empty when the reader can take the bytes without running past what they hold;
// otherwise the reason, for the refusal box.
std::string legacyVtkProblem(std::string_view bytes);

// The same for a file (a file that cannot be read is a problem too).
std::string legacyVtkFileProblem(const std::string& path);

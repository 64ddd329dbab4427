// The refusals of a path that holds no file to read, and of a file too large to read whole:
// the first line of the box, then the reason (formats/read_failure.h's form). The path is
// opened by platform::openForReading and judged by what was opened. Reads no global.
#pragma once

#include "core/read_result.h"
#include "platform/file_reads.h"

#include <cstdint>
#include <string>

// The first line of the box about a path where no file is.
constexpr const char* kFileNotFoundText = "File not found.";
// The first line of the box about a path that holds a pipe, a socket or a device.
constexpr const char* kNotAFileText = "This is not a file that can be read.";
// The first line of the box about a file the system does not let the program open.
constexpr const char* kCannotOpenFileText = "The file cannot be opened.";
// Why a path cannot be read as a file: "There is no file at <path>.", "<path> is a folder,
// not a file.", "<path> is a pipe, not a file: ..." and the like (platform::openForReading
// opens it and asks what it opened); empty when a regular file is there.
std::string missingFileReason(const std::string& path);
// The refusal of a path that platform::openForReading refused: kFileNotFoundText for a
// missing path or a folder, kNotAFileText for a pipe, a socket or a device,
// kCannotOpenFileText otherwise; the reason on the next line.
ReadResult unopenedFileRefusal(const platform::ReadableFile& file);
// The same, opening the path; success when a regular file is there.
ReadResult fileOpenRefusal(const std::string& path);
// The refusal of a file that would be read whole into memory and does not fit: the
// memory message, then the file's size and what reading it takes (`factor` times that).
ReadResult fileDoesNotFit(std::uint64_t bytes, std::uint64_t factor = 1);


// The program's log: plain lines on standard output (counts, progress notes, the texts
// of caught exceptions). Every console line of the program goes through here.
#pragma once

#include <string>

// printf-style line; a newline is added.
void consoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleText(const std::string& line);

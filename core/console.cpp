/*
 * Prints lines to standard output, flushing each immediately.
 */
#include "core/console.h"

#include <cstdarg>
#include <cstdio>

void consoleLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void consoleText(const std::string& line) {
  // Written by length, so percent signs and null bytes pass unchanged.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The program's entry point.
#include "core/startup.h"

int main(int argc, char** argv) {
  // The base of the stack, taken before anything else runs.
  char stackBase = 0;
  gStackBase = &stackBase;
  return runProgram(argc, argv);
}

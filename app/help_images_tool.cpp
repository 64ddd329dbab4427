// kelmar_help_images <folder>: writes KeyboardShortcuts.png and MouseControls.png into the
// folder (resources/ of the repository when the key or mouse table changed).
#include "app/help_images.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelmar_help_images <folder>\n");
    return 2;
  }
  if (!writeHelpImages(argv[1])) {
    std::fprintf(stderr, "could not write the pictures into %s\n", argv[1]);
    return 1;
  }
  return 0;
}

// Mouse and keyboard callbacks of the 3D view. Navigation, picking, the popup menu and
// the global shortcuts are added here; until then the view takes the events and ignores
// them.
#include "view/view_window.h"

void viewKeyboard(unsigned char, int, int) {}
void viewSpecialKey(int, int, int) {}
void viewMouse(int, int, int, int) {}
void viewMotion(int, int) {}

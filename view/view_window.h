// The 3D view window: a GLUT-style child of the main window.
#pragma once

// Creates the view as a child of the current group at (x, y) with size w x h, sets up its
// GL state and callbacks, and returns its window number.
int createViewWindow(int x, int y, int w, int h);
extern int gViewWindowId;

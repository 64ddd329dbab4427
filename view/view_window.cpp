// The 3D view window and its frame loop.
#include "view/view_window.h"

#include <FL/glut.H>

int gViewWindowId = 0;

namespace {
void clearDisplay() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glutSwapBuffers();
}
}  // namespace

int createViewWindow(int x, int y, int w, int h) {
  glutInitWindowPosition(x, y);
  glutInitWindowSize(w, h);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  gViewWindowId = glutCreateWindow("");
  glutDisplayFunc(clearDisplay);
  return gViewWindowId;
}

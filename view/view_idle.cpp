// The idle step of the 3D view: runs once between two frames and asks for the next frame,
// which keeps the view redrawn continuously. The turntable, the cube spin, the CNC
// simulation step and the scan conversion are advanced here.
#include "view/view_window.h"

#include <FL/glut.H>

void viewIdle() {
  if (glut_window) glutPostRedisplay();
}

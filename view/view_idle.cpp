// The idle step of the 3D view: one step of everything that moves, then a frame. The
// animation clock of view/frame_pacing.cpp runs it while something moves.
#include "view/view_idle.h"

#include "cnc/cnc_step.h"
#include "core/app_state.h"
#include "core/command_gate.h"
#include "core/mesh_model.h"
#include "platform/platform.h"
#include "scanning/scan_step.h"
#include "view/draw_model.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <FL/glut.H>

#include <cmath>

double gSimulationTime = -1.0;

namespace {
constexpr float kCubeSpinStep = 0.1f;
}

float advanceAngle(float angle, float step) {
  angle += step;
  if (angle > 360.0f) {
    angle -= 360.0f;
    // A step of more than a turn (or a start far outside) still ends inside one turn.
    if (angle > 360.0f) angle = std::fmod(angle, 360.0f);
  }
  return angle;
}

void advanceIdleAngles() {
  if (gAnimating) gAnimationAngle = advanceAngle(gAnimationAngle, gAnimationSpeed);
  if (gShowCube) gCubeSpinAngle = advanceAngle(gCubeSpinAngle, kCubeSpinStep);
}

void resetSimulationClock() { gSimulationTime = -1.0; }

void viewIdle() {
  advanceIdleAngles();
  // A steady millisecond clock (the CPU-time clock would stand still while the program waits).
  const double now = static_cast<double>(platform::tickCountMs());
  if (gSimulationTime < 0) gSimulationTime = now;
  // A running command may let this step run while it has the model half done: the cutting
  // and the scan conversion wait for it (the simulation clock does not jump afterwards).
  if (!commandRunning()) {
    CommandScope step;
    advanceCncSimulation(now - gSimulationTime, !gFlatShading);
    runScanConversionStep();
  }
  gSimulationTime = now;
  if (glut_window) glutPostRedisplay();
}

// The idle step of the 3D view (viewIdle, declared in view/view_window.h): turntable and
// cube spin, one CNC simulation step timed by the wall clock, one scan conversion, then a
// redraw request. Reads the animation and cube state of view/view_state.h and
// gAnimationSpeed; writes gAnimationAngle, gCubeSpinAngle and the simulation clock.
#pragma once

// Clock reading (milliseconds) of the previous idle step; negative before the first one.
extern double gSimulationTime;

// Adds step to an angle in degrees; an angle above 360 is brought back by whole turns
// (exactly 360 stays).
float advanceAngle(float angle, float step);
// Steps 1 and 2 of the idle step: the turntable (while gAnimating) and the cube spin
// (while gShowCube).
void advanceIdleAngles();
// Forgets the previous clock reading, so the next idle step measures from itself.
void resetSimulationClock();

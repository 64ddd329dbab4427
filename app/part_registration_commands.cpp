// The Register menu rows: each runs the registration command with its method and direction.
#include "app/part_registration_commands.h"

#include "reconstruction/part_registration.h"

void landmarkSourceToTargetCb(Fl_Widget*, void*) { runPartRegistration(kRegisterLandmark, kSourceToTarget); }
void landmarkTargetToSourceCb(Fl_Widget*, void*) { runPartRegistration(kRegisterLandmark, kTargetToSource); }
void icpSourceToTargetCb(Fl_Widget*, void*) { runPartRegistration(kRegisterIcp, kSourceToTarget); }
void icpTargetToSourceCb(Fl_Widget*, void*) { runPartRegistration(kRegisterIcp, kTargetToSource); }

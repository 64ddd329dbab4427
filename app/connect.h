// Connects the subsystems: each folder above the core registers its part of the scene
// resets and its up-calls (core/services.h), and the shell installs its key table and the
// open commands' calls into the settings and the start-up.
#pragma once

// Safe to call more than once; buildMainWindow calls it before anything is shown.
void connectSubsystems();

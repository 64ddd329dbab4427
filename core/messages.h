// Shared user-interface services, by topic: allocation errors and the program's end,
// questions and their checks, progress, the file chooser and the window title. New code
// includes the topic header it needs; this header gathers them.
#pragma once

#include "core/alloc_errors.h"
#include "core/choosers.h"
#include "core/progress.h"
#include "core/prompts.h"

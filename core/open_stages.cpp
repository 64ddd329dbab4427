/*
 * Splits the time since startOpenStages among the stages: each mark charges what has passed since
 * the previous mark to its own stage, so a stage marked twice holds the sum of both stretches.
 */
#include "core/open_stages.h"

#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;
Clock::time_point gLast = Clock::now();
double gMs[kOpenStageCount] = {};
}  // namespace

void startOpenStages() {
  for (double& ms : gMs) ms = 0;
  gLast = Clock::now();
}

void endOpenStage(OpenStage stage) {
  // This one reading both ends the stage and starts the next, so no time is lost between them.
  const Clock::time_point now = Clock::now();
  gMs[stage] += std::chrono::duration<double, std::milli>(now - gLast).count();
  gLast = now;
}

double openStageMs(OpenStage stage) { return gMs[stage]; }

const char* openStageName(OpenStage stage) {
  static const char* const kNames[kOpenStageCount] = {"read", "unify", "checks", "arrays", "normals", "install",
                                                      "fit"};
  return kNames[stage];
}

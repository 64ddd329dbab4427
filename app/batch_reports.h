// What the long batch commands tell the user when they end: "Optimized Smooth PointClouds"
// and the two mesh registrations. Each text says what changed (counts, how far points or
// objects moved beside the size of what was worked on) or why nothing did.
#pragma once

#include "reconstruction/batch_registration.h"
#include "reconstruction/point_cloud_smoothing.h"

#include <string>

// The box text after a smoothing run. objectCount: the batch list's entries; hadTriangles:
// the model had triangles when Apply was pressed. Empty after an error (that was shown).
std::string cloudSmoothingSummary(CloudSmoothingOutcome outcome, const CloudSmoothingReport& report, int objectCount,
                                  bool hadTriangles);

// The box text after "Register Meshes" or "Fast Register Meshes". objectCount: the batch
// list's entries.
std::string listRegistrationSummary(const ListRegistrationReport& report, int objectCount);

// Point-neighbourhood smoothing: the closest-point pull of Surface Optimization and of the
// Susan dialog's optimisation step (every point toward the mean of its N closest points).
#pragma once

#include "core/features.h"
#include "core/mesh_model.h"
#include "core/types.h"

#include <string>
#include <vector>

// targets[i] = mean of the n closest points of positions to positions[i] (the point
// itself, at distance 0, among them); positions[i] itself when n < 1 or none is found.
// The search runs over a spatial locator built for this call. Returns false and the
// reason in error when the search failed (a point that is not finite, or the locator's
// exception); targets are then incomplete.
bool averageClosestPoints(const Vector3f* positions, int count, int n, Vector3f* targets, std::string* error);

// p_i += weight (target_i - p_i) for every point whose held entry is 0 (held may be null).
void moveTowardTargets(Vector3f* positions, int count, const Vector3f* targets, float weight,
                       const unsigned char* held = nullptr);

// `iterations` closest-point pulls. On a failed search the positions are put back as they
// were before the first pull and false is returned with the reason in error.
bool runClosestPointPull(Vector3f* positions, int count, int iterations, int closest, float weight,
                         const unsigned char* held, std::string* error);

// The Susan pass itself is core's susanSmoothVertices (core/features.h).

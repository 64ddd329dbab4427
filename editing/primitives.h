// The Create menu's generators: cylinder, sphere, box ("Rectangle") and torus. The
// builders fill plain arrays; the create functions install the result as the model
// (the scene is reset first), name it as if "Cylinder.stl" and so on had been loaded and
// mark the scene replaced. Writes the model arrays of core/mesh_model.h and the bounds
// (the Create > Cylinder command takes the CNC work-piece size from them).
#pragma once

#include "core/types.h"

#include <vector>

// (x cos a - y sin a, x sin a + y cos a, z) for the angle a in degrees.
Vector3f rotatePointInPlane(float angleDegrees, float x, float y, float z);

// Cylinder along Y from -length to +length, radius r1 at -length and r2 at +length; cap
// mode 1 closes both ends, 0 only the -length end. False (outputs empty) when sides < 4,
// sides > kMaxCylinderSides, or a radius or the length is 0 (absolute values are used).
constexpr int kMaxCylinderSides = 10000000;
bool buildCylinderMesh(std::vector<Vector3f>& positions, std::vector<int>& triangles, int sides, float length,
                       float firstRadius, float secondRadius, int capMode);
// The unit sphere as 8 x 4^iterations separate triangles (three corners each), refined
// from an octahedron.
std::vector<Vector3f> buildSphereTriangles(int iterations);
// (rings + 1)^2 positions and 2 rings^2 triangles of a torus around the Y axis: the tube
// of radius tubeRadius runs at the distance ringRadius from the axis. The last ring and
// the last profile point repeat the first ones. False when rings < 3 or > kMaxTorusRings
// or the arrays cannot be allocated.
constexpr int kMaxTorusRings = 20000;
bool buildTorusMesh(std::vector<Vector3f>& positions, std::vector<int>& triangles, int rings, float ringRadius,
                    float tubeRadius);

// Installers. Each returns false, keeping the current model, when its input is refused.
// createCylinder turns the cylinder's axis onto X (the first radius at x = -length).
bool createCylinder(int sides, float length, float firstRadius, float secondRadius, bool closed);
bool createSphere(int iterations, float radius);  // iterations 0..6, radius != 0
bool createBox(float halfX, float halfY, float halfZ);
bool createTorus(int rings, float ringRadius, float tubeRadius);

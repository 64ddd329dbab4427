// Normals > "Recompute Vertex Normals with Feature Angle": vertex normals that average
// only the incident faces within a sharp-edge angle. Reads gVertexRings (built when
// absent), gFaceNormals, gTriangles; writes gVertexNormals.
#pragma once

void recomputeFeatureAngleNormalsCommand();

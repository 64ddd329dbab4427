// One time step of the CNC cutting simulation, run by the view's idle step: the approach,
// the cutting rounds (one tool or the two-tool set), the replay of a tool path, the retract
// after the run, and the services the step calls (turning the work piece, refreshing its
// normals, recording tool-path records, showing the tool positions in the CNC window).
// Reads and writes the simulation state of cnc/cnc_state.h, the model's vertices, offset
// surface and normals, and gToolPath.
#pragma once

// Advances the simulation by elapsedMs of steady-clock time (negative values count as 0).
// refreshVertexNormals: recompute the vertex normals after turning the work piece (the
// view passes true while it shades smoothly).
void advanceCncSimulation(double elapsedMs, bool refreshVertexNormals);

// Turns every model vertex, the offset surface and every vertex normal about the x axis by
// -gSpindleAngleStep degrees ((y, z) -> (y c + z s, z c - y s)) and marks them changed.
void rotateWorkpiece();

// Face normals of the turned work piece and, when asked, its unit vertex normals (face
// normals weighted by 1 / (|e1|^2 |e2|^2) at each corner).
void refreshWorkpieceNormals(bool vertexNormals);

// Tool-path recording of one frame with "generate tool path" on and the offset surface
// present: the tool follows the offset surface's top under it and one record is appended
// (none when nothing lies under the tool). Recording stops when the buffer is full.
void appendToolPathRecords(float elapsedMs);
void appendTwoToolPathRecords(float elapsedMs);

// Position spinners of the CNC window: tool 1 into CL1-X..Z, or the bit and the second tool
// into CL1 and CL2. Spinners that do not exist are skipped.
void showSingleToolPosition();
void showTwoToolPositions();

// One time step of the CNC cutting simulation, run by the view's idle step: the approach,
// the cutting rounds (one tool or the two-tool set), the replay of an imported tool path,
// the retract after the run, and the services the step calls (turning the work piece,
// recording tool-path records, showing the tool positions in the CNC window).
// Reads and writes the simulation state of cnc/cnc_state.h, the model's vertices, offset
// surface and normals, and gToolPath.
#pragma once

// Advances the simulation by elapsedMs of wall-clock time (negative values count as 0).
// refreshVertexNormals: recompute the fast vertex normals after turning the work piece
// (the view passes true while it shades smoothly).
void advanceCncSimulation(double elapsedMs, bool refreshVertexNormals);

// Turns every model vertex, the offset surface and every vertex normal about the x axis by
// gSpindleAngleStep degrees and marks them changed (the view re-uploads them).
void rotateWorkpiece();

// Tool-path recording during a cutting run with "generate tool path" on. The records are
// kept by the CNC window's tool-path buffer; until that window exists nothing is recorded.
void appendToolPathRecords(float elapsedMs);
void appendTwoToolPathRecords(float elapsedMs);

// Position spinners of the CNC window: tool 1 into CL1-X..Z, or the bit and the second tool
// into CL1 and CL2. Spinners that do not exist are skipped.
void showSingleToolPosition();
void showTwoToolPositions();

// The scan conversion of the view's idle step and the scanning services it calls: phase
// to points (camera or virtual scanner), triangulation over the camera grid, and the copies
// of the scanned points, colours and triangles into the model.
// Reads the scan arrays and flags of scanning/scanning_state.h; writes the model's counts,
// gVertices, gVertexColors, gTriangles, the normals and the buffers.
#pragma once

// One conversion step: the virtual scanner's (while gVirtualScanRenderingOn), then the
// camera's and offline scans' (while gPhaseConversionOn): phase to points
// (scanning/phase_to_points.h) and, while scanning with "Stop/Start" unchecked, the grid
// mesh (scanning/scan_grid_mesh.h).
void runScanConversionStep();

void convertVirtualScanPhaseToPoints();

// The camera's handler of one captured sequence, after its wrap and unwrap: the phase to
// points and, outside patch mode, into the model; while scanning ("ON\nTriangulation",
// "Stop/Start" unchecked) or in patch mode the grid mesh, cleaned by the fast mesh filter
// (valence sums 17, 12, 12) when "Mesh Filter" is on, and outside patch mode copied into
// the model with fresh normals.
void convertCapturedSequence();

// Copies into the model. The model arrays must have been sized for the scan grid by the
// scanning set-up (recordScanModelCapacity); a copy that would not fit is not made.
void copyScannedColorsToMesh();
void copyScannedPointsToMesh();
void copyScannedTrianglesToMesh();
// With triangles: face normals, fast vertex normals, then the mesh marked rewritten (and
// the colours changed when it has them) for the view's next frame.
void refreshScannedMeshBuffers();

// Called by the scanning set-up once it has sized the model arrays: they hold at least
// vertexCapacity points and triangleCapacity triangles. The record holds for exactly those
// arrays; once any of them is released or replaced, copies are refused until the next record.
void recordScanModelCapacity(int vertexCapacity, int triangleCapacity);
void forgetScanModelCapacity();
// Whether the model arrays recorded above can take that many points / triangles now.
bool scanModelHoldsPoints(int count);
bool scanModelHoldsTriangles(int count);

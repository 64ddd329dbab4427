// Case table of the synchronized-templates kernel: a 13-bit key (whether the cube's
// current grid point is inside, and which of its twelve edges carry a point) selects
// a list of triangles whose corners are edge numbers. The table is built once, on
// first use, from VTK's marching-cubes triangle cases re-keyed to the kernel's edges.
#pragma once

namespace kvtk {

// Keys run from 0 to 8191: bit 12 is the current grid point's state, bit (11 - e)
// is set when edge e carries a point.
constexpr int kTemplateKeyCount = 8192;
constexpr int kTemplateCurrentPointBit = 4096;

// Local end points (dx, dy, dz) of the kernel's twelve cube edges, offsets from the
// cube's lowest corner (i, j-1, k-1); the current grid point is the corner (0,1,1).
extern const int kTemplateEdgeEnds[12][2][3];

// Corner positions and edges of the marching-cubes case convention the table is built from.
extern const int kMarchingCubesCorners[8][3];
extern const int kMarchingCubesEdgeCorners[12][2];
// The kernel edge joining the same two corners as marching-cubes edge e.
int templateEdgeOfMarchingCubesEdge(int e);

struct TemplateCaseTable {
  const int* index;  // kTemplateKeyCount start positions into lists
  const int* lists;  // triangles as edge triples, each key's run closed by -1
  int listSize;      // number of ints in lists
};

// Builds the table from 256 marching-cubes rows of 16 ints (edge triples, -1 after
// the last). index must hold kTemplateKeyCount ints; lists receives the packed runs.
// Returns false when a row is malformed (an edge number outside 0..11 or no -1).
bool buildTemplateCaseTable(const int (*mcRows)[16], int* index, int* lists, int listCapacity,
                            int* listSize);

// The shared table built from VTK's marching-cubes cases (read-only, thread-safe).
const TemplateCaseTable& templateCaseTable();

// The marching-cubes case key of a corner pattern (bit c set: corner c inside).
int templateKeyOfCase(int mcCase);

}  // namespace kvtk

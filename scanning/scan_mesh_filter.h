// Clean-up of the scanned mesh during real-time scanning: steep triangles and triangles
// with too few neighbours are removed from gScannedTriangles.
#pragma once

struct ColorRGBA;

// threshold: triangles whose unit normal has |z| at most this are removed (negative counts
// as 0); colors follows the re-indexing of the points; minValenceSum: triangles whose
// corners' valences sum below it are removed. Nothing while the scanned arrays are empty.
void filterScannedMesh(float threshold, ColorRGBA* colors, int minValenceSum);

// Clean-up of the scanned mesh during real-time scanning: steep triangles and triangles
// with too few neighbours are removed from gScannedTriangles by the fast mesh filter rule.
#pragma once

struct ColorRGBA;

// threshold: triangles whose unit normal has |z| at most this are removed (negative counts
// as 0); minValenceSum: triangles whose corners' valences sum below it are removed. The
// points and the colour array keep their places and count; the surviving triangles keep
// their order. Nothing while the scanned arrays hold fewer than 2 points or no triangle.
void filterScannedMesh(float threshold, ColorRGBA* colors, int minValenceSum);

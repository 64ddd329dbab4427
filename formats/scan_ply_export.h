// The scan's own PLY export (" - CCW Triangles (*.ply)" in the "Export" menu of the scanning
// windows): the grid points of the scan with their colour-map colours and the grid
// triangles (scanning/scan_grid_mesh.h), as ASCII PLY, so that the file matches the live
// mesh. Reads gVertices and the counts (core/mesh_model.h), gColorMap and gUnwrapMap
// (scanning/phase_maps.h) and gScanGridStep (scanning/phase_to_points.h).
#pragma once

#include "core/read_result.h"
#include "core/types.h"

#include <opencv2/core/mat.hpp>

#include <string>

// Writes the scan to path: one vertex per pixel r, c = 0, step, 2 step, ... marked
// unwrapped in unwrapMap (row by row), the i-th taking points[i] and, when colorMap
// (CV_32FC3, R, G, B in 0..1, the unwrap map's size) is not empty, the colour of its pixel
// scaled to 0..255 and clamped; then the grid triangles. Refused (nothing written) when
// the scan has more grid points than pointCount or the maps do not fit together; fails
// with a message when a write fails.
ReadResult writeScanPly(const std::string& path, const Vector3f* points, long long pointCount, const cv::Mat& colorMap,
                        const cv::Mat& unwrapMap, int step);

// The file name for a chosen name: ".ply" is added unless the name ends in it already
// (in any case).
std::string scanPlyPath(const std::string& chosen);

// The menu command: asks for the file and writes the current scan (nothing without an
// unwrap map, more than 2 vertices and a triangle); says where it went, or why not.
// Returns whether a file was written.
bool exportScanPly();

// "3D Display of a 2D Camera": the model becomes a flat white grid of the camera's region
// of interest, sampled every k pixels and 40 units wide, with box texture coordinates so
// that the live frames (view/camera_texture.h) show on it.
// Writes the model arrays, gTexCoords, the texture and lighting switches of the view.
#pragma once

#include "core/types.h"

#include <vector>

// The grid of a width x height image sampled at columns and rows 0, k, 2k, ... below the
// size: vertices row by row (y up, z = 0, gridWidth units across), two counter-clockwise
// triangles per cell. Empty when fewer than 2 x 2 samples.
struct ImageGrid {
  int columns = 0, rows = 0;
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
};
ImageGrid makeImageGrid(int width, int height, int k, float gridWidth);

// Replaces the model by the grid of a roiWidth x roiHeight region at sample step k. False
// (model unchanged) when the grid would have fewer than 3 vertices or 2 triangles.
bool showCameraGridMesh(int roiWidth, int roiHeight, int k);

// The sample step of the grid (the image-to-mesh resolution).
constexpr int kCameraGridStep = 20;

// A window projection for selection tests: object x, y map to the same window x, y (an
// orthographic box 0..100 over a 100 x 100 view).
#pragma once

#include "editing/selection.h"

inline WindowProjection pixelProjection() {
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const double ortho[16] = {2.0 / 100, 0, 0, 0, 0, 2.0 / 100, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
  const int viewport[4] = {0, 0, 100, 100};
  return WindowProjection::fromMatrices(identity, ortho, viewport);
}

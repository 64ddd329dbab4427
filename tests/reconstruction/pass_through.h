// The pass-through settings the filter tests use: keep the points whose x lies in
// [minimum, maximum].
#pragma once

#include "reconstruction/point_filters.h"

inline PointFilterSettings passThroughX(float minimum, float maximum) {
  PointFilterSettings s;
  s.passThrough = true;
  s.fieldName = "x";
  s.minimum = minimum;
  s.maximum = maximum;
  return s;
}

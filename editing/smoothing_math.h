// Single-precision vector arithmetic and the side-by-side index loop shared by the
// smoothing filters.
#pragma once

#include "core/parallel.h"
#include "core/types.h"

#include <cmath>

inline Vector3f add(const Vector3f& a, const Vector3f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3f sub(const Vector3f& a, const Vector3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3f scale(const Vector3f& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(const Vector3f& a, const Vector3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(const Vector3f& a) { return std::sqrt(dot(a, a)); }
inline Vector3f cross(const Vector3f& a, const Vector3f& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// v / |v| into out; false (out untouched) for a zero or non-finite length.
inline bool unitVector(const Vector3f& v, Vector3f& out) {
  const float l = length(v);
  if (!(l > 0.0f) || !std::isfinite(l)) return false;
  out = scale(v, 1.0f / l);
  return true;
}

// body(i) for every i in [0, count), split over ranges of at least minPerRange indices
// run side by side; every index is handled as in one serial pass.
template <class Body>
void forEachIndex(int count, long long minPerRange, Body&& body) {
  forEachRange(count, minPerRange, [&](int, long long first, long long last) {
    for (long long i = first; i < last; ++i) body(static_cast<int>(i));
  });
}

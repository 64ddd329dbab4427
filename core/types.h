// Element types shared by every subsystem: positions, colours and 4 x 4 matrices.
#pragma once

struct Vector3f {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  Vector3f() = default;
  Vector3f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};

// Colour with components in 0..1; default opaque black.
struct ColorRGBA {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
  ColorRGBA() = default;
  ColorRGBA(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
};

// Sixteen floats in column order (element 4 * column + row); translation in 12, 13, 14.
struct Matrix4f {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float& operator[](int i) { return m[i]; }
  float operator[](int i) const { return m[i]; }
};

// Bytes of one binary PLY value in either byte order, for building test files.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

template <class T>
std::string bytesOf(T v, bool bigEndian) {
  std::string s(sizeof v, '\0');
  std::memcpy(&s[0], &v, sizeof v);
  if (bigEndian) std::reverse(s.begin(), s.end());
  return s;
}

// What a scene makes once its references are expanded (VRML and X3D USE, COLLADA
// <instance_node> and <instance_geometry> placements): the points and triangles over every
// placement, summed before anything is copied, and the refusal of a scene whose copies the
// memory left does not hold or that copies beyond the program's limit. Counts saturate at
// UINT64_MAX instead of wrapping, so a few nested levels of copies cannot come out small.
#pragma once

#include "core/read_result.h"

#include <cstdint>
#include <string>

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b);
std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b);

struct PlacedCounts {
  std::uint64_t points = 0;
  std::uint64_t triangles = 0;
  PlacedCounts& operator+=(const PlacedCounts& other);
  PlacedCounts times(std::uint64_t copies) const;
};

// The triangles a face list makes, its indices given one at a time: a polygon of n corners
// makes n - 2, and an index below zero ends a polygon (as in a coordIndex list).
class FaceListTriangles {
 public:
  void index(long long i) {
    if (i >= 0) {
      ++corners_;
      return;
    }
    endPolygon();
  }
  std::uint64_t total() {
    endPolygon();
    return triangles_;
  }

 private:
  void endPolygon() {
    triangles_ += corners_ > 2 ? corners_ - 2 : 0;
    corners_ = 0;
  }
  std::uint64_t corners_ = 0, triangles_ = 0;
};

// The bytes a point and a triangle take while a scene's objects are read and installed:
// the staged copy and the new model's arrays beside it (position, vertex normal, colour
// and the normal pass's count; the triangle and its face normal).
constexpr std::uint64_t kPlacedPointBytes = 12 + 12 + 12 + 16 + 4;
constexpr std::uint64_t kPlacedTriangleBytes = 12 + 12 + 12;
std::uint64_t placedBytes(const PlacedCounts& counts);

// The points and triangles together that a scene's copies may add to those it stores
// (2^26): a file of a few KB can name billions through a few levels of copies, and a
// larger model made of copies is not what a scene file of this kind holds.
constexpr std::uint64_t kMaxCopiedElements = std::uint64_t(1) << 26;

// Reads the memory the program may still take (platform/memory_limits.h), for a child
// process that measures a scene for the program.
std::uint64_t placedMemoryRoom();

// The refusal of a scene that places `placed` out of the `stored` points and triangles it
// holds (each shape or geometry counted once): the memory message with the bytes the read
// needs (modelDoesNotFit) when they do not fit in `room` (UINT64_MAX: asked of the memory
// limits now) with the usual reserve; else, when the copies add more than
// kMaxCopiedElements, boxText with the counts. A success when neither holds.
ReadResult placedCopiesRefusal(const PlacedCounts& placed, const PlacedCounts& stored, const char* boxText,
                               std::uint64_t room = UINT64_MAX);

// "The scene's node <what> uses itself:" and, on the next line, that `reference` (inside
// the node or a node it holds) names it: its copies would never end.
std::string nodeUsesItselfReason(const std::string& what, const std::string& reference);

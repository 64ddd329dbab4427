// Triangles of a mesh sorted into slabs along x, so that a cutting pass or a tool-path probe
// visits only the triangles near the tool instead of all of them. The work-piece turns
// about the x axis, which leaves every x as it is; only cuts move x, and they report each
// moved vertex here. Changes made elsewhere (a new model, an edit) are found by sync.
#pragma once

#include "core/types.h"

#include <cstdint>
#include <vector>

class TriangleSlabIndex {
 public:
  // Makes the index describe these arrays: rebuilt when the arrays, their counts, a
  // triangle corner or any x differ from what the index last saw.
  void sync(const Vector3f* vertices, int vertexCount, const int* triangles, int triangleCount);
  // Triangles whose x range overlaps [lo, hi], ascending, each once. The list is reused by
  // the next call.
  const std::vector<int>& trianglesNearX(float lo, float hi);
  // Vertex v was moved: the x ranges of its triangles take in its new x.
  void noteMovedVertex(int v);
  void clear();
  // The triangles that use vertex v, ascending (valid after sync; empty for other indices).
  const int* incidentBegin(int v) const { return inRange(v) ? incident_.data() + firstIncident_[v] : nullptr; }
  const int* incidentEnd(int v) const { return inRange(v) ? incident_.data() + firstIncident_[v + 1] : nullptr; }
  // Slab entries held (for tests of the bookkeeping).
  long long entryCount() const;

 private:
  bool inRange(int v) const { return v >= 0 && v + 1 < static_cast<int>(firstIncident_.size()); }
  void rebuild();
  int slabOf(float x) const;
  void addToSlabs(int triangle, int firstSlab, int lastSlab);
  static std::uint64_t triangleChecksum(const int* triangles, int count);

  const Vector3f* vertices_ = nullptr;
  const int* triangles_ = nullptr;
  int vertexCount_ = 0, triangleCount_ = 0;
  std::uint64_t checksum_ = 0;
  std::vector<float> x_;               // x of each vertex as last seen
  std::vector<float> lo_, hi_;         // x range of each triangle (only ever widened)
  std::vector<int> firstIncident_;     // vertex -> its triangles, in incident_
  std::vector<int> incident_;
  float origin_ = 0, slabWidth_ = 1;
  std::vector<std::vector<int>> slabs_;
  std::vector<std::uint32_t> seen_;    // query stamp per triangle
  std::uint32_t query_ = 0;
  std::vector<int> result_;
};

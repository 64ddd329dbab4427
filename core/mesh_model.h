// The one current mesh: global counts, arrays and flags, their allocation and release,
// the two resets (clearModel before a scan, resetScene before a load and at exit) and
// File > New Project. Every command reads and writes these globals directly and then
// marks what it changed (core/model_changes.h) so that the view's copies follow.
#pragma once

#include "core/types.h"
#include "platform/memory_limits.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

// ---- Topology records (built by core/topology) ------------------------------------------

// A list of vertex or triangle numbers held by a RingStore: what a vertex ring reads.
class RingList {
 public:
  using value_type = int;
  using iterator = const int*;
  using const_iterator = const int*;
  RingList() = default;
  RingList(const int* data, int size) : data_(data), size_(size) {}
  std::size_t size() const { return static_cast<std::size_t>(size_); }
  bool empty() const { return size_ == 0; }
  const int& operator[](std::size_t i) const { return data_[i]; }
  const int* data() const { return data_; }
  const int* begin() const { return data_; }
  const int* end() const { return data_ + size_; }
  std::vector<int> toVector() const { return std::vector<int>(begin(), end()); }
  friend bool operator==(const RingList& a, const RingList& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const RingList& a, const std::vector<int>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator!=(const RingList& a, const RingList& b) { return !(a == b); }

 private:
  const int* data_ = nullptr;
  int size_ = 0;
};

// Neighbourhood of one vertex. Lists longer than kMaxRingEntries are dropped (count 0).
// The lists live in the RingStore the rings were built with.
struct VertexRing {
  int border = 0;
  int neighbourCount = 0;
  int triangleCount = 0;
  RingList neighbours;
  RingList triangles;
};
constexpr int kMaxRingEntries = 9999;

// What the rings of one build point into: all the triangle lists in one block, the
// neighbour lists in one block per range of vertices. A build replaces what it held.
struct RingStore {
  std::unique_ptr<int[]> triangles;
  std::vector<std::unique_ptr<int[]>> neighbours;
  void clear() {
    triangles.reset();
    neighbours.clear();
  }
};

// The triangle across each edge (-1 on a border) and that triangle's opposite corner.
struct TriangleAdjacency {
  int neighbour[3] = {0, 0, 0};
  int opposite[3] = {0, 0, 0};
};

// One record of the CNC tool path: tool 1 x, y, z; tool 2 x, y, z; step milliseconds;
// feed rate; spindle speed; cutter radius; work-piece length; work-piece diameter;
// tool angle; cut depth; tool offset.
struct ToolPathPoint {
  float tool1X = 0, tool1Y = 0, tool1Z = 0;
  float tool2X = 0, tool2Y = 0, tool2Z = 0;
  float stepMs = 0, feedRate = 0, spindleSpeed = 0, cutterRadius = 0, workpieceLength = 0,
        workpieceDiameter = 0, toolAngle = 0, cutDepth = 0, toolOffset = 0;
};
static_assert(sizeof(ToolPathPoint) == 60, "a tool-path record is fifteen floats");

// ---- Counts --------------------------------------------------------------------------

extern int gVertexCount;
extern int gTriangleCount;
extern int gOldVertexCount;
extern int gOldTriangleCount;
extern int gRemovedDuplicateCount;
extern int gRemovedTriangleCount;

// ---- Arrays (null when absent) ----------------------------------------------------------

extern Vector3f* gVertices;        // nV positions
extern int* gTriangles;            // 3 x nT corner indices, counter-clockwise is the front
extern Vector3f* gFaceNormals;     // nT unit normals, (0,0,0) for degenerate triangles
extern Vector3f* gVertexNormals;   // nV vertex normals
extern ColorRGBA* gVertexColors;   // nV colours, null = the mesh has none
extern Vector3f* gOffsetSurface;   // nV points of the CNC offset surface
extern float* gTexCoords;          // 3 x nV generated texture coordinates
extern float* gVertexUVs;          // 2 x nV UVs delivered by readers
extern Vector3f* gBackupVertices;
extern int* gBackupTriangles;
extern ColorRGBA* gBackupColors;
extern int gBackupVertexCount;    // entries the backup holds (set by the backup command)
extern int gBackupTriangleCount;
extern VertexRing* gVertexRings;
extern RingStore gVertexRingStore;  // the lists gVertexRings point into, let go with them
extern TriangleAdjacency* gTriangleAdjacency;
extern Vector3f* gBorderEdgeLines;  // 2 x gBorderEdgeCount end points
extern int gBorderEdgeCount;
extern ToolPathPoint* gToolPath;
extern int gToolPathCapacity;       // records gToolPath holds (0 while it is null)
extern float* gVertexNormalLines;   // 6 floats per vertex
extern float* gFaceNormalLines;     // 6 floats per triangle

// ---- Flags ---------------------------------------------------------------------------

extern int gVertexRingsStale;
// Set while duplicate points or triangles are being removed; cleared by resetScene.
extern int gRemovingDuplicates;
extern int gAdjacencyStale;

// ---- Ownership of the model's arrays -------------------------------------------------

// Gives back an array from the makers at the end of this file (releaseArray calls it).
struct ModelArrayRelease {
  void operator()(void* p) const noexcept { ::operator delete[](p); }
};

// An owned array from those makers.
template <class T>
using ModelArray = std::unique_ptr<T[], ModelArrayRelease>;

// ---- Operations ------------------------------------------------------------------------

void allocateMeshArrays();
// allocateMeshArrays for a mesh whose positions and triangles are at hand, filled as it
// is made: positions copied from `vertices` or, when `adoptVertices` is given (from
// newUnwrittenArray, at least gVertexCount), that array taken over as it is; triangles
// copied from `triangles` or, when `adoptTriangles` is given (a model array, at least
// 3 x gTriangleCount ints), that array taken over as it is; the normal arrays zeroed, or left unwritten with
// normalsWrittenNext (the caller computes face and vertex normals for every triangle and
// vertex at once). The copies and zero passes run side by side over ranges, so the fresh
// pages are first touched on several cores. Failures are reported as allocateMeshArrays
// reports them.
void allocateMeshArraysFilled(const Vector3f* vertices, const int* triangles,
                              ModelArray<int> adoptTriangles = nullptr, bool normalsWrittenNext = false,
                              ModelArray<Vector3f> adoptVertices = nullptr);
void allocateBackupArrays();
void freeBackupArrays();
void allocateTexCoords();
void freeMeshArrays();
void freeMeshExtras();
void appendTriangleWithNormal(int a, int b, int c);
void setTriangleWithNormal(int a, int b, int c, int index);
void freeVertexRings();
void freeTriangleAdjacency();
// The vertices, normals and triangles were rewritten in place: the offset surface starts
// again from the vertices, and the view uploads all four on its next frame.
void markMeshRewritten();

// The last file opened successfully (File > Reload and others reopen it).
extern std::string gCurrentFilePath;

void clearModel();
void resetScene(bool resetCamera);
class Fl_Widget;
void newProjectCb(Fl_Widget* widget, void* data);

// Validates every corner index against the vertex count (the drawing paths and the
// buffer upload rely on it). Returns the index of the first bad triangle, or -1.
int findInvalidTriangle(const int* triangles, int triangleCount, int vertexCount);

// ---- Allocation ----------------------------------------------------------------------

// The model's arrays are plain records in storage from ::operator new[]: the three makers
// below differ only in what they write first (the records' value, their default, or
// nothing), so an array from any of them is given back the one way, by releaseArray or a
// ModelArray, with ::operator delete[]. No destructor runs at release: records without
// one only. Each returns null on failure (also for a negative count) and holds at least
// one element, and fails as well when the memory limits leave no room for it
// (platform/memory_limits.h). Tests can make the n-th following allocation fail.
namespace allocation_testing {
void failAllocationAfter(int n);  // -1 switches the injection off
bool shouldFail();
}  // namespace allocation_testing

namespace model_array_storage {
inline std::size_t length(long long count) { return static_cast<std::size_t>(count > 0 ? count : 1); }
template <class T>
T* allocate(long long count) {
  static_assert(std::is_trivially_destructible_v<T>, "records without a destructor only");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "records of ordinary alignment only");
  if (count < 0 || allocation_testing::shouldFail()) return nullptr;
  if (static_cast<unsigned long long>(count) > static_cast<unsigned long long>(-1) / 2 / sizeof(T)) return nullptr;
  // A request the memory limits leave no room for fails here, before the kernel would end
  // the program for it.
  if (!platform::roomForRequest(sizeof(T) * length(count))) return nullptr;
  return static_cast<T*>(::operator new[](sizeof(T) * length(count), std::nothrow));
}
}  // namespace model_array_storage

// Value-initialised elements (zeros, or what the record's constructor writes).
template <class T>
T* newArrayNoThrow(long long count) {
  T* p = model_array_storage::allocate<T>(count);
  if (p) std::uninitialized_value_construct_n(p, model_array_storage::length(count));
  return p;
}

// Default-initialised elements: int and float arrays are left unwritten for a caller that
// fills every element itself (no zero pass over fresh pages).
template <class T>
T* newArrayForOverwrite(long long count) {
  T* p = model_array_storage::allocate<T>(count);
  if (p) std::uninitialized_default_construct_n(p, model_array_storage::length(count));
  return p;
}

// Storage for plain records that the caller writes in full: no constructor runs, so no
// zero pass touches the pages first (they are then touched by the threads that fill
// them). The storage holds the records as implicit-lifetime objects, which ::operator
// new[] creates as it returns (the rule is a defect report, so it holds in C++17 too).
template <class T>
T* newUnwrittenArray(long long count) {
  static_assert(std::is_trivially_copyable_v<T>, "plain records only");
  return model_array_storage::allocate<T>(count);
}

template <class T>
void releaseArray(T*& p) {
  static_assert(std::is_trivially_destructible_v<T>, "records without a destructor only");
  ModelArrayRelease()(p);
  p = nullptr;
}

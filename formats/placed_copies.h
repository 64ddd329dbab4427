// What a scene makes once its references are expanded (VRML and X3D USE, COLLADA
// <instance_node> and <instance_geometry> placements): the points and triangles over every
// placement, summed before anything is copied, and the refusal of a scene whose copies the
// memory left does not hold or that copies beyond the program's limit. Counts saturate at
// UINT64_MAX instead of wrapping, so a few nested levels of copies cannot come out small.
#pragma once

#include "core/read_result.h"
#include "core/saturating.h"
#include "platform/shown_bytes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Points, triangles and the shapes or geometries that hold them ("placements": each one
// becomes an object of its own, empty or not).
struct PlacedCounts {
  std::uint64_t points = 0;
  std::uint64_t triangles = 0;
  std::uint64_t placements = 0;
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

// The work the used-point helpers below did since the program started: the indices they
// read and the list places they marked or sorted, summed (for the tests, which hold it
// against the indices given).
std::uint64_t usedPointWork();
void addUsedPointWork(std::uint64_t steps);

// A list at most this many times longer than a face set's indices is marked place by
// place; a longer one (a few faces over a long list many Shapes share) is not looked at:
// the indices are sorted instead. Either way the work follows the indices, not the list.
constexpr std::uint64_t kMarkedListPerIndex = 4;

// The places of the list of `listed` points that the indices [begin, end) of a face set or
// a triangle list use, each once, in the list's order (an index below zero or past the
// list names none).
template <class Index>
std::vector<std::uint32_t> usedPointPlaces(const Index* begin, const Index* end, std::uint64_t listed) {
  const auto names = [listed](Index i) { return i >= 0 && static_cast<std::uint64_t>(i) < listed; };
  const std::uint64_t given = static_cast<std::uint64_t>(end - begin);
  std::vector<std::uint32_t> places;
  if (listed <= kMarkedListPerIndex * given) {
    std::vector<char> used(static_cast<std::size_t>(listed), 0);
    for (const Index* i = begin; i != end; ++i)
      if (names(*i)) used[static_cast<std::size_t>(*i)] = 1;
    for (std::size_t p = 0; p < used.size(); ++p)
      if (used[p]) places.push_back(static_cast<std::uint32_t>(p));
    addUsedPointWork(given + listed);
    return places;
  }
  places.reserve(static_cast<std::size_t>(given));
  for (const Index* i = begin; i != end; ++i)
    if (names(*i)) places.push_back(static_cast<std::uint32_t>(*i));
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  addUsedPointWork(given + places.size());
  return places;
}

// The points of a list of `listed` that the indices [begin, end) use, each counted once.
template <class Index>
std::uint64_t usedPointCount(const Index* begin, const Index* end, std::uint64_t listed) {
  return usedPointPlaces(begin, end, listed).size();
}

// A shape that uses part of a point list many shapes share keeps that part only: renumbers
// its indices to the points of the list of `listed` that they use, kept in the list's
// order, and gives those points' places in the list. An index below zero or past the list
// is left as it is (past the list, it stays past the points kept, for the reader's check).
// The time follows the indices, however long the list.
template <class Index>
std::vector<std::uint32_t> keepUsedPoints(std::vector<Index>& indices, std::size_t listed) {
  std::vector<std::uint32_t> places = usedPointPlaces(indices.data(), indices.data() + indices.size(), listed);
  for (Index& i : indices)
    if (i >= 0 && static_cast<std::uint64_t>(i) < listed)
      i = static_cast<Index>(std::lower_bound(places.begin(), places.end(), static_cast<std::uint32_t>(i)) -
                             places.begin());
  addUsedPointWork(indices.size());
  return places;
}

// The bytes a point, a triangle and an object take while a scene's objects are read and
// installed: the staged copy and the new model's arrays beside it (position, vertex
// normal, colour and the normal pass's count; the triangle and its face normal), and for
// each object its staged record (StagedObject, 120 bytes), the heap blocks of its two
// arrays (a block's header and its rounding to 16 bytes), its entry in the placement list,
// the install's piece (32) and the record the model keeps (ObjectRecord, 72).
constexpr std::uint64_t kPlacedPointBytes = 12 + 12 + 12 + 16 + 4;
constexpr std::uint64_t kPlacedTriangleBytes = 12 + 12 + 12;
constexpr std::uint64_t kPlacedObjectBytes = 120 + 2 * (8 + 16) + 8 + 32 + 72;
std::uint64_t placedBytes(const PlacedCounts& counts);

// The points and triangles together that a scene's copies may add to those it stores
// (2^26): a file of a few KB can name billions through a few levels of copies, and a
// larger model made of copies is not what a scene file of this kind holds.
// The same number bounds the placements: a scene may place its shapes at most that many
// times more than it holds them, whether they hold anything or not.
constexpr std::uint64_t kMaxCopiedElements = std::uint64_t(1) << 26;

// Reads the memory the program may still take (platform/memory_limits.h), for a child
// process that measures a scene for the program.
std::uint64_t placedMemoryRoom();

// A count as the refusals write it: "67,108,864".
using platform::withThousands;

// The refusal of a scene that places `placed` out of the `stored` points, triangles and
// shapes it holds (each shape or geometry counted once): the memory message with the
// bytes the read needs (modelDoesNotFit) when they do not fit in `room` (UINT64_MAX: asked
// of the memory limits now) with the usual reserve; else, when the copies add more than
// kMaxCopiedElements points and triangles, or that many placements, boxText with the
// counts. A success when none holds.
ReadResult placedCopiesRefusal(const PlacedCounts& placed, const PlacedCounts& stored, const char* boxText,
                               std::uint64_t room = UINT64_MAX);

// "The scene's node <what> uses itself:" and, on the next line, that `reference` (inside
// the node or a node it holds) names it: its copies would never end.
std::string nodeUsesItselfReason(const std::string& what, const std::string& reference);

// The one walk of the scene readers that follow references (X3D and VRML USE, COLLADA
// <instance_node>): a scene whose nodes may be reached from many places is measured
// before anything is copied, each node once, and its placements are then given in
// document order. Graph tells what the walk needs of the format:
//   using Node (a pointer-like key), using Reference (what names a node where it stands);
//   bool placement(Node n, PlacedCounts& counts): whether n places a shape or geometry, with
//       its counts from the reader's own parse (placements 1, even when it holds nothing);
//   void children(Node n, std::vector<std::pair<Node, Reference>>& out): what n holds, in
//       order, each with the reference that names it there (itself when written in place);
//   std::string cycle(Node target, Reference via): the reason for a node reached again from
//       inside itself (nodeUsesItselfReason), whose copies would never end.
template <class Graph>
class PlacementWalk {
 public:
  using Node = typename Graph::Node;
  using Reference = typename Graph::Reference;

  explicit PlacementWalk(Graph& graph) : graph_(graph) {}

  // The counts of every placement under root, a node reached twice counted twice, and the
  // nodes expand() will visit (*visits, saturating); the cycle's reason when a node is
  // reached from inside itself (placed is then incomplete).
  std::string measure(Node root, PlacedCounts& placed, std::uint64_t* visits = nullptr) {
    struct Frame {
      Node node;
      std::vector<std::pair<Node, Reference>> children;
      std::size_t next;
      PlacedCounts sum;
      std::uint64_t visits;
    };
    std::vector<Frame> open;
    std::unordered_set<Node> onPath;
    std::string problem;
    // The node's counts when known (a placement, a node measured before); else it is opened.
    const auto reach = [&](Node node, const Reference& via) -> const Measured* {
      const auto found = measured_.find(node);
      if (found != measured_.end()) return &found->second;
      if (onPath.count(node)) {
        problem = graph_.cycle(node, via);
        return nullptr;
      }
      PlacedCounts counts;
      if (graph_.placement(node, counts)) return &(measured_[node] = {counts, 1});
      open.push_back({node, {}, 0, {}, 1});
      graph_.children(node, open.back().children);
      onPath.insert(node);
      return nullptr;
    };
    // A node that holds no placement is one visit: expand() passes over what it holds.
    const auto add = [](Frame& to, const Measured& m) {
      to.sum += m.counts;
      to.visits = saturatingAdd(to.visits, m.counts.placements > 0 ? m.visits : 1);
    };
    Measured whole;
    if (const Measured* m = reach(root, Reference())) whole = *m;
    while (!open.empty() && problem.empty()) {
      Frame& top = open.back();
      if (top.next >= top.children.size()) {
        const Measured done{top.sum, top.visits};
        const Node node = top.node;
        open.pop_back();
        onPath.erase(node);
        measured_[node] = done;
        if (open.empty())
          whole = done;
        else
          add(open.back(), done);
        continue;
      }
      const std::pair<Node, Reference> child = top.children[top.next++];
      if (const Measured* m = reach(child.first, child.second)) add(open.back(), *m);
    }
    placed = whole.counts;
    if (visits) *visits = whole.visits;
    return problem;
  }

  // Gives each placement under a measured root to place(Node), depth first in document
  // order; a node that holds no placement is passed over whole.
  template <class Place>
  void expand(Node root, Place place) {
    std::vector<Node> pending{root};
    std::vector<std::pair<Node, Reference>> held;
    while (!pending.empty()) {
      const Node node = pending.back();
      pending.pop_back();
      const auto found = measured_.find(node);
      if (found == measured_.end() || found->second.counts.placements == 0) continue;
      PlacedCounts counts;
      if (graph_.placement(node, counts)) {
        place(node);
        continue;
      }
      held.clear();
      graph_.children(node, held);
      for (auto c = held.rbegin(); c != held.rend(); ++c) pending.push_back(c->first);
    }
  }

 private:
  struct Measured {
    PlacedCounts counts;
    std::uint64_t visits = 0;
  };
  Graph& graph_;
  std::unordered_map<Node, Measured> measured_;
};

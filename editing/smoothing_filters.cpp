// The Applies of the normal, neighbourhood and edge-length filters on the global model.
#include "editing/smoothing_filters.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/bounds.h"
#include "core/console.h"
#include "core/features.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/normals.h"
#include "core/prompts.h"
#include "editing/smoothing_edges.h"
#include "editing/smoothing_frame.h"
#include "editing/smoothing_neighbours.h"

#include <FL/Fl.H>

#include <new>
#include <string>
#include <vector>

namespace {

// One byte per vertex, 1 for a border vertex according to its ring. Without rings the mask is all
// 0 and holds nothing.
std::vector<unsigned char> ringBorderMask() {
  std::vector<unsigned char> mask(static_cast<std::size_t>(gVertexCount), 0);
  if (gVertexRings)
    for (int i = 0; i < gVertexCount; ++i) mask[static_cast<std::size_t>(i)] = gVertexRings[i].border ? 1 : 0;
  return mask;
}

// The global model as the filters see it, with the ready topology.
NormalMesh globalMesh(const unsigned char* held = nullptr) {
  // The mesh only points at the global arrays, so a filter that writes through it changes the
  // model directly. The held mask is not copied either and must outlive the filter run.
  NormalMesh m;
  m.positions = gVertices;
  m.vertexCount = gVertexCount;
  m.triangles = gTriangles;
  m.triangleCount = gTriangleCount;
  m.faceNormals = gFaceNormals;
  m.rings = gVertexRings;
  m.adjacency = gTriangleAdjacency;
  m.held = held;
  return m;
}

// Runs filter in the Apply frame with allocation failures turned into the frame's message.
// The model arrays always include face normals; a model without them is left alone.
template <class Filter>
bool applyInFrame(Filter&& filter, unsigned refresh) {
  return runSmoothingApply(
      [&] {
        // Returning true here makes a model without face normals count as handled; false is kept
        // for failed allocations.
        if (!gFaceNormals) return true;
        try {
          filter();
        } catch (const std::bad_alloc&) {
          return false;
        }
        return true;
      },
      refresh);
}

void reportSearchFailure(const std::string& reason) {
  consoleLine("%s", reason.c_str());
  reportProcessingError(0);
}

}  // namespace

bool applyFaceNormalSmoothing(int iterations, bool enhance, float weightA, float weightB) {
  return applyInFrame(
      [&] {
        smoothFaceNormals(globalMesh(), iterations, enhance, weightA, weightB);
        // The vertex normals are computed from the face normals, so this has to follow the
        // filtering above.
        if (gVertexNormals && gVertexCount > 0 && gTriangleCount > 0)
          computeVertexNormals(gFaceNormals, gTriangles, gVertexCount, gTriangleCount, gVertexNormals);
      },
      0);
}

bool applyBelyaevSmoothing(const BelyaevParams& params, bool holdBorders) {
  return applyInFrame(
      [&] {
        // Declared outside the if so that the mask lives until the filter has finished. It stays
        // empty when borders are free, and a null pointer is passed instead.
        std::vector<unsigned char> held;
        if (holdBorders) held = borderVertexMask(gTriangles, gTriangleCount, gTriangleAdjacency, gVertexCount);
        runBelyaevSmoothing(globalMesh(holdBorders ? held.data() : nullptr), params);
      },
      kRefreshBorderLines | kRefreshVertexNormals);
}

bool applyNormalFilter(NormalFilter filter, int iterations, float delta, bool holdBorders) {
  return applyInFrame(
      [&] {
        std::vector<unsigned char> held;
        if (holdBorders) held = borderVertexMask(gTriangles, gTriangleCount, gTriangleAdjacency, gVertexCount);
        runNormalFilter(globalMesh(holdBorders ? held.data() : nullptr), filter, iterations, delta);
      },
      kRefreshBorderLines | kRefreshFaceNormals | kRefreshVertexNormals);
}

namespace {

using EdgeStep = void (*)(const NormalMesh&, EdgeSmoothWork&, float, bool);

// Both edge filters share this loop and differ only in the step passed in. The work arrays are
// made once and reset by each step. As the mesh points at the live positions, every iteration
// starts from the result of the one before.
bool applyEdgeSmoothing(EdgeStep step, int iterations, float lambda, bool borderSwitch) {
  return applyInFrame(
      [&] {
        EdgeSmoothWork work;
        const NormalMesh m = globalMesh();
        for (int k = 0; k < iterations; ++k) step(m, work, lambda, borderSwitch);
      },
      kRefreshUmbrella);
}

}  // namespace

// The switch means different things to the two steps: here it adds the border edges to the
// interior ones, while in applyBorderSmoothing it restricts the step to the border.
bool applyFujiwaraSmoothing(int iterations, float lambda, bool borders) {
  return applyEdgeSmoothing(fujiwaraSmoothStep, iterations, lambda, borders);
}

bool applyBorderSmoothing(int iterations, float lambda, bool bordersOnly) {
  return applyEdgeSmoothing(borderSmoothStep, iterations, lambda, bordersOnly);
}

bool applySurfaceOptimization(const ClosestPointParams& params) {
  if (!gVertices || gVertexCount < 3) return false;
  if (gTriangles && gTriangleCount > 0) {
    std::string reason;
    // Starts as true so that a filter that never ran is not reported as a failed search. The
    // search result travels in this variable because applyInFrame only learns about allocation
    // failures; the final result needs both to be true.
    bool searched = true;
    const bool ran = applyInFrame(
        [&] {
          std::vector<unsigned char> held;
          if (params.holdBorders) held = ringBorderMask();
          searched = runClosestPointPull(gVertices, gVertexCount, params.iterations, params.closest, params.weight,
                                         params.holdBorders ? held.data() : nullptr, &reason);
        },
        kRefreshBounds | kRefreshFaceNormals | kRefreshVertexNormals);
    if (!searched) reportSearchFailure(reason);
    return ran && searched;
  }
  // A point cloud: no topology, no border step; only the positions change.
  if (refuseWhileScanning()) return false;
  ModelCommandGuard guard;
  if (!guard) return false;
  // The guard is already held when Fl::check() handles pending events. Every way out from here on
  // must clear the flag again, including the one after a failed allocation.
  gBusySmoothing = 1;
  Fl::check();
  std::string reason;
  bool searched = true;
  try {
    searched = runClosestPointPull(gVertices, gVertexCount, params.iterations, params.closest, params.weight,
                                   nullptr, &reason);
  } catch (const std::bad_alloc&) {
    gBusySmoothing = 0;
    reportAllocError1();
    return false;
  }
  gBusySmoothing = 0;
  if (!searched) {
    reportSearchFailure(reason);
    return false;
  }
  // Reached only after a successful search, so a failed one never marks the positions as changed.
  markModelChanged(kChangedPositions);
  return true;
}

bool applySusanSmoothing(const SusanParams& params) {
  std::string reason;
  bool searched = true;
  const bool ran = applyInFrame(
      [&] {
        // A copy of the positions from before the first cycle, used to undo everything if a search
        // fails.
        std::vector<Vector3f> start(gVertices, gVertices + gVertexCount);
        std::vector<Vector3f> targets(static_cast<std::size_t>(gVertexCount));
        std::vector<unsigned char> held;
        if (params.pull.holdBorders) held = ringBorderMask();
        SusanWork work;
        // Each cycle runs the smoothing passes and then at most one pull: 3 iterations with 5
        // smoothing passes give 15 passes and, with optimize on, 3 pulls. Without vertex normals
        // the passes are skipped but the pull still runs.
        for (int cycle = 0; cycle < params.iterations && searched; ++cycle) {
          for (int k = 0; k < params.smoothingIterations && gVertexNormals; ++k) {
            if (gVertexNormals && gVertexCount > 0 && gTriangleCount > 0)
              computeVertexNormals(gFaceNormals, gTriangles, gVertexCount, gTriangleCount, gVertexNormals);
            susanSmoothVertices(gVertices, gVertexCount, gVertexRings, gVertexNormals, params.sigmaC, params.sigmaS,
                                params.pull.holdBorders, work);
          }
          if (!params.optimize) continue;
          // All targets are found before any vertex moves, so every average is taken from the same
          // set of positions.
          searched = averageClosestPoints(gVertices, gVertexCount, params.pull.closest, targets.data(), &reason);
          if (searched)
            moveTowardTargets(gVertices, gVertexCount, targets.data(), params.pull.weight,
                              params.pull.holdBorders ? held.data() : nullptr);
        }
        // A failure in the third cycle also discards the first two. The copy is put back inside
        // the filter, before applyInFrame returns.
        if (!searched) std::copy(start.begin(), start.end(), gVertices);
      },
      kRefreshUmbrella);
  if (!searched) reportSearchFailure(reason);
  return ran && searched;
}

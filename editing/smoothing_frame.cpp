// The Apply frame shared by the smoothing dialogs and the umbrella filters' Apply.
#include "editing/smoothing_frame.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/topology.h"
#include "platform/platform.h"

#include <FL/Fl.H>

// Runs a smoothing filter on the global model between checks, topology preparation and refresh.
// Refusals come before the busy state is set; once it is set, each return clears it. The filter is
// passed as a function and runs between the progress calls, and the caller's bit mask picks which
// derived data are rebuilt from the moved vertices. The umbrella Apply is one such filter,
// wrapping the global arrays in a mesh record.
const char* const kSmoothingMemoryText =
    "There is not enough memory for the smoothing work arrays. Smoothing was stopped and the mesh was left "
    "as it was.";

bool smoothingMeshUsable() {
  return gVertices && gTriangles && gVertexCount >= 2 && gTriangleCount >= 1;
}

bool prepareSmoothingTopology() {
  beginProgress();
  // The ring build merges coincident points first; when that renumbered the model the
  // adjacency was marked stale and is rebuilt for the new numbering.
  const bool ready = ensureVertexRingsAndAdjacency();
  gComputingTopology = 0;
  endProgress();
  return ready;
}

bool runSmoothingApply(const std::function<bool()>& filter, unsigned refresh) {
  if (refuseWhileScanning()) return false;
  if (!smoothingMeshUsable()) return false;
  ModelCommandGuard guard;
  if (!guard) return false;
  gBusySmoothing = 1;
  // Lets FLTK handle pending events and redraws before the long work keeps the event loop waiting.
  Fl::check();
  // The mesh is checked again because the ring build can merge points, so the counts tested above
  // may no longer hold.
  if (!prepareSmoothingTopology() || !smoothingMeshUsable() || !gVertexRings) {
    gBusySmoothing = 0;
    return false;
  }
  beginProgress();
  const bool ran = filter();
  endProgress();
  if (!ran) {
    gBusySmoothing = 0;
    platform::showMessage("Smoothing", kSmoothingMemoryText, platform::MessageIcon::Error);
    return false;
  }
  if (refresh & kRefreshBounds) updateModelBounds();
  if (refresh & kRefreshBorderLines) buildBorderEdgeLines();
  // Must precede the vertex normals, which are built from these.
  if ((refresh & kRefreshFaceNormals) && gFaceNormals)
    computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  if (refresh & kRefreshVertexNormals) updateVertexNormals();
  markModelChanged(kChangedPositions | kChangedNormals);
  gBusySmoothing = 0;
  return true;
}

bool applyUmbrellaSmoothing(const UmbrellaParams& params, bool holdBorders) {
  return runSmoothingApply(
      [&] {
        // Declared outside the try block because mesh.held points into it until the run ends.
        std::vector<unsigned char> held;
        try {
          // Built inside the filter, since the adjacency is only ready once the frame has prepared
          // the topology.
          if (holdBorders) held = borderVertexMask(gTriangles, gTriangleCount, gTriangleAdjacency, gVertexCount);
        } catch (const std::bad_alloc&) {
          return false;
        }
        UmbrellaMesh mesh;
        mesh.positions = gVertices;
        mesh.vertexCount = gVertexCount;
        mesh.triangles = gTriangles;
        mesh.triangleCount = gTriangleCount;
        mesh.rings = gVertexRings;
        mesh.held = holdBorders ? held.data() : nullptr;
        return runUmbrellaSmoothing(mesh, params, [](int done, int total) {
          // The cast keeps the fraction: 1 of 4 gives 0.25, where integer division would give 0.
          showProgressFraction(static_cast<double>(done) / total);
        });
      },
      kRefreshUmbrella);
}

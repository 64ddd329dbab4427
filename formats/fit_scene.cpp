// The common last step after a new model is in place: barycentre, CNC work-piece values
// and cutter start positions (cnc/), border edges of small meshes.
#include "cnc/cnc_state.h"
#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/topology.h"
#include "editing/barycenter.h"
#include "formats/open_dispatch.h"

namespace {
constexpr int kBorderEdgeTriangleLimit = 50000;
}

void fitSceneAfterLoad(bool centre) {
  if (centre) computeBarycenterCb(nullptr, nullptr);
  fitWorkpieceToModel();
  if (gTriangleCount < kBorderEdgeTriangleLimit) {
    beginProgress();
    recomputeBorderEdgesAfterLoad();
    endProgress();
  }
}

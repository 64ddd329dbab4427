// The common last step after a new model is in place: barycentre, the listeners told of
// the new model (the CNC work piece and cutters), border edges of small meshes.
#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/services.h"
#include "core/topology.h"
#include "editing/barycenter.h"
#include "formats/open_dispatch.h"

namespace {
constexpr int kBorderEdgeTriangleLimit = 50000;
}

void fitSceneAfterLoad(bool centre) {
  if (centre) computeBarycenterCb(nullptr, nullptr);
  notifyModelInstalled();  // the CNC work piece and cutters take the new bounds
  if (gTriangleCount < kBorderEdgeTriangleLimit) {
    beginProgress();
    recomputeBorderEdgesAfterLoad();
    endProgress();
  }
}

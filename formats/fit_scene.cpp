// The common last step after a new model is in place: barycentre, CNC work-piece values
// and cutter start positions, border edges of small meshes. Reads the model bounds and
// the CNC cutting parameters; writes the CNC tool positions and their spinners.
#include "cnc/cnc_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/services.h"

#include <FL/Fl_Spinner.H>

#include <cmath>

namespace {
constexpr int kBorderEdgeTriangleLimit = 50000;
}

void fitSceneAfterLoad(bool centre) {
  if (centre) computeBarycenterCb(nullptr, nullptr);
  const float* max = gBoundingBoxMax;
  const float* min = gBoundingBoxMin;
  gWorkpieceDiameter = std::fabs(max[1]) + std::fabs(min[1]);
  gWorkpieceLength = std::fabs(max[0]) + std::fabs(min[0]);

  gToolX = -10.0f;
  gToolY = static_cast<float>(static_cast<double>(gCutterRadius) + 0.5 * gWorkpieceDiameter - gCutDepth);
  if (gShowBitModel) gToolZ = -5.0f;
  if (gShowMillModel) gToolZ = 0.0f;

  gBitX = -10.0f;
  gBitY = gToolY;
  gBitZ = -5.0f;

  gTool2X = -10.0f - gToolOffset;
  gTool2Y = static_cast<float>(static_cast<double>(gCutter2Radius) + 0.5 * gWorkpieceDiameter - gCut2Depth);
  gTool2Z = 0.0f;

  const float values[6] = {-10.0f, gToolY, gToolZ, gTool2X, gTool2Y, gTool2Z};
  for (int i = 0; i < 6; ++i) {
    if (!gToolPositionSpinners[i]) continue;
    gToolPositionSpinners[i]->value(values[i]);
    gToolPositionSpinners[i]->redraw();
  }

  if (gTriangleCount < kBorderEdgeTriangleLimit) {
    beginProgress();
    recomputeBorderEdgesAfterLoad();
    endProgress();
  }
}

#if !__has_include("core/topology.h")
// Until the topology helpers are part of the build there are no border edges to make.
void recomputeBorderEdgesAfterLoad() {}
#endif

// The normals worker of the CNC simulation, moved between the model and its thread.
#include "cnc/cnc_state.h"
#include "cnc/normals_worker.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"

namespace {
// Moves mesh data between the model globals and a single worker, which is built on first use.
// Starting launches the thread and submits the mesh; each idle step takes finished normals and
// submits again. If the flag was cleared, that step joins the thread instead.
NormalsWorker& worker() {
  static NormalsWorker w;
  return w;
}
}  // namespace

void startNormalsWorker() {
  if (!gVertexNormals || gVertexCount <= 0) return;
  gNormalsThreadOn = 1;
  worker().start(std::chrono::milliseconds(200));
  worker().submit(gVertexCount, gTriangles, gFaceNormals, gTriangleCount);
}

void stopNormalsWorker() {
  gNormalsThreadOn = 0;
  worker().stop();
}

void handOverWorkerNormals() {
  if (!worker().running()) return;
  if (!gNormalsThreadOn) {
    worker().stop();
    return;
  }
  if (gVertexNormals && worker().takeNormals(gVertexNormals, gVertexCount)) markModelChanged(kChangedNormals);
  worker().submit(gVertexCount, gTriangles, gFaceNormals, gTriangleCount);
}

// The normals worker: a thread that recomputes smooth vertex normals of the work piece
// while the simulation turns and cuts it. It shares nothing with the user-interface thread
// but the hand-over slots below, each behind one lock: the UI thread submits a copy of the
// triangles and face normals, the worker writes normals into its own buffer, and the UI
// thread takes them over into the model at a moment of its choosing (the idle step).
// The class uses no model globals; the glue at the bottom moves gTriangles / gFaceNormals
// / gVertexNormals (core/mesh_model.h) and gNormalsThreadOn (cnc/cnc_state.h).
#pragma once

#include "core/types.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Unit mean of the face normals of the triangles around each vertex (one pass over the
// triangles). A vertex no triangle uses gets (0, 0, 0).
void meanFaceNormalsPerVertex(int vertexCount, const int* triangles, const Vector3f* faceNormals, int triangleCount,
                              Vector3f* out);

class NormalsWorker {
 public:
  NormalsWorker() = default;
  ~NormalsWorker() { stop(); }
  NormalsWorker(const NormalsWorker&) = delete;
  NormalsWorker& operator=(const NormalsWorker&) = delete;

  // Starts the thread (nothing when it runs). It wakes every `period` or on a submit.
  void start(std::chrono::milliseconds period);
  // Asks the thread to end, wakes it and joins it. Safe to call when it does not run.
  void stop();
  bool running() const { return thread_.joinable(); }

  // UI thread: a copy of the mesh the next computation uses (replaces an unused one).
  void submit(int vertexCount, const int* triangles, const Vector3f* faceNormals, int triangleCount);
  // UI thread: when normals for exactly `vertexCount` vertices are ready, writes them into
  // `out` (vertices no triangle uses keep their normal) and returns true.
  bool takeNormals(Vector3f* out, int vertexCount);
  // Computations finished since start (for tests and the console).
  long computedCount() const;

 private:
  void run();

  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopRequested_ = false;
  std::chrono::milliseconds period_{200};
  // Submitted input (guarded).
  bool inputFresh_ = false;
  int inputVertexCount_ = 0;
  std::vector<int> inputTriangles_;
  std::vector<Vector3f> inputFaceNormals_;
  // Finished output (guarded).
  bool outputFresh_ = false;
  std::vector<Vector3f> output_;
  long computed_ = 0;
};

// ---- Glue with the model, UI thread only ----------------------------------------------------
// Sets gNormalsThreadOn and starts the worker on the current model.
void startNormalsWorker();
// Clears gNormalsThreadOn and joins the worker.
void stopNormalsWorker();
// One idle step: takes finished normals into gVertexNormals (marking them changed) and
// submits the current mesh. Stops the worker when gNormalsThreadOn was cleared elsewhere.
void handOverWorkerNormals();

// The normals worker thread and its hand-over with the model.
#include "cnc/normals_worker.h"

#include <cmath>

// Averages face normals into vertex normals and runs that averaging on a background thread. The
// mesh goes in through submit, run swaps it into its own buffers and computes without the lock,
// and takeNormals copies the result out. One mutex guards the two slots, the stop flag and the
// counter. Each slot holds one item, so a newer submission replaces an unread one.
void meanFaceNormalsPerVertex(int vertexCount, const int* triangles, const Vector3f* faceNormals, int triangleCount,
                              Vector3f* out) {
  for (int v = 0; v < vertexCount; ++v) out[v] = Vector3f();
  for (int t = 0; t < triangleCount; ++t) {
    const int* c = triangles + 3 * t;
    for (int k = 0; k < 3; ++k) {
      // A corner named twice in one triangle counts that triangle once.
      if (c[k] < 0 || c[k] >= vertexCount || (k > 0 && c[k] == c[0]) || (k == 2 && c[2] == c[1])) continue;
      Vector3f& n = out[c[k]];
      n.x += faceNormals[t].x;
      n.y += faceNormals[t].y;
      n.z += faceNormals[t].z;
    }
  }
  // The mean and the sum point the same way: scaling the sum to unit length is the unit mean.
  for (int v = 0; v < vertexCount; ++v) {
    Vector3f& n = out[v];
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (len > 0) n = Vector3f(n.x / len, n.y / len, n.z / len);
  }
}

void NormalsWorker::start(std::chrono::milliseconds period) {
  // A joinable thread is left alone; assigning over it would terminate the program.
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = false;
    period_ = period;
    computed_ = 0;
  }
  thread_ = std::thread(&NormalsWorker::run, this);
}

void NormalsWorker::stop() {
  if (!thread_.joinable()) return;
  {
    // Setting the flag under the lock means the worker cannot test it, miss the change and then
    // sleep through the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  // The lock is free again here, because run needs it to leave its wait and finish.
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared after the join, since a computation under way still publishes its result before run
  // ends.
  inputFresh_ = outputFresh_ = false;
}

void NormalsWorker::submit(int vertexCount, const int* triangles, const Vector3f* faceNormals, int triangleCount) {
  if (vertexCount <= 0 || triangleCount <= 0 || !triangles || !faceNormals) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inputVertexCount_ = vertexCount;
    inputTriangles_.assign(triangles, triangles + 3LL * triangleCount);
    inputFaceNormals_.assign(faceNormals, faceNormals + triangleCount);
    inputFresh_ = true;
  }
  wake_.notify_all();
}

bool NormalsWorker::takeNormals(Vector3f* out, int vertexCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  // On a size mismatch the result stays in its slot until a newer one replaces it.
  if (!outputFresh_ || !out || static_cast<int>(output_.size()) != vertexCount) return false;
  for (int v = 0; v < vertexCount; ++v) {
    const Vector3f& n = output_[v];
    if (n.x != 0 || n.y != 0 || n.z != 0) out[v] = n;
  }
  outputFresh_ = false;
  return true;
}

long NormalsWorker::computedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return computed_;
}

void NormalsWorker::run() {
  std::vector<int> triangles;
  std::vector<Vector3f> faceNormals, normals;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopRequested_) {
    // The predicate absorbs spurious wakes; a period that passes without input just loops.
    wake_.wait_for(lock, period_, [this] { return stopRequested_ || inputFresh_; });
    if (stopRequested_) break;
    if (!inputFresh_) continue;
    // Take the input and work on the thread's own copies without the lock.
    const int vertexCount = inputVertexCount_;
    triangles.swap(inputTriangles_);
    faceNormals.swap(inputFaceNormals_);
    inputFresh_ = false;
    lock.unlock();
    normals.resize(static_cast<size_t>(vertexCount));
    meanFaceNormalsPerVertex(vertexCount, triangles.data(), faceNormals.data(),
                             static_cast<int>(faceNormals.size()), normals.data());
    lock.lock();
    // The swap hands back the old output's storage, which the next resize can reuse.
    output_.swap(normals);
    outputFresh_ = true;
    ++computed_;
  }
}

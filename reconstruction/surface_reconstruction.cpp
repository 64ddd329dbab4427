// The reconstruction dispatcher, its model worker, the installation of a surface as the
// model and the frame of the reconstruction commands.
#include "reconstruction/surface_reconstruction.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/normals.h"
#include "core/progress.h"
#include "core/vtk_bridge.h"
#include "platform/platform.h"
#include "reconstruction/delaunay_methods.h"
#include "reconstruction/implicit_surface_methods.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/power_crust_method.h"

#include <vtkAppendPolyData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <new>

int gReconstructedFirstPartCount = 0;

namespace {

// p1 truncated toward zero, kept within 0 .. INT_MAX (a NaN gives 0).
int neighborhoodSize(double p1) {
  // Written as a negated test so that a NaN, for which p1 > 0 is false, leaves with the zero and
  // negative values. Beyond it 2.9 gives 2 and 0.5 gives 0.
  if (!(p1 > 0)) return 0;
  return p1 >= INT_MAX ? INT_MAX : static_cast<int>(p1);
}

}  // namespace

bool reconstructSurface(int method, int dimX, int dimY, int dimZ, vtkPolyData* input, vtkPolyData* output,
                        double p1, double p2, double p3, double p4) {
  // This test comes before the null check, so an unknown method number returns true even with null
  // poly data. A caller that needs a surface has to look at the output as well as the return
  // value.
  if (method < kReconstructUnorganizedPoints || method > kReconstructPowerCrust) return true;
  if (!input || !output) return false;
  // The splat filter refuses such dimensions on the console only and keeps its previous ones.
  if (method == kReconstructGaussianSplat && !splatDimensionsUsable(dimX, dimY, dimZ)) {
    consoleLine("%s", kSplatDimensionsText);
    return false;
  }
  // The call holds its own reference to the input while the pipeline runs.
  vtkSmartPointer<vtkPolyData> points = input;
  // The result is built apart so that a failed pipeline leaves the caller's output as it was.
  auto result = vtkSmartPointer<vtkPolyData>::New();
  try {
    switch (method) {
      case kReconstructUnorganizedPoints:
        reconstructFromUnorganizedPoints(points, result, neighborhoodSize(p1));
        break;
      case kReconstructGaussianSplat:
        reconstructByGaussianSplat(points, result, dimX, dimY, dimZ, p3, p4);
        break;
      case kReconstructDelaunay2D:
        triangulateDelaunay2D(points, result, p1, p2);
        break;
      case kReconstructDelaunay3D:
        triangulateDelaunay3D(points, result, p1, p2);
        break;
      case kReconstructPowerCrust:
        reconstructByPowerCrust(points, result, p1);
        break;
    }
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
    return false;
  }
  // Reached only when the chosen method returned normally; each failure above leaves before the
  // caller's data is touched.
  output->DeepCopy(result);
  return true;
}

namespace {

constexpr const char* kCouldNotGenerate = "Could not generate the mesh.";

vtkSmartPointer<vtkPolyData> pointsAsPolyData(const Vector3f* points, int count) {
  vtkSmartPointer<vtkPolyData> polyData;
  if (!meshToPolyData(polyData, nullptr, points, nullptr, count, 0)) return nullptr;
  return polyData;
}

}  // namespace

bool generateMeshFromModelPoints(int method, float p1, float p2, float p3, double p4, int dimX, int dimY, int dimZ) {
  if (gVertexCount < 2 || !gVertices) return false;
  // A count left stale by a command that shrank the model in place is bounded by the model.
  const int oldCount = std::min(std::max(gOldVertexCount, 0), gVertexCount);
  // Never negative, because oldCount is held within 0 .. gVertexCount. With 100 vertices, an old
  // count of 60 splits them 60 and 40, while a stale 130 is cut to 100 and leaves no appended
  // part.
  const int appendedCount = gVertexCount - oldCount;

  // An old count of 0 still yields a non-null pointer, since new[] of zero elements succeeds, so
  // the null test below means only that memory ran out.
  std::unique_ptr<Vector3f[]> oldPoints(new (std::nothrow) Vector3f[oldCount]());
  if (!oldPoints) {
    reportProcessingError(0);
    return false;
  }
  std::unique_ptr<Vector3f[]> appendedPoints;
  if (appendedCount >= 1) {
    appendedPoints.reset(new (std::nothrow) Vector3f[appendedCount]());
    if (!appendedPoints) {
      reportProcessingError(0);
      return false;
    }
  }
  splitOldNewVertices(oldPoints.get(), appendedPoints.get());

  vtkSmartPointer<vtkPolyData> oldInput = pointsAsPolyData(oldPoints.get(), oldCount);
  vtkSmartPointer<vtkPolyData> appendedInput =
      appendedCount >= 1 ? pointsAsPolyData(appendedPoints.get(), appendedCount) : nullptr;
  auto oldSurface = vtkSmartPointer<vtkPolyData>::New();
  auto appendedSurface = vtkSmartPointer<vtkPolyData>::New();

  // The old part is mandatory: if it fails, the command ends here with the model unchanged.
  if (!oldInput || !reconstructSurface(method, dimX, dimY, dimZ, oldInput, oldSurface, p1, p2, p3, p4)) {
    platform::showMessage("Error", kCouldNotGenerate, platform::MessageIcon::Error);
    endProgress();
    return false;
  }
  // The return value is not needed: a failed run leaves appendedSurface empty, the usability test
  // below then rejects it, and the result is the old part's surface alone.
  if (appendedInput) reconstructSurface(method, dimX, dimY, dimZ, appendedInput, appendedSurface, p1, p2, p3, p4);

  auto result = vtkSmartPointer<vtkPolyData>::New();
  if (meshToolResultUsable(appendedSurface, ResultRule::Strict)) {
    auto append = vtkSmartPointer<vtkAppendPolyData>::New();
    append->AddInputData(oldSurface);
    append->AddInputData(appendedSurface);
    append->Update();
    result->DeepCopy(append->GetOutput());
    // The append filter writes its inputs in the order they were added, so this count is also the
    // index in result of the first appended point: with 500 old surface points, the appended ones
    // start at 500.
    gReconstructedFirstPartCount = static_cast<int>(oldSurface->GetNumberOfPoints());
  } else {
    result->DeepCopy(oldSurface);
  }
  // The result is a deep copy and does not depend on these buffers, so they are freed before the
  // installation allocates the new model.
  oldPoints.reset();
  appendedPoints.reset();
  // The last exit that leaves the model as it was; it also stops the empty surface that an unknown
  // method number produces.
  if (!meshToolResultUsable(result, ResultRule::Strict)) return false;

  SurfaceInstallOptions options;
  options.pointsSwitchOff = true;
  return installSurfaceAsModel(result, options);
}

bool installSurfaceAsModel(vtkPolyData* surface, const SurfaceInstallOptions& options) {
  if (!replaceModelWithResult(surface, options.withColors)) return false;
  if (options.flipWinding) {
    // Reversing a triangle's winding turns its normal to the other side, so the normals computed
    // for the unflipped surface are stale and have to be rebuilt before the change is announced.
    // Face normals are recomputed only where their array exists.
    flipTriangleWinding();
    if (gFaceNormals) computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
    updateVertexNormals();
    markModelChanged(kChangedTriangles | kChangedNormals);
  }
  if (options.pointsSwitchOff) setToolbarSwitch(kSwitchPoints, 0);
  return true;
}

bool runGeneratingCommand(const std::function<void()>& work) {
  // The guard comes first so that a refused command never sets the busy flag. Both objects live
  // outside the try block: the flag is still set while an exception is reported, and on return it
  // is cleared before the guard ends.
  ModelCommandGuard guard;
  if (!guard) return false;
  BusyBracket busy(gBusyGenerating);
  try {
    work();
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return false;
  }
  // True says only that the work ran without a standard exception. Work that can fail quietly has
  // to pass its own result out through a captured variable, as runPowerCrustCommand does with
  // replaced.
  return true;
}

// Turning the model's points into a triangle surface that replaces the model: the dispatcher
// of the VTK reconstruction methods, the worker that feeds it from the model (old and appended
// parts separately), the installation of a finished surface as the model, the point-normal
// front of the PCL methods, and the busy bracket with the exception handler that every
// reconstruction command runs its work in.
// Reads gVertices, gVertexCount and gOldVertexCount; replaces the whole model on success.
#pragma once

#include <functional>
#include <memory>

class vtkPolyData;

namespace pcl {
struct PointNormal;
template <typename PointT>
class PointCloud;
}  // namespace pcl

// The VTK methods of reconstructSurface.
enum ReconstructionMethod {
  kReconstructUnorganizedPoints = 1,  // vtkSurfaceReconstructionFilter; p1 neighbourhood size
  kReconstructGaussianSplat = 2,      // vtkGaussianSplatter; dims, p3 radius, p4 contour value
  kReconstructDelaunay2D = 3,         // vtkDelaunay2D; p1 alpha, p2 tolerance
  kReconstructDelaunay3D = 4,         // vtkDelaunay3D + largest boundary piece; p1 alpha, p2 tolerance
  kReconstructPowerCrust = 5,         // the power crust filter; p1 estimated sampling ratio
};

// The number of points of the old part's surface after the last two-part reconstruction
// (0 at start; never reset). The "Register" commands split the model there.
extern int gReconstructedFirstPartCount;

// Runs one method on the input's points and deep-copies the cleaned result into output.
// True when the pipeline ran (and for a method number it does not know, output untouched);
// false after a caught standard exception (its text on the console and the processing-error
// box), output keeping what it had. Values a method does not use are passed as 0.
bool reconstructSurface(int method, int dimX, int dimY, int dimZ, vtkPolyData* input, vtkPolyData* output,
                        double p1, double p2, double p3, double p4);

// Reconstructs the model's old part [0, gOldVertexCount) and, when there is one, the appended
// part separately, and installs the result (old surface first) as the model without colours
// and with the "Points" switch off. The dialog values pass through single precision. False,
// with the model unchanged, when the model has fewer than 2 points, the arrays cannot be had,
// the old part's method fails ("Could not generate the mesh.") or the surface has fewer than
// 2 points or no polygon. Exceptions reach the caller.
bool generateMeshFromModelPoints(int method, float p1, float p2, float p3, double p4, int dimX, int dimY, int dimZ);

struct SurfaceInstallOptions {
  bool withColors = false;      // carry the surface's colour array (only when the old model had colours)
  bool flipWinding = false;     // reverse every triangle's winding (normals follow)
  bool pointsSwitchOff = false; // untick the toolbar's "Points" switch (its callback does not run)
};

// Replaces the model by the surface's points and triangles: the old model and scene state
// go, bounds and normals are recomputed, the view is told and the scene fitted without
// centring. False when the arrays could not be had (the scene is then empty).
bool installSurfaceAsModel(vtkPolyData* surface, const SurfaceInstallOptions& options);

// The PCL front: the input's points with normals estimated from their k nearest
// neighbours (OpenMP normal estimation over a k-d tree). Throws std::bad_alloc when memory
// runs out. Defined apart (cloud_normals.cpp) so that only its users compile PCL.
std::shared_ptr<pcl::PointCloud<pcl::PointNormal>> buildCloudWithNormals(vtkPolyData* input, int k);

// The frame of every reconstruction command: gBusyGenerating set (the view shows
// "Generating meshes (Please wait...)") and drawn once, the work run inside a handler for
// standard exceptions (text on the console, the processing-error box), the flag cleared on
// every way out. Refused (with the guard's message) while another model command runs. False
// when refused or when an exception was caught.
bool runGeneratingCommand(const std::function<void()>& work);

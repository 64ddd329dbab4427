// Rendering > Tools > "Voxelize Mesh": the current mesh turned into the blocky surface of
// its voxel occupancy (a voxel modeller over the mesh's bounds grown by 10 % per axis, an
// iso-surface of that image, triangulated) and installed as a new model without colours.
// Reads and writes the global model.
#pragma once

#include <vtkSmartPointer.h>

class vtkPolyData;

// The dialog's values: "Voxel Space" (the iso value), "Max Distance" and the three sample
// dimensions (truncated toward zero when they are read).
struct VoxelizeSettings {
  double isoValue = 0.5;
  double maxDistance = 0.01;
  double dimensions[3] = {50, 50, 50};
};

// The region the voxel modeller samples: the bounds grown on every side by 10 % of the
// extent along that axis. An axis without extent (a flat mesh) is grown by 10 % of the
// largest extent instead, so the grid never has a zero spacing.
void voxelizeRegion(const double bounds[6], double grown[6]);

// Clean pass, voxel modeller (float voxels, the given sample dimensions, the grown bounds,
// the maximum distance clamped to 0..1 by the filter), marching cubes at the iso value,
// geometry and triangle filters; the output receives a shallow copy. Always true when it
// returns; exceptions reach the caller.
bool voxelizePolyData(const vtkSmartPointer<vtkPolyData>& output, int dimX, int dimY, int dimZ,
                      vtkSmartPointer<vtkPolyData> input, double isoValue, double maxDistance);

enum class VoxelizeOutcome {
  NoModel,    // nothing to voxelize (no message)
  Failed,     // no surface came out: "Error" box, model kept
  Error,      // an exception was caught and reported, model kept
  Voxelized,  // the model is now the voxel surface
};

constexpr const char* kVoxelizeFailedText = "Could not perform voxelization.";

// The command's work after the busy bracket: the model guard, the voxelization, the result
// check and the model replacement without colours.
VoxelizeOutcome voxelizeModel(const VoxelizeSettings& settings);

// Rendering > Tools > "Merge Meshes": the current mesh, which may consist of overlapping or
// touching parts, rebuilt as one surface: sampled into a volume of distances by the
// program's implicit modeller, its zero level contoured, only the largest connected piece
// kept, cleaned, and installed as a new model without colours. Reads and writes the global
// model.
#pragma once

#include <vtkSmartPointer.h>

class vtkPolyData;

// Sample dimensions from the bounds (xmin, xmax, ymin, ymax, zmin, zmax) and the voxel edge
// length: per axis |max - min| / voxelSize rounded half away from zero. False (dims
// untouched) for a voxel size that is not positive or a grid whose sample count would
// exceed kMaxMergeSamples.
constexpr long long kMaxMergeSamples = 1LL << 27;
bool mergedSampleDimensions(const double bounds[6], double voxelSize, int dims[3]);

// The surface of the input as one piece: clean pass, implicit modeller (one thread, per
// voxel, no capping, no bound adjustment; maximum distance relative to the clean input's
// bounding-box diagonal), zero-level contour, largest region, clean pass. The output
// receives a shallow copy of the result; a voxel size the grid cannot be made from (see
// mergedSampleDimensions) gives an empty output. False after a caught exception (reported).
bool buildMergedSurface(const vtkSmartPointer<vtkPolyData>& output, vtkSmartPointer<vtkPolyData> input,
                        double voxelSize, double maxDistance);

enum class MergeOutcome {
  NoModel,  // nothing to merge (no message)
  Failed,   // the result was empty or the grid could not be made: "Error" box, model kept
  Error,    // an exception was caught and reported, model kept
  Merged,   // the model is now the merged surface
};

constexpr const char* kMergeFailedText = "Something went wrong. KELMAR v1.8.0 could not perform this operation.";

// The command's work after the busy bracket: the model guard, the merge, the result check
// and the model replacement without colours.
MergeOutcome mergeModelIntoOneSurface(double voxelSize, double maxDistance);

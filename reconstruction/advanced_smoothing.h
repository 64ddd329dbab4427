// VTK smoothing of the current mesh: Laplacian relaxation or windowed-sinc (Taubin-style)
// smoothing. Only the vertex positions move: the counts, the triangles and the vertex
// colours stay. Reads and writes gVertices, the normals and the bounds.
#pragma once

// The dialog's values. iterations is truncated toward zero; factor is the relaxation factor
// of the Laplacian filter and the pass band of the windowed-sinc filter (which clamps it to
// 0 .. 2).
struct VtkSmoothingSettings {
  double iterations = 3;
  double featureAngle = 30;
  double edgeAngle = 90;
  double factor = 1.0;
  bool borderSmoothing = true;
  bool featureEdgeSmoothing = false;
};

enum class VtkSmoothingOutcome {
  Scanning,  // refused while real-time scanning runs ("Warning" box)
  NoModel,   // nothing to smooth (no message)
  Error,     // a standard exception was caught and reported, or the filter gave no usable points
  Smoothed,
};

// laplacian 1: vtkSmoothPolyDataFilter; 0: vtkWindowedSincPolyDataFilter.
VtkSmoothingOutcome smoothMeshVtk(int laplacian, const VtkSmoothingSettings& settings);

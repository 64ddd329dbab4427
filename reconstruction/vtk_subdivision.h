// One subdivision step of the current mesh with VTK's linear, Loop and butterfly filters or
// the program's own sqrt(3) and Catmull-Clark filters; the refined mesh replaces the model.
// Reads and replaces the global model.
#pragma once

class Fl_Widget;

// The worker's scheme numbers.
enum SubdivisionScheme {
  kSubdivideLinear = 0,
  kSubdivideLoop = 1,
  kSubdivideButterfly = 2,
  kSubdivideSqrt3 = 3,
  kSubdivideCatmullClark = 4,
};

enum class SubdivisionOutcome {
  NoModel,      // nothing to subdivide (no message)
  Failed,       // the filter gave too small a result: "Error" box, the cleaned model kept
  Error,        // a standard exception was caught and reported, or an unknown scheme
  Subdivided,   // the model is now the refined mesh
};

constexpr const char* kSubdivisionFailedText = "Couldn't subdivide the mesh.";

// The model is cleaned first (coincident points merged, unused points dropped), then
// refined once. Catmull-Clark's quadrilaterals are triangulated and coloured a uniform grey,
// which the new model takes when the old one had colours.
SubdivisionOutcome subdivideMeshVtk(int scheme);

// Rendering > Subdivision menu rows: refuse while scanning, otherwise the worker in the busy
// bracket.
void subdivideLinearCb(Fl_Widget* widget, void* data);
void subdivideLoopCb(Fl_Widget* widget, void* data);
void subdivideButterflyCb(Fl_Widget* widget, void* data);
void subdivideSqrt3Cb(Fl_Widget* widget, void* data);
void subdivideCatmullClarkCb(Fl_Widget* widget, void* data);

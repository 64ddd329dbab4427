// The fast mesh filter: the "Mesh Filter" dialog (Data Reduction and Batch Process > "Fast
// Mesh Filter") and its Apply on the model or on the objects of the object list.
// Reads and writes the model and gObjectPipelines; writes gPickedTriangleCount and
// gBusyFiltering.
#pragma once

class Fl_Widget;
class Fl_Double_Window;

extern float gMeshFilterAlpha;     // degrees from the viewing axis beyond which triangles go (80)
extern float gMeshFilterBeta;      // shown on a deactivated spinner, stored only (5)
extern int gMeshFilterNeighbors;   // minimum valence sum a triangle needs to stay (11)
extern Fl_Double_Window* gMeshFilterWindow;  // the open dialog, null when none

// Builds and shows the dialog; nothing while one is open.
void showMeshFilterDialog(Fl_Widget* widget, void* data);
// Apply with the current settings.
void applyMeshFilterCb(Fl_Widget* widget, void* data);
// The work of Apply: filters every object of the object list and installs their merge as
// the model, or, without objects, filters the model. Returns the triangles removed.
int applyMeshFilter(float alphaDegrees, int minValenceSum);

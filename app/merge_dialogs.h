// The dialogs of Rendering > Tools > "Merge Meshes" and "Voxelize Mesh": spinners for the
// settings and an Apply that rebuilds the current mesh as one merged surface or as its voxel
// surface. One window per dialog at a time; closing it forgets its values.
#pragma once

class Fl_Widget;
class Fl_Double_Window;
class Fl_Spinner;

extern Fl_Double_Window* gMergeMeshesDialog;
extern Fl_Spinner* gMergeVoxelsRatioSpinner;
extern Fl_Spinner* gMergeMaxDistanceSpinner;
// Shown inactive and never read: the grid follows from the voxels ratio.
extern Fl_Spinner* gMergeXDivisionSpinner;
extern Fl_Spinner* gMergeYDivisionSpinner;
extern Fl_Spinner* gMergeZDivisionSpinner;

extern Fl_Double_Window* gVoxelizeDialog;
extern Fl_Spinner* gVoxelSpaceSpinner;
extern Fl_Spinner* gVoxelMaxDistanceSpinner;
extern Fl_Spinner* gVoxelXDimensionSpinner;
extern Fl_Spinner* gVoxelYDimensionSpinner;
extern Fl_Spinner* gVoxelZDimensionSpinner;

void showMergeMeshesDialog(Fl_Widget* widget, void* data);
void applyMergeMeshesCb(Fl_Widget* widget, void* data);
void closeMergeMeshesCb(Fl_Widget* widget, void* data);

void showVoxelizeDialog(Fl_Widget* widget, void* data);
void applyVoxelizeCb(Fl_Widget* widget, void* data);
void closeVoxelizeCb(Fl_Widget* widget, void* data);

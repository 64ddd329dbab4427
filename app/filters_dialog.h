// The "Mesh/PointCloud Filters" dialog (Rendering > Batch Process and Rendering > Data
// Reduction): one of six point filters, chosen by six exclusive light buttons, with the
// parameters of the chosen filter active; Apply filters the model or the batch objects.
// Reads gObjectPipelineCount and the model through the command; writes gBusyFiltering.
#pragma once

#include "reconstruction/point_filters.h"

class Fl_Widget;
class Fl_Double_Window;
class Fl_Light_Button;
class Fl_Spinner;

extern Fl_Double_Window* gPointFiltersDialog;  // the open dialog, null when none

extern Fl_Light_Button* gPassThroughFilterButton;
extern Fl_Light_Button* gStatisticalFilterButton;
extern Fl_Light_Button* gRadiusOutlierFilterButton;
extern Fl_Light_Button* gVoxelGridFilterButton;
extern Fl_Light_Button* gDownsamplingFilterButton;
extern Fl_Light_Button* gOutlierRemovalFilterButton;
extern Fl_Light_Button* gFilterXAxisButton;
extern Fl_Light_Button* gFilterYAxisButton;
extern Fl_Light_Button* gFilterZAxisButton;
extern Fl_Spinner* gFilterMinimumSpinner;
extern Fl_Spinner* gFilterMaximumSpinner;
extern Fl_Spinner* gFilterMeanKSpinner;
extern Fl_Spinner* gFilterThresholdSpinner;
extern Fl_Spinner* gFilterRadiusSpinner;
extern Fl_Spinner* gFilterMinNeighborsSpinner;
extern Fl_Spinner* gFilterToleranceSpinner;
extern Fl_Spinner* gFilterPercentSpinner;
extern Fl_Spinner* gFilterLeafSizeSpinner;

// The callback of both menu items: builds and shows the dialog; nothing while one is open.
void showPointFiltersDialog(Fl_Widget* widget, void* data);
// Apply: reads the widgets and filters, in the busy bracket.
void applyPointFiltersCb(Fl_Widget* widget, void* data);
// The window's close callback: closes the window and forgets it and its widgets.
void closePointFiltersCb(Fl_Widget* widget, void* data);

// The six filter buttons: each switches its own button on and the others off, and
// activates only its own parameters.
void selectPassThroughFilterCb(Fl_Widget* widget, void* data);
void selectStatisticalFilterCb(Fl_Widget* widget, void* data);
void selectRadiusOutlierFilterCb(Fl_Widget* widget, void* data);
void selectVoxelGridFilterCb(Fl_Widget* widget, void* data);
void selectDownsamplingFilterCb(Fl_Widget* widget, void* data);
void selectOutlierRemovalFilterCb(Fl_Widget* widget, void* data);

// The settings as the widgets show them now (no source points filled in). The dialog must
// be open.
PointFilterSettings pointFilterSettingsFromDialog();

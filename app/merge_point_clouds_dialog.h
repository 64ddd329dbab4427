// "Batch Process" > "Merge PointClouds": the "Overlap Points Removal/Merging" window (radius
// and merging method); its Apply merges the clouds of the object list into one model cloud.
#pragma once

class Fl_Widget;
class Fl_Double_Window;
class Fl_Light_Button;
class Fl_Spinner;

extern Fl_Double_Window* gMergePointCloudsDialog;
extern Fl_Spinner* gMergeRadiusSpinner;
extern Fl_Light_Button* gMergeAveragingButton;

void showMergePointCloudsDialog(Fl_Widget* widget, void* data);
void applyMergePointCloudsCb(Fl_Widget* widget, void* data);
void closeMergePointCloudsCb(Fl_Widget* widget, void* data);

// The offline reconstruction's controls of the scanning module window: the "3-Step",
// "4-Step", "5-Step" buttons (without reference), the phase-shifting choice (with
// reference) and the two "Start Point Cloud Rendering" buttons. Each reads the window's
// "GN=", "Range" and "C Intensity" and calls scanning/offline_reconstruction.h.
#pragma once

class Fl_Widget;

void offline3StepCb(Fl_Widget* widget, void* data);
void offline4StepCb(Fl_Widget* widget, void* data);
void offline5StepCb(Fl_Widget* widget, void* data);
void referenced3StepCb(Fl_Widget* widget, void* data);
void referenced4StepCb(Fl_Widget* widget, void* data);
void referenced5StepCb(Fl_Widget* widget, void* data);
void startPointCloudRenderingCb(Fl_Widget* widget, void* data);
void startReferencedPointCloudRenderingCb(Fl_Widget* widget, void* data);

// The "Lighting" window of Rendering > Lighting: a switch and a colour button per light
// of the five-light rig, and "Reset". Writes gLightEnabled and the lights' diffuse colours.
#pragma once

class Fl_Double_Window;
class Fl_Widget;

extern Fl_Double_Window* gLightingDialog;

// Builds and shows the window (its switches show gLightEnabled); nothing while it exists.
void showLightingDialog(Fl_Widget* widget = nullptr, void* data = nullptr);
// data: the light's index 0..4.
void toggleLightCb(Fl_Widget* widget, void* data);
void chooseLightColorCb(Fl_Widget* widget, void* data);
void resetLightsCb(Fl_Widget* widget, void* data);
void closeLightingDialogCb(Fl_Widget* widget, void* data);

// The on/off button of light `index` in the open window (null without the window).
class Fl_Light_Button;
Fl_Light_Button* lightingDialogSwitch(int index);

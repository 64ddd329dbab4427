// Callbacks of the scanning windows that store the shared scan parameters, and the two
// small output helpers that show a scanned size and a camera resolution.
// Writes gUnwrapMethod, gResidueThreshold, gPhaseModel and gPhaseModelCollimating
// (scanning/scanning_state.h).
#pragma once

class Fl_Widget;
class Fl_Output;

// A round button labelled "Quality-G", "Flood-Fill", "MultiLevel" or "Linear".
void unwrapMethodRadioCb(Fl_Widget* button, void* data);
// A choice or menu whose picked item is one of those four words.
void unwrapMethodMenuCb(Fl_Widget* menu, void* data);
// Either "Residue" spinner.
void setResidueThresholdCb(Fl_Widget* spinner, void* data);
// The "Phase-to-Coordinates Conv. Algorithms" menu: items "   1 - Aligned Camera
// (Perspective)" .. "   5 - Aligned Laser (Collimating)".
void phaseModelChoiceCb(Fl_Widget* menu, void* data);

// The text of the picked item of a menu or choice; null (after "NULL" on the console) when
// nothing is picked.
const char* pickedItemText(Fl_Widget* widget);

// The item text of phase model 1 .. 5 ("   1 - Aligned Camera (Perspective)" ..); null otherwise.
const char* phaseModelItemText(int model);

// The unwrap method a text names; false when it names none (the method is kept).
bool selectUnwrapMethod(const char* text);
// The phase model an item text names; false when it names none.
bool selectPhaseModel(const char* text);

// "W=%.2f \nH=%.2f \nD=%.2f"; components beyond +-1e8 are first set to 0 in size itself.
void showScannedSize(Fl_Output* output, float size[3]);
// "W=%d  pixels\nH=%d pixels".
void showCameraResolution(Fl_Output* output, int width, int height);

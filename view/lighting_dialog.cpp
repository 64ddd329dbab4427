// The Lighting window.
#include "view/lighting_dialog.h"

#include "view/dialog_window.h"
#include "view/lights.h"
#include "view/vertex_colors.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>

#include <cstdint>

// Builds a tool window with five rows of a switch and a colour button, and turns clicks into light
// state. showLightingDialog packs each light's index into the callback data; the toggle and colour
// callbacks unpack and range-check it, change gLightEnabled or GL's diffuse colour, and ask for a
// redraw. A non-null gLightingDialog means the window exists, and lightingDialogSwitch hands out
// buttons only then.
Fl_Double_Window* gLightingDialog = nullptr;

namespace {
Fl_Light_Button* gSwitches[5] = {};

// The index is the pointer value itself; nothing is pointed to. Light 0 therefore arrives as a
// null pointer, so a callback must not take null data for a missing index.
int lightIndex(void* data) { return static_cast<int>(reinterpret_cast<std::intptr_t>(data)); }
void* lightData(int index) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(index)); }

const char* const kSwitchLabels[5] = {"Light-1", "Light-2", "Light-3", "Light-4", "Light-5"};
const char* const kColorLabels[5] = {"Color-1", "Color-2", "Color-3", "Color-4", "Color-5"};
const char* const kSwitchTips[5] = {"If it is checked, 1st light will be on.", "If it is checked, 2nd light will be on.",
                                    "If it is checked, 3rd light will be on.", "If it is checked, 4th light will be on.",
                                    "If it is checked, 5th light will be on."};
const char* const kColorTips[5] = {"Apply color to Light-1.", "Apply color to Light-2.", "Apply color to Light-3.",
                                   "Apply color to Light-4.", "Apply color to Light-5."};
}  // namespace

Fl_Light_Button* lightingDialogSwitch(int index) {
  if (!gLightingDialog || index < 0 || index > 4) return nullptr;
  return gSwitches[index];
}

void showLightingDialog(Fl_Widget*, void*) {
  if (gLightingDialog) return;
  auto* window = makeCentredToolWindow(230, 360, "Lighting");
  auto* frame = new Fl_Box(FL_ENGRAVED_FRAME, 10, 10, 210, 310, "Enable/Disable Lights");
  frame->labelfont(FL_BOLD);
  frame->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  frame->color(fl_rgb_color(235, 235, 235));
  for (int n = 0; n < 5; ++n) {
    // Rows start at 40, 80, 120, 160 and 200; the last one ends at 230, inside the frame that ends
    // at 320.
    const int y = 40 * (n + 1);
    auto* light = new Fl_Light_Button(20, y, 90, 30, kSwitchLabels[n]);
    light->labelsize(12);
    light->tooltip(kSwitchTips[n]);
    // The switch shows whether the light is really on.
    light->value(gLightEnabled[n] ? 1 : 0);
    light->callback(toggleLightCb, lightData(n));
    gSwitches[n] = light;
    auto* color = new Fl_Button(120, y, 90, 30, kColorLabels[n]);
    color->labelsize(12);
    color->tooltip(kColorTips[n]);
    color->callback(chooseLightColorCb, lightData(n));
  }
  addResetButton(330, 20, "Reset to default.", resetLightsCb);
  // Closes the FLTK group, so that widgets created later are not added to this window.
  window->end();
  window->callback(closeLightingDialogCb);
  gLightingDialog = window;
  window->show();
}

void toggleLightCb(Fl_Widget* widget, void* data) {
  const int i = lightIndex(data);
  if (i < 0 || i > 4 || !widget) return;
  gLightEnabled[i] = static_cast<Fl_Light_Button*>(widget)->value() ? 1 : 0;
  requestViewRedraw();
}

void chooseLightColorCb(Fl_Widget*, void* data) {
  const int i = lightIndex(data);
  if (i < 0 || i > 4) return;
  // The picker starts from fixed 0..255 values, not from the light's present colour: white for
  // light 0, else 76, close to the rig's 0.3 (0.3 * 255 = 76.5). The result goes on to
  // setLightDiffuse in 0..1.
  const float start[3] = {i == 0 ? 255.0f : 76.0f, i == 0 ? 255.0f : 76.0f, i == 0 ? 255.0f : 76.0f};
  float rgb[3];
  if (!chooseColor(start, rgb)) return;
  setLightDiffuse(i, rgb[0], rgb[1], rgb[2]);
  requestViewRedraw();
}

void resetLightsCb(Fl_Widget*, void*) {
  resetLights();
  // Setting value() from code does not run toggleLightCb, so the buttons follow the flags without
  // writing them back.
  for (int i = 0; i < 5; ++i)
    if (Fl_Light_Button* b = lightingDialogSwitch(i)) b->value(gLightEnabled[i] ? 1 : 0);
  requestViewRedraw();
}

void closeLightingDialogCb(Fl_Widget*, void*) {
  closeToolWindow(gLightingDialog);
  // The buttons are children of the window, so their pointers must not outlive it.
  for (Fl_Light_Button*& b : gSwitches) b = nullptr;
}

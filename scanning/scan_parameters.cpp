// Scan parameter callbacks and the size / resolution outputs.
#include "scanning/scan_parameters.h"

#include "core/console.h"
#include "scanning/scanning_state.h"

#include <FL/Fl_Menu_.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Valuator.H>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// selectUnwrapMethod searches this table, so a method left out of it cannot be picked by text. The
// order does not matter, since the match is on the name.
constexpr UnwrapMethod kMethods[] = {UnwrapMethod::QualityGuided, UnwrapMethod::FloodFill, UnwrapMethod::MultiLevel,
                                     UnwrapMethod::Linear};

// Position gives the model number: entry i is model i + 1. The texts are compared whole, leading
// spaces included, so a menu item that differs by one blank selects nothing.
const char* const kPhaseModelItems[] = {
    "   1 - Aligned Camera (Perspective)", "   2 - Aligned Camera (Perspective)",
    "   3 - Aligned Projector (Perspective)", "   4 - Aligned Camera (Collimating)",
    "   5 - Aligned Laser (Collimating)"};

void setOutput(Fl_Output* output, const char* text) {
  if (!output) return;
  try {
    // The widget keeps its own copy of the text, so the callers below may pass a buffer from their
    // stack.
    output->value(text);
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
  }
}

}  // namespace

const char* pickedItemText(Fl_Widget* widget) {
  // The cast gives null both for a null widget and for one that is not a menu, and both then count
  // as nothing picked. The returned text still belongs to the menu item.
  auto* menu = dynamic_cast<Fl_Menu_*>(widget);
  const Fl_Menu_Item* item = menu ? menu->mvalue() : nullptr;
  if (!item || !item->label()) {
    consoleLine("NULL");
    return nullptr;
  }
  return item->label();
}

bool selectUnwrapMethod(const char* text) {
  if (!text) return false;
  for (UnwrapMethod m : kMethods)
    if (std::strcmp(text, unwrapMethodName(m)) == 0) {
      gUnwrapMethod = m;
      return true;
    }
  return false;
}

const char* phaseModelItemText(int model) { return model >= 1 && model <= 5 ? kPhaseModelItems[model - 1] : nullptr; }

bool selectPhaseModel(const char* text) {
  if (!text) return false;
  for (int i = 0; i < 5; ++i)
    if (std::strcmp(text, kPhaseModelItems[i]) == 0) {
      gPhaseModel = i + 1;
      // Models 4 and 5 set the flag and 1 to 3 clear it, so the two globals change together here.
      // Picking entry i = 3 stores model 4 and flag 1.
      gPhaseModelCollimating = gPhaseModel >= 4 ? 1 : 0;
      return true;
    }
  return false;
}

void unwrapMethodRadioCb(Fl_Widget* button, void*) {
  if (button) selectUnwrapMethod(button->label());
}

// With nothing picked, the null text makes selectUnwrapMethod return false and the current method
// stays.
void unwrapMethodMenuCb(Fl_Widget* menu, void*) { selectUnwrapMethod(pickedItemText(menu)); }

void setResidueThresholdCb(Fl_Widget* widget, void*) {
  // Fl_Spinner is a group in FLTK, not a valuator, so it needs its own cast before the general
  // one. Other widget types leave the threshold alone.
  if (auto* spinner = dynamic_cast<Fl_Spinner*>(widget)) gResidueThreshold = static_cast<float>(spinner->value());
  else if (auto* valuator = dynamic_cast<Fl_Valuator*>(widget)) gResidueThreshold = static_cast<float>(valuator->value());
}

void phaseModelChoiceCb(Fl_Widget* menu, void*) { selectPhaseModel(pickedItemText(menu)); }

void showScannedSize(Fl_Output* output, float size[3]) {
  for (int i = 0; i < 3; ++i)
    if (size[i] < -1e8f || size[i] > 1e8f) size[i] = 0.0f;
  char text[400];
  std::snprintf(text, sizeof text, "W=%.2f \nH=%.2f \nD=%.2f", size[0], size[1], size[2]);
  setOutput(output, text);
}

void showCameraResolution(Fl_Output* output, int width, int height) {
  char text[400];
  std::snprintf(text, sizeof text, "W=%d  pixels\nH=%d pixels", width, height);
  setOutput(output, text);
}

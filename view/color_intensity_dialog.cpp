// The Color Intensity window.
#include "view/color_intensity_dialog.h"

#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "platform/platform.h"
#include "view/dialog_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Value_Slider.H>

#include <algorithm>

Fl_Double_Window* gColorIntensityDialog = nullptr;

namespace {
Fl_Value_Slider* gSliders[4] = {};
// The backup this window made, and its length (Tools > Backup makes the other kind, of
// gBackupVertexCount entries).
const ColorRGBA* gOwnBackup = nullptr;
int gOwnBackupLength = 0;

// Entries gBackupColors is known to hold; 0 when that is not known.
int colourBackupLength() {
  if (!gBackupColors) return 0;
  // With an internal backup, its vertex count (any colour backup made beside it is at
  // least that long).
  if (gBackupVertices) return gBackupVertexCount;
  return gBackupColors == gOwnBackup ? gOwnBackupLength : 0;
}

// The sliders read the backup for every current vertex: the backup must hold them all.
bool arraysReady() { return gVertexColors && gVertexCount > 0 && colourBackupLength() >= gVertexCount; }

float sliderValue(int i) { return gSliders[i] ? static_cast<float>(gSliders[i]->value()) : 0.0f; }
}  // namespace

void applyIntensityOffsets(ColorRGBA* colors, const ColorRGBA* backup, int count, float dr, float dg, float db) {
  for (int i = 0; colors && backup && i < count; ++i) {
    colors[i].r = backup[i].r + dr;
    colors[i].g = backup[i].g + dg;
    colors[i].b = backup[i].b + db;
  }
}

bool prepareIntensityBackup() {
  if (!gVertexColors || !gVertices || gVertexCount <= 0) return false;
  if (gBackupColors && colourBackupLength() >= gVertexCount) return true;
  // The internal backup of Tools > Backup keeps its colours: with one of another vertex
  // count the sliders stay idle rather than read past its end.
  if (gBackupColors && gBackupVertices) return true;
  // None yet, or one of unknown length: a new one from the current colours, long enough
  // for a later revert of Tools > Backup too.
  const int length = std::max(gVertexCount, gBackupVertices ? gBackupVertexCount : 0);
  releaseArray(gBackupColors);
  gOwnBackup = nullptr;
  gOwnBackupLength = 0;
  gBackupColors = newArrayNoThrow<ColorRGBA>(length);
  if (!checkAllocation(gBackupColors, 1, AllocFailure::Warn)) return false;
  std::copy(gVertexColors, gVertexColors + gVertexCount, gBackupColors);
  gOwnBackup = gBackupColors;
  gOwnBackupLength = length;
  return true;
}

Fl_Value_Slider* colorIntensitySlider(int index) {
  if (!gColorIntensityDialog || index < 0 || index > 3) return nullptr;
  return gSliders[index];
}

void showColorIntensityDialog(Fl_Widget*, void*) {
  if (!gVertexColors || !gVertices || gVertexCount <= 0) {
    platform::showMessage("Warning", "Object does not have any color.", platform::MessageIcon::Information);
    return;
  }
  if (!prepareIntensityBackup()) return;
  if (gColorIntensityDialog) return;
  auto* window = makeCentredToolWindow(230, 360, "Color Intensity");
  new Fl_Box(FL_ENGRAVED_FRAME, 10, 10, 210, 300, nullptr);
  struct Row {
    int y;
    const char* label;
    Fl_Color selection;
    Fl_Callback* cb;
  } rows[4] = {{30, "RGB Intensity", FL_WHITE, rgbIntensityCb},
               {70, "RED Intensity", FL_RED, channelIntensityCb},
               {110, "GREEN Intensity", FL_GREEN, channelIntensityCb},
               {150, "BLUE Intensity", FL_BLUE, channelIntensityCb}};
  for (int i = 0; i < 4; ++i) {
    auto* s = new Fl_Value_Slider(20, rows[i].y, 160, 20, rows[i].label);
    s->type(FL_HOR_SLIDER);
    s->range(-1, 0);
    s->step(0.01);
    s->value(0);
    s->box(FL_FLAT_BOX);
    s->color(fl_rgb_color(235, 235, 235));
    s->selection_color(rows[i].selection);
    s->labelsize(11);
    s->tooltip("Change the intensity of colors.");
    s->callback(rows[i].cb);
    gSliders[i] = s;
  }
  addResetButton(270, 30, "Reset to original colors.", resetIntensityCb);
  window->end();
  window->callback(closeColorIntensityDialogCb);
  gColorIntensityDialog = window;
  window->show();
}

void rgbIntensityCb(Fl_Widget*, void*) {
  if (!arraysReady()) return;
  const float v = sliderValue(0);
  applyIntensityOffsets(gVertexColors, gBackupColors, gVertexCount, v, v, v);
  markModelChanged(kChangedColors);
}

void channelIntensityCb(Fl_Widget*, void*) {
  if (!arraysReady()) return;
  applyIntensityOffsets(gVertexColors, gBackupColors, gVertexCount, sliderValue(1), sliderValue(2), sliderValue(3));
  markModelChanged(kChangedColors);
}

void resetIntensityCb(Fl_Widget*, void*) {
  if (!arraysReady()) return;
  std::copy(gBackupColors, gBackupColors + gVertexCount, gVertexColors);
  markModelChanged(kChangedColors);
  for (int i = 1; i < 4; ++i)
    if (gSliders[i]) gSliders[i]->value(0);
}

void closeColorIntensityDialogCb(Fl_Widget*, void*) {
  closeToolWindow(gColorIntensityDialog);
  for (Fl_Value_Slider*& s : gSliders) s = nullptr;
}

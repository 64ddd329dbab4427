// The fringe pattern dialog.
#include "app/pattern_dialog.h"
#include "app/menu_text.h"

#include "app/spinner_rows.h"
#include "core/refusal_caption.h"
#include "platform/platform.h"
#include "platform/save_notes.h"
#include "scanning/fringe_patterns.h"
#include "scanning/scan_parameters.h"
#include "view/image_viewer.h"
#include "view/phase_view_commands.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Dial.H>
#include <FL/Fl_Line_Dial.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

#include <string>

// Builds the fringe pattern dialog and passes its values to the pattern generator, the viewer and
// the save routine. Apply collects the spinners into a PatternSettings and generates the pictures;
// Display and Save work on the generated slots and refuse while those are not valid. The dial is a
// coarse control that writes into the pitch spinner, and the spinner is what Apply reads. The
// control pointers stay set after closing, while gPatternDialog alone tells whether a dialog is
// open.
Fl_Double_Window* gPatternDialog = nullptr;
Fl_Dial* gPitchDial = nullptr;
Fl_Spinner* gPitchSpinner = nullptr;
Fl_Spinner* gPatternWidthSpinner = nullptr;
Fl_Spinner* gPatternHeightSpinner = nullptr;
Fl_Spinner* gAverageIntensitySpinner = nullptr;
Fl_Spinner* gIntensityModulationSpinner = nullptr;

namespace {

// Each row begins with the address of the global that receives its spinner, so a control and its
// pointer are set up in one place.
const SpinnerRow kSpinners[] = {
    {&gPitchSpinner, "Pitch Value", 130, 50, 70, 30, 1, 360, 1, 32, SpinnerInput::Integer, 12, FL_ALIGN_TOP_LEFT,
     nullptr, "Specify the pitch of the fringe."},
    {&gPatternWidthSpinner, "Pattern Width", 25, 150, 130, 24, 2, 1000000, 1, 512, SpinnerInput::Integer, 12, FL_ALIGN_TOP_LEFT, nullptr,
     "Specify the pattern width in pixels. This will also be the width of the Real-time Virtual 3D Scanner's "
     "screen."},
    {&gPatternHeightSpinner, "Pattern Height", 180, 150, 130, 24, 2, 1000000, 1, 512, SpinnerInput::Integer, 12, FL_ALIGN_TOP_LEFT, nullptr,
     "Specify the pattern height in pixels. This will also be the height of the Real-time Virtual 3D Scanner's "
     "screen."},
    {&gAverageIntensitySpinner, "Average Intensity", 25, 200, 130, 24, 0, 255, 0.5, 127.5, SpinnerInput::Decimal, 12, FL_ALIGN_TOP_LEFT, nullptr,
     "Specify the value of average intensity. (Range: 0 ~ 255)"},
    {&gIntensityModulationSpinner, "Intensity Modulation", 180, 200, 130, 24, 0, 255, 0.5, 127.5, SpinnerInput::Decimal, 12, FL_ALIGN_TOP_LEFT, nullptr,
     "Specify the value of intensity modulation. (Range: 0 ~ 255)"},
};

// The choice lists the sets in this order; the first is checked.
const char* const kChoiceOrder[] = {"Vertical 4-Step",   "Vertical 3-Step",   "Vertical 5-Step",
                                    "Horizontal 3-Step", "Horizontal 4-Step", "Horizontal 5-Step"};

// A button with a tooltip also gets the smaller label size 12; one without, such as Apply, keeps
// FLTK's default size.
Fl_Button* addButton(int x, int y, int w, int h, const char* label, Fl_Color color, Fl_Callback* cb,
                     const char* tooltip) {
  auto* b = new Fl_Button(x, y, w, h, label);
  b->color(color);
  b->callback(cb);
  if (tooltip) {
    b->tooltip(tooltip);
    b->labelsize(12);
  }
  return b;
}

}  // namespace

void showPatternDialogCb(Fl_Widget*, void*) {
  if (gPatternDialog) return;
  auto* window = new Fl_Double_Window(400, 350, "Sinusoidal Fringe Pattern Generation");
  window->color(fl_rgb_color(240, 240, 240));
  window->callback(closePatternDialogCb);
  // Created before the other controls, so it is drawn first and they appear on top of it.
  new Fl_Box(FL_DOWN_FRAME, 10, 10, 380, 330, nullptr);
  addButton(255, 50, 120, 30, "Apply", fl_rgb_color(230, 230, 230), applyPatternSettingsCb, nullptr);
  gPitchDial = new Fl_Line_Dial(15, 16, 90, 87);
  gPitchDial->color(fl_rgb_color(130, 130, 130));
  gPitchDial->selection_color(FL_RED);
  // The dial covers only 1 to 100, while the pitch spinner goes up to 360; larger pitches have to
  // be typed into the spinner.
  gPitchDial->range(1, 100);
  gPitchDial->step(1);
  // Setting the value in code does not run the callback, so the spinner still starts at its own 32
  // rather than at the dial's 16.
  gPitchDial->value(16);
  gPitchDial->callback(pitchDialCb);
  makeSpinners(kSpinners);
  auto* choice = new Fl_Choice(85, 260, 155, 24, "Sin Patterns");
  choice->align(FL_ALIGN_TOP_LEFT);
  choice->color(fl_rgb_color(230, 230, 230));
  choice->labelsize(12);
  choice->textsize(12);
  for (const char* label : kChoiceOrder) addLiteralItem(choice, label, choosePatternTypeCb, nullptr, FL_MENU_RADIO);
  choice->value(0);
  // value(0) only selects the text shown; the radio mark of the item has to be set separately. The
  // cast is needed because menu() returns a const array.
  const_cast<Fl_Menu_Item*>(choice->menu())[0].set();
  choice->tooltip(
      "Select one of the Fringe Pattern Generation algorithms. The phase shifts for 3-step are -2Pi/3, 0, 2Pi/3. "
      "The phase shifts for 4-step are 0, Pi/2, PI, 3Pi/2. The phase shifts for 5-step are -Pi, -Pi/2, 0,  Pi/2, "
      "Pi.");
  choice->callback(choosePatternTypeCb);
  addButton(25, 305, 130, 24, "Display Pattern", fl_rgb_color(235, 235, 235), displayPatternCb,
            "Press to display one of the generated sin patterns.");
  addButton(180, 305, 130, 24, "Save Patterns", fl_rgb_color(235, 235, 235), savePatternsCb,
            "Save all generated patterns to the disk.");
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_work_area(sx, sy, sw, sh);
  // 200 and 175 are half of the 400 x 350 window and must change with its size: on a 1920 x 1040
  // work area at 0, 0 it opens at x 760, y 345.
  window->position(sx + sw / 2 - 200, sy + sh / 2 - 175);
  window->set_non_modal();
  window->end();
  window->show();
  gPatternDialog = window;
}

void closePatternDialogCb(Fl_Widget*, void*) {
  // The hidden dialog keeps its controls so their values stay readable.
  if (gPatternDialog) gPatternDialog->hide();
  // With the pointer null, the next request builds a new dialog, whose controls then take over the
  // globals.
  gPatternDialog = nullptr;
}

void applyPatternSettingsCb(Fl_Widget*, void*) {
  // One check covers all five spinners, as makeSpinners creates them together and closing does not
  // clear them.
  if (!gPitchSpinner) return;
  PatternSettings settings;
  // The spinners hold doubles; pitch, width and height are cut to whole numbers, while average and
  // modulation keep their steps of 0.5.
  settings.pitch = static_cast<int>(gPitchSpinner->value());
  settings.width = static_cast<int>(gPatternWidthSpinner->value());
  settings.height = static_cast<int>(gPatternHeightSpinner->value());
  settings.average = gAverageIntensitySpinner->value();
  settings.modulation = gIntensityModulationSpinner->value();
  const ReadResult made = generateFringePatterns(settings);
  // Three outcomes: success shows the generator's note, a failure with a message shows that
  // message, and a failure with an empty message stays silent.
  if (made.ok)
    platform::showMessage("Done", made.note, platform::MessageIcon::Information);
  else if (!made.message.empty())
    platform::showMessage(refusalCaption(made.message), made.message, platform::MessageIcon::Error);
}

void choosePatternTypeCb(Fl_Widget* widget, void*) {
  if (const char* picked = pickedItemText(widget)) selectPatternType(picked);
}

void pitchDialCb(Fl_Widget* widget, void*) {
  auto* dial = dynamic_cast<Fl_Dial*>(widget);
  if (!dial || !gPitchSpinner) return;
  // The link runs one way: turning the dial overwrites the pitch, but editing the spinner does not
  // move the dial.
  gPitchSpinner->value(dial->value());
  gPitchSpinner->redraw();
}

void displayPatternCb(Fl_Widget*, void*) {
  if (patternSlotValid(0))
    showFringePatternViewer();
  else
    platform::showMessage("Information", kPatternsMissingText, platform::MessageIcon::Information);
}

void savePatternsCb(Fl_Widget*, void*) {
  // Slots 0 to 2 are tested because even the smallest sets, the 3-step ones, fill three slots.
  if (!patternSlotValid(0) || !patternSlotValid(1) || !patternSlotValid(2)) {
    platform::showMessage("Error", kPatternsMissingText, platform::MessageIcon::Error);
    return;
  }
  std::string base, extension;
  // Without a save target nothing is written and no message is shown here.
  if (!chooseImageSaveTarget("Save Patterns", base, extension)) return;
  const ReadResult saved = savePatterns(base, extension, nullptr);
  if (saved.ok)
    platform::showMessage("Done", platform::withSaveNotes("Sinusoidal Patterns have been saved at " + base, saved.note),
                          platform::MessageIcon::Information);
  else
    platform::showMessage(refusalCaption(saved.message), saved.message, platform::MessageIcon::Error);
}

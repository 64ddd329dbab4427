// Spinners built from table rows: the scanning windows and the fringe pattern dialog list
// their spinners as rows of this shape.
#pragma once

#include <FL/Enumerations.H>

#include <cstddef>

class Fl_Spinner;
class Fl_Widget;

enum class SpinnerInput { Decimal, Integer, IntegerShownDecimal };

struct SpinnerRow {
  Fl_Spinner** global;  // where the spinner is kept
  const char* label;
  int x, y, w, h;
  double minimum, maximum, step, initial;
  SpinnerInput input;  // "%.*f" decimal, "%.0f" integer, or integer input shown with "%.*f"
  int size;            // label and text size
  Fl_Align align;
  void (*action)(Fl_Widget*, void*);  // null: none (another command reads the value)
  const char* tooltip;
  int textSize = 0;  // of the value; 0: `size`
};

Fl_Spinner* makeSpinner(const SpinnerRow& row);
// A dialog's spinner value, or `fallback` while the spinner does not exist.
double spinnerValue(const Fl_Spinner* spinner, double fallback = 0.0);
template <std::size_t N>
void makeSpinners(const SpinnerRow (&rows)[N]) {
  for (const SpinnerRow& row : rows) makeSpinner(row);
}

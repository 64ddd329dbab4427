// Spinners from table rows.
#include "app/spinner_rows.h"

#include <FL/Fl_Spinner.H>

// Turns a table row into a configured spinner, stores it where the row asks, and reads spinners
// back with a fallback for null pointers.
double spinnerValue(const Fl_Spinner* spinner, double fallback) { return spinner ? spinner->value() : fallback; }

Fl_Spinner* makeSpinner(const SpinnerRow& row) {
  auto* s = new Fl_Spinner(row.x, row.y, row.w, row.h, row.label);
  s->align(row.align);
  s->labelsize(row.size);
  s->textsize(row.textSize > 0 ? row.textSize : row.size);
  s->type(row.input == SpinnerInput::Decimal ? FL_FLOAT_INPUT : FL_INT_INPUT);
  // Has to follow type(), which installs a format of its own and would undo IntegerShownDecimal.
  s->format(row.input == SpinnerInput::Integer ? "%.0f" : "%.*f");
  s->range(row.minimum, row.maximum);
  s->step(row.step);
  s->value(row.initial);
  if (row.action) s->callback(row.action);
  if (row.tooltip) s->tooltip(row.tooltip);
  if (row.global) *row.global = s;
  return s;
}

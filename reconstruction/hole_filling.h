// Hole filling: closes the holes of the current mesh up to a given size with VTK's hole
// filler (after the exact clean pass) and installs the filled mesh as a new model, with
// its vertex colours when the model had colours. Reads and replaces the global model.
#pragma once

enum class FillHolesOutcome {
  NoModel,  // nothing to fill (no message)
  Failed,   // the result was too small: "Error" box, model kept
  Error,    // a standard exception was caught and reported
  Filled,   // the model is now the cleaned and filled mesh (also when no hole was small enough)
};

constexpr const char* kNoHoleFilledText = "KELMAR v1.8.0 could not fill any hole.";

// holeSize: the radius of the largest hole's bounding sphere that is still closed.
FillHolesOutcome fillHoles(double holeSize);

// Questions to the user and their checks: the typed positive number, the refusal while
// scanning runs, an information box with a value.
#pragma once

#include <optional>
#include <string>

// Accepts a typed number: digits with points. Null (a cancelled prompt) is rejected
// silently; an empty text, a sign, a blank, an exponent or a text that is not one
// number is rejected with "Why don't you insert a positive numerical number?".
bool isPositiveNumber(const char* text);
// While real-time scanning runs: says "Stop scanning first ..." (caption "Warning",
// information icon) and returns true, so the command stops.
bool refuseWhileScanning();
// The typed answer as a number when isPositiveNumber accepts it (else its message and
// nothing).
std::optional<double> readPositiveNumber(const std::string& answer);
// Asks a question and returns the typed positive number, or the fallback when the
// prompt is cancelled or the answer is rejected (after its message).
double askPositiveNumber(const std::string& question, const std::string& defaultText, double fallback);
// The same without a fallback: nothing when the prompt is cancelled or the answer is
// rejected (after its message).
std::optional<double> askPositiveNumberOrNothing(const std::string& question, const std::string& defaultText);
void showInformationValue(const std::string& text, double value);

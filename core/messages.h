// Shared user-interface services: the numbered allocation-error messages and the fatal
// exit after them, the message for failures caught in long operations, the check of a
// typed number, the progress bar protocol, the shared file chooser, the window title,
// an information box with a value, a word splitter and a sleep helper.
#pragma once

#include <optional>
#include <string>
#include <vector>

extern const char* const kAllocErrorText;  // "Your computer RAM memory is not enough ..."
extern int gLastProgressPercent;
extern int gChooserFilterIndex;

// Shows "Memory Allocation Error - #<number>" with the allocation text (error icon).
void showAllocationError(int number);
// The same, then a one-second pause and the fatal exit.
[[noreturn]] void fatalAllocationError(int number);

void exitIfAllocFailed0(const void* p);
void exitIfAllocFailed1(const void* p);
void exitIfAllocFailed2(const void* p);
void exitIfTexCoordsMissing();
[[noreturn]] void exitWithAllocError4();
void exitIfAllocFailed6(const void* p);
bool warnIfAllocFailed6(const void* p);
bool warnIfAllocFailed1(const void* p);
bool reportAllocError1();
void reportProcessingError(int fatal);
[[noreturn]] void exitWithMemoryError();

// Ends the program: resets the scene, releases the scanning resources, status "Closing...",
// and exits with the code (0 for a normal exit, non-zero after a fatal error).
[[noreturn]] void closeApplication(int exitCode);
constexpr int kFatalExitCode = 1;

// Accepts a typed number: digits with points. Null (a cancelled prompt) is rejected
// silently; an empty text, a sign, a blank, an exponent or a text that is not one
// number is rejected with "Why don't you insert a positive numerical number?".
bool isPositiveNumber(const char* text);
// While real-time scanning runs: says "Stop scanning first ..." (caption "Warning",
// information icon) and returns true, so the command stops.
bool refuseWhileScanning();
// Asks a question and returns the typed positive number, or the fallback when the
// prompt is cancelled or the answer is rejected (after its message).
double askPositiveNumber(const std::string& question, const std::string& defaultText, double fallback);
// The same without a fallback: nothing when the prompt is cancelled or the answer is
// rejected (after its message).
std::optional<double> askPositiveNumberOrNothing(const std::string& question, const std::string& defaultText);

void beginProgress();
void updateProgress(long long index, long long total);
// Shows the fraction done (0 .. 1) as a percentage when the percentage changed.
void showProgressFraction(double fraction);
void endProgress();
// The step updateProgress uses for a total: total / 4 above 10,000 items, else 2,000.
long long progressStep(long long total);

// Shows the file chooser for several files; returns how many were chosen (0 = cancelled).
// The filter is in the toolkit's form ("Name\t*.ext\n...").
int chooseFiles(const std::string& filter, const std::string& title);
// Path number i of the last choice, counted from 1; empty when out of range.
std::string chosenFile(int i);

void setWindowTitleSuffix(const std::string& suffix);
// The title the main window carries now (also kept while no window exists).
const std::string& currentWindowTitle();
void showInformationValue(const std::string& text, double value);
std::vector<std::string> splitWords(const std::string& text);
void sleepSeconds(double seconds);

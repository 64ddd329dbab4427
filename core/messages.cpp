// Messages, progress and file choosers shared by every command.
#include "core/messages.h"

#include "core/app_state.h"
#include "core/command_gate.h"
#include "core/console.h"
#include "core/window_state.h"
#include "core/mesh_model.h"
#include "core/refusal_caption.h"
#include "platform/platform.h"
#include "platform/save_signals.h"
#include "platform/window_thread.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>
#include <FL/gl.h>
#include <GL/glx.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

const char* const kAllocErrorText = "Your computer RAM memory is not enough to process this operation.";
int gLastProgressPercent = 0;
int gChooserFilterIndex = 0;

namespace {
const char* const kClosingAfterSaveText =
    "The program ends once the save has ended. Close its window again to end it now.";
// Raised by saveWhileWindowAnswers around each save. While it is above zero, closeWaitsForSave
// holds a close back; at zero the caller closes by itself.
int gSavesBesideWindow = 0;                 // saves running beside the window, nested
// Empty when no close is waiting. closeWaitsForSave fills it and the outermost
// saveWhileWindowAnswers runs it.
std::function<void()> gCloseAfterSave;      // the program's close, asked for during one
std::string gLastChooserFilter;
std::vector<std::string> gChosenFiles;
std::string gWindowTitle = kProgramTitle;
}  // namespace

void showAllocationError(int number) {
  platform::showMessage(allocationErrorCaption(number), kAllocErrorText, platform::MessageIcon::Error);
}

void fatalAllocationError(int number) {
  showAllocationError(number);
  platform::sleepMs(1000);
  closeApplication(kFatalExitCode);
}

// With AllocFailure::Fatal the call does not come back, so false reaches only callers that chose
// to go on without the memory.
bool checkAllocation(const void* p, int number, AllocFailure failure) {
  if (p) return true;
  if (failure == AllocFailure::Fatal) fatalAllocationError(number);
  showAllocationError(number);
  return false;
}

void exitIfTexCoordsMissing() { if (!gTexCoords) fatalAllocationError(3); }
void exitWithAllocError4() { fatalAllocationError(4); }

bool reportAllocError1() {
  showAllocationError(1);
  return false;
}

void reportProcessingError(int fatal) {
  platform::showMessage("Memory Allocation Error - #11",
                        "Something went wrong (might be your computer RAM memory is not enough to process this "
                        "operation).",
                        platform::MessageIcon::Error);
  // The bar is put back before the fatal branch, so callers that go on after the error are not
  // left with a half-filled one.
  endProgress();
  if (fatal) {
    platform::sleepMs(1000);
    closeApplication(kFatalExitCode);
  }
}

void exitWithMemoryError() {
  platform::showMessage("Error", kAllocErrorText, platform::MessageIcon::Error);
  platform::sleepMs(1000);
  closeApplication(kFatalExitCode);
}

bool refuseWhileScanning() {
  if (!gScanningOn) return false;
  platform::showMessage("Warning",
                        "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D "
                        "Scanning->Triangulate Scanned PointCloud.",
                        platform::MessageIcon::Information);
  return true;
}

// Null returns before the message. Other text is scanned to its end, and one message covers every
// reason for refusal.
bool isPositiveNumber(const char* text) {
  if (!text) return false;
  int digits = 0, points = 0;
  bool ok = true;
  for (const char* c = text; *c; ++c) {
    if (*c >= '0' && *c <= '9') {
      ++digits;
    } else if (*c == '.') {
      ++points;
    } else if (*c == '\b') {
      // a backspace left in the text by the input field is ignored
    } else {
      ok = false;
    }
  }
  // "12.5" passes with three digits and one point; "." fails for want of a digit, "1.2.3" for its
  // second point and "-4" for its sign.
  if (!ok || digits == 0 || points > 1) {
    platform::showMessage("Error", "Why don't you insert a positive numerical number?", platform::MessageIcon::Error);
    return false;
  }
  return true;
}

std::optional<double> readPositiveNumber(const std::string& answer) {
  if (!isPositiveNumber(answer.c_str())) return std::nullopt;
  // Digits and one point only: read whole in the classic locale.
  std::string digits;
  // The check lets backspaces through, so they are dropped here or the number would be cut short.
  // They erase nothing: 1, backspace, 2 reads as 12.
  for (char c : answer)
    if (c != '\b') digits += c;
  std::istringstream in(digits);
  // Under a locale with a decimal comma, "1.5" could stop at the point and read as 1.
  in.imbue(std::locale::classic());
  double v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

std::optional<double> askPositiveNumberOrNothing(const std::string& question, const std::string& defaultText) {
  const std::optional<std::string> answer = platform::askText(question, defaultText);
  if (!answer) return std::nullopt;
  return readPositiveNumber(*answer);
}

double askPositiveNumber(const std::string& question, const std::string& defaultText, double fallback) {
  return askPositiveNumberOrNothing(question, defaultText).value_or(fallback);
}

namespace {
bool glContextCurrent() { return glXGetCurrentContext() != nullptr; }
}  // namespace

// A call from another thread is handed to the window thread whole, because the widgets and the
// OpenGL context are used there. showProgressFraction and endProgress do the same.
void beginProgress() {
  if (!platform::onWindowThread()) {
    platform::callOnWindowThread(beginProgress);
    return;
  }
  // OpenGL calls need a current context, and a command may start when there is none.
  if (glContextCurrent()) {
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_COLOR_MATERIAL);
  }
  if (gProgressBar) {
    gProgressBar->copy_label("Waiting...");
    gProgressBar->value(0);
    gProgressBar->labelcolor(FL_WHITE);
  }
  // Starting from 0 means a first report of 0% counts as unchanged, so "Waiting..." stays until 1%
  // is reached.
  gLastProgressPercent = 0;
}

// For 20,000 items the step is 5,000; for 10,000 it is still 2,000.
long long progressStep(long long total) { return total > 10000 ? total / 4 : 2000; }

// Cheap enough for each turn of a loop: with 20,000 items only indexes 0, 5,000, 10,000 and so on
// pass, giving 0%, 25% and 50%. The test of total also guards the division.
void updateProgress(long long index, long long total) {
  long long step = progressStep(total);
  if (step <= 0 || index % step != 0 || total <= 0) return;
  showProgressFraction(static_cast<double>(index) / static_cast<double>(total));
}

void showProgressFraction(double fraction) {
  if (!platform::onWindowThread()) {
    platform::callOnWindowThread([fraction] { showProgressFraction(fraction); });
    return;
  }
  // Rounds to the nearest whole percent: 0.256 becomes 26.1 and is cut to 26.
  int percent = static_cast<int>(fraction * 100.0 + 0.5);
  if (percent == gLastProgressPercent) return;
  gLastProgressPercent = percent;
  if (gProgressBar) {
    char label[16];
    std::snprintf(label, sizeof label, "%d%%", percent);
    gProgressBar->value(static_cast<float>(fraction));
    gProgressBar->copy_label(label);
    // Handles waiting events at once, so callbacks can run inside this call, in the middle of the
    // caller's loop.
    Fl::check();
  }
}

void endProgress() {
  if (!platform::onWindowThread()) {
    platform::callOnWindowThread(endProgress);
    return;
  }
  if (gProgressBar) {
    gProgressBar->value(100);
    gProgressBar->copy_label("");
    gProgressBar->labelcolor(FL_WHITE);
  }
}

namespace {
// The command scope lasts until the work is over. The bar is tested before show is called, since
// the save's sweep uses gProgressBar without a test of its own; with no bar, this callback handles
// no events either.
void runBeside(const std::function<void()>& work, const std::function<void()>& show,
               const std::function<void()>& stop) {
  const CommandScope command;
  platform::runBesideWindow(
      work,
      [&] {
        if (!gProgressBar) return;
        if (show) show();
        Fl::check();  // the window answers while the work runs
      },
      stop);
}
}  // namespace

void runWhileWindowAnswers(const std::function<void()>& work, const std::function<double()>& fraction,
                           const std::function<void()>& stop) {
  // Without a fraction the bar is left as it is, and the callback only lets the window handle its
  // events.
  runBeside(work, fraction ? std::function<void()>([&] { showProgressFraction(fraction()); }) : nullptr, stop);
}

void saveWhileWindowAnswers(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const auto sweep = [&] {
    constexpr double kSweepSeconds = 1.5;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A save has no known length, so the bar fills again every 1.5 seconds: after 2 seconds the
    // remainder is 0.5 and the bar's value 0.33.
    gProgressBar->value(static_cast<float>(std::fmod(seconds, kSweepSeconds) / kSweepSeconds));
    if (std::strcmp(gProgressBar->label() ? gProgressBar->label() : "", "Saving...") != 0)
      gProgressBar->copy_label("Saving...");
  };
  // A save that hangs (a stalled network disk) must not keep the program from ending: its
  // close comes through, and ends it once the save has ended, or at once when asked again.
  {
    const ExitAllowedScope exitAllowed;
    ++gSavesBesideWindow;
    // A destructor does this so that the count falls and the bar is reset even when the work
    // throws.
    struct Cleared {
      ~Cleared() {
        --gSavesBesideWindow;
        endProgress();
      }
    } cleared;
    runBeside(work, sweep, nullptr);
  }
  // A nested save still finds the count above zero and leaves the waiting close to the outer one.
  // The block above has ended by now, so the count is already down.
  if (gSavesBesideWindow == 0 && gCloseAfterSave) {
    platform::closeNoLongerWaits();
    // The function is emptied before it is called, so a save started by the close itself cannot
    // run it a second time.
    std::exchange(gCloseAfterSave, nullptr)();
  }
}

// True means the close was taken over and the caller must not go on with it.
bool closeWaitsForSave(std::function<void()> close) {
  if (gSavesBesideWindow == 0) return false;
  // Closed again, or after another request to end (a signal held a second or more before).
  const bool second = platform::noteCloseWaitingForSaves();
  if (gCloseAfterSave || second) platform::endWithoutWaitingForSaves(true);
  gCloseAfterSave = std::move(close);
  gStatusText = kClosingAfterSaveText;
  consoleLine("%s", kClosingAfterSaveText);
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) w->redraw();
  return true;
}

// The filter picked last is offered again while the same filter text is passed; another text
// starts at the first entry. Only the first 1024 characters are compared.
int chooseFiles(const std::string& filter, const std::string& title) {
  std::string head = filter.substr(0, 1024);
  if (head != gLastChooserFilter) {
    gLastChooserFilter = head;
    gChooserFilterIndex = 0;
  }
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::OpenMulti;
  request.title = title;
  request.filter = filter;
  request.filterIndex = gChooserFilterIndex;
  platform::FileChooserResult result = platform::showFileChooser(request);
  gChooserFilterIndex = result.filterIndex;
  // The click that closed the dialog must not reach the main window.
  Fl::e_state = 0;
  // Cleared before the result is tested, so after a cancelled dialog chosenFile returns empty text
  // instead of an earlier choice.
  gChosenFiles.clear();
  if (!result.ok) return 0;
  gChosenFiles = result.files;
  return static_cast<int>(gChosenFiles.size());
}

std::string chosenFile(int i) {
  if (i < 1 || i > static_cast<int>(gChosenFiles.size())) return std::string();
  return gChosenFiles[static_cast<size_t>(i - 1)];
}

const char* closingAfterSaveNotice() { return gCloseAfterSave ? kClosingAfterSaveText : nullptr; }

void setWindowTitleSuffix(const std::string& suffix) {
  gWindowTitle = std::string(kProgramTitle) + suffix;
  if (gMainWindow) gMainWindow->copy_label(gWindowTitle.c_str());
  if (gMainWindow) gMainWindow->iconlabel(kIconLabel);
}

const std::string& currentWindowTitle() { return gWindowTitle; }

void showInformationValue(const std::string& text, double value) {
  // The text is shown as it is, never used as a format.
  char number[64];
  std::snprintf(number, sizeof number, " %.6f ", value);
  platform::showMessage("Information", text + number, platform::MessageIcon::Information);
}

// Splits at any run of white space, so no empty words arise and a blank text gives an empty list.
std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

void sleepSeconds(double seconds) {
  // Negative values must stop here, as converting them to unsigned is undefined. Parts of a
  // millisecond are cut off.
  if (seconds <= 0) return;
  platform::sleepMs(static_cast<unsigned>(seconds * 1000.0));
}

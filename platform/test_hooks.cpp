// The recording and scripting side of the platform layer's test hooks.
#include "platform/test_state.h"

namespace platform {
namespace detail {
// Keeps one hook state for the whole process, built on the first call to hooks(). Tests script
// answers and read records through the testing functions, while the platform functions consult and
// fill the same object. The lists come back as references, so they show later records and empty
// when the state is reset.
HookState& hooks() {
  static HookState state;
  return state;
}
}  // namespace detail

namespace testing {
void installHooks() {
  // Resets everything, so a script or fake clock must be set after this call.
  detail::hooks() = detail::HookState{};
  detail::hooks().installed = true;
}
void uninstallHooks() { detail::hooks() = detail::HookState{}; }
bool hooksInstalled() { return detail::hooks().installed; }
Script& script() { return detail::hooks().script; }
const std::vector<MessageRecord>& messages() { return detail::hooks().messages; }
const std::vector<std::string>& questions() { return detail::hooks().questions; }
const std::vector<FileChooserRequest>& chooserRequests() { return detail::hooks().chooserRequests; }
// Leaves the script, fake clock, slept total and installed flag as they are.
void clearRecords() {
  detail::hooks().messages.clear();
  detail::hooks().questions.clear();
  detail::hooks().chooserRequests.clear();
  detail::hooks().openedUris.clear();
  detail::hooks().runCommands.clear();
}
const std::vector<std::vector<std::string>>& runCommands() { return detail::hooks().runCommands; }
const std::vector<std::string>& openedUris() { return detail::hooks().openedUris; }
void setFakeClockMs(std::optional<std::uint64_t> nowMs) { detail::hooks().fakeClock = nowMs; }
std::uint64_t sleptMs() { return detail::hooks().slept; }
}  // namespace testing
}  // namespace platform

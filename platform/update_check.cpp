// The update check this build does not make, and web pages opened in the user's browser.
#include "platform/platform.h"
#include "platform/test_state.h"

#include <FL/filename.H>

namespace platform {

const char* const kNoUpdateCheckText =
    "This build of KELMAR checks for no updates: it has no update feed and makes no network "
    "connection.\nNew versions come with your system's packages.";

void checkForUpdatesWithUi() {
  showMessage("Information", kNoUpdateCheckText, MessageIcon::Information);
}

void updateCheckerCleanup() {}

bool openUri(const std::string& uri) {
  if (detail::hooks().installed) {
    detail::hooks().openedUris.push_back(uri);
    return true;
  }
  return fl_open_uri(uri.c_str(), nullptr, 0) != 0;
}

}  // namespace platform

// Settings file and recent files.
#include "core/settings.h"

void loadSettings() {}
void saveSettings() {}
void addRecentFile(const std::string&) {}

// The settings file under the installation root and the ten recent files.
#pragma once

#include <string>

// Reads the settings file and applies every value (missing file: start values).
void loadSettings();
// Writes the settings file (to a temporary file renamed over the old one).
void saveSettings();
// Puts the path first in the recent files (once).
void addRecentFile(const std::string& path);

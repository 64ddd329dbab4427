// The two reference pictures of the Help menu, drawn from the program's own tables: the
// key table with the view's navigation keys (KeyboardShortcuts.png, 800 x 534) and the
// view's mouse bindings (MouseControls.png, 352 x 261). The program tool
// kelmar_help_images writes them into resources/, from where the installation gets them.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// A text of a picture: the box it was drawn in and the table cell (or the whole picture)
// it belongs in.
struct HelpPictureText {
  std::string text;
  cv::Rect drawn, cell;
};

// Each puts what it drew and where into `layout` when one is given.
cv::Mat renderKeyboardShortcutsImage(std::vector<HelpPictureText>* layout = nullptr);
cv::Mat renderMouseControlsImage(std::vector<HelpPictureText>* layout = nullptr);
// Writes both pictures into the folder; false when one could not be written.
bool writeHelpImages(const std::string& folder);

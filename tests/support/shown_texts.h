// The texts a window shows a person (every widget's label and tooltip, in the window and
// its groups), and those among them that name a drive ("C:\...", "D:/...").
#pragma once

#include <FL/Fl_Group.H>
#include <FL/Fl_Widget.H>

#include <regex>
#include <string>
#include <vector>

namespace testsupport {

inline void collectShownTexts(const Fl_Widget* widget, std::vector<std::string>& out) {
  if (!widget) return;
  if (widget->label()) out.emplace_back(widget->label());
  if (widget->tooltip()) out.emplace_back(widget->tooltip());
  if (const Fl_Group* group = const_cast<Fl_Widget*>(widget)->as_group())
    for (int i = 0; i < group->children(); ++i) collectShownTexts(group->child(i), out);
}

inline std::vector<std::string> shownTexts(const Fl_Widget* window) {
  std::vector<std::string> texts;
  collectShownTexts(window, texts);
  return texts;
}

inline std::vector<std::string> textsNamingADrive(const Fl_Widget* window) {
  static const std::regex drive(R"((^|[^A-Za-z])[A-Za-z]:[\\/])");
  std::vector<std::string> found;
  for (const std::string& text : shownTexts(window))
    if (std::regex_search(text, drive)) found.push_back(text);
  return found;
}

}  // namespace testsupport

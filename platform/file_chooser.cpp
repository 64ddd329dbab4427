// File choosers over Fl_Native_File_Chooser, and the translation of Windows filter strings.
#include "platform/platform.h"
#include "platform/test_state.h"

#include <FL/Fl.H>
#include <FL/Fl_File_Icon.H>
#include <FL/Fl_Native_File_Chooser.H>

#include <memory>

namespace platform {

std::string win32FilterToFltk(const std::string& win32Filter) {
  // Split at NULs into name / pattern pairs; an empty entry ends the list.
  std::vector<std::string> parts;
  std::string cur;
  for (char c : win32Filter) {
    if (c == '\0') {
      if (cur.empty()) break;
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string& name = parts[i];
    std::string pattern = parts[i + 1];
    // "*.stl;*.STL" -> "*.{stl,STL}" when every item is "*.ext"; else keep the first item.
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= pattern.size()) {
      size_t semi = pattern.find(';', start);
      std::string item = pattern.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
      if (!item.empty()) items.push_back(item);
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    std::string fl;
    bool allExt = !items.empty();
    for (auto& it : items)
      if (it.size() < 3 || it.compare(0, 2, "*.") != 0) allExt = false;
    if (items.size() > 1 && allExt) {
      fl = "*.{";
      for (size_t k = 0; k < items.size(); ++k) fl += (k ? "," : "") + items[k].substr(2);
      fl += "}";
    } else {
      fl = items.empty() ? "*" : items[0];
    }
    out += name + "\t" + fl + "\n";
  }
  return out;
}

FileChooserResult showFileChooser(const FileChooserRequest& request) {
  if (detail::hooks().installed) {
    detail::hooks().chooserRequests.push_back(request);
    auto& answers = detail::hooks().script.chooserAnswers;
    if (answers.empty()) return {};
    FileChooserResult r = answers.front();
    answers.erase(answers.begin());
    return r;
  }
  static std::unique_ptr<Fl_Native_File_Chooser> chooser;
  if (!chooser) {
    // The file-type icons are read when a chooser is first needed, not at start.
    Fl_File_Icon::load_system_icons();
    chooser = std::make_unique<Fl_Native_File_Chooser>();
  }
  switch (request.kind) {
    case ChooserKind::OpenSingle: chooser->type(Fl_Native_File_Chooser::BROWSE_FILE); break;
    case ChooserKind::OpenMulti: chooser->type(Fl_Native_File_Chooser::BROWSE_MULTI_FILE); break;
    case ChooserKind::Save:
      chooser->type(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
      chooser->options(Fl_Native_File_Chooser::SAVEAS_CONFIRM);
      break;
  }
  chooser->title(request.title.c_str());
  chooser->filter(request.filter.c_str());
  if (request.filterIndex >= 0 && request.filterIndex < chooser->filters())
    chooser->filter_value(request.filterIndex);
  chooser->preset_file(request.presetFile.empty() ? nullptr : request.presetFile.c_str());
  FileChooserResult result;
  int shown = chooser->show();
  result.filterIndex = chooser->filter_value();
  if (shown == 0) {
    result.ok = true;
    for (int i = 0; i < chooser->count(); ++i) result.files.emplace_back(chooser->filename(i));
  }
  return result;
}

}  // namespace platform

// The notes of several saves for the one box that confirms them all: what each save that
// succeeded leaves the user to know (platform::lastSaveNote(): a hard-linked file replaced,
// whose other names keep the old contents), one line a file, the first few of many.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace platform {

class SaveNotes {
 public:
  // After each file's save (clearLastWriteError() before it).
  void takeLast() {
    const std::string note = lastSaveNote();
    if (!note.empty()) lines_.push_back(note);
  }
  std::string text() const {
    constexpr std::size_t kShown = 4;
    std::string text;
    for (std::size_t i = 0; i < lines_.size() && i < kShown; ++i) text += (i ? "\n" : "") + lines_[i];
    if (lines_.size() > kShown)
      text += "\n... and " + std::to_string(lines_.size() - kShown) + " more files with other names.";
    return text;
  }

 private:
  std::vector<std::string> lines_;
};

// The text of a box that confirms saves, with their notes after a blank line where there are
// any (as withSaveNote gives one save's).
inline std::string withSaveNotes(const std::string& text, const std::string& notes) {
  return notes.empty() ? text : text + "\n\n" + notes;
}

}  // namespace platform

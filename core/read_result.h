// What every reader returns: whether the file became (or joined) the model, the reason
// when it did not, and an optional note for the user (for example a file that was cut
// short but still held something). Readers ask no questions and show no boxes: the
// command that called them does.
#pragma once

#include <string>
#include <utility>

struct ReadResult {
  bool ok = false;
  std::string message;  // why the file was refused (empty on success)
  std::string note;     // something the user should know although it loaded

  static ReadResult success(std::string note = {}) { return {true, {}, std::move(note)}; }
  static ReadResult failure(std::string message) { return {false, std::move(message), {}}; }
  explicit operator bool() const { return ok; }
};

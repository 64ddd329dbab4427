// Message boxes and one-line prompts over FLTK's common dialogs, with the test hooks.
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "platform/test_state.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/Fl_Box.H>

namespace platform {

namespace {
const char* iconLabel(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return "X";
    case MessageIcon::Exclamation: return "!";
    case MessageIcon::Question: return "?";
    case MessageIcon::Information: return "i";
    case MessageIcon::None: break;
  }
  return "";
}
}  // namespace

MessageAnswer showMessage(const std::string& caption, const std::string& rawText, MessageIcon icon,
                          MessageButtons buttons) {
  // Reasons from libraries (and names of files) may hold control bytes or bytes of no
  // UTF-8 character; the box shows them written out.
  const std::string text = shownBytes(rawText, ShownBytes::BoxText);
  MessageRecord record{caption, text, icon, buttons, MessageAnswer::Ok};
  if (detail::hooks().installed) {
    auto& answers = detail::hooks().script.messageAnswers;
    if (!answers.empty()) {
      record.answer = answers.front();
      answers.erase(answers.begin());
    } else {
      record.answer = buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Yes;
    }
    detail::hooks().messages.push_back(record);
    return record.answer;
  }
  fl_message_title(caption.c_str());
  if (Fl_Widget* w = fl_message_icon()) w->label(iconLabel(icon));
  if (buttons == MessageButtons::YesNoCancel) {
    // Escape and closing the box give button 0.
    int pick = fl_choice("%s", "Cancel", "No", "Yes", text.c_str());
    return pick == 2 ? MessageAnswer::Yes : pick == 1 ? MessageAnswer::No : MessageAnswer::Cancel;
  }
  if (buttons == MessageButtons::YesNo) {
    // fl_choice returns the index of the button: 0 = "No", 1 = "Yes".
    int pick = fl_choice("%s", "No", "Yes", nullptr, text.c_str());
    return pick == 1 ? MessageAnswer::Yes : MessageAnswer::No;
  }
  fl_message("%s", text.c_str());
  return MessageAnswer::Ok;
}

std::optional<std::string> askText(const std::string& question, const std::string& defaultText) {
  if (detail::hooks().installed) {
    detail::hooks().questions.push_back(question);
    auto& answers = detail::hooks().script.textAnswers;
    if (answers.empty()) return defaultText;
    std::optional<std::string> a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  fl_message_title("Input");
  const char* r = fl_input("%s", defaultText.c_str(), question.c_str());
  if (!r) return std::nullopt;
  return std::string(r);
}

}  // namespace platform

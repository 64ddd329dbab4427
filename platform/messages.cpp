// Message boxes and one-line prompts over FLTK's common dialogs, with the test hooks. A box
// is laid out to fit the screen its owner window is on (at most two thirds of its width and
// height: long lines wrapped, a text too tall cut) and centred on that window, not opened
// under the mouse.
#include "platform/box_font.h"
#include "platform/box_text.h"
#include "platform/list_message.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "platform/test_state.h"
#include "platform/window_thread.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <functional>

namespace platform {

namespace {

Fl_Window* gOwner = nullptr;

struct Area {
  int x = 0, y = 0, w = 0, h = 0;
};
Area gTestScreen;  // w == 0: the real screen
testing::MessageObserver gObserver = nullptr;

// The layout of FLTK's common dialog: the text starts right of a 50-pixel icon and its
// margins (90 pixels of the box's width are not text), and below it stand the buttons.
constexpr int kBoxWidthBesideText = 90;
constexpr int kTextPadding = 10;  // added to the measured text on each axis
constexpr int kBoxHeightBesideText = 30;
constexpr int kLeastTextWidth = 340;
constexpr int kLeastTextHeight = 30;
constexpr int kLeastButtonHeight = 25;
constexpr int kInputHeight = 25;
// Kept free on a line for the toolkit's own measure of the whole line (kerning), which may
// differ a little from the sum of its pieces.
constexpr int kWidthSlack = 8;

const char* iconLabel(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return "X";
    case MessageIcon::Exclamation: return "!";
    case MessageIcon::Question: return "?";
    case MessageIcon::Information: return "i";
    default: break;  // MessageIcon::None (X11's headers make "None" a macro)
  }
  return "";
}

Fl_Font messageFont() { return fl_message_font_; }
Fl_Fontsize messageSize() { return fl_message_size_ == -1 ? FL_NORMAL_SIZE : fl_message_size_; }

bool ownerShown() { return gOwner && gOwner->shown() && gOwner->visible(); }

// The work area of the screen the boxes go on: the owner's, else the one under the mouse.
Area boxScreen() {
  if (gTestScreen.w > 0) return gTestScreen;
  Area s;
  if (ownerShown())
    Fl::screen_work_area(s.x, s.y, s.w, s.h, gOwner->x() + gOwner->w() / 2, gOwner->y() + gOwner->h() / 2);
  else
    Fl::screen_work_area(s.x, s.y, s.w, s.h);
  return s;
}

// The most a box may take of the screen.
Area largestBox(const Area& screen) { return {0, 0, screen.w * 2 / 3, screen.h * 2 / 3}; }

int buttonHeight() {
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  return std::max(kLeastButtonHeight, fl_height() + kTextPadding);
}

// The room a box's text has on this screen, and the font set to measure it. Needs the
// display open.
BoxTextLimits boxTextLimits(bool withInput) {
  const Area most = largestBox(boxScreen());
  const int buttons = buttonHeight();
  fl_font(messageFont(), messageSize());
  BoxTextLimits limits;
  limits.width = most.w - kBoxWidthBesideText - kTextPadding - kWidthSlack;
  const int textHeight = most.h - kBoxHeightBesideText - buttons - kTextPadding - (withInput ? kInputHeight : 0);
  limits.lines = std::max(1, textHeight / std::max(1, fl_height()));
  return limits;
}

double measuredWidth(std::string_view piece) { return fl_width(piece.data(), static_cast<int>(piece.size())); }

// The text as the box shows it on this screen. Needs the display open.
std::string laidOutText(const std::string& text, bool withInput) {
  const BoxTextLimits limits = boxTextLimits(withInput);
  return fitBoxText(text, measuredWidth, limits);
}

// The size FLTK's common dialog gives itself for the text (it measures the text the same
// way, then adds its icon, margins and buttons).
Area dialogSize(const std::string& shown, bool withInput) {
  const int buttons = buttonHeight();
  fl_font(messageFont(), messageSize());
  int w = 0, h = 0;
  fl_measure(shown.c_str(), w, h);
  w = std::max(w + kTextPadding, kLeastTextWidth);
  h = std::max(h + kTextPadding, kLeastTextHeight) + (withInput ? kInputHeight : 0);
  return {0, 0, w + kBoxWidthBesideText - kTextPadding, h + kBoxHeightBesideText + buttons};
}

// Puts the dialog over the middle of the owner window (of the screen when there is none),
// wholly on the screen.
void placeDialog(const std::string& shown, bool withInput) {
  fl_message_hotspot(0);
  Fl_Widget* icon = fl_message_icon();
  Fl_Window* dialog = icon ? icon->window() : nullptr;
  if (!dialog) return;
  const Area screen = boxScreen();
  const Area size = dialogSize(shown, withInput);
  const int cx = ownerShown() ? gOwner->x() + gOwner->w() / 2 : screen.x + screen.w / 2;
  const int cy = ownerShown() ? gOwner->y() + gOwner->h() / 2 : screen.y + screen.h / 2;
  const int x = std::max(screen.x, std::min(cx - size.w / 2, screen.x + screen.w - size.w));
  const int y = std::max(screen.y, std::min(cy - size.h / 2, screen.y + screen.h - size.h));
  dialog->position(x, y);
}

// Gives the prompt's entry the keyboard focus once the prompt is up, its default selected so
// that what is typed replaces it. Shown away from the pointer, the prompt gets no focus
// event where no window manager hands a new window the focus, and the toolkit may then hold
// no focus in it: typed keys would reach no entry.
Fl_Window* gPrompt = nullptr;
void focusPromptEntry(void*) {
  if (!gPrompt || Fl::modal() != gPrompt) return;
  Fl::remove_check(focusPromptEntry);
  for (int i = 0; i < gPrompt->children(); ++i) {
    auto* entry = dynamic_cast<Fl_Input*>(gPrompt->child(i));
    if (entry && entry->visible()) {
      if (Fl::focus() != entry) entry->take_focus();
      entry->position(entry->size(), 0);
      return;
    }
  }
}

}  // namespace

void setMessageBoxOwner(Fl_Window* window) { gOwner = window; }

namespace testing {
void setMessageScreen(int x, int y, int w, int h) { gTestScreen = {x, y, w, h}; }
void setMessageObserver(MessageObserver observer) { gObserver = observer; }
}  // namespace testing

namespace {

// What the box shows, as the toolkit is handed it: the toolkit reads "@" in a label as the
// start of a symbol and "@@" as an "@", so every "@" of the text is doubled here, at the
// one place the texts reach its labels (the text is measured and laid out before).
std::string toolkitLabel(const std::string& shown) {
  std::string label;
  label.reserve(shown.size() + 8);
  for (char c : shown) {
    label += c;
    if (c == '@') label += '@';
  }
  return label;
}

// While a box is up, its text's font: the toolkit's message font, or one of the system's
// that has the characters of the text that font lacks.
class BoxFont {
 public:
  explicit BoxFont(std::string_view text) : saved_(fl_message_font_) { fl_message_font_ = boxFontFor(text, saved_); }
  ~BoxFont() { fl_message_font_ = saved_; }
  BoxFont(const BoxFont&) = delete;
  BoxFont& operator=(const BoxFont&) = delete;

 private:
  Fl_Font saved_;
};

MessageAnswer unanswered(MessageButtons buttons) {
  return buttons == MessageButtons::YesNoCancel ? MessageAnswer::Cancel
         : buttons == MessageButtons::YesNo     ? MessageAnswer::No
                                                : MessageAnswer::Ok;
}

// While it lives, the box on the screen is closed once `closeNow` answers true.
class ClosedWhen {
 public:
  explicit ClosedWhen(const std::function<bool()>* closeNow) : closeNow_(closeNow) {
    if (closeNow_) Fl::add_timeout(kEvery, check, this);
  }
  ~ClosedWhen() {
    if (closeNow_) Fl::remove_timeout(check, this);
  }
  ClosedWhen(const ClosedWhen&) = delete;
  ClosedWhen& operator=(const ClosedWhen&) = delete;
  bool closed() const { return closed_; }

 private:
  static constexpr double kEvery = 0.05;
  static void check(void* data) {
    auto* self = static_cast<ClosedWhen*>(data);
    Fl_Window* box = fl_message_icon() ? fl_message_icon()->window() : nullptr;
    if (box && box->shown() && (*self->closeNow_)()) {
      self->closed_ = true;
      box->hide();
      return;
    }
    Fl::repeat_timeout(kEvery, check, data);
  }
  const std::function<bool()>* closeNow_;
  bool closed_ = false;
};

// Shows a box whose text (made fit to show) is laid out by `layOut` for the screen; with
// `closeNow`, closed unanswered once it answers true.
MessageAnswer showLaidOut(const std::string& caption, const std::string& text,
                          const std::function<std::string()>& layOut, MessageIcon icon, MessageButtons buttons,
                          const std::function<bool()>* closeNow = nullptr) {
  if (closeNow && (*closeNow)()) return unanswered(buttons);
  const bool real = !detail::hooks().installed;
  if (real) fl_open_display();
  const BoxFont font(text);
  MessageRecord record{caption, text, icon, buttons, MessageAnswer::Ok, std::string()};
  // The hooks lay the text out as the box would where there is a display to measure it on.
  record.shown = real || fl_display ? layOut() : text;
  if (!real) {
    auto& answers = detail::hooks().script.messageAnswers;
    if (!answers.empty()) {
      record.answer = answers.front();
      answers.erase(answers.begin());
    } else {
      record.answer = buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Yes;
    }
    detail::hooks().messages.push_back(record);
    if (gObserver) gObserver(record);
    // The observer stands for the time the box is up.
    if (closeNow && (*closeNow)()) detail::hooks().messages.back().answer = record.answer = unanswered(buttons);
    return record.answer;
  }
  fl_message_title(caption.c_str());
  if (Fl_Widget* w = fl_message_icon()) {
    w->label(iconLabel(icon));
    w->labelcolor(icon == MessageIcon::Error ? FL_RED : FL_BLUE);
  }
  const std::string label = toolkitLabel(record.shown);
  placeDialog(label, false);
  const ClosedWhen closing(closeNow);
  MessageAnswer answer = MessageAnswer::Ok;
  if (buttons == MessageButtons::YesNoCancel) {
    // Escape and closing the box give button 0.
    int pick = fl_choice("%s", "Cancel", "No", "Yes", label.c_str());
    answer = pick == 2 ? MessageAnswer::Yes : pick == 1 ? MessageAnswer::No : MessageAnswer::Cancel;
  } else if (buttons == MessageButtons::YesNo) {
    // fl_choice returns the index of the button: 0 = "No", 1 = "Yes".
    int pick = fl_choice("%s", "No", "Yes", nullptr, label.c_str());
    answer = pick == 1 ? MessageAnswer::Yes : MessageAnswer::No;
  } else {
    fl_message("%s", label.c_str());
  }
  return closing.closed() ? unanswered(buttons) : answer;
}

}  // namespace

MessageAnswer showMessage(const std::string& caption, const std::string& rawText, MessageIcon icon,
                          MessageButtons buttons) {
  return showMessageClosedWhen({}, caption, rawText, icon, buttons);
}

MessageAnswer showMessageClosedWhen(const std::function<bool()>& closeNow, const std::string& caption,
                                    const std::string& rawText, MessageIcon icon, MessageButtons buttons) {
  if (!onWindowThread()) {
    MessageAnswer answer = MessageAnswer::Cancel;
    callOnWindowThread([&] { answer = showMessageClosedWhen(closeNow, caption, rawText, icon, buttons); });
    return answer;
  }
  // Reasons from libraries (and names of files) may hold control bytes or bytes of no
  // UTF-8 character; the box shows them written out.
  const std::string text = shownBytes(rawText, ShownBytes::BoxText);
  return showLaidOut(
      caption, text, [&] { return laidOutText(text, false); }, icon, buttons, closeNow ? &closeNow : nullptr);
}

MessageAnswer showListMessage(const std::string& caption, const std::string& head,
                              const std::vector<std::string>& entries, const EntryNoun& noun, MessageIcon icon) {
  if (!onWindowThread()) {
    MessageAnswer answer = MessageAnswer::Cancel;
    callOnWindowThread([&] { answer = showListMessage(caption, head, entries, noun, icon); });
    return answer;
  }
  const std::string shownHead = shownBytes(head, ShownBytes::BoxText);
  std::vector<std::string> shownEntries;
  shownEntries.reserve(entries.size());
  std::string text = shownHead;
  for (const std::string& entry : entries) {
    shownEntries.push_back(shownBytes(entry, ShownBytes::BoxText));
    text += "\n\n" + shownEntries.back();
  }
  return showLaidOut(
      caption, text,
      [&] {
        const BoxTextLimits limits = boxTextLimits(false);
        return fitBoxEntries(shownHead, shownEntries, noun, measuredWidth, limits);
      },
      icon, MessageButtons::Ok);
}

std::optional<std::string> askText(const std::string& question, const std::string& defaultText) {
  if (!onWindowThread()) {
    std::optional<std::string> answer;
    callOnWindowThread([&] { answer = askText(question, defaultText); });
    return answer;
  }
  if (detail::hooks().installed) {
    detail::hooks().questions.push_back(question);
    auto& answers = detail::hooks().script.textAnswers;
    if (answers.empty()) return defaultText;
    std::optional<std::string> a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  fl_open_display();
  fl_message_title("Input");
  if (Fl_Widget* w = fl_message_icon()) {
    w->label(iconLabel(MessageIcon::Question));
    w->labelcolor(FL_BLUE);
  }
  const std::string shownQuestion = shownBytes(question, ShownBytes::BoxText);
  const BoxFont font(shownQuestion + defaultText);
  const std::string label = toolkitLabel(laidOutText(shownQuestion, true));
  placeDialog(label, true);
  gPrompt = fl_message_icon() ? fl_message_icon()->window() : nullptr;
  Fl::add_check(focusPromptEntry);
  const char* r = fl_input("%s", defaultText.c_str(), label.c_str());
  Fl::remove_check(focusPromptEntry);
  gPrompt = nullptr;
  if (!r) return std::nullopt;
  return std::string(r);
}

}  // namespace platform

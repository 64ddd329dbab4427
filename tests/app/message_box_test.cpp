// Message boxes as the toolkit shows them on the test's X server: a box fits the screen
// with its buttons on it, whatever the text (a link text of thousands of bytes, a list of
// hundreds of lines, long paths), and stands over the middle of the main window. Each box
// is looked at while it is up, from a timer, and then closed as its close button does.
#define FL_INTERNALS  // Fl_X: whether the box has had its first expose event
#include "app/main_window.h"
#include "core/window_state.h"
#include "formats/export_dispatch.h"
#include "formats/import_commands.h"
#include "platform/platform.h"
#include "tests/support/child_limits.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool holds(const Rect& r) const { return r.x >= x && r.y >= y && r.x + r.w <= x + w && r.y + r.h <= y + h; }
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.w << "x" << r.h << " at (" << r.x << ", " << r.y << ")";
}

// Where the window is on the screen, as the X server has it.
Rect onScreen(Fl_Window* window) {
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(fl_display, fl_xid(window), RootWindow(fl_display, fl_screen), 0, 0, &x, &y, &child);
  XWindowAttributes a;
  XGetWindowAttributes(fl_display, fl_xid(window), &a);
  return {x, y, a.width, a.height};
}

// What the last box looked like while it was up.
struct BoxLook {
  bool seen = false;
  Rect box;
  std::vector<Rect> buttons;  // the visible buttons, on the screen
  std::string text;           // the text it shows
  Fl_Font font = FL_HELVETICA;  // the font it shows the text in
};
BoxLook gLook;
Clock::time_point gGiveUp;

void lookAtTheBoxAndClose(void*) {
  Fl_Window* box = Fl::modal();
  Fl_X* shown = box && box->shown() ? Fl_X::i(box) : nullptr;
  if (!shown || shown->wait_for_expose) {
    if (Clock::now() < gGiveUp)
      Fl::repeat_timeout(0.02, lookAtTheBoxAndClose);
    else if (box)
      box->do_callback();  // not on screen in time: closed unseen, the test fails
    return;
  }
  XSync(fl_display, False);
  gLook.box = onScreen(box);
  for (int i = 0; i < box->children(); ++i) {
    Fl_Widget* child = box->child(i);
    if (!child->visible()) continue;
    if (dynamic_cast<Fl_Button*>(child))
      gLook.buttons.push_back({gLook.box.x + child->x(), gLook.box.y + child->y(), child->w(), child->h()});
    else if (child->label() && std::string(child->label()).size() > gLook.text.size()) {
      gLook.text = child->label();  // the text, not the icon's letter
      gLook.font = child->labelfont();
    }
  }
  gLook.seen = true;
  box->do_callback();  // as the window's close button
}

// Shows the box for real and looks at it while it is up.
BoxLook showAndLook(const std::string& text, platform::MessageButtons buttons = platform::MessageButtons::Ok) {
  gLook = BoxLook();
  gGiveUp = Clock::now() + std::chrono::seconds(static_cast<int>(testsupport::kWaitSeconds));
  Fl::add_timeout(0.02, lookAtTheBoxAndClose);
  platform::showMessage("Error", text, platform::MessageIcon::Error, buttons);
  Fl::remove_timeout(lookAtTheBoxAndClose);
  return gLook;
}

Rect mainWindowOnScreen() { return onScreen(gMainWindow); }

class MessageBoxTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    testsupport::ensureMainWindow();
    platform::testing::uninstallHooks();  // the real boxes
  }
  void TearDown() override {
    platform::testing::setMessageScreen(0, 0, 0, 0);
    restoreDefaultWindowSize();
    testsupport::ModelTest::TearDown();
  }
};

std::string letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

std::string longPath(const std::string& leaf) {
  return "/home/a-user-with-a-long-name/projects/customer-scans-2026/turbine-housing/second-session/raw-captures/"
         "aligned-and-merged/" +
         leaf;
}

TEST_F(MessageBoxTest, ABoxFitsTheScreenWithItsButtonsOnIt) {
  std::string list;
  for (int i = 1; i <= 200; ++i) list += "object_" + std::to_string(i) + ".ply: the file cannot be written.\n";
  const struct {
    const char* name;
    std::string text;
    platform::MessageButtons buttons;
    const char* cutSays;  // what the box says it left out; null: nothing is left out
  } texts[] = {
      {"a link text of 3,000 bytes",
       "File is not saved.\n/tmp/shared/model.ply is a link that another user made; it "
       "points to " +
           letters(3000) + ".",
       platform::MessageButtons::Ok, "characters not shown"},
      {"200 lines", "These objects could not be exported:\n\n" + list, platform::MessageButtons::Ok,
       "lines not shown"},
      {"ordinary long paths",
       "File is not saved.\n" + longPath("model.ply") + " leads to " + longPath("current/model.ply") +
           ", a link that another user made in a folder that all users share; it is not "
           "followed, and nothing was written.",
       platform::MessageButtons::Ok, nullptr},
      {"a question naming a long path", "Do you want to replace " + longPath("model-with-colours.ply") + "?",
       platform::MessageButtons::YesNoCancel, nullptr},
  };
  Rect display;
  Fl::screen_work_area(display.x, display.y, display.w, display.h, mainWindowOnScreen().x, mainWindowOnScreen().y);
  const struct {
    const char* name;
    Rect screen;  // w == 0: this display's own
  } screens[] = {{"a 1024 x 768 screen", {0, 0, 1024, 768}}, {"this display's screen", {}}};
  for (const auto& s : screens) {
    const Rect screen = s.screen.w ? s.screen : display;
    platform::testing::setMessageScreen(s.screen.x, s.screen.y, s.screen.w, s.screen.h);
    for (const auto& t : texts) {
      SCOPED_TRACE(std::string(t.name) + " on " + s.name);
      const BoxLook look = showAndLook(t.text, t.buttons);
      ASSERT_TRUE(look.seen) << "the box was not on screen within " << testsupport::kWaitSeconds << " s";
      std::cout << "[ box      ] " << t.name << " on " << s.name << " " << screen << ": " << look.box << "\n";
      EXPECT_TRUE(screen.holds(look.box)) << look.box << " on " << screen;
      EXPECT_LE(look.box.w, screen.w * 2 / 3);
      EXPECT_LE(look.box.h, screen.h * 2 / 3);
      EXPECT_EQ(look.buttons.size(), t.buttons == platform::MessageButtons::YesNoCancel ? 3u : 1u);
      for (const Rect& button : look.buttons) EXPECT_TRUE(screen.holds(button)) << "button " << button;
      if (t.cutSays)
        EXPECT_NE(look.text.find(t.cutSays), std::string::npos) << look.text;
      else
        EXPECT_EQ(look.text.find("not shown"), std::string::npos) << look.text;
    }
  }
}

TEST_F(MessageBoxTest, ABoxStandsOverTheMiddleOfTheMainWindow) {
  const struct {
    const char* name;
    int x, y;
  } places[] = {{"top left", 30, 40}, {"bottom right", 520, 460}, {"middle", 280, 230}};
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    gMainWindow->resize(place.x, place.y, 700, 500);
    ASSERT_TRUE(testsupport::waitFor("the main window at its new place", [&] {
      XSync(fl_display, False);
      Fl::check();
      const Rect r = mainWindowOnScreen();
      return r.x == place.x && r.y == place.y && r.w == 700 && r.h == 500;
    }));
    const Rect window = mainWindowOnScreen();
    const BoxLook look = showAndLook("The model could not be read.\nThe file holds no facet.");
    ASSERT_TRUE(look.seen);
    std::cout << "[ box      ] over the main window " << window << ": " << look.box << "\n";
    EXPECT_NEAR(look.box.x + look.box.w / 2, window.x + window.w / 2, 2) << look.box;
    EXPECT_NEAR(look.box.y + look.box.h / 2, window.y + window.h / 2, 2) << look.box;
  }
}

// What the hooks record is what the box would show: on a display, the text as laid out for
// the screen.
TEST_F(MessageBoxTest, TheHooksRecordTheTextAsTheBoxLaysItOut) {
  platform::testing::installHooks();
  platform::testing::setMessageScreen(0, 0, 1024, 768);
  const std::string text = "File is not saved.\n" + longPath("model.ply") + " could not be replaced.";
  platform::showMessage("Error", text, platform::MessageIcon::Error);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  const platform::MessageRecord& record = platform::testing::messages()[0];
  EXPECT_EQ(record.text, text);
  EXPECT_NE(record.shown, text);
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  int w = 0, h = 0;
  fl_measure(record.shown.c_str(), w, h);
  EXPECT_LE(w, 1024 * 2 / 3);
  // Nothing is left out: only line breaks were put in (for some of the spaces).
  const auto squeezed = [](std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n'; }), s.end());
    return s;
  };
  EXPECT_EQ(squeezed(record.shown), squeezed(text));
}

// Every box a command shows while it runs, each looked at while it is up and closed as its
// close button does.
std::vector<BoxLook> gLooks;
void lookAtEachBox(void*) {
  Fl_Window* box = Fl::modal();
  Fl_X* shown = box && box->shown() ? Fl_X::i(box) : nullptr;
  if (shown && !shown->wait_for_expose) {
    gLook = BoxLook();
    lookAtTheBoxAndClose(nullptr);
    gLooks.push_back(gLook);
  }
  Fl::repeat_timeout(0.02, lookAtEachBox);
}

std::vector<BoxLook> boxesOf(const std::function<void()>& command) {
  gLooks.clear();
  gGiveUp = Clock::now() + std::chrono::seconds(static_cast<int>(testsupport::kWaitSeconds));
  Fl::add_timeout(0.02, lookAtEachBox);
  command();
  Fl::remove_timeout(lookAtEachBox);
  return gLooks;
}

// The text as the toolkit draws a label: "@@" is one "@"; a single "@" starts a symbol,
// which is drawn in place of the rest of its word (nullopt: the label has one).
std::optional<std::string> drawnLabel(const std::string& label) {
  std::string drawn;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '@') {
      drawn += label[i];
    } else if (i + 1 < label.size() && label[i + 1] == '@') {
      drawn += '@';
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return drawn;
}

// An "@" in a name is shown as itself in a read refusal, a read refusal of a pipe in a
// user@host folder and a save refusal: the toolkit reads "@" in a label as the start of a
// symbol, so a box that handed it the name raw showed "File: model" and lost the rest.
TEST_F(MessageBoxTest, AnAtSignInANameIsShownAsItself) {
  const std::string dir = testsupport::tempDir() + "/user@host";
  std::filesystem::create_directories(dir);
  const std::string damaged = dir + "/model@2x.ply";
  std::ofstream(damaged)
      << "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "end_header\n0 0 0\n";
  const std::string pipe = dir + "/scan@pipe.ply";
  ::unlink(pipe.c_str());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string exportPipe = dir + "/scan@home.ply";
  ::unlink(exportPipe.c_str());
  ASSERT_EQ(::mkfifo(exportPipe.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::function<void()> command;
    std::vector<std::string> shows;  // what the last box shows, each whole
  } cases[] = {
      {"a damaged model@2x.ply", [&] { loadMeshFile(damaged.c_str(), true); }, {"File: model@2x.ply"}},
      {"a pipe in a user@host folder",
       [&] { loadMeshFile(pipe.c_str(), true); },
       {"File: scan@pipe.ply", "user@host/scan@pipe.ply is a pipe, not a file"}},
      {"an export onto scan@home.ply",
       [&] {
         testsupport::setUnitCubeModel();
         const std::vector<ExportRow>& rows = exportTable();
         for (int row = 0; row < static_cast<int>(rows.size()); ++row)
           if (std::string(rows[static_cast<std::size_t>(row)].extension) == ".stl") exportWithRow(row, exportPipe);
       },
       {"File is not saved.", "user@host/scan@home.ply is a pipe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BoxLook> looks = boxesOf(c.command);
    ASSERT_FALSE(looks.empty());
    const BoxLook& look = looks.back();
    ASSERT_TRUE(look.seen);
    const std::optional<std::string> drawn = drawnLabel(look.text);
    ASSERT_TRUE(drawn) << "a symbol in the label: " << look.text;
    // Compared without line breaks or spaces: the box wraps long lines at a space, and a
    // long path after a slash (how long depends on the temporary folder's name).
    const auto unwrapped = [](std::string text) {
      text.erase(std::remove_if(text.begin(), text.end(), [](char ch) { return ch == '\n' || ch == ' '; }), text.end());
      return text;
    };
    const std::string joined = unwrapped(*drawn);
    for (const std::string& part : c.shows)
      EXPECT_NE(joined.find(unwrapped(part)), std::string::npos) << part << " in " << *drawn;
    // The toolkit measures the label as it draws it: every character is there.
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    int labelW = 0, labelH = 0, textW = 0, textH = 0;
    fl_measure(look.text.c_str(), labelW, labelH, 1);
    fl_measure(drawn->c_str(), textW, textH, 0);
    EXPECT_EQ(labelW, textW) << look.text;
  }
  ::unlink(pipe.c_str());
  ::unlink(exportPipe.c_str());
}

// What the prompt looked like when a key was typed into it.
struct PromptLook {
  bool seen = false;
  bool allSelected = false;
};
PromptLook gPromptLook;

// Types "2" into the prompt once it is drawn and its entry has the focus, then presses OK.
void typeTwoAndAccept(void*) {
  Fl_Window* prompt = Fl::modal();
  Fl_X* shown = prompt && prompt->shown() ? Fl_X::i(prompt) : nullptr;
  Fl_Input* entry = nullptr;
  for (int i = 0; prompt && i < prompt->children(); ++i)
    if (auto* e = dynamic_cast<Fl_Input*>(prompt->child(i)); e && e->visible()) entry = e;
  if (!shown || shown->wait_for_expose || !entry || Fl::focus() != entry) {
    if (Clock::now() < gGiveUp)
      Fl::repeat_timeout(0.02, typeTwoAndAccept);
    else if (prompt)
      prompt->do_callback();  // never ready: cancelled, the test fails
    return;
  }
  gPromptLook.seen = true;
  gPromptLook.allSelected =
      std::min(entry->position(), entry->mark()) == 0 && std::max(entry->position(), entry->mark()) == entry->size();
  // The key as the toolkit hands a typed "2" to the window that has the keyboard.
  Fl::e_keysym = '2';
  Fl::e_text = const_cast<char*>("2");
  Fl::e_length = 1;
  Fl::handle(FL_KEYBOARD, prompt);
  for (int i = 0; i < prompt->children(); ++i)
    if (auto* ok = dynamic_cast<Fl_Return_Button*>(prompt->child(i))) ok->do_callback();
}

// A prompt's default is selected when it comes up, so that what is typed replaces it: with
// "5" offered (CNC > Generate Offset Surface), typing 2 gives "2", not "52".
TEST_F(MessageBoxTest, TypingIntoAPromptReplacesItsDefault) {
  gPromptLook = PromptLook();
  gGiveUp = Clock::now() + std::chrono::seconds(static_cast<int>(testsupport::kWaitSeconds));
  Fl::add_timeout(0.02, typeTwoAndAccept);
  const std::optional<std::string> answer = platform::askText("Offset distance:", "5");
  Fl::remove_timeout(typeTwoAndAccept);
  ASSERT_TRUE(gPromptLook.seen) << "the prompt was not up within " << testsupport::kWaitSeconds << " s";
  EXPECT_TRUE(gPromptLook.allSelected);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "2");
}

// The system's font fontconfig gives for the name (a family, "sans"), or null; the caller
// destroys it.
FcPattern* matchedFont(const std::string& name) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  return font;
}

// Whether the system's font of that family has the character (fontconfig).
bool familyHas(const std::string& family, FcChar32 character) {
  FcPattern* font = matchedFont(family);
  FcCharSet* set = nullptr;
  const bool has = font && FcPatternGetCharSet(font, FC_CHARSET, 0, &set) == FcResultMatch && set &&
                   FcCharSetHasChar(set, character);
  if (font) FcPatternDestroy(font);
  return has;
}

// The file of the system's font that fontconfig gives for the name ("" when none).
std::string fontFileOf(const std::string& name) {
  FcPattern* font = matchedFont(name);
  FcChar8* file = nullptr;
  std::string path;
  if (font && FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch && file)
    path = reinterpret_cast<const char*>(file);
  if (font) FcPatternDestroy(font);
  return path;
}

// The folder of an installed family's font file, "" when no font is of that family.
std::string folderOfFamily(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcObjectSet* files = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* found = FcFontList(nullptr, pattern, files);
  std::string folder;
  FcChar8* file = nullptr;
  if (found && found->nfont > 0 && FcPatternGetString(found->fonts[0], FC_FILE, 0, &file) == FcResultMatch && file)
    folder = std::filesystem::path(reinterpret_cast<const char*>(file)).parent_path().string();
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(files);
  FcPatternDestroy(pattern);
  return folder;
}

// Whether the font draws the two texts differently (at 24 pixels, black on white, read
// back): a font without their characters draws both as the same empty box, or as nothing.
bool drawsApart(Fl_Font font, const char* a, const char* b) {
  constexpr int kSide = 48;
  std::vector<uchar> pixels[2];
  const char* texts[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    Fl_Offscreen image = fl_create_offscreen(kSide, kSide);
    fl_begin_offscreen(image);
    fl_color(FL_WHITE);
    fl_rectf(0, 0, kSide, kSide);
    fl_color(FL_BLACK);
    fl_font(font, 24);
    fl_draw(texts[i], 6, 34);
    uchar* read = fl_read_image(nullptr, 0, 0, kSide, kSide);
    fl_end_offscreen();
    fl_delete_offscreen(image);
    if (!read) return false;
    pixels[i].assign(read, read + kSide * kSide * 3);
    delete[] read;
  }
  return pixels[0] != pixels[1];
}

constexpr FcChar32 kModel = 0x6A21;  // the first character of the name below
const char* const kNamedInChinese = "File data doesn't match or incompatible file.\nFile: \xE6\xA8\xA1\xE5\x9E\x8B.ply";

// A name in Chinese writing is drawn in a font of the system that has its characters (the
// toolkit draws a label in one font, and its usual one has none: empty boxes); a name in
// Latin letters keeps the usual font.
TEST_F(MessageBoxTest, ANameInAnotherWritingIsDrawnInAFontThatHasIt) {
  if (std::getenv("KELMAR_TEST_BOX_FONT_REPORT")) GTEST_SKIP() << "the child runs only its own part";
  if (familyHas(Fl::get_font(FL_HELVETICA) + 1, kModel)) GTEST_SKIP() << "the usual font has the characters";
  FcPattern* anyCjk = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh"));
  FcObjectSet* families = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* found = FcFontList(nullptr, anyCjk, families);
  const bool systemHasOne = found && found->nfont > 0;
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(families);
  FcPatternDestroy(anyCjk);
  if (!systemHasOne) GTEST_SKIP() << "no font of this system has Chinese characters (fonts-wqy-microhei has)";

  const BoxLook latin = showAndLook("File data doesn't match or incompatible file.\nFile: model.ply");
  ASSERT_TRUE(latin.seen);
  EXPECT_EQ(latin.font, FL_HELVETICA);
  const BoxLook chinese = showAndLook(kNamedInChinese);
  ASSERT_TRUE(chinese.seen);
  ASSERT_NE(chinese.font, FL_HELVETICA);
  const std::string family = Fl::get_font(chinese.font) + 1;  // past the toolkit's style letter
  EXPECT_TRUE(familyHas(family, kModel)) << family;
  EXPECT_TRUE(familyHas(family, 'F')) << family << " has no Latin letters for the rest of the text";
  EXPECT_TRUE(drawsApart(chinese.font, "E", "F")) << family << " draws Latin letters as empty boxes";
  // The next box in Latin letters is back in the usual font.
  const BoxLook after = showAndLook("File is not saved.");
  EXPECT_EQ(after.font, FL_HELVETICA);
}

// The child's part of the test below: shows the box named in Chinese and writes what it was
// drawn in to the report file its environment names: the family ("" for the usual font),
// then whether that font draws two Latin letters apart, then two Chinese characters.
TEST_F(MessageBoxTest, ChildShowsABoxNamedInChinese) {
  const char* report = std::getenv("KELMAR_TEST_BOX_FONT_REPORT");
  if (!report) GTEST_SKIP() << "the child's part of TheBoxFontOnMachinesWithOneOrBothFallbackFonts";
  const BoxLook look = showAndLook(kNamedInChinese);
  ASSERT_TRUE(look.seen);
  std::ofstream out(report);
  out << (look.font == FL_HELVETICA ? "" : Fl::get_font(look.font) + 1) << "\n"
      << drawsApart(look.font, "E", "F") << "\n"
      << drawsApart(look.font, "\xE6\xA8\xA1", "\xE5\x9E\x8B") << "\n";
}

// The same box on the machines the two fallback fonts make, each shown to a child run of
// this program through a fontconfig file naming the usual font's folder and theirs: a font
// of Chinese writing alone (fonts-droid-fallback: no Latin letters) would turn the rest of
// the text into empty boxes, so the box keeps the usual font there (the two characters as
// boxes); with a font that has both (fonts-wqy-microhei) it is drawn whole in that one.
TEST_F(MessageBoxTest, TheBoxFontOnMachinesWithOneOrBothFallbackFonts) {
  if (std::getenv("KELMAR_TEST_BOX_FONT_REPORT")) GTEST_SKIP() << "the child runs only its own part";
  const std::string usualFile = fontFileOf(Fl::get_font(FL_HELVETICA) + 1);
  ASSERT_FALSE(usualFile.empty()) << "fontconfig finds no usual font";
  const std::string usual = std::filesystem::path(usualFile).parent_path().string();
  const std::string droid = folderOfFamily("Droid Sans Fallback"), wqy = folderOfFamily("WenQuanYi Micro Hei");
  if (droid.empty() || wqy.empty())
    GTEST_SKIP() << "fonts-droid-fallback and fonts-wqy-microhei are not both installed";
  if (usual == droid || usual == wqy) GTEST_SKIP() << "the usual font shares a folder with a fallback font";
  const struct {
    const char* name;
    std::vector<std::string> folders;
    bool drawnWhole;  // false: the usual font, the Chinese characters as boxes
  } machines[] = {
      {"fonts-droid-fallback alone", {droid}, false},
      {"fonts-wqy-microhei alone", {wqy}, true},
      {"both", {droid, wqy}, true},
  };
  const std::string home = testsupport::tempDir();
  for (const auto& machine : machines) {
    SCOPED_TRACE(machine.name);
    const std::string config = home + "/fonts.conf", report = home + "/report.txt";
    {
      std::ofstream out(config);
      out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
          << "  <dir>" << usual << "</dir>\n";
      for (const std::string& folder : machine.folders) out << "  <dir>" << folder << "</dir>\n";
      out << "  <cachedir>" << home << "/font-cache</cachedir>\n"
          << "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n</fontconfig>\n";
    }
    std::filesystem::remove(report);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "FONTCONFIG_FILE=", 16) != 0) env.emplace_back(*e);
    env.push_back("FONTCONFIG_FILE=" + config);
    env.push_back("KELMAR_TEST_BOX_FONT_REPORT=" + report);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=MessageBoxTest.ChildShowsABoxNamedInChinese";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    const rlimit processorTime{60, 61};
    ::prlimit(child, RLIMIT_CPU, &processorTime, nullptr);
    const testsupport::ChildEnd end = testsupport::waitForChild(child);
    ASSERT_FALSE(end.blocked) << "the child used no processor time for a minute";
    ASSERT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "the child's box failed: " << end.status;
    std::ifstream in(report);
    std::string family, latinApart, chineseApart;
    ASSERT_TRUE(std::getline(in, family) && std::getline(in, latinApart) && std::getline(in, chineseApart))
        << "no report from the child";
    std::cout << "[ box font ] " << machine.name << ": " << (family.empty() ? "the usual font" : family) << "\n";
    EXPECT_EQ(latinApart, "1") << "the Latin letters are drawn as empty boxes in " << family;
    if (machine.drawnWhole) {
      EXPECT_EQ(family, "WenQuanYi Micro Hei");
      EXPECT_EQ(chineseApart, "1") << "the Chinese characters are drawn as empty boxes in " << family;
    } else {
      EXPECT_EQ(family, "") << "a font without Latin letters";
    }
  }
}

// Importing 121 files of which 120 are damaged: the one box fits a 1024 x 768 screen, ends
// on a whole entry (its refusal, its file and its reason) and says how many files it left
// out; its first line is true of every file (they are not of an unknown type). The hooks
// record the box as it is laid out for the screen.
TEST_F(MessageBoxTest, ABoxOfManyFilesLeftOutEndsOnAWholeEntryAndCountsTheRest) {
  platform::testing::installHooks();
  platform::testing::setMessageScreen(0, 0, 1024, 768);
  std::vector<std::string> files = {testsupport::dataPath("cmd_two_triangles.ply")};
  for (int i = 0; i < 120; ++i)
    files.push_back(testsupport::writeTestFile(
        "damaged-" + std::to_string(i) + ".ply",
        "ply\nformat ascii 1.0\nelement vertex " + std::to_string(3 + i) +
            "\nproperty float x\nproperty float y\nproperty float z\nend_header\n0 0 0\n"));
  platform::FileChooserResult chosen;
  chosen.ok = true;
  chosen.files = files;
  platform::testing::script().chooserAnswers = {chosen};
  importMeshCb(nullptr, nullptr);
  platform::testing::setMessageScreen(0, 0, 0, 0);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  const platform::MessageRecord& box = platform::testing::messages()[0];
  const auto blocks = [](const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\n\n", start)) != std::string::npos; start = end + 2)
      out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
  };
  const std::vector<std::string> whole = blocks(box.text), shown = blocks(box.shown);
  ASSERT_EQ(whole.size(), 121u);
  EXPECT_EQ(whole[0], "120 of the 121 files could not be read into the model:");
  for (std::size_t i = 1; i < whole.size(); ++i)
    EXPECT_EQ(whole[i].rfind("File data doesn't match or incompatible file.\nFile: damaged-", 0), 0u) << whole[i];
  ASSERT_GE(shown.size(), 3u) << box.shown;
  ASSERT_LT(shown.size(), whole.size()) << "a list of 120 entries fits a 1024 x 768 screen?";
  const std::size_t kept = shown.size() - 2;
  EXPECT_EQ(shown.back(), "\xE2\x80\xA6 and " + std::to_string(120 - kept) + " more files");
  // Each entry shown is the whole entry (its lines wrapped at most).
  const auto squeezed = [](std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n'; }), s.end());
    return s;
  };
  for (std::size_t i = 0; i <= kept; ++i) EXPECT_EQ(squeezed(shown[i]), squeezed(whole[i])) << i;
  const int lines = static_cast<int>(std::count(box.shown.begin(), box.shown.end(), '\n')) + 1;
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  EXPECT_LE(lines * fl_height(), 768 * 2 / 3);
}

}  // namespace

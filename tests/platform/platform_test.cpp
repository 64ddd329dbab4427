// The platform layer: installation paths, filter translation, hooks, clock and memory,
// the bytes a box shows, the private folder.
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "tests/support/child_limits.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(PlatformTest, InstallPathMapsEverySpellingOfTheFixedFolder) {
  const testsupport::ScopedVariable home("KELMAR_HOME", "/opt/kh");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\KELMAR\\settings.txt", "/opt/kh/settings.txt"},
      {"C://KELMAR//Shaders//default.vert", "/opt/kh/Shaders/default.vert"},
      {"c:\\kelmar\\3DCuttingTools\\HorizontalBit.obj", "/opt/kh/3DCuttingTools/HorizontalBit.obj"},
      {"file://C:/KELMAR/Samples", "/opt/kh/Samples"},
      {"C:\\KELMAR", "/opt/kh"},
      {"C:\\KELMARX\\a.txt", "C:\\KELMARX\\a.txt"},
      {"/home/u/model.ply", "/home/u/model.ply"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::installPath(c.in), c.out) << c.in;
}

TEST(PlatformTest, InstallRootIsFilledFromResourcesWithoutOverwriting) {
  namespace fs = std::filesystem;
  const fs::path base = testsupport::tempDir();
  fs::create_directories(base / "res" / "Shaders");
  std::ofstream(base / "res" / "Shaders" / "a.vert") << "new";
  fs::create_directories(base / "home");
  std::ofstream(base / "home" / "keep.txt") << "mine";
  // The root goes with the test's folder: nothing later fills it again.
  const testsupport::ScopedVariable home("KELMAR_HOME", (base / "home").string());
  const testsupport::ScopedVariable resources("KELMAR_RESOURCES", (base / "res").string());
  ASSERT_TRUE(platform::ensureInstallRoot());
  EXPECT_TRUE(fs::exists(base / "home" / "Shaders" / "a.vert"));
  EXPECT_TRUE(fs::is_directory(base / "home" / "CapturedImages"));
  std::ofstream(base / "home" / "Shaders" / "a.vert") << "edited";
  ASSERT_TRUE(platform::ensureInstallRoot());
  std::ifstream in(base / "home" / "Shaders" / "a.vert");
  std::string s;
  in >> s;
  EXPECT_EQ(s, "edited");
}

TEST(PlatformTest, Win32FiltersBecomeToolkitFilters) {
  std::string win("PLY (*.ply)\0*.ply\0STL (*.stl)\0*.stl;*.STL\0All\0*.*\0\0", 52);
  EXPECT_EQ(platform::win32FilterToFltk(win), "PLY (*.ply)\t*.ply\nSTL (*.stl)\t*.{stl,STL}\nAll\t*.*\n");
}

// Filters are written several ways in the program; each reaches the chooser in one form.
TEST(PlatformTest, EveryFilterFormBecomesTheToolkitPattern) {
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"*.ply", "*.ply"},
      {"*.ply; *.fcs;", "*.{ply,fcs}"},           // the Windows list, trailing ';' too
      {"*.{obj, mtl}", "*.{obj,mtl}"},            // braces with blanks
      {"*{.jpg, jpeg, jpe}", "*.{jpg,jpeg,jpe}"},  // the dot inside the braces
      {"*.stl;*.STL;*.stl", "*.{stl,STL}"},       // each item once, letter case kept
      {"*.mesh.xml", "*.mesh.xml"},
      {"*.*", "*.*"},
      {"*", "*"},
      {"*.ply;*.*", "*"},                          // every file wins
      {"scan_*.png;*.bmp", "{scan_*.png,*.bmp}"},  // a name pattern keeps its shape
      {"", "*"},
  };
  for (const Case& c : cases) {
    const std::string line = std::string("Name\t") + c.pattern + "\n";
    EXPECT_EQ(platform::toolkitFilter(line), std::string("Name\t") + c.expected + "\n") << c.pattern;
    const std::string windows = std::string("Name\0", 5) + c.pattern + std::string("\0\0", 2);
    if (*c.pattern) {
      EXPECT_EQ(platform::toolkitFilter(windows), std::string("Name\t") + c.expected + "\n") << c.pattern;
    }
  }
  // Blank lines and surrounding blanks are dropped; a line without a tab is its own pattern.
  const auto entries = platform::parseChooserFilter(" All Supported Formats \t*.a; *.b;\n\n*.c\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "All Supported Formats");
  EXPECT_EQ(entries[0].pattern, "*.{a,b}");
  EXPECT_EQ(entries[1].pattern, "*.c");
}

// The toolkit's GTK chooser shows "name(pattern)" and matches the text inside the first
// parentheses: a name with parentheses of its own must not take the pattern's place.
TEST(PlatformTest, NativeFilterKeepsEachPatternWhateverTheName) {
  const std::vector<platform::ChooserFilterEntry> entries = {
      {"3D GameStudio (3DGS)", "*.{hmp,mdl}"},
      {"VRML (v1.0 and v2.0)", "*.wrl"},
      {"Stanford Polygon Format (*.ply)", "*.ply"},
      {"All files", "*"},
  };
  const std::string native = platform::nativeChooserFilter(entries);
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(platform::nativeChooserPatternOf(native, static_cast<int>(i)), entries[i].pattern) << entries[i].label;
  EXPECT_EQ(platform::nativeChooserPatternOf(native, 4), "");
}

TEST(PlatformTest, HooksRecordAndScript) {
  platform::testing::installHooks();
  platform::testing::script().messageAnswers = {platform::MessageAnswer::No};
  EXPECT_EQ(platform::showMessage("Warning", "Go?", platform::MessageIcon::Question, platform::MessageButtons::YesNo),
            platform::MessageAnswer::No);
  EXPECT_EQ(platform::showMessage("Warning", "Again?", platform::MessageIcon::Question,
                                  platform::MessageButtons::YesNo),
            platform::MessageAnswer::Yes);
  ASSERT_EQ(platform::testing::messages().size(), 2u);
  EXPECT_EQ(platform::testing::messages()[1].text, "Again?");
  platform::testing::script().textAnswers = {std::nullopt};
  EXPECT_FALSE(platform::askText("Value?", "1").has_value());
  EXPECT_EQ(platform::askText("Value?", "1"), "1");
  EXPECT_THROW(platform::terminateProcess(3), platform::testing::ProcessExit);
  platform::testing::setFakeClockMs(1234);
  EXPECT_EQ(platform::tickCountMs(), 1234u);
  platform::sleepMs(500);
  EXPECT_EQ(platform::testing::sleptMs(), 500u);
  platform::testing::uninstallHooks();
  std::uint64_t a = platform::tickCountMs();
  platform::sleepMs(5);
  EXPECT_GE(platform::tickCountMs(), a + 4);
}

TEST(PlatformTest, MemoryStatusReadsProc) {
  platform::MemoryStatus s = platform::memoryStatus();
  EXPECT_GT(s.totalPhysical, 0u);
  EXPECT_LE(s.availablePhysical, s.totalPhysical);
  EXPECT_GT(s.processWorkingSet, 0u);
  EXPECT_GE(s.memoryLoadPercent, 0);
  EXPECT_LE(s.memoryLoadPercent, 100);
}

TEST(PlatformTest, ReadFileAtReadsWhereAskedAndLeavesTheStreamAlone) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7) % 251);
  const std::string path = testsupport::writeTestFile("kelmar-read-at.bin", bytes);
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(std::fseek(stream, 10, SEEK_SET), 0);
  struct Case {
    long long offset;
    std::size_t asked, expected;
  } cases[] = {
      {0, 100, 100}, {1234, 3000, 3000}, {4990, 100, 10}, {5000, 8, 0}, {90000, 8, 0}, {-1, 8, 0},
  };
  for (const Case& c : cases) {
    std::string into(c.asked, '\0');
    EXPECT_EQ(platform::readFileAt(stream, c.offset, into.data(), c.asked), c.expected) << c.offset;
    if (c.expected) {
      EXPECT_EQ(into.substr(0, c.expected), bytes.substr(static_cast<std::size_t>(c.offset), c.expected)) << c.offset;
    }
  }
  EXPECT_EQ(std::ftell(stream), 10) << "the stream keeps its position";
  EXPECT_EQ(std::fgetc(stream), static_cast<unsigned char>(bytes[10]));
  char one;
  EXPECT_EQ(platform::readFileAt(nullptr, 0, &one, 1), 0u);
  std::fclose(stream);
}

TEST(PlatformTest, FileUrisEscapeWhatAUriCannotHoldAsItIs) {
  const struct {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/tmp/desktopimage.bmp", "file:///tmp/desktopimage.bmp"},
      {"/home/a b/x#1%.bmp", "file:///home/a%20b/x%231%25.bmp"},
      {"/t/\xc3\xa9'\";.bmp", "file:///t/%C3%A9%27%22%3B.bmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::fileUriOfPath(c.path), c.uri) << c.path;
}

// What a box or a quoted word shows of bytes: printable ASCII and whole UTF-8 characters as
// they are, every other byte as \xNN. A box keeps its line breaks and tabs and leaves
// backslashes alone (a text escaped before shows unchanged); a quoted word writes them out.
TEST(PlatformTest, ShownBytesWriteOutWhatCannotBeShown) {
  using platform::ShownBytes;
  const struct {
    const char* name;
    std::string bytes;
    const char* box;
    const char* quoted;
  } cases[] = {
      {"plain text", "Line 3: 'ab'.", "Line 3: 'ab'.", "Line 3: 'ab'."},
      {"a library's reason with raw bytes", "format 'bz\x0e\x82'", "format 'bz\\x0E\\x82'", "format 'bz\\x0E\\x82'"},
      {"NUL, escape and DEL", std::string("a\0b\x1b", 4) + "c\x7f", "a\\x00b\\x1Bc\\x7F", "a\\x00b\\x1Bc\\x7F"},
      {"line breaks, tabs, carriage return", "a\nb\tc\r", "a\nb\tc\\x0D", "a\\x0Ab\\x09c\\x0D"},
      {"backslash", "C:\\x\\y", "C:\\x\\y", "C:\\\\x\\\\y"},
      {"whole UTF-8 characters", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82",
       "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
      {"a lone continuation byte, a cut character", "\x80x\xe2\x82", "\\x80x\\xE2\\x82", "\\x80x\\xE2\\x82"},
      {"overlong form and surrogate", "\xc0\xaf\xed\xa0\x80", "\\xC0\\xAF\\xED\\xA0\\x80",
       "\\xC0\\xAF\\xED\\xA0\\x80"},
      {"Latin-1 text", "caf\xe9", "caf\\xE9", "caf\\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string box = platform::shownBytes(c.bytes, ShownBytes::BoxText);
    EXPECT_EQ(box, c.box);
    EXPECT_EQ(platform::shownBytes(box, ShownBytes::BoxText), box);  // once is enough
    EXPECT_EQ(platform::shownBytes(c.bytes, ShownBytes::Quoted), c.quoted);
  }
  // A limit counts input bytes; a character it cuts is written out byte by byte.
  EXPECT_EQ(platform::shownBytes("ab\xc3\xa9", ShownBytes::Quoted, 3), "ab\\xC3...");
  EXPECT_EQ(platform::shownBytes("abcdef", ShownBytes::BoxText, 4), "abcd...");
}

// A name or a link's text another user chose is quoted whole when short, else by its first
// two thirds and last third of the limit (the end tells paths apart as much as the start),
// its control bytes written out, and no UTF-8 character cut at either side of the gap.
TEST(PlatformTest, AnExcerptKeepsBothEndsAndCutsNoCharacter) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t limit;
    std::string shown;
  } cases[] = {
      {"short: whole", "a\nb", 10, "a\\x0Ab"},
      {"at the limit: whole", "abcdefghi", 9, "abcdefghi"},
      {"long: both ends", "abcdefghijkl", 9, "abcdef ... jkl"},
      {"control bytes in the kept ends", "\x1b[2Jmiddle-part\n", 9, "\\x1B[2Jmi ... rt\\x0A"},
      {"a character across the cut of the start", "abcde\xc3\xa9xyz123", 9, "abcde ... 123"},
      {"a whole character at the end", "abcdefghijk\xe2\x82\xac", 9, "abcdef ... \xe2\x82\xac"},
      {"a character across the cut of the end", "abcdefghij\xe2\x82\xacz", 9, "abcdef ... z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::shownExcerpt(c.bytes, c.limit), c.shown);
  }
  const std::string longLink(3000, 'x');
  EXPECT_LT(platform::shownExcerpt(longLink, 120).size(), 130u);
}

// Every box writes a size by one rule: bytes below 1 KB, whole kilobytes below 1 MB, one
// decimal below 10 MB, then whole megabytes grouped by thousands, each rounded to the
// nearest (never up nor down alone), the unit chosen by the rounded figure.
TEST(PlatformTest, ASizeIsWrittenOneWay) {
  constexpr std::uint64_t KB = 1024, MB = KB * KB;
  const struct {
    std::uint64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {800, "800 bytes"},
      {1023, "1023 bytes"},
      {1024, "1 KB"},
      {1535, "1 KB"},
      {1536, "2 KB"},
      {300000, "293 KB"},  // the full-disk reason's file: not "256 KB"
      {600 * KB, "600 KB"},
      {MB - 100, "1.0 MB"},  // 1,023.9 KB rounds to 1,024 KB: a megabyte
      {MB, "1.0 MB"},
      {3565158, "3.4 MB"},
      {10 * MB - 1, "10 MB"},
      {1028 * MB - 1, "1,028 MB"},  // not rounded down to 1,027
      {1027 * MB + 1, "1,027 MB"},  // nor up to 1,028
      {20255 * MB + MB / 2, "20,256 MB"},
      {UINT64_MAX, "17,592,186,044,416 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::shownSize(c.bytes), c.shown) << c.bytes;
}

// One quoting of a path for every box, reads and saves alike: line breaks and control
// bytes written out, "@" and backslashes kept visible, a long one cut keeping both ends.
TEST(PlatformTest, APathIsQuotedOneWay) {
  const std::string longFolder = "/home/" + std::string(400, 'd') + "/scan-final.ply";
  const struct {
    const char* name;
    std::string path;
    std::string shown;
  } cases[] = {
      {"plain", "/data/model.ply", "/data/model.ply"},
      {"none", "", "an empty path"},
      {"a line break in a folder", "/tmp/two\nlines/model.ply", "/tmp/two\\x0Alines/model.ply"},
      {"an escape sequence", "/tmp/\x1b[31mred.ply", "/tmp/\\x1B[31mred.ply"},
      {"an at sign", "/home/user@host/model@2x.ply", "/home/user@host/model@2x.ply"},
      {"a backslash", "/tmp/a\\x0Ab.ply", "/tmp/a\\\\x0Ab.ply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::shownPath(c.path), c.shown);
  }
  const std::string cut = platform::shownPath(longFolder);
  EXPECT_LE(cut.size(), platform::kShownPathBytes + 5);
  EXPECT_EQ(cut.rfind("/home/", 0), 0u) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 15), "/scan-final.ply") << cut;
}

// Every box shows its text so, whoever wrote it; the hooks record what it shows.
TEST(PlatformTest, BoxesShowRawBytesWrittenOut) {
  platform::testing::installHooks();
  platform::showMessage("Error", std::string("Reason:\n'bz\x0e\x82\0'", 15), platform::MessageIcon::Error);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Reason:\n'bz\\x0E\\x82\\x00'");
  platform::testing::uninstallHooks();
}

TEST(PlatformTest, AQuestionWithCancelIsAnsweredFromTheScript) {
  platform::testing::installHooks();
  platform::testing::script().messageAnswers = {platform::MessageAnswer::Cancel};
  EXPECT_EQ(platform::showMessage("Q", "?", platform::MessageIcon::Question, platform::MessageButtons::YesNoCancel),
            platform::MessageAnswer::Cancel);
  // Unscripted, the first button (Yes) is taken.
  EXPECT_EQ(platform::showMessage("Q", "?", platform::MessageIcon::Question, platform::MessageButtons::YesNoCancel),
            platform::MessageAnswer::Yes);
  ASSERT_EQ(platform::testing::messages().size(), 2u);
  EXPECT_EQ(platform::testing::messages()[0].buttons, platform::MessageButtons::YesNoCancel);
  platform::testing::uninstallHooks();
}

}  // namespace

namespace {

// The folder a library's own file goes to: made new in the user's temporary folder, open to
// the user alone, and gone with what it holds when the object goes.
TEST(PlatformTest, APrivateFolderIsTheUsersAloneAndGoesWithItsContents) {
  namespace fs = std::filesystem;
  const std::string base = testsupport::tempDir();
  std::optional<testsupport::ScopedVariable> tmp;
  tmp.emplace("TMPDIR", base);
  std::string path;
  {
    const platform::PrivateFolder folder;
    path = folder.path();
    ASSERT_FALSE(path.empty()) << std::strerror(folder.error());
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(base));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_NE(path, platform::PrivateFolder().path());  // each one is new
    std::ofstream(path + "/__library_temp") << "picture";
    errno = EFBIG;  // what the library's failure left stays for its caller
  }
  EXPECT_EQ(errno, EFBIG);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(base));
  // A temporary folder that cannot be entered: no folder, and why.
  tmp.reset();
  tmp.emplace("TMPDIR", base + "/missing");
  const platform::PrivateFolder none;
  EXPECT_TRUE(none.path().empty());
  EXPECT_EQ(none.error(), ENOENT);
}

// The number and start of a process as its private folders' names give them ("PID-START").
std::string processTag(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t at = line.rfind(')') + 2;
  for (int field = 3; field < 22; ++field) at = line.find(' ', at) + 1;
  return std::to_string(pid) + "-" + line.substr(at, line.find(' ', at) - at);
}

// At the start, the private folders a killed program of this user left go with the
// decoder's partial copy in them, and those of an earlier boot of this machine; a live
// program's (its lock held, or its process there), another machine's (a temporary folder
// shared over the network, where this machine's processes and locks say nothing of its
// programs), another user's, a link named as one and a name that says nothing of its
// program (the first builds') stay. A name tells the machine by its host name and boot id:
// "kelmar-private-HOST-BOOT-PID-START-XXXXXX"; one of the earlier "PID-START-XXXXXX" form is
// judged as of this machine and boot.
TEST(PlatformTest, APrivateFolderAKilledProgramLeftIsRemovedAtTheNextStart) {
  namespace fs = std::filesystem;
  const std::string base = testsupport::tempDir();
  const testsupport::ScopedVariable tmp("TMPDIR", base);
  // A program killed while its decoder wrote the picture's partial copy.
  const pid_t killed = ::fork();
  if (killed == 0) {
    testsupport::limitProcessorTime(20);
    auto* folder = new platform::PrivateFolder;
    std::ofstream(folder->path() + "/partial.hdr") << std::string(1 << 16, 'x');
    ::raise(SIGKILL);
  }
  ASSERT_GT(killed, 0);
  const std::string killedTag = processTag(killed);  // read while it lives or as a zombie
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  // A live program holding its folder: it tells its path, then waits for the pipe to close.
  int toLive[2], fromLive[2];
  ASSERT_EQ(::pipe(toLive), 0);
  ASSERT_EQ(::pipe(fromLive), 0);
  const pid_t live = ::fork();
  if (live == 0) {
    testsupport::limitProcessorTime(20);
    ::close(toLive[1]);
    ::close(fromLive[0]);
    {
      const platform::PrivateFolder folder;
      std::ofstream(folder.path() + "/partial.exr") << "half";
      const ssize_t told = ::write(fromLive[1], folder.path().c_str(), folder.path().size());
      ::close(fromLive[1]);
      char byte;
      while (told > 0 && ::read(toLive[0], &byte, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ASSERT_GT(live, 0);
  ::close(toLive[0]);
  ::close(fromLive[1]);
  std::string livePath;
  char chunk[512];
  for (ssize_t n; (n = ::read(fromLive[0], chunk, sizeof chunk)) > 0;) livePath.append(chunk, static_cast<size_t>(n));
  ::close(fromLive[0]);

  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(base)) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 2u);
  const fs::path killedFolder = left[0] == fs::path(livePath) ? left[1] : left[0];
  // "kelmar-private-" + this machine + "-" + the killed program's tag + "-XXXXXX".
  const std::string killedName = killedFolder.filename().string();
  const std::string prefix = "kelmar-private-", tail = "-" + killedTag + "-";
  ASSERT_EQ(killedName.rfind(prefix, 0), 0u) << killedName;
  ASSERT_GT(killedName.size(), prefix.size() + tail.size() + 6) << killedName;
  ASSERT_EQ(killedName.compare(killedName.size() - 6 - tail.size(), tail.size(), tail), 0) << killedName;
  const std::string machine = killedName.substr(prefix.size(), killedName.size() - 6 - tail.size() - prefix.size());
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  ASSERT_EQ(machine.size(), std::strlen(host) + 1 + 32) << machine << ": not the host name and the boot id";
  EXPECT_EQ(machine.rfind(std::string(host) + "-", 0), 0u) << machine;
  const std::string boot = machine.substr(machine.size() - 32);
  EXPECT_EQ(boot.find_first_not_of("0123456789abcdef"), std::string::npos) << boot;
  ASSERT_TRUE(fs::exists(killedFolder / "partial.hdr"));
  const auto made = [&](const std::string& name, mode_t mode) {
    const fs::path path = fs::path(base) / name;
    EXPECT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ::chmod(path.c_str(), mode);
    std::ofstream(path / "kept") << "kept";
    return path;
  };
  // This program's own folder before its lock is taken (its process runs).
  const std::string here = "kelmar-private-" + machine + "-";
  const fs::path own = made(here + processTag(::getpid()) + "-aaaaaa", 0700);
  // A folder whose number another process now has (this one), started at another time.
  const fs::path reused = made(here + std::to_string(::getpid()) + "-1-bbbbbb", 0700);
  // The ended program's name on a folder open to others, and on a link to a folder of the user.
  const fs::path open = made(here + killedTag + "-cccccc", 0755);
  const fs::path target = made("target", 0700);
  const fs::path link = fs::path(base) / (here + killedTag + "-dddddd");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // The first builds' name, which says nothing of its program, and the earlier form's.
  const fs::path older = made("kelmar-private-Ab3dEf", 0700);
  const fs::path olderWithProcess = made("kelmar-private-" + killedTag + "-ffffff", 0700);
  // The ended program's number and start on another machine sharing the folder, and this
  // program's own in an earlier boot of this machine.
  const fs::path elsewhere = made("kelmar-private-elsewhere-" + boot + "-" + killedTag + "-gggggg", 0700);
  const std::string earlierBoot = boot == std::string(32, '0') ? std::string(32, '1') : std::string(32, '0');
  const fs::path before = made("kelmar-private-" + std::string(host) + "-" + earlierBoot + "-" +
                                   processTag(::getpid()) + "-hhhhhh",
                               0700);
  // A live program in another process namespace, whose number and start are those of the
  // ended one here: only the lock it holds on its folder tells that it is in use.
  const fs::path locked = made(here + killedTag + "-iiiiii", 0700);
  const int lockedLock = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lockedLock, 0);
  ASSERT_EQ(::flock(lockedLock, LOCK_EX | LOCK_NB), 0);
  // Another user's folder of the ended program's name (root alone can make one).
  fs::path others;
  if (::geteuid() == 0) {
    others = made(here + killedTag + "-eeeeee", 0700);
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(platform::removeStalePrivateFolders(), 4);
  EXPECT_FALSE(fs::exists(killedFolder));
  EXPECT_FALSE(fs::exists(reused));
  EXPECT_FALSE(fs::exists(before));
  EXPECT_FALSE(fs::exists(olderWithProcess));
  EXPECT_TRUE(fs::exists(fs::path(livePath) / "partial.exr"));
  for (const fs::path& kept : {own, open, target, older, elsewhere, locked})
    EXPECT_TRUE(fs::exists(kept / "kept")) << kept;
  EXPECT_TRUE(fs::is_symlink(link));
  if (!others.empty()) {
    EXPECT_TRUE(fs::exists(others / "kept"));
  }
  // Once that program ends (its lock goes with it), its folder is one a killed program left.
  ::close(lockedLock);
  EXPECT_EQ(platform::removeStalePrivateFolders(), 1);
  EXPECT_FALSE(fs::exists(locked));
  // The live program's folder goes with it.
  ::close(toLive[1]);
  const testsupport::ChildEnd end = testsupport::waitForChild(live);
  EXPECT_TRUE(!end.blocked && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0);
  EXPECT_FALSE(fs::exists(livePath));
}

// A folder of the earlier name form ("kelmar-private-PID-START-XXXXXX", which an upgrade
// leaves where a killed program of the build before it left one) is removed as the others
// are once its program is gone, and kept while it may run: its process here, its lock held,
// another user's, open to others, a link, or a name that is not of the form.
TEST(PlatformTest, AFolderOfTheEarlierNameFormGoesOnceItsProgramIsGone) {
  namespace fs = std::filesystem;
  const std::string base = testsupport::tempDir();
  const testsupport::ScopedVariable tmp("TMPDIR", base);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  const std::string endedTag = processTag(ended);  // read while it lives or as a zombie
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  enum Kind { Plain, Link, Locked, Others };
  struct Case {
    std::string name;
    mode_t mode;
    Kind kind;
    bool removed;
  } cases[] = {
      {"kelmar-private-" + endedTag + "-Ab12cd", 0700, Plain, true},
      {"kelmar-private-" + std::to_string(::getpid()) + "-1-Ab12ce", 0700, Plain, true},  // its number reused
      {"kelmar-private-" + processTag(::getpid()) + "-Ab12cf", 0700, Plain, false},       // its program runs
      {"kelmar-private-" + endedTag + "-Ab12cg", 0755, Plain, false},
      {"kelmar-private-" + endedTag + "-Ab12ch", 0700, Link, false},
      {"kelmar-private-" + endedTag + "-Ab12ci", 0700, Locked, false},
      {"kelmar-private-" + endedTag + "-Ab12cj", 0700, Others, false},
      {"kelmar-private-" + endedTag + "-Ab12", 0700, Plain, false},
      {"kelmar-private-x" + endedTag + "-Ab12ck", 0700, Plain, false},
      {"kelmar-private-Ab12cl", 0700, Plain, false},
  };
  int lock = -1, removed = 0;
  for (const Case& c : cases) {
    if (c.kind == Others && ::geteuid() != 0) continue;  // root alone can make one
    const fs::path path = fs::path(base) / c.name;
    const fs::path folder = c.kind == Link ? fs::path(base) / ("target-" + c.name) : path;
    ASSERT_EQ(::mkdir(folder.c_str(), c.mode), 0) << folder;
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    std::ofstream(folder / "partial.hdr") << "half";
    if (c.kind == Link) {
      ASSERT_EQ(::symlink(folder.c_str(), path.c_str()), 0);
    } else if (c.kind == Locked) {
      lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    } else if (c.kind == Others) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    removed += c.removed;
  }
  EXPECT_EQ(platform::removeStalePrivateFolders(), removed);
  for (const Case& c : cases) {
    if (c.kind == Others && ::geteuid() != 0) continue;
    const fs::path path = fs::path(base) / c.name;
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed) << c.name;
    if (!c.removed) {
      EXPECT_TRUE(fs::exists(fs::path(base) / ((c.kind == Link ? "target-" : "") + c.name) / "partial.hdr"))
          << c.name;
    }
  }
  // Once the program that held its lock ends, its folder goes too.
  ::close(lock);
  EXPECT_EQ(platform::removeStalePrivateFolders(), 1);
}

}  // namespace

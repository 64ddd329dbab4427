// The small layer that stands in for the operating-system services the program uses:
// message boxes and text prompts, file choosers, the installation root, a steady clock,
// sleeping, memory figures and ending the process. Every service has a test hook that
// records calls and answers from a script, so tests run without a person at the screen.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// ---- Message boxes --------------------------------------------------------------------

enum class MessageIcon { None, Error, Information, Exclamation, Question };
enum class MessageButtons { Ok, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel };

struct MessageRecord {
  std::string caption;
  std::string text;
  MessageIcon icon = MessageIcon::None;
  MessageButtons buttons = MessageButtons::Ok;
  MessageAnswer answer = MessageAnswer::Ok;
  // The text as the box lays it out on the screen: lines wrapped to the box's width, a
  // text too tall cut (see box_text.h). The same as text while the hooks are installed
  // and no display is open to measure it on.
  std::string shown;
};

// Shows a modal box and returns the button pressed (closing a box with a Cancel button
// answers Cancel). The box is centred on the owner window (setMessageBoxOwner) and fits
// the screen that window is on.
MessageAnswer showMessage(const std::string& caption, const std::string& text,
                          MessageIcon icon = MessageIcon::Information, MessageButtons buttons = MessageButtons::Ok);
// Shows the box as showMessage does, and closes it unanswered once `closeNow` answers true
// (asked before it shows and about 20 times a second while it does, on the window's
// thread): it answers No then (Cancel where it has a Cancel button, Ok where only Ok).
MessageAnswer showMessageClosedWhen(const std::function<bool()>& closeNow, const std::string& caption,
                                    const std::string& text, MessageIcon icon, MessageButtons buttons);

// Asks for one line of text with a default; nullopt when the user cancels. Placed as the
// boxes are.
std::optional<std::string> askText(const std::string& question, const std::string& defaultText);

// ---- File choosers --------------------------------------------------------------------

enum class ChooserKind { OpenSingle, OpenMulti, Save };

struct FileChooserRequest {
  ChooserKind kind = ChooserKind::OpenMulti;
  std::string title;
  // Filter in the toolkit's form: "Name\t*.ext\n..." (see win32FilterToFltk).
  std::string filter;
  int filterIndex = 0;     // entry preselected
  std::string presetFile;  // initial name for a save dialog
};

struct FileChooserResult {
  bool ok = false;                 // false: cancelled or failed
  std::vector<std::string> files;  // chosen paths
  int filterIndex = 0;             // entry the user had selected at the end
};

FileChooserResult showFileChooser(const FileChooserRequest& request);

// One entry of a chooser's filter: the name the user reads and the pattern in the
// toolkit's form ("*.ply", "*.{obj,mtl}", "*").
struct ChooserFilterEntry {
  std::string label;
  std::string pattern;
};

// The one conversion every chooser's filter goes through (showFileChooser applies it).
// Accepts the Windows form ("Name\0*.ply;*.PLY\0...\0\0", as a std::string with its
// length) and lines "Name\tpattern\n" whose patterns may still be written the Windows way
// ("*.ply; *.fcs;", "*.{obj, mtl}", "*{.jpg, jpeg}", "*.a;*.b"). Each pattern becomes the
// toolkit's "*.ext" or "*.{a,b}" (items in their order, each once); "*.*" and "*" stay.
std::vector<ChooserFilterEntry> parseChooserFilter(const std::string& filter);
// The entries as they are written, patterns not converted.
std::vector<ChooserFilterEntry> chooserFilterLines(const std::string& filter);
// The same as "Name\tpattern\n" lines: "PLY (*.ply)\0*.ply\0STL (*.stl)\0*.stl;*.STL\0\0"
// becomes "PLY (*.ply)\t*.ply\nSTL (*.stl)\t*.{stl,STL}\n".
std::string toolkitFilter(const std::string& filter);
inline std::string win32FilterToFltk(const std::string& win32Filter) { return toolkitFilter(win32Filter); }
// The filter text handed to Fl_Native_File_Chooser. Its GTK chooser shows "name(pattern)"
// and matches with the text inside the first parentheses of that, so a name's own
// parentheses would replace the pattern ("3D GameStudio (3DGS)" would match "3DGS"): they
// are written as brackets here, and the shown names are put back on the GTK dialog.
std::string nativeChooserFilter(const std::vector<ChooserFilterEntry>& entries);
// The pattern the native GTK chooser matches for entry i of nativeChooserFilter's text
// (the text inside the first parentheses of "name(pattern)"); empty when there is none.
std::string nativeChooserPatternOf(const std::string& nativeFilter, int entry);

// ---- Installation root ----------------------------------------------------------------

// $KELMAR_HOME, else $HOME/KELMAR. Created and filled from the resources on first use.
std::string installRoot();
// Makes the root and copies missing resource files into it. Returns false when the
// root cannot be created (the program goes on; writes there will fail later).
bool ensureInstallRoot();
// Maps a path in the program's fixed folder ("C:\KELMAR\Shaders\x.vert",
// "C://KELMAR//Shaders//x.vert", "file://C:/KELMAR/Samples") to the same place below
// installRoot().
// A path that does not name that folder comes back unchanged.
std::string installPath(const std::string& fixedPath);
// Folder holding the repository's resources (used to fill the root).
std::string resourceDir();

// ---- Time -----------------------------------------------------------------------------

// Milliseconds of a steady clock; only the difference between two readings means anything.
std::uint64_t tickCountMs();
void sleepMs(unsigned milliseconds);

// ---- Memory ---------------------------------------------------------------------------

struct MemoryStatus {
  int memoryLoadPercent = 0;
  std::uint64_t totalPhysical = 0, availablePhysical = 0;
  std::uint64_t totalVirtual = 0, availableVirtual = 0;  // swap included
  std::uint64_t processWorkingSet = 0, processPeakWorkingSet = 0;
};
MemoryStatus memoryStatus();

// The program's allocator: jemalloc where the build links it (not the sanitizer builds).
// Its mappings ask for large pages (2 MB), so a mesh of millions of triangles costs a few
// hundred page faults instead of tens of thousands; what is freed stays for the next
// request and is given back by a background thread once nothing has been drawn from it
// for a few seconds.
// The size the readers round their big staging arrays up to, so that each lies mostly in
// whole large pages.
constexpr std::size_t kLargeBlockBytes = std::size_t(4) << 20;
// Applies the opt-out and the limits, first thing in main (it opens no window):
// KELMAR_LARGE_PAGES=0 gives the whole process ordinary pages (from its start when set
// before it); under an address-space or data limit, or a cgroup memory limit below the
// machine's memory, blocks of 8 MB and more are given back as they are freed and what is
// kept is held under a sixteenth of the smallest limit. True when large pages are on.
bool useLargePagesForBigBlocks();
bool largePagesForBigBlocks();
// The smallest of the limits that bound the program's memory, 0 for none (RLIM_INFINITY
// for no address-space or data limit; a cgroup limit of 0, or one not below the machine's
// memory, for none), and whether there is one.
std::uint64_t smallestMemoryLimit(std::uint64_t addressLimit, std::uint64_t dataLimit, std::uint64_t cgroupLimit,
                                  std::uint64_t physical);
bool memoryIsLimited(std::uint64_t addressLimit, std::uint64_t dataLimit, std::uint64_t cgroupLimit,
                     std::uint64_t physical);
// A child process before its memory limit: gives back everything kept now; from then on
// blocks of 8 MB and more go back as they are freed, and smaller ones once they have not
// been taken again for about a second, so that a library that frees and takes small blocks
// all the time does not have each mapped and unmapped anew.
void keepFreedMemoryBriefly();
// Gives back what the allocator keeps; false when it kept nothing. It allocates nothing, so
// it may run where an allocation has just failed (a child's new-handler at its limit).
bool giveBackKeptFreedMemoryAfterAFailure();
// A child process under a memory limit: from now on a mapping the allocator asks of the
// system and does not get (the limit reached) is tried again once what the allocator keeps
// has gone back, and a failure after that is remembered for the rest of the process,
// whatever asked for the memory, operator new or a C allocation of a library; a mapping of
// the allocator's own bookkeeping, which it does not try again, is remembered at once. False
// where the program runs on another allocator (the sanitizer builds), which nothing watches.
bool watchFailedMappings();
// Whether a mapping failed since watchFailedMappings. Async-signal-safe.
bool aMappingFailed();
// Ordinary 4 KB pages for the rest of this process and those it starts: where memory is
// filled once and not reused (the import child), a fresh large page costs the kernel more
// than the faults it saves.
void useOrdinaryPages();
// Whether freed memory is kept a while; the bytes freed and still held (0 on malloc).
bool programAllocatorKeepsFreedMemory();
std::size_t keptFreedBytes();
// Gives back every freed page the allocator keeps now (nothing on malloc).
void giveBackKeptFreedMemory();

// ---- Files ----------------------------------------------------------------------------

// Reads up to `bytes` bytes of the stream's file at `offset` into dst without moving the
// stream (safe to call from several threads at once on one stream). Returns the bytes
// read: fewer at the end of the file, 0 on failure.
std::size_t readFileAt(std::FILE* stream, long long offset, void* dst, std::size_t bytes);

// ---- Writing files --------------------------------------------------------------------

// The writer's own reasons for a failed write, beside the errno values; writeErrorText words
// them, naming the file.
constexpr int kWriteLinkNotFollowed = 100001;    // another user's link to what is not his, or in a shared folder
constexpr int kWriteOthersFileRefused = 100002;  // another user's file, pipe, socket or device in a shared folder
constexpr int kWriteOldDamaged = 100003;         // a copy into the file failed part way
constexpr int kWriteNotAFile = 100004;           // the target is a socket
constexpr int kWriteNoReader = 100005;           // the target is a pipe no program reads
constexpr int kWriteTargetChanged = 100006;      // the name kept being replaced while it was saved
constexpr int kWriteTemporaryFolder = 100007;    // the user's temporary folder failed
constexpr int kWriteUnsafeStep = 100021;         // the saver's or root's file to be written into in another's folder
constexpr int kWriteProcessLink = 100022;        // a link of /proc to a program's open file, not its name
constexpr int kWriteFolderChanged = 100023;      // the path led to another folder at the commit
constexpr int kWriteLinkedFileRefused = 100024;  // a hard-linked file in a folder all users may write in
constexpr int kWriteNoKeptCopy = 100025;         // not written in place: no copy of the new contents could be kept

// A file written whole or not at all: the new contents go to a temporary beside the target
// that takes the old file's permissions, owner and attributes and is put in its place only
// when whole and synced; a file that must keep its inode (other names, a folder the user may
// not make files in) gets them copied into it under the save lock, with a copy kept as
// name.new-xxxxxx until the copy is synced. The path is walked from folder descriptors and a
// step another user could have set up to lead the save into the saver's or root's files is
// refused. CONTRIBUTING.md ("Saving") gives the design.
namespace saving {
class SaveWords;
}
class ReplacingFile {
 public:
  // Walks to the target and opens it when it exists (error() says why it cannot be
  // written); makes nothing yet.
  explicit ReplacingFile(const std::string& target);
  ~ReplacingFile();  // abandons the temporary unless committed
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // False when the target cannot be written or the temporary could not be made (error()
  // says why), and after the commit.
  bool isOpen() const { return ready_; }
  // A stream writing the temporary (binary; null when it could not be made). The first
  // call makes the temporary.
  std::FILE* stream();
  // Writes the bytes through the stream; false (and the reason kept) when they did not all
  // go. Once the disk is full, the quota used up or the file-size limit reached, the bytes
  // are counted instead and true is returned, so that the writer runs to its end and the
  // commit, which then fails, names the room the whole file needs.
  bool write(const void* data, std::size_t size);
  // Keeps the reason of a failed write of the caller's (an errno value; the first one counts).
  void noteError(int error);
  // Flushes and closes the temporary and puts its contents in the target (see the class). With
  // written = false, or after any failure, the temporary is removed instead. True when the
  // target now holds the whole file. The reason of a failure is kept for lastWriteError().
  bool commit(bool written = true);
  // Removes the temporary; the target stays as it was.
  void abandon();
  // errno value (or one of the writer's own reasons above) of the first failure (0: none,
  // or none known).
  int error() const { return error_; }

 private:
  bool start();
  int makeTemporary(int folder, mode_t mode);
  std::FILE* openStream();
  bool giveOldAttributes(int fd);
  bool replaceTarget(int fd);     // names the finished temporary as the target
  bool writeInPlaceFrom(int fd);  // copies the finished temporary into the target
  int openFoundForWriting();
  int openTargetForWriting();
  bool pathStillLeadsHere();
  bool refuseInPlace(const std::string& why);
  std::string keepNewContents(int fd);
  bool writeWithoutKeptCopy();
  void dropKeptCopy();
  void describeNoRoom(int error, int folder, unsigned long long needed, bool inPlace, bool atLeast);
  void describeTemporaryFolderFailure(int error, unsigned long long produced, bool atLeast);
  void describeReadOnly();
  void dropTemporary();
  void closeTemporary();
  bool fail(int error);  // false, the reason kept
  void publishError();
  std::string shown_;        // the target as the reasons name it: the folder walked and the name
  std::string path_;         // the path as given, walked again at the commit
  std::string shownFolder_;  // "" or ending in '/'
  std::string name_;         // the target's name in its folder
  std::string temporary_;    // the temporary's name in its folder (empty: it has none)
  int folder_ = -1;          // the target's folder, for every step after the walk
  int entry_ = -1;           // the existing target, opened for its path alone, judged by it
  int target_ = -1;          // the same file opened for writing, once known to be written so
  int tempFolder_ = -1;      // the temporary's folder
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  unsigned oldMode_ = 0, oldOwner_ = 0, oldGroup_ = 0;
  unsigned newMode_ = 0;            // the bits the commit gives a replacing temporary
  unsigned long long offered_ = 0;  // the bytes handed to write()
  bool ready_ = false;              // the target can be written
  bool existed_ = false;            // a file was there
  bool regular_ = true;
  bool inPlace_ = false;
  bool folderWritable_ = false;
  bool appendOnly_ = false;  // the folder keeps every name made in it
  // Other names, where another user may have made one (in a folder all users may write
  // in; of the saver's or root's file, in a folder another user owns or may write in):
  // never written in place.
  bool neverInPlace_ = false;
  bool temporaryAside_ = false;   // the temporary is in the user's temporary folder
  bool keepTemporary_ = false;    // it holds the only whole copy of the new contents
  std::string keptName_;          // the lasting name of the new contents during a write in place
  bool modesAtCreation_ = false;  // the file system sets no permission bits by chmod
  bool streamHandedOut_ = false;  // the writer writes through stream() itself
  bool countOnly_ = false;        // no room: the bytes offered are counted, not written
  bool done_ = false;
  int error_ = 0;
  // What the save says of the file once it may change it, until the commit returns.
  std::unique_ptr<saving::SaveWords> words_;
  saving::SaveWords& words();
};

// Writes the whole file through a ReplacingFile.
bool writeWholeFile(const std::string& path, const void* data, std::size_t size);
inline bool writeWholeFile(const std::string& path, const std::string& bytes) {
  return writeWholeFile(path, bytes.data(), bytes.size());
}

// The reason of the last ReplacingFile of this thread that failed (an errno value), 0 when
// none failed since clearLastWriteError().
int lastWriteError();
void clearLastWriteError();
// What the saves of this thread since clearLastWriteError() that succeeded leave the user
// to know, one line each ("" for nothing): a hard-linked file replaced, whose other names
// keep the old contents.
std::string lastSaveNote();
// The text of a box that confirms a save, with that note after a blank line where there is one.
std::string withSaveNote(const std::string& text);
// That reason with the words that name its file, to hand to another thread (a save run
// beside the window hands its failure to the window's thread, which shows it).
struct WriteFailure {
  int error = 0;
  int reasonCode = 0;
  std::string reason;
  std::string note;  // lastSaveNote()
};
WriteFailure lastWriteFailure();
void setLastWriteFailure(const WriteFailure& failure);
// Sets that reason for a write that failed outside a ReplacingFile (a library's own file).
void noteLastWriteError(int error);
// The reason in a user's words: "There is no space left on the device.", "Permission
// denied.", "The file system is read-only.", ...; empty for 0.
std::string writeErrorText(int error);
// The text with the reason on the next line ("File is not saved.\nThere is no space left
// on the device."); the text alone for 0.
std::string withWriteError(const std::string& text, int error);

// The user's folder for temporary files: $TMPDIR, else /tmp, with a slash at its end.
std::string userTemporaryFolder();

// A folder of the program's own for the files a library writes by a name of its choosing
// (OpenCV's image encoders that cannot encode in memory): made in the user's temporary
// folder ($TMPDIR, else /tmp) under a fresh name, open to the user alone (0700), and
// removed with what it holds when the object goes (errno is left as it was). Its name
// holds the machine and the process that made it, by host name, boot id, process number
// and start time ("kelmar-private-HOST-BOOT-PID-START-XXXXXX"), and that process holds a
// lock on it while the object lives (a lock of this machine only).
class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // Empty when the folder could not be made; error() then says why (an errno value).
  const std::string& path() const { return path_; }
  int error() const { return error_; }

 private:
  std::string path_;
  int error_ = 0;
  int folder_ = -1;  // the folder opened, locked while the object lives
};
// Removes the private folders a program of this user left in the temporary folder when it
// was killed (a decoder's partial copy of a picture in them): a folder only when it is one
// (not a link), its owner is this user, its name is of this machine (its host name), the
// process its name gives has ended (made in an earlier boot, or no process of that number
// in this one, or one started at another time) and no process holds its lock. Folders of
// other users, of other machines sharing the folder, of live programs and of any name it
// does not make stay. Called at the program's start; the number of folders removed.
int removeStalePrivateFolders();

// ---- Process --------------------------------------------------------------------------

// Ends the process with the code (std::exit), once the saves of other threads writing into
// files where they stand have ended (finishSavesBeforeEnding, save_signals.h).
[[noreturn]] void terminateProcess(int exitCode);
// Installs the function a save runs, on the thread that saves, about every 10 ms while it
// waits (for another program's save into the same file, for a slow reader of a pipe), so
// that the program's window keeps answering; none by default.
void setWaitPump(std::function<void()> pump);
// Ignores the signals a write can bring, so that the save fails with its reason instead of
// ending the program: SIGXFSZ (a write past the file-size limit, ulimit -f: EFBIG) and
// SIGPIPE (a pipe whose reader left: EPIPE). Called at the program's start; the programs it
// starts get both back at their default.
void ignoreSignalsOfWrites();

// ---- Desktop wallpaper ----------------------------------------------------------------

enum class WallpaperStyle { Centred, Stretched, Tiled };

struct WallpaperResult {
  bool ok = false;
  std::string message;  // why it failed, for the user (empty on success)
};

// Whether this desktop has a wallpaper setting the program can change (see below): ok, or
// ok = false with the message for the user. Asked before anything is written or asked.
WallpaperResult desktopWallpaperSetting();

// Makes the image file the desktop's wallpaper through the desktop's own setting (GNOME
// and its relatives: the org.gnome.desktop.background keys, set by running gsettings with
// an argument vector). A desktop without such a setting gets ok = false and a message.
WallpaperResult setDesktopWallpaper(const std::string& imagePath, WallpaperStyle style);

// The "file://" URI of an absolute path, with the bytes outside the unreserved set and
// '/' percent-encoded.
std::string fileUriOfPath(const std::string& path);

// ---- Test hooks -----------------------------------------------------------------------

namespace testing {

// While installed, message boxes and prompts are recorded and answered from scripts
// instead of being shown. Uninstall with uninstallHooks().
struct Script {
  std::vector<MessageAnswer> messageAnswers;            // consumed in order; default Ok/Yes
  std::vector<std::optional<std::string>> textAnswers;  // consumed in order; default: the default text
  std::vector<FileChooserResult> chooserAnswers;        // consumed in order; default: cancelled
  std::vector<int> commandExitCodes;                    // consumed in order; default 0
};

void installHooks();
void uninstallHooks();
bool hooksInstalled();
Script& script();
const std::vector<MessageRecord>& messages();
const std::vector<std::string>& questions();
const std::vector<FileChooserRequest>& chooserRequests();
void clearRecords();
// Argument vectors of the programs the platform layer would have run (not run while the
// hooks are installed), in order.
const std::vector<std::vector<std::string>>& runCommands();
// With true, ReplacingFile makes named temporaries only, as on a file system without
// O_TMPFILE (the named path tested where the file system has it).
void useNamedTemporaries(bool named);
// With afterBytes >= 0, a copy of finished contents into a file that keeps its inode fails
// with the error once that many bytes are written (an input/output error part way); -1 ends it.
void failCopiesIntoFiles(long long afterBytes, int error);
// Runs the hook (once) when such a copy has written that many bytes, before its next write
// (a kill of the saver at that byte); nullptr ends it.
void atCopiedByte(long long bytes, std::function<void()> hook);
// Runs the hook on a save's thread when it stops for good because the program ends without
// waiting for it (endWithoutWaitingForSaves); nullptr: nothing.
void atSaveStopped(std::function<void()> hook);
// How long a save waits for another save into the same file, or for a pipe's reader to take
// more (30 s unless a test sets it).
void setSaveWait(std::chrono::milliseconds wait);
// The name, in the machine's lock folder, of the lock file saves into the file take ("" when
// it cannot be opened).
std::string saveLockNameOf(const std::string& path);
// With true, those names are made of the device and inode alone, as on a file system that
// gives neither a file's generation nor its birth time (FUSE, NFS).
void nameSaveLocksByInodeOnly(bool inodeOnly);
// A file system without some of the calls a save makes, as FUSE file systems, exFAT and FAT
// are: each call answers with its error (0: the call works) in every save until the
// refusals are set back to none.
struct FileSystemRefusals {
  int link = 0;             // linkat (FUSE without links: EPERM)
  int noReplaceRename = 0;  // renameat2 with RENAME_NOREPLACE (FUSE: EINVAL)
  int fallocate = 0;        // fallocate (FUSE, NFSv3: EOPNOTSUPP)
  int chmod = 0;            // fchmod (FUSE without chmod: ENOSYS; FAT: EPERM)
};
void refuseOnFileSystem(const FileSystemRefusals& refusals);
// The next save into each folder sweeps it again, as the first save into it in a new run does.
void forgetSweptFolders();
// Runs while a save into a file that keeps its inode holds the save's lock, before it
// writes (null: nothing), so that a test holds a real save there.
void setInsideSaveLock(std::function<void()> inside);
// Runs before each piece of contents a save writes (ReplacingFile::write), on the thread
// that saves, as the wait of a slow file system (null: none).
void setWriteDelay(std::function<void()> delay);

// terminateProcess throws this while hooks are installed, so a test can see a fatal exit.
struct ProcessExit {
  int code;
};

// What the native GTK chooser looked like once it was on screen (filled only while a
// probe is set): the probe answers true to cancel the dialog. Lets a test under Xvfb
// measure the real dialog without a person to close it.
struct NativeChooserLook {
  int requestedWidth = 0, requestedHeight = 0;  // the dialog's size request
  int x = 0, y = 0, width = 0, height = 0;      // where it is and how large
  int screenWidth = 0, screenHeight = 0;
  std::vector<std::string> filterNames;  // the names in the filter combo, in order
};
using NativeChooserProbe = bool (*)(const NativeChooserLook& look);
void setNativeChooserProbe(NativeChooserProbe probe);

// With a width above 0, boxes are laid out and placed for a screen whose work area is this
// rectangle instead of the real one (0, 0, 0, 0 returns to the real screen), so that a
// test on one display tries the layout for several screen sizes.
void setMessageScreen(int x, int y, int w, int h);
// Called with each box the hooks record, as it would be shown (null: none). A test takes
// what the screen shows behind the box from here.
using MessageObserver = void (*)(const MessageRecord& record);
void setMessageObserver(MessageObserver observer);

// The program's allocator gives back what it keeps once a second of its clock shows
// nothing drawn on it for a few seconds. With true, that clock is the test's: it stands
// still (the allocator's own thread decides nothing) until advanceGiveBackClock moves it,
// which makes at once the decisions the seconds passed bring; false returns to the steady
// clock. The test's pauses then decide what is given back, whatever the machine's load.
void driveGiveBackClock(bool byTest);
void advanceGiveBackClock(double seconds);

// A clock the test steps by hand; nullopt returns to the real clock.
void setFakeClockMs(std::optional<std::uint64_t> nowMs);
// sleepMs does nothing while hooks are installed; the total asked for is kept here.
std::uint64_t sleptMs();

}  // namespace testing
}  // namespace platform

namespace platform {
// The update checker. This build makes no network call and has no update feed: checking
// says so in an "Information" box, and cleanup does nothing.
void checkForUpdatesWithUi();
void updateCheckerCleanup();
extern const char* const kNoUpdateCheckText;

// Hands a URI ("file:///path", "https://...") to the desktop's handler. A failure is
// not reported; the result says whether the handler accepted it.
bool openUri(const std::string& uri);
}  // namespace platform

namespace platform::testing {
// While the hooks are installed, openUri records the URI and opens nothing.
const std::vector<std::string>& openedUris();
}  // namespace platform::testing

// ---- Single instance ------------------------------------------------------------------
// The first instance of the program listens on a per-user Unix-domain socket; a later
// start hands its file path over and ends. Only peers of the expected user id are
// served, every wait is bounded, and a socket left by a killed instance is replaced.
// A lock file beside the socket, held for the life of the first instance, tells a
// living instance from a stale socket.
namespace platform {

// Longest message (a path) a listener accepts whole.
constexpr std::size_t kInstanceMessageMax = 4096;

unsigned currentUserId();
// "$XDG_RUNTIME_DIR/KELMAR_exe", else "/tmp/kelmar-<uid>/KELMAR_exe" (that directory is
// made 0700). Empty when no directory of the user's own can be found or made.
std::string singleInstanceSocketPath();

class InstanceListener {
 public:
  InstanceListener();
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Becomes the first instance on the socket path, serving peers of the user id.
  // False when a living instance already owns the path, or the socket cannot be made.
  bool listen(const std::string& socketPath, unsigned peerUid);
  // Waits for the next accepted message (one per connection, at most
  // kInstanceMessageMax bytes). Connections of another user, longer messages and
  // messages of one character or none are refused and the wait goes on. False once
  // stop() was called or the socket failed beyond repair.
  bool nextMessage(std::string& message);
  // Wakes nextMessage (from any thread) and makes it return false from now on.
  void stop();
  // Closes the socket and releases the path (the socket file is removed).
  void close();
  bool listening() const { return socket_ >= 0; }
  // Connections refused so far because of the peer's user id.
  int refusedPeers() const { return refusedPeers_; }

 private:
  bool bindSocket();
  int socket_ = -1;
  int lock_ = -1;
  int wake_[2] = {-1, -1};
  unsigned peerUid_ = 0;
  int refusedPeers_ = 0;
  std::string path_;
};

enum class HandOverResult { Delivered, NoInstance, Refused, Failed };
// Client side: sends the message to the instance listening on the path and waits for its
// acknowledgement. The server must run under the expected user id. Gives up after
// timeoutMs in all.
HandOverResult sendToRunningInstance(const std::string& socketPath, const std::string& message,
                                     unsigned expectedServerUid, int timeoutMs);

// The size the main thread's stack may grow to (the resource limit; 16 MiB when unlimited).
std::size_t mainThreadStackLimit();

}  // namespace platform

// ---- Window-manager hints of the main window -----------------------------------------
class Fl_Window;
namespace platform {
// Sets the program icon (before or after the window is shown).
void setProgramIcon(Fl_Window* window);
// Asks the window manager to offer no maximise button or function for the window.
void removeMaximizeBox(Fl_Window* window);
// Raises the window, restores it when iconified and asks for the input focus.
// User-interface thread only.
void bringWindowToFront(Fl_Window* window);
// Asks the window manager to keep the window above the windows of other programs (onTop)
// or to stop doing so. Nothing for a window that is not shown. User-interface thread only.
void setWindowAlwaysOnTop(Fl_Window* window, bool onTop);
// The window message boxes and prompts are centred on (the main window); null: the
// middle of the screen under the mouse.
void setMessageBoxOwner(Fl_Window* window);
// Moves the window (shown or not) so that it lies on the work area of the screen it is
// mostly on: a window that grew past the right or bottom edge moves left or up. A window
// larger than the work area keeps its top-left corner on the work area's.
void keepWindowOnScreen(Fl_Window* window);
}  // namespace platform

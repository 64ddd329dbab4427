// What the scene-graph library makes of a VRML 2.0 text while it parses it, before any walk
// of the parsed scene can count a node: each instance of a PROTO is a copy of the PROTO's
// body (its interface's default nodes too), made inside the parse, so a body that holds
// instances of another PROTO multiplies it, and a few KB of nested PROTOs name billions of
// nodes. Measured from the text alone, without copying anything.
#pragma once

#include "formats/nesting_depth.h"
#include "formats/unpacked_text.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The nodes and the values of their fields (numbers, strings, words) that a text writes,
// and those its parse makes once every PROTO instance is a copy of its body. A USE makes
// nothing (the parse shares the node). Counts saturate at UINT64_MAX.
struct VrmlExpansion {
  std::uint64_t writtenNodes = 0, writtenValues = 0;
  std::uint64_t madeNodes = 0, madeValues = 0;
};

// What the parse makes of an Inline's file, given its URLs (the strings the Inline node
// writes, unquoted): the made counts of the file, and its written ones when they are to
// count as written (the first time the file is met); nothing when no file is read for it.
using InlineMeasure = std::function<VrmlExpansion(const std::vector<std::string>& urls)>;

// Reads the text's tokens (comments, strings, brackets and braces as VRML 2.0 writes them;
// a PROTO known by its name from its definition on; an EXTERNPROTO counted as one node
// here, as the PROTO of its file in vrmlExpansionProblem; an Inline as what `inlines` says
// its file makes, when given: the url it writes, or for one whose url IS a PROTO's field,
// each instance's value or the field's default).
VrmlExpansion measureVrmlExpansion(const char* text, std::size_t length, const InlineMeasure& inlines = {});
// The same of a text in memory or a plain file read in pieces (names are held as strings of
// their own, the text around them is not); *readFailed is set when a read of the file failed
// (the text then ends there).
VrmlExpansion measureVrmlExpansion(const TextInput& text, const InlineMeasure& inlines = {},
                                   bool* readFailed = nullptr);

// What the checks before the parse find in a text, from the measure's own reading of it
// (a file read once, in pieces): `refusal`, the reason that refuses the file, with its
// line: its braces nested deeper than maxDepth ("The file's nodes are nested deeper than
// 1000 levels (line 3)."), a number beyond the float range ("Line 4: the number 3.4e39 is
// beyond the range of a float."), or a word longer than any name or number; `wideIndex`,
// the first number of a coordIndex list (the words after "coordIndex", up to the list's
// "]") that is a whole number beyond the int range, as written (the parser reads such a
// number as another index, wrapped round, never as one past the points). Lines end at
// "\r\n", "\r" or "\n", and so do '#' comments, as the parser ends them.
struct VrmlTextChecks {
  std::string refusal;
  std::string wideIndex;
};
VrmlTextChecks checkVrmlText(const TextInput& text, int maxDepth = kMaxBraceDepth);

// The bytes the parse takes for each node and value a PROTO instance copies (a node with
// its fields and the library's records of the instance: 3.9 KB a node, measured on 2^14
// nested instances of a Shape).
constexpr std::uint64_t kCopiedNodeBytes = 4096;
constexpr std::uint64_t kCopiedValueBytes = 8;

// The file an Inline's URL names, read by the measure and the parse alike: a relative
// name beside `namer`, the file that writes the Inline (as that file's own path gives it:
// inlineNamerPath), or an absolute path; a "file:" URL read as URLs are (its scheme in any
// letter case, "file://localhost/" or "file:///" before an absolute path, "%xx" escapes
// undone), and a "#fragment" after the name dropped. Links are resolved, so a name is taken beside the file a link points at
// (a scene opened through a link reads the files beside the scene itself), and a file
// reached by two spellings is one. Empty for a URL of another scheme, or none.
std::string inlineFilePath(const std::string& namer, const std::string& url);
// The path of an opened file as inlineFilePath takes it for the namer of its Inlines.
std::string inlineNamerPath(const std::string& path);

// True when the text is VRML 2.0 (its first line "#VRML V2.0", letter case ignored): an
// Inline places the scene of such a file; a file of any other kind (VRML 1.0, Inventor)
// is named in the note and left out.
bool isVrml2Text(const char* text, std::size_t length);
bool isVrml2Text(const TextInput& text);

// Why a file a scene names (an Inline's, an EXTERNPROTO's) is left out, for the note.
enum class LeftOut {
  None,
  Missing,
  NotVrml2,
  Pipe,
  Socket,
  Device,
  Folder,
  Unreadable,
  Damaged,          // a compressed file whose data is damaged or cut short
  CompressedTwice,  // a compressed file whose text is compressed once more
  HoldsItself,      // an EXTERNPROTO's file that is the file writing it (or writing a file that names it)
  NoSuchProto,      // an EXTERNPROTO's file without the PROTO it names
  WideIndex,        // a file whose coordIndex names a point beyond the int range
  Changed,          // a file changed (its size or time) after it was measured
};

// What the measure chose for one list of URLs: the file (its path), or none and why; an
// EXTERNPROTO's choice also names the PROTO taken from the file, or, when no file was
// chosen, holds the text of an empty PROTO of the same interface that stands in for it.
struct PlanChoice {
  std::string path;
  std::string proto;
  std::string standIn;
  LeftOut why = LeftOut::None;
};

// The files a scene's Inlines and EXTERNPROTOs stand for, as the measure chose them; the
// parse reads these and no other. Each list of URLs is keyed by the file that writes its
// strings (a PROTO instance's value: the file of the instance; a field's default: the file
// of the PROTO), and chosen by the first URL whose file can be placed (inlineFilePath's, a
// regular file of VRML 2.0 text), or none with the reason of the first URL that names
// something that cannot be placed (missing when all are missing). The parse reads a plain
// file as a stream of the very file measured (device and inode), a compressed one as its
// unpacked text.
struct InlineFile {
  bool vrml2 = false;                        // isVrml2Text of its text
  TextSource unpacked;                       // a compressed file's text as measured (empty for a plain one)
  unsigned long long device = 0, inode = 0;  // the file measured
  std::uint64_t size = 0;                    // its bytes as measured (a plain file's are all the parse reads)
  long long changedNs = 0;                   // its time of last change as measured
};
struct InlinePlan {
  using Key = std::pair<std::string, std::vector<std::string>>;  // the writing file, the URLs
  std::string top;  // the opened file, as inlineNamerPath gives it
  std::map<Key, PlanChoice> chosen;   // Inlines
  std::map<Key, PlanChoice> externs;  // EXTERNPROTOs
  std::map<std::string, InlineFile> files;
  InlineFile opened;  // the opened file as measured (its size and time: the parse reads no more)
  // The choice for `urls` written in `writer`; when `writer` wrote no such list (a PROTO
  // body's Inline copied into the file that writes the instance), the choice of the one
  // list of those URLs the scene writes, when all of them chose alike. Null when none.
  static const PlanChoice* find(const std::map<Key, PlanChoice>& choices, const std::string& writer,
                                const std::vector<std::string>& urls);
};

// Why the file at `path`, whose text this is, is not to be parsed, from one reading of
// each file it names by the parser's rules (checkVrmlText's, the measure's): its braces,
// numbers or words (checkVrmlText's refusal), or a coordIndex number beyond the int range
// ("A coordIndex refers to point 4294967298, past any point list."); its PROTO instances,
// its PROTO definitions (the parser makes the instances of a body where the definition
// stands) and Inline files (inlineFilePath's, a gzip- or bzip2-compressed one as the text
// it unpacks to, each Inline a copy of its file's scene, a file that is not VRML 2.0 none)
// and the files its EXTERNPROTOs name (their PROTOs counted as if the scene wrote them)
// make more than kMaxCopiedElements (formats/placed_copies.h) nodes and values beyond what
// the files write, or their copies take more bytes than `limit` (the parse's memory limit;
// 0 for none); PROTOs instanced one inside another more than kMaxProtoDepth deep; an
// Inline of a file that holds it (the parse would never end) or files nested more than
// kMaxInlineDepth deep; a file named that does not fit in memory (past
// the import child's limit less the texts held with it: `heldText`, the unpacked text of
// the file itself when it is compressed, and those of the files that name it; beyond the
// memory left), named (after the memory box's first line); a file named that the checks
// refuse (named, with the refusal); the measure's own memory running out (the memory box).
// Empty when none holds. *forGood, when given, is set for a refusal that no other reader
// of the file may answer otherwise (every one but the opened file's own checks). A file
// that cannot be placed (missing, not a regular file, damaged, not VRML 2.0, a coordIndex
// beyond the int range) only leaves its node out: `plan`, when given, receives the
// choices and the files chosen, the compressed ones' texts kept for the parse.
// *bytesRead, when given, is kept at the bytes of the opened file read so far.
constexpr int kMaxInlineDepth = 64;
// The deepest the parse copies PROTOs one inside another (a PROTO whose body instances one
// whose body instances another ...): the parser's copies of a chain take time that grows
// far faster than its depth (a chain of 500 through IS fields: seconds; of 1,000: more
// than a minute), and no model nests its PROTOs near that deep.
constexpr int kMaxProtoDepth = 256;
std::string vrmlExpansionProblem(const std::string& path, const char* text, std::size_t length, std::uint64_t limit,
                                 std::uint64_t heldText = 0, InlinePlan* plan = nullptr);
// The same of a text in memory or a plain file read in pieces. A plain Inline file is read
// in pieces too, never held whole: only compressed texts count toward `heldText`.
std::string vrmlExpansionProblem(const std::string& path, const TextInput& text, std::uint64_t limit,
                                 std::uint64_t heldText = 0, InlinePlan* plan = nullptr, bool* forGood = nullptr,
                                 std::atomic<std::uint64_t>* bytesRead = nullptr);

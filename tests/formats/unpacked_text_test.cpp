// gzip- and bzip2-compressed VRML and Inventor files: each reader of the file's row sees
// the unpacked text, which is unpacked once per open, on a thread of its own while the
// window answers, and never further than the import child may hold.
#include "formats/unpacked_text.h"

#include "core/mesh_model.h"
#include "core/object_list.h"
#include "core/window_state.h"
#include "formats/append_dispatch.h"
#include "formats/import_commands.h"
#include "core/isolated_run.h"
#include "formats/multi_object.h"
#include "formats/open_dispatch.h"
#include "tests/support/answering_probe.h"
#include "tests/support/packed_text.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <FL/Fl.H>
#include <FL/Fl_Progress.H>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

namespace pt = platform::testing;
using testsupport::bzipped;
using testsupport::gzipped;

class UnpackedTextTest : public testsupport::ObjectListTest {};

const std::string kVrml2Triangle =
    "#VRML V2.0 utf8\n"
    "Shape { geometry IndexedFaceSet {\n"
    "  coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] } }\n";
const std::string kSeparatorTriangle =
    "Separator {\n Coordinate3 { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] "
    "}\n}\n";

enum class Pack { None, Gzip, Bzip2 };
std::string packed(Pack pack, const std::string& text) {
  return pack == Pack::Gzip ? gzipped(text) : pack == Pack::Bzip2 ? bzipped(text) : text;
}
const char* packName(Pack pack) { return pack == Pack::Gzip ? "gzip" : pack == Pack::Bzip2 ? "bzip2" : "plain"; }

// What File > Import (over the unit cube) and File > Append (onto it) made of a file.
struct Outcome {
  ReadResult read;
  int vertices = 0, triangles = 0;
  long unpackings = 0;
};

Outcome imported(const std::string& path) {
  testsupport::setUnitCubeModel();
  const long before = unpacking_testing::unpackings();
  Outcome o;
  o.read = openMeshFile(path.c_str(), false);
  o.vertices = gVertexCount;
  o.triangles = gTriangleCount;
  o.unpackings = unpacking_testing::unpackings() - before;
  return o;
}

Outcome appended(const std::string& path) {
  testsupport::setUnitCubeModel();
  const long before = unpacking_testing::unpackings();
  Outcome o;
  o.read = appendMeshFile(path.c_str());
  if (o.read) refreshAfterAppend();
  o.vertices = gVertexCount;
  o.triangles = gTriangleCount;
  o.unpackings = unpacking_testing::unpackings() - before;
  releaseObjectArrays(true);
  gObjectCount = 0;
  return o;
}

// Each file compressed either way reads as the plain file reads, through File > Import
// and File > Append: loaded with the same model, or refused with the same words (a number
// beyond the float range and a nan named by their line of the text). A compressed file is
// unpacked once per command, whichever readers of its row run.
TEST_F(UnpackedTextTest, ACompressedFileReadsAsItsPlainTextWithOneUnpackingPerCommand) {
  const struct Case {
    const char* name;
    std::string text;
    bool loads;
    const char* said;  // a piece of the plain file's refusal
  } cases[] = {
      {"vrml2.wrl", kVrml2Triangle, true, ""},
      {"vrml1.wrl", "#VRML V1.0 ascii\n" + kSeparatorTriangle, true, ""},
      {"inventor.iv", "#Inventor V2.1 ascii\n" + kSeparatorTriangle, true, ""},
      {"beyond.wrl",
       "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet {\n"
       "  coord Coordinate { point [ 0 0 0, 1e40 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] } }\n",
       false, "Line 3: the number 1e40 is beyond the range of a float"},
      {"nan.wrl",
       "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet {\n"
       "  coord Coordinate { point [ 0 0 0, nan 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] } }\n",
       false, "not a finite number"},
      {"beyond1.wrl",
       "#VRML V1.0 ascii\nSeparator {\n Coordinate3 { point [ 0 0 0, 1 0 0, 0 1e40 0 ] }\n"
       " IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n}\n",
       false, "Line 3: the number 1e40 is beyond the range of a float"},
  };
  const struct Command {
    const char* name;
    Outcome (*run)(const std::string&);
    int vertices, triangles;  // the model after a loaded file
  } commands[] = {{"File > Import", imported, 3, 1}, {"File > Append", appended, 11, 13}};
  for (const Case& c : cases) {
    for (const Command& command : commands) {
      const std::string plainPath = testsupport::writeTestFile(c.name, c.text);
      const Outcome plain = command.run(plainPath);
      SCOPED_TRACE(std::string(command.name) + " of " + c.name);
      ASSERT_EQ(plain.read.ok, c.loads) << plain.read.message;
      EXPECT_EQ(plain.unpackings, 0);
      if (c.loads) {
        EXPECT_EQ(plain.vertices, command.vertices);
        EXPECT_EQ(plain.triangles, command.triangles);
      } else {
        EXPECT_NE(plain.read.message.find(c.said), std::string::npos) << plain.read.message;
        EXPECT_EQ(plain.vertices, 8);
      }
      for (Pack pack : {Pack::Gzip, Pack::Bzip2}) {
        SCOPED_TRACE(packName(pack));
        const std::string path =
            testsupport::writeTestFile(std::string(packName(pack)) + "-" + c.name, packed(pack, c.text));
        const Outcome o = command.run(path);
        EXPECT_EQ(o.read.ok, plain.read.ok) << o.read.message;
        EXPECT_EQ(o.read.message, plain.read.message);
        EXPECT_EQ(o.vertices, plain.vertices);
        EXPECT_EQ(o.triangles, plain.triangles);
        EXPECT_EQ(o.unpackings, 1);
      }
    }
  }
}

// One bzip2 or gzip stream of the text, then `copies` streams of `blanks` blanks each, then
// one of the tail: a file that unpacks to copies * blanks bytes and more, made from one
// small compressed piece.
std::string blanksBomb(Pack pack, const std::string& head, std::size_t blanks, int copies, const std::string& tail) {
  const std::string blank = packed(pack, std::string(blanks, ' '));
  std::string out = packed(pack, head);
  for (int i = 0; i < copies; ++i) out += blank;
  return out + packed(pack, tail);
}

constexpr const char* kLimitMegabytes = "16";
// The text may take the child's limit, as a plain file may.
constexpr std::uint64_t kBoundBytes = std::uint64_t(16) << 20;

// Files that cannot be unpacked within what the import child may hold, or whose streams
// are damaged, are refused with one box through File > Import and File > Append; the model
// shown stays. The unpacking stops at the child's limit: it does not unpack the rest.
TEST_F(UnpackedTextTest, ACompressedFilePastTheChildsLimitOrDamagedIsRefusedAndTheModelStays) {
  const testsupport::ScopedVariable limit(kImportMemoryVariable, std::string(kLimitMegabytes));
  const std::string head = "#VRML V2.0 utf8\n";
  const std::string gzipText = gzipped(kVrml2Triangle);
  const struct Case {
    const char* name;
    std::string bytes;
    const char* said;
    bool stopsAtTheLimit;
  } cases[] = {
      // 1 GiB of blanks each, from a few kilobytes.
      {"blanks-bz2.wrl", blanksBomb(Pack::Bzip2, head, 4 << 20, 256, kVrml2Triangle),
       "The file is bzip2-compressed and unpacks to more than 16 MB, more than the import library may hold "
       "(KELMAR_IMPORT_MEMORY_MB sets its limit).", true},
      {"blanks-gz.wrl", blanksBomb(Pack::Gzip, head, 4 << 20, 256, kVrml2Triangle),
       "The file is gzip-compressed and unpacks to more than 16 MB, more than the import library may hold "
       "(KELMAR_IMPORT_MEMORY_MB sets its limit).", true},
      {"cut-gz.wrl", gzipText.substr(0, gzipText.size() - 12), "The file's gzip data is damaged or cut short", false},
      {"cut-bz2.wrl", bzipped(kVrml2Triangle).substr(0, 40), "The file's bzip2 data is damaged or cut short", false},
      {"twice-gz.wrl", gzipped(gzipText), "compressed once more", false},
  };
  for (const Case& c : cases) {
    const std::string path = testsupport::writeTestFile(c.name, c.bytes);
    for (Outcome (*run)(const std::string&) : {imported, appended}) {
      SCOPED_TRACE(std::string(run == imported ? "File > Import of " : "File > Append of ") + c.name);
      const Outcome o = run(path);
      EXPECT_FALSE(o.read.ok);
      EXPECT_NE(o.read.message.find(c.said), std::string::npos) << o.read.message;
      EXPECT_EQ(o.vertices, 8);
      EXPECT_EQ(o.triangles, 12);
      EXPECT_EQ(o.unpackings, 1);
      if (c.stopsAtTheLimit) {
        EXPECT_LE(unpacking_testing::lastUnpackedBytes(), kBoundBytes + 1);
      }
    }
  }
}

// A compressed file is bounded as its plain twin is, by the import child's limit: a text
// of three quarters of the limit (12 MB: a shape whose points stand each on a line of its
// own, deeply indented) loads through File > Import and File > Append as the plain file.
TEST_F(UnpackedTextTest, ACompressedTextWithinTheChildsLimitLoadsAsItsPlainTwin) {
  const testsupport::ScopedVariable limit(kImportMemoryVariable, std::string(kLimitMegabytes));
  std::string text = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [\n";
  for (int i = 0; text.size() < (std::size_t(12) << 20); ++i)
    text += std::string(1000, ' ') + std::to_string(i % 100) + " " + std::to_string(i / 100) + " 0,\n";
  text += "] } coordIndex [ 0 1 101 -1 ] } }\n";
  const std::string plainPath = testsupport::writeTestFile("indented.wrl", text);
  for (Outcome (*run)(const std::string&) : {imported, appended}) {
    SCOPED_TRACE(run == imported ? "File > Import" : "File > Append");
    const Outcome plain = run(plainPath);
    ASSERT_TRUE(plain.read.ok) << plain.read.message;
    for (Pack pack : {Pack::Gzip, Pack::Bzip2}) {
      SCOPED_TRACE(packName(pack));
      const Outcome o =
          run(testsupport::writeTestFile(std::string(packName(pack)) + "-indented.wrl", packed(pack, text)));
      EXPECT_TRUE(o.read.ok) << o.read.message;
      EXPECT_EQ(o.vertices, plain.vertices);
      EXPECT_EQ(o.triangles, plain.triangles);
      EXPECT_EQ(o.unpackings, 1);
    }
  }
}

// The unpacking runs on a thread of its own while the command's thread handles the
// toolkit's events: a timer the window's loop runs fires while the unpacking has not begun
// (the worker waits for it, with a deadline), and the answer follows.
TEST_F(UnpackedTextTest, TheUnpackingRunsOffTheCommandsThreadWhileTheWindowsEventsAreHandled) {
  const testsupport::ScopedVariable limit(kImportMemoryVariable, std::string(kLimitMegabytes));
  const std::string path = testsupport::writeTestFile(
      "blanks.wrl", blanksBomb(Pack::Bzip2, "#VRML V2.0 utf8\n", 4 << 20, 256, kVrml2Triangle));
  testsupport::AnsweringProbe probe;
  unpacking_testing::setWorkerHook([&] { probe.onWorker(); });
  const Outcome o = imported(path);
  unpacking_testing::setWorkerHook(nullptr);
  EXPECT_TRUE(probe.ranOffTheCommandsThread());
  EXPECT_TRUE(probe.sawTheTimer()) << "no event was handled while the text was unpacked";
  EXPECT_FALSE(o.read.ok);
  EXPECT_NE(o.read.message.find("unpacks to more than 16 MB"), std::string::npos) << o.read.message;
  EXPECT_LE(unpacking_testing::lastUnpackedBytes(), kBoundBytes + 1);
  EXPECT_EQ(o.vertices, 8);
}

}  // namespace

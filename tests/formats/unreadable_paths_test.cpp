// Paths that hold no file to read, through File > Import and File > Append: a pipe named
// for each format read in the program's own process, a socket, links to endless devices,
// a sparse file far larger than the memory. Each is refused with its box and the model
// shown stays. An open that waits on a pipe would hang for good, so every case runs in a
// forked child bounded by its processor time and by a minute without any (a child that
// waits); no case is timed.
#include "core/alloc_errors.h"
#include "core/file_refusals.h"
#include "core/isolated_run.h"
#include "core/mesh_model.h"
#include "formats/import_commands.h"
#include "platform/shown_bytes.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/processes.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::FileChooserResult;

// Processor time far past anything a refusal takes under the sanitizers; an open that waits
// uses none and is caught as blocked (tests/support/child_limits.h).
constexpr int kProcessorSeconds = 60;

struct ChildOutcome {
  bool ended = false;   // false: the command blocked, or its child ended on a signal
  std::string boxes;    // the texts of the boxes shown, one after another
  long long vertices = -1;
};

// Runs the command in a forked child and brings back the boxes it showed and the size of
// the model after it.
ChildOutcome runInChild(const std::function<void()>& command) {
  const testsupport::ChildRun run = testsupport::runInForkedChild(
      [&] {
        command();
        std::string report;
        for (const platform::MessageRecord& m : platform::testing::messages()) report += m.text + "\n\x1e";
        return report + "\x1f" + std::to_string(gVertexCount);
      },
      kProcessorSeconds);
  ChildOutcome outcome;
  const std::size_t split = run.output.rfind('\x1f');
  if (run.ended && !run.signal && split != std::string::npos) {
    outcome.ended = true;
    outcome.boxes = run.output.substr(0, split);
    outcome.vertices = std::stoll(run.output.substr(split + 1));
  }
  return outcome;
}

FileChooserResult chosen(const std::string& path) {
  FileChooserResult r;
  r.ok = true;
  r.files = {path};
  return r;
}

void importThrough(const std::string& path) {
  platform::testing::script().chooserAnswers = {chosen(path)};
  importMeshCb(nullptr, nullptr);
}

void appendThrough(const std::string& path) {
  platform::testing::script().chooserAnswers = {chosen(path)};
  appendMeshCb(nullptr, nullptr);
}

class UnreadablePathsTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    dir_ = testsupport::tempDir();
    testsupport::setUnitCubeModel();
  }
  std::string fifo(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
  }
  std::string link(const std::string& name, const std::string& target) {
    const std::string path = dir_ + "/" + name;
    fs::create_symlink(target, path);
    return path;
  }
  std::string dir_;
};

// The first box's first line and its reason line (after "File: <name>").
void expectRefused(const ChildOutcome& outcome, const std::string& what, const std::string& firstLine,
                   const std::string& reasonPart) {
  ASSERT_TRUE(outcome.ended) << what << ": the command blocked (no processor time for a minute) or ended on a signal";
  EXPECT_EQ(outcome.boxes.rfind(firstLine + "\n", 0), 0u) << what << ": " << outcome.boxes;
  EXPECT_NE(outcome.boxes.find(reasonPart), std::string::npos) << what << ": " << outcome.boxes;
  EXPECT_EQ(outcome.boxes.find('\x1e'), outcome.boxes.size() - 1) << what << ": one box only: " << outcome.boxes;
  EXPECT_EQ(outcome.vertices, 8) << what << ": the model shown must stay";
}

TEST_F(UnreadablePathsTest, APipeOfEveryFormatReadHereIsRefusedAtOnce) {
  const char* const extensions[] = {"ply", "fcs", "stl", "obj", "off", "3ds", "wrl", "x3d", "iv",
                                    "ctm", "xyz", "asc", "pcloud", "pts", "lwo", "png", "jpg", "bmp"};
  for (const char* extension : extensions) {
    const std::string path = fifo(std::string("pipe.") + extension);
    expectRefused(runInChild([&] { importThrough(path); }), std::string("import .") + extension, kNotAFileText,
                  platform::shownPath(path) + " is a pipe, not a file");
  }
  // Append takes meshes only after a mesh; its rows are asked the same way.
  for (const char* extension : {"ply", "stl", "obj", "off", "wrl", "x3d", "3ds", "lwo"}) {
    const std::string path = dir_ + "/pipe." + extension;
    expectRefused(runInChild([&] { appendThrough(path); }), std::string("append .") + extension, kNotAFileText,
                  platform::shownPath(path) + " is a pipe, not a file");
  }
}

TEST_F(UnreadablePathsTest, SocketsAndEndlessDevicesAreRefused) {
  const std::string socketPath = dir_ + "/socket.ply";
  const int s = testsupport::boundSocket(socketPath);
  ASSERT_GE(s, 0);
  ASSERT_EQ(::listen(s, 1), 0);
  struct Case {
    std::string path;
    const char* words;
  } cases[] = {
      {socketPath, " is a socket, not a file"},
      {link("zero.x3d", "/dev/zero"), "/zero.x3d is a device, not a file"},
      {link("urandom.x3d", "/dev/urandom"), "/urandom.x3d is a device, not a file"},
      {link("zero.obj", "/dev/zero"), "/zero.obj is a device, not a file"},
      {link("null.stl", "/dev/null"), "/null.stl is a device, not a file"},
  };
  for (const Case& c : cases) {
    expectRefused(runInChild([&] { importThrough(c.path); }), "import " + c.path, kNotAFileText, c.words);
    expectRefused(runInChild([&] { appendThrough(c.path); }), "append " + c.path, kNotAFileText, c.words);
  }
  ::close(s);
}

TEST_F(UnreadablePathsTest, ASparseFileLargerThanTheMemoryIsRefusedBeforeItIsRead) {
  // 20 GB that take no disk: a reader that read before it asked would read 20 GB of zeros.
  const testsupport::FakeMemoryGroup group(4096);
  for (const char* name : {"sparse.x3d", "sparse.wrl", "sparse.obj", "sparse.off", "sparse.xyz"}) {
    const std::string path = dir_ + "/" + name;
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    fs::resize_file(path, 20ull << 30);
    expectRefused(runInChild([&] { importThrough(path); }), std::string("import ") + name, kAllocErrorText,
                  "The file is 20,480 MB; reading it and what is made of it takes about 40,960 MB");
    fs::remove(path);
  }
}

// The material library named by an OBJ sends it to the import library, which opens the
// library beside it: a pipe there, or a sparse file of 20 GB that the memory left would not
// hold, is left out with a note, and the model loads at once.
TEST_F(UnreadablePathsTest, AMaterialLibraryThatIsAPipeOrTooLargeIsLeftOutWithANote) {
  const testsupport::FakeMemoryGroup group(4096);
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* words;
  } cases[] = {
      {"a pipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, " is a pipe, not a file"},
      {"a sparse file of 20 GB",
       [](const std::string& p) {
         std::ofstream(p).close();
         fs::resize_file(p, 20ull << 30);
       },
       " is 20,480 MB, more than the memory left holds"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir_ + "/" + std::to_string(row++);
    fs::create_directory(folder);
    c.make(folder + "/materials.mtl");
    const std::string obj = folder + "/with_materials.obj";
    std::ofstream(obj) << "mtllib materials.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 3 4\n";
    const ChildOutcome outcome = runInChild([&] { importThrough(obj); });
    ASSERT_TRUE(outcome.ended) << "the import blocked (no processor time for a minute) or ended on a signal";
    EXPECT_EQ(outcome.vertices, 4) << outcome.boxes;
    // Named once, however the library spelled its path.
    const std::string note = "Left out: " + platform::shownPath(folder + "/materials.mtl") + c.words;
    const std::size_t at = outcome.boxes.find(note);
    EXPECT_NE(at, std::string::npos) << outcome.boxes;
    EXPECT_EQ(outcome.boxes.find("materials.mtl", at + note.size()), std::string::npos) << outcome.boxes;
    fs::remove(folder + "/materials.mtl");
  }
}

// A file put in place of the chosen one once the program has checked it (here a pipe, put
// there as the import's child starts) does not reach the library: the child reads the
// file the program judged, at once, through the scene library (VRML) and the import
// library (AC3D) alike.
TEST_F(UnreadablePathsTest, AFileSwappedForAPipeAfterItsChecksIsNotWhatTheChildReads) {
  const struct {
    const char* name;
    const char* text;
    long long vertices;
  } cases[] = {
      {"swapped.wrl",
       "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet {\n coord Coordinate { point [ 0 0 0, 0.1 0 0, 0 0.1 0 ] "
       "}\n coordIndex [ 0, 1, 2, -1 ] } }\n",
       3},
      {"swapped.ac",
       "AC3Db\nMATERIAL \"\" rgb 1 1 1  amb 0.2 0.2 0.2  emis 0 0 0  spec 0.5 0.5 0.5  shi 10  trans 0\n"
       "OBJECT world\nkids 1\nOBJECT poly\nnumvert 3\n0 0 0\n1 0 0\n0 1 0\nnumsurf 1\nSURF 0x10\nmat 0\n"
       "refs 3\n0 0 0\n1 0 0\n2 0 0\nkids 0\n",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name;
    std::ofstream(path) << c.text;
    const std::string pipe = fifo(std::string("in-place-of-") + c.name);
    setIsolatedChildHookForTest([pipe, path] { fs::rename(pipe, path); });
    const ChildOutcome outcome = runInChild([&] { importThrough(path); });
    setIsolatedChildHookForTest(nullptr);
    ASSERT_TRUE(outcome.ended) << "the import blocked (no processor time for a minute) or ended on a signal";
    EXPECT_EQ(outcome.boxes, "") << "no box: the file judged loads";
    EXPECT_EQ(outcome.vertices, c.vertices) << outcome.boxes;
    EXPECT_EQ(fs::status(path).type(), fs::file_type::fifo) << "the child did not swap the file";
  }
}

}  // namespace

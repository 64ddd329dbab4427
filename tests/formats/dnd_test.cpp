// Files dropped on the main window.
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "formats/dnd_receiver.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>

#include <filesystem>

namespace {

TEST(DroppedPathsTest, UriListsAndPlainPaths) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paths;
  } cases[] = {
      {"two URIs with CR LF", "file:///tmp/a%20b.ply\r\nfile:///tmp/c.ply\r\n", {"/tmp/a b.ply", "/tmp/c.ply"}},
      {"last line without a break", "file:///x.ply\nfile:///y.stl", {"/x.ply", "/y.stl"}},
      {"plain path kept as it is", "/data/100%25 scan.ply", {"/data/100%25 scan.ply"}},
      {"host localhost, UTF-8 escapes", "file://localhost/home/u/m%C3%BC.ply", {"/home/u/m\xC3\xBC.ply"}},
      {"malformed escapes stay", "file:///bad%zz%2", {"/bad%zz%2"}},
      {"an escaped NUL stays written out", "file:///nul%00x.ply", {"/nul%00x.ply"}},
      {"comment lines of a URI list", "# from the file manager\nfile:///a.ply\n", {"/a.ply"}},
      {"empty text", "", {}},
      {"first line empty", "\nfile:///a.ply", {"", "/a.ply"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(droppedPaths(c.text), c.paths);
  }
}

class DropTest : public testsupport::ModelTest {};

TEST_F(DropTest, EmptyDropChangesNothing) {
  testsupport::setUnitCubeModel();
  gModelLoaded = 1;
  // The last text names a file on its second line, but its first path is empty, and that alone
  // makes the whole drop a no-op.
  for (const char* text : {"", "\n", "\r\nfile:///tmp/whatever.ply"}) {
    openDroppedText(text);
    ASSERT_EQ(gVertexCount, 8);
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_TRUE(platform::testing::messages().empty());
  }
}

TEST_F(DropTest, ADroppedFileThatCannotOpenSaysWhy) {
  testsupport::setUnitCubeModel();
  gModelLoaded = 1;
  // The only face lists four corners, and the refusal must name that. The file has 4 vertices
  // against the cube's 8, so the count below shows which model is held.
  const std::string path = testsupport::writeTestFile("dodec.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n");
  openDroppedText("file://" + path + "\r\n");
  ASSERT_EQ(gVertexCount, 8);
  EXPECT_EQ(gModelLoaded, 1);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  const std::string& text = platform::testing::messages()[0].text;
  // rfind with position 0 matches only at the start, so this checks how the message begins.
  EXPECT_EQ(text.rfind("File data doesn't match or incompatible file.", 0), 0u) << text;
  EXPECT_NE(text.find("\nFile: dodec.off\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a polygon of 4 corners"), std::string::npos) << text;
}

TEST_F(DropTest, DropOfTwoFilesOpensTheFirstAndAppendsTheSecond) {
  const std::string dir = testsupport::tempDir();
  std::filesystem::copy_file(testsupport::dataPath("cmd_two_triangles.ply"), dir + "/a b.ply");
  const std::string second = testsupport::dataPath("cmd_two_triangles_colored.ply");
  std::string encodedDir;
  // Only spaces are escaped; other characters of the folder go into the URI as they are.
  for (char c : dir) encodedDir += c == ' ' ? std::string("%20") : std::string(1, c);
  openDroppedText("file://" + encodedDir + "/a%20b.ply\r\nfile://" + second + "\r\n");
  ASSERT_EQ(gVertexCount, 8);
  ASSERT_EQ(gTriangleCount, 4);
  // Index 9 is the first corner of the fourth triangle (3 * 3). Appending shifts the second file's
  // indices by 4, so (0, 2, 3) becomes (4, 6, 7).
  EXPECT_EQ(gTriangles[9], 4);  // the second file's (0, 2, 3) after the first's 4 vertices
  EXPECT_EQ(gTriangles[11], 7);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_NE(currentWindowTitle().find(" - a b.ply"), std::string::npos);
  // The first file was opened without moving its barycentre.
  EXPECT_FLOAT_EQ(gVertices[0].z, 5.0f);
  // Element 0 belongs to the first file and element 7 to the second, so the colour array has to
  // cover all 8 vertices.
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_FLOAT_EQ(gVertexColors[0].r, 0.6f);
  EXPECT_FLOAT_EQ(gVertexColors[7].r, 1.0f);
}

TEST_F(DropTest, DropOfTwoFilesWhoseFirstCannotOpenAppendsToThePreviousModel) {
  testsupport::setUnitCubeModel();
  openDroppedText("/nowhere/model.unknown\n" + testsupport::dataPath("cmd_two_triangles.ply"));
  // The cube's 8 vertices and 12 triangles stay, and the second file adds 4 and 2: a failed first
  // file does not stop the append.
  ASSERT_EQ(gVertexCount, 12);
  ASSERT_EQ(gTriangleCount, 14);
  EXPECT_EQ(gModelLoaded, 1);
}

TEST_F(DropTest, ReceiverAcceptsDropsAndOpensThePastedFile) {
  DnDReceiver receiver(0, 0, 100, 85);
  // In FLTK, returning 1 for these events accepts the drop; the text then arrives in a separate
  // FL_PASTE event.
  for (int event : {FL_DND_ENTER, FL_DND_DRAG, FL_DND_RELEASE}) EXPECT_EQ(receiver.handle(event), 1);
  EXPECT_EQ(receiver.handle(FL_DND_LEAVE), 0);
  std::string text = "file://" + testsupport::dataPath("cmd_two_triangles.ply") + "\r\n";
  // FLTK's globals hold a bare pointer into text, so text must outlive the handle call, and the
  // pointer is cleared before text is destroyed.
  Fl::e_text = &text[0];
  Fl::e_length = static_cast<int>(text.size());
  EXPECT_EQ(receiver.handle(FL_PASTE), 1);
  Fl::e_text = nullptr;
  Fl::e_length = 0;
  ASSERT_EQ(gVertexCount, 4);
  EXPECT_NEAR(gVertices[0].z, 0.0f, 1e-6);  // one file: centred
  EXPECT_EQ(gModelLoaded, 1);
}

}  // namespace

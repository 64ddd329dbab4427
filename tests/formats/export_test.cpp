// File > Export: the table, the names and the messages around the writers.
#include "core/mesh_model.h"
#include "core/types.h"
#include "formats/export_dispatch.h"
#include "platform/shown_bytes.h"
#include "scanning/scanning_state.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::FileChooserResult;

FileChooserResult savedAs(const std::string& name, int filterIndex) {
  FileChooserResult r;
  r.ok = true;
  r.files = {name};
  r.filterIndex = filterIndex;
  return r;
}

int offeredIndexOf(const char* extension) {
  const std::vector<int> offered = offeredExportRows();
  for (size_t i = 0; i < offered.size(); ++i)
    if (std::string(exportTable()[offered[i]].extension) == extension) return static_cast<int>(i);
  return -1;
}

// The boxes shown, the writers' questions (Yes/No) left out.
std::vector<platform::MessageRecord> boxesShown() {
  std::vector<platform::MessageRecord> boxes;
  for (const platform::MessageRecord& m : platform::testing::messages())
    if (m.buttons == platform::MessageButtons::Ok) boxes.push_back(m);
  return boxes;
}

class ExportTest : public testsupport::ModelTest {
 protected:
  void TearDown() override {
    delete gCurrentImage;
    gCurrentImage = nullptr;
    ModelTest::TearDown();
  }
};

// A writer runs beside the window: its question is asked on the window's thread before a
// byte of the file is written, and the answer counts.
std::atomic<int> gWritesBegun{0};
std::thread::id gAskedOn;
int gWritesBeforeQuestion = -1;
void noteQuestion(const platform::MessageRecord& record) {
  if (record.buttons == platform::MessageButtons::Ok) return;
  gAskedOn = std::this_thread::get_id();
  gWritesBeforeQuestion = gWritesBegun;
}

TEST_F(ExportTest, AWritersQuestionIsAskedOnTheWindowsThreadBeforeItWrites) {
  testsupport::setUnitCubeModel();
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  ASSERT_NE(gVertexColors, nullptr);
  for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(1.0f, 0.5f, 0.0f);
  const int ply = offeredIndexOf(".ply");
  ASSERT_GE(ply, 0);
  const std::string dir = testsupport::tempDir();
  std::thread::id writtenOn;
  platform::testing::setWriteDelay([&] {
    ++gWritesBegun;
    writtenOn = std::this_thread::get_id();
  });
  platform::testing::setMessageObserver(noteQuestion);
  for (const platform::MessageAnswer answer : {platform::MessageAnswer::Yes, platform::MessageAnswer::No}) {
    const bool colours = answer == platform::MessageAnswer::Yes;
    SCOPED_TRACE(colours ? "colours" : "no colours");
    gWritesBegun = 0;
    gWritesBeforeQuestion = -1;
    gAskedOn = std::thread::id();
    platform::testing::clearRecords();
    platform::testing::script().messageAnswers = {answer};
    const std::string path = dir + (colours ? "/coloured.ply" : "/plain.ply");
    EXPECT_TRUE(exportWithRow(offeredExportRows()[ply], path));
    EXPECT_EQ(gAskedOn, std::this_thread::get_id()) << "the question was not asked on the window's thread";
    EXPECT_EQ(gWritesBeforeQuestion, 0) << "the file was written before the question";
    EXPECT_GE(gWritesBegun, 1);
    EXPECT_NE(writtenOn, std::this_thread::get_id()) << "the file was written on the window's thread";
    ASSERT_EQ(platform::testing::messages().size(), 2u);
    EXPECT_EQ(platform::testing::messages()[0].text, "Do you want to export colors also?");
    EXPECT_EQ(platform::testing::messages()[1].text, "File has been exported at " + platform::shownPath(path));
    const std::string written = testsupport::readTestFile(path);
    EXPECT_EQ(written.find("property uchar red") != std::string::npos, colours);
    EXPECT_EQ(written.find(" 255 127 0\n") != std::string::npos, colours);
  }
  platform::testing::setMessageObserver(nullptr);
  platform::testing::setWriteDelay(nullptr);
}

TEST(ExportTableTest, FortyRowsInOrder) {
  const std::vector<ExportRow>& table = exportTable();
  ASSERT_EQ(table.size(), 40u);
  EXPECT_STREQ(table[0].description, "Stanford Polygon Format (*.ply)");
  EXPECT_STREQ(table[5].extension, ".mesh");  // P Mesh writes ".mesh"
  EXPECT_STREQ(table[12].extension, ".ply.pcloud");
  EXPECT_STREQ(table[25].extension, ".wrl");
  EXPECT_STREQ(table[26].extension, ".wrl");
  EXPECT_STREQ(table[28].description, "Faces Format v2.0 (*.fcs)");
  EXPECT_STREQ(table[39].description, "Image Format (*.sr)");
  // Only rows with a writer are offered, in table order.
  const std::vector<int> offered = offeredExportRows();
  for (size_t i = 0; i < offered.size(); ++i) {
    EXPECT_NE(table[offered[i]].writer, nullptr);
    if (i) {
      EXPECT_LT(offered[i - 1], offered[i]);
    }
  }
}

TEST(ExportTableTest, ExtensionAppendedOnlyWhenMissing) {
  struct Case {
    const char* name;
    const char* extension;
    const char* path;
  } cases[] = {
      {"shot", ".ply", "shot.ply"},
      {"shot.PLY", ".ply", "shot.PLY"},
      {"shot.ply", ".ply", "shot.ply"},
      {"/out/a", ".ply", "/out/a.ply"},
      {"scan.ply", ".ply.pcloud", "scan.ply.ply.pcloud"},
      {"scan.ply.PCLOUD", ".ply.pcloud", "scan.ply.PCLOUD"},
      {"part.obj", ".stl", "part.obj.stl"},
      {"mesh", ".mesh.xml", "mesh.mesh.xml"},
  };
  for (const Case& c : cases) EXPECT_EQ(exportPathFor(c.name, c.extension), c.path) << c.name;
}

// The format comes from a typed extension when it names an export row; the filter's row
// is the fall-back, and its extension is added only when the name lacks it.
TEST(ExportTableTest, TypedExtensionChoosesTheWriter) {
  struct Case {
    const char* typed;
    const char* filterRowExtension;  // the row chosen in the filter
    const char* rowExtension;        // the row that writes
    const char* path;
  } cases[] = {
      {"/o/bunny_out.stl", ".ply", ".stl", "/o/bunny_out.stl"},
      {"/o/x", ".ply", ".ply", "/o/x.ply"},
      {"/o/x.PLY", ".ply", ".ply", "/o/x.PLY"},
      {"/o/x.OBJ", ".ply", ".obj", "/o/x.OBJ"},
      {"/o/scan.ply.pcloud", ".ply", ".ply.pcloud", "/o/scan.ply.pcloud"},  // the longer extension
      {"/o/part.mesh.xml", ".stl", ".mesh.xml", "/o/part.mesh.xml"},
      {"/o/part.pmesh", ".ply", ".mesh", "/o/part.pmesh"},                 // P Mesh's own pattern
      {"/o/v.wrl", ".wrl", ".wrl", "/o/v.wrl"},
      {"/o/notes.txt", ".stl", ".stl", "/o/notes.txt.stl"},                // no row: the filter's
      {"/o/v1.2", ".off", ".off", "/o/v1.2.off"},
      {"/o/.stl", ".ply", ".ply", "/o/.stl.ply"},                          // a bare extension names no file
      {"/o/model.rwx", ".x", ".rwx", "/o/model.rwx"},                      // whole extensions only
  };
  const std::vector<ExportRow>& table = exportTable();
  auto rowOf = [&](const char* extension) {
    for (int row : offeredExportRows())
      if (std::string(table[row].extension) == extension) return row;
    return -1;
  };
  for (const Case& c : cases) {
    const int filterRow = rowOf(c.filterRowExtension);
    ASSERT_GE(filterRow, 0) << c.filterRowExtension;
    const ExportTarget target = exportTargetFor(c.typed, filterRow);
    ASSERT_GE(target.row, 0) << c.typed;
    EXPECT_STREQ(table[target.row].extension, c.rowExtension) << c.typed;
    EXPECT_EQ(target.path, c.path) << c.typed;
  }
  // The two VRML rows share ".wrl": the one chosen in the filter writes.
  const int vrml2 = 26;
  ASSERT_STREQ(table[vrml2].description, "VRML v2.0 (VRML97) (*.wrl)");
  EXPECT_EQ(exportTargetFor("/o/v.wrl", vrml2).row, vrml2);
  EXPECT_EQ(exportTargetFor("/o/v.wrl", rowOf(".ply")).row, 25);
}

TEST_F(ExportTest, TypedStlWithThePlyFilterWritesStlAndNamesIt) {
  testsupport::setUnitCubeModel();
  const int ply = offeredIndexOf(".ply");
  ASSERT_GE(ply, 0);
  const std::string dir = testsupport::tempDir();
  platform::testing::script().chooserAnswers = {savedAs(dir + "/bunny_out.stl", ply)};
  exportMeshCb(nullptr, nullptr);
  EXPECT_FALSE(fs::exists(dir + "/bunny_out.stl.ply"));
  ASSERT_TRUE(fs::exists(dir + "/bunny_out.stl"));
  // The STL writer's file (binary or text, as the question was answered), not a PLY one.
  const std::string head = testsupport::readTestFile(dir + "/bunny_out.stl").substr(0, 10);
  EXPECT_TRUE(head == "DefaultSTL" || head.rfind("solid", 0) == 0) << head;
  ASSERT_FALSE(platform::testing::messages().empty());
  EXPECT_EQ(platform::testing::messages().back().text,
            "File has been exported at " + platform::shownPath(dir + "/bunny_out.stl"));
}

TEST_F(ExportTest, PlyRowNamesAndMessages) {
  testsupport::setUnitCubeModel();
  const int ply = offeredIndexOf(".ply");
  ASSERT_GE(ply, 0) << "the PLY writer is wired";
  const std::string dir = testsupport::tempDir();
  platform::testing::script().messageAnswers = {platform::MessageAnswer::No};
  platform::testing::script().chooserAnswers = {savedAs(dir + "/shot", ply), savedAs(dir + "/upper.PLY", ply),
                                                FileChooserResult{}};
  exportMeshCb(nullptr, nullptr);
  EXPECT_TRUE(fs::exists(dir + "/shot.ply"));
  ASSERT_FALSE(platform::testing::messages().empty());
  EXPECT_EQ(platform::testing::messages().back().caption, "Done");
  EXPECT_EQ(platform::testing::messages().back().text,
            "File has been exported at " + platform::shownPath(dir + "/shot.ply"));
  exportMeshCb(nullptr, nullptr);
  EXPECT_TRUE(fs::exists(dir + "/upper.PLY"));
  EXPECT_FALSE(fs::exists(dir + "/upper.PLY.ply"));
  // Cancel: nothing written, nothing said.
  const size_t files = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  const size_t said = platform::testing::messages().size();
  exportMeshCb(nullptr, nullptr);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), static_cast<long>(files));
  EXPECT_EQ(platform::testing::messages().size(), said);
  EXPECT_EQ(platform::testing::chooserRequests().back().kind, platform::ChooserKind::Save);
  EXPECT_EQ(platform::testing::chooserRequests().back().title, "Save File As");
}

// A file with a second name is exported under both names in the user's own folder; in a
// folder other users may write in it is replaced, and the box says that the other name
// keeps the old contents.
TEST_F(ExportTest, TheBoxSaysWhenAFilesOtherNamesKeepTheOldContents) {
  testsupport::setUnitCubeModel();
  const int ply = offeredIndexOf(".ply");
  ASSERT_GE(ply, 0);
  struct Row {
    const char* name;
    fs::perms folder;
    bool bothNew;
  } rows[] = {
      {"the user's own folder (0755)", fs::perms(0755), true},
      {"a folder all users may write in (0777)", fs::perms(0777), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir() + "/" + (r.bothNew ? "own" : "open");
    fs::create_directories(dir);
    fs::permissions(dir, r.folder);
    const std::string path = dir + "/a.ply", other = dir + "/b.ply";
    std::ofstream(path, std::ios::binary) << "old\n";
    fs::create_hard_link(path, other);
    platform::testing::clearRecords();
    platform::testing::script().messageAnswers = {platform::MessageAnswer::No};
    EXPECT_TRUE(exportWithRow(offeredExportRows()[ply], path));
    const std::string written = testsupport::readTestFile(path);
    EXPECT_EQ(testsupport::readTestFile(other) == written, r.bothNew);
    const std::vector<platform::MessageRecord> boxes = boxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "File has been exported at " + platform::shownPath(path) +
                                 (r.bothNew ? std::string()
                                            : "\n\n" + platform::shownPath(path) +
                                                  " has other names (hard links), and they keep the old contents: "
                                                  "other users may write in its folder, so it was replaced, not "
                                                  "written into."));
  }
}

TEST_F(ExportTest, WriteErrorsAreNotReportedAsSuccess) {
  testsupport::setUnitCubeModel();
  const int ply = offeredIndexOf(".ply");
  ASSERT_GE(ply, 0);
  const std::string dir = testsupport::tempDir();
  ASSERT_TRUE(fs::exists("/dev/full"));
  fs::create_symlink("/dev/full", dir + "/full.ply");  // every write: no space left
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {{"full file system", dir + "/full.ply", "There is no space left on the device."},
               {"missing folder", dir + "/no/such/dir/x", "The folder does not exist."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::clearRecords();
    platform::testing::script().messageAnswers = {platform::MessageAnswer::No};
    EXPECT_FALSE(exportWithRow(offeredExportRows()[ply], c.path));
    ASSERT_FALSE(platform::testing::messages().empty());
    EXPECT_EQ(platform::testing::messages().back().text, std::string("File is not saved.\n") + c.reason);
    EXPECT_EQ(platform::testing::messages().back().caption, "Error");
    EXPECT_EQ(platform::testing::messages().back().icon, platform::MessageIcon::Error);
  }
}

TEST_F(ExportTest, ImageRowsWriteTheCurrentImageOnly) {
  const int png = offeredIndexOf(".png");
  ASSERT_GE(png, 0);
  const std::string dir = testsupport::tempDir();
  const int row = offeredExportRows()[png];
  // No image: no file, and the box says there is none.
  EXPECT_FALSE(exportWithRow(row, dir + "/none"));
  EXPECT_FALSE(fs::exists(dir + "/none.png"));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Image is not saved.\nThere is no camera or scan image to write.");
  platform::testing::clearRecords();
  gCurrentImage = new cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
  EXPECT_TRUE(exportWithRow(row, dir + "/frame"));
  EXPECT_TRUE(fs::exists(dir + "/frame.png"));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text,
            "File has been exported at " + platform::shownPath(dir + "/frame.png"));
  EXPECT_FALSE(exportWithRow(row, dir + "/no/such/dir/frame"));
  EXPECT_EQ(platform::testing::messages().back().text, "Image is not saved.\nThe folder does not exist.");
}

// The names made in each watched folder, from the events an inotify descriptor holds.
std::map<std::string, std::vector<std::string>> madeNames(int fd, const std::map<int, std::string>& folders) {
  std::map<std::string, std::vector<std::string>> made;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->len > 0 && folders.count(event->wd)) made[folders.at(event->wd)].push_back(event->name);
      p += sizeof(inotify_event) + event->len;
    }
  }
  return made;
}

// An image encoder that cannot encode into memory (Sun raster) writes the whole picture to
// a file of its own first: not in the folder OPENCV_TEMP_PATH names, nor loose in the
// user's temporary folder, but in a private folder made there for the encoding (0700) and
// removed with it.
TEST_F(ExportTest, AnImageIsWrittenNowhereButItsTarget) {
  const std::string dir = testsupport::tempDir();
  const std::string openCvFolder = dir + "/opencv-temp", userTemporary = dir + "/tmp", target = dir + "/target";
  for (const std::string& folder : {openCvFolder, userTemporary, target}) fs::create_directories(folder);
  struct KeptVariable {
    const char* name;
    bool was;
    std::string value;
    explicit KeptVariable(const char* n) : name(n), was(std::getenv(n) != nullptr), value(was ? std::getenv(n) : "") {}
    ~KeptVariable() { was ? ::setenv(name, value.c_str(), 1) : ::unsetenv(name); }
  } keptOpenCv("OPENCV_TEMP_PATH"), keptTmp("TMPDIR");
  ::setenv("OPENCV_TEMP_PATH", openCvFolder.c_str(), 1);
  ::setenv("TMPDIR", userTemporary.c_str(), 1);

  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::map<int, std::string> watched;
  for (const std::string& folder : {openCvFolder, userTemporary})
    watched[::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO)] = folder;
  gCurrentImage = new cv::Mat(120, 90, CV_8UC3);
  cv::randu(*gCurrentImage, cv::Scalar::all(0), cv::Scalar::all(255));
  for (const char* extension : {".ras", ".sr"}) {
    SCOPED_TRACE(extension);
    platform::testing::clearRecords();
    ASSERT_TRUE(exportWithRow(offeredExportRows()[offeredIndexOf(extension)], target + "/picture" + extension));
    const cv::Mat back = cv::imread(target + "/picture" + extension, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(cv::norm(back, *gCurrentImage, cv::NORM_INF), 0.0);
    const auto made = madeNames(fd, watched);
    EXPECT_EQ(made.count(openCvFolder), 0u) << "made in OPENCV_TEMP_PATH: " << made.at(openCvFolder)[0];
    if (made.count(userTemporary)) {
      for (const std::string& name : made.at(userTemporary)) {
        EXPECT_EQ(name.rfind("kelmar-private-", 0), 0u) << "made in the user's temporary folder: " << name;
      }
    }
    EXPECT_TRUE(fs::is_empty(userTemporary));
    EXPECT_TRUE(fs::is_empty(openCvFolder));
  }
  ::close(fd);
}

// A failed export says so in one box: "File is not saved." ("Image is not saved." for the
// image rows) and the reason on the next line, whether the dispatcher, the writer or the
// write found the fault; nothing is asked first and no file is left.
TEST_F(ExportTest, AFailedExportSaysWhyInOneBox) {
  const std::string dir = testsupport::tempDir();
  ASSERT_TRUE(fs::exists("/dev/full"));
  fs::create_symlink("/dev/full", dir + "/full.lwo");  // written in place: no space left
  fs::create_symlink("/dev/full", dir + "/full.3ds");
  const std::vector<Vector3f> triangleCorners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<Vector3f> manyPoints(70000);
  for (std::size_t i = 0; i < manyPoints.size(); ++i) manyPoints[i] = Vector3f(float(i % 300), float(i / 300), 0);
  const auto repeatedTriangle = [](int count) {
    std::vector<int> triangles;
    for (int i = 0; i < count; ++i) triangles.insert(triangles.end(), {0, 1, 2});
    return triangles;
  };
  const char* const noTriangles =
      "The model has no triangles; this format holds meshes. A point cloud is written as .xyz, .asc or .ply.pcloud.";
  struct Case {
    const char* name;
    std::function<void()> model;
    const char* extension;  // of the row
    std::string path;
    const char* box;
  } cases[] = {
      {"an image row without an image", [] {}, ".png", dir + "/frame.png",
       "Image is not saved.\nThere is no camera or scan image to write."},
      {"an image row without an image (.tif)", [] {}, ".tif", dir + "/frame",
       "Image is not saved.\nThere is no camera or scan image to write."},
      {"a mesh row without a model", [] { resetScene(false); }, ".stl", dir + "/none.stl",
       "File is not saved.\nThere is no model to write."},
      {"LWO onto a full disk", testsupport::setUnitCubeModel, ".lwo", dir + "/full.lwo",
       "File is not saved.\nThere is no space left on the device."},
      {"3DS onto a full disk", testsupport::setUnitCubeModel, ".3ds", dir + "/full.3ds",
       "File is not saved.\nThere is no space left on the device."},
      {"3DS over 65,535 faces", [&] { testsupport::setModel(triangleCorners, repeatedTriangle(65536)); }, ".3ds",
       dir + "/big.3ds", "File is not saved.\nA 3DS file holds at most 65535 faces; this mesh has 65536."},
      {"3DS over 65,535 vertices", [&] { testsupport::setModel(manyPoints, {0, 1, 69999}); }, ".3ds",
       dir + "/many.3ds", "File is not saved.\nA 3DS file holds at most 65535 vertices; this mesh has 70000."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.model();
    const int offered = offeredIndexOf(c.extension);
    ASSERT_GE(offered, 0);
    const std::vector<std::string> before = testsupport::folderNames(dir);
    platform::testing::clearRecords();
    platform::testing::script().messageAnswers = {platform::MessageAnswer::No};
    EXPECT_FALSE(exportWithRow(offeredExportRows()[offered], c.path));
    const std::vector<platform::MessageRecord> said = boxesShown();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].caption, "Error");
    EXPECT_EQ(said[0].icon, platform::MessageIcon::Error);
    EXPECT_EQ(said[0].text, c.box);
    EXPECT_EQ(testsupport::folderNames(dir), before);
  }

  // A picture the image format's encoder refuses (two channels): no write error to tell,
  // the refusal is the reason.
  gCurrentImage = new cv::Mat(4, 6, CV_8UC2, cv::Scalar(10, 20));
  platform::testing::clearRecords();
  EXPECT_FALSE(exportWithRow(offeredExportRows()[offeredIndexOf(".ras")], dir + "/two"));
  ASSERT_EQ(boxesShown().size(), 1u);
  EXPECT_EQ(boxesShown()[0].text, "Image is not saved.\nThe image cannot be encoded in this format.");
  EXPECT_EQ(boxesShown()[0].icon, platform::MessageIcon::Error);
  EXPECT_FALSE(fs::exists(dir + "/two.ras"));

  // A point cloud through every row that holds meshes: refused before the row's questions,
  // with the formats that do take it named; those rows write it.
  testsupport::setModel(triangleCorners, {});
  int refused = 0;
  for (int row : offeredExportRows()) {
    const ExportRow& entry = exportTable()[static_cast<std::size_t>(row)];
    if (entry.kind != ExportKind::Mesh) continue;
    SCOPED_TRACE(entry.description);
    const std::string path = dir + "/cloud" + std::to_string(row) + entry.extension;
    platform::testing::clearRecords();
    platform::testing::script().messageAnswers = {platform::MessageAnswer::No};
    const bool written = exportWithRow(row, path);
    const std::vector<platform::MessageRecord> said = boxesShown();
    ASSERT_EQ(said.size(), 1u);
    if (entry.needs == ExportNeeds::Points) {
      EXPECT_TRUE(written);
      EXPECT_EQ(said[0].text, "File has been exported at " + platform::shownPath(path));
      continue;
    }
    ++refused;
    EXPECT_FALSE(written);
    EXPECT_TRUE(platform::testing::questions().empty());
    EXPECT_EQ(platform::testing::messages().size(), 1u) << "a question was asked before the refusal";
    EXPECT_EQ(said[0].text, std::string("File is not saved.\n") + noTriangles);
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(refused, 26);
}

// Every row writes beside the chosen file and replaces it only when the whole file is
// written: a write cut short part-way (a file-size limit, as a full disk cuts it) leaves
// the old file byte for byte and nothing else in the folder, and the box says why.
TEST_F(ExportTest, AWriteCutShortLeavesTheOldFileAndSaysWhy) {
  testsupport::setUnitCubeModel();
  for (int row : offeredExportRows()) {
    const ExportRow& entry = exportTable()[static_cast<std::size_t>(row)];
    SCOPED_TRACE(entry.description);
    // The grey and bitmap types take one channel only.
    const std::string extension = entry.extension;
    delete gCurrentImage;
    gCurrentImage = new cv::Mat(48, 64, extension == ".pgm" || extension == ".pbm" ? CV_8UC1 : CV_8UC3);
    cv::randu(*gCurrentImage, cv::Scalar::all(0), cv::Scalar::all(255));
    for (bool oldFile : {true, false}) {
      SCOPED_TRACE(oldFile ? "over an old file" : "no old file");
      const std::string dir = testsupport::tempDir();
      const std::string path = dir + "/keep" + entry.extension;
      const std::string old = std::string("the old file of ") + entry.description + "\n";
      // The whole file replaces the old one.
      std::ofstream(path, std::ios::binary) << old;
      platform::testing::clearRecords();
      ASSERT_TRUE(exportWithRow(row, path));
      const std::string whole = testsupport::readTestFile(path);
      ASSERT_GT(whole.size(), 1u);
      EXPECT_NE(whole, old);
      EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"keep" + std::string(entry.extension)});
      // The same export cut at half its size.
      if (oldFile)
        std::ofstream(path, std::ios::binary) << old;
      else
        fs::remove(path);
      platform::testing::clearRecords();
      bool written = true;
      {
        testsupport::FileSizeLimit limit(whole.size() / 2);
        ASSERT_TRUE(limit.set());
        written = exportWithRow(row, path);
      }
      EXPECT_FALSE(written);
      if (oldFile) {
        EXPECT_EQ(testsupport::readTestFile(path), old);
        EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"keep" + std::string(entry.extension)});
      } else {
        EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{});
      }
      // One box, the dispatcher's: no writer shows one of its own besides.
      const std::vector<platform::MessageRecord> said = boxesShown();
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0].caption, "Error");
      // The reason first (a save's own words go on with the room needed and the limit).
      EXPECT_EQ(said[0].text.rfind(
                    std::string(entry.kind == ExportKind::Image ? "Image is not saved." : "File is not saved.") +
                        "\nThe file is larger than the system allows.",
                    0),
                0u)
          << said[0].text;
    }
  }
}

}  // namespace

// Batch export of the object list: numbered file names, PTS files that carry each object's
// placement and import back to the same points, mesh files in the four formats that read
// back to the same meshes, point clouds written as meshes (nothing), files that cannot be
// written (named in one warning), and the save dialogs of the two commands.
#include "reconstruction/batch_export.h"
#include "app/batch_commands.h"
#include "core/choosers.h"
#include "core/mesh_model.h"
#include "core/palette.h"
#include "core/vtk_bridge.h"
#include "formats/fcs.h"
#include "formats/obj.h"
#include "formats/ply.h"
#include "formats/staged_mesh.h"
#include "formats/stl.h"
#include "platform/platform.h"
#include "reconstruction/batch_objects.h"
#include "tests/reconstruction/batch_list_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <vtkMatrix4x4.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using BatchExportTest = BatchListTest;

// Splits at each newline, so a final newline gives no empty last element and an empty text gives
// an empty vector. The exact line count of an exported file can therefore be compared with header
// lines plus points.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Two meshes (a square of two triangles and one triangle) as the list and the model.
void importTwoMeshes() {
  // The third vertex, at (1, 1, 0) and green, is the one the read-back test looks up by index 2.
  // Its position and colour differ from those of the other three, so a changed vertex order would
  // show.
  const std::string a = testsupport::writeTestFile(
      "square.ply",
      "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 2\n"
      "property list uchar int vertex_indices\nend_header\n0 0 0 255 0 0\n1 0 0 255 0 0\n1 1 0 0 255 0\n"
      "0 1 0 0 0 255\n3 0 1 2\n3 0 2 3\n");
  // This file carries no colours, so the triangle is the object whose colour must come from the
  // palette. Its faces count vertices from zero, and its third vertex is (5, 1, 2).
  const std::string b = testsupport::writeTestFile(
      "tri.fcs",
      "#Version 2.0\n\n\n\n\n\n\n\nNumber of Vertices : 3\nNumber of Faces : 1\n\n5 0 0\n6 0 0\n5 1 2\n0 1 2\n");
  // ASSERT_EQ returns only from the function it stands in, which has to be void for that. A
  // failure here is recorded, and the calling test still goes on to its next statement.
  ASSERT_EQ(batchImportMeshFiles({a, b}), 2);
}

}  // namespace

// The rows fix one rule: when the chosen name ends in the format's own extension, in whatever
// letter case, "_index" goes in front of that dot. Otherwise "_index.extension" is added to the
// whole name. So "/tmp/PART.PLY" with index 0 becomes "/tmp/PART_0.PLY", while "/tmp/scan.v2" with
// index 1 becomes "/tmp/scan.v2_1.ply".
TEST(BatchExportPath, TheIndexGoesBeforeTheExtension) {
  struct Case {
    const char* chosen;
    int index;
    const char* extension;
    const char* file;
  } cases[] = {
      {"/tmp/part.ply", 0, "ply", "/tmp/part_0.ply"},
      {"/tmp/part.ply", 1, "ply", "/tmp/part_1.ply"},
      {"/tmp/cloud.pts", 0, "pts", "/tmp/cloud_0.pts"},
      {"/tmp/scan", 0, "pts", "/tmp/scan_0.pts"},
      {"out", 12, "ply", "out_12.ply"},
      {"out.fcs", 3, "fcs", "out_3.fcs"},
      // The letters the user typed stay.
      {"/tmp/PART.PLY", 0, "ply", "/tmp/PART_0.PLY"},
      {"/tmp/Part.Stl", 2, "stl", "/tmp/Part_2.Stl"},
      // A dot in a folder's name, or inside the file name, is no extension.
      {"/tmp/my.folder/part", 0, "obj", "/tmp/my.folder/part_0.obj"},
      {"/tmp/my.ply/part", 0, "ply", "/tmp/my.ply/part_0.ply"},
      {"/tmp/scan.v2", 1, "ply", "/tmp/scan.v2_1.ply"},
      {"/tmp/part.ply.ply", 0, "ply", "/tmp/part.ply_0.ply"},
      // Another format's extension is part of the name.
      {"/tmp/part.stl", 0, "ply", "/tmp/part.stl_0.ply"},
      // A hidden file's name is all name.
      {"/tmp/.ply", 0, "ply", "/tmp/.ply_0.ply"},
      {"C:\\scans\\part.OBJ", 1, "obj", "C:\\scans\\part_1.OBJ"},
  };
  // All rows share this one check, so the chosen name is printed to tell which of them failed.
  for (const Case& c : cases) EXPECT_EQ(batchExportPath(c.chosen, c.index, c.extension), c.file) << c.chosen;
}

// A round trip: two clouds are imported and exported, the text of the files is checked, then the
// exported files are imported in place of the first two and the model is compared with a copy
// taken before.
TEST_F(BatchExportTest, PtsFilesKeepThePlacementAndImportBackToTheSameModel) {
  // A rotation about z by 30 degrees and a translation, as a scanner's placement.
  const std::string source = testsupport::writeTestFile(
      "placed.pts",
      "#Version 1.0\nShell type : MEASURED\nImage File : (NONE)\nTransform Matrix\n"
      "0.866025 -0.5 0 12.5\n0.5 0.866025 0 -3.25\n0 0 1 100\n0 0 0 1\n"
      "Number of Vertices : 3\n1.5 2.25 -4\n0 0 0\n-7.125 3 0.5\n");
  // An .xyz file is bare coordinates without a placement, so the second exported file must carry
  // the identity matrix.
  const std::string plain = testsupport::writeTestFile("plain.xyz", "1 2 3\n4 5 6\n");
  ASSERT_EQ(batchImportPointCloudFiles({source, plain}), 2);
  // A copy is needed because the second import below fills gVertices anew; comparing with the
  // array itself would compare it with itself.
  const std::vector<Vector3f> before(gVertices, gVertices + gVertexCount);

  const std::string base = testsupport::tempDir() + "/out";
  EXPECT_EQ(batchExportPointClouds(base), 2);
  const std::vector<std::string> text = lines(testsupport::readTestFile(base + "_0.pts"));
  // Fourteen header lines, the last being the vertex count, and one line for each of the three
  // points. The points thus start at index 14.
  ASSERT_EQ(text.size(), 14u + 3u);
  const std::vector<std::string> header = {"#Version 1.0", "Shell type : MEASURED", "Image File : (NONE)",
                                           "Transform Matrix", "0.866025 -0.500000 0.000000 12.500000",
                                           "0.500000 0.866025 0.000000 -3.250000",
                                           "0.000000 0.000000 1.000000 100.000000",
                                           "0.000000 0.000000 0.000000 1.000000", "Projection Matrix",
                                           "1.000000 0.000000 0.000000 0.000000",
                                           "0.000000 1.000000 0.000000 0.000000",
                                           "0.000000 0.000000 1.000000 0.000000",
                                           "0.000000 0.000000 0.000000 1.000000", "Number of Vertices : 3"};
  // The source has no projection block and writes short numbers; the export must add an identity
  // projection and print matrix entries with six decimals, so 12.5 becomes "12.500000".
  for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(text[i], header[i]) << "line " << i + 1;
  // The points as the file had them (within the printed decimals).
  float x, y, z;
  // Index 16 is the third point. It must come out in the file's own coordinates, with the
  // placement left to the matrix: were the matrix applied too, x would be 0.866025 * -7.125 - 0.5
  // * 3 + 12.5, about 4.83, and the next import would place the point twice.
  ASSERT_EQ(std::sscanf(text[16].c_str(), "%f %f %f", &x, &y, &z), 3);
  EXPECT_NEAR(x, -7.125, 1e-4);
  EXPECT_NEAR(y, 3, 1e-4);
  EXPECT_NEAR(z, 0.5, 1e-4);
  // Index 4 is the first matrix row, right after the "Transform Matrix" line.
  EXPECT_EQ(lines(testsupport::readTestFile(base + "_1.pts"))[4], "1.000000 0.000000 0.000000 0.000000");

  // Importing the exported files gives the same objects, matrices and model points.
  auto firstMatrix = vtkSmartPointer<vtkMatrix4x4>::New();
  // GetMatrix with an argument copies the values out, so they stay as they were when the next
  // import changes the pipelines.
  gObjectPipelines[0].transform->GetMatrix(firstMatrix);
  ASSERT_EQ(batchImportPointCloudFiles({base + "_0.pts", base + "_1.pts"}), 2);
  // This has to stop the test on a mismatch, since the loop below indexes the saved copy by
  // gVertexCount.
  ASSERT_EQ(gVertexCount, static_cast<int>(before.size()));
  for (int i = 0; i < gVertexCount; ++i) {
    EXPECT_NEAR(gVertices[i].x, before[static_cast<std::size_t>(i)].x, 1e-4) << i;
    EXPECT_NEAR(gVertices[i].y, before[static_cast<std::size_t>(i)].y, 1e-4) << i;
    EXPECT_NEAR(gVertices[i].z, before[static_cast<std::size_t>(i)].z, 1e-4) << i;
  }
  // k walks the matrix row by row: k = 7 is row 1, column 3, which holds the -3.25 of the
  // translation.
  for (int k = 0; k < 16; ++k)
    EXPECT_NEAR(gObjectPipelines[0].transform->GetMatrix()->GetElement(k / 4, k % 4),
                firstMatrix->GetElement(k / 4, k % 4), 1e-6);
  EXPECT_EQ(batchObjectPointCount(1), 2);
}

// Each format is exported from the same two objects and read back by its own reader, so a case
// checks the number of files, the messages shown and the geometry together.
TEST_F(BatchExportTest, MeshFormatsWriteEveryObjectAndReadBack) {
  importTwoMeshes();
  struct Case {
    int format;
    const char* extension;
    int binaryQuestions;
  };
  // The format number picks the writer, and the extension must agree with it because the paths
  // below are built from it. For STL two questions and one confirmation make three messages; the
  // other formats show the confirmation alone.
  const Case cases[] = {{0, "ply", 0}, {1, "stl", 2}, {2, "obj", 0}, {3, "fcs", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    // Drops the messages of the format before, so that the counts below belong to this export
    // only.
    platform::testing::clearRecords();
    const std::string base = testsupport::tempDir() + "/out";
    EXPECT_EQ(batchExportMeshes(base, c.format), 2);
    int questions = 0;
    for (const auto& m : platform::testing::messages())
      if (m.text.find("Binary = Yes") != std::string::npos) ++questions;
    EXPECT_EQ(questions, c.binaryQuestions) << "the STL writer asks once per object";
    // The questions, then the one confirmation.
    ASSERT_EQ(platform::testing::messages().size(), static_cast<std::size_t>(c.binaryQuestions) + 1);
    EXPECT_EQ(platform::testing::messages().back().caption, "Done");
    for (int i = 0; i < 2; ++i) {
      const std::string path = base + "_" + std::to_string(i) + "." + c.extension;
      ASSERT_TRUE(exists(path)) << path;
      StagedMesh back;
      std::string error;
      bool ok = false;
      // The OBJ reader returns a result code, to be compared with kObjLoaded; the other three
      // results are used as plain success flags.
      if (c.format == 0) ok = readPlyStaged(path.c_str(), &back, &error);
      else if (c.format == 1) ok = readStlFile(path.c_str(), back, error);
      else if (c.format == 2) ok = readObjFile(path.c_str(), back, error) == kObjLoaded;
      else ok = readFcsFile(path.c_str(), back, error);
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(back.triangleCount(), i == 0 ? 2 : 1);
      // STL stores three corners for each triangle and no shared vertices, so the square's count
      // of four cannot be expected back. For that format only the triangles are counted.
      if (c.format != 1) {
        ASSERT_EQ(back.vertexCount(), i == 0 ? 4 : 3);
        EXPECT_EQ(back.vertexData()[2], i == 0 ? Vector3f(1, 1, 0) : Vector3f(5, 1, 2));
      }
      if (c.format == 0) {
        ASSERT_EQ(back.colors.size(), back.vertices.size()) << "PLY keeps the colours without asking";
        // The file's own colours, or the object's palette colour.
        const ColorRGBA want = i == 0 ? ColorRGBA(0, 1, 0, 1) : gObjectPalette[1];
        // The tolerance is one step of an eight-bit colour channel, which allows for rounding on
        // the way through the file.
        EXPECT_NEAR(back.colors[i == 0 ? 2 : 0].g, want.g, 1.0 / 255);
        EXPECT_NEAR(back.colors[i == 0 ? 2 : 0].r, want.r, 1.0 / 255);
      }
    }
  }
}

TEST_F(BatchExportTest, PointCloudsWriteNoMeshFiles) {
  const std::string cloud = testsupport::writeTestFile("cloud.xyz", "1 2 3\n4 5 6\n7 8 9\n");
  // The same file given twice makes two objects, so the single message checked below covers a list
  // of several clouds.
  ASSERT_EQ(batchImportPointCloudFiles({cloud, cloud}), 2);
  platform::testing::clearRecords();
  const std::string base = testsupport::tempDir() + "/mesh";
  EXPECT_EQ(batchExportMeshes(base, 0), 0);
  EXPECT_FALSE(exists(base + "_0.ply"));
  // One message for the whole export, not one for each object left out.
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text,
            "No file has been exported: the objects of the batch list have no triangles (point clouds are written "
            "by Export PointClouds).");
}

// What the user is told after each export: the single export's wording for one file, the
// folder and the names for several (the middle ones elided past six), objects left out.
TEST_F(BatchExportTest, ExportsSayWhatTheyWrote) {
  // The cloud serves the PTS row and the mesh file the others. Despite its name, square.fcs holds
  // a single triangle, which is enough here: only file counts and messages are checked.
  const std::string cloud = testsupport::writeTestFile("cloud.xyz", "1 2 3\n4 5 6\n7 8 9\n");
  const std::string square = testsupport::writeTestFile(
      "square.fcs",
      "#Version 2.0\n\n\n\n\n\n\n\nNumber of Vertices : 3\nNumber of Faces : 1\n\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n");
  // The messages quote the folder, so the expected texts are built from this same string.
  const std::string dir = std::filesystem::path(cloud).parent_path().string() + "/said";
  std::filesystem::create_directories(dir);
  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool meshes;
    int format;  // -1: Export PointClouds
    const char* chosen;
    std::string message;
  } cases[] = {
      {"two meshes as PLY",
       {square, square},
       true,
       0,
       "part.ply",
       "2 files have been exported at " + dir + "/:\npart_0.ply\npart_1.ply"},
      {"two clouds as PTS",
       {cloud, cloud},
       false,
       -1,
       "cloud.pts",
       "2 files have been exported at " + dir + "/:\ncloud_0.pts\ncloud_1.pts"},
      {"one mesh", {square}, true, 2, "one", "File has been exported at " + dir + "/one_0.obj"},
      {"eight meshes", std::vector<std::string>(8, square), true, 3, "many.FCS",
       "8 files have been exported at " + dir +
           "/:\nmany_0.FCS\nmany_1.FCS\nmany_2.FCS\nmany_3.FCS\n...\nmany_7.FCS"},
  };
  // Each row imports its own list, exports it and expects exactly one message. No row uses STL,
  // whose questions would add to that count. With eight files the names 0 to 3 and 7 are shown and
  // 4 to 6 become "...", and "many.FCS" keeps its capitals in each name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.meshes ? batchImportMeshFiles(c.files) : batchImportPointCloudFiles(c.files),
              static_cast<int>(c.files.size()));
    platform::testing::clearRecords();
    const std::string base = dir + "/" + c.chosen;
    const int written = c.format < 0 ? batchExportPointClouds(base) : batchExportMeshes(base, c.format);
    EXPECT_EQ(written, static_cast<int>(c.files.size()));
    ASSERT_EQ(platform::testing::messages().size(), 1u);
    EXPECT_EQ(platform::testing::messages()[0].caption, "Done");
    EXPECT_EQ(platform::testing::messages()[0].text, c.message);
    EXPECT_EQ(platform::testing::messages()[0].icon, platform::MessageIcon::Information);
  }
}

// The folder does not exist, so neither object can be written. That out_1 is named beside out_0
// shows that the export goes on to the next object after a failure.
TEST_F(BatchExportTest, UnwritableFilesAreNamedAndTheRestIsWritten) {
  importTwoMeshes();
  const std::string base = testsupport::tempDir() + "/no/such/folder/out";
  platform::testing::clearRecords();
  EXPECT_EQ(batchExportPointClouds(base), 0);
  EXPECT_EQ(batchExportMeshes(base, 3), 0);
  const auto& messages = platform::testing::messages();
  // One warning for each of the two export calls, however many files failed in it. FCS asks
  // nothing, so no question is counted here.
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.caption, "Warning");
    EXPECT_NE(m.text.find("out_0."), std::string::npos);
    EXPECT_NE(m.text.find("out_1."), std::string::npos);
  }
}

// A write cut short part-way (a file-size limit, as a full disk cuts it) leaves each old
// file byte for byte and no partial file, and the warning names the files and says why.
TEST_F(BatchExportTest, WritesCutShortLeaveTheOldFilesAndSayWhy) {
  importTwoMeshes();
  const std::string dir = testsupport::tempDir();
  struct Case {
    const char* name;
    int format;  // -1: Export PointClouds
    const char* extension;
  } cases[] = {{"PTS", -1, "pts"}, {"PLY", 0, "ply"}, {"STL", 1, "stl"}, {"OBJ", 2, "obj"}, {"FCS", 3, "fcs"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only out_0 exists beforehand. The two objects thus cover both situations: a file that would
    // be replaced and one that would be new.
    const std::string old0 = dir + "/out_0." + c.extension;
    // The temporary stream closes at the end of this statement, so the old bytes are in the file
    // before the folder is listed and the export runs.
    std::ofstream(old0, std::ios::binary) << "old 0\n";
    const std::vector<std::string> before = testsupport::folderNames(dir);
    platform::testing::clearRecords();
    // Starts at -1 so that the check for 0 below can pass only on a value the export returned.
    int written = -1;
    {
      // The inner block ends the life of the limit object before the checks, and before the next
      // round writes its old file.
      testsupport::FileSizeLimit limit(40);
      ASSERT_TRUE(limit.set());
      written = c.format < 0 ? batchExportPointClouds(dir + "/out") : batchExportMeshes(dir + "/out", c.format);
    }
    EXPECT_EQ(written, 0);
    EXPECT_EQ(testsupport::readTestFile(old0), "old 0\n");
    EXPECT_EQ(testsupport::folderNames(dir), before);  // out_1 was not there: it is not there now
    // The STL writer asks binary or ASCII first; the warning comes last.
    ASSERT_FALSE(platform::testing::messages().empty());
    EXPECT_EQ(platform::testing::messages().back().caption, "Warning");
    const std::string& text = platform::testing::messages().back().text;
    EXPECT_NE(text.find("out_0." + std::string(c.extension)), std::string::npos) << text;
    EXPECT_NE(text.find("out_1." + std::string(c.extension)), std::string::npos) << text;
    EXPECT_NE(text.find("The file is larger than the system allows."), std::string::npos) << text;
  }
}

// The callbacks are called directly, with scripted answers in place of a real dialog. The test
// then looks at the files written and at the requests the dialogs recorded.
TEST_F(BatchExportTest, ExportCommandsUseTheSaveDialog) {
  // Empty list: no dialog at all.
  batchExportPointCloudsCb(nullptr, nullptr);
  batchExportMeshesCb(nullptr, nullptr);
  EXPECT_TRUE(platform::testing::chooserRequests().empty());

  importTwoMeshes();
  platform::testing::clearRecords();
  // The chosen name has no extension, so the mesh files get theirs from the filter picked in the
  // dialog.
  const std::string base = testsupport::tempDir() + "/chosen";
  platform::FileChooserResult obj;
  obj.ok = true;
  obj.files = {base};
  // Filter index 2 has to lead to OBJ, the same number that selects OBJ in batchExportMeshes.
  obj.filterIndex = 2;
  platform::FileChooserResult pts = obj;
  pts.filterIndex = 0;
  // The answers are taken in the order of the calls below: the mesh export, the point cloud
  // export, then a default result that stands for a cancelled dialog. Changing the order of the
  // calls means changing this list too.
  platform::testing::script().chooserAnswers = {obj, pts, platform::FileChooserResult{}};
  batchExportMeshesCb(nullptr, nullptr);
  batchExportPointCloudsCb(nullptr, nullptr);
  batchExportPointCloudsCb(nullptr, nullptr);  // cancelled
  EXPECT_TRUE(exists(base + "_0.obj"));
  EXPECT_TRUE(exists(base + "_1.obj"));
  EXPECT_TRUE(exists(base + "_1.pts"));
  const auto& requests = platform::testing::chooserRequests();
  // The cancelled dialog counts as a request as well, which makes three; the two calls on the
  // empty list made none.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].kind, platform::ChooserKind::Save);
  EXPECT_EQ(requests[0].title, "Save File As");
  EXPECT_EQ(requests[0].filter, kBatchMeshSaveFilter);
  EXPECT_EQ(requests[1].filter, kBatchPtsSaveFilter);
}

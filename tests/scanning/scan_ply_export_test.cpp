// The scan's PLY export: the exact header, clamped colours, the grid numbering and
// triangles, a scan with no reached pixel, refused and failing writes, the file name, and
// the file of a synthetic fringe scan read back by our PLY reader and by Assimp.
#include "formats/scan_ply_export.h"
#include "core/mesh_model.h"
#include "formats/ply.h"
#include "fringe_fixture.h"
#include "platform/shown_bytes.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/phase_wrapping.h"
#include "scanning/scan_grid_mesh.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// getline drops the newline, and a file that ends in one adds no empty entry, so the size is the
// number of written lines. Binary mode keeps a stray carriage return visible in the comparisons.
std::vector<std::string> fileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A 3 x 3 scan at step 1 with every pixel reached but the bottom-right one.
struct SmallScan {
  // A pixel counts as reached when its mark equals kUnwrappedMarker; colours are floats with 1.0
  // as full brightness.
  cv::Mat marks = cv::Mat(3, 3, CV_32FC1, cv::Scalar(kUnwrappedMarker));
  cv::Mat colours = cv::Mat(3, 3, CV_32FC3, cv::Scalar(0.5f, 0.25f, 1.0f));
  std::vector<Vector3f> points;
  // The points follow the reached pixels row by row, the order in which the writer numbers them:
  // pixel (r, c) is point 3r + c. Point 7, for example, is (1, 2, 3.5).
  SmallScan() {
    marks.at<float>(2, 2) = 0.0f;
    for (int i = 0; i < 8; ++i) points.emplace_back(float(i % 3), float(i / 3), 0.5f * i);
  }
};

class ScanPlyExport : public testsupport::ModelTest {
 protected:
  // Some tests here allocate the global phase maps, so these are released before the base class
  // cleans up the model.
  void TearDown() override {
    releaseAllScanBuffers();
    testsupport::ModelTest::TearDown();
  }
};

TEST_F(ScanPlyExport, HeaderIsExactWithAndWithoutColours) {
  SmallScan scan;
  const int faces = countGridTriangles(scan.marks, 1);
  ASSERT_EQ(faces, 7);  // three full cells, and the last cell's (BL, TL, TR)
  const std::string colour = testsupport::tempDir() + "/colour.ply", plain = testsupport::tempDir() + "/plain.ply";
  ASSERT_TRUE(writeScanPly(colour, scan.points.data(), 8, scan.colours, scan.marks, 1).ok);
  ASSERT_TRUE(writeScanPly(plain, scan.points.data(), 8, cv::Mat(), scan.marks, 1).ok);
  const std::string head =
      "ply\nformat ascii 1.0\ncomment Exported by KELMAR v1.8.0\nelement vertex 8\n"
      "property float x\nproperty float y\nproperty float z\n";
  const std::string tail = "element face 7\nproperty list uchar int vertex_indices\nend_header\n";
  const std::string withColour = testsupport::readTestFile(colour), withoutColour = testsupport::readTestFile(plain);
  // 11 is the length of "end_header" with its newline, so the cut includes that line and leaves
  // out the data.
  EXPECT_EQ(withColour.substr(0, withColour.find("end_header\n") + 11),
            head + "property uchar red\nproperty uchar green\nproperty uchar blue\n" + tail);
  EXPECT_EQ(withoutColour.substr(0, withoutColour.find("end_header\n") + 11), head + tail);
  const std::vector<std::string> lines = fileLines(colour);
  // The header has 10 lines, or 13 with the three colour properties. Vertices therefore start at
  // index 13 and faces at 21, and the last face is at 27.
  ASSERT_EQ(lines.size(), 13u + 8 + 7);
  // Colours are cut, not rounded: 0.5 x 255 = 127.5 gives 127, and 0.25 x 255 = 63.75 gives 63.
  EXPECT_EQ(lines[13], "0.000000 0.000000 0.000000 127 63 255");
  EXPECT_EQ(lines[20], "1.000000 2.000000 3.500000 127 63 255");
  EXPECT_EQ(lines[21], "3 4 0 1");  // first cell: (BR, TL, TR), (BL, TL, BR)
  EXPECT_EQ(lines[22], "3 3 0 4");
  EXPECT_EQ(lines[27], "3 7 4 5");  // last cell, BR missing: (BL, TL, TR)
  // Without colours the header is three lines shorter, so the first vertex is at index 10.
  EXPECT_EQ(fileLines(plain)[10], "0.000000 0.000000 0.000000");
}

// Values above 1 stop at 255, while negative ones and NaN become 0. In between the fraction is
// dropped: 0.999 x 255 = 254.7 gives 254.
TEST_F(ScanPlyExport, ColoursAreClampedToAByte) {
  struct Case {
    float value;
    const char* written;
  } cases[] = {{1.5f, "255"}, {1.0f, "255"}, {0.999f, "254"}, {-0.2f, "0"}, {std::nanf(""), "0"}, {0.0f, "0"}};
  for (const Case& c : cases) {
    cv::Mat marks(1, 1, CV_32FC1, cv::Scalar(kUnwrappedMarker));
    cv::Mat colours(1, 1, CV_32FC3, cv::Scalar(c.value, c.value, c.value));
    // One pixel makes one vertex and no triangle, so the vertex is the last line of the file.
    const Vector3f point(1, 2, 3);
    const std::string path = testsupport::tempDir() + "/one.ply";
    ASSERT_TRUE(writeScanPly(path, &point, 1, colours, marks, 1).ok);
    const std::string w = c.written;
    EXPECT_EQ(fileLines(path).back(), "1.000000 2.000000 3.000000 " + w + " " + w + " " + w) << c.value;
  }
}

// At step 2 the 5 x 5 map has grid rows and columns 0, 2 and 4: 9 points, 4 cells, 8 triangles.
// Vertex numbers count grid pixels only, so the first cell's bottom-right corner is 4 and not 12,
// its place in the full map.
TEST_F(ScanPlyExport, GridStepNumbersOnlyTheGridPixels) {
  cv::Mat marks(5, 5, CV_32FC1, cv::Scalar(kUnwrappedMarker));
  std::vector<Vector3f> points(9);
  const std::string path = testsupport::tempDir() + "/step.ply";
  ASSERT_TRUE(writeScanPly(path, points.data(), 9, cv::Mat(), marks, 2).ok);
  const std::vector<std::string> lines = fileLines(path);
  EXPECT_EQ(lines[3], "element vertex 9");
  EXPECT_EQ(lines[7], "element face 8");
  // Ten header lines and nine vertices come before the first face.
  EXPECT_EQ(lines[10 + 9], "3 4 0 1");
}

// A null point array is accepted when the count is 0. The colour properties still appear in the
// header, which is then the whole file of 13 lines.
TEST_F(ScanPlyExport, ScanWithoutReachedPixelsWritesAnEmptyFile) {
  const cv::Mat marks(4, 4, CV_32FC1, cv::Scalar(0));
  const std::string path = testsupport::tempDir() + "/empty.ply";
  ASSERT_TRUE(writeScanPly(path, nullptr, 0, cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(0.5)), marks, 1).ok);
  const std::vector<std::string> lines = fileLines(path);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[3], "element vertex 0");
  EXPECT_EQ(lines[10], "element face 0");
  EXPECT_EQ(lines.back(), "end_header");
}

// Each case spoils one argument of an otherwise valid call. The first passes 7 points for 8
// reached grid pixels, which must be refused before the writer would read past the given count.
TEST_F(ScanPlyExport, RefusedAndFailedWritesSaySo) {
  SmallScan scan;
  const std::string dir = testsupport::tempDir();
  struct Case {
    const char* name;
    std::string path;
    long long points;
    cv::Mat colours;
    int step;
    const char* says;
  } cases[] = {
      {"fewer points than grid pixels", dir + "/short.ply", 7, scan.colours, 1, "8 grid points"},
      {"colour map of another size", dir + "/size.ply", 8, cv::Mat(2, 3, CV_32FC3), 1, "colour map"},
      {"no grid step", dir + "/step.ply", 8, scan.colours, 0, "grid step"},
      {"folder missing", dir + "/missing/x.ply", 8, scan.colours, 1, "cannot be created"},
      {"device full", "/dev/full", 8, scan.colours, 1, "could not be written"},
  };
  for (const Case& c : cases) {
    // Writes to /dev/full fail for lack of space; the case is skipped on systems that don't have
    // this device.
    if (c.path == "/dev/full" && !std::filesystem::exists("/dev/full")) continue;
    const ReadResult r = writeScanPly(c.path, scan.points.data(), c.points, c.colours, scan.marks, c.step);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.message.find(c.says), std::string::npos) << c.name << ": " << r.message;
    // Neither a refusal nor a failure may leave a file behind. The device is left out of this
    // check because it exists anyway.
    if (c.path != "/dev/full") {
      EXPECT_FALSE(std::filesystem::exists(c.path)) << c.name;
    }
  }
}

// A write cut short part-way (a file-size limit, as a full disk cuts it) leaves the old
// file byte for byte and nothing beside it, and says why.
TEST_F(ScanPlyExport, AWriteCutShortKeepsTheOldFile) {
  SmallScan scan;
  const std::string dir = testsupport::tempDir();
  const std::string path = dir + "/scan.ply";
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the limit is set.
  std::ofstream(path, std::ios::binary) << "old scan\n";
  ReadResult r;
  {
    // 100 bytes is less than the header alone, so the write can't complete. The inner block ends
    // the limit object's life straight after the write.
    testsupport::FileSizeLimit limit(100);
    ASSERT_TRUE(limit.set());
    r = writeScanPly(path, scan.points.data(), 8, scan.colours, scan.marks, 1);
  }
  EXPECT_FALSE(r.ok);
  // The reason, then the room needed and the limit.
  EXPECT_EQ(r.message.rfind("The file " + platform::shownPath(path) +
                                " could not be written completely.\nThe file is larger than the system allows.",
                            0),
            0u)
      << r.message;
  EXPECT_NE(r.message.find("(the file-size limit, ulimit -f)"), std::string::npos) << r.message;
  EXPECT_EQ(testsupport::readTestFile(path), "old scan\n");
  // The folder must list this one name, so a partial or temporary file left beside it would fail
  // the test.
  EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"scan.ply"});
}

// The check ignores case and needs the dot: "x.PLY" stays, but a file called "ply" gets the
// extension. Another extension is kept and .ply added after it, as in "x.stl.ply".
TEST(ScanPlyPath, AddsTheExtensionOnlyWhenMissing) {
  struct Case {
    const char* chosen;
    const char* path;
  } cases[] = {{"/tmp/x", "/tmp/x.ply"}, {"/tmp/x.ply", "/tmp/x.ply"}, {"/tmp/x.PLY", "/tmp/x.PLY"},
               {"/tmp/ply", "/tmp/ply.ply"}, {"/tmp/x.stl", "/tmp/x.stl.ply"}};
  for (const Case& c : cases) EXPECT_EQ(scanPlyPath(c.chosen), c.path) << c.chosen;
}

// The command: the chosen name gets .ply once; the message names the file as chosen; a
// failed write is reported as an error.
TEST_F(ScanPlyExport, CommandWritesTheCurrentScanAndReportsHonestly) {
  // The command takes its points from the current model, so the cube's 8 vertices serve as the
  // scan's points.
  testsupport::setUnitCubeModel();
  ASSERT_TRUE(allocateObjectPhaseMaps(2, 3));
  gUnwrapMap.setTo(0);
  // Marks the left two of three columns, hence 4 reached pixels. The model's 8 vertices are more
  // than needed, which is allowed; the file gets only 4.
  gUnwrapMap(cv::Rect(0, 0, 2, 2)).setTo(kUnwrappedMarker);
  gColorMap.setTo(cv::Scalar::all(0.5));
  gScanGridStep = 1;
  const std::string chosen = testsupport::tempDir() + "/scan.ply";
  platform::FileChooserResult answer;
  answer.ok = true;
  answer.files = {chosen};
  // One scripted answer for each of the two exportScanPly calls below.
  platform::testing::script().chooserAnswers = {answer, answer};
  ASSERT_TRUE(exportScanPly());
  EXPECT_TRUE(std::filesystem::exists(chosen));
  EXPECT_FALSE(std::filesystem::exists(chosen + ".ply"));
  ASSERT_FALSE(platform::testing::messages().empty());
  EXPECT_EQ(platform::testing::messages().back().caption, "Done");
  EXPECT_EQ(platform::testing::messages().back().text, "File has been exported at " + platform::shownPath(chosen));
  EXPECT_EQ(fileLines(chosen)[3], "element vertex 4");

  // 9 grid points but only the cube's 8 vertices in the model.
  ASSERT_TRUE(allocateObjectPhaseMaps(3, 3));
  gUnwrapMap.setTo(kUnwrappedMarker);
  EXPECT_FALSE(exportScanPly());
  EXPECT_EQ(platform::testing::messages().back().caption, "Error");
  EXPECT_NE(platform::testing::messages().back().text.find("9 grid points"), std::string::npos);
}

// A fringe scan, unwrapped, exported and read back by our reader and by Assimp with the
// grid's point and triangle counts.
TEST_F(ScanPlyExport, FringeScanReadsBackWithTheGridCounts) {
  fringe::Scene scene;
  scene.width = 64;
  scene.height = 48;
  scene.pitch = 12;
  scene.bandTop = 0;
  scene.bandBottom = 6;
  ASSERT_TRUE(allocateObjectPhaseMaps(scene.height, scene.width));
  WrapSettings settings;
  settings.rangeThreshold = 0.1f;
  // Order matters: the maps must be allocated first, wrapping fills the object buffers through
  // objectWrapOutputs, and unwrapping then reads them and marks the reached pixels in gUnwrapMap.
  ASSERT_TRUE(wrapPhaseSequence(fringe::greySteps(scene, 4), fringe::colourSteps(scene, 4), settings, objectWrapOutputs()).ok);
  ASSERT_TRUE(unwrapQualityGuided(gObjectPhase, gObjectRangeMask, gObjectModulationMask, &gUnwrapMap).ok);
  for (int step : {1, 3}) {
    // Collected row by row at the same step as the writer's numbering, with one point for each
    // reached grid pixel. Another order would attach the triangles to the wrong points.
    std::vector<Vector3f> points;
    for (int r = 0; r < scene.height; r += step)
      for (int c = 0; c < scene.width; c += step)
        if (gUnwrapMap.at<float>(r, c) == kUnwrappedMarker)
          points.emplace_back(float(c), float(r), gObjectPhase.at<float>(r, c));
    const int faces = countGridTriangles(gUnwrapMap, step);
    // Without triangles the count comparisons below would prove nothing.
    ASSERT_GT(faces, 0);
    const std::string path = testsupport::tempDir() + "/fringe.ply";
    ASSERT_TRUE(writeScanPly(path, points.data(), static_cast<long long>(points.size()), gColorMap, gUnwrapMap, step).ok);

    // Flags of 0 ask Assimp for no post-processing, so the face count it reports can be compared
    // with the written one.
    const aiScene* read = aiImportFile(path.c_str(), 0);
    ASSERT_NE(read, nullptr) << aiGetErrorString();
    ASSERT_EQ(read->mNumMeshes, 1u);
    EXPECT_EQ(read->mMeshes[0]->mNumFaces, static_cast<unsigned>(faces)) << "step " << step;
    EXPECT_TRUE(read->mMeshes[0]->HasVertexColors(0));
    aiReleaseImport(read);

    // The import replaces the global model, so the counts and vertices below belong to this step's
    // file.
    const ReadResult ours = importPlyFile(path.c_str());
    ASSERT_TRUE(ours.ok) << ours.message;
    EXPECT_EQ(gVertexCount, static_cast<int>(points.size())) << "step " << step;
    EXPECT_EQ(gTriangleCount, faces) << "step " << step;
    const Vector3f& last = gVertices[points.size() - 1];
    EXPECT_EQ(last.x, points.back().x);
    EXPECT_EQ(last.y, points.back().y);
    // x and y are whole numbers and survive the text exactly, but z is written with six decimals
    // and may differ by the rounding.
    EXPECT_NEAR(last.z, points.back().z, 1e-6);
  }
}

}  // namespace

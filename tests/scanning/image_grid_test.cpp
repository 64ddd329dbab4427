// Image files as grid meshes: sample counts, first triangles, sizes refused, the model kept
// when a file does not load, and the current 2D image.
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "formats/open_dispatch.h"
#include "scanning/image_grid.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"
#include "view/view_state.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fstream>

namespace {

// Checks the sampling of a picture into a mesh at two levels. The plain tests call buildImageGrid
// with bare numbers and inspect the grid it returns, with no file involved. The fixture tests
// write pictures with OpenCV, send them through openMeshFile and then read the global model and
// gCurrentImage. They rely on gImageGridResolution pointing at the fixture's own step, which SetUp
// arranges and TearDown undoes.
struct GridCase {
  const char* name;
  int width, height, step;
  int columns, rows, triangles;
};

TEST(ImageGridTest, CountsFollowTheSampleStep) {
  // Samples sit at 0, step, 2 * step and so on below the size: width 100 at step 20 gives columns
  // 0 to 80, five of them, while 101 also reaches column 100. Triangles are 2 * (columns - 1) *
  // (rows - 1), so 5 x 3 samples give 16 and a single column gives 0.
  const GridCase cases[] = {
      {"100 x 60", 100, 60, 20, 5, 3, 16},
      {"101 x 60 samples column 100", 101, 60, 20, 6, 3, 20},
      {"one column of samples", 20, 60, 20, 1, 3, 0},
      {"step 1", 3, 2, 1, 3, 2, 4},
      {"300 x 200 after a resize", 300, 200, 20, 15, 10, 252},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageGrid grid = buildImageGrid(c.width, c.height, c.step);
    EXPECT_EQ(grid.columns, c.columns);
    EXPECT_EQ(grid.rows, c.rows);
    EXPECT_EQ(grid.vertexCount(), static_cast<int>(grid.positions.size()));
    EXPECT_EQ(grid.triangleCount(), c.triangles);
    for (int index : grid.triangles) ASSERT_LT(index, grid.vertexCount());
  }
}

TEST(ImageGridTest, GridsBeyondIntIndicesAreRefused) {
  // 3.6 billion vertices, past the 2147483647 a 32-bit int can index; the refusal is an empty
  // grid.
  EXPECT_EQ(buildImageGrid(60000, 60000, 1).vertexCount(), 0);
  EXPECT_EQ(buildImageGrid(0, 60, 20).vertexCount(), 0);
  EXPECT_EQ(buildImageGrid(60, 60, 0).vertexCount(), 0);
}

TEST(ImageGridTest, VerticesRunRowByRowAndCellsFaceUp) {
  const ImageGrid grid = buildImageGrid(100, 60, 20);
  const float s = 40.0f / 100.0f;
  EXPECT_EQ(grid.positions[0], Vector3f(0, 0, 0));
  EXPECT_EQ(grid.positions[1], Vector3f(20 * s, 0, 0));
  EXPECT_EQ(grid.positions[5], Vector3f(0, 20 * s, 0));  // image row 20 lies above row 0
  const std::vector<int> first(grid.triangles.begin(), grid.triangles.begin() + 6);
  // With five columns the first cell has corners 0, 1, 5 and 6; its two triangles share the
  // diagonal from 0 to 6.
  EXPECT_EQ(first, (std::vector<int>{6, 0, 1, 5, 0, 6}));
  // Counter-clockwise seen from +Z.
  for (size_t t = 0; t < grid.triangles.size(); t += 3) {
    const Vector3f& a = grid.positions[grid.triangles[t]];
    const Vector3f& b = grid.positions[grid.triangles[t + 1]];
    const Vector3f& c = grid.positions[grid.triangles[t + 2]];
    // Twice the signed area in the XY plane; a triangle without area gives 0 and fails too.
    ASSERT_GT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0.0f) << "triangle " << t / 3;
  }
}

class ImageImport : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    dir_ = testsupport::tempDir();
    saved_ = gImageGridResolution;
    gImageGridResolution = &step_;
  }
  void TearDown() override {
    // The global must let go of step_ before the fixture is destroyed, or it would be left
    // dangling.
    gImageGridResolution = saved_;
    testsupport::ModelTest::TearDown();
  }
  std::string writeImage(const std::string& name, const cv::Mat& image) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
  }
  std::string dir_;
  float step_ = 20.0f;
  const float* saved_ = nullptr;
};

TEST_F(ImageImport, ImageBecomesACentredWhiteGridAndTheCurrentImage) {
  cv::Mat image(60, 100, CV_8UC3, cv::Scalar(10, 20, 30));
  // One pixel unlike the rest shows a flipped image; PNG is lossless, so it can be compared
  // exactly.
  image.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
  const ReadResult result = openMeshFile(writeImage("picture.png", image).c_str(), true);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(gVertexCount, 15);
  EXPECT_EQ(gTriangleCount, 16);
  // The last sampled column is 80, not 99: 80 * 0.4 = 32, and likewise 40 * 0.4 = 16 for the
  // height.
  EXPECT_NEAR(gBoundingBoxMax[0] - gBoundingBoxMin[0], 32.0f, 1e-4);
  EXPECT_NEAR(gBoundingBoxMax[1] - gBoundingBoxMin[1], 16.0f, 1e-4);
  EXPECT_FLOAT_EQ(gBoundingBoxMax[2], 0.0f);
  EXPECT_NEAR(gBoundingBoxMax[0] + gBoundingBoxMin[0], 0.0f, 1e-4);
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_EQ(gVertexColors[7].r, 1.0f);
  ASSERT_NE(gBackupColors, nullptr);
  EXPECT_EQ(gBackupColors[14].g, 1.0f);
  // Texture coordinates span the grid: vertex 0 at (0, 0), the last at (1, 1).
  ASSERT_NE(gTexCoords, nullptr);
  EXPECT_FLOAT_EQ(gTexCoords[0], 0.0f);
  // Three floats a vertex: vertex 14, the last of 15, starts at 42.
  EXPECT_FLOAT_EQ(gTexCoords[3 * 14], 1.0f);
  EXPECT_FLOAT_EQ(gTexCoords[3 * 14 + 1], 1.0f);
  ASSERT_NE(gCurrentImage, nullptr);
  EXPECT_EQ(gCurrentImage->size(), image.size());
  EXPECT_EQ(gCurrentImage->at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));  // file orientation
}

TEST_F(ImageImport, FilesThatGiveNoGridFailAndKeepTheModel) {
  struct Case {
    const char* name;
    std::string path;
    const char* message;
  };
  const std::string& dir = dir_;
  const std::string fake = dir + "/fake.jpg";
  // The temporary stream closes with this statement, so the text is written before the file is
  // opened.
  std::ofstream(fake) << "this is not a picture";
  const Case cases[] = {
      {"20 pixels wide", writeImage("narrow.png", cv::Mat(60, 20, CV_8UC1, cv::Scalar(9))), "too small"},
      {"one row of cells missing", writeImage("flat.bmp", cv::Mat(20, 100, CV_8UC3, cv::Scalar(9))), "too small"},
      {"not an image", fake, "cannot read this file"},
      {"missing file", dir + "/missing.png", "There is no file at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, so the counts below speak for that row's failure alone.
    testsupport::setUnitCubeModel();
    const ReadResult result = openMeshFile(c.path.c_str(), true);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
    EXPECT_EQ(gVertexCount, 8);
    EXPECT_EQ(gTriangleCount, 12);
  }
}

TEST_F(ImageImport, AlphaChannelTurnsTransparencyOn) {
  gTransparencyOn = 0;
  ASSERT_TRUE(openMeshFile(writeImage("rgb.png", cv::Mat(60, 100, CV_8UC3, cv::Scalar::all(50))).c_str(), true));
  // The picture without alpha goes first: the flag still at 0 here shows that the alpha picture is
  // what sets it.
  EXPECT_EQ(gTransparencyOn, 0);
  ASSERT_TRUE(openMeshFile(writeImage("rgba.png", cv::Mat(60, 100, CV_8UC4, cv::Scalar::all(50))).c_str(), true));
  ASSERT_NE(gCurrentImage, nullptr);
  EXPECT_EQ(gCurrentImage->channels(), 4);
  EXPECT_EQ(gTransparencyOn, 1);
}

TEST_F(ImageImport, StepBelowOneCountsAsOne) {
  step_ = 0.0f;
  EXPECT_EQ(imageGridStep(), 1);
  // The fraction is cut, not rounded: 7.9 gives 7.
  step_ = 7.9f;
  EXPECT_EQ(imageGridStep(), 7);
}

}  // namespace

// Image textures and the texturing commands as a person sees them: an image of any row
// padding and 1 to 4 channels arrives in the texture unchanged; each texturing command
// run from the menu puts the image's colours where its coordinates say on a cube;
// "Unload Texture" takes them off again.
#include "tests/view/view_fixture.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "platform/platform.h"
#include "formats/open_dispatch.h"
#include "scanning/image_filters.h"
#include "scanning/image_grid.h"
#include "view/image_textures.h"
#include "view/lights.h"
#include "view/textures.h"
#include "view/texturing.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace viewtest {
namespace {

class TextureTest : public ViewTest {
 protected:
  void TearDown() override {
    unloadTextureCb();
    ViewTest::TearDown();
  }
};

struct UploadCase {
  int channels, width, height;
  int padding;  // bytes after each row (the image is a region of a wider one)
};

// Level 0 of the texture read back in the image's own channel order.
std::vector<std::uint8_t> readLevel0(unsigned id, int channels, int& width, int& height) {
  glBindTexture(GL_TEXTURE_2D, id);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  static const GLenum kFormats[5] = {0, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_BGR, GL_BGRA};
  std::vector<std::uint8_t> out(static_cast<size_t>(width) * height * channels);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (!out.empty()) glGetTexImage(GL_TEXTURE_2D, 0, kFormats[channels], GL_UNSIGNED_BYTE, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

TEST_F(TextureTest, ImagesOfEveryRowStepArriveUnchanged) {
  const UploadCase cases[] = {
      {1, 301, 200, 0}, {1, 301, 200, 7}, {2, 3, 5, 1},   {3, 3, 4, 0},    {3, 301, 200, 0},
      {3, 301, 200, 5}, {4, 301, 200, 0}, {4, 301, 200, 12}, {4, 1, 1, 0},
  };
  cv::RNG rng(20);
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.width) + " x " +
                 std::to_string(c.height) + ", padding " + std::to_string(c.padding));
    // The padding bytes hold a colour that must not appear in the texture.
    const int wider = c.width + (c.padding + c.channels - 1) / c.channels;
    cv::Mat whole(c.height, wider, CV_8UC(c.channels), cv::Scalar::all(255));
    cv::Mat image = whole(cv::Rect(0, 0, c.width, c.height));
    rng.fill(image, cv::RNG::UNIFORM, 0, 200);
    ASSERT_EQ(image.step[0] > static_cast<size_t>(c.width * c.channels), c.padding > 0);
    viewContextReady();
    const unsigned id = createTextureFromImage(image);
    ASSERT_NE(id, 0u);
    int width = 0, height = 0;
    const std::vector<std::uint8_t> level0 = readLevel0(id, c.channels, width, height);
    EXPECT_EQ(width, c.width) << "level 0 at the image's own size";
    EXPECT_EQ(height, c.height);
    const size_t rowBytes = static_cast<size_t>(c.width) * c.channels;
    for (int r = 0; r < c.height && level0.size() == rowBytes * c.height; ++r)
      ASSERT_TRUE(std::equal(level0.begin() + rowBytes * r, level0.begin() + rowBytes * (r + 1), image.ptr(r)))
          << "row " << r;
    GLint minFilter = 0, level1Width = 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1Width);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
    if (c.width > 1) { EXPECT_EQ(level1Width, c.width / 2) << "a mipmap chain"; }
    glDeleteTextures(1, &id);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

TEST_F(TextureTest, UnusableImagesGiveAnEmptyTexture) {
  cv::Mat fiveChannels(4, 4, CV_8UC(5));
  std::fill(fiveChannels.data, fiveChannels.data + 4 * 4 * 5, 9);
  const cv::Mat cases[] = {cv::Mat(), fiveChannels, cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(9))};
  viewContextReady();
  for (const cv::Mat& image : cases) {
    const unsigned id = createTextureFromImage(image);
    EXPECT_NE(id, 0u);
    int width = -1, height = -1;
    readLevel0(id, 1, width, height);
    EXPECT_EQ(width, 0) << "nothing uploaded";
    glDeleteTextures(1, &id);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureTest, ConvertersSwapBlueAndRedAndHonourTheRowStep) {
  cv::Mat whole(2, 5, CV_8UC3, cv::Scalar(7, 7, 7));
  cv::Mat image = whole(cv::Rect(1, 0, 3, 2));
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) image.at<cv::Vec3b>(r, c) = cv::Vec3b(10 * c + r, 100 + c, 200 + r);
  const std::vector<std::uint8_t> rgb = bgrImageToRgbBuffer(image);
  ASSERT_EQ(rgb.size(), 18u);
  EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin(), rgb.begin() + 6), (std::vector<std::uint8_t>{200, 100, 0, 200, 101, 10}));
  EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin() + 9, rgb.begin() + 12), (std::vector<std::uint8_t>{201, 100, 1}));
  cv::Mat back(2, 3, CV_8UC3, cv::Scalar::all(0));
  ASSERT_TRUE(rgbBufferToBgrImage(back, rgb));
  EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
  EXPECT_FALSE(rgbBufferToBgrImage(back, std::vector<std::uint8_t>(17)));
  EXPECT_TRUE(bgrImageToRgbBuffer(cv::Mat(2, 2, CV_8UC4)).empty());
}

// ---- Texturing commands ----------------------------------------------------------------

// 64 x 64: the left half of the image red, the right half green.
std::string writeHalvesImage() {
  cv::Mat image(64, 64, CV_8UC3, cv::Scalar(0, 0, 255));
  image(cv::Rect(32, 0, 32, 64)).setTo(cv::Scalar(0, 255, 0));
  const std::string path = platform::installRoot() + "/halves.png";
  cv::imwrite(path, image);
  return path;
}

enum class Hue { Red, Green, Mixed, Untextured };

const char* hueName(Hue h) {
  return h == Hue::Red ? "red" : h == Hue::Green ? "green" : h == Hue::Mixed ? "red and green mixed" : "grey";
}

// The hue of the mean colour of a small patch around (fx, fy), given as fractions of the
// box of the drawn pixels.
Hue hueAt(const Frame& f, double fx, double fy) {
  int x0 = kWidth, x1 = 0, y0 = kHeight, y1 = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (f.depth[static_cast<size_t>(y) * kWidth + x] < 1.0f)
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  const int cx = x0 + static_cast<int>(fx * (x1 - x0)), cy = y0 + static_cast<int>(fy * (y1 - y0));
  MeanColour m;
  for (int y = cy - 3; y <= cy + 3; ++y)
    for (int x = cx - 3; x <= cx + 3; ++x) m.add(f.at(x, y));
  m.finish();
  if (m.r > m.g + 40 && m.r > m.b + 40) return Hue::Red;
  if (m.g > m.r + 40 && m.g > m.b + 40) return Hue::Green;
  if (m.r > m.b + 30 && m.g > m.b + 30) return Hue::Mixed;
  return Hue::Untextured;
}

using Command = void (*)(Fl_Widget*, void*);

struct ModeCase {
  const char* name;
  Command command;
  float rotY;      // the view turned so that this face of the cube looks at the viewer
  Hue left, right, bottom, top;
  int projection, flatSurfaces, importedUvs;
};

TEST_F(TextureTest, EachTexturingCommandPutsTheImageWhereItsCoordinatesSay) {
  const std::string image = writeHalvesImage();
  const ModeCase cases[] = {
      // Imported UVs mirror the image: u = 1 - x.
      {"imported UVs", applyDefaultUvTextureCb, 0, Hue::Green, Hue::Red, Hue::Mixed, Hue::Mixed, 1, 0, 1},
      {"linear, front", applyLinearUvTextureCb, 0, Hue::Red, Hue::Green, Hue::Mixed, Hue::Mixed, 1, 0, 0},
      // The side face x = max has s = 1 everywhere: the seam of the image, on the whole face.
      {"linear, side", applyLinearUvTextureCb, -90, Hue::Mixed, Hue::Mixed, Hue::Mixed, Hue::Mixed, 1, 0, 0},
      {"flat surfaces, front", applyFlatSurfaceUvTextureCb, 0, Hue::Red, Hue::Green, Hue::Mixed, Hue::Mixed, 1, 1, 0},
      // The corners of the side face hand their coordinates round, but all have s = 1.
      {"flat surfaces, side", applyFlatSurfaceUvTextureCb, -90, Hue::Mixed, Hue::Mixed, Hue::Mixed, Hue::Mixed, 1, 1, 0},
      {"projection", applyTextureProjectionCb, 0, Hue::Red, Hue::Green, Hue::Mixed, Hue::Mixed, 0, 0, 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    loadCentredCubeFacingTheView();
    // UVs of the model: u mirrors x, v follows y.
    gVertexUVs = newArrayNoThrow<float>(2LL * gVertexCount);
    for (int i = 0; i < gVertexCount; ++i) {
      gVertexUVs[2 * i] = 0.5f - gVertices[i].x;
      gVertexUVs[2 * i + 1] = gVertices[i].y + 0.5f;
    }
    markModelChanged(kChangedUVs);
    gViewRotY = c.rotY;
    platform::testing::script().chooserAnswers = {{true, {image}, 0}};
    c.command(nullptr, nullptr);
    ASSERT_NE(gModelTexture, 0u);
    // Its smaller levels would keep the old picture: a 2D filter's result is not written
    // into it.
    connectImageTextures();
    EXPECT_FALSE(gImageTextureCalls.modelTextureTakes(64, 64, 3));
    EXPECT_EQ(gNoTextureProjection, c.projection);
    EXPECT_EQ(gTextureFlatSurfaces, c.flatSurfaces);
    EXPECT_EQ(gTextureImportedUvs, c.importedUvs);
    EXPECT_EQ(gTexCoords == nullptr, c.importedUvs == 1) << "imported UVs drop the generated coordinates";
    const Frame f = drawFrame();
    EXPECT_STREQ(hueName(hueAt(f, 0.2, 0.5)), hueName(c.left));
    EXPECT_STREQ(hueName(hueAt(f, 0.8, 0.5)), hueName(c.right));
    EXPECT_STREQ(hueName(hueAt(f, 0.5, 0.2)), hueName(c.bottom));
    EXPECT_STREQ(hueName(hueAt(f, 0.5, 0.8)), hueName(c.top));

    unloadTextureCb();
    EXPECT_EQ(gModelTexture, 0u);
    EXPECT_EQ(gNoTextureProjection, 1) << "the ordinary camera again";
    const Frame plain = drawFrame();
    EXPECT_STREQ(hueName(hueAt(plain, 0.2, 0.5)), hueName(Hue::Untextured));
    EXPECT_STREQ(hueName(hueAt(plain, 0.8, 0.5)), hueName(Hue::Untextured));
  }
  ASSERT_EQ(platform::testing::chooserRequests().size(), std::size(cases));
  EXPECT_EQ(platform::testing::chooserRequests()[0].title, "Open texture image file");
  EXPECT_TRUE(platform::testing::messages().empty());
}

// "On Flat Surfaces" hands the coordinates round the corners of faces whose normal has an
// x or y component; the cube's front face (normal along z) keeps the plain mapping. An
// image of four coloured quarters shows any change of s or t.
TEST_F(TextureTest, FlatSurfacesChangeTheMappingOnlyOnFacesAlongXAndY) {
  cv::Mat quarters(64, 64, CV_8UC3, cv::Scalar(0, 0, 255));
  quarters(cv::Rect(32, 0, 32, 32)).setTo(cv::Scalar(0, 255, 0));
  quarters(cv::Rect(0, 32, 32, 32)).setTo(cv::Scalar(255, 0, 0));
  quarters(cv::Rect(32, 32, 32, 32)).setTo(cv::Scalar(0, 255, 255));
  const std::string path = platform::installRoot() + "/quarters.png";
  cv::imwrite(path, quarters);
  struct Case {
    const char* face;
    float rotX, rotY;
    bool changes;
  } cases[] = {{"front (z)", 0, 0, false}, {"side (x)", 0, -90, true}, {"top (y)", 90, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    loadCentredCubeFacingTheView();
    gFlatShading = 1;
    gViewRotX = c.rotX;
    gViewRotY = c.rotY;
    ASSERT_TRUE(applyTextureImage(TextureMode::Linear, path));
    const Frame linear = drawFrame();
    ASSERT_TRUE(applyTextureImage(TextureMode::FlatSurfaces, path));
    const Frame flat = drawFrame();
    if (c.changes)
      EXPECT_GT(flat.differingPixels(linear), linear.coverage() / 5);
    else
      EXPECT_LT(flat.differingPixels(linear), 20);
  }
}

TEST_F(TextureTest, CommandsThatCannotTextureLeaveTheModelAsItWas) {
  const std::string image = writeHalvesImage();
  GLint largest = 0;
  viewContextReady();
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  const std::string tooWide = platform::installRoot() + "/too_wide.png";
  cv::imwrite(tooWide, cv::Mat(1, largest, CV_8UC1, cv::Scalar(128)));
  const std::string notAnImage = platform::installRoot() + "/not_an_image.png";
  std::FILE* f = std::fopen(notAnImage.c_str(), "w");
  std::fputs("not a picture", f);
  std::fclose(f);

  struct Case {
    const char* name;
    Command command;
    std::string path;
    int triangles;  // the model's first triangles kept
    bool scanning;
    const char* message;
  } cases[] = {
      {"imported UVs on a model without UVs", applyDefaultUvTextureCb, image, 12, false, nullptr},
      {"two triangles", applyLinearUvTextureCb, image, 2, false, nullptr},
      {"a file that is no image", applyLinearUvTextureCb, notAnImage, 12, false, nullptr},
      {"width equal to the largest texture", applyLinearUvTextureCb, tooWide, 12, false,
       "System could not upload the image file. Image is too large or image width is invalid."},
      {"scanning", applyLinearUvTextureCb, image, 12, true,
       "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate Scanned "
       "PointCloud."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadCentredCubeFacingTheView();
    gTriangleCount = c.triangles;
    gScanningOn = c.scanning ? 1 : 0;
    platform::testing::clearRecords();
    platform::testing::script().chooserAnswers = {{true, {c.path}, 0}};
    c.command(nullptr, nullptr);
    gScanningOn = 0;
    EXPECT_EQ(gModelTexture, 0u);
    EXPECT_EQ(gTexCoords, nullptr);
    EXPECT_EQ(gTextureImportedUvs, 0);
    if (c.message) {
      ASSERT_EQ(platform::testing::messages().size(), 1u);
      EXPECT_EQ(platform::testing::messages()[0].text, c.message);
    } else {
      EXPECT_TRUE(platform::testing::messages().empty());
    }
    drawFrame();
  }
}

TEST_F(TextureTest, SixteenBitImagesShowTheirPicture) {
  cv::Mat deep(16, 16, CV_16UC3, cv::Scalar(0, 0, 65535));
  const std::string path = platform::installRoot() + "/deep.png";
  cv::imwrite(path, deep);
  loadCentredCubeFacingTheView();
  ASSERT_TRUE(applyTextureImage(TextureMode::Linear, path));
  const Frame f = drawFrame();
  EXPECT_STREQ(hueName(hueAt(f, 0.5, 0.5)), hueName(Hue::Red));
}


// A picture opened as the model shows once on its grid, upright and unmirrored: the left
// half red and the right half green as in the file, at every size of grid cell, flat and
// smooth; a 2D filter's result shows in the same texture.
TEST_F(TextureTest, APictureOpenedAsTheModelShowsOnceOnItsGrid) {
  connectImageTextures();
  // An opened picture turns all five lights on in white, which stay for the next model as
  // in the program; the tests after this one start with the view's default lights.
  struct DefaultLightsAfter {
    ~DefaultLightsAfter() { resetLights(); }
  } defaultLightsAfter;
  for (const bool smooth : {false, true})
    for (const int side : {64, 400, 2000}) {
      SCOPED_TRACE(std::to_string(side) + " pixels a side, " + (smooth ? "smooth" : "flat"));
      cv::Mat image(side, side, CV_8UC3, cv::Scalar(0, 0, 255));
      image(cv::Rect(side / 2, 0, side - side / 2, side)).setTo(cv::Scalar(0, 255, 0));
      const std::string path = platform::installRoot() + "/halves-" + std::to_string(side) + ".png";
      cv::imwrite(path, image);
      gViewDistance = 0;
      gViewPanX = gViewPanY = 0;
      gViewRotX = gViewRotY = gViewRotZ = 0;
      setSwitch(kSwitchSmooth, smooth);
      const ReadResult read = openMeshFile(path.c_str(), true);  // as File > Open does
      ASSERT_TRUE(read.ok) << read.message;
      gModelLoaded = 1;
      ASSERT_NE(gModelTexture, 0u);
      EXPECT_TRUE(gImageTextureCalls.modelTextureTakes(side, side, 3));
      EXPECT_FALSE(gImageTextureCalls.modelTextureTakes(side, side, 4));
      EXPECT_FALSE(gImageTextureCalls.modelTextureTakes(side + 1, side, 3));
      drawFrame();  // the buffers are made for the next frame
      const Frame f = drawFrame();
      EXPECT_STREQ(hueName(hueAt(f, 0.1, 0.5)), hueName(Hue::Red));
      EXPECT_STREQ(hueName(hueAt(f, 0.35, 0.5)), hueName(Hue::Red));
      EXPECT_STREQ(hueName(hueAt(f, 0.65, 0.5)), hueName(Hue::Green));
      EXPECT_STREQ(hueName(hueAt(f, 0.9, 0.5)), hueName(Hue::Green));
      EXPECT_STREQ(hueName(hueAt(f, 0.3, 0.1)), hueName(Hue::Red));
      EXPECT_STREQ(hueName(hueAt(f, 0.7, 0.9)), hueName(Hue::Green));

      // A filter that keeps the picture's size writes into the texture shown (no second
      // copy beside it in the driver): flipped, the halves change sides on screen.
      gCurrentFilePath = path;
      const unsigned shown = gModelTexture;
      applyImageFilter(kFilterFlipHorizontal);
      EXPECT_EQ(gModelTexture, shown);
      const Frame flipped = drawFrame();
      EXPECT_STREQ(hueName(hueAt(flipped, 0.1, 0.5)), hueName(Hue::Green));
      EXPECT_STREQ(hueName(hueAt(flipped, 0.9, 0.5)), hueName(Hue::Red));
      EXPECT_TRUE(platform::testing::messages().empty());
    }
}

}  // namespace
}  // namespace viewtest

// The picture of a model does not depend on its units: the same mesh written in metres
// (a scanner's 0.15-unit bunny), in units or in tenths of millimetres, fitted in the view,
// looks the same on every drawing path, and no pixel inside its outline is black (a
// triangle drawn with a zero normal is unlit). Tiny triangles, as two Loop subdivisions
// of a scanned model make them, are lit too.
#include "tests/view/view_fixture.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "editing/subdivision.h"
#include "formats/open_dispatch.h"
#include "platform/platform.h"
#include "view/buffers.h"
#include "view/draw_model.h"
#include "view/lights.h"
#include "view/shaders.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace viewtest {
namespace {

struct Mesh {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
};

Mesh modelArrays() {
  Mesh m;
  m.vertices.assign(gVertices, gVertices + gVertexCount);
  m.triangles.assign(gTriangles, gTriangles + 3LL * gTriangleCount);
  return m;
}

// The scanned bunny (0.15 units wide) when the shared data is there, else a sphere of
// radius 0.05 made here, both centred at the origin.
Mesh baseMesh(std::string* name) {
  const std::string bunny = testsupport::sharedDataPath("ply/bun_zipper.ply");
  if (testsupport::sharedDataPresent()) {
    const ReadResult read = openMeshFile(bunny.c_str(), true);
    if (read.ok && gTriangleCount > 0) {
      *name = "bunny";
      return modelArrays();
    }
    ADD_FAILURE() << "the bunny could not be read: " << read.message;
  }
  *name = "sphere";
  setSphereModel(24, 48);
  Mesh m = modelArrays();
  for (Vector3f& p : m.vertices) p = Vector3f(p.x * 0.05f, p.y * 0.05f, p.z * 0.05f);
  return m;
}

// Installs the mesh scaled about the origin and fits the camera to it.
void installScaled(const Mesh& m, double scale) {
  std::vector<Vector3f> v(m.vertices.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = Vector3f(float(m.vertices[i].x * scale), float(m.vertices[i].y * scale), float(m.vertices[i].z * scale));
  testsupport::setModel(v, m.triangles);
  gModelLoaded = 1;
  gViewDistance = 0;
  gViewPanX = gViewPanY = 0;
  gViewRotX = gViewRotY = gViewRotZ = 0;
}

enum class Path {
  FlatBuffers,
  FlatCornerBuffers,
  FlatImmediate,
  SmoothBuffers,
  SmoothImmediate,
  FlatDefaultShader,
  SmoothDefaultShader
};
struct PathCase {
  Path path;
  const char* name;
};
const PathCase kPaths[] = {
    {Path::FlatBuffers, "flat, buffer objects"},          {Path::FlatCornerBuffers, "flat, corner buffers"},
    {Path::FlatImmediate, "flat, corner by corner"},      {Path::SmoothBuffers, "smooth, buffer objects"},
    {Path::SmoothImmediate, "smooth, no buffer objects"}, {Path::FlatDefaultShader, "flat, default shader"},
    {Path::SmoothDefaultShader, "smooth, default shader"}};

// A pixel of the surface away from every outline: it and its eight neighbours are covered
// at nearly one depth. The smoothed edges of the outline, and of a part in front of
// another (an ear over the head), blend and may be dark; a triangle without a normal is
// dark in the middle of the surface.
bool inside(const Frame& f, int x, int y) {
  if (x < 1 || y < 1 || x + 1 >= kWidth || y + 1 >= kHeight) return false;
  float lo = 1, hi = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const float d = f.depth[static_cast<size_t>(y + dy) * kWidth + x + dx];
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
  return hi < 1.0f && hi - lo < 1e-3f;
}

struct Picture {
  int insidePixels = 0;
  int black = 0;  // inside pixels with every channel below 16
  double brightness = 0;
};

Picture look(const Frame& f) {
  Picture p;
  MeanColour mean;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (!inside(f, x, y)) continue;
      const auto c = f.at(x, y);
      ++p.insidePixels;
      if (c[0] < 16 && c[1] < 16 && c[2] < 16) ++p.black;
      mean.add(c);
    }
  mean.finish();
  p.brightness = mean.brightness();
  return p;
}

// Pixels inside both outlines whose colours differ by more than 24 in a channel.
int differingInside(const Frame& a, const Frame& b) {
  int n = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (!inside(a, x, y) || !inside(b, x, y)) continue;
      const auto p = a.at(x, y), q = b.at(x, y);
      if (std::abs(p[0] - q[0]) > 24 || std::abs(p[1] - q[1]) > 24 || std::abs(p[2] - q[2]) > 24) ++n;
    }
  return n;
}

class ScalePicturesTest : public ViewTest {
 protected:
  void TearDown() override {
    removeShaderProgram();
    view_testing::useFlatCornerBuffers(true);
    view_testing::useFlatShadingProgram(true);
    applyMaterial(gDefaultMaterial);
    ViewTest::TearDown();
  }

  Frame drawOn(Path path) {
    const bool smooth = path == Path::SmoothBuffers || path == Path::SmoothImmediate || path == Path::SmoothDefaultShader;
    setSwitch(kSwitchSmooth, smooth);
    gViewWindow->make_current();
    deleteModelBuffers();
    if (path != Path::SmoothImmediate) createModelBuffers();
    view_testing::useFlatCornerBuffers(path != Path::FlatImmediate);
    view_testing::useFlatShadingProgram(path != Path::FlatCornerBuffers);
    removeShaderProgram();
    if (path == Path::FlatDefaultShader || path == Path::SmoothDefaultShader) {
      EXPECT_TRUE(platform::ensureInstallRoot());
      enableDefaultShader();
      EXPECT_NE(gShaderProgram, 0u) << "the default shader is installed with the program";
    }
    applyMaterial(gDefaultMaterial);
    return drawFrame();
  }

  // Draws the model on every path; every picture is checked for black pixels inside the
  // outline and returned in path order.
  std::vector<Frame> drawEveryPath(const std::string& what) {
    std::vector<Frame> frames;
    for (const PathCase& p : kPaths) {
      SCOPED_TRACE(what + ", " + p.name);
      frames.push_back(drawOn(p.path));
      const Picture pic = look(frames.back());
      EXPECT_GT(pic.insidePixels, 4000) << "the model fills a good part of the view";
      EXPECT_EQ(pic.black, 0) << "black pixels inside the outline (of " << pic.insidePixels << ")";
      EXPECT_GT(pic.brightness, 60) << "the model is lit";
    }
    return frames;
  }
};

TEST_F(ScalePicturesTest, SameLitPictureAtEveryScaleOnEveryPath) {
  std::string name;
  const Mesh base = baseMesh(&name);
  ASSERT_FALSE(base.triangles.empty());
  std::vector<Frame> reference;
  for (double scale : {1.0, 1e-4, 1e4}) {
    const std::string what = name + " x " + std::to_string(scale);
    installScaled(base, scale);
    std::vector<Frame> frames = drawEveryPath(what);
    if (reference.empty()) {
      reference = frames;
      // The paths agree with each other: flat and smooth shade alike on the whole.
      const double flat = look(frames[0]).brightness;
      for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_NEAR(look(frames[i]).brightness, flat, 20) << kPaths[i].name;
      continue;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(what + ", " + kPaths[i].name);
      const int covered = reference[i].coverage();
      EXPECT_LT(frames[i].coverageDifference(reference[i]), covered / 50) << "the same outline as at scale 1";
      EXPECT_LT(differingInside(frames[i], reference[i]), covered / 50) << "the same shading as at scale 1";
    }
  }
}

TEST_F(ScalePicturesTest, TinyTrianglesOfTwoLoopSubdivisionsAreLit) {
  std::string name;
  const Mesh base = baseMesh(&name);
  ASSERT_FALSE(base.triangles.empty());
  // The sphere is made as small as the bunny's triangles are after subdividing.
  installScaled(base, name == "bunny" ? 1.0 : 0.1);
  // Tools > Subdivision > Loop, twice, as a user picks it.
  for (int pass = 0; pass < 2; ++pass) loopModifiedCb(nullptr, nullptr);
  ASSERT_GT(gTriangleCount, 15 * static_cast<int>(base.triangles.size() / 3)) << "two passes ran";
  int zeroNormals = 0;
  for (int t = 0; t < gTriangleCount; ++t)
    if (gFaceNormals[t].x == 0 && gFaceNormals[t].y == 0 && gFaceNormals[t].z == 0) ++zeroNormals;
  EXPECT_EQ(zeroNormals, 0) << "every subdivided triangle has area and so a normal";
  gModelLoaded = 1;
  gViewDistance = 0;
  drawEveryPath(name + " after two Loop subdivisions");
}

}  // namespace
}  // namespace viewtest

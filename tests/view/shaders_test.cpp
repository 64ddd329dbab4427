// The shader programs as a person sees them: every shipped pair compiles and links and
// changes the lit sphere the way its name promises (toon bands, a gradient, dots, cut-out
// slots, wood, gold, a highlight, the background through a transparent surface); a failed
// load leaves the fixed-function picture; the large-mesh offer's Yes turns the default
// shader on.
#include "tests/view/view_fixture.h"

#include "tests/support/fake_memory_group.h"
#include "tests/support/shown_texts.h"

#include "app/startup.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/new_model.h"
#include "platform/platform.h"
#include "view/buffers.h"
#include "view/shaders.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace viewtest {
namespace {

// What the covered pixels of the fixed-function sphere look like in another frame.
struct SphereStats {
  MeanColour all, top, bottom, left, right;
  std::set<int> levels;       // distinct brightness values
  int dark = 0;               // brightness below 40
  int white = 0;              // every channel above 235
  int background = 0;         // equal to the plain background colour
  int pixels = 0;
};

// A colour no lit grey surface takes.
constexpr float kBackground[3] = {0.25f, 0.4f, 0.3f};

SphereStats measure(const Frame& f, const Frame& fixed) {
  SphereStats s;
  int x0 = kWidth, x1 = 0, y0 = kHeight, y1 = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (fixed.depth[static_cast<size_t>(y) * kWidth + x] < 1.0f)
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const int bg[3] = {static_cast<int>(kBackground[0] * 255 + 0.5f), static_cast<int>(kBackground[1] * 255 + 0.5f),
                    static_cast<int>(kBackground[2] * 255 + 0.5f)};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (fixed.depth[static_cast<size_t>(y) * kWidth + x] >= 1.0f) continue;
      const auto p = f.at(x, y);
      const int b = (p[0] + p[1] + p[2]) / 3;
      ++s.pixels;
      s.all.add(p);
      s.levels.insert(b);
      if (b < 40) ++s.dark;
      if (p[0] > 235 && p[1] > 235 && p[2] > 235) ++s.white;
      if (std::abs(p[0] - bg[0]) <= 2 && std::abs(p[1] - bg[1]) <= 2 && std::abs(p[2] - bg[2]) <= 2) ++s.background;
      if (y > cy + (y1 - cy) / 2) s.top.add(p);
      if (y < cy - (cy - y0) / 2) s.bottom.add(p);
      if (x < cx - (cx - x0) / 2) s.left.add(p);
      if (x > cx + (x1 - cx) / 2) s.right.add(p);
    }
  for (MeanColour* m : {&s.all, &s.top, &s.bottom, &s.left, &s.right}) m->finish();
  return s;
}

class ShaderTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    ASSERT_TRUE(platform::ensureInstallRoot());
    std::copy(kBackground, kBackground + 3, gBackgroundTopColor);
    std::copy(kBackground, kBackground + 3, gBackgroundBottomColor);
    setSphereModel(24, 48);
    setSwitch(kSwitchSmooth, true);
    deleteModelBuffers();
    createModelBuffers();
  }
  void TearDown() override {
    disableShadersCb();
    std::fill(gBackgroundTopColor, gBackgroundTopColor + 3, kDefaultBackgroundTopGrey);
    std::fill(gBackgroundBottomColor, gBackgroundBottomColor + 3, kDefaultBackgroundBottomGrey);
    ViewTest::TearDown();
  }
  // The same frame over another background: a surface that lets the background through
  // changes with it, an opaque one does not.
  int pixelsFollowingTheBackground(const Frame& fixed) {
    const Frame before = drawFrame();
    gBackgroundTopColor[2] = gBackgroundBottomColor[2] = 1.0f;
    const Frame after = drawFrame();
    gBackgroundTopColor[2] = gBackgroundBottomColor[2] = kBackground[2];
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (fixed.depth[static_cast<size_t>(y) * kWidth + x] < 1.0f && after.at(x, y)[2] > before.at(x, y)[2] + 40) ++n;
    return n;
  }
};

using Check = std::function<void(const SphereStats& shaded, const SphereStats& fixed)>;

struct ShaderCase {
  const char* file;
  bool seesBackground;  // the surface is see-through
  Check check;
};

const ShaderCase kCases[] = {
    {"transparent", true, [](const SphereStats& s, const SphereStats&) { EXPECT_GT(s.all.brightness(), 60); }},
    {"colors", false,
     [](const SphereStats& s, const SphereStats&) {
       EXPECT_GT(s.top.r, s.top.b + 60) << "red at the top";
       EXPECT_GT(s.bottom.b, s.bottom.r + 60) << "blue at the bottom";
     }},
    {"colors2", false,
     [](const SphereStats& s, const SphereStats&) {
       EXPECT_GT(s.right.r, s.left.r + 80) << "the normal's x as red";
       EXPECT_GT(s.top.g, s.bottom.g + 80) << "the normal's y as green";
     }},
    {"dots", false,
     [](const SphereStats& s, const SphereStats& f) {
       EXPECT_GT(s.dark, s.pixels / 10) << "dark dots over the surface";
       EXPECT_GT(s.dark, 3 * f.dark + 50);
     }},
    {"glass", true, [](const SphereStats& s, const SphereStats&) { EXPECT_GT(s.all.b, s.all.r) << "a blue tint"; }},
    {"kill", false,
     [](const SphereStats& s, const SphereStats& f) {
       EXPECT_GT(s.background, s.pixels / 5) << "slots cut out of the surface show the background";
       EXPECT_LT(f.background, f.pixels / 50);
     }},
    {"default", false,
     [](const SphereStats& s, const SphereStats&) {
       EXPECT_NEAR(s.all.r, s.all.g, 4) << "grey vertex colours stay grey";
       EXPECT_NEAR(s.all.g, s.all.b, 4);
       EXPECT_GT(*s.levels.rbegin() - *s.levels.begin(), 80) << "a lit side and a dark side";
     }},
    {"toon", false,
     [](const SphereStats& s, const SphereStats& f) {
       EXPECT_LE(s.levels.size(), 6u) << "a few flat bands";
       EXPECT_GT(f.levels.size(), 20u);
     }},
    {"woodtexture", false,
     [](const SphereStats& s, const SphereStats&) {
       EXPECT_GT(s.all.r, s.all.g + 15) << "brown";
       EXPECT_GT(s.all.g, s.all.b + 15);
       EXPECT_GT(s.levels.size(), 20u) << "rings";
     }},
    {"gold", false,
     [](const SphereStats& s, const SphereStats&) {
       EXPECT_GT(s.all.r, s.all.g + 10) << "gold";
       EXPECT_GT(s.all.g, s.all.b + 30);
     }},
    {"shiny_surface", false,
     [](const SphereStats& s, const SphereStats& f) { EXPECT_GT(s.white, f.white + 30) << "a white highlight"; }},
};

TEST_F(ShaderTest, EveryShippedShaderLinksAndChangesTheSphereAsItsNameSays) {
  const Frame fixedFrame = drawFrame();
  const SphereStats fixed = measure(fixedFrame, fixedFrame);
  ASSERT_GT(fixed.pixels, 5000);
  for (int i = 0; i < kShaderCount; ++i) {
    const ShaderCase& c = kCases[i];
    SCOPED_TRACE(c.file);
    ASSERT_STREQ(kShaderRows[i].fileName, c.file);
    disableShadersCb();
    releaseArray(gVertexColors);
    gColorsOn = 0;
    platform::testing::clearRecords();
    ASSERT_TRUE(applyShader(i));
    EXPECT_TRUE(platform::testing::messages().empty());
    EXPECT_NE(gShaderProgram, 0u);
    EXPECT_EQ(gVertexColors != nullptr, kShaderRows[i].giveColors) << "grey colours for every shader but toon";
    EXPECT_EQ(gTransparencyOn, c.seesBackground ? 1 : 0);
    const Frame frame = drawFrame();
    const SphereStats shaded = measure(frame, fixedFrame);
    EXPECT_GT(frame.differingPixels(fixedFrame), fixed.pixels / 5) << "the shader changes the picture";
    c.check(shaded, fixed);
    const int following = pixelsFollowingTheBackground(fixedFrame);
    if (c.seesBackground) {
      EXPECT_GT(following, fixed.pixels / 2) << "the background shows through";
    } else if (std::string(c.file) != "kill") {
      EXPECT_LT(following, fixed.pixels / 50) << "an opaque surface hides the background";
    }
  }
}

// Pixels a frame may differ by from another frame of the same scene.
constexpr int kSamePicture = 50;

TEST_F(ShaderTest, AFailedLoadLeavesTheFixedFunctionPicture) {
  // The grey colours a shader gives are part of the fixed-function picture compared with.
  ensureVertexColors();
  const Frame fixedFrame = drawFrame();

  struct Case {
    const char* name;
    std::function<void(const std::string& shaders)> breakFiles;
    const char* message;
  } cases[] = {
      {"no fragment file", [](const std::string& d) { std::filesystem::remove(d + "/gold.frag"); },
       "System could not find the fragment shader file."},
      {"no vertex file", [](const std::string& d) { std::filesystem::remove(d + "/gold.vert"); },
       "System could not find the vertex shader file."},
      {"empty vertex file", [](const std::string& d) { std::filesystem::resize_file(d + "/gold.vert", 0); },
       "System could not find the vertex shader file."},
      {"fragment file that does not compile",
       [](const std::string& d) {
         std::FILE* f = std::fopen((d + "/gold.frag").c_str(), "w");
         std::fputs("void main() { gl_FragColor = undefinedThing; }\n", f);
         std::fclose(f);
       },
       "System could not compile fragment shader. Graphics Card or GPU is not compatible."},
      {"entry points that do not match",
       [](const std::string& d) {
         std::FILE* f = std::fopen((d + "/gold.frag").c_str(), "w");
         std::fputs("varying vec3 neverWritten; void helper() { gl_FragColor = vec4(neverWritten, 1.0); }\n", f);
         std::fclose(f);
       },
       "System could not link shader program. Graphics Card or GPU is not compatible."},
  };
  const std::string shaders = platform::installRoot() + "/Shaders";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(shaders);
    ASSERT_TRUE(platform::ensureInstallRoot());
    ASSERT_TRUE(applyShader(9));  // gold
    const unsigned goldProgram = gShaderProgram;
    EXPECT_GT(drawFrame().differingPixels(fixedFrame), 1000);
    c.breakFiles(shaders);
    platform::testing::clearRecords();
    EXPECT_FALSE(applyShader(9));
    ASSERT_EQ(platform::testing::messages().size(), 1u);
    EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
    EXPECT_EQ(platform::testing::messages()[0].text, c.message);
    EXPECT_EQ(platform::testing::messages()[0].icon, platform::MessageIcon::Error);
    EXPECT_EQ(gShaderProgram, 0u) << "fixed-function drawing, not a deleted program";
    EXPECT_FALSE(glIsProgram(goldProgram));
    // drawFrame fails on a GL error.
    EXPECT_LT(drawFrame().differingPixels(fixedFrame), kSamePicture);
  }
}

TEST_F(ShaderTest, DisablingReturnsToTheFixedFunctionPicture) {
  ensureVertexColors();
  const Frame fixedFrame = drawFrame();
  ASSERT_TRUE(applyShader(3));  // dots
  EXPECT_GT(drawFrame().differingPixels(fixedFrame), 1000);
  disableShadersCb();
  EXPECT_EQ(gShaderProgram, 0u);
  EXPECT_EQ(gTransparencyOn, 0);
  EXPECT_LT(drawFrame().differingPixels(fixedFrame), kSamePicture);
}

// The button of the "OpenGL Shaders" window with this label (the first one).
Fl_Button* shaderDialogButton(const std::string& label) {
  for (int i = 0; gShaderDialog && i < gShaderDialog->children(); ++i) {
    auto* b = dynamic_cast<Fl_Button*>(gShaderDialog->child(i));
    if (b && b->label() && label == b->label()) return b;
  }
  return nullptr;
}

TEST_F(ShaderTest, TheShadersWindowAppliesResetsAndMakesTransparent) {
  const Frame fixedFrame = drawFrame();
  showShaderDialog();
  ASSERT_NE(gShaderDialog, nullptr);
  Fl_Double_Window* first = gShaderDialog;
  showShaderDialog();
  EXPECT_EQ(gShaderDialog, first) << "one window at a time";
  for (const ShaderRow& row : kShaderRows) EXPECT_NE(shaderDialogButton(row.buttonLabel), nullptr) << row.buttonLabel;

  shaderDialogButton("Toon")->do_callback();
  EXPECT_NE(gShaderProgram, 0u);
  EXPECT_EQ(gVertexColors, nullptr) << "toon leaves a model without colours as it is";
  EXPECT_GT(drawFrame().differingPixels(fixedFrame), 1000);
  shaderDialogButton("Reset")->do_callback();
  EXPECT_EQ(gShaderProgram, 0u);
  EXPECT_LT(drawFrame().differingPixels(fixedFrame), kSamePicture);

  // "Make Transparent": grey colours first, then the alpha question; the background then
  // shows through the surface.
  EXPECT_EQ(pixelsFollowingTheBackground(fixedFrame), 0);
  platform::testing::script().textAnswers = {std::string("0.4")};
  shaderDialogButton("Make Transparent")->do_callback();
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_FLOAT_EQ(gVertexColors[0].r, 0.6f);
  EXPECT_FLOAT_EQ(gVertexColors[0].a, 0.4f);
  EXPECT_EQ(gTransparencyOn, 1);
  EXPECT_EQ(gAdditiveBlending, 0);
  EXPECT_GT(pixelsFollowingTheBackground(fixedFrame), fixedFrame.coverage() / 2);

  // Where the shader files are: the folder below this machine's installation root.
  EXPECT_TRUE(testsupport::textsNamingADrive(gShaderDialog).empty())
      << testsupport::textsNamingADrive(gShaderDialog).front();
  const std::string tip = shaderDialogButton("Toon")->tooltip();
  const std::string folder = std::string(std::getenv("KELMAR_HOME")) + "/Shaders.";
  EXPECT_EQ(tip.substr(tip.size() - std::min(tip.size(), folder.size())), folder) << tip;

  closeShaderDialogCb();
  EXPECT_EQ(gShaderDialog, nullptr);
}

TEST_F(ShaderTest, YesToTheLargeMeshOfferTurnsTheDefaultShaderOn) {
  struct Case {
    int triangles;
    platform::MessageAnswer answer;
    bool asked, shaderOn;
  } cases[] = {
      {1000000, platform::MessageAnswer::Yes, false, false},
      {1000001, platform::MessageAnswer::No, true, false},
      {1000001, platform::MessageAnswer::Yes, true, true},
  };
  const int realCount = gTriangleCount;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.triangles);
    disableShadersCb();
    platform::testing::clearRecords();
    platform::testing::script().messageAnswers = {c.answer};
    // Only the count is asked; the sphere stands in for the large mesh.
    gTriangleCount = c.triangles;
    promptShadersForLargeMesh();
    gTriangleCount = realCount;
    EXPECT_EQ(platform::testing::messages().size(), c.asked ? 1u : 0u);
    EXPECT_EQ(gShaderProgram != 0, c.shaderOn);
    drawFrame();
  }
}

// The large-mesh offer made under a made-up memory group of the given limit, Yes answered
// to a question: the one box it shows (an empty record, with a failure, when it shows
// none or more).
platform::MessageRecord largeMeshOfferUnder(std::uint64_t limitMB) {
  platform::testing::clearRecords();
  platform::testing::script().messageAnswers = {platform::MessageAnswer::Yes};
  {
    testsupport::FakeMemoryGroup group(limitMB);
    promptShadersForLargeMesh();
  }
  EXPECT_EQ(platform::testing::messages().size(), 1u);
  return platform::testing::messages().size() == 1 ? platform::testing::messages()[0] : platform::MessageRecord{};
}

// Where the memory limits leave no room for what the shaders take (the grey colours, their
// buffer and the driver's copy of it: 23 MB for this sphere of 1M triangles, beside the
// driver's work and the check's reserve), the large-mesh offer is not made: one warning says
// why and the shaders stay off. With room the Yes/No question is asked.
TEST_F(ShaderTest, TheLargeMeshOfferSaysWhyWhereTheShadersDoNotFit) {
  setSphereModel(710, 710);
  ASSERT_GT(gTriangleCount, kLargeMeshTriangles);
  deleteModelBuffers();
  createModelBuffers();
  struct Case {
    std::uint64_t limitMB;
    bool asked;
  } cases[] = {{120, false}, {4000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limitMB);
    disableShadersCb();
    const platform::MessageRecord shown = largeMeshOfferUnder(c.limitMB);
    EXPECT_EQ(shown.buttons, c.asked ? platform::MessageButtons::YesNo : platform::MessageButtons::Ok);
    EXPECT_EQ(shown.text.find("cannot be enabled") != std::string::npos, !c.asked) << shown.text;
    EXPECT_EQ(shown.text.find(" 23 MB more memory") != std::string::npos, !c.asked) << shown.text;
    EXPECT_EQ(gShaderProgram != 0, c.asked);
    EXPECT_EQ(gVertexColors != nullptr, c.asked);
  }
}

// A large model handed to the running program replaces one whose buffers the view still
// holds (the frame that lets them go and makes the new ones has not come): the warning
// names the same figure as for the same model opened into an empty view, every buffer of
// the new model counted with the grey colours, and the offer is made or refused alike.
TEST_F(ShaderTest, TheLargeMeshWarningNamesOneFigureForAnOpenAndAHandOver) {
  // The large model's arrays, kept to be installed again beside the model shown.
  setSphereModel(710, 710);
  ASSERT_GT(gTriangleCount, kLargeMeshTriangles);
  const std::vector<Vector3f> vertices(gVertices, gVertices + gVertexCount);
  const std::vector<int> triangles(gTriangles, gTriangles + 3LL * gTriangleCount);
  const auto installBeside = [&] {
    NewModelArrays model;
    model.vertexCount = static_cast<int>(vertices.size());
    model.triangleCount = static_cast<int>(triangles.size() / 3);
    ASSERT_TRUE(makeNewModelArrays(model));
    fillNewModelArrays(model, vertices.data(), triangles.data(), true);
    computeNormalsAtInstall(model);
    installNewModel(std::move(model), false);
    markModelChanged(kSceneReplaced);
  };
  // Colours (16 bytes a vertex, the driver's two copies beside), then positions, normals
  // and triangles, twice for the driver.
  const std::uint64_t n = vertices.size(), t = triangles.size() / 3;
  const std::uint64_t expectedMB = (48 * n + 2 * (24 * n + 12 * t) + (1 << 19)) >> 20;  // to the nearest MB
  const std::string figure = " " + std::to_string(expectedMB) + " MB more memory";

  struct Case {
    const char* name;
    bool handedOver;  // a model with its buffers is shown when the large one comes
    std::uint64_t limitMB;
    bool asked;
  } cases[] = {
      {"opened into an empty view, no room", false, 120, false},
      {"handed over, no room", true, 120, false},
      {"opened into an empty view, room", false, 4000, true},
      {"handed over, room", true, 4000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    disableShadersCb();
    setSphereModel(300, 300);
    drawFrame();
    ASSERT_NE(gVertexBuffer, 0u);
    if (!c.handedOver) deleteModelBuffers();
    installBeside();
    EXPECT_EQ(gVertexBuffer != 0, c.handedOver);
    EXPECT_EQ(replacedModelBufferBytes() > 0, c.handedOver);
    const platform::MessageRecord shown = largeMeshOfferUnder(c.limitMB);
    EXPECT_EQ(shown.buttons, c.asked ? platform::MessageButtons::YesNo : platform::MessageButtons::Ok);
    if (!c.asked) {
      EXPECT_NE(shown.text.find(figure), std::string::npos) << shown.text << "\nexpected" << figure;
    }
    EXPECT_EQ(gShaderProgram != 0, c.asked);
    drawFrame();
    EXPECT_EQ(replacedModelBufferBytes(), 0u) << "the frame let the replaced model's buffers go";
  }
}

}  // namespace
}  // namespace viewtest

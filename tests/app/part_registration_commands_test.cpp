// The four rows of Rendering > Register: active, and each moves the part it names onto the
// other part of a cube appended to a turned and shifted copy of itself.
#include "app/part_registration_commands.h"
#include "tests/app/dialog_lookup.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "reconstruction/surface_reconstruction.h"
#include "tests/support/test_support.h"

#include <FL/Fl_Menu_Item.H>

#include <cmath>
#include <vector>

using platform::testing::messages;

namespace {

// Zeroes gReconstructedFirstPartCount before and after the test, so a count left by another test
// cannot reach the register commands and none is left behind.
class RegisterRowsTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    gReconstructedFirstPartCount = 0;
  }
  void TearDown() override {
    gReconstructedFirstPartCount = 0;
    ModelTest::TearDown();
  }
};

// The cube turned 5 degrees about z and shifted.
std::vector<Vector3f> turnedCube() {
  // The corners keep the order of cubeVertices(), so index i here is the turned copy of cube
  // corner i; largestGap relies on that pairing.
  const double a = 5.0 * M_PI / 180.0;
  std::vector<Vector3f> out;
  for (const Vector3f& p : testsupport::cubeVertices())
    out.emplace_back(float(std::cos(a) * p.x - std::sin(a) * p.y + 0.3), float(std::sin(a) * p.x + std::cos(a) * p.y),
                     p.z - 0.2f);
  return out;
}

// Pairs points by index rather than by nearest neighbour and returns the largest distance. b needs
// at least as many points as a; an empty a gives 0.
double largestGap(const std::vector<Vector3f>& a, const std::vector<Vector3f>& b) {
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, double(std::hypot(a[i].x - b[i].x, a[i].y - b[i].y, a[i].z - b[i].z)));
  return worst;
}

TEST_F(RegisterRowsTest, EachRowMovesThePartItNames) {
  struct Case {
    const char* label;
    void (*callback)(Fl_Widget*, void*);
    // True when the first eight vertices, the source, must move; false when the appended eight,
    // the target, must.
    bool sourceMoves;
  } rows[] = {
      {"Landmark - Source to Target", landmarkSourceToTargetCb, true},
      {"Landmark - Target to Source", landmarkTargetToSourceCb, false},
      {"ICP - Source to Target", icpSourceToTargetCb, true},
      {"ICP - Target to Source", icpTargetToSourceCb, false},
  };
  const std::vector<Vector3f> cube = testsupport::cubeVertices(), turned = turnedCube();
  std::vector<Vector3f> all = cube;
  all.insert(all.end(), turned.begin(), turned.end());
  std::vector<int> triangles = testsupport::cubeTriangles();
  // The second cube's vertices start at index 8, so a triangle corner 0 becomes 8 and 7 becomes
  // 15.
  for (int t : testsupport::cubeTriangles()) triangles.push_back(t + 8);
  for (const Case& row : rows) {
    SCOPED_TRACE(row.label);
    const Fl_Menu_Item* item = testsupport::submenuItem("&Register\t\t\t\t", row.label);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->callback_, row.callback);
    EXPECT_TRUE(item->active());
    // Each row moves a part in place, so the model is rebuilt before the next one.
    testsupport::setModel(all, triangles);
    gOldVertexCount = 8;
    platform::testing::clearRecords();
    item->callback_(nullptr, item->user_data_);
    const std::vector<Vector3f> first(gVertices, gVertices + 8), second(gVertices + 8, gVertices + 16);
    // The part that is not named must stay exactly as it was, compared without a tolerance.
    EXPECT_EQ(row.sourceMoves ? second : first, row.sourceMoves ? turned : cube);
    // The z shift alone separates paired corners by 0.2, so a part that reached the other has
    // moved by more than 0.1.
    EXPECT_GT(largestGap(row.sourceMoves ? first : second, row.sourceMoves ? cube : turned), 0.1);
    // Corner i must meet corner i: a cube laid over the other but a quarter turn off would fail.
    EXPECT_LT(largestGap(first, second), 1e-3);
    EXPECT_TRUE(messages().empty());
  }
}

}  // namespace

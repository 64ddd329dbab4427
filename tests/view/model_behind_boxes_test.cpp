// The model stays drawn behind the boxes of File > Append: the view is drawn at the moment
// each box would be on screen (from the hooks' observer) and must show the model as it
// showed it before the command.
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "formats/import_commands.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"
#include "tests/view/view_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::MessageAnswer;
using viewtest::Frame;

std::function<void(const platform::MessageRecord&)> gOnBox;
void onBox(const platform::MessageRecord& record) {
  if (gOnBox) gOnBox(record);
}

// A binary STL of `count` copies of one triangle, past the count at which its append asks
// whether to unify duplicated vertices.
std::string binaryStl(std::uint32_t count) {
  std::string bytes(80, ' ');
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  const float facet[12] = {0, 0, 1, 0.2f, 0.2f, 0.5f, 0.8f, 0.2f, 0.5f, 0.2f, 0.8f, 0.5f};
  std::string record(reinterpret_cast<const char*>(facet), sizeof facet);
  record.append(2, '\0');
  bytes.reserve(bytes.size() + record.size() * count);
  for (std::uint32_t i = 0; i < count; ++i) bytes += record;
  return bytes;
}

class ModelBehindBoxesTest : public viewtest::ViewTest {
 protected:
  void TearDown() override {
    platform::testing::setMessageObserver(nullptr);
    gOnBox = nullptr;
    viewtest::ViewTest::TearDown();
  }
};

TEST_F(ModelBehindBoxesTest, AppendKeepsTheModelDrawnBehindItsBoxes) {
  const struct {
    const char* name;
    std::string file;
    std::string bytes;
    std::vector<MessageAnswer> answers;
    const char* caption;  // of the first box
  } cases[] = {
      {"a file the reader refuses",
       "broken.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nend_header\n1 2\n",
       {},
       "Error"},
      {"a file of a kind no reader adds", "notes.txt", "just some notes\n", {}, "Error"},
      {"the unify question while the file is read", "many.stl", binaryStl(200001), {MessageAnswer::No}, "Warning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loadCentredCubeFacingTheView();
    const Frame before = drawFrame();
    ASSERT_GT(before.coverage(), viewtest::kWidth * viewtest::kHeight / 20) << "the cube is not in the view";
    const std::string path = testsupport::writeTestFile(c.file, c.bytes);
    platform::testing::clearRecords();
    platform::testing::script().chooserAnswers = {{true, {path}, 0}};
    platform::testing::script().messageAnswers = c.answers;
    int coveredBehindBox = -1;
    std::string caption;
    gOnBox = [&](const platform::MessageRecord& record) {
      if (coveredBehindBox >= 0) return;
      caption = record.caption;
      coveredBehindBox = drawFrame().coverage();
    };
    platform::testing::setMessageObserver(onBox);
    appendMeshCb(nullptr, nullptr);
    platform::testing::setMessageObserver(nullptr);
    ASSERT_GE(coveredBehindBox, 0) << "no box was shown";
    EXPECT_EQ(caption, c.caption);
    // The cube covers what it covered before (the view's overlays aside).
    EXPECT_GE(coveredBehindBox, before.coverage() * 9 / 10)
        << "pixels of the model behind the box: " << coveredBehindBox
        << ", before the command: " << before.coverage();
  }
}

}  // namespace

// The "PowerCrust Mesh" row of Rendering > Triangulate: it runs the power crust prompt,
// whose answer reconstructs the model's points, and whose Cancel leaves them alone.
#include "app/main_menu.h"
#include "app/reconstruction_dialogs.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <FL/Fl_Menu_Item.H>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::testing::messages;
using platform::testing::questions;
using platform::testing::script;

namespace {

// The row under Rendering > Triangulate (not the batch list's Triangulate).
const Fl_Menu_Item* renderingTriangulateRow(const std::string& label) {
  std::vector<std::string> titles;
  for (const Fl_Menu_Item* m = gMainMenuItems;; ++m) {
    if (!m->text) {
      if (titles.empty()) return nullptr;
      titles.pop_back();
      continue;
    }
    if (m->flags & FL_SUBMENU) {
      titles.push_back(m->text);
      continue;
    }
    if (titles.size() == 2 && titles[0] == "&Rendering" && titles[1].rfind("&Triangulate", 0) == 0 &&
        label == m->text)
      return m;
  }
}

class PowerCrustMenuTest : public testsupport::ModelTest {};

TEST_F(PowerCrustMenuTest, RowRunsThePromptAndReconstructsThePoints) {
  const Fl_Menu_Item* row = renderingTriangulateRow("PowerCrust Mesh");
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->callback_, triangulatePowerCrustCb);
  EXPECT_TRUE(row->active());
  // An icosphere's vertices lie on one sphere: a closed crust around them.
  const std::vector<Vector3f> points = meshgen::icosphere(3).vertices;
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    bool replaced;
  } cases[] = {{"the default answer", std::string("0.6"), true}, {"Cancel", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(points, {});
    platform::testing::clearRecords();
    script().textAnswers = {c.answer};
    row->callback_(nullptr, row->user_data_);
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_NE(questions()[0].find("Specify tolerance value. Be careful, large value can make crash."),
              std::string::npos);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(gBusyGenerating, 0);
    if (c.replaced) {
      EXPECT_GT(gTriangleCount, 500);
    } else {
      EXPECT_EQ(gTriangleCount, 0);
      EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), points);
    }
  }
}

}  // namespace

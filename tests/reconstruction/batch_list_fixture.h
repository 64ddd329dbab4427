// The fixture of the batch object list tests: the palette built (as at start-up), and after
// each test the list released and the window title the imports set taken back.
#pragma once

#include "core/choosers.h"
#include "core/mesh_model.h"
#include "core/palette.h"
#include "core/vtk_bridge.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

class BatchListTest : public testsupport::ObjectListTest {
 protected:
  void TearDown() override {
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    setWindowTitleSuffix("");
    testsupport::ObjectListTest::TearDown();
  }
};

// The model shows two objects: vertices [0, firstCount) in palette colour 0 and the rest in
// colour 1 (checked at both ends of each run).
inline void expectTwoObjectColours(int firstCount) {
  ASSERT_NE(gVertexColors, nullptr);
  for (int i : {0, firstCount - 1, firstCount, gVertexCount - 1}) {
    const ColorRGBA want = gObjectPalette[i < firstCount ? 0 : 1];
    EXPECT_FLOAT_EQ(gVertexColors[i].r, want.r) << i;
    EXPECT_FLOAT_EQ(gVertexColors[i].g, want.g) << i;
    EXPECT_FLOAT_EQ(gVertexColors[i].b, want.b) << i;
  }
}

// The fixture of the batch object list tests: the palette built (as at start-up), and after
// each test the list released and the window title the imports set taken back.
#pragma once

#include "core/choosers.h"
#include "core/vtk_bridge.h"
#include "tests/support/test_support.h"

class BatchListTest : public testsupport::ObjectListTest {
 protected:
  void TearDown() override {
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    setWindowTitleSuffix("");
    testsupport::ObjectListTest::TearDown();
  }
};

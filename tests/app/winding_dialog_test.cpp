// The "Triangle Winding Correction" window and the repair it offers are refused while
// scanning runs, each with its warning, and the model stays as it was.
#include "app/winding_dialog.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/winding.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ModelTest;
using testsupport::setModel;

using WindingDialogTest = ModelTest;

std::vector<int> modelTriangles() { return std::vector<int>(gTriangles, gTriangles + 3LL * gTriangleCount); }

TEST_F(WindingDialogTest, RefusedWhileScanning) {
  meshgen::Mesh s = meshgen::strip(10);
  meshgen::flipTriangle(s.triangles, 4);
  setModel(s.vertices, s.triangles);
  gScanningOn = 1;
  fixEdgeWindingCb(nullptr, nullptr);
  showWindingCorrectionDialog(nullptr, nullptr);
  gScanningOn = 0;
  EXPECT_EQ(modelTriangles(), s.triangles);
  EXPECT_EQ(gWindingDialog, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 2u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Warning");
}

}  // namespace

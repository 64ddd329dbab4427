// The camera grid mesh (see camera_grid_mesh.h).
#include "app/camera_grid_mesh.h"

#include "core/app_state.h"
#include "core/bounds.h"
#include "core/alloc_errors.h"
#include "core/choosers.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/normals.h"
#include "core/transforms.h"
#include "formats/open_dispatch.h"
#include "platform/platform.h"
#include "view/driver_info.h"
#include "view/lights.h"
#include "view/view_state.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

// Builds a flat triangle grid over an image area and installs it as the scene's model.
// makeImageGrid only computes; showCameraGridMesh checks its result, then resets the scene and
// fills the shared model arrays in dependency order: vertices, bounds, normals, colours, texture
// coordinates. Change flags, view fitting and lights come last, once the arrays are complete.
ImageGrid makeImageGrid(int width, int height, int k, float gridWidth) {
  ImageGrid g;
  if (width <= 0 || height <= 0 || k <= 0) return g;
  // Rounds up so that a partial last step still gets a sample: with k = 20, width 640 gives 32
  // columns (last at 620) and width 641 gives 33 (last at 640).
  g.columns = (width + k - 1) / k;
  g.rows = (height + k - 1) / k;
  if (g.columns < 2 || g.rows < 2) {
    g.columns = g.rows = 0;
    return g;
  }
  // One scale for both axes keeps the aspect ratio: 640 x 480 at 40 units gives 0.0625, so the top
  // row lies at y = 30.
  const float scale = gridWidth / static_cast<float>(width);
  g.vertices.reserve(static_cast<std::size_t>(g.columns) * g.rows);
  for (int r = 0; r < g.rows; ++r)
    for (int c = 0; c < g.columns; ++c)
      g.vertices.emplace_back(c * k * scale, (height - r * k) * scale, 0.0f);
  for (int r = 0; r + 1 < g.rows; ++r)
    for (int c = 0; c + 1 < g.columns; ++c) {
      // With 32 columns, r = 1 and c = 2 give a = 34, b = 35, d = 66, e = 67.
      const int a = r * g.columns + c, b = a + 1, d = a + g.columns, e = d + 1;
      // Rows run downwards, so (a, d, e) and (a, e, b) turn counter-clockwise seen from +z.
      g.triangles.insert(g.triangles.end(), {a, d, e, a, e, b});
    }
  return g;
}

bool showCameraGridMesh(int roiWidth, int roiHeight, int k) {
  ImageGrid grid = makeImageGrid(roiWidth, roiHeight, k, 40.0f);
  // Must come before resetScene, so that a refused grid leaves the current model in place.
  if (grid.vertices.size() < 3 || grid.triangles.size() / 3 < 2) return false;
  resetScene(false);
  gVertexCount = static_cast<int>(grid.vertices.size());
  gTriangleCount = static_cast<int>(grid.triangles.size() / 3);
  allocateMeshArraysFilled(grid.vertices.data(), grid.triangles.data());
  gOldVertexCount = gVertexCount;
  gOldTriangleCount = gTriangleCount;
  // Moves the vertices, so it has to precede the bounds, which the texture coordinates below are
  // measured from.
  centerPointsAtCentroid(gVertexCount, gVertices, gVertices);
  updateModelBounds();
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  releaseArray(gVertexColors);
  releaseArray(gBackupColors);
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  gBackupColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  // If either allocation fails both arrays are released, and the grid is shown without its
  // colours.
  if (!gVertexColors || !gBackupColors) {
    releaseArray(gVertexColors);
    releaseArray(gBackupColors);
  } else {
    std::fill(gVertexColors, gVertexColors + gVertexCount, ColorRGBA(1, 1, 1, 1));
    std::copy(gVertexColors, gVertexColors + gVertexCount, gBackupColors);
  }

  const int maxTexture = queryGlDriverInfo().maxTextureSize;
  // A reported limit of zero or less does not block texturing; a side equal to the limit does.
  if (maxTexture <= 0 || (roiWidth < maxTexture && roiHeight < maxTexture)) {
    releaseArray(gTexCoords);
    gTexCoords = newArrayNoThrow<float>(3LL * gVertexCount);
    exitIfTexCoordsMissing();
    float size[3];
    // The grid has no depth, so the floor of 1e-20 prevents 0 / 0 and the third coordinate becomes
    // 0.
    for (int a = 0; a < 3; ++a) size[a] = std::max(gBoundingBoxMax[a] - gBoundingBoxMin[a], 1e-20f);
    for (int i = 0; i < gVertexCount; ++i) {
      const float p[3] = {gVertices[i].x, gVertices[i].y, gVertices[i].z};
      for (int a = 0; a < 3; ++a) gTexCoords[3 * i + a] = (p[a] - gBoundingBoxMin[a]) / size[a];
    }
    if (gModelTexture && viewGlContextCurrent()) glDeleteTextures(1, &gModelTexture);
    gModelTexture = 0;
    gNoTextureProjection = 1;
    gTextureFlatSurfaces = 1;
    gTextureImportedUvs = 0;
  } else {
    platform::showMessage("Warning", "Your computer VGA card does not support this image resolution.",
                          platform::MessageIcon::Information);
  }
  markModelChanged(kSceneReplaced | kChangedEverything | kShowColors);
  setWindowTitleSuffix(" - 3D Display of a 2D Camera");
  fitSceneAfterLoad(true);
  gModelLoaded = 1;
  for (int i = 0; i < 5; ++i) {
    gLightEnabled[i] = 1;
    setLightDiffuse(i, 1, 1, 1);
  }
  return true;
}

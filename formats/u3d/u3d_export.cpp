/*
 * Copies the global model into flat arrays, has them checked, encodes them to bytes in memory and
 * writes those out in one call. The shading answer travels inside the mesh and decides which
 * normals the encoder computes. The check must come before encoding, which indexes positions by
 * face without testing.
 */
#include "formats/u3d/u3d_export.h"

#include "core/console.h"
#include "core/mesh_model.h"
#include "core/progress.h"
#include "formats/export_text.h"
#include "formats/text_scan.h"
#include "platform/platform.h"

#include <cstdio>

u3d::MeshInput currentModelAsU3dMesh(u3d::Shading shading) {
  u3d::MeshInput mesh;
  mesh.shading = shading;
  if (!modelHasTrianglesToWrite()) return mesh;
  mesh.positions.reserve(3 * size_t(gVertexCount));
  for (int i = 0; i < gVertexCount; ++i) {
    mesh.positions.push_back(gVertices[i].x);
    mesh.positions.push_back(gVertices[i].y);
    mesh.positions.push_back(gVertices[i].z);
  }
  mesh.faces.reserve(3 * size_t(gTriangleCount));
  // 3LL keeps the index count in 64 bits.
  for (long long i = 0; i < 3LL * gTriangleCount; ++i)
    // A negative index becomes a huge one, which checkMesh refuses.
    mesh.faces.push_back(static_cast<uint32_t>(gTriangles[i]));
  if (gVertexColors) {
    mesh.colors.reserve(4 * size_t(gVertexCount));
    for (int i = 0; i < gVertexCount; ++i) {
      const ColorRGBA& c = gVertexColors[i];
      mesh.colors.insert(mesh.colors.end(), {c.r, c.g, c.b, 1.0f});
    }
  }
  return mesh;
}

bool exportU3dFile(const std::string& path) {
  // checkMesh accepts an empty mesh, so a model without triangles is turned away here, before the
  // user is asked anything.
  if (!modelHasTrianglesToWrite()) return false;
  const platform::MessageAnswer answer =
      platform::showMessage("Shading Style?", "Flat = Yes   -   Smooth = No", platform::MessageIcon::Question,
                            platform::MessageButtons::YesNo);
  const u3d::MeshInput mesh =
      currentModelAsU3dMesh(answer == platform::MessageAnswer::Yes ? u3d::Shading::Flat : u3d::Shading::Smooth);
  const std::string problem = u3d::checkMesh(mesh);
  if (!problem.empty()) {
    consoleLine("U3D export: %s", problem.c_str());
    return false;
  }
  beginProgress();
  ProgressTicker ticker(gTriangleCount);
  // The encoder calls back only above 100000 faces, at steps of a fiftieth: 250000 faces tick
  // every 5000.
  const std::string bytes =
      u3d::encodeScene(mesh, u3d::SceneNames(), [&](long long done, long long) { ticker.tick(done); });
  endProgress();
  const bool written = platform::writeWholeFile(path, bytes);
  if (!written) consoleLine("U3D export: cannot write %s", path.c_str());
  return written;
}

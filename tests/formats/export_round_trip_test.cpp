// Every mesh row of File > Export writes a file that reads back as the model was: in this
// program (through File > Import's table) and in Assimp, compared by extents, by the
// positions of the corners and by the way the faces turn, not only by counts. The model is
// small and lopsided (0.1 unit wide, a different extent on every axis, off the origin), as
// a scanned part is, so a swap of two axes, a mirror or a lost offset shows.
#include "core/mesh_model.h"
#include "formats/export_dispatch.h"
#include "formats/import_commands.h"
#include "formats/open_dispatch.h"
#include "tests/support/test_support.h"

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

namespace pt = platform::testing;

const std::vector<Vector3f> kCorners = {
    {0.010f, 0.020f, 0.300f}, {0.110f, 0.020f, 0.300f}, {0.010f, 0.070f, 0.300f}, {0.010f, 0.020f, 0.500f}};
const std::vector<int> kFaces = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};

struct Box {
  Vector3f min{1e30f, 1e30f, 1e30f}, max{-1e30f, -1e30f, -1e30f};
  void add(const Vector3f& p) {
    min = Vector3f(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
    max = Vector3f(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
  }
};

float gTolerance = 2e-5f;

bool near(const Vector3f& a, const Vector3f& b) {
  return std::fabs(a.x - b.x) < gTolerance && std::fabs(a.y - b.y) < gTolerance && std::fabs(a.z - b.z) < gTolerance;
}

std::string shown(const Vector3f& p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

// Extents equal and every corner of the model found among the points read back; what
// differs, or empty.
std::string shapeDifference(std::vector<Vector3f> read, bool centred = false) {
  if (read.empty()) return "no point was read";
  Box expected, got;
  for (const Vector3f& p : kCorners) expected.add(p);
  for (const Vector3f& p : read) got.add(p);
  if (centred) {
    // Moved as a whole (the barycentre to the origin): compare the shape, not the place.
    const Vector3f shift(expected.min.x - got.min.x, expected.min.y - got.min.y, expected.min.z - got.min.z);
    for (Vector3f& p : read) p = Vector3f(p.x + shift.x, p.y + shift.y, p.z + shift.z);
    got = Box();
    for (const Vector3f& p : read) got.add(p);
  }
  std::string differs;
  if (!near(got.min, expected.min) || !near(got.max, expected.max))
    differs += "extents " + shown(got.min) + " - " + shown(got.max) + " instead of " + shown(expected.min) + " - " +
               shown(expected.max) + "; ";
  for (const Vector3f& corner : kCorners)
    if (std::none_of(read.begin(), read.end(), [&](const Vector3f& p) { return near(p, corner); }))
      differs += "corner " + shown(corner) + " missing; ";
  return differs;
}

// Same enclosed volume, faces turned the same way (a reader or writer that turns the faces
// round flips its sign); what differs, or empty (also when the file was read back as
// points only).
std::string facingDifference(const std::vector<Vector3f>& points, const std::vector<int>& triangles) {
  if (triangles.empty()) return "";
  const double expected = testsupport::signedVolume(kCorners, kFaces),
               got = testsupport::signedVolume(points, triangles);
  if (std::fabs(got - expected) <= 1e-3 * std::fabs(expected)) return "";
  return "enclosed volume (signed) " + std::to_string(got) + " instead of " + std::to_string(expected);
}

// The positions and triangles Assimp gives for the file with the program's own import flags.
bool assimpPositions(const std::string& path, std::vector<Vector3f>& out, std::vector<int>& triangles) {
  const aiScene* scene = aiImportFile(path.c_str(), aiProcess_Triangulate | aiProcess_PreTransformVertices);
  if (!scene) return false;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh& mesh = *scene->mMeshes[i];
    const int first = static_cast<int>(out.size());
    for (unsigned k = 0; k < mesh.mNumVertices; ++k)
      out.emplace_back(mesh.mVertices[k].x, mesh.mVertices[k].y, mesh.mVertices[k].z);
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
      if (mesh.mFaces[f].mNumIndices == 3)
        for (unsigned k = 0; k < 3; ++k) triangles.push_back(first + static_cast<int>(mesh.mFaces[f].mIndices[k]));
  }
  aiReleaseImport(scene);
  return !out.empty();
}

class ExportRoundTripTest : public testsupport::ModelTest {};

TEST_F(ExportRoundTripTest, EveryMeshRowReadsBackWithTheModelsAxes) {
  // Formats Assimp is known to read; the others are only read back by this program where
  // it has a reader.
  const std::vector<std::string> assimpReads = {".ply", ".stl", ".obj", ".off", ".x3d", ".dae",
                                                ".lwo", ".dxf", ".xgl", ".amf", ".3ds", ".x"};
  struct Special {
    const char* extension;
    bool centred;     // the import centres the model whatever it is asked (legacy VTK)
    float tolerance;  // lossy compression (OpenCTM)
  } const specials[] = {{".vtk", true, 2e-5f}, {".ctm", false, 1e-4f}};
  const std::string dir = testsupport::tempDir();
  int readHere = 0, readInAssimp = 0;
  for (int row : offeredExportRows()) {
    const ExportRow& entry = exportTable()[row];
    if (entry.kind != ExportKind::Mesh) continue;
    SCOPED_TRACE(entry.description);
    testsupport::setModel(kCorners, kFaces);
    pt::clearRecords();
    pt::script().messageAnswers = {platform::MessageAnswer::No};  // PLY: without colours
    const std::string path = dir + "/part" + std::to_string(row) + entry.extension;
    ASSERT_TRUE(exportWithRow(row, path));
    bool centred = false;
    gTolerance = 2e-5f;
    for (const Special& special : specials)
      if (std::string(entry.extension) == special.extension) {
        centred = special.centred;
        gTolerance = special.tolerance;
      }
    if (findOpenRow(path.c_str())) {
      resetScene(true);
      pt::clearRecords();
      ASSERT_EQ(loadMeshFile(path.c_str(), false), 1) << (pt::messages().empty() ? "" : pt::messages()[0].text);
      const std::vector<Vector3f> points(gVertices, gVertices + gVertexCount);
      const std::string differs =
          shapeDifference(points, centred) +
          facingDifference(points, std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount));
      EXPECT_EQ(differs, "") << entry.description << ", read back here";
      ++readHere;
    }
    if (std::find(assimpReads.begin(), assimpReads.end(), entry.extension) != assimpReads.end()) {
      std::vector<Vector3f> points;
      std::vector<int> triangles;
      if (assimpPositions(path, points, triangles)) {
        const std::string differs = shapeDifference(points) + facingDifference(points, triangles);
        EXPECT_EQ(differs, "") << entry.description << ", read back in Assimp";
        ++readInAssimp;
      } else {
        ADD_FAILURE() << "Assimp cannot read the export: " << aiGetErrorString();
      }
    }
  }
  EXPECT_GE(readHere, 15);
  EXPECT_GE(readInAssimp, 12);
}

}  // namespace

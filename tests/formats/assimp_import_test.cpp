// The Assimp adapter: third-party files of every extension the open table hands to
// Assimp, the object list made from a scene (quads, colours, too little geometry), the
// append through Assimp, and damaged files that must leave the model as it was.
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "formats/append_dispatch.h"
#include "formats/assimp_import.h"
#include "formats/import_commands.h"
#include "core/isolated_run.h"
#include "formats/open_dispatch.h"
#include "tests/support/test_support.h"

#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

namespace pt = platform::testing;

namespace {

// The trailing slash matters: file names are joined to it directly.
const std::string kModels = "/usr/share/assimp/models/";

class AssimpImportTest : public testsupport::ObjectListTest {};

// ---- Scenes built by hand --------------------------------------------------------------

aiMesh* meshOf(std::vector<aiVector3D> points, std::vector<std::vector<unsigned>> faces, unsigned material = 0) {
  // The arrays are made with new[] because aiMesh and aiFace free them in their destructors. A
  // mesh therefore needs to end up in a scene, which then owns it.
  auto* mesh = new aiMesh;
  mesh->mNumVertices = static_cast<unsigned>(points.size());
  mesh->mVertices = new aiVector3D[points.size()];
  std::copy(points.begin(), points.end(), mesh->mVertices);
  mesh->mNumFaces = static_cast<unsigned>(faces.size());
  mesh->mFaces = new aiFace[faces.size()];
  for (size_t f = 0; f < faces.size(); ++f) {
    // Faces keep the size they are given, from a single point to five corners, so tests can offer
    // shapes the adapter has to drop.
    mesh->mFaces[f].mNumIndices = static_cast<unsigned>(faces[f].size());
    mesh->mFaces[f].mIndices = new unsigned[faces[f].size()];
    std::copy(faces[f].begin(), faces[f].end(), mesh->mFaces[f].mIndices);
  }
  mesh->mMaterialIndex = material;
  return mesh;
}

// The scene takes over the meshes and materials and frees them when it is destroyed, so callers
// must not delete them or use them in a second scene. Without materials the count stays 0 and the
// array null, although each mesh still carries material index 0.
std::unique_ptr<aiScene> sceneOf(std::vector<aiMesh*> meshes, std::vector<aiMaterial*> materials = {}) {
  auto scene = std::make_unique<aiScene>();
  scene->mNumMeshes = static_cast<unsigned>(meshes.size());
  scene->mMeshes = new aiMesh*[meshes.size()];
  std::copy(meshes.begin(), meshes.end(), scene->mMeshes);
  if (!materials.empty()) {
    scene->mNumMaterials = static_cast<unsigned>(materials.size());
    scene->mMaterials = new aiMaterial*[materials.size()];
    std::copy(materials.begin(), materials.end(), scene->mMaterials);
  }
  return scene;
}

const std::vector<aiVector3D> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

TEST_F(AssimpImportTest, QuadsSplitAlongTheirFirstDiagonalAndOtherFacesAreSkipped) {
  // The quad 0, 1, 2, 3 becomes 0, 1, 2 and 0, 2, 3. The two-point and five-point faces add
  // nothing, and the triangle 3, 2, 1 keeps its corner order.
  auto scene = sceneOf({meshOf(kSquare, {{0, 1, 2, 3}, {0, 1}, {0, 1, 2, 3, 0}, {3, 2, 1}})});
  std::vector<StagedObject> objects;
  ASSERT_TRUE(stageAssimpScene(*scene, objects).ok);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].triangles, (std::vector<int>{0, 1, 2, 0, 2, 3, 3, 2, 1}));
}

TEST_F(AssimpImportTest, ColoursComeFromTheDiffuseColourOrGreyOrThePalette) {
  auto* red = new aiMaterial;
  const aiColor4D c(1.0f, 0.25f, 0.0f, 0.5f);
  // The key, type 0 and index 0 are what Assimp's AI_MATKEY_COLOR_DIFFUSE stands for.
  red->AddProperty(&c, 1, "$clr.diffuse", 0, 0);
  auto* plain = new aiMaterial;  // no diffuse colour
  auto withMaterials = sceneOf({meshOf(kSquare, {{0, 1, 2}}, 0), meshOf(kSquare, {{0, 2, 3}}, 1)}, {red, plain});
  std::vector<StagedObject> objects;
  ASSERT_TRUE(stageAssimpScene(*withMaterials, objects).ok);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_FLOAT_EQ(objects[0].color.r, 1.0f);
  EXPECT_FLOAT_EQ(objects[0].color.g, 0.25f);
  EXPECT_FLOAT_EQ(objects[0].color.b, 0.0f);
  // A material exists but has no diffuse colour, so the object gets grey 0.6. That differs from a
  // scene without materials, checked below.
  EXPECT_FLOAT_EQ(objects[1].color.r, 0.6f);
  EXPECT_FLOAT_EQ(objects[1].color.b, 0.6f);

  auto withoutMaterials = sceneOf({meshOf(kSquare, {{0, 1, 2}})});
  // The same vector is passed again while it still holds two objects. objects[0] must describe the
  // new scene, so staging has to replace the old content, not add to it.
  ASSERT_TRUE(stageAssimpScene(*withoutMaterials, objects).ok);
  EXPECT_LT(objects[0].color.r, 0.0f) << "no colour of its own: the palette decides";
}

// The reasons differ: no mesh at all, meshes that yield too little, and an index of 7 where the
// points end at 3. Each has its own text.
TEST_F(AssimpImportTest, ScenesWithTooLittleGeometryAreRefused) {
  struct Case {
    const char* name;
    std::unique_ptr<aiScene> scene;
    const char* boxText;
  };
  Case cases[] = {
      {"no mesh", sceneOf({}), kAssimpNoObjectText},
      {"one vertex", sceneOf({meshOf({{0, 0, 0}}, {{0, 0, 0}})}), kAssimpTooLittleText},
      {"points and lines only", sceneOf({meshOf(kSquare, {{0}, {1}}), meshOf(kSquare, {{0, 1}, {2, 3}})}),
       kAssimpTooLittleText},
      {"index past the points", sceneOf({meshOf(kSquare, {{0, 1, 7}})}), kAssimpUnreadableText},
  };
  for (Case& c : cases) {
    std::vector<StagedObject> objects;
    const ReadResult read = stageAssimpScene(*c.scene, objects);
    EXPECT_FALSE(read.ok) << c.name;
    EXPECT_EQ(read.message.rfind(c.boxText, 0), 0u) << c.name << ": " << read.message;
    // A refusal must also leave the list empty, so a caller cannot pick up objects staged before
    // the fault was found.
    EXPECT_TRUE(objects.empty()) << c.name;
  }
}

TEST_F(AssimpImportTest, MeshesWithoutTrianglesBesideOthersAreLeftOut) {
  auto scene = sceneOf({meshOf(kSquare, {{0}, {1}}), meshOf(kSquare, {{0, 1, 2}})});
  std::vector<StagedObject> objects;
  ASSERT_TRUE(stageAssimpScene(*scene, objects).ok);
  ASSERT_EQ(objects.size(), 1u) << "no object of points at the origin";
  // The triangle uses three of the four points, but all four are kept: vertices are not trimmed to
  // those in use.
  EXPECT_EQ(objects[0].vertexCount(), 4);
}

// ---- Files through the open table -------------------------------------------------------

std::string writeObjWithMaterials(const std::string& name) {
  // The library is written under the same base name because the OBJ text refers to it by that
  // name, without a directory.
  testsupport::writeTestFile(name + ".mtl",
                             "newmtl red\nKd 1 0 0\n"
                             "newmtl blue\nKd 0 0 1\n");
  // OBJ indices count from 1 over the whole file, so the second group uses 5 to 9. Its face has
  // five corners, which staging would skip; it has to be split into triangles before that.
  return testsupport::writeTestFile(name + ".obj",
                                    "mtllib " + name + ".mtl\n"
                                    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                    "v 5 0 0\nv 6 0 0\nv 6 1 0\nv 5 1 0\nv 5.5 2 0\n"
                                    "g first\nusemtl red\nf 1 2 3 4\n"
                                    "g second\nusemtl blue\nf 5 6 7 8 9\n");
}

TEST_F(AssimpImportTest, ObjWithMaterialLibraryOpensThroughAssimpWithItsColours) {
  const std::string path = writeObjWithMaterials("two");
  ASSERT_EQ(loadMeshFile(path.c_str(), false), 1) << (pt::messages().empty() ? "" : pt::messages()[0].text);
  ASSERT_EQ(gObjectCount, 2);
  EXPECT_EQ(gVertexCount, 9);
  // The quad gives 2 triangles and the pentagon 3.
  EXPECT_EQ(gTriangleCount, 2 + 3);
  // The second object's triangles follow the first object's 4 points.
  for (int t = 2; t < 5; ++t)
    for (int k = 0; k < 3; ++k) EXPECT_GE(gTriangles[3 * t + k], 4);
  ASSERT_NE(gVertexColors, nullptr);
  // Vertex 0 belongs to the red object and vertex 8, the last of 4 + 5, to the blue one.
  EXPECT_FLOAT_EQ(gVertexColors[0].r, 1.0f);
  EXPECT_FLOAT_EQ(gVertexColors[0].b, 0.0f);
  EXPECT_FLOAT_EQ(gVertexColors[8].b, 1.0f);
  EXPECT_FLOAT_EQ(gVertexColors[8].r, 0.0f);
  EXPECT_TRUE(pt::messages().empty());
}

TEST_F(AssimpImportTest, AppendThroughAssimpAddsTheObjects) {
  const std::string path = writeObjWithMaterials("two");
  testsupport::setUnitCubeModel();
  const ReadResult appended = appendMeshFile(path.c_str());
  ASSERT_TRUE(appended.ok) << appended.message;
  EXPECT_EQ(gVertexCount, 8 + 9);
  EXPECT_EQ(gTriangleCount, 12 + 5);
  // The cube's 12 triangles fill entries 0 to 35. From entry 36 on, an index below 8 would point
  // back into the cube.
  for (int k = 3 * 12; k < 3 * gTriangleCount; ++k) EXPECT_GE(gTriangles[k], 8);
}

// The bytes of a literal that holds NULs (without its final NUL).
template <std::size_t N>
std::string raw(const char (&bytes)[N]) {
  // The length is passed explicitly because a plain conversion stops at the first NUL. The
  // "noise.md2" literal gives 12 bytes this way instead of 5.
  return std::string(bytes, N - 1);
}

TEST_F(AssimpImportTest, DamagedFilesAreRefusedAndTheModelStays) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty.x", ""},
      {"noise.ms3d", raw("MS3D000000\x04\0\0\0\xff\xff\xff\xff garbage")},
      {"noise.md2", raw("IDP2\x08\0\0\0\xff\xff\xff\x7f")},
      {"text.blend", "BLENDER-v279 but nothing after it"},
      {"cut.dxf", "0\nSECTION\n2\nENTITIES\n0\n3DFACE\n10\n"},
      {"lines.nff", "v\nfrom 0 0 0\n"},
  };
  for (const Case& c : cases) {
    testsupport::setUnitCubeModel();
    // Boxes from the previous case are dropped, so the check below can be met only by a box for
    // this file.
    pt::clearRecords();
    const std::string path = testsupport::writeTestFile(c.name, c.bytes);
    EXPECT_EQ(loadMeshFile(path.c_str(), false), 0) << c.name;
    EXPECT_FALSE(pt::messages().empty()) << c.name;
    EXPECT_EQ(gVertexCount, 8) << c.name;
    EXPECT_EQ(gTriangleCount, 12) << c.name;
    // The append must refuse the same bytes, and the cube has to survive both attempts.
    EXPECT_FALSE(appendMeshFile(path.c_str()).ok) << c.name;
    EXPECT_EQ(gVertexCount, 8) << c.name;
  }
}

TEST_F(AssimpImportTest, ObjWithMaterialLibraryThatAssimpRefusesShowsOneBox) {
  // The material library does not exist, and the face names three vertices that the file never
  // defines.
  const std::string path = testsupport::writeTestFile("refused.obj", "mtllib none.mtl\nf 1 2 3\n");
  testsupport::setUnitCubeModel();
  pt::clearRecords();
  EXPECT_EQ(loadMeshFile(path.c_str(), false), 0);
  // Exactly one box, so a refusal must not be reported twice on its way up. The assertion is fatal
  // because the next line reads the first entry.
  ASSERT_EQ(pt::messages().size(), 1u);
  EXPECT_EQ(pt::messages()[0].text.rfind("File data doesn't match or incompatible file.", 0), 0u)
      << pt::messages()[0].text;
  EXPECT_EQ(gTriangleCount, 12);
}

TEST_F(AssimpImportTest, ACrashInTheLibraryCostsOnlyTheImport) {
  // The signal is raised inside the callback. The test goes on only if it ends the isolated run
  // and comes back as an outcome with a reason.
  const IsolatedOutcome crashed = runIsolated([](IsolatedChannel&) { std::raise(SIGSEGV); });
  EXPECT_FALSE(crashed.ok);
  EXPECT_NE(crashed.failure.find("stopped on this file"), std::string::npos) << crashed.failure;
  // Returning without a result counts as a failure too, even though nothing crashed.
  const IsolatedOutcome silent = runIsolated([](IsolatedChannel&) {});
  EXPECT_FALSE(silent.ok);
  // Progress and result travel separately: the 0.5 must not turn up in the bytes, which are "ok"
  // alone.
  const IsolatedOutcome fine = runIsolated([](IsolatedChannel& channel) {
    channel.progress(0.5f);
    channel.result(std::vector<char>{'o', 'k'});
  });
  ASSERT_TRUE(fine.ok) << fine.failure;
  EXPECT_EQ(std::string(fine.bytes.begin(), fine.bytes.end()), "ok");
}

// ---- Third-party files -----------------------------------------------------------------

// What the adapter must make of a file, as Assimp itself reads it with the same flags:
// the meshes that hold triangles, their points, their triangles (quads count twice).
struct PeerCounts {
  int objects = 0;
  long long vertices = 0, triangles = 0;
};
// Returns false and leaves out untouched when Assimp refuses the file; otherwise out is reset
// before counting.
bool peerCounts(const std::string& path, PeerCounts& out) {
  const aiScene* scene = aiImportFile(path.c_str(), kAssimpImportFlags);
  if (!scene) return false;
  out = PeerCounts();
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    long long t = 0;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
      t += mesh->mFaces[f].mNumIndices == 3 ? 1 : mesh->mFaces[f].mNumIndices == 4 ? 2 : 0;
    // A mesh without triangles is left out together with its points, the same rule
    // stageAssimpScene follows. Counting its points would make the vertex totals disagree.
    if (t == 0) continue;
    ++out.objects;
    out.vertices += mesh->mNumVertices;
    out.triangles += t;
  }
  // Assimp owns this scene, so it is released through the library, and only after the last read
  // from it.
  aiReleaseImport(scene);
  return true;
}

TEST_F(AssimpImportTest, ThirdPartyFileOfEveryAssimpExtension) {
  // Without the package the whole test is skipped. If the directory is there, a single missing
  // file counts as a failure.
  if (!std::filesystem::exists(kModels))
    GTEST_SKIP() << "needs Debian's assimp-testmodels package (" << kModels << " is absent)";
  // Unreadable: Debian's Assimp refuses the file itself; the box says so.
  enum Expect { Opens, TooLittle, Unreadable };
  struct Case {
    const char* file;
    Expect expect;
  } cases[] = {
      {"3D/box.uc", Opens},
      {"AC/Wuson.ac", Opens},
      {"ASE/ThreeCubesGreen.ASE", Opens},
      {"B3D/WusonBlitz.b3d", Opens},
      {"BLEND/BlenderDefault_276.blend", Opens},
      {"BVH/01_01.bvh", Opens},  // the skeleton drawn as small bone meshes
      {"COB/spider_4_3_ascii.cob", Opens},
      {"CSM/ThomasFechten.csm", Opens},  // markers drawn as small meshes
      {"AC/closedLine.ac", TooLittle},    // a line only
      {"AC/nosurfaces.ac", Unreadable},  // meshes no node uses
      {"DXF/PinkEggFromLW.dxf", Opens},
      {"HMP/terrain.hmp", Opens},
      {"IRR/box.irr", Unreadable},
      {"IRRMesh/spider.irrmesh", Unreadable},
      {"LWO/LWO2/boxuv.lwo", Opens},
      {"LWS/move_x.lws", Opens},
      {"MD2/faerie.md2", Opens},
      {"MD5/SimpleCube.md5mesh", Opens},
      {"MDL/MDL (HL1)/man.mdl", Opens},
      {"MS3D/twospheres.ms3d", Opens},
      {"NFF/NFF/dodecahedron.nff", Opens},
      {"Ogre/TheThing/Mesh.mesh.xml", Opens},
      {"Q3D/WusonOrange.q3o", Opens},
      {"Q3D/WusonOrange.q3s", Opens},
      {"RAW/Wuson.raw", Opens},
      {"SMD/triangle.smd", Opens},
      {"TER/RealisticTerrain.ter", Unreadable},
      {"X/test_cube_text.x", Opens},
      {"XGL/sample_official.xgl", Opens},
      {"XGL/Wuson.zgl", Opens},
      {"Collada/duck.dae", Opens},
      {"FBX/box.fbx", Opens},
      {"OBJ/cube_usemtl.obj", Opens},
  };
  for (const Case& c : cases) {
    const std::string path = kModels + c.file;
    if (!std::filesystem::exists(path)) {
      ADD_FAILURE() << c.file << " is missing from the test models";
      continue;
    }
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    PeerCounts peer;
    const bool peerRead = peerCounts(path, peer);
    const int opened = loadMeshFile(path.c_str(), false);
    if (c.expect == Opens) {
      // If Assimp cannot read the file there are no counts to compare with. The case fails with
      // its own message, and the loop goes on to the next file.
      if (!peerRead) {
        ADD_FAILURE() << c.file << ": Assimp itself does not read it";
        continue;
      }
      EXPECT_EQ(opened, 1) << c.file << ": " << (pt::messages().empty() ? "" : pt::messages()[0].text);
      // The expected numbers come from Assimp's own reading and not from constants, so they follow
      // the installed library and models.
      EXPECT_EQ(gObjectCount, peer.objects) << c.file;
      EXPECT_EQ(gVertexCount, peer.vertices) << c.file;
      EXPECT_EQ(gTriangleCount, peer.triangles) << c.file;
      EXPECT_TRUE(pt::messages().empty()) << c.file;
    } else {
      EXPECT_EQ(opened, 0) << c.file;
      // Fatal, unlike the other checks in this loop: the lines below read the first box, which
      // must exist.
      ASSERT_FALSE(pt::messages().empty()) << c.file;
      const char* text = c.expect == TooLittle ? kAssimpTooLittleText : kAssimpUnreadableText;
      EXPECT_EQ(pt::messages()[0].text.rfind(text, 0), 0u) << c.file << ": " << pt::messages()[0].text;
      EXPECT_EQ(gTriangleCount, 12) << c.file << ": the model stays";
    }
  }
}

}  // namespace

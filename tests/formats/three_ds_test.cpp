// 3DS: the chunk reader (objects, names, mapping coordinates, damaged chunk trees), the
// material colours of the objects' first faces, the writer's layout and limits, and counts
// against Assimp on third-party files and on our own exports.
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "core/services.h"
#include "formats/import_commands.h"
#include "formats/open_dispatch.h"
#include "formats/export_refusal.h"
#include "formats/three_ds.h"
#include "tests/support/test_support.h"
#include "core/palette.h"

#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

using testsupport::ModelTest;
namespace pt = platform::testing;

namespace {

// Builds 3DS chunks: Chunk(id).u16(..).f32(..).add(child) ... .bytes() gives the chunk
// with its length; lengthOverride writes a chosen (damaged) length instead.
struct Chunk {
  std::uint16_t id;
  std::string body;
  long long lengthOverride = -1;
  explicit Chunk(std::uint16_t chunkId) : id(chunkId) {}
  Chunk& raw(const std::string& b) { body += b; return *this; }
  Chunk& u16(unsigned v) { body += char(v & 0xFF); body += char((v >> 8) & 0xFF); return *this; }
  Chunk& u32(std::uint32_t v) { u16(v & 0xFFFF); return u16(v >> 16); }
  Chunk& f32(float f) { std::uint32_t b; std::memcpy(&b, &f, 4); return u32(b); }
  Chunk& name(const std::string& s) { body += s; body += '\0'; return *this; }
  Chunk& add(const Chunk& c) { body += c.bytes(); return *this; }
  Chunk& length(long long l) { lengthOverride = l; return *this; }
  std::string bytes() const {
    std::string out;
    const std::uint32_t len = lengthOverride >= 0 ? std::uint32_t(lengthOverride) : std::uint32_t(6 + body.size());
    out += char(id & 0xFF); out += char(id >> 8);
    for (int k = 0; k < 4; ++k) out += char((len >> (8 * k)) & 0xFF);
    return out + body;
  }
};

Chunk points(const std::vector<Vector3f>& ps) {
  Chunk c(0x4110);
  c.u16(unsigned(ps.size()));
  for (const Vector3f& p : ps) c.f32(p.x).f32(p.y).f32(p.z);
  return c;
}

// Faces with an optional material group naming all of them.
Chunk faces(const std::vector<int>& tris, const std::string& material = "") {
  Chunk c(0x4120);
  c.u16(unsigned(tris.size() / 3));
  for (size_t i = 0; i < tris.size(); i += 3) c.u16(tris[i]).u16(tris[i + 1]).u16(tris[i + 2]).u16(0);
  if (!material.empty()) {
    Chunk group(0x4130);
    group.name(material).u16(unsigned(tris.size() / 3));
    for (size_t i = 0; i < tris.size() / 3; ++i) group.u16(unsigned(i));
    c.add(group);
  }
  return c;
}

Chunk mapping(int n) {
  Chunk c(0x4140);
  c.u16(unsigned(n));
  for (int i = 0; i < n; ++i) c.f32(0.25f * i).f32(0.5f);
  return c;
}

const std::vector<Vector3f> kQuad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const std::vector<int> kQuadTris = {0, 1, 2, 0, 2, 3};

Chunk object(const std::string& name, const std::vector<Chunk>& meshParts) {
  Chunk mesh(0x4100);
  for (const Chunk& c : meshParts) mesh.add(c);
  return Chunk(0x4000).name(name).add(mesh);
}

Chunk material(const std::string& name, unsigned r, unsigned g, unsigned b) {
  Chunk color(0x0011);
  color.raw(std::string{char(r), char(g), char(b)});
  return Chunk(0xAFFF).add(Chunk(0xA000).name(name)).add(Chunk(0xA020).add(color));
}

std::string file3ds(const std::vector<Chunk>& editorParts) {
  Chunk editor(0x3D3D);
  editor.add(Chunk(0x3D3E).u32(3));
  for (const Chunk& c : editorParts) editor.add(c);
  return Chunk(0x4D4D).add(Chunk(0x0002).u32(3)).add(editor).bytes();
}

class ThreeDsTest : public testsupport::ObjectListTest {};

struct AssimpCounts {
  int meshes = 0;
  long long vertices = 0, faces = 0;
  long long positions = 0;  // distinct positions per mesh, summed
};

// Distinct positions: the loaders split shared points differently at seams and hard
// edges, but both must hold the same corners.
template <class Get>
long long distinctPositions(long long n, Get get) {
  std::set<std::tuple<float, float, float>> seen;
  for (long long i = 0; i < n; ++i) {
    const Vector3f p = get(i);
    seen.emplace(p.x, p.y, p.z);
  }
  return static_cast<long long>(seen.size());
}

// Distinct positions of the points an object's faces use.
long long usedPositions(const StagedObject& o) {
  std::vector<int> used(o.triangles);
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  return distinctPositions(static_cast<long long>(used.size()), [&](long long i) { return o.vertices[used[i]]; });
}

// What Assimp reads: meshes, and vertices and triangles after triangulation, with
// vertices joined when they are identical (the format shares points among faces).
bool assimpCounts(const std::string& path, AssimpCounts& out) {
  const aiScene* scene = aiImportFile(path.c_str(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
  if (!scene) return false;
  out = AssimpCounts();
  out.meshes = int(scene->mNumMeshes);
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    out.vertices += scene->mMeshes[i]->mNumVertices;
    out.faces += scene->mMeshes[i]->mNumFaces;
    const aiMesh* m = scene->mMeshes[i];
    out.positions += distinctPositions(m->mNumVertices, [m](long long k) {
      return Vector3f(m->mVertices[k].x, m->mVertices[k].y, m->mVertices[k].z);
    });
  }
  aiReleaseImport(scene);
  return true;
}

TEST_F(ThreeDsTest, ObjectsNamesAndMappingCoordinatesAreRead) {
  const std::string bytes = file3ds({
      object("first", {points(kQuad), faces(kQuadTris), mapping(4)}),
      Chunk(0x4000).name("light").add(Chunk(0x4600).f32(1).f32(2).f32(3)),  // no mesh: no object
      object("second", {points({{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}), faces({0, 1, 2})}),
  });
  ASSERT_TRUE(load3dsFile(testsupport::writeTestFile("two.3ds", bytes).c_str()).ok);
  EXPECT_EQ(gObjectCount, 2);
  EXPECT_STREQ(gObjects[0].name, "first");
  EXPECT_STREQ(gObjects[1].name, "second");
  EXPECT_EQ(gVertexCount, 7);
  EXPECT_EQ(gTriangleCount, 3);
  // The second object's triangle follows the first object's points.
  EXPECT_EQ(std::vector<int>(gTriangles + 6, gTriangles + 9), (std::vector<int>{4, 5, 6}));
  ASSERT_NE(gVertexUVs, nullptr);
  EXPECT_FLOAT_EQ(gVertexUVs[2 * 3], 0.75f);
  EXPECT_FLOAT_EQ(gVertexUVs[2 * 4], 0.0f);  // the second object has no mapping: zeros
  // Two objects without materials: palette entries 0 and 1.
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_FLOAT_EQ(gVertexColors[6].r, gObjectPalette[1].r);
}

// Each object takes its own material's colour, whatever the order of the names.
TEST_F(ThreeDsTest, MaterialColoursFollowTheObjectNames) {
  const std::string bytes = file3ds({
      material("red", 255, 0, 0),
      material("green", 0, 255, 0),
      object("b", {points(kQuad), faces(kQuadTris, "red")}),
      object("a", {points({{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}), faces({0, 1, 2}, "green")}),
  });
  ASSERT_TRUE(load3dsFile(testsupport::writeTestFile("ba.3ds", bytes).c_str()).ok);
  ASSERT_EQ(gObjectCount, 2);
  EXPECT_STREQ(gObjects[0].name, "b");
  ASSERT_NE(gVertexColors, nullptr);
  const ColorRGBA& b = gVertexColors[0];
  const ColorRGBA& a = gVertexColors[4];
  EXPECT_NEAR(b.r, 1.0f, 1e-3);
  EXPECT_NEAR(b.g, 0.0f, 1e-3);
  EXPECT_NEAR(a.r, 0.0f, 1e-3);
  EXPECT_NEAR(a.g, 1.0f, 1e-3);
}

// The colour forms a material may give, and damaged material parts: damage costs the colour
// (the first object falls back to palette entry 0), never the geometry, and never hangs.
Chunk colorChunk(std::uint16_t kind, float r, float g, float b) {
  Chunk c(kind);
  if (kind == 0x0011 || kind == 0x0012) c.raw(std::string{char(int(r * 255)), char(int(g * 255)), char(int(b * 255))});
  else c.f32(r).f32(g).f32(b);
  return c;
}
Chunk materialWith(const std::string& name, const std::vector<Chunk>& parts) {
  Chunk m(0xAFFF);
  m.add(Chunk(0xA000).name(name));
  for (const Chunk& p : parts) m.add(p);
  return m;
}

TEST_F(ThreeDsTest, MaterialColourFormsAndDamagedMaterials) {
  const Chunk second = object("z", {points({{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}), faces({0, 1, 2})});
  struct Case {
    const char* name;
    std::vector<Chunk> beforeObjects;
    std::vector<Chunk> afterObjects;
    bool colored;  // the first object takes (0.2, 0.4, 0.6)
  } cases[] = {
      {"24-bit colour", {materialWith("m", {Chunk(0xA020).add(colorChunk(0x0011, 0.2f, 0.4f, 0.6f))})}, {}, true},
      {"float colour", {materialWith("m", {Chunk(0xA020).add(colorChunk(0x0010, 0.2f, 0.4f, 0.6f))})}, {}, true},
      {"linear colour wins over the gamma one",
       {materialWith("m", {Chunk(0xA020).add(colorChunk(0x0013, 0.2f, 0.4f, 0.6f)).add(colorChunk(0x0011, 1, 1, 1))})},
       {},
       true},
      {"material after the objects", {}, {materialWith("m", {Chunk(0xA020).add(colorChunk(0x0010, 0.2f, 0.4f, 0.6f))})}, true},
      {"first definition of a name counts",
       {materialWith("m", {Chunk(0xA020).add(colorChunk(0x0010, 0.2f, 0.4f, 0.6f))}),
        materialWith("m", {Chunk(0xA020).add(colorChunk(0x0010, 1, 1, 1))})},
       {},
       true},
      {"material sub-chunk of length 0",
       {materialWith("m", {Chunk(0xA010).length(0), Chunk(0xA020).add(colorChunk(0x0011, 0.2f, 0.4f, 0.6f))})},
       {},
       false},
      {"colour chunk of length 0", {materialWith("m", {Chunk(0xA020).add(Chunk(0x0011).length(0))})}, {}, false},
      {"colour chunk cut short", {materialWith("m", {Chunk(0xA020).add(Chunk(0x0010).f32(1))})}, {}, false},
      {"colour that is not a number", {materialWith("m", {Chunk(0xA020).add(colorChunk(0x0010, NAN, 0, 0))})}, {}, false},
      {"material without a name", {Chunk(0xAFFF).add(Chunk(0xA020).add(colorChunk(0x0010, 0.2f, 0.4f, 0.6f)))}, {}, false},
      {"name of another material", {materialWith("other", {Chunk(0xA020).add(colorChunk(0x0010, 0.2f, 0.4f, 0.6f))})}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Chunk> parts = c.beforeObjects;
    parts.push_back(object("a", {points(kQuad), faces(kQuadTris, "m")}));
    parts.push_back(second);
    parts.insert(parts.end(), c.afterObjects.begin(), c.afterObjects.end());
    testsupport::setUnitCubeModel();
    const std::string path = testsupport::writeTestFile("colours.3ds", file3ds(parts));
    const ReadResult read = load3dsFile(path.c_str());
    ASSERT_TRUE(read.ok) << read.message;
    ASSERT_EQ(gVertexCount, 7);
    ASSERT_EQ(gTriangleCount, 3);
    ASSERT_NE(gVertexColors, nullptr);
    if (c.colored) {
      EXPECT_NEAR(gVertexColors[0].r, 0.2f, 3e-3);
      EXPECT_NEAR(gVertexColors[0].g, 0.4f, 3e-3);
      EXPECT_NEAR(gVertexColors[0].b, 0.6f, 3e-3);
    } else {
      EXPECT_FLOAT_EQ(gVertexColors[0].r, gObjectPalette[0].r);
      EXPECT_FLOAT_EQ(gVertexColors[0].g, gObjectPalette[0].g);
    }
    EXPECT_FLOAT_EQ(gVertexColors[4].r, gObjectPalette[1].r);  // the second object has no material
  }
}

// A material group that does not list the first face does not colour the object.
TEST_F(ThreeDsTest, OnlyTheFirstFacesMaterialColoursTheObject) {
  Chunk faceList(0x4120);
  faceList.u16(2).u16(0).u16(1).u16(2).u16(0).u16(0).u16(2).u16(3).u16(0);
  faceList.add(Chunk(0x4130).name("red").u16(1).u16(1));   // face 1 only
  faceList.add(Chunk(0x4130).name("blue").u16(1).u16(0));  // face 0
  const std::string bytes = file3ds({
      material("red", 255, 0, 0),
      material("blue", 0, 0, 255),
      object("a", {points(kQuad), faceList}),
      object("b", {points(kQuad), faces(kQuadTris)}),
  });
  ASSERT_TRUE(load3dsFile(testsupport::writeTestFile("groups.3ds", bytes).c_str()).ok);
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_NEAR(gVertexColors[0].r, 0.0f, 1e-3);
  EXPECT_NEAR(gVertexColors[0].b, 1.0f, 1e-3);
}

TEST_F(ThreeDsTest, FaceWithoutMaterialTakesThePalette) {
  const std::string bytes = file3ds({
      material("red", 255, 0, 0),
      object("m1", {points(kQuad), faces(kQuadTris, "red")}),
      object("m2", {points(kQuad), faces(kQuadTris)}),
  });
  ASSERT_TRUE(load3dsFile(testsupport::writeTestFile("one.3ds", bytes).c_str()).ok);
  EXPECT_NEAR(gVertexColors[0].r, 1.0f, 1e-3);
  EXPECT_FLOAT_EQ(gVertexColors[4].r, gObjectPalette[1].r);
  EXPECT_FLOAT_EQ(gVertexColors[4].g, gObjectPalette[1].g);
}

TEST_F(ThreeDsTest, LongNamesAndExtraMappingCoordinatesAreHandled) {
  // A 25-character name is kept to 20 bytes and does not derail the walk; mapping
  // coordinates beyond the points are dropped.
  const std::string longName = "abcdefghijklmnopqrstuvwxy";
  const std::string bytes = file3ds({object(longName, {points(kQuad), mapping(9), faces(kQuadTris)})});
  ASSERT_TRUE(load3dsFile(testsupport::writeTestFile("long.3ds", bytes).c_str()).ok);
  EXPECT_EQ(gVertexCount, 4);
  EXPECT_EQ(gTriangleCount, 2);
  EXPECT_EQ(std::string(gObjects[0].name, 20), longName.substr(0, 20));
  EXPECT_FLOAT_EQ(gVertexUVs[6], 0.75f);
}

TEST_F(ThreeDsTest, DamagedFilesFailAndKeepTheModel) {
  const Chunk good = object("o", {points(kQuad), faces(kQuadTris)});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"cut inside a header", file3ds({good}).substr(0, 3)},
      {"chunk length below 6", file3ds({Chunk(0x1234).length(2), good})},
      {"chunk length 0", file3ds({Chunk(0x1234).length(0), good})},
      {"chunk past its parent", file3ds({Chunk(0x1234).u32(1).length(4000), good})},
      {"file cut in the point list", file3ds({good}).substr(0, 60)},
      {"point count past the chunk", file3ds({object("o", {Chunk(0x4110).u16(500).f32(1), faces(kQuadTris)})})},
      {"face count past the chunk", file3ds({object("o", {points(kQuad), Chunk(0x4120).u16(9).u16(0)})})},
      {"mapping count past the chunk", file3ds({object("o", {points(kQuad), faces(kQuadTris), Chunk(0x4140).u16(40)})})},
      {"face index past the points", file3ds({object("o", {points(kQuad), faces({0, 1, 4})})})},
      {"name without its end", file3ds({Chunk(0x4000).raw(std::string(30, 'n'))})},
      {"no mesh at all", file3ds({material("red", 255, 0, 0)})},
      {"mesh without faces", file3ds({object("o", {points(kQuad)})})},
      {"point that is not a number", file3ds({object("o", {points({{0, 0, 0}, {1, 0, 0}, {1, NAN, 0}}), faces({0, 1, 2})})})},
      {"point at infinity", file3ds({object("o", {points({{0, 0, 0}, {1, 0, 0}, {INFINITY, 1, 0}}), faces({0, 1, 2})})})},
      {"not a 3DS file", "solid cube\nendsolid\n"},
  };
  for (const Case& c : cases) {
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    const std::string path = testsupport::writeTestFile("bad.3ds", c.bytes);
    const ReadResult result = load3dsFile(path.c_str());
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_FALSE(result.message.empty()) << c.name;
    EXPECT_EQ(gVertexCount, 8) << c.name;
    EXPECT_EQ(gTriangleCount, 12) << c.name;
    // Through the open table the reason is shown and the model stays. The table hands a
    // refused file to Assimp next, which drops a face that names a missing point and
    // opens the rest.
    if (std::string(c.name) == "face index past the points") {
      EXPECT_EQ(loadMeshFile(path.c_str(), false), 1) << c.name;
      EXPECT_GT(gTriangleCount, 0) << c.name;
      continue;
    }
    // Assimp drops a point that is not a number with its face; whatever it opens holds
    // finite coordinates only.
    if (std::string(c.name).find("point ") == 0) {
      if (loadMeshFile(path.c_str(), false) == 1) {
        for (int i = 0; i < gVertexCount; ++i) {
          EXPECT_TRUE(std::isfinite(gVertices[i].x + gVertices[i].y + gVertices[i].z)) << c.name;
        }
      }
      continue;
    }
    EXPECT_EQ(loadMeshFile(path.c_str(), false), 0) << c.name;
    ASSERT_FALSE(pt::messages().empty()) << c.name;
    // The box gives this reader's reason, not the fall-back library's.
    EXPECT_NE(pt::messages().back().text.find(result.message), std::string::npos)
        << c.name << ": " << pt::messages().back().text;
    EXPECT_EQ(gVertexCount, 8) << c.name;
  }
  EXPECT_FALSE(load3dsFile("/nonexistent/file.3ds").ok);
}

TEST_F(ThreeDsTest, EveryCutOfAGoodFileFails) {
  const std::string bytes = file3ds({material("red", 255, 0, 0), object("o", {points(kQuad), mapping(4), faces(kQuadTris, "red")})});
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<StagedObject> objects;
    EXPECT_FALSE(read3dsObjects(testsupport::writeTestFile("cut.3ds", bytes.substr(0, n)).c_str(), objects).ok) << n;
  }
  std::vector<StagedObject> objects;
  EXPECT_TRUE(read3dsObjects(testsupport::writeTestFile("whole.3ds", bytes).c_str(), objects).ok);
}

TEST_F(ThreeDsTest, DeepNestingEndsTheWalk) {
  Chunk inner = object("o", {points(kQuad), faces(kQuadTris)});
  Chunk nested(0x4D4D);
  nested.add(Chunk(0x3D3D).add(inner));
  for (int i = 0; i < 5000; ++i) nested = Chunk(0x4D4D).add(nested);
  const ReadResult result = load3dsFile(testsupport::writeTestFile("deep.3ds", nested.bytes()).c_str());
  EXPECT_FALSE(result.ok);  // objects that deep are not looked for
}

// A mesh chunk inside a mesh chunk: the inner one is skipped, the outer one read whole.
TEST_F(ThreeDsTest, MeshInsideAMeshIsSkipped) {
  Chunk outer(0x4100);
  outer.add(points(kQuad)).add(faces(kQuadTris));
  Chunk inner(0x4100);
  inner.add(points({{5, 0, 0}, {6, 0, 0}, {5, 1, 0}})).add(faces({0, 1, 2}));
  outer.add(inner).add(mapping(4));
  const std::string bytes = file3ds({Chunk(0x4000).name("outer").add(outer)});
  ASSERT_TRUE(load3dsFile(testsupport::writeTestFile("nested_mesh.3ds", bytes).c_str()).ok);
  EXPECT_EQ(gObjectCount, 1);
  EXPECT_EQ(gVertexCount, 4);
  EXPECT_EQ(gTriangleCount, 2);
  ASSERT_NE(gVertexUVs, nullptr);
  EXPECT_FLOAT_EQ(gVertexUVs[2 * 3], 0.75f);  // the outer mesh's mapping, after the inner chunk
}

TEST_F(ThreeDsTest, AppendListHoldsTheObjectsWithoutTouchingTheModel) {
  testsupport::setUnitCubeModel();
  const std::string bytes = file3ds({object("x", {points(kQuad), faces(kQuadTris)}),
                                     object("y", {points(kQuad), faces({0, 1, 2})})});
  ASSERT_TRUE(read3dsObjectList(testsupport::writeTestFile("list.3ds", bytes).c_str()).ok);
  EXPECT_EQ(gVertexCount, 8);
  ASSERT_EQ(gObjectCount, 2);
  EXPECT_EQ(gObjects[1].triangleCount, 1);
  ASSERT_NE(gObjects[1].vertices, nullptr);
  // Stored (1, 1, 0): the scene's Z up is the model's Y up.
  EXPECT_FLOAT_EQ(gObjects[1].vertices[2].x, 1.0f);
  EXPECT_FLOAT_EQ(gObjects[1].vertices[2].y, 0.0f);
  EXPECT_FLOAT_EQ(gObjects[1].vertices[2].z, -1.0f);
}

// ---- Writer ----------------------------------------------------------------------

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le32(const std::string& s, size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
  return v;
}

TEST_F(ThreeDsTest, WriterLayoutOfOneTriangle) {
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  const std::string path = testsupport::tempDir() + "/tri.3ds";
  ASSERT_TRUE(export3dsFile(Scene3ds(), path));
  const std::string s = readAll(path);
  ASSERT_EQ(s.size(), 343u);
  EXPECT_EQ(le32(s, 2), 343u);
  // The material entry follows the mesh-version chunk: its diffuse colour bytes are 229.
  const size_t material = 6 + 10 + 10 + 6 + 10;
  EXPECT_EQ(static_cast<unsigned char>(s[material]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(s[material + 1]), 0xAF);
  EXPECT_EQ(le32(s, material + 2), 157u);
  const size_t diffuse = material + 6 + 14 + 15 + 6 + 6;
  EXPECT_EQ(static_cast<unsigned char>(s[diffuse]), 229);
  EXPECT_EQ(s.substr(material + 157 + 6, 8), std::string("KELMAR0\0", 8));
}

TEST_F(ThreeDsTest, WriterLimits) {
  // 65,535 faces are written; one more is refused with the reason for File > Export's box
  // (the writer shows none of its own).
  std::vector<Vector3f> vs = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<int> tris;
  for (int i = 0; i < 65535; ++i) tris.insert(tris.end(), {0, 1, 2});
  testsupport::setModel(vs, tris);
  const std::string path = testsupport::tempDir() + "/big.3ds";
  EXPECT_TRUE(export3dsFile(Scene3ds(), path));
  EXPECT_TRUE(pt::messages().empty());
  tris.insert(tris.end(), {0, 1, 2});
  testsupport::setModel(vs, tris);
  std::filesystem::remove(path);
  takeExportRefusal();
  EXPECT_FALSE(export3dsFile(Scene3ds(), path));
  EXPECT_TRUE(pt::messages().empty());
  EXPECT_EQ(takeExportRefusal(), "A 3DS file holds at most 65535 faces; this mesh has 65536.");
  EXPECT_FALSE(std::filesystem::exists(path));

  // More vertices than 16-bit indices can name: refused, no file with cut indices.
  pt::clearRecords();
  std::vector<Vector3f> many(70000, Vector3f(0, 0, 0));
  many[69999] = Vector3f(1, 1, 1);
  testsupport::setModel(many, {0, 1, 69999});
  EXPECT_FALSE(export3dsFile(Scene3ds(), path));
  EXPECT_TRUE(pt::messages().empty());
  EXPECT_EQ(takeExportRefusal(), "A 3DS file holds at most 65535 vertices; this mesh has 70000.");
  EXPECT_FALSE(std::filesystem::exists(path));

  // Nothing to write, a wrong extension or an unwritable place: false, no message, no
  // refusal (the write's own reason tells the last).
  pt::clearRecords();
  testsupport::setUnitCubeModel();
  EXPECT_FALSE(export3dsFile(Scene3ds(), testsupport::tempDir() + "/cube.obj"));
  EXPECT_FALSE(export3dsFile(Scene3ds(), "/nonexistent/dir/cube.3ds"));
  EXPECT_TRUE(pt::messages().empty());
  EXPECT_EQ(takeExportRefusal(), "");
}

TEST_F(ThreeDsTest, ExportReadsBackHereAndInAssimp) {
  // A coloured two-object model: a quad and a triangle.
  const std::string bytes = file3ds({material("red", 255, 0, 0), object("b", {points(kQuad), faces(kQuadTris, "red")}),
                                     object("a", {points({{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}), faces({0, 1, 2})})});
  ASSERT_TRUE(load3dsFile(testsupport::writeTestFile("two.3ds", bytes).c_str()).ok);
  const std::vector<Vector3f> vs(gVertices, gVertices + gVertexCount);
  const std::vector<int> ts(gTriangles, gTriangles + 3 * gTriangleCount);
  const std::string path = testsupport::tempDir() + "/out.3ds";
  ASSERT_TRUE(export3dsFile(Scene3ds(), path));

  std::vector<StagedObject> objects;
  ASSERT_TRUE(read3dsObjects(path.c_str(), objects).ok);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].name, "KELMAR0");
  EXPECT_EQ(objects[0].vertices.size(), vs.size());
  EXPECT_EQ(objects[0].triangles, ts);
  EXPECT_FLOAT_EQ(objects[0].vertices[6].x, 5.0f);

  AssimpCounts counts;
  ASSERT_TRUE(assimpCounts(path, counts));
  EXPECT_EQ(counts.faces, 3);
  EXPECT_EQ(counts.meshes, 1);
}

TEST_F(ThreeDsTest, ThirdPartyFilesMatchAssimp) {
  const std::filesystem::path folder = "/usr/share/assimp/models/3DS";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "assimp-testmodels is not installed";
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    std::string ext = entry.path().extension().string();
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".3ds") continue;
    std::vector<StagedObject> objects;
    const ReadResult read = read3dsObjects(path.c_str(), objects);
    AssimpCounts counts;
    if (!assimpCounts(path, counts)) continue;
    ASSERT_TRUE(read.ok) << path << ": " << read.message;
    long long positions = 0, t = 0;
    for (const StagedObject& o : objects) {
      positions += usedPositions(o);
      t += o.triangleCount();
    }
    EXPECT_EQ(static_cast<int>(objects.size()), counts.meshes) << path;
    EXPECT_EQ(positions, counts.positions) << path;
    EXPECT_EQ(t, counts.faces) << path;
    // The whole import, material colours included, puts the same counts in the model.
    ASSERT_TRUE(load3dsFile(path.c_str()).ok) << path;
    EXPECT_EQ(gTriangleCount, t) << path;
    EXPECT_EQ(gObjectCount, static_cast<int>(objects.size())) << path;
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// Third-party scenes stand up here as they do in Assimp (Z up in the file, Y up in the
// model): the same extents on every axis, node transforms applied on Assimp's side. The
// files are those whose objects sit where their points are stored (no keyframer
// placement, which this reader does not apply).
TEST_F(ThreeDsTest, ThirdPartyScenesStandAsInAssimp) {
  const std::filesystem::path folder = "/usr/share/assimp/models/3DS";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "assimp-testmodels is not installed";
  for (const char* name :
       {"cubes_with_alpha.3DS", "cube_with_specular_texture.3DS", "fels.3ds", "test1.3ds", "TargetCameraAnim.3ds"}) {
    SCOPED_TRACE(name);
    const std::string path = (folder / name).string();
    if (!std::filesystem::exists(path)) continue;
    std::vector<StagedObject> objects;
    ASSERT_TRUE(read3dsObjects(path.c_str(), objects).ok);
    Vector3f lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    const auto add = [&lo, &hi](float x, float y, float z) {
      lo = Vector3f(std::min(lo.x, x), std::min(lo.y, y), std::min(lo.z, z));
      hi = Vector3f(std::max(hi.x, x), std::max(hi.y, y), std::max(hi.z, z));
    };
    for (const StagedObject& o : objects)
      for (const Vector3f& v : o.vertices) add(v.x, v.y, v.z);
    const Vector3f ourLo = lo, ourHi = hi;
    lo = Vector3f(1e30f, 1e30f, 1e30f);
    hi = Vector3f(-1e30f, -1e30f, -1e30f);
    const aiScene* scene = aiImportFile(path.c_str(), aiProcess_PreTransformVertices);
    ASSERT_NE(scene, nullptr);
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
      for (unsigned k = 0; k < scene->mMeshes[i]->mNumVertices; ++k)
        add(scene->mMeshes[i]->mVertices[k].x, scene->mMeshes[i]->mVertices[k].y, scene->mMeshes[i]->mVertices[k].z);
    aiReleaseImport(scene);
    const float tolerance = 1e-5f * std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    EXPECT_NEAR(ourLo.x, lo.x, tolerance);
    EXPECT_NEAR(ourLo.y, lo.y, tolerance);
    EXPECT_NEAR(ourLo.z, lo.z, tolerance);
    EXPECT_NEAR(ourHi.x, hi.x, tolerance);
    EXPECT_NEAR(ourHi.y, hi.y, tolerance);
    EXPECT_NEAR(ourHi.z, hi.z, tolerance);
  }
}

// Our material colours against Assimp's on third-party files: an object whose node holds
// one mesh in Assimp (all its faces share a material) has that material's diffuse colour.
const aiNode* findNode(const aiNode* node, const std::string& name) {
  if (name == node->mName.C_Str()) return node;
  for (unsigned i = 0; i < node->mNumChildren; ++i)
    if (const aiNode* found = findNode(node->mChildren[i], name)) return found;
  return nullptr;
}

TEST_F(ThreeDsTest, MaterialColoursMatchAssimp) {
  const std::filesystem::path folder = "/usr/share/assimp/models/3DS";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "assimp-testmodels is not installed";
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string ext = entry.path().extension().string();
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".3ds") continue;
    const std::string path = entry.path().string();
    std::vector<StagedObject> objects;
    if (!read3dsObjects(path.c_str(), objects, true).ok) continue;
    const aiScene* scene = aiImportFile(path.c_str(), 0);
    if (!scene) continue;
    for (const StagedObject& o : objects) {
      const aiNode* node = findNode(scene->mRootNode, o.name);
      if (!node || node->mNumMeshes != 1 || o.color.r < 0) continue;
      const aiMaterial* m = scene->mMaterials[scene->mMeshes[node->mMeshes[0]]->mMaterialIndex];
      aiColor3D diffuse;
      if (m->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) != AI_SUCCESS) continue;
      EXPECT_NEAR(o.color.r, diffuse.r, 2e-3) << path << " " << o.name;
      EXPECT_NEAR(o.color.g, diffuse.g, 2e-3) << path << " " << o.name;
      EXPECT_NEAR(o.color.b, diffuse.b, 2e-3) << path << " " << o.name;
      ++compared;
    }
    aiReleaseImport(scene);
  }
  EXPECT_GT(compared, 0);
}

}  // namespace

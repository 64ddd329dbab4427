// Scenes that copy their nodes (X3D and VRML USE, COLLADA <instance_node>): a node that
// uses itself is refused as a cycle, and copies beyond the memory left or the copy limit
// are refused with their true figure before they are made, by File > Import and File >
// Append alike, the model shown kept; a scene of modest reuse loads every copy.
#include "core/mesh_model.h"
#include "core/messages.h"
#include "formats/append_dispatch.h"
#include "formats/collada.h"
#include "formats/open_dispatch.h"
#include "formats/read_failure.h"
#include "formats/vrml.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace {

class PlacedCopiesTest : public testsupport::ObjectListTest {};

const std::string kMemoryBox = kAllocErrorText;
const std::string kUnreadableBox = kUnreadableFileText;

// A VRML 2.0 scene whose first shape DEFs a list of `points` points and whose `uses` other
// shapes each USE it for one triangle (the shape of ../shared/repro/copies/wrl2-coord-use-10k.wrl,
// smaller).
std::string coordinateUses(int points, int uses) {
  std::string text = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord DEF c Coordinate { point [";
  for (int i = 0; i < points; ++i) text += " " + std::to_string(i) + " 0 0,";
  text += " ] } coordIndex [ 0 1 2 -1 ] } }\n";
  for (int i = 0; i < uses; ++i)
    text += "Shape { geometry IndexedFaceSet { coord USE c coordIndex [ 0 1 2 -1 ] } }\n";
  return text;
}

// Imports, then appends, the file onto the unit cube: both refuse it with the same box
// (its first line and a reason holding `said`) and the cube stays the model.
void expectRefusedAlike(const std::string& path, const std::string& box, const std::string& said) {
  testsupport::setUnitCubeModel();
  const Vector3f* vertices = gVertices;
  const ReadResult imported = openMeshFile(path.c_str(), false);
  EXPECT_FALSE(imported.ok);
  EXPECT_EQ(firstLineOf(imported.message), box) << imported.message;
  EXPECT_NE(reasonOf(imported.message).find(said), std::string::npos) << imported.message;
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
  EXPECT_EQ(gVertices, vertices) << "the model shown is kept";
  const ReadResult appended = appendMeshFile(path.c_str());
  EXPECT_FALSE(appended.ok);
  EXPECT_EQ(appended.message, imported.message) << "one answer in Import and Append";
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
  EXPECT_EQ(gVertices, vertices);
}

TEST_F(PlacedCopiesTest, ANodeThatUsesItselfIsRefusedAsACycle) {
  const struct {
    const char* name;
    std::string path;
    const char* said;
  } cases[] = {
      {"VRML DEF holding its own USE", testsupport::dataPath("cycles/wrl2-def-use-cycle.wrl"),
       "The scene's node \"a\" (a VRMLGroup node) uses itself:\na USE names it"},
      {"X3D group holding its own USE", testsupport::dataPath("cycles/x3d-use-cycle.x3d"),
       "The scene's node \"a\" (the <Group> on line 3) uses itself:\nthe USE on line 3 names it"},
      {"X3D on one line", testsupport::dataPath("cycles/x3d-use-cycle-min.x3d"),
       "The scene's node \"a\" (the <Group> on line 1) uses itself:\nthe USE on line 1 names it"},
      {"X3D USE of a grandparent",
       testsupport::writeTestFile("deep.x3d",
                                  "<X3D><Scene><Transform DEF='t'><Group>\n<Shape><IndexedFaceSet "
                                  "coordIndex='0 1 2'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
                                  "</IndexedFaceSet></Shape><Group USE='t'/></Group></Transform>"
                                  "</Scene></X3D>"),
       "The scene's node \"t\" (the <Transform> on line 1) uses itself:\nthe USE on line 2 names it"},
      {"COLLADA node copied inside a node it holds",
       testsupport::writeTestFile(
           "loop.dae",
           "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
           "version=\"1.4.1\">\n<library_images><image id=\"i\"><init_from></init_from></image></library_images>\n"
           "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 "
           "1 0 0 0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"/>"
           "</technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
           "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>"
           "</mesh></geometry></library_geometries>\n"
           "<library_nodes><node id=\"a\"><instance_geometry url=\"#g\"/><node id=\"b\"><instance_node "
           "url=\"#a\"/></node></node></library_nodes>\n"
           "<library_visual_scenes><visual_scene id=\"s\"><node><instance_node url=\"#a\"/></node></visual_scene>"
           "</library_visual_scenes>\n<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n"),
       "The scene's node 'a' (the <node> on line 5) uses itself:\nthe <instance_node> on line 5 names it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefusedAlike(c.path, kUnreadableBox, c.said);
  }
}

// Each file under a memory left of 1 GB gets the memory box with the bytes its copies
// need; with 64 GB left, the copy limit refuses the same files. Either way nothing is
// copied first: the refusal comes from the counts alone.
TEST_F(PlacedCopiesTest, CopiesBeyondTheMemoryOrTheLimitAreRefusedWithTheirFigures) {
  const struct {
    const char* name;
    std::string path;  // empty: the VRML scene made here
    const char* neededWithOneGb;
    const char* limitWithPlenty;
  } cases[] = {
      {"COLLADA: 131,072 placements of 1,000 triangles", testsupport::dataPath("copies/copies-1k-noimg.dae"),
       "The new model needs 4521 MB for its arrays",
       "The scene's copies make 131,072,000 triangles and 393,216 points\nof the 1,000 triangles and 3 points"},
      {"COLLADA: 2^18 placements of 4,096 points", testsupport::dataPath("copies/dae-copies-2p30-points.dae"),
       "The new model needs 57353 MB for its arrays",
       "The scene's copies make 262,144 triangles and 1,073,741,824 points\nof the 1 triangles and 4,096 points"},
      {"VRML 2.0: 4,000 USEs of 20,000 points", "", "The new model needs 4274 MB for its arrays",
       "The scene's copies make 4,001 triangles and 80,020,000 points\nof the 4,001 triangles and 20,000 points"},
  };
  // The fake limits live in the test's folder, which each of them empties, as does the
  // test's first file written: the scene is written first, and again within each.
  auto pathOf = [](const std::string& path) {
    return path.empty() ? testsupport::writeTestFile("uses.wrl", coordinateUses(20000, 4000)) : path;
  };
  pathOf("");
  // The VRML 2.0 scanner behind the scene graph measures the same file alike.
  auto scannerSays = [](const std::string& path, const char* said) {
    std::vector<StagedObject> objects;
    const ReadResult read = readVrmlObjects(path.c_str(), VrmlDialect::Vrml2, objects);
    EXPECT_FALSE(read.ok);
    EXPECT_NE(read.message.find(said), std::string::npos) << read.message;
    EXPECT_TRUE(objects.empty());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      testsupport::FakeMemoryGroup oneGb(1024);
      expectRefusedAlike(pathOf(c.path), kMemoryBox, c.neededWithOneGb);
      if (c.path.empty()) scannerSays(pathOf(c.path), c.neededWithOneGb);
    }
    {
      testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
      expectRefusedAlike(pathOf(c.path), kUnreadableBox, c.limitWithPlenty);
      if (c.path.empty()) scannerSays(pathOf(c.path), c.limitWithPlenty);
    }
  }
}

// Seventy levels of a group used twice by the next: 2^70 copies of a triangle. The counts
// stop at the largest 64-bit number instead of wrapping round to a small one, so the
// figure shown is that of 2^64 - 1 bytes.
TEST_F(PlacedCopiesTest, CountsBeyondSixtyFourBitsSaturate) {
  std::string x3d =
      "<X3D><Scene><Group DEF='g0'><Shape><IndexedFaceSet coordIndex='0 1 2'><Coordinate "
      "point='0 0 0 1 0 0 0 1 0'/></IndexedFaceSet></Shape></Group>";
  std::string vrml =
      "#VRML V2.0 utf8\nDEF g0 Group { children [ Shape { geometry IndexedFaceSet { coord "
      "Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] } } ] }\n";
  for (int level = 1; level <= 70; ++level) {
    const std::string below = "g" + std::to_string(level - 1), name = "g" + std::to_string(level);
    x3d += "<Group DEF='" + name + "'><Group USE='" + below + "'/><Group USE='" + below + "'/></Group>";
    vrml += "DEF " + name + " Group { children [ USE " + below + " USE " + below + " ] }\n";
  }
  x3d += "</Scene></X3D>";
  for (const auto& [name, text] : {std::pair{"levels.x3d", x3d}, std::pair{"levels.wrl", vrml}}) {
    SCOPED_TRACE(name);
    expectRefusedAlike(testsupport::writeTestFile(name, text), kMemoryBox,
                       "The new model needs 17592186044416 MB for its arrays");
  }
}

// A square of two triangles placed six times: three times in a node or group, which is
// used twice. Every copy becomes an object of its own.
TEST_F(PlacedCopiesTest, ModestReuseLoadsEveryCopy) {
  const std::string square = "0 0 0, 1 0 0, 1 1 0, 0 1 0";
  const std::string x3d =
      "<X3D><Scene><Group DEF='three'><Shape DEF='sq'><IndexedFaceSet coordIndex='0 1 2 -1 0 2 3'><Coordinate "
      "point='" +
      square +
      "'/></IndexedFaceSet></Shape><Transform translation='2 0 0'><Shape USE='sq'/></Transform>"
      "<Transform translation='4 0 0'><Shape USE='sq'/></Transform></Group>"
      "<Transform translation='0 5 0'><Group USE='three'/></Transform></Scene></X3D>";
  const std::string vrml =
      "#VRML V2.0 utf8\nDEF three Group { children [ DEF sq Shape { geometry IndexedFaceSet { coord Coordinate { "
      "point [ " +
      square +
      " ] } coordIndex [ 0 1 2 -1 0 2 3 ] } }\n"
      "Transform { translation 2 0 0 children [ USE sq ] } Transform { translation 4 0 0 children [ USE sq ] } ] }\n"
      "Transform { translation 0 5 0 children [ USE three ] }\n";
  const std::string dae =
      "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
      "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"12\">0 0 0 1 0 0 "
      "1 1 0 0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"4\" stride=\"3\"><param "
      "name=\"X\" "
      "type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor>"
      "</technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
      "<triangles count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2 0 2 3</p></triangles>"
      "</mesh></geometry></library_geometries>\n"
      "<library_nodes><node id=\"three\"><instance_geometry url=\"#g\"/><node><translate>2 0 0</translate>"
      "<instance_geometry url=\"#g\"/></node><node><translate>4 0 0</translate><instance_geometry url=\"#g\"/></node>"
      "</node></library_nodes>\n<library_visual_scenes><visual_scene id=\"s\"><node><instance_node url=\"#three\"/>"
      "</node><node><translate>0 5 0</translate><instance_node url=\"#three\"/></node></visual_scene>"
      "</library_visual_scenes>\n<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n";
  for (const auto& [name, text] :
       {std::pair{"reuse.x3d", x3d}, std::pair{"reuse.wrl", vrml}, std::pair{"reuse.dae", dae}}) {
    SCOPED_TRACE(name);
    const std::string path = testsupport::writeTestFile(name, text);
    testsupport::setUnitCubeModel();
    const ReadResult imported = openMeshFile(path.c_str(), false);
    ASSERT_TRUE(imported.ok) << imported.message;
    EXPECT_EQ(gTriangleCount, 12);
    testsupport::setUnitCubeModel();
    const ReadResult appended = appendMeshFile(path.c_str());
    ASSERT_TRUE(appended.ok) << appended.message;
    EXPECT_EQ(gTriangleCount, 12 + 12);
  }
  {
    SCOPED_TRACE("COLLADA, the program's own reader");
    std::vector<StagedObject> objects;
    ASSERT_TRUE(readColladaObjects(testsupport::writeTestFile("own.dae", dae).c_str(), objects).ok);
    ASSERT_EQ(objects.size(), 6u);
    for (const StagedObject& object : objects) EXPECT_EQ(object.triangleCount(), 2);
    EXPECT_FLOAT_EQ(objects[5].vertices[1].x, 5.0f) << "the last copy stands 4 right and 5 up";
    EXPECT_FLOAT_EQ(objects[5].vertices[1].y, 5.0f);
  }
  {
    SCOPED_TRACE("VRML 2.0 scanner: one DEF'd point list used by three shapes");
    std::vector<StagedObject> objects;
    ASSERT_TRUE(readVrmlObjects(testsupport::writeTestFile("scan.wrl", coordinateUses(4, 2)).c_str(),
                                VrmlDialect::Vrml2, objects)
                    .ok);
    ASSERT_EQ(objects.size(), 3u);
    for (const StagedObject& object : objects) {
      EXPECT_EQ(object.vertexCount(), 4);
      EXPECT_EQ(object.triangleCount(), 1);
      EXPECT_FLOAT_EQ(object.vertices[3].x, 3.0f);
    }
  }
}

}  // namespace

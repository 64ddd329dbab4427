// Scenes that copy their nodes (X3D and VRML USE, COLLADA <instance_node>): a node that
// uses itself is refused as a cycle, and copies beyond the memory left or the copy limit
// are refused with their true figure before they are made, by File > Import and File >
// Append alike, the model shown kept; a scene of modest reuse loads every copy.
#include "formats/placed_copies.h"
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "core/messages.h"
#include "formats/append_dispatch.h"
#include "formats/assimp_import.h"
#include "formats/collada.h"
#include "formats/nesting_depth.h"
#include "core/isolated_run.h"
#include "formats/open_dispatch.h"
#include "formats/read_failure.h"
#include "formats/scene_graph.h"
#include "formats/text_scan.h"
#include "formats/vrml.h"
#include "formats/unpacked_text.h"
#include "formats/vrml_expansion.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/child_limits.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/packed_text.h"
#include "tests/support/test_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
       "The scene's node \"a\" (a Group node) uses itself:\na USE names it"},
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

// What a scene's Shapes share: one point list (a Coordinate USE), one face set (an
// IndexedFaceSet USE), or the Shape itself (a Shape USE).
enum class Shared { Coordinate, FaceSet, Shape };
std::string vrmlSharedPart(int points, int uses, Shared part);

// Each file under a memory left of 1 GB gets the memory box with the bytes its copies
// need; with 64 GB left, the copy limit refuses the same files. Either way nothing is
// copied first: the refusal comes from the counts alone. (A Shape used again is copied
// whole; a point list used by many Shapes is not: the scene graph and the VRML 2.0 scanner
// behind it give each Shape the points its faces use, and load 4,000 Shapes of a triangle
// each over one list of 20,000 points within 1 GB.)
TEST_F(PlacedCopiesTest, CopiesBeyondTheMemoryOrTheLimitAreRefusedWithTheirFigures) {
  const struct {
    const char* name;
    std::string path;  // empty: the VRML scene made here
    const char* neededWithOneGb;
    const char* limitWithPlenty;
  } cases[] = {
      {"COLLADA: 131,072 placements of 1,000 triangles", testsupport::dataPath("copies/copies-1k-noimg.dae"),
       "The new model needs 4,556 MB for its arrays",
       "The scene's copies make 131,072,000 triangles and 393,216 points of the 1,000 triangles and 3 points"},
      {"COLLADA: 2^18 placements of 4,096 points", testsupport::dataPath("copies/dae-copies-2p30-points.dae"),
       "The new model needs 57,423 MB for its arrays",
       "The scene's copies make 262,144 triangles and 1,073,741,824 points of the 1 triangles and 4,096 points"},
      {"VRML 2.0: 4,000 USEs of a Shape of 20,000 points", "", "The new model needs 4,275 MB for its arrays",
       "The scene's copies make 4,001 triangles and 80,020,000 points of the "},
  };
  // The fake limits live in the test's folder, which each of them empties, as does the
  // test's first file written: the scene is written first, and again within each.
  auto pathOf = [](const std::string& path) {
    return path.empty() ? testsupport::writeTestFile("uses.wrl", vrmlSharedPart(20000, 4000, Shared::Shape)) : path;
  };
  pathOf("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      testsupport::FakeMemoryGroup oneGb(1024);
      expectRefusedAlike(pathOf(c.path), kMemoryBox, c.neededWithOneGb);
    }
    {
      testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
      expectRefusedAlike(pathOf(c.path), kUnreadableBox, c.limitWithPlenty);
    }
  }
  testsupport::FakeMemoryGroup oneGb(1024);
  const std::string coordinates = testsupport::writeTestFile("coordinates.wrl", coordinateUses(20000, 4000));
  for (const bool scanner : {false, true}) {
    SCOPED_TRACE(scanner ? "the VRML 2.0 scanner" : "the scene graph");
    std::vector<StagedObject> objects;
    const ReadResult read = scanner ? readVrmlObjects(coordinates.c_str(), VrmlDialect::Vrml2, objects)
                                    : readSceneGraphObjects(coordinates.c_str(), objects);
    ASSERT_TRUE(read.ok) << read.message;
    ASSERT_EQ(objects.size(), 4001u);
    for (const StagedObject& object : objects) ASSERT_EQ(object.vertexCount(), 3);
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
                       "The new model needs 17,592,186,044,416 MB for its arrays");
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
    SCOPED_TRACE("VRML 2.0 scanner: one DEF'd point list used by three shapes, each keeping its triangle's");
    std::vector<StagedObject> objects;
    ASSERT_TRUE(readVrmlObjects(testsupport::writeTestFile("scan.wrl", coordinateUses(4, 2)).c_str(),
                                VrmlDialect::Vrml2, objects)
                    .ok);
    ASSERT_EQ(objects.size(), 3u);
    for (const StagedObject& object : objects) {
      EXPECT_EQ(object.vertexCount(), 3);
      EXPECT_EQ(object.triangleCount(), 1);
      EXPECT_FLOAT_EQ(object.vertices[2].x, 2.0f);
    }
  }
}

// An X3D scene of 2^(levels + 1) - 1 placements of `shape`: groups each used twice by the
// next, every group also placed where it is defined (as ../shared/repro/measure/make-measure.py
// writes them).
std::string x3dCopies(const std::string& shape, int levels) {
  std::string text = "<?xml version=\"1.0\"?>\n<X3D><Scene>\n<Group DEF=\"G0\">" + shape + "</Group>\n";
  for (int i = 1; i <= levels; ++i) {
    const std::string below = "G" + std::to_string(i - 1);
    text += "<Group DEF=\"G" + std::to_string(i) + "\"><Group USE=\"" + below + "\"/><Group USE=\"" + below +
            "\"/></Group>\n";
  }
  return text + "</Scene></X3D>\n";
}

// The same in VRML 2.0.
std::string vrmlCopies(const std::string& shape, int levels) {
  std::string text = "#VRML V2.0 utf8\nDEF G0 Group { children [ " + shape + " ] }\n";
  for (int i = 1; i <= levels; ++i) {
    const std::string below = "G" + std::to_string(i - 1);
    text += "DEF G" + std::to_string(i) + " Group { children [ USE " + below + " USE " + below + " ] }\n";
  }
  return text;
}

std::string x3dShape(const std::string& coordIndex, int points) {
  std::string list;
  for (int i = 0; i < points; ++i)
    list += std::to_string(i) + " " + std::to_string(i % 3) + " " + std::to_string(i % 5) + " ";
  return "<Shape DEF=\"S\"><IndexedFaceSet coordIndex=\"" + coordIndex + "\"><Coordinate point=\"" + list +
         "\"/></IndexedFaceSet></Shape>";
}

// Index words that a reading of the text apart from the reader's could take otherwise: the
// reader's own triangles of one shape, times the copies, are what the refusal counts.
TEST_F(PlacedCopiesTest, CopiesAreCountedFromTheIndicesTheReaderRead) {
  const struct {
    const char* name;
    const char* coordIndex;
    int points;
  } cases[] = {
      {"-0 is point 0, not a polygon's end", "0 1 2 -0 1 2 -0 1 2 -1", 3},
      {"+1 is point 1", "0 +1 2 +3 -1", 4},
      {"007 is point 7", "0 1 007 -1 2 3 4 007 -1", 8},
      {"commas and no final -1", "0,1,2,3,-1,3,4,5", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shape = x3dShape(c.coordIndex, c.points);
    // The reader's own count: the shape alone, and placed three times.
    testsupport::setUnitCubeModel();
    const ReadResult one = openMeshFile(testsupport::writeTestFile("one.x3d", x3dCopies(shape, 0)).c_str(), false);
    ASSERT_TRUE(one.ok) << one.message;
    const std::uint64_t triangles = static_cast<std::uint64_t>(gTriangleCount);
    const ReadResult two = openMeshFile(testsupport::writeTestFile("two.x3d", x3dCopies(shape, 1)).c_str(), false);
    ASSERT_TRUE(two.ok) << two.message;
    EXPECT_EQ(static_cast<std::uint64_t>(gTriangleCount), 3 * triangles);
    // 2^26 - 1 copies: past the copy limit with exactly that many of the reader's triangles.
    testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
    const std::uint64_t copies = (std::uint64_t(1) << 26) - 1;
    expectRefusedAlike(testsupport::writeTestFile("many.x3d", x3dCopies(shape, 25)), kUnreadableBox,
                       "The scene's copies make " + withThousands(copies * triangles) + " triangles and " +
                           withThousands(copies * static_cast<std::uint64_t>(c.points)) + " points of the " +
                           withThousands(triangles) + " triangles");
  }
}

// The reason of the memory box for a scene of these counts.
std::string memoryReason(const PlacedCounts& counts) {
  return reasonOf(modelDoesNotFit(placedBytes(counts)).message);
}

// A placement counts whether its shape holds anything or not: scenes of shapes with no
// geometry, no points or only one-corner polygons, placed 2^27 - 1 times, are refused for
// their placements (and for the bytes of their objects under a memory of 1 GB), and so
// are the files of ../shared/repro/measure (2^31 - 1 and 2^41 - 1 placements), before one
// copy is made.
TEST_F(PlacedCopiesTest, PlacementsOfEmptyShapesCount) {
  const std::string oneCornerPolygons = [] {
    std::string list;
    for (int i = 0; i < 1000; ++i) list += "0 -1 ";
    return list;
  }();
  const std::string degenerate =
      "<Shape DEF=\"S\"><IndexedFaceSet coordIndex=\"" + oneCornerPolygons + "\"/></Shape>";
  const auto placements = [](int levels) { return (std::uint64_t(1) << (levels + 1)) - 1; };
  testsupport::writeTestFile("first", "");  // the test's folder is made, and emptied, before the limits go in
  const struct {
    const char* name;
    const char* file;
    std::string text;
    std::uint64_t placements;
    bool withinPlentyOfMemory;
  } cases[] = {
      {"X3D: an empty Shape", "empty.x3d", x3dCopies("<Shape DEF=\"S\"/>", 26), placements(26), true},
      {"X3D: one-corner polygons, no points", "corners.x3d", x3dCopies(degenerate, 26), placements(26), true},
      {"X3D: a Box", "box.x3d", x3dCopies("<Shape DEF=\"S\"><Box/></Shape>", 26), placements(26), true},
      {"VRML: an empty Shape", "empty.wrl", vrmlCopies("DEF S Shape { }", 26), placements(26), true},
      {"VRML: one-corner polygons", "corners.wrl",
       vrmlCopies("DEF S Shape { geometry IndexedFaceSet { coordIndex [ " + oneCornerPolygons + " ] } }", 26),
       placements(26), true},
      {"degenerate-dag.x3d", "degenerate-dag.x3d", x3dCopies(degenerate, 30), placements(30), false},
      {"empty-dag.x3d", "empty-dag.x3d", x3dCopies("<Shape DEF=\"S\"/>", 40), placements(40), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string memory = memoryReason(PlacedCounts{0, 0, c.placements});
    {
      testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
      const std::string path = testsupport::writeTestFile(c.file, c.text);
      if (c.withinPlentyOfMemory)
        expectRefusedAlike(
            path, kUnreadableBox,
            "The scene's copies place its shapes " + withThousands(c.placements) + " times where the file holds 1;");
      else
        expectRefusedAlike(path, kMemoryBox, memory);
    }
    {
      testsupport::FakeMemoryGroup oneGb(1024);
      expectRefusedAlike(testsupport::writeTestFile(c.file, c.text), kMemoryBox, memory);
    }
  }
}

// 2^24 - 1 copies of a triangle, within the copy limit (by 4) but not within the nodes the
// program walks: refused by File > Import and File > Append alike, in X3D and VRML; the
// VRML 2.0 scanner after the scene graph, which takes no copies, does not show its one
// triangle instead.
TEST_F(PlacedCopiesTest, AWalkLongerThanTheProgramMakesRefusesTheFileForEveryReader) {
  testsupport::writeTestFile("first", "");  // the test's folder is made, and emptied, before the limits go in
  testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
  const std::string x3d = x3dCopies(
      "<Shape DEF=\"S\"><IndexedFaceSet coordIndex=\"0 1 2 -1\"><Coordinate point=\"0 0 0 1 0 0 0 1 0\"/>"
      "</IndexedFaceSet></Shape>",
      23);
  const std::string vrml = vrmlCopies(
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] "
      "} }",
      23);
  for (const auto& [name, text] : {std::pair{"walk.x3d", x3d}, std::pair{"walk.wrl", vrml}}) {
    SCOPED_TRACE(name);
    expectRefusedAlike(testsupport::writeTestFile(name, text), kUnreadableBox,
                       "The scene uses its nodes more often than the program can walk.");
  }
}

// The scene's copies are measured before the import library reads a COLLADA file: the
// library would make every copy itself, in the import child, before any count.
TEST_F(PlacedCopiesTest, ACopiedColladaSceneIsMeasuredBeforeTheLibraryReadsIt) {
  testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
  std::vector<StagedObject> objects;
  bool conclusive = false;
  const ReadResult read =
      readAssimpObjects(testsupport::dataPath("copies/copies-1k-noimg.dae").c_str(), objects, &conclusive);
  EXPECT_FALSE(read.ok);
  EXPECT_TRUE(conclusive) << "no reader of the file's row reads it after";
  EXPECT_NE(read.message.find("The scene's copies make 131,072,000 triangles"), std::string::npos) << read.message;
  EXPECT_TRUE(objects.empty());
}

// Within the copy limit, 131,072 copies of a triangle take the library's own copies of
// nodes and meshes (a few KB each): past the import child's memory limit (100 MB here) the
// file is refused before the library makes them, which it would do until that limit ends it.
TEST_F(PlacedCopiesTest, ACopiedColladaSceneBeyondTheLibrarysMemoryLimitIsRefusedBeforeIt) {
  std::string dae =
      "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
      "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 "
      "0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"/></technique_common>"
      "</source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices><triangles count=\"1\">"
      "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>"
      "</library_geometries>\n<library_nodes><node id=\"n0\"><instance_geometry url=\"#g\"/></node>\n";
  for (int i = 1; i <= 17; ++i)
    dae += "<node id=\"n" + std::to_string(i) + "\"><instance_node url=\"#n" + std::to_string(i - 1) +
           "\"/><instance_node url=\"#n" + std::to_string(i - 1) + "\"/></node>\n";
  dae +=
      "</library_nodes><library_visual_scenes><visual_scene id=\"s\"><node><instance_node url=\"#n17\"/></node>"
      "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>\n";
  const std::string path = testsupport::writeTestFile("library.dae", dae);
  const char* before = std::getenv(kImportMemoryVariable);
  const std::string kept = before ? before : "";
  ::setenv(kImportMemoryVariable, "100", 1);
  std::vector<StagedObject> objects;
  bool conclusive = false;
  const ReadResult read = readAssimpObjects(path.c_str(), objects, &conclusive);
  if (before)
    ::setenv(kImportMemoryVariable, kept.c_str(), 1);
  else
    ::unsetenv(kImportMemoryVariable);
  EXPECT_TRUE(conclusive) << read.message;
  EXPECT_NE(read.message.find("The import library would need about"), std::string::npos) << read.message;
  EXPECT_NE(read.message.find("for the 131,072 geometries the scene places, more than its memory limit of 100 MB"),
            std::string::npos)
      << read.message;
}

// The check before the library reads the file in blocks of 1 MiB: a second
// <instance_geometry> cut by a block's end is still seen, and the scene measured (a
// geometry whose count says 100,000,000 triangles, placed twice: the copies add more than
// the limit). Unmeasured, the library would read the file and stop on its short index list.
TEST_F(PlacedCopiesTest, TheCheckBeforeTheLibraryFindsATagAcrossItsReadingBlocks) {
  testsupport::writeTestFile("cut.dae", "");  // the test's folder is made, and emptied, before the limits go in
  testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
  const std::string head =
      "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
      "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 "
      "0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"/></technique_common>"
      "</source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices><triangles "
      "count=\"100000000\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh>"
      "</geometry></library_geometries>\n<library_visual_scenes><visual_scene id=\"s\"><node><instance_geometry "
      "url=\"#g\"/></node>\n<!--";
  const std::string tail =
      "--><node><instance_geometry url=\"#g\"/></node></visual_scene></library_visual_scenes>\n"
      "<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n";
  const std::size_t block = std::size_t(1) << 20;
  for (const std::size_t before :
       {std::size_t(1), std::size_t(9), std::size_t(17), std::size_t(18), std::size_t(40)}) {
    SCOPED_TRACE("the tag begins " + std::to_string(before) + " bytes before the block's end");
    const std::size_t tagInTail = tail.find("<instance_geometry");
    const std::string text = head + std::string(block - before - head.size() - tagInTail, 'x') + tail;
    ASSERT_EQ(text.find("<instance_geometry", head.size()), block - before);
    std::vector<StagedObject> objects;
    bool conclusive = false;
    const ReadResult read =
        readAssimpObjects(testsupport::writeTestFile("cut.dae", text).c_str(), objects, &conclusive);
    EXPECT_TRUE(conclusive) << read.message;
    EXPECT_NE(read.message.find("The scene's copies make 200,000,000 triangles"), std::string::npos) << read.message;
  }
}

// Runs the work in a child process and gives back the answer it left in `answerFile`, or
// why the child did not end well. The child is bounded by `processorSeconds` of processor
// time and by a minute without any (tests/support/child_limits.h), never by the clock.
std::string answerOfChild(const std::function<std::string()>& work, const std::string& answerFile,
                          int processorSeconds) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "no child";
  if (pid == 0) {
    testsupport::limitProcessorTime(processorSeconds);
    std::ofstream(answerFile) << work();
    ::_exit(0);
  }
  const testsupport::ChildEnd end = testsupport::waitForChild(pid);
  if (end.blocked) return "the child used no processor time for a minute";
  if (WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGXCPU)
    return "the child used up its " + std::to_string(processorSeconds) + " s of processor time";
  if (WIFSIGNALED(end.status)) return "the child ended on signal " + std::to_string(WTERMSIG(end.status));
  std::ifstream in(answerFile);
  std::string answer;
  std::getline(in, answer);
  return answer.empty() ? std::string("no answer") : answer;
}

std::uint64_t statusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, std::strlen(key), key) == 0)
      return std::strtoull(line.c_str() + std::strlen(key) + 1, nullptr, 10) << 10;
  return 0;
}

// Imports (or appends) the file in a child process (answerOfChild), and gives back its
// refusal, or what `loaded` says of the model it made given the growth of the child's peak
// resident memory from the command's start.
std::string openedInAChild(const std::string& path, bool append, const std::string& answerFile,
                           const std::function<std::string(std::uint64_t)>& loaded) {
  return answerOfChild(
      [&] {
        // Freed pages the test program's earlier tests left resident would take the
        // model without growing the peak: they go back first.
        platform::giveBackKeptFreedMemory();
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const std::uint64_t before = statusBytes("VmRSS:");
        const ReadResult read = append ? appendMeshFile(path.c_str()) : openMeshFile(path.c_str(), false);
        if (!read.ok) return "refused: " + read.message;
        return loaded(statusBytes("VmHWM:") - before);
      },
      answerFile, 600);
}

// The bytes the measure asks of the memory check are what reading and installing the
// scene's copies take: a scene of 2^18 - 1 one-triangle copies (KELMAR_MEASURED_COPIES_LEVELS
// names another number of levels than 17) is opened in a child, whose peak resident
// memory grows by what the measure said, within a factor of 1.2 either way.
TEST_F(PlacedCopiesTest, TheMeasuredBytesAreThoseTheOpenTakes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine grow the peak past what the program allocates";
#endif
  const char* levelsText = std::getenv("KELMAR_MEASURED_COPIES_LEVELS");
  const int levels = levelsText && *levelsText ? std::atoi(levelsText) : 17;
  const std::uint64_t copies = (std::uint64_t(1) << (levels + 1)) - 1;
  const std::string triangle =
      "<Shape DEF=\"S\"><IndexedFaceSet coordIndex=\"0 1 2 -1\"><Coordinate point=\"0 0 0 1 0 0 0 1 0\"/>"
      "</IndexedFaceSet></Shape>";
  const std::string path = testsupport::writeTestFile("triangles.x3d", x3dCopies(triangle, levels));
  const std::string answerFile = testsupport::writeTestFile("answer", "");
  const std::uint64_t measured = placedBytes(PlacedCounts{3 * copies, copies, copies});
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "File > Append" : "File > Import");
    testsupport::setUnitCubeModel();
    const std::string answer = openedInAChild(path, append, answerFile, [&](std::uint64_t peak) {
      if (gTriangleCount != static_cast<int>(copies) + (append ? 12 : 0))
        return "loaded " + std::to_string(gTriangleCount) + " triangles";
      return std::to_string(peak);
    });
    char* end = nullptr;
    const double peak = std::strtod(answer.c_str(), &end);
    ASSERT_TRUE(end && *end == '\0' && peak > 0) << answer;
    std::printf("%llu copies: measured %.1f MB, peak growth %.1f MB (%.2fx)\n",
                static_cast<unsigned long long>(copies), measured / 1048576.0, peak / 1048576.0, measured / peak);
    EXPECT_LE(measured, 1.2 * peak);
    EXPECT_LE(peak, 1.2 * measured);
  }
}

}  // namespace

namespace {

using testsupport::ScopedVariable;

// A point list of `points` points on a grid, as X3D and VRML write it.
std::string gridPoints(int points) {
  std::string list;
  for (int i = 0; i < points; ++i) list += std::to_string(i % 1000) + " " + std::to_string(i / 1000) + " 0, ";
  return list;
}

// An X3D scene of one Coordinate (or one IndexedFaceSet, or one Shape) of `points`
// points, DEF'd in its first Shape and used by `uses` more Shapes, each moved (as
// ../shared/repro/scenes/make-shared-coordinate.py writes them).
std::string x3dSharedPart(int points, int uses, Shared part) {
  std::string text = "<?xml version=\"1.0\"?>\n<X3D><Scene>\n<Shape" +
                     std::string(part == Shared::Shape ? " DEF=\"S\"" : "") + "><IndexedFaceSet " +
                     std::string(part == Shared::FaceSet ? "DEF=\"F\" " : "") +
                     "coordIndex=\"0 1 2 -1\"><Coordinate DEF=\"C\" point=\"" + gridPoints(points) +
                     "\"/></IndexedFaceSet></Shape>\n";
  const std::string used =
      part == Shared::Shape     ? "<Shape USE=\"S\"/>"
      : part == Shared::FaceSet ? "<Shape><Appearance><Material/></Appearance><IndexedFaceSet USE=\"F\"/></Shape>"
                                : "<Shape><Appearance><Material/></Appearance><IndexedFaceSet coordIndex=\"0 1 2 "
                                  "-1\"><Coordinate USE=\"C\"/></IndexedFaceSet></Shape>";
  for (int k = 0; k < uses; ++k)
    text += "<Transform translation=\"" + std::to_string(k + 1) + " 0 0\">" + used + "</Transform>\n";
  return text + "</Scene></X3D>\n";
}

// The same in VRML 2.0.
std::string vrmlSharedPart(int points, int uses, Shared part) {
  std::string text = "#VRML V2.0 utf8\n" + std::string(part == Shared::Shape ? "DEF S " : "") + "Shape { geometry " +
                     std::string(part == Shared::FaceSet ? "DEF F " : "") +
                     "IndexedFaceSet { coord DEF C Coordinate { point [ " + gridPoints(points) +
                     "] } coordIndex [ 0 1 2 -1 ] } }\n";
  const std::string used =
      part == Shared::Shape ? "USE S"
                            : "Shape { appearance Appearance { material Material { } } geometry " +
                                  std::string(part == Shared::FaceSet
                                                  ? "USE F"
                                                  : "IndexedFaceSet { coord USE C coordIndex [ 0 1 2 -1 ] }") +
                                  " }";
  for (int k = 0; k < uses; ++k)
    text += "Transform { translation " + std::to_string(k + 1) + " 0 0 children " + used + " }\n";
  return text;
}

// A point list, face set or Shape used by many Shapes is read once, and the Shapes are
// counted from it before any Shape's arrays are made. 2,000 uses of a Shape over a
// 50,000-point list are 2,001 copies of it, which would take 1.2 GB: the reading stays
// within 256 MB (the import child's limit, in a child of the test's of that limit too)
// while it gives the memory box with the bytes of every copy. 2,000 Shapes each with its
// own triangle over that list, or each using the one face set of a triangle, are no
// copies of the list: each keeps the three points it uses, and the scene loads within
// the same limit. A smaller scene of each kind loads every Shape with the points it holds.
TEST_F(PlacedCopiesTest, APartUsedByManyShapesIsReadOnceAndCountedBeforeTheirArrays) {
  testsupport::writeTestFile("first", "");  // the test's folder is made, and emptied, before the limits go in
  testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
  const ScopedVariable childLimit(kImportMemoryVariable, std::string("256"));
  const struct {
    const char* name;
    const char* file;
    std::string (*text)(int, int, Shared);
    Shared part;
  } cases[] = {
      {"X3D: a Coordinate USE", "coordinate.x3d", x3dSharedPart, Shared::Coordinate},
      {"X3D: an IndexedFaceSet USE", "faces.x3d", x3dSharedPart, Shared::FaceSet},
      {"X3D: a Shape USE", "shapes.x3d", x3dSharedPart, Shared::Shape},
      {"VRML: a Coordinate USE", "coordinate.wrl", vrmlSharedPart, Shared::Coordinate},
      {"VRML: an IndexedFaceSet USE", "faces.wrl", vrmlSharedPart, Shared::FaceSet},
      {"VRML: a Shape USE", "shapes.wrl", vrmlSharedPart, Shared::Shape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool copies = c.part == Shared::Shape;
    const std::string path = testsupport::writeTestFile(c.file, c.text(50000, 2000, c.part));
    const IsolatedOutcome outcome = runIsolated(
        [&path](IsolatedChannel& channel) {
          std::vector<StagedObject> objects;
          bool conclusive = false;
          const ReadResult read = readSceneGraphObjects(path.c_str(), objects, &conclusive);
          std::size_t points = 0;
          for (const StagedObject& object : objects) points += object.vertices.size();
          const std::string answer = read.ok ? "loaded " + std::to_string(objects.size()) + " objects of " +
                                                   std::to_string(points) + " points"
                                             : (conclusive ? "conclusive: " : "") + read.message;
          channel.result(std::vector<char>(answer.begin(), answer.end()));
        },
        IsolationLimits{0, std::uint64_t(256) << 20});
    EXPECT_TRUE(outcome.ok) << outcome.failure;
    const std::string answer(outcome.bytes.begin(), outcome.bytes.end());
    if (!copies) {
      EXPECT_EQ(answer, "loaded 2001 objects of 6003 points");
    } else {
#if defined(__SANITIZE_ADDRESS__)
      // AddressSanitizer's child runs without an address-space limit, so the room is the fake
      // group's: the copies' count refuses the scene, before any Shape's arrays all the same.
      EXPECT_NE(answer.find("conclusive: "), std::string::npos) << answer;
      EXPECT_NE(answer.find("copies make 2,001 triangles and 100,050,000 points"), std::string::npos) << answer;
#else
      EXPECT_EQ(answer, "conclusive: " + kMemoryBox + "\n" + memoryReason(PlacedCounts{2001 * 50000, 2001, 2001}));
#endif
    }

    // Three Shapes of one list of four points: each its own object, of the four points
    // (a Shape's copies) or of the three its triangle uses.
    std::vector<StagedObject> objects;
    const ReadResult read =
        readSceneGraphObjects(testsupport::writeTestFile(c.file, c.text(4, 2, c.part)).c_str(), objects);
    ASSERT_TRUE(read.ok) << read.message;
    ASSERT_EQ(objects.size(), 3u);
    for (const StagedObject& object : objects) {
      ASSERT_EQ(object.vertexCount(), copies ? 4 : 3);
      EXPECT_EQ(object.triangleCount(), 1);
      EXPECT_FLOAT_EQ(object.vertices[2].x, 2.0f);
      if (copies) {
        EXPECT_FLOAT_EQ(object.vertices[3].x, 3.0f);
      }
    }
  }
}

// Which points of a list a face set uses, and its indices renumbered to them, cost the
// indices, not the list: the same answer whether the list is ten points long (marked
// place by place) or 2^40 (the indices sorted), the work counted within a few steps an
// index.
TEST(UsedPointsTest, TheWorkFollowsTheIndicesNotTheList) {
  const std::vector<long long> given{7, 3, 7, -1, 5, (1LL << 41), 3};
  for (const std::uint64_t listed : {std::uint64_t(10), std::uint64_t(1) << 40}) {
    SCOPED_TRACE("a list of " + std::to_string(listed) + " points");
    const std::uint64_t before = usedPointWork();
    EXPECT_EQ(usedPointCount(given.data(), given.data() + given.size(), listed), 3u);
    std::vector<long long> indices = given;
    EXPECT_EQ(keepUsedPoints(indices, static_cast<std::size_t>(listed)), (std::vector<std::uint32_t>{3, 5, 7}));
    EXPECT_EQ(indices, (std::vector<long long>{2, 0, 2, -1, 1, 1LL << 41, 0}));
    EXPECT_LE(usedPointWork() - before, 16 * given.size());
  }
}

// 20,000 Shapes of one triangle each over one Coordinate of 200,000 points (a CAD export,
// a Shape a face; ../shared/repro/scenes/make-shared-coordinate.py, smaller): each Shape
// keeps its three points, and the work of finding them follows the Shapes' indices (four
// each), where a scan of the list for each Shape would be 20,000 times the list: the X3D
// reader (File > Import's and Append's) and the VRML 2.0 scanner of its row. bench/
// shared_point_lists.cpp times the scenes of 10^6 points beside their controls.
TEST_F(PlacedCopiesTest, ManyShapesOverOneLongListCostTheirIndicesNotTheList) {
  constexpr int kPoints = 200000, kShapes = 20000;
  constexpr std::uint64_t kIndices = 4 * (kShapes + 1);
  for (const bool x3d : {true, false}) {
    SCOPED_TRACE(x3d ? "X3D" : "VRML 2.0 scanner");
    const std::string path =
        testsupport::writeTestFile(x3d ? "faces.x3d" : "faces.wrl", x3d ? x3dSharedPart(kPoints, kShapes, Shared::Coordinate)
                                                                        : vrmlSharedPart(kPoints, kShapes, Shared::Coordinate));
    std::vector<StagedObject> objects;
    const std::uint64_t before = usedPointWork();
    const ReadResult read = x3d ? readSceneGraphObjects(path.c_str(), objects)
                                : readVrmlObjects(path.c_str(), VrmlDialect::Vrml2, objects);
    const std::uint64_t work = usedPointWork() - before;
    ASSERT_TRUE(read.ok) << read.message;
    ASSERT_EQ(objects.size(), kShapes + 1u);
    for (const StagedObject& object : {objects.front(), objects.back()}) {
      ASSERT_EQ(object.vertexCount(), 3);
      EXPECT_EQ(object.triangles, (std::vector<int>{0, 1, 2}));
      EXPECT_FLOAT_EQ(object.vertices[2].x, 2.0f);
    }
    EXPECT_LE(work, 16 * kIndices) << "the list of " << kPoints << " points is looked at for each Shape";
  }
}

}  // namespace

namespace {

// A scan of `groups` colour groups over one grid of `columns` x 10 * groups points, DEF'd
// once: each group a Shape of its own ten rows' triangles (each point used by one group),
// and, with `stray`, one Shape more of one triangle over the grid's first three points (the
// shape of a scan of 40 colour groups over 1.7 million points, smaller).
std::string scanGroups(bool x3d, int columns, int groups, bool stray) {
  const int rows = 10 * groups;
  std::string points;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) points += std::to_string(c) + " " + std::to_string(r) + " 0, ";
  const auto faces = [columns](int group) {
    std::string list;
    for (int r = 10 * group; r < 10 * group + 9; ++r)
      for (int c = 0; c + 1 < columns; ++c) {
        const int a = r * columns + c, b = a + 1, d = a + columns, e = d + 1;
        list += std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(e) + " -1 " + std::to_string(a) +
                " " + std::to_string(e) + " " + std::to_string(d) + " -1 ";
      }
    return list;
  };
  const auto colour = [groups](int group) { return std::to_string(static_cast<double>(group) / groups) + " 0.5 0.5"; };
  std::string text;
  if (x3d) {
    text = "<?xml version=\"1.0\"?>\n<X3D profile=\"Interchange\" version=\"3.2\"><Scene>\n";
    for (int g = 0; g < groups; ++g)
      text += "<Shape><Appearance><Material diffuseColor=\"" + colour(g) + "\"/></Appearance><IndexedFaceSet coordIndex=\"" +
              faces(g) + "\">" + (g == 0 ? "<Coordinate DEF=\"C\" point=\"" + points + "\"/>" : "<Coordinate USE=\"C\"/>") +
              "</IndexedFaceSet></Shape>\n";
    if (stray) text += "<Shape><IndexedFaceSet coordIndex=\"0 1 2 -1\"><Coordinate USE=\"C\"/></IndexedFaceSet></Shape>\n";
    return text + "</Scene></X3D>\n";
  }
  text = "#VRML V2.0 utf8\n";
  for (int g = 0; g < groups; ++g)
    text += "Shape { appearance Appearance { material Material { diffuseColor " + colour(g) +
            " } } geometry IndexedFaceSet { coord " + (g == 0 ? "DEF C Coordinate { point [ " + points + "] }" : "USE C") +
            " coordIndex [ " + faces(g) + "] } }\n";
  if (stray) text += "Shape { geometry IndexedFaceSet { coord USE C coordIndex [ 0 1 2 -1 ] } }\n";
  return text;
}

// One point list used by the 40 Shapes of a scan's colour groups, each with its own
// triangles, is not copied whole into each Shape: File > Import loads the scan with its
// points once (each group's object holds the points its triangles use), and with a 41st
// Shape of one triangle, three points more; the copies' count has no copies to refuse.
// The import's peak (in a child, from its start) stays near what the model takes: a whole
// copy of the list for each group would take forty times its points.
TEST_F(PlacedCopiesTest, APointListSharedByAScansGroupsIsKeptOnce) {
#if defined(__SANITIZE_ADDRESS__)
  const bool measurePeak = false;  // the shadow memory and quarantine grow the peak past what is allocated
#else
  const bool measurePeak = true;
#endif
  constexpr int kColumns = 1000, kGroups = 40;
  constexpr std::uint64_t kPoints = std::uint64_t(kColumns) * 10 * kGroups;
  constexpr std::uint64_t kTriangles = std::uint64_t(kGroups) * 9 * (kColumns - 1) * 2;
  const std::string answerFile = testsupport::writeTestFile("answer", "");
  for (const bool x3d : {true, false}) {
    for (const bool stray : {false, true}) {
      SCOPED_TRACE(std::string(x3d ? "X3D" : "VRML") + (stray ? ", 41 Shapes" : ", 40 Shapes"));
      const std::string text = scanGroups(x3d, kColumns, kGroups, stray);
      const std::string path = testsupport::writeTestFile(x3d ? "scan.x3d" : "scan.wrl", text);
      testsupport::setUnitCubeModel();
      const std::string answer = openedInAChild(path, false, answerFile, [](std::uint64_t peak) {
        return std::to_string(gObjectCount) + " objects, " + std::to_string(gVertexCount) + " points, " +
               std::to_string(gTriangleCount) + " triangles, peak " + std::to_string(peak);
      });
      const std::uint64_t objects = kGroups + (stray ? 1 : 0);
      const std::uint64_t points = kPoints + (stray ? 3 : 0);
      const std::uint64_t triangles = kTriangles + (stray ? 1 : 0);
      const std::string loaded = std::to_string(objects) + " objects, " + std::to_string(points) + " points, " +
                                 std::to_string(triangles) + " triangles, peak ";
      ASSERT_EQ(answer.compare(0, loaded.size(), loaded), 0) << answer;
      if (!measurePeak) continue;
      const double peak = std::strtod(answer.c_str() + loaded.size(), nullptr);
      const double model = static_cast<double>(placedBytes(PlacedCounts{points, triangles, objects}));
      const double copied = static_cast<double>(placedBytes(PlacedCounts{kPoints * kGroups, triangles, objects}));
      std::printf("%s: model %.1f MB, a copy for each group %.1f MB, peak growth %.1f MB (text %.1f MB)\n",
                  x3d ? "X3D" : "VRML", model / 1048576.0, copied / 1048576.0, peak / 1048576.0,
                  text.size() / 1048576.0);
      EXPECT_LT(peak, 3 * model + 3 * static_cast<double>(text.size()));
    }
  }
}

}  // namespace

namespace {

// A VRML 2.0 text of PROTOs P1 to P<levels>, each of whose bodies holds two instances of the
// one before it (one moved), P0 a coloured square, and one instance of the last (as
// ../shared/repro/scenes/make-protos.py writes it).
std::string nestedProtos(int levels) {
  std::string text =
      "#VRML V2.0 utf8\nPROTO P0 [ ] { Shape { appearance Appearance { material Material { diffuseColor 0.8 0.2 0.2 "
      "} } geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 "
      "0 2 3 -1 ] } } }\n";
  for (int k = 1; k <= levels; ++k) {
    const std::string below = "P" + std::to_string(k - 1);
    text += "PROTO P" + std::to_string(k) + " [ ] { Group { children [ " + below +
            " { } Transform { translation 0.001 0 0 children " + below + " { } } ] } }\n";
  }
  return text + "P" + std::to_string(levels) + " { }\n";
}

// The nodes a text's parse makes, every PROTO instance a copy of its body, read from the
// text's tokens alone.
TEST(VrmlExpansionTest, EachProtoInstanceCountsItsBody) {
  const struct {
    const char* name;
    std::string text;
    std::uint64_t writtenNodes, madeNodes;
  } cases[] = {
      {"a node", "#VRML V2.0 utf8\nShape { }", 1, 1},
      {"two instances of a body of three nodes",
       "PROTO P [ ] { Group { children [ Shape { } Shape { } ] } } P { } P { }", 5, 3 + 6},
      // P0 is 5 nodes, P<k> a Group and a Transform around two P<k-1>: 7 * 2^k - 2, made in
      // the instance and once more in each definition (the parser makes a body's instances
      // where it reads the definition): 7 * (2^(k+1) - 1) - 2 * (k + 1).
      {"nested PROTOs multiply", nestedProtos(3), 5 + 3 * 4 + 1, 7 * 8 - 2 + 7 * 15 - 8},
      {"thirty levels", nestedProtos(30), 5 + 30 * 4 + 1,
       7 * (std::uint64_t(1) << 30) - 2 + 7 * ((std::uint64_t(1) << 31) - 1) - 62},
      {"definitions alone", nestedProtos(3).substr(0, nestedProtos(3).rfind("P3 { }")), 5 + 3 * 4, 7 * 15 - 8},
      {"an interface's default node is copied too",
       "PROTO Q [ field SFNode n Shape { } exposedField SFVec3f t 0 0 0 ] { Group { } } Q { } Q { t 1 1 1 }", 4,
       2 + 4},
      {"braces in comments and strings are no nodes",
       "# P { } Shape { }\nShape { } WorldInfo { info [ \"Shape { }\", \"a \\\" { \" ] title \"}\" }", 2, 2},
      {"a USE makes nothing", "DEF A Shape { } Group { children [ USE A USE A ] } ROUTE A.x TO B.y", 2, 2},
      {"an external PROTO is one node", "EXTERNPROTO E [ field SFVec3f t ] [ \"e.wrl#E\" \"f.wrl\" ] E { } E { }", 2,
       2},
      {"a PROTO inside a PROTO's body",
       "PROTO O [ ] { PROTO I [ ] { Group { children [ Shape { } Shape { } ] } } Group { children [ I { } I { } ] } "
       "} "
       "O { } O { }",
       8, 3 + 7 + 14},
      {"a text cut short", "Group { children [ Shape { geometry Box {", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VrmlExpansion e = measureVrmlExpansion(c.text.data(), c.text.size());
    EXPECT_EQ(e.writtenNodes, c.writtenNodes);
    EXPECT_EQ(e.madeNodes, c.madeNodes);
  }
  // Sixty-four levels: the counts stop at the largest number instead of wrapping.
  const std::string deep = nestedProtos(64);
  EXPECT_EQ(measureVrmlExpansion(deep.data(), deep.size()).madeNodes, UINT64_MAX);
}

// An Inline whose url is a PROTO's field takes, in each instance, the instance's value or
// the field's default, also through IS from the field of a PROTO whose body holds the
// instance: the measure asks for each instance's file and counts it in that instance.
TEST(VrmlExpansionTest, AnInlineOfAProtoFieldNamesEachInstancesFile) {
  const std::string inlineOfField = "PROTO P [ field MFString u \"a.wrl\" ] { Group { children Inline { url IS u } } }\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::vector<std::string>> asked;  // the URL lists asked for, in order
    std::uint64_t madeNodes;                      // each file makes 100 nodes; P's definition 2
  } cases[] = {
      {"the default and a value", inlineOfField + "P { } P { u [ \"b.wrl\" \"c.wrl\" ] }", {{"a.wrl"}, {"b.wrl", "c.wrl"}},
       2 + 2 * 102},
      {"through IS from another PROTO's field",
       inlineOfField + "PROTO Q [ field MFString v \"q.wrl\" ] { P { u IS v } } Q { } Q { v \"r.wrl\" }",
       {{"q.wrl"}, {"r.wrl"}}, 2 + 2 + 2 * 102},
      {"a value written in a PROTO's body, counted in each copy",
       inlineOfField + "PROTO R [ ] { P { u \"s.wrl\" } } R { } R { } R { }", {{"s.wrl"}}, 2 + 2 + 3 * 102},
      {"a field no instance sets and without a default",
       "PROTO P [ field MFString u [ ] ] { Inline { url IS u } } P { }", {}, 1 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> asked;
    const VrmlExpansion e = measureVrmlExpansion(c.text.data(), c.text.size(), [&](const std::vector<std::string>& urls) {
      asked.push_back(urls);
      VrmlExpansion file;
      file.madeNodes = 100;
      return file;
    });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(e.madeNodes, c.madeNodes);
  }
}

// The file's text read a few bytes at a time (tokens, comments and strings cut anywhere)
// gives what the text in memory gives: the counts, the URLs of each Inline, the checks
// before the parse with their lines; a token longer than the measure holds (a string of
// 100 KB, a PROTO name of 100 KB) counts as one.
TEST(VrmlExpansionTest, AFileReadInPiecesMeasuresAsItsWholeText) {
  struct PieceSize {
    explicit PieceSize(std::size_t bytes) { text_scan_testing::setTextPieceBytes(bytes); }
    ~PieceSize() { text_scan_testing::setTextPieceBytes(0); }
  };
  const std::string longName(100 << 10, 'N');
  std::string braces;
  for (int i = 0; i < 12; ++i) braces += "Group { children [ ";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"nested PROTOs", nestedProtos(4)},
      {"Inlines, comments and strings",
       "#VRML V2.0 utf8\n# Shape { } \"\nGroup { children [ Inline { url [ \"a b.wrl\" \"c\\\"d.wrl#x\" ] }, "
       "WorldInfo { info [ \"{ [\" \"\\\\\" ] } Inline { url \"e.wrl\" } ] } # the end"},
      {"a string of 100 KB",
       "Shape { } WorldInfo { info \"" + std::string(100 << 10, '{') + "\" } Inline { url \"after.wrl\" }"},
      {"a PROTO name of 100 KB", "PROTO " + longName + " [ ] { Group { children [ Shape { } Shape { } ] } } " +
                                     longName + " { } " + longName + " { }"},
      {"a coordIndex beyond the int range",
       "Shape { geometry IndexedFaceSet { coordIndex [ 0 1 2 -1 3 4 99999999999 -1 ] } }"},
      {"a number beyond the float range",
       "Shape {\n# 1e99\ngeometry IndexedFaceSet { coord Coordinate {\npoint [ 0 0 0, 1 0 \"2e50\" 3.4e39 ] } } }\n"},
      {"braces too deep", braces},
      {"a string cut short by a backslash", "Shape { } Inline { url \"cut\\"},
      {"Inlines of PROTO fields, through IS",
       "PROTO P [ field MFString u \"a.wrl\" ] { Inline { url IS u } }\nPROTO Q [ field MFString v \"q.wrl\" ] { P "
       "{ u IS v } }\nP { } P { u \"b.wrl\" } Q { } Q { v [ \"r.wrl\" \"s.wrl\" ] }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> wholeUrls, pieceUrls;
    const VrmlExpansion whole = measureVrmlExpansion(c.text.data(), c.text.size(), [&](const auto& urls) {
      wholeUrls.push_back(urls);
      return VrmlExpansion{1, 0, 2, 0};
    });
    const std::string path = testsupport::writeTestFile("pieces.wrl", c.text);
    TextSource source;
    ASSERT_TRUE(openTextSource(path.c_str(), source));
    ASSERT_TRUE(source.isOpenFile());
    const TextInput file = source.input();
    const TextInput memory{c.text.data(), c.text.size(), -1};
    for (const std::size_t piece : {1, 2, 3, 7, 64, 4096}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
      const PieceSize size(piece);
      pieceUrls.clear();
      bool failed = true;
      const VrmlExpansion read = measureVrmlExpansion(
          file,
          [&](const auto& urls) {
            pieceUrls.push_back(urls);
            return VrmlExpansion{1, 0, 2, 0};
          },
          &failed);
      EXPECT_FALSE(failed);
      EXPECT_EQ(read.writtenNodes, whole.writtenNodes);
      EXPECT_EQ(read.writtenValues, whole.writtenValues);
      EXPECT_EQ(read.madeNodes, whole.madeNodes);
      EXPECT_EQ(read.madeValues, whole.madeValues);
      EXPECT_EQ(pieceUrls, wholeUrls);
      const VrmlTextChecks fromFile = checkVrmlText(file, 10), fromMemory = checkVrmlText(memory, 10);
      EXPECT_EQ(fromFile.refusal, fromMemory.refusal);
      EXPECT_EQ(fromFile.wideIndex, fromMemory.wideIndex);
    }
  }
  // The checks found what they look for where the text puts it.
  EXPECT_EQ(checkVrmlText(TextInput{cases[5].text.data(), cases[5].text.size(), -1}).refusal,
            "Line 4: the number 3.4e39 is beyond the range of a float.");
  EXPECT_EQ(checkVrmlText(TextInput{cases[4].text.data(), cases[4].text.size(), -1}).wideIndex, "99999999999");
  EXPECT_EQ(checkVrmlText(TextInput{braces.data(), braces.size(), -1}, 10).refusal,
            "The file's nodes are nested deeper than 10 levels (line 1).");
  EXPECT_EQ(measureVrmlExpansion(cases[3].text.data(), cases[3].text.size()).madeNodes, 3u + 6u);
}

// The PROTO copies are measured before the parse makes them: 30 levels of two instances
// (2^30 squares in 3.3 KB) are refused by File > Import and File > Append alike, at once,
// the import child never started (its limit of 256 MB here is what the parse met before:
// the memory box, or a part of the scene shown by the next reader); so are 14 levels,
// whose copies would take 450 MB in the parse. Four levels load every instance.
TEST_F(PlacedCopiesTest, ProtoCopiesAreMeasuredBeforeTheParse) {
  testsupport::writeTestFile("first", "");  // the test's folder is made, and emptied, before the limits go in
  testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
  const ScopedVariable childLimit(kImportMemoryVariable, std::string("256"));
  expectRefusedAlike(testsupport::writeTestFile("protos.wrl", nestedProtos(30)), kUnreadableBox,
                     "The scene's PROTO instances and Inline files make 22,548,578,233 nodes and ");
  // Within the copy limit, but not within the parse's memory limit: 2^14 squares.
  expectRefusedAlike(testsupport::writeTestFile("big.wrl", nestedProtos(14)), kUnreadableBox,
                     "MB in the parse, more than its memory limit of 256 MB.");
  std::vector<StagedObject> objects;
  const ReadResult read =
      readSceneGraphObjects(testsupport::writeTestFile("four.wrl", nestedProtos(4)).c_str(), objects);
  ASSERT_TRUE(read.ok) << read.message;
  EXPECT_EQ(objects.size(), 16u);
}

// The parser reads the files Inline nodes name as it meets them, each Inline a copy of its
// file's scene: a file that inlines itself (the parser's recursion ended the import child,
// and the scanner after it showed the file's own triangle), and 30 files each inlining the
// next twice (2^30 squares), are refused before the parse by File > Import and File >
// Append alike; a file inlined by name from beside the one that names it counts, once for
// its text.
TEST_F(PlacedCopiesTest, InlineFilesAreMeasuredBeforeTheParse) {
  testsupport::writeTestFile("first", "");  // the test's folder is made, and emptied, before the limits go in
  testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
  const std::string triangle =
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] "
      "} }\n";
  expectRefusedAlike(
      testsupport::writeTestFile("self.wrl", "#VRML V2.0 utf8\n" + triangle + "Inline { url \"self.wrl\" }\n"),
      kUnreadableBox, "The scene's Inline of 'self.wrl' names a file that holds it");
  testsupport::writeTestFile("f30.wrl", "#VRML V2.0 utf8\n" + triangle);
  for (int k = 29; k >= 0; --k) {
    const std::string next = "f" + std::to_string(k + 1) + ".wrl";
    testsupport::writeTestFile("f" + std::to_string(k) + ".wrl",
                               "#VRML V2.0 utf8\nGroup { children [ Inline { url [ \"missing.wrl\", \"" + next +
                                   "\" ] } Transform { translation 1 0 0 children Inline { url \"./" + next +
                                   "#here\" } } ] }\n");
  }
  // The top file's triangle and Inline, and f0: 7 * 2^30 - 4 nodes (a Group, a Transform
  // and two Inlines at each level, the triangle's three nodes at the last).
  expectRefusedAlike(
      testsupport::writeTestFile("top.wrl", "#VRML V2.0 utf8\n" + triangle + "Inline { url \"f0.wrl\" }\n"),
      kUnreadableBox, "The scene's PROTO instances and Inline files make 7,516,192,768 nodes and ");
  // Two copies of f29 (two of the triangle's file each), within every limit.
  const std::string text = "#VRML V2.0 utf8\nInline { url \"f29.wrl\" } Inline { url \"f29.wrl\" }\n";
  EXPECT_EQ(vrmlExpansionProblem(testsupport::writeTestFile("f27.wrl", text), text.data(), text.size(), 0), "");
}

// The measure reads an Inline's gzip- or bzip2-compressed file as the parser does, as the
// text it unpacks to: 100 Inlines of a file of 300,000 points, and an Inline of a file of
// 30 levels of PROTOs, are refused when the file is compressed as when it is plain, with
// the same figures, by the measure (the import child, whose parse the measure stands
// before, never starts); an Inline of a file that unpacks past the import child's limit is
// refused with that reason.
TEST_F(PlacedCopiesTest, CompressedInlineFilesAreMeasuredAsTheTextTheyUnpackTo) {
  testsupport::writeTestFile("first", "");  // the test's folder is made, and emptied, before the limits go in
  testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
  const ScopedVariable childLimit(kImportMemoryVariable, std::string("64"));
  const std::string started = testsupport::writeTestFile("started", "");
  std::remove(started.c_str());
  setIsolatedChildHookForTest([started] { std::ofstream(started) << "the import child started"; });
  std::string points = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [ ";
  for (int i = 0; i < 300000; ++i) points += std::to_string(i % 1000) + " " + std::to_string(i / 1000) + " 0, ";
  points += "] } coordIndex [ 0 1 1000 -1 ] } }\n";
  std::string hundred = "#VRML V2.0 utf8\n";
  for (int i = 0; i < 100; ++i)
    hundred += "Transform { translation 0 0 " + std::to_string(i) + " children Inline { url \"points.wrl\" } }\n";
  const std::string ladder = "#VRML V2.0 utf8\nInline { url \"ladder.wrl\" }\n";
  const std::string protos = nestedProtos(30);
  const struct {
    const char* name;
    const std::string& inlined;  // the text of the Inline's file
    const std::string& text;     // the file that inlines it
  } cases[] = {{"100 Inlines of 300,000 points", points, hundred}, {"an Inline of 30 PROTO levels", protos, ladder}};
  const char* inlinedName[] = {"points.wrl", "ladder.wrl"};
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.name);
    std::string plainReason;
    for (const char* pack : {"plain", "gzip", "bzip2"}) {
      SCOPED_TRACE(pack);
      const std::string packName = pack;
      testsupport::writeTestFile(inlinedName[k], packName == "gzip"    ? testsupport::gzipped(c.inlined)
                                                 : packName == "bzip2" ? testsupport::bzipped(c.inlined)
                                                                       : c.inlined);
      const std::string path = testsupport::writeTestFile("inlines.wrl", c.text);
      expectRefusedAlike(path, kUnreadableBox, "The scene's PROTO instances and Inline files make ");
      const ReadResult read = openMeshFile(path.c_str(), false);
      if (packName == "plain")
        plainReason = reasonOf(read.message);
      else
        EXPECT_EQ(reasonOf(read.message), plainReason) << "the same figures as the plain file's";
      EXPECT_FALSE(std::ifstream(started).good()) << "refused by the measure, before the parse";
    }
  }
  // Past the child's limit of 64 MB: the Inline names a file the parse cannot hold.
  testsupport::writeTestFile("points.wrl", testsupport::gzipped("#VRML V2.0 utf8\n" + std::string(std::size_t(80) << 20, ' ')));
  expectRefusedAlike(testsupport::writeTestFile("inlines.wrl", hundred), kUnreadableBox,
                     "The scene's Inline of 'points.wrl' names a file that is not read:\nThe file is gzip-compressed "
                     "and unpacks to more than 64 MB, more than the import library may hold");
  EXPECT_FALSE(std::ifstream(started).good());

  // A chain of two compressed Inlines of 40 MB of text each: either alone fits in the
  // limit, the two held at once (the outer one's while the inner one is measured) do not.
  // The inner one is refused once what the outer one leaves of the limit is unpacked, the
  // held text named; the program never holds more than the limit.
  const std::string blanks(std::size_t(40) << 20, ' ');
  const std::string square =
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] } coordIndex [ 0 1 "
      "2 -1 0 2 3 -1 ] } }\n";
  const std::string inner =
      testsupport::writeTestFile("inner.wrl", testsupport::gzipped("#VRML V2.0 utf8\n" + blanks + square));
  testsupport::writeTestFile("outer.wrl",
                             testsupport::gzipped("#VRML V2.0 utf8\nInline { url \"inner.wrl\" }\n" + blanks + square));
  const std::string chain = testsupport::writeTestFile("chain.wrl", "#VRML V2.0 utf8\nInline { url \"outer.wrl\" }\n");
  expectRefusedAlike(chain, kUnreadableBox,
                     "The scene's Inline of 'inner.wrl' names a file that is not read:\nThe file is gzip-compressed "
                     "and unpacks to more than ");
  expectRefusedAlike(chain, kUnreadableBox,
                     "more than the import library may hold beside the 40 MB of text the files that name it unpack to");
  EXPECT_LE(unpacking_testing::lastUnpackedBytes(), std::uint64_t(24) << 20);
  EXPECT_FALSE(std::ifstream(started).good());
  setIsolatedChildHookForTest(nullptr);
  std::vector<StagedObject> objects;
  const ReadResult alone = readSceneGraphObjects(inner.c_str(), objects);
  ASSERT_TRUE(alone.ok) << alone.message;
  EXPECT_EQ(objects.size(), 1u);
}

// A file of a scene's layout: its name in the layout's folder, and its text, or what
// stands there instead: kPipe a pipe, kFolder a folder, "-> target" a link to target.
const std::string kPipe = "<pipe>";
const std::string kFolder = "<folder>";
struct File {
  std::string name, text;
};

// A Shape of one triangle, and one of a square of two.
const std::string kTriangleShape =
    "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] } "
    "}\n";
const std::string kSquareShape =
    "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] } coordIndex [ 0 1 2 "
    "-1 0 2 3 -1 ] } }\n";

// Writes the files into `layout`, emptied first; false when a pipe cannot be made.
bool writeLayout(const std::filesystem::path& layout, const std::vector<File>& files) {
  namespace fs = std::filesystem;
  fs::remove_all(layout);
  for (const File& f : files) {
    const fs::path at = layout / f.name;
    fs::create_directories(at.parent_path());
    if (f.text == kPipe) {
      if (::mkfifo(at.c_str(), 0600) != 0) return false;
    } else if (f.text == kFolder) {
      fs::create_directories(at);
    } else if (f.text.compare(0, 3, "-> ") == 0) {
      fs::create_symlink(f.text.substr(3), at);
    } else {
      std::ofstream(at, std::ios::binary) << f.text;
    }
  }
  return true;
}

// What a layout test sets up: the test's folder made (and emptied) first, plenty of
// memory, an import time limit that a parse waiting on a pipe would reach (a refusal
// instead of a hang), the layout's folder in the test's, and the import child's start
// noted in `started`; undone when it ends.
struct LayoutRun {
  const std::string started = testsupport::writeTestFile("started", "");
  testsupport::FakeMemoryGroup plenty{std::uint64_t(1) << 20};
  const ScopedVariable seconds{kImportSecondsVariable, std::string("30")};
  const std::filesystem::path layout = std::filesystem::path(started).parent_path() / "layout";
  LayoutRun() {
    setIsolatedChildHookForTest([path = started] { std::ofstream(path) << "the import child started"; });
  }
  ~LayoutRun() {
    setIsolatedChildHookForTest(nullptr);
    std::filesystem::remove_all(layout);
  }
};

// Imports the scene at path onto the unit cube: when it `loads`, its objects, triangles
// and note (`said`); else refused alike by Import and Append with `said` in the reason,
// by the measure before the import child started (the child's hook writes `started`).
// True when it loaded.
bool expectImported(const std::string& path, const std::string& started, bool loads, int objects, int triangles,
                    const std::string& said) {
  std::remove(started.c_str());
  if (!loads) {
    expectRefusedAlike(path, kUnreadableBox, said);
    EXPECT_FALSE(std::ifstream(started).good()) << "refused by the measure, before the parse";
    return false;
  }
  testsupport::setUnitCubeModel();
  const ReadResult imported = openMeshFile(path.c_str(), false);
  EXPECT_TRUE(imported.ok) << imported.message;
  EXPECT_EQ(imported.note, said);
  EXPECT_EQ(gObjectCount, objects);
  EXPECT_EQ(gTriangleCount, triangles);
  return imported.ok;
}

// A file of the VRML 2.0 header and the scene followed by `megabytes` MB of comment lines,
// written a line at a time (the test holds none of it).
std::string writeCommentedFile(const std::string& name, const std::string& scene, int megabytes) {
  const std::string path = testsupport::writeTestFile(name, "#VRML V2.0 utf8\n" + scene);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  std::string lines;
  while (lines.size() < (std::size_t(1) << 20))
    lines += "# a comment line of the model's notes, " + std::to_string(lines.size()) + "\n";
  for (int i = 0; i < megabytes; ++i) out << lines;
  return path;
}

// A plain Inline file is read as a stream by the measure and by the parse alike: a chain
// of two Inline files of 80 MB each (a shape, then comment lines) is placed whole under an
// import memory limit of 64 MB, with no note, by Import and Append; the program holds
// pieces of the files, never their text: its peak grows by far less than one of them.
TEST_F(PlacedCopiesTest, PlainInlineFilesBeyondTheImportLimitAreReadAsStreams) {
  testsupport::writeTestFile("first", "");  // the test's folder is made, and emptied, before the limits go in
  testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
  const ScopedVariable childLimit(kImportMemoryVariable, std::string("64"));
  writeCommentedFile("b.wrl", kSquareShape, 80);
  writeCommentedFile("a.wrl", kTriangleShape + "Inline { url \"b.wrl\" }\n", 80);
  const std::string top = writeCommentedFile("top.wrl", kTriangleShape + "Inline { url \"a.wrl\" }\n", 0);
  testsupport::setUnitCubeModel();
  const ReadResult imported = openMeshFile(top.c_str(), false);
  ASSERT_TRUE(imported.ok) << imported.message;
  EXPECT_EQ(imported.note, "");
  EXPECT_EQ(gObjectCount, 3);
  EXPECT_EQ(gTriangleCount, 4);
  testsupport::setUnitCubeModel();
  const ReadResult appended = appendMeshFile(top.c_str());
  ASSERT_TRUE(appended.ok) << appended.message;
  EXPECT_EQ(gTriangleCount, 12 + 4);
#if !defined(__SANITIZE_ADDRESS__)  // its shadow memory grows the peak past what the program allocates
  testsupport::setUnitCubeModel();
  const std::string answer =
      openedInAChild(top, false, testsupport::writeTestFile("answer", ""), [](std::uint64_t peak) {
        return gTriangleCount == 4 ? std::to_string(peak) : "loaded " + std::to_string(gTriangleCount) + " triangles";
      });
  char* end = nullptr;
  const double peak = std::strtod(answer.c_str(), &end);
  ASSERT_TRUE(end && *end == '\0') << answer;
  EXPECT_LT(peak, 24.0 * (1 << 20)) << "bytes the program's peak grew by";
#endif
}

// An Inline file whose scene the parse cannot hold within the import child's limit (4
// million points under 64 MB) refuses the scene with the memory box and the limit named,
// by Import and Append alike, the model kept: it is not left out as a file that cannot be
// found or read.
TEST_F(PlacedCopiesTest, AnInlineFileBeyondTheChildsLimitGetsTheMemoryBox) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory leaves the import child without a memory limit";
#endif
  testsupport::writeTestFile("first", "");  // the test's folder is made, and emptied, before the limits go in
  testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
  const ScopedVariable childLimit(kImportMemoryVariable, std::string("64"));
  {
    std::ofstream out(testsupport::writeTestFile("points.wrl", ""), std::ios::binary);
    out << "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [\n";
    for (int i = 0; i < 4000000; ++i) out << i << " 1 2,\n";
    out << "] } coordIndex [ 0 1 2 -1 ] } }\n";
  }
  const std::string top = writeCommentedFile("top.wrl", kTriangleShape + "Inline { url \"points.wrl\" }\n", 0);
  expectRefusedAlike(top, kMemoryBox, "The import library needed more than the memory limit of 64 MB");
}

// One rule finds an Inline's file for the measure and the parse alike: a relative name
// beside the file that names it, "file://" and a "#fragment" dropped, the first URL whose
// file loads, a link followed to the file it points at. A cycle or a copy bomb the rule
// reaches is refused at once, as when the files lie side by side (the import child never
// starts), and a pipe it reaches leaves its Inline out, named; one it does not reach is
// never read: a name that would mean it
// from the opened file's folder only leaves its Inline named in the note, and a file
// beside a link (to the scene, or to an Inline's file) is passed over for the one beside
// the file the link points at. A VRML 1.0 file is named, not placed. Import and Append
// answer alike.
TEST_F(PlacedCopiesTest, AnInlineNamesOneFileForTheMeasureAndTheParse) {
  namespace fs = std::filesystem;
  const LayoutRun run;
  const std::string& started = run.started;
  const fs::path& layout = run.layout;
  const std::string header = "#VRML V2.0 utf8\n";
  const std::string triangle = kTriangleShape;
  const std::string square = kSquareShape;
  const auto inlineOf = [](const std::string& urls) { return "Inline { url " + urls + " }\n"; };
  const std::string bomb = nestedProtos(30);
  const std::string part = header + square;
  const std::string oldPart =
      "#VRML V1.0 ascii\nSeparator { Coordinate3 { point [ 0 0 0, 1 0 0, 0 1 0 ] } IndexedFaceSet { coordIndex [ 0, 1, "
      "2, -1 ] } }\n";
  const std::string notFound = "1 Inline was left out: the file it names cannot be found.";
  const std::string copies = "The scene's PROTO instances and Inline files make ";
  const struct {
    const char* name;
    std::vector<File> files;
    const char* opened;
    bool loads;  // else refused by the measure, the child never started
    int objects, triangles;
    std::string said;  // the note, or the refusal's reason
  } cases[] = {
      {"a cycle named from the opened file's folder only",
       {{"res/rmain.wrl", header + triangle + inlineOf("\"sub/b.wrl\"")},
        {"res/sub/b.wrl", header + square + inlineOf("\"rmain.wrl\"")}},
       "res/rmain.wrl", true, 2, 3, notFound},
      {"the cycle named beside the file that names it",
       {{"res/rmain.wrl", header + triangle + inlineOf("\"sub/b.wrl\"")},
        {"res/sub/b.wrl", header + square + inlineOf("\"../rmain.wrl\"")}},
       "res/rmain.wrl", false, 0, 0, "The scene's Inline of '../rmain.wrl' names a file that holds it"},
      {"the cycle side by side",
       {{"rmain.wrl", header + triangle + inlineOf("\"b.wrl\"")}, {"b.wrl", header + square + inlineOf("\"rmain.wrl\"")}},
       "rmain.wrl", false, 0, 0, "The scene's Inline of 'rmain.wrl' names a file that holds it"},
      {"a bomb named from the opened file's folder only",
       {{"res/top.wrl", header + triangle + inlineOf("\"sub/b.wrl\"")},
        {"res/sub/b.wrl", header + square + inlineOf("\"bomb.wrl\"")},
        {"res/bomb.wrl", bomb}},
       "res/top.wrl", true, 2, 3, notFound},
      {"the bomb beside the file that names it",
       {{"res/top.wrl", header + triangle + inlineOf("\"sub/b.wrl\"")},
        {"res/sub/b.wrl", header + square + inlineOf("\"bomb.wrl\"")},
        {"res/sub/bomb.wrl", bomb}},
       "res/top.wrl", false, 0, 0, copies},
      {"a pipe named from the opened file's folder only",
       {{"res/top.wrl", header + triangle + inlineOf("\"sub/b.wrl\"")},
        {"res/sub/b.wrl", header + square + inlineOf("\"pipe.wrl\"")},
        {"res/pipe.wrl", kPipe}},
       "res/top.wrl", true, 2, 3, notFound},
      {"the pipe beside the file that names it",
       {{"res/top.wrl", header + triangle + inlineOf("\"sub/b.wrl\"")},
        {"res/sub/b.wrl", header + square + inlineOf("\"pipe.wrl\"")},
        {"res/sub/pipe.wrl", kPipe}},
       "res/top.wrl", true, 2, 3, "1 Inline was left out: the file it names is a pipe, not a file."},
      {"the first URL that loads",
       {{"top.wrl", header + triangle + inlineOf("[ \"nothere.wrl\", \"part.wrl\" ]")}, {"part.wrl", part}},
       "top.wrl", true, 2, 3, ""},
      {"a bomb after a URL that does not load",
       {{"top.wrl", header + triangle + inlineOf("[ \"nothere.wrl\", \"bomb.wrl\" ]")}, {"bomb.wrl", bomb}},
       "top.wrl", false, 0, 0, copies},
      {"a file:// URL and a #fragment",
       {{"top.wrl", header + triangle + inlineOf("\"file://" + (layout / "part.wrl").string() + "\"") +
                        inlineOf("\"part.wrl#Entry\"")},
        {"part.wrl", part}},
       "top.wrl", true, 3, 5, ""},
      {"a scene opened through a link",
       {{"real/top.wrl", header + triangle + inlineOf("\"part.wrl\"")},
        {"real/part.wrl", part},
        {"seen/top.wrl", "-> ../real/top.wrl"},
        {"seen/part.wrl", bomb}},
       "seen/top.wrl", true, 2, 3, ""},
      {"an Inline of a link",
       {{"top.wrl", header + triangle + inlineOf("\"part.wrl\"")},
        {"part.wrl", "-> real/part.wrl"},
        {"real/part.wrl", header + inlineOf("\"leaf.wrl\"")},
        {"real/leaf.wrl", part},
        {"leaf.wrl", bomb}},
       "top.wrl", true, 2, 3, ""},
      {"an Inline of a VRML 1.0 file",
       {{"top.wrl", header + triangle + inlineOf("\"old.wrl\"")}, {"old.wrl", oldPart}},
       "top.wrl", true, 1, 1, "1 Inline was left out: the file it names is not a VRML 2.0 file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeLayout(layout, c.files));
    const std::string path = (layout / c.opened).string();
    if (!expectImported(path, started, c.loads, c.objects, c.triangles, c.said)) continue;
    // File > Append says the note on the console.
    testsupport::setUnitCubeModel();
    ::testing::internal::CaptureStdout();
    const ReadResult appended = appendMeshFile(path.c_str());
    const std::string console = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(appended.ok) << appended.message;
    EXPECT_EQ(console.find(notFound) != std::string::npos, c.said == notFound) << console;
    if (!c.said.empty()) {
      EXPECT_NE(console.find(c.said), std::string::npos) << console;
    }
    EXPECT_EQ(gTriangleCount, 12 + c.triangles);
  }
}

// Every file a scene names goes through the one plan. An Inline whose url is a PROTO's
// field (an instance's value, or the field's default, also through IS from another
// PROTO's field) and an Inline in the body of a PROTO an EXTERNPROTO brings in are placed,
// each name read beside the file that writes it (the decoys beside the opened file are
// never read). An EXTERNPROTO's file is judged before anything opens it: a pipe, a
// device, a folder, a link loop, a missing file or the file that writes it leaves its
// instances out with a note saying so, and the PROTOs behind it are counted as if the
// scene wrote them (a copy bomb is refused before the parse). Textures, movies and
// sounds are never fetched, so a pipe or a device they name holds nothing up. Of a url
// list, the first entry that can be placed is placed; an Inline none of whose entries
// can be is left out, named with its reason, and the rest of the scene loads. "file:"
// URLs are read as URLs. No case waits for the import's time limit.
TEST_F(PlacedCopiesTest, EveryFileASceneNamesGoesThroughThePlan) {
  namespace fs = std::filesystem;
  const LayoutRun run;
  const std::string& started = run.started;
  const fs::path& layout = run.layout;
  const std::string header = "#VRML V2.0 utf8\n";
  const std::string triangle = header + kTriangleShape;
  const std::string square = header + kSquareShape;
  const std::string bomb = nestedProtos(30);
  const std::string twice = testsupport::gzipped(testsupport::gzipped(square));
  const std::string copies = "The scene's PROTO instances and Inline files make ";
  const auto inlineOf = [](const std::string& urls) { return "Inline { url " + urls + " }\n"; };
  const auto externOf = [&](const std::string& url) {
    return triangle + "EXTERNPROTO E [ field SFVec3f t ] \"" + url + "#E\"\nE { t 1 2 3 }\n";
  };
  const auto externNote = [](const std::string& why) {
    return "1 EXTERNPROTO was left out: the file it names " + why + ".";
  };
  const auto inlineNote = [](const std::string& why) { return "1 Inline was left out: the file it names " + why + "."; };
  const auto textured = [](const std::string& texture) {
    return "Shape { appearance Appearance { texture " + texture +
           " } geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] } "
           "}\n";
  };
  const std::string absolute = (layout / "part.wrl").string();
  const struct {
    const char* name;
    std::vector<File> files;
    bool loads;  // else refused by the measure, the child never started
    int objects, triangles;
    std::string said;  // the note, or the refusal's reason
  } cases[] = {
      {"a PROTO field's default and an instance's value",
       {{"top.wrl", header + "PROTO P [ field MFString u \"square.wrl\" ] { Inline { url IS u } }\nP { }\n" +
                        "Transform { translation 2 0 0 children P { u \"tri.wrl\" } }\n"},
        {"square.wrl", square},
        {"tri.wrl", triangle}},
       true, 2, 3, ""},
      {"a field's value through IS from another PROTO's field",
       {{"top.wrl", header + "PROTO P [ field MFString u \"none.wrl\" ] { Inline { url IS u } }\n" +
                        "PROTO Q [ field MFString v \"square.wrl\" ] { Group { children P { u IS v } } }\n" +
                        "Q { }\nQ { v \"tri.wrl\" }\n"},
        {"square.wrl", square},
        {"tri.wrl", triangle}},
       true, 2, 3, ""},
      {"Inlines of an EXTERNPROTO's PROTO, read beside the file that writes each name",
       {{"top.wrl", header + "EXTERNPROTO E [ field MFString u ] \"lib/lib.wrl#E\"\nE { }\nE { u \"here.wrl\" }\n"},
        {"lib/lib.wrl", header + "PROTO E [ field MFString u \"square.wrl\" ] { Group { children [ " +
                            inlineOf("\"tri.wrl\"") + inlineOf("IS u") + " ] } }\n"},
        {"lib/tri.wrl", triangle},
        {"lib/square.wrl", square},
        {"here.wrl", triangle},
        {"tri.wrl", bomb},
        {"square.wrl", bomb}},
       true, 4, 5, ""},
      {"an EXTERNPROTO of a pipe", {{"top.wrl", externOf("pipe")}, {"pipe", kPipe}}, true, 1, 1,
       externNote("is a pipe, not a file")},
      {"an EXTERNPROTO of a link to /dev/zero", {{"top.wrl", externOf("zero")}, {"zero", "-> /dev/zero"}}, true, 1, 1,
       externNote("is a device, not a file")},
      {"an EXTERNPROTO of a folder", {{"top.wrl", externOf("lib")}, {"lib", kFolder}}, true, 1, 1,
       externNote("is a folder, not a file")},
      {"an EXTERNPROTO of a link loop", {{"top.wrl", externOf("loop")}, {"loop", "-> loop2"}, {"loop2", "-> loop"}},
       true, 1, 1, externNote("cannot be read")},
      {"an EXTERNPROTO of a missing file", {{"top.wrl", externOf("missing.wrl")}}, true, 1, 1,
       externNote("cannot be found")},
      {"an EXTERNPROTO of the file that writes it",
       {{"top.wrl", triangle + "PROTO E [ ] { Group { } }\nEXTERNPROTO F [ ] \"top.wrl#E\"\nF { }\n"}}, true, 1, 1,
       externNote("is the file that writes it")},
      {"an EXTERNPROTO of a file without its PROTO",
       {{"top.wrl", externOf("lib.wrl")}, {"lib.wrl", header + "PROTO D [ ] { Group { } }\n"}}, true, 1, 1,
       externNote("does not define the PROTO")},
      {"copies behind an EXTERNPROTO",
       {{"top.wrl", header + "EXTERNPROTO P30 [ ] \"lib.wrl#P30\"\nP30 { }\n"}, {"lib.wrl", bomb}}, false, 0, 0,
       copies},
      {"textures, a movie and a sound of a pipe and a device",
       {{"top.wrl", triangle + textured("ImageTexture { url [ \"missing.png\" \"pipe\" ] }") +
                        textured("MovieTexture { url \"zero\" }") + "Sound { source AudioClip { url [ \"pipe\" ] } }\n" +
                        "PROTO T [ field MFString u \"pipe\" ] { " + textured("ImageTexture { url IS u }") +
                        " }\nT { }\nT { u \"zero\" }\n"},
        {"pipe", kPipe},
        {"zero", "-> /dev/zero"}},
       true, 5, 5, ""},
      {"a url list: the first entry that can be placed",
       {{"top.wrl", triangle + inlineOf("[ \"pipe\" \"part.wrl\" ]") + inlineOf("[ \"twice.wrl.gz\" \"part.wrl\" ]") +
                        inlineOf("[ \"missing.wrl\" \"old.wrl\" \"lib\" \"part.wrl\" ]")},
        {"pipe", kPipe},
        {"twice.wrl.gz", twice},
        {"old.wrl", "#VRML V1.0 ascii\nSeparator { }\n"},
        {"lib", kFolder},
        {"part.wrl", square}},
       true, 4, 7, ""},
      {"an Inline of a pipe", {{"top.wrl", triangle + inlineOf("\"pipe\"")}, {"pipe", kPipe}}, true, 1, 1,
       inlineNote("is a pipe, not a file")},
      {"an Inline of a gzip of a gzip", {{"top.wrl", triangle + inlineOf("\"twice.wrl.gz\"")}, {"twice.wrl.gz", twice}},
       true, 1, 1, inlineNote("is compressed twice, which is not read")},
      {"an Inline of a folder", {{"top.wrl", triangle + inlineOf("\"lib\"")}, {"lib", kFolder}}, true, 1, 1,
       inlineNote("is a folder, not a file")},
      {"an Inline of a link to /dev/zero", {{"top.wrl", triangle + inlineOf("\"zero\"")}, {"zero", "-> /dev/zero"}},
       true, 1, 1, inlineNote("is a device, not a file")},
      {"file: URLs as URLs",
       {{"top.wrl", triangle + inlineOf("\"file://localhost" + absolute + "\"") +
                        inlineOf("\"FILE://" + absolute + "\"") + inlineOf("\"File:part%20two.wrl#x\"") +
                        inlineOf("\"part%2ewrl\"") + inlineOf("\"file://elsewhere" + absolute + "\"")},
        {"part.wrl", square},
        {"part two.wrl", square}},
       true, 5, 9, inlineNote("cannot be found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeLayout(layout, c.files));
    const std::string path = (layout / "top.wrl").string();
    expectImported(path, started, c.loads, c.objects, c.triangles, c.said);
  }
}

}  // namespace

namespace {

// A COLLADA document of one square geometry "g0" (and a controller "c0" skinning it),
// the given library nodes and visual scenes, and the scene URL.
std::string referencesDocument(const std::string& scenes, const std::string& url, const std::string& library = "",
                               const std::string& triangles = "2") {
  return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
         "version=\"1.4.1\">\n<library_geometries><geometry id=\"g0\"><mesh><source id=\"p\"><float_array id=\"pa\" "
         "count=\"12\">0 0 0 1 0 0 1 1 0 0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"4\" "
         "stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
         "type=\"float\"/></accessor></technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" "
         "source=\"#p\"/>"
         "</vertices><triangles count=\"" +
         triangles +
         "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2 0 2 3</p></triangles></mesh></geometry>"
         "</library_geometries>\n<library_controllers><controller id=\"c0\"><skin source=\"#g0\"/></controller>"
         "</library_controllers>\n" +
         (library.empty() ? "" : "<library_nodes>" + library + "</library_nodes>\n") + "<library_visual_scenes>" +
         scenes + "</library_visual_scenes>\n<scene><instance_visual_scene url=\"" + url +
         "\"/></scene>\n</COLLADA>\n";
}

// Forty levels of nodes (or visual scenes) each copying the level below twice, named the
// way `reference` names level k ("#N" + k), and what level 0 holds (as
// ../shared/repro/scenes/make-references.py writes them).
std::string doublingLevels(const char* element, const char* key, const std::string& level0) {
  const auto tag = [&](int k) { return "<" + std::string(element) + " " + key + "=\"N" + std::to_string(k) + "\">"; };
  std::string text = tag(0) + level0 + "</" + element + ">";
  for (int k = 1; k <= 40; ++k) {
    const std::string below = "<instance_node url=\"#N" + std::to_string(k - 1) + "\"/>";
    text += tag(k) + "<node>" + below + "</node><node><translate>0.001 0 0</translate>" + below + "</node></" +
            element + ">";
  }
  return text;
}

// The check before the import library resolves a COLLADA scene's references as the
// library does, so 2^40 copies are refused before the library makes them, whatever names
// them: a scene URL naming a library node, <instance_node> naming visual scenes or nodes
// by their names, <instance_controller> placing the skinned geometry (also without any
// <instance_node>: two placements of a geometry whose count says 10^8 triangles). The
// import child's limit is 300 MB here: unmeasured, the library grows to it.
TEST_F(PlacedCopiesTest, TheCheckBeforeTheLibraryResolvesReferencesAsTheLibraryDoes) {
  testsupport::writeTestFile("first", "");  // the test's folder is made, and emptied, before the limits go in
  testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);
  const ScopedVariable childLimit(kImportMemoryVariable, std::string("300"));
  const std::string geometry = "<instance_geometry url=\"#g0\"/>";
  const std::string smallScene = "<visual_scene id=\"A\"><node>" + geometry + "</node></visual_scene>";
  // 2^40 placements of the square (its 4 points and 2 triangles) need more than the 1 TB
  // left; every level of the nodes named by name is a top node of the scene too.
  const auto squares = [](std::uint64_t n) { return memoryReason(PlacedCounts{4 * n, 2 * n, n}); };
  const std::uint64_t twoTo40 = std::uint64_t(1) << 40;
  const struct {
    const char* name;
    std::string text;
    std::string box, said;
  } cases[] = {
      {"the scene URL names a library node",
       referencesDocument(smallScene, "#N40", doublingLevels("node", "id", geometry)), kMemoryBox, squares(twoTo40)},
      {"instance_node names visual scenes",
       referencesDocument(doublingLevels("visual_scene", "id", "<node>" + geometry + "</node>"), "#N40"), kMemoryBox,
       squares(twoTo40)},
      {"instance_node names nodes by their names",
       referencesDocument("<visual_scene id=\"S\">" + doublingLevels("node", "name", geometry) + "</visual_scene>",
                          "#S"),
       kMemoryBox, squares(2 * twoTo40 - 1)},
      {"instance_controller places its skinned geometry",
       referencesDocument("<visual_scene id=\"S\"><node><instance_node url=\"#N40\"/></node></visual_scene>", "#S",
                          doublingLevels("node", "id", "<instance_controller url=\"#c0\"/>")),
       kMemoryBox, squares(twoTo40)},
      {"two controllers of one geometry",
       referencesDocument("<visual_scene id=\"S\"><node><instance_controller url=\"#c0\"/></node><node>"
                          "<instance_controller url=\"#c0\"/></node></visual_scene>",
                          "#S", "", "100000000"),
       kUnreadableBox, "The scene's copies make 200,000,000 triangles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StagedObject> objects;
    bool conclusive = false;
    const ReadResult read =
        readAssimpObjects(testsupport::writeTestFile("references.dae", c.text).c_str(), objects, &conclusive);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(conclusive) << read.message;
    EXPECT_EQ(firstLineOf(read.message), c.box) << read.message;
    EXPECT_NE(read.message.find(c.said), std::string::npos) << read.message;
  }
}

// A scene whose references the check cannot follow (a node of another file) is read by
// the library within the memory the program has left, when that is less than the import
// child's limit: 150 MB left here, and a scene of 150,000 empty nodes beside its square,
// which the library takes about 230 MB to read (a node's name alone takes 1 KB) though
// they place nothing the check counts. The child's limit, no more than the room left, stops
// it, and the box names that limit; with plenty left it loads.
TEST_F(PlacedCopiesTest, WhatTheCheckCannotFollowIsReadWithinTheRoomLeft) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory is not bounded by an address-space limit";
#endif
  std::string emptyNodes;
  for (int i = 0; i < 150000; ++i) emptyNodes += "<node/>";
  const std::string text = referencesDocument(
      "<visual_scene id=\"S\"><node><instance_geometry url=\"#g0\"/><instance_node url=\"other.dae#x\"/></node>" +
          emptyNodes + "</visual_scene>",
      "#S");
  testsupport::writeTestFile("first", "");  // the test's folder is made, and emptied, before the limits go in
  for (const std::uint64_t leftMB : {std::uint64_t(150), std::uint64_t(1) << 20}) {
    SCOPED_TRACE(std::to_string(leftMB) + " MB left");
    testsupport::FakeMemoryGroup left(leftMB);
    const std::string path = testsupport::writeTestFile("unresolved.dae", text);  // each group empties the folder
    std::vector<StagedObject> objects;
    bool conclusive = false;
    const ReadResult read = readAssimpObjects(path.c_str(), objects, &conclusive);
    if (leftMB == 150) {
      EXPECT_FALSE(read.ok);
      EXPECT_TRUE(conclusive);
      EXPECT_NE(read.message.find("The import library needed more than the memory limit of 86 MB"), std::string::npos)
          << read.message;
    } else {
      EXPECT_TRUE(read.ok) << read.message;
    }
  }
}

}  // namespace

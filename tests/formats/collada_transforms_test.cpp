// COLLADA's node transforms: our reader places every geometry where the import library
// places it (the same points, read both ways from one document), refuses a scene it
// cannot place with the element and its line named, and File > Import and File > Append
// give a COLLADA file one answer when the library cannot read it.
#include "core/mesh_model.h"
#include "formats/append_dispatch.h"
#include "formats/assimp_import.h"
#include "formats/collada.h"
#include "formats/import_commands.h"
#include "formats/read_failure.h"
#include "tests/support/test_support.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace pt = platform::testing;

class ColladaTransformsTest : public testsupport::ObjectListTest {};

// One geometry "g" (a triangle and a point off its plane, so that every turn and mirror
// shows), an optional library of nodes, and a visual scene of the given nodes.
std::string sceneDocument(const std::string& nodes, const std::string& asset = "",
                          const std::string& libraryNodes = "", const std::string& sceneUrl = "#s",
                          const std::string& otherScenes = "") {
  return "<?xml version=\"1.0\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
         "<asset>" +
         asset +
         "</asset>\n"
         "<library_geometries><geometry id=\"g\"><mesh>\n"
         "<source id=\"g-pos\"><float_array id=\"g-arr\" count=\"12\">1 0 0 2 1 0 1 3 0.5 1.5 1 2</float_array>"
         "<technique_common><accessor count=\"4\" source=\"#g-arr\" stride=\"3\"><param name=\"X\" type=\"float\"/>"
         "<param name=\"Y\" type=\"float\"/><param name=\"Z\" "
         "type=\"float\"/></accessor></technique_common></source>\n"
         "<vertices id=\"g-v\"><input semantic=\"POSITION\" source=\"#g-pos\"/></vertices>\n"
         "<triangles count=\"4\"><input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/>"
         "<p>0 1 2 0 3 1 1 3 2 2 3 0</p></triangles>\n"
         "</mesh></geometry></library_geometries>\n" +
         (libraryNodes.empty() ? "" : "<library_nodes>" + libraryNodes + "</library_nodes>\n") +
         "<library_visual_scenes><visual_scene id=\"s\">\n" + nodes + "\n</visual_scene>" + otherScenes +
         "</library_visual_scenes>\n"
         "<scene><instance_visual_scene url=\"" +
         sceneUrl + "\"/></scene>\n</COLLADA>\n";
}

const std::string kPlaceG = "<instance_geometry url=\"#g\"/>";
std::string node(const std::string& inside) { return "<node>" + inside + "</node>"; }
const char* const kNoArea = "No triangle of the scene has an area once the file's transforms place it";

std::vector<Vector3f> ourPoints(const std::string& path) {
  std::vector<StagedObject> objects;
  bool conclusive = true;
  const ReadResult read = readColladaObjects(path.c_str(), objects, &conclusive);
  EXPECT_TRUE(read.ok) << read.message;
  EXPECT_FALSE(conclusive);
  std::vector<Vector3f> points;
  for (const StagedObject& o : objects) points.insert(points.end(), o.vertices.begin(), o.vertices.end());
  return points;
}

// The import library in this process, with the flags the program's import uses, but for
// the join of identical points: that one merges distinct points of a scene a few 1e-8
// across, which says nothing of where the points are placed.
std::vector<Vector3f> libraryPoints(const std::string& path) {
  std::vector<Vector3f> points;
  const aiScene* scene = aiImportFile(path.c_str(), kAssimpImportFlags & ~kAssimpJoinFlag);
  EXPECT_NE(scene, nullptr) << aiGetErrorString();
  if (!scene) return points;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m)
    for (unsigned i = 0; i < scene->mMeshes[m]->mNumVertices; ++i) {
      const aiVector3D& v = scene->mMeshes[m]->mVertices[i];
      points.emplace_back(v.x, v.y, v.z);
    }
  aiReleaseImport(scene);
  return points;
}

// Every point of one list stands on a point of the other, to 1e-5 of the scene's size
// (the library repeats points per corner and merges meshes, so the counts may differ).
void expectSamePointSets(const std::vector<Vector3f>& ours, const std::vector<Vector3f>& library) {
  ASSERT_FALSE(ours.empty());
  ASSERT_FALSE(library.empty());
  float size = 0;
  for (const Vector3f& q : library) size = std::max({size, std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)});
  const float tolerance = 1e-5f * size;
  const auto near = [tolerance](const Vector3f& a, const Vector3f& b) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.z - b.z) <= tolerance;
  };
  for (const Vector3f& p : ours)
    EXPECT_TRUE(std::any_of(library.begin(), library.end(), [&](const Vector3f& q) { return near(p, q); }))
        << "ours " << p << " is not among the library's points";
  for (const Vector3f& q : library)
    EXPECT_TRUE(std::any_of(ours.begin(), ours.end(), [&](const Vector3f& p) { return near(p, q); }))
        << "the library's " << q << " is not among ours";
}

TEST_F(ColladaTransformsTest, EveryKindOfTransformPlacesThePointsWhereTheLibraryPlacesThem) {
  const struct {
    const char* name;
    std::string nodes, asset = "", libraryNodes = "", sceneUrl = "#s", otherScenes = "";
  } cases[] = {
      // Row by row: the 4th number of the first row moves x.
      {"matrix", node("<matrix>2 0 0 5 0 2 0 0 0 0 2 -1 0 0 0 1</matrix>" + kPlaceG)},
      {"matrix that turns", node("<matrix>0 -1 0 0 1 0 0 0 0 0 1 0 0 0 0 1</matrix>" + kPlaceG)},
      {"translate", node("<translate>1 -2 3</translate>" + kPlaceG)},
      {"rotate", node("<rotate>0 0 1 90</rotate>" + kPlaceG)},
      {"rotate about a slanted axis", node("<rotate>0.6 0 0.8 33</rotate>" + kPlaceG)},
      {"scale", node("<scale>1 -2 3</scale>" + kPlaceG)},
      {"several in one node, left to right",
       node("<translate>10 0 0</translate><rotate>0 1 0 90</rotate><scale>2 1 1</scale>" + kPlaceG)},
      {"lookat", node("<lookat>2 1 0 0 1 0 0 0 1</lookat>" + kPlaceG)},
      {"nested nodes, parent before child",
       node("<translate>0 5 0</translate>" +
            node("<rotate>1 0 0 90</rotate>" + node("<scale>3 3 3</scale>" + kPlaceG)))},
      {"geometry beside a transformed child, under a transformed parent",
       node("<scale>2 2 2</scale>" + kPlaceG + node("<translate>0 0 7</translate>" + kPlaceG))},
      {"two top nodes",
       node("<translate>-4 0 0</translate>" + kPlaceG) + node("<translate>4 0 0</translate>" + kPlaceG)},
      {"instance_node", node("<translate>3 0 0</translate><instance_node url=\"#lib\"/>"), "",
       "<node id=\"lib\"><rotate>0 0 1 45</rotate>" + kPlaceG + "</node>"},
      {"Z_UP", node("<translate>1 2 3</translate>" + kPlaceG), "<up_axis>Z_UP</up_axis>"},
      {"X_UP", node("<translate>1 2 3</translate>" + kPlaceG), "<up_axis>X_UP</up_axis>"},
      {"unit of a centimetre", node("<translate>100 0 0</translate>" + kPlaceG), "<unit meter=\"0.01\"/>"},
      {"unit and translate with decimal commas", node("<translate>1,5 -0,25 3</translate>" + kPlaceG),
       "<unit meter=\"0,010000\"/>"},
      {"a turn of no angle about no axis", node("<rotate>0 0 0 0</rotate><translate>1 0 0</translate>" + kPlaceG)},
      {"unit and Z_UP", node("<rotate>0 0 1 30</rotate>" + kPlaceG),
       "<unit meter=\"0.0254\" name=\"inch\"/><up_axis>Z_UP</up_axis>"},
      // What a URL names, as the library finds it: a library node or a visual scene by its
      // id, else the first node of the scene shown by its id or its name.
      {"instance_node naming a node by its name",
       node("<translate>3 0 0</translate><instance_node url=\"#named\"/>") +
           "<node name=\"named\"><rotate>0 0 1 45</rotate>" + kPlaceG + "</node>"},
      {"instance_node naming a nested node of the scene by its id",
       node("<node id=\"inner\"><translate>0 0 4</translate>" + kPlaceG + "</node>") +
           node("<translate>2 0 0</translate><instance_node url=\"#inner\"/>")},
      {"a library node's id before a scene node's name",
       node("<instance_node url=\"#lib\"/>") + "<node name=\"lib\"><translate>0 9 0</translate>" + kPlaceG +
           "</node>",
       "", "<node id=\"lib\"><translate>5 0 0</translate>" + kPlaceG + "</node>"},
      {"the first node of a name or id, in document order",
       "<node name=\"x\"><translate>0 7 0</translate>" + kPlaceG + "</node><node id=\"x\">" + kPlaceG + "</node>" +
           node("<translate>1 0 0</translate><instance_node url=\"#x\"/>")},
      {"the scene naming a library node", node(kPlaceG), "",
       "<node id=\"lib\"><translate>1 2 3</translate>" + kPlaceG + "</node>", "#lib"},
      {"instance_node naming a visual scene", node("<translate>0 0 5</translate><instance_node url=\"#other\"/>"), "",
       "", "#s", "<visual_scene id=\"other\"><node><scale>2 2 2</scale>" + kPlaceG + "</node></visual_scene>"},
      {"the last library node of an id", node("<instance_node url=\"#lib\"/>"), "",
       "<node id=\"lib\">" + kPlaceG + "</node><node id=\"lib\"><translate>6 0 0</translate>" + kPlaceG + "</node>"},
      // Each copy of a node stands under its own parents, however often it was met before.
      {"one library node copied under parents of their own",
       node("<translate>0 10 0</translate><instance_node url=\"#lib\"/>") +
           node("<scale>2 2 2</scale><instance_node url=\"#lib\"/>") +
           node("<instance_node url=\"#lib\"/><translate>0 0 -8</translate><instance_node url=\"#lib2\"/>"),
       "",
       "<node id=\"lib\"><translate>3 0 0</translate>" + kPlaceG + node("<rotate>0 0 1 90</rotate>" + kPlaceG) +
           "</node><node id=\"lib2\"><scale>1 1 3</scale><instance_node url=\"#lib\"/></node>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testsupport::writeTestFile(
        "t.dae", sceneDocument(c.nodes, c.asset, c.libraryNodes, c.sceneUrl, c.otherScenes));
    expectSamePointSets(ourPoints(path), libraryPoints(path));
  }
  // The library stops on any <skew> (an assertion ends the process): ours applies one of
  // no angle, which changes nothing, as the same node without it.
  const std::string withSkew = testsupport::writeTestFile(
      "skew.dae", sceneDocument(node("<translate>1 0 0</translate><skew>0 0 1 0 1 0 0</skew>" + kPlaceG)));
  const std::string without =
      testsupport::writeTestFile("plain.dae", sceneDocument(node("<translate>1 0 0</translate>" + kPlaceG)));
  expectSamePointSets(ourPoints(withSkew), libraryPoints(without));
}

// The same geometry at the scales scanners and CAD write: a node's transform and the unit
// move the points alike however large or small the model.
TEST_F(ColladaTransformsTest, PlacementHoldsAtLargeAndSmallScales) {
  for (const char* scale : {"0.0001", "10000"}) {
    SCOPED_TRACE(scale);
    const std::string s = scale;
    const std::string path = testsupport::writeTestFile(
        "t.dae",
        sceneDocument(node("<scale>" + s + " " + s + " " + s + "</scale><rotate>0.6 0 0.8 60</rotate>" + kPlaceG),
                      "<unit meter=\"" + s + "\"/><up_axis>Z_UP</up_axis>"));
    expectSamePointSets(ourPoints(path), libraryPoints(path));
  }
}

// The point fallback (a geometry of polygons, which the triangle reader refuses) takes
// the points where the scene puts them too: twice, turned and moved.
TEST_F(ColladaTransformsTest, ThePointFallbackPlacesThePoints) {
  std::string doc = sceneDocument(node("<translate>0 0 9</translate><rotate>0 0 1 90</rotate>" + kPlaceG) +
                                  node("<scale>2 2 2</scale>" + kPlaceG));
  const std::size_t start = doc.find("<triangles"), end = doc.find("</triangles>") + 12;
  doc.replace(start, end - start, "<polylist count=\"1\"><vcount>4</vcount><p>0 1 2 3</p></polylist>");
  const std::string path = testsupport::writeTestFile("poly.dae", doc);
  std::vector<StagedObject> objects;
  EXPECT_FALSE(readColladaObjects(path.c_str(), objects).ok);
  std::vector<Vector3f> points;
  const ReadResult read = readColladaPoints(path.c_str(), points);
  ASSERT_TRUE(read.ok) << read.message;
  expectSamePointSets(
      points, {{0, 1, 9}, {-1, 2, 9}, {-3, 1, 9.5f}, {-1, 1.5f, 11}, {2, 0, 0}, {4, 2, 0}, {2, 6, 1}, {3, 2, 4}});
  EXPECT_EQ(points.size(), 8u);
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Library nodes l0 (holding the given elements) to l<levels>, each of ten copies of the
// level below it.
std::string copiedLevels(const std::string& inLevel0, int levels) {
  std::string nodes = "<node id=\"l0\">" + inLevel0 + "</node>";
  for (int level = 1; level <= levels; ++level)
    nodes += "<node id=\"l" + std::to_string(level) + "\">" +
             repeated("<instance_node url=\"#l" + std::to_string(level - 1) + "\"/>", 10) + "</node>";
  return nodes;
}

// A scene our reader cannot place is refused, naming the element and its line (line 10 of
// sceneDocument is the nodes' line), in the triangle reader and the point reader alike,
// conclusively: the point fallback of File > Import does not show the points elsewhere.
TEST_F(ColladaTransformsTest, ASceneThatCannotBePlacedIsRefusedNamingTheElement) {
  const struct {
    const char* name;
    std::string nodes, asset = "", libraryNodes = "";
    const char* said;
    bool pointsShow = false;  // the point reader keeps points a float tells apart
  } cases[] = {
      {"a word in a matrix", node("<matrix>2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 x</matrix>" + kPlaceG), "", "",
       "In the <matrix> on line 10, the word 'x' is not a number."},
      {"nan in a translate", node("<translate>0 nan 0</translate>" + kPlaceG), "", "",
       "In the <translate> on line 10, the number 'nan' is not finite."},
      {"beyond a float", node("<scale>1 1e39 1</scale>" + kPlaceG), "", "",
       "In the <scale> on line 10, the number 1e39 is beyond the range of a float."},
      {"two commas in a number", node("<translate>1,5,0 0 0</translate>" + kPlaceG), "", "",
       "In the <translate> on line 10, the word '1,5,0' is not a number."},
      {"a matrix of 15 numbers", node("<matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0</matrix>" + kPlaceG), "", "",
       "The <matrix> on line 10 holds 15 numbers where it takes 16."},
      {"a rotate of 5 numbers", node("<rotate>0 0 1 90 1</rotate>" + kPlaceG), "", "",
       "The <rotate> on line 10 holds 5 or more numbers where it takes 4."},
      {"a rotation about no axis", node("<rotate>0 0 0 90</rotate>" + kPlaceG), "", "",
       "The <rotate> on line 10 turns about an axis of length 0.000000; this reader applies a rotation about an axis "
       "of length 1 only."},
      // The library turns about (1 1 0) as it stands, which also stretches.
      {"a rotation about a longer axis", node("<rotate>1 1 0 60</rotate>" + kPlaceG), "", "",
       "The <rotate> on line 10 turns about an axis of length 1.414214"},
      {"a skew", node("<skew>30 0 1 0 1 0 0</skew>" + kPlaceG), "", "", "The <skew> on line 10 shears the geometry"},
      {"a lookat with a slanted up", node("<lookat>2 1 0 0 1 0 1 1 0</lookat>" + kPlaceG), "", "",
       "The <lookat> on line 10 has an up direction that is not square to its line of sight"},
      // A scene none of whose triangles keeps an area a float holds shows nothing: a scale
      // of zero or near it (in two directions is enough: the points stand on a line), or a
      // move so far out that a float no longer tells its points apart.
      {"a scale of zero", node("<scale>0 0 0</scale>" + kPlaceG), "", "", kNoArea},
      {"a scale of zero in two directions", node("<scale>1 0 0</scale>" + kPlaceG), "", "", kNoArea, true},
      {"a scale of 1e-30", node("<scale>1e-30 1e-30 1e-30</scale>" + kPlaceG), "", "", kNoArea, true},
      {"a unit of 1e-44 metres", node(kPlaceG), "<unit meter=\"1e-44\"/>", "", kNoArea},
      {"a move of 3e38", node("<translate>3e38 3e38 3e38</translate>" + kPlaceG), "", "", kNoArea},
      {"a point the transforms take beyond a float",
       node("<scale>1e30 1 1</scale>" + node("<scale>1e30 1 1</scale>" + kPlaceG)), "", "",
       "point 1 of the geometry 'g' has a coordinate that is not a finite number"},
      {"a missing geometry", node("<instance_geometry url=\"#h\"/>"), "", "",
       "The <instance_geometry> on line 10 names the geometry 'h', which the document does not hold."},
      {"a geometry of another file", node("<instance_geometry url=\"other.dae#g\"/>"), "", "",
       "The <instance_geometry> on line 10 names the geometry 'other.dae#g', which is not one of this document"},
      {"a node that copies itself", "<node id=\"loop\"><instance_node url=\"#loop\"/>" + kPlaceG + "</node>", "", "",
       "The scene's node 'loop' (the <node> on line 10) uses itself"},
      {"a node that copies itself by its name",
       "<node name=\"loop\"><instance_node url=\"#loop\"/>" + kPlaceG + "</node>", "", "",
       "The scene's node 'loop' (the <node> on line 10) uses itself"},
      {"a name of no node", node("<instance_node url=\"#nothing\"/>"), "", "",
       "The <instance_node> on line 10 names the node 'nothing', which is neither the id of a node of its library or "
       "a visual scene nor the id or name of a node of the scene shown."},
      // 2^64 copies by the time a copy depth would be reached: the loop is named at once.
      {"a node that copies itself twice",
       "<node id=\"loop\">" + repeated("<instance_node url=\"#loop\"/>", 2) + kPlaceG + "</node>", "", "",
       "The scene's node 'loop' (the <node> on line 10) uses itself"},
      {"a billion copies", node("<instance_node url=\"#l9\"/>"), "", copiedLevels(kPlaceG, 9),
       "The scene holds more than 262144 nodes once its <instance_node> copies are made."},
      // Ten thousand copies of a node of 2,000 elements.
      {"a large node copied many times", node("<instance_node url=\"#l4\"/>"), "",
       copiedLevels(repeated("<scale>1 1 1</scale>", 2000), 4),
       "The scene's nodes hold more than 2097152 elements once its <instance_node> copies are made."},
      // 300 copies of a node placing the geometry 1,000 times.
      {"too many geometries placed", node(repeated("<instance_node url=\"#p\"/>", 300)), "",
       "<node id=\"p\">" + repeated(kPlaceG, 1000) + "</node>", "The scene places more than 262144 geometries."},
      {"a skinned geometry", node("<instance_controller url=\"#skin\"/>"), "", "",
       "The <instance_controller> on line 10 places a skinned or morphed geometry"},
      {"a unit that is not a number", node(kPlaceG), "<unit meter=\"big\"/>", "",
       "The <unit> on line 3 gives a length in metres of 'big', which is not a positive number."},
      {"a unit of 0", node(kPlaceG), "<unit meter=\"0\"/>", "",
       "The <unit> on line 3 gives a length in metres of '0', which is not a positive number."},
      {"an up axis of no name", node(kPlaceG), "<up_axis>W_UP</up_axis>", "",
       "The <up_axis> on line 3 names the axis 'W_UP'; it must be X_UP, Y_UP or Z_UP."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testsupport::writeTestFile("t.dae", sceneDocument(c.nodes, c.asset, c.libraryNodes));
    std::vector<StagedObject> objects;
    bool conclusive = false;
    const ReadResult read = readColladaObjects(path.c_str(), objects, &conclusive);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(conclusive);
    EXPECT_TRUE(objects.empty());
    EXPECT_EQ(firstLineOf(read.message), kUnreadableFileText) << read.message;
    EXPECT_NE(reasonOf(read.message).find(c.said), std::string::npos) << read.message;
    std::vector<Vector3f> points;
    const ReadResult pointsRead = readColladaPoints(path.c_str(), points);
    EXPECT_EQ(pointsRead.ok, c.pointsShow) << pointsRead.message;
    if (!c.pointsShow) {
      EXPECT_EQ(pointsRead.message, read.message);
    }
  }
}

// What File > Import shows of the file over the unit cube, and what File > Append over the
// unit cube answers: both boxes' text, or the model each leaves.
struct Answer {
  bool loaded = false;
  std::string box;                       // the refusal as the command shows it
  Vector3f low{0, 0, 0}, high{0, 0, 0};  // the bounds of the file's points in the model
};

void boundsOf(int first, Answer& a) {
  a.low = a.high = gVertices[first];
  for (int i = first; i < gVertexCount; ++i) {
    const Vector3f& p = gVertices[i];
    a.low = Vector3f(std::min(a.low.x, p.x), std::min(a.low.y, p.y), std::min(a.low.z, p.z));
    a.high = Vector3f(std::max(a.high.x, p.x), std::max(a.high.y, p.y), std::max(a.high.z, p.z));
  }
}

Answer importAnswer(const std::string& path) {
  Answer a;
  testsupport::setUnitCubeModel();
  pt::clearRecords();
  a.loaded = loadMeshFile(path.c_str(), false) == 1;
  if (a.loaded) {
    boundsOf(0, a);
  } else {
    EXPECT_EQ(pt::messages().size(), 1u);
    if (!pt::messages().empty()) a.box = pt::messages()[0].text;
    EXPECT_EQ(gVertexCount, 8) << "the model stays";
    EXPECT_EQ(gTriangleCount, 12) << "the model stays";
  }
  return a;
}

Answer appendAnswer(const std::string& path) {
  Answer a;
  testsupport::setUnitCubeModel();
  const ReadResult added = appendMeshFile(path.c_str());
  a.loaded = added.ok;
  if (a.loaded) {
    EXPECT_GT(gVertexCount, 8);
    boundsOf(8, a);
  } else {
    a.box = readFailureText(path, added);
    EXPECT_EQ(gVertexCount, 8) << "the model stays";
    EXPECT_EQ(gTriangleCount, 12) << "the model stays";
  }
  return a;
}

// The files that had two answers: a scale-2 triangle the library cannot read (it ends on
// the empty image) loaded unscaled by Import and refused by Append; a matrix ending in
// the word x loaded unscaled by Import and refused by Append with the library's reason.
// And the files that loaded a model nobody could see, placed by a scale of zero or moved
// by 3e38: refused alike, saying why.
TEST_F(ColladaTransformsTest, ImportAndAppendGiveTheReproFilesOneAnswer) {
  const struct {
    const char* file;
    bool loads;
    const char* said;  // the reason of a refusal
  } cases[] = {
      {"scale2-empty-image.dae", true, nullptr},
      {"node-matrix-scale2.dae", true, nullptr},
      {"matrix-letter.dae", false, "In the <matrix> on line 40, the word 'x' is not a number."},
      {"dae-scale-zero.dae", false, kNoArea},
      {"dae-translate-1e38.dae", false, kNoArea},
      {"dae-scale-1e-44.dae", false, kNoArea},
      {"dae-unit-1e-44.dae", false, kNoArea},
      {"dae-scale-0-0-1.dae", false, kNoArea},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = testsupport::dataPath(std::string("transforms/") + c.file);
    const Answer imported = importAnswer(path), appended = appendAnswer(path);
    ASSERT_EQ(imported.loaded, c.loads) << imported.box;
    ASSERT_EQ(appended.loaded, c.loads) << appended.box;
    if (c.loads) {
      // The triangle (-1 -1 0) (2 -1 0) (-1 2 0.5) scaled by 2.
      for (const Answer* a : {&imported, &appended}) {
        EXPECT_TRUE(a->low.x == -2 && a->low.y == -2 && a->low.z == 0) << a->low;
        EXPECT_TRUE(a->high.x == 4 && a->high.y == 4 && a->high.z == 1) << a->high;
      }
    } else {
      EXPECT_EQ(imported.box, appended.box);
      EXPECT_NE(imported.box.find(c.said), std::string::npos) << imported.box;
      EXPECT_EQ(firstLineOf(imported.box), kUnreadableFileText) << imported.box;
    }
  }
}

// File > Import (the library's reader) and File > Append (ours) over the unit cube both
// load the file: its `triangles`, its points' bounds exactly these.
void expectLoadedAlike(const std::string& path, int triangles, const Vector3f& low, const Vector3f& high) {
  const Answer imported = importAnswer(path);
  ASSERT_TRUE(imported.loaded) << imported.box;
  EXPECT_EQ(gTriangleCount, triangles);
  const Answer appended = appendAnswer(path);
  ASSERT_TRUE(appended.loaded) << appended.box;
  EXPECT_EQ(gTriangleCount, 12 + triangles);
  for (const Answer* a : {&imported, &appended}) {
    EXPECT_TRUE(a->low.x == low.x && a->low.y == low.y && a->low.z == low.z) << a->low;
    EXPECT_TRUE(a->high.x == high.x && a->high.y == high.y && a->high.z == high.z) << a->high;
  }
}

// A cube scaled to +-1e20: its faces' areas (4e40) pass a float's range, yet the program
// holds its points and draws it; only areas below the smallest normal float (a scale near
// zero) leave a scene showing nothing. File > Import (the library's reader) and File >
// Append (ours) load it alike.
TEST_F(ColladaTransformsTest, ACubeWhoseAreasPassAFloatsRangeLoads) {
  const std::string cube =
      "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
      "<library_geometries><geometry id=\"c\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"24\">"
      "-1 -1 -1 1 -1 -1 1 1 -1 -1 1 -1 -1 -1 1 1 -1 1 1 1 1 -1 1 1</float_array><technique_common><accessor "
      "source=\"#pa\" count=\"8\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
      "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source><vertices id=\"v\"><input "
      "semantic=\"POSITION\" source=\"#p\"/></vertices><triangles count=\"12\"><input semantic=\"VERTEX\" "
      "source=\"#v\" offset=\"0\"/><p>0 2 1 0 3 2 4 5 6 4 6 7 0 1 5 0 5 4 1 2 6 1 6 5 2 3 7 2 7 6 3 0 4 3 4 7</p>"
      "</triangles></mesh></geometry></library_geometries>\n<library_visual_scenes><visual_scene id=\"s\"><node>"
      "<scale>1e20 1e20 1e20</scale><instance_geometry url=\"#c\"/></node></visual_scene></library_visual_scenes>\n"
      "<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n";
  expectLoadedAlike(testsupport::writeTestFile("cube.dae", cube), 12, Vector3f(-1e20f, -1e20f, -1e20f),
                    Vector3f(1e20f, 1e20f, 1e20f));
  // The rule itself: the area of a right triangle of legs a and b, computed in double.
  const struct {
    float leg;
    bool hasArea;
  } legs[] = {{1e20f, true}, {1.8e19f, true}, {3e38f, true}, {1.6e-19f, true}, {1.5e-19f, false}, {0, false}};
  for (const auto& l : legs) {
    SCOPED_TRACE(l.leg);
    EXPECT_EQ(triangleHasArea(Vector3f(0, 0, 0), Vector3f(l.leg, 0, 0), Vector3f(0, l.leg, 0)), l.hasArea);
  }
}

// A visible triangle beside a geometry whose three points stand at one place (each with
// a material of its own, so the library keeps them apart): the scene shows, so it loads
// whole through File > Import (the library's reader) and File > Append (ours).
TEST_F(ColladaTransformsTest, ASceneOfOneVisibleAndOneDegenerateMeshLoads) {
  expectLoadedAlike(testsupport::dataPath("flat/two-meshes-one-a-point.dae"), 2, Vector3f(0, 0, 0),
                    Vector3f(1, 1, 0.5f));
}

}  // namespace

namespace {

struct Bounds {
  Vector3f low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
  void add(const Vector3f& p) {
    low = Vector3f(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
    high = Vector3f(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
  }
};

// Other writers' documents (3ds Max, Cinema 4D, Blender, instance nodes, inches, centimetres,
// decimal commas): every one our reader reads stands where the library puts it.
TEST_F(ColladaTransformsTest, ThirdPartyDocumentsStandWhereTheLibraryPutsThem) {
  const std::string dir = "/usr/share/assimp/models/Collada";
  if (!std::filesystem::is_directory(dir))
    GTEST_SKIP() << "needs Debian's assimp-testmodels package (" << dir << " is absent)";
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) { return std::tolower(c); });
    if (extension != ".dae") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    std::vector<StagedObject> objects;
    const ReadResult read = readColladaObjects(path.c_str(), objects);
    if (!read) {
      EXPECT_FALSE(reasonOf(read.message).empty()) << read.message;
      continue;
    }
    Bounds ours, library;
    for (const StagedObject& o : objects)
      for (const Vector3f& p : o.vertices) ours.add(p);
    for (const Vector3f& p : libraryPoints(path)) library.add(p);
    const float size = std::max({std::fabs(library.low.x), std::fabs(library.low.y), std::fabs(library.low.z),
                                 std::fabs(library.high.x), std::fabs(library.high.y), std::fabs(library.high.z)});
    for (int k = 0; k < 2; ++k) {
      const Vector3f& a = k ? ours.high : ours.low;
      const Vector3f& b = k ? library.high : library.low;
      EXPECT_NEAR(a.x, b.x, 1e-5f * size);
      EXPECT_NEAR(a.y, b.y, 1e-5f * size);
      EXPECT_NEAR(a.z, b.z, 1e-5f * size);
    }
    ++compared;
  }
  EXPECT_GE(compared, 8) << "too few documents were read to compare";
}

}  // namespace

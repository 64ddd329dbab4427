// The scene-graph import of VRML97 (.wrl, through Coin) and X3D (.x3d, the XML walker):
// shapes in walk order, DEF/USE, faces split at -1 (a missing final -1 still closes a
// face, larger faces are fanned, never is -1 an index), the rules that refuse a scene,
// the open and append tables, and third-party files against Coin's and Assimp's counts.
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "core/palette.h"
#include "core/window_state.h"
#include "formats/append_dispatch.h"
#include "formats/import_commands.h"
#include "formats/read_failure.h"
#include "formats/scene_graph.h"
#include "tests/support/answering_probe.h"
#include "tests/support/fresh_run.h"
#include "tests/support/packed_text.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <FL/Fl.H>
#include <FL/Fl_Progress.H>

#include <Inventor/C/glue/dl.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/nodes/SoSeparator.h>
#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <sys/mman.h>

namespace pt = platform::testing;

namespace {

class SceneGraphTest : public testsupport::ObjectListTest {};

// The same scenes in both encodings: a red square made of two triangles whose point
// list is DEF'd, a shape without material that USEs those points for one quad (fanned),
// and a USE of the first shape.
const char* kVrml = R"(#VRML V2.0 utf8
DEF RED Shape {
  appearance Appearance { material Material { diffuseColor 1 0 0 } }
  geometry IndexedFaceSet {
    coord DEF SQ Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }
    coordIndex [ 0 1 2 -1 0 2 3 ]
  }
}
Transform { translation 5 0 0 children [
  Shape { geometry IndexedFaceSet { coord USE SQ coordIndex [ 0, 1, 2, 3, -1 ] } }
  USE RED
] }
)";

const char* kX3d = R"(<?xml version="1.0" encoding="UTF-8"?>
<X3D profile="Interchange" version="3.0"><Scene>
  <Shape DEF="RED">
    <Appearance><Material diffuseColor="1 0 0"/></Appearance>
    <IndexedFaceSet coordIndex="0 1 2 -1 0 2 3">
      <Coordinate DEF="SQ" point="0 0 0, 1 0 0, 1 1 0, 0 1 0"/>
    </IndexedFaceSet>
  </Shape>
  <Transform translation="5 0 0">
    <Shape><IndexedFaceSet coordIndex="0 1 2 3 -1"><Coordinate USE="SQ"/></IndexedFaceSet></Shape>
    <Shape USE="RED"/>
  </Transform>
</Scene></X3D>
)";

struct Encoding {
  const char* name;
  const char* file;
  const char* text;
};
const Encoding kEncodings[] = {{"VRML97", "scene.wrl", kVrml}, {"X3D", "scene.x3d", kX3d}};

TEST_F(SceneGraphTest, ShapesDefUseAndColoursInBothEncodings) {
  for (const Encoding& e : kEncodings) {
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    const std::string path = testsupport::writeTestFile(e.file, e.text);
    ASSERT_EQ(loadMeshFile(path.c_str(), false), 1) << e.name << ": "
                                                   << (pt::messages().empty() ? "" : pt::messages()[0].text);
    EXPECT_EQ(gObjectCount, 3) << e.name;
    EXPECT_EQ(gVertexCount, 12) << e.name;
    EXPECT_EQ(gTriangleCount, 6) << e.name;
    // The quad of the second shape: (0, 1, 2) and (0, 2, 3) after the first 4 points.
    const int second[] = {4, 5, 6, 4, 6, 7};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(gTriangles[6 + k], second[k]) << e.name;
    // Positions as stored: no transform is applied.
    EXPECT_FLOAT_EQ(gVertices[4].x, 0.0f) << e.name;
    ASSERT_NE(gVertexColors, nullptr);
    EXPECT_FLOAT_EQ(gVertexColors[0].r, 1.0f) << e.name;
    EXPECT_FLOAT_EQ(gVertexColors[0].g, 0.0f) << e.name;
    EXPECT_FLOAT_EQ(gVertexColors[4].r, gObjectPalette[1].r) << e.name << ": no material, palette entry 1";
    EXPECT_FLOAT_EQ(gVertexColors[8].r, 1.0f) << e.name << ": the USE keeps the material";
    EXPECT_TRUE(pt::messages().empty()) << e.name;
  }
}

// One shape's coordIndex and points, in both encodings.
std::string vrmlShape(const std::string& index, const std::string& points) {
  return "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [ " + points +
         " ] } coordIndex [ " + index + " ] } }\n";
}
std::string x3dShape(const std::string& index, const std::string& points) {
  return "<X3D><Scene><Shape><IndexedFaceSet coordIndex=\"" + index + "\"><Coordinate point=\"" + points +
         "\"/></IndexedFaceSet></Shape></Scene></X3D>";
}

TEST_F(SceneGraphTest, FacesAreSplitAtTheirSeparators) {
  const std::string square = "0 0 0, 1 0 0, 1 1 0, 0 1 0, 0.5 2 0";
  struct Case {
    const char* name;
    const char* index;
    std::vector<int> triangles;
  } cases[] = {
      {"triangles without the final -1", "0 1 2 -1 0 2 3", {0, 1, 2, 0, 2, 3}},
      {"a quad then a triangle", "0 1 2 3 -1 2 4 3 -1", {0, 1, 2, 0, 2, 3, 2, 4, 3}},
      {"a pentagon", "0 1 2 4 3 -1", {0, 1, 2, 0, 2, 4, 0, 4, 3}},
      {"faces of two points are skipped", "0 1 -1 -1 0 1 2 -1", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    for (const bool x3d : {false, true}) {
      const std::string text = x3d ? x3dShape(c.index, square) : vrmlShape(c.index, square);
      std::vector<StagedObject> objects;
      const ReadResult read = readSceneGraphObjects(
          testsupport::writeTestFile(x3d ? "f.x3d" : "f.wrl", text).c_str(), objects);
      ASSERT_TRUE(read.ok) << c.name << (x3d ? " (X3D): " : " (VRML): ") << read.message;
      ASSERT_EQ(objects.size(), 1u);
      EXPECT_EQ(objects[0].triangles, c.triangles) << c.name << (x3d ? " (X3D)" : " (VRML)");
    }
  }
}

TEST_F(SceneGraphTest, ScenesThatCannotBeReadAreRefusedAndTheModelStays) {
  const std::string square = "0 0 0, 1 0 0, 1 1 0, 0 1 0";
  struct Case {
    const char* name;
    std::string vrml, x3d;
  } cases[] = {
      // A VRML scene leaves such a Shape out (ShapesOfOtherGeometryAreLeftOutAndNamed).
      {"a Box beside a usable shape", "",
       "<X3D><Scene><Shape><IndexedFaceSet coordIndex='0 1 2'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
       "</IndexedFaceSet></Shape><Transform><Shape><Box/></Shape></Transform></Scene></X3D>"},
      {"a single point", vrmlShape("0 0 0 -1", "1 2 3"), x3dShape("0 0 0 -1", "1 2 3")},
      {"an index past the points", vrmlShape("0 1 7 -1", square), x3dShape("0 1 7 -1", square)},
      {"no face of three points", vrmlShape("0 1 -1", square), x3dShape("0 1 -1", square)},
      {"no Coordinate", "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coordIndex [ 0 1 2 ] } }\n",
       "<X3D><Scene><Shape><IndexedFaceSet coordIndex='0 1 2'/></Shape></Scene></X3D>"},
      {"a shape without geometry", "#VRML V2.0 utf8\nShape { }\n", "<X3D><Scene><Shape/></Scene></X3D>"},
      {"no shape at all", "#VRML V2.0 utf8\nGroup { }\n", "<X3D><Scene/></X3D>"},
      {"cut short", "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0",
       "<X3D><Scene><Shape><IndexedFaceSet coordIndex='0 1 2'>"},
      {"a fraction in coordIndex", vrmlShape("0 1.5 2 -1", square), x3dShape("0 1.5 2 -1", square)},
      {"USE of an unknown name", "#VRML V2.0 utf8\nShape { geometry USE NOTHING }\n",
       "<X3D><Scene><Shape USE='NOTHING'/></Scene></X3D>"},
  };
  for (const Case& c : cases) {
    for (const bool x3d : {false, true}) {
      if ((x3d ? c.x3d : c.vrml).empty()) continue;
      const std::string label = std::string(c.name) + (x3d ? " (X3D)" : " (VRML)");
      testsupport::setUnitCubeModel();
      pt::clearRecords();
      const std::string path = testsupport::writeTestFile(x3d ? "bad.x3d" : "bad.wrl", x3d ? c.x3d : c.vrml);
      const ReadResult read = loadSceneGraphFile(path.c_str());
      EXPECT_FALSE(read.ok) << label;
      EXPECT_FALSE(reasonOf(read.message).empty()) << label << ": " << read.message;
      EXPECT_EQ(gTriangleCount, 12) << label;
      EXPECT_FALSE(readSceneGraphObjectList(path.c_str()).ok) << label;
      // A ".wrl" file the scene graph refuses goes on to the own VRML 2.0 reader, which
      // has rules of its own; ".x3d" has the scene graph only.
      if (!x3d) continue;
      EXPECT_EQ(loadMeshFile(path.c_str(), false), 0) << label;
      EXPECT_FALSE(pt::messages().empty()) << label;
      EXPECT_EQ(gTriangleCount, 12) << label << ": the model stays";
      EXPECT_FALSE(appendMeshFile(path.c_str()).ok) << label;
      EXPECT_EQ(gVertexCount, 8) << label;
    }
  }
}

TEST_F(SceneGraphTest, AppendAddsTheShapes) {
  for (const Encoding& e : kEncodings) {
    testsupport::setUnitCubeModel();
    const std::string path = testsupport::writeTestFile(e.file, e.text);
    const ReadResult read = appendMeshFile(path.c_str());
    ASSERT_TRUE(read.ok) << e.name << ": " << read.message;
    EXPECT_EQ(gVertexCount, 8 + 12) << e.name;
    EXPECT_EQ(gTriangleCount, 12 + 6) << e.name;
    for (int k = 36; k < 3 * gTriangleCount; ++k) EXPECT_GE(gTriangles[k], 8) << e.name;
  }
}

// Parts a scene reuses that its reader does not place are said, with their count, where the
// import shows its note (a warning) and the append its console line; the model is kept as
// the readers build it: an Inventor file's USEd Separator, or USEd Coordinate3 and
// IndexedFaceSet, load one grid; an X3D ProtoInstance is dropped and its declaration's body
// loaded once; X3D Inlines alone leave no Shape, and the refusal counts them.
TEST_F(SceneGraphTest, ReusedPartsThatAreNotPlacedAreCounted) {
  const std::string grid = "Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\n";
  const std::string faces = "IndexedFaceSet { coordIndex [ 0, 1, 2, -1, 0, 2, 3, -1 ] }\n";
  std::string separatorUses = "#Inventor V2.1 ascii\nDEF G Separator {\n" + grid + faces + "}\n";
  std::string partUses = "#Inventor V2.1 ascii\nSeparator {\nDEF C " + grid + "DEF F " + faces + "}\n";
  std::string inlines = "<X3D><Scene>\n";
  for (int i = 0; i < 10000; ++i) {
    separatorUses += "Separator { Translation { translation " + std::to_string(i + 1) + " 0 0 } USE G }\n";
    if (i % 2 == 0)
      partUses += "Separator { Translation { translation " + std::to_string(i + 1) + " 0 0 } USE C USE F }\n";
    inlines += "<Inline url='\"part" + std::to_string(i) + ".x3d\"'/>\n";
  }
  inlines += "</Scene></X3D>\n";
  const std::string proto =
      "<X3D><Scene>\n<ProtoDeclare name='Square'><ProtoBody><Shape><IndexedFaceSet coordIndex='0 1 2 -1 0 2 3'>"
      "<Coordinate point='0 0 0 1 0 0 1 1 0 0 1 0'/></IndexedFaceSet></Shape></ProtoBody></ProtoDeclare>\n"
      "<Transform translation='5 0 0'><ProtoInstance name='Square'/></Transform>\n</Scene></X3D>\n";
  const struct {
    const char* name;
    const char* file;
    std::string text;
    bool loads;  // else refused, the model kept
    const char* said;
  } cases[] = {
      {"a Separator USEd 10,000 times", "separators.iv", separatorUses, true,
       "10,000 USEs were left out: a part the file uses again is loaded once, where its DEF stands."},
      {"a Coordinate3 and an IndexedFaceSet USEd 5,000 times each", "parts.iv", partUses, true,
       "10,000 USEs were left out"},
      {"a ProtoInstance", "proto.x3d", proto, true,
       "1 ProtoInstance was left out: a prototype's body is loaded once, where its ProtoDeclare stands."},
      {"10,000 Inlines", "inlines.x3d", inlines, false,
       "The scene holds no Shape. 10,000 Inlines were left out: the files they name are not read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testsupport::writeTestFile(c.file, c.text);
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    EXPECT_EQ(loadMeshFile(path.c_str(), false), c.loads ? 1 : 0);
    ASSERT_EQ(pt::messages().size(), 1u);
    EXPECT_EQ(pt::messages()[0].caption, c.loads ? "Warning" : "Error");
    EXPECT_NE(pt::messages()[0].text.find(c.said), std::string::npos) << pt::messages()[0].text;
    // One square, as the reader builds it; or the cube kept.
    EXPECT_EQ(gVertexCount, c.loads ? 4 : 8);
    EXPECT_EQ(gTriangleCount, c.loads ? 2 : 12);
    testsupport::setUnitCubeModel();
    ::testing::internal::CaptureStdout();
    const ReadResult appended = appendMeshFile(path.c_str());
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(appended.ok, c.loads) << appended.message;
    EXPECT_NE((c.loads ? console : appended.message).find(c.said), std::string::npos) << console;
    EXPECT_EQ(gVertexCount, c.loads ? 8 + 4 : 8);
  }
}

// File > Import of the scene at `path` over the unit cube: it loads (`loads`) with
// `objects`, `points` and `triangles`, or is refused and the cube stays; `said` is in its
// one box (the note, a warning, or the refusal), and no box shows when it is empty. File >
// Append then adds the same objects after the cube's, `said` in its console line, or gives
// the same refusal.
void expectImportAndAppend(const std::string& path, bool loads, int objects, int points, int triangles,
                           const std::string& said) {
  testsupport::setUnitCubeModel();
  pt::clearRecords();
  EXPECT_EQ(loadMeshFile(path.c_str(), false), loads ? 1 : 0);
  if (!said.empty()) {
    ASSERT_EQ(pt::messages().size(), 1u);
    EXPECT_EQ(pt::messages()[0].caption, loads ? "Warning" : "Error");
    EXPECT_NE(pt::messages()[0].text.find(said), std::string::npos) << pt::messages()[0].text;
  } else {
    EXPECT_TRUE(pt::messages().empty()) << pt::messages()[0].text;
  }
  EXPECT_EQ(gObjectCount, loads ? objects : 0);
  EXPECT_EQ(gVertexCount, loads ? points : 8);
  EXPECT_EQ(gTriangleCount, loads ? triangles : 12);
  testsupport::setUnitCubeModel();
  ::testing::internal::CaptureStdout();
  const ReadResult appended = appendMeshFile(path.c_str());
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(appended.ok, loads) << appended.message;
  if (!said.empty()) {
    EXPECT_NE((loads ? console : appended.message).find(said), std::string::npos) << console;
  }
  EXPECT_EQ(gVertexCount, 8 + (loads ? points : 0));
  EXPECT_EQ(gTriangleCount, 12 + (loads ? triangles : 0));
}

// A VRML 2.0 Inline stands for the scene of the local file it names, read from beside the
// file that names it as the parser reads it (measured before the parse): a triangle beside
// an Inline of a square loads both, in File > Import and File > Append, without a note; an
// Inline of a compressed file loads its text's square; 100 Inlines of the square, each
// moved, load 100 squares. An Inline whose file cannot be found is named in the note with
// the count, and a file of 100 such Inlines alone is refused with them counted, at once and
// by every reader of its row. Where the scene-graph reader refuses the file (a Shape without
// geometry), the VRML 2.0 scanner after it (an object for each Shape, that one empty) names
// the Inlines it does not read.
TEST_F(SceneGraphTest, VrmlInlinesArePlacedOrNamed) {
  const std::string header = "#VRML V2.0 utf8\n";
  const std::string triangle =
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] "
      "} }\n";
  const std::string square =
      header +
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] } coordIndex [ 0 1 "
      "2 -1 0 2 3 -1 ] } }\n";
  testsupport::writeTestFile("square.wrl", square);
  testsupport::writeTestFile("packed-square.wrl", testsupport::gzipped(square));
  std::string hundredSquares = header, hundredMissing = header;
  for (int i = 0; i < 100; ++i) {
    hundredSquares +=
        "Transform { translation 0 0 " + std::to_string(i) + " children Inline { url \"square.wrl\" } }\n";
    hundredMissing += "Inline { url \"missing" + std::to_string(i) + ".wrl\" }\n";
  }
  const struct {
    const char* name;
    std::string text;
    bool loads;  // else refused, the model kept
    int objects, points, triangles;
    const char* said;  // the note (a warning box) or the refusal; empty: no box at all
  } cases[] = {
      {"an Inline beside a triangle", header + triangle + "Inline { url \"square.wrl\" }\n", true, 2, 7, 3, ""},
      {"an Inline of a gzip-compressed file",
       header + "Group { children [ Inline { url [ \"packed-square.wrl\" ] } ] }\n", true, 1, 4, 2, ""},
      {"100 Inlines of one file", hundredSquares, true, 100, 400, 200, ""},
      {"an Inline of a missing file beside a triangle", header + triangle + "Inline { url \"missing.wrl\" }\n", true,
       1, 3, 1, "1 Inline was left out: the file it names cannot be found."},
      {"100 Inlines of missing files alone", hundredMissing, false, 0, 0, 0,
       "The scene holds no Shape. 100 Inlines were left out: the files they name cannot be found."},
      {"a Shape without geometry beside a triangle and an Inline: the scanner's reading",
       header + triangle + "Shape { }\nInline { url \"square.wrl\" }\n", true, 2, 3, 1,
       "1 Inline was left out: the file it names is not read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectImportAndAppend(testsupport::writeTestFile("inlines.wrl", c.text), c.loads, c.objects, c.points,
                          c.triangles, c.said);
  }
}

// A Shape whose geometry, or whose face set's Coordinate, is a node of another kind (a USE
// of a Color as the points, of a Coordinate or a Shape as the geometry, an X3D USE element
// written as another kind than the node it names) is left out with a note that names the
// node, its kind and the part it stands for, and the rest of the scene loads, in File >
// Import and File > Append; a scene left without a Shape is refused with the note, by every
// reader of its row. The VRML 2.0 scanner, which reads the file where the scene graph
// cannot (a Shape without geometry), says the same. Reuse of the right kind (a face set, a Coordinate, a
// PROTO's node as a geometry) is placed without a note.
TEST_F(SceneGraphTest, NodesOfAnotherKindLeaveTheirShapeOut) {
  const std::string header = "#VRML V2.0 utf8\n";
  const std::string triangle =
      "Shape { geometry IndexedFaceSet { coord DEF C Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } "
      "coordIndex [ 0 1 2 -1 ] } }\n";
  const std::string color = "DEF X Color { color [ 1 0 0, 0 1 0, 0 0 1 ] }\n";
  const std::string coordUseX = "Shape { geometry IndexedFaceSet { coord USE X coordIndex [ 0 1 2 -1 ] } }\n";
  const std::string proto =
      "PROTO Tri [ ] { IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] } "
      "}\n";
  const std::string protoUses = "Shape { geometry DEF G Tri { } }\nShape { geometry USE G }\n";
  const std::string x3dTriangle =
      "<X3D><Scene>\n<Shape DEF='S'><IndexedFaceSet DEF='F' coordIndex='0 1 2 -1'>"
      "<Coordinate DEF='C' point='0 0 0 1 0 0 0 1 0'/><Color DEF='K' color='1 0 0 0 1 0 0 0 1'/>"
      "</IndexedFaceSet></Shape>\n";
  const std::string x3dEnd = "</Scene></X3D>\n";
  const std::string ofAColor = "1 Shape was left out: it uses \"X\", a Color node, where a Coordinate belongs.";
  const struct {
    const char* name;
    const char* file;
    std::string text;
    bool loads;  // else refused, the model kept
    int objects, points, triangles;
    std::string said;  // the note (a warning box) or the refusal; empty: no box at all
  } cases[] = {
      {"a coord USE of a Color", "scene.wrl", header + triangle + color + coordUseX, true, 1, 3, 1, ofAColor},
      {"a geometry USE of a Coordinate", "scene.wrl", header + triangle + "Shape { geometry USE C }\n", true, 1, 3, 1,
       "1 Shape was left out: it uses \"C\", a Coordinate node, where a geometry belongs."},
      {"a geometry USE of a Shape", "scene.wrl", header + "DEF S " + triangle + "Shape { geometry USE S }\n", true, 1,
       3, 1, "1 Shape was left out: it uses \"S\", a Shape node, where a geometry belongs."},
      {"two Shapes of a Color's points", "scene.wrl", header + triangle + color + coordUseX + coordUseX, true, 1, 3,
       1,
       "2 Shapes were left out: each uses a node of another kind where its geometry or its Coordinate belongs (the "
       "first uses \"X\", a Color node, where a Coordinate belongs)."},
      {"a coord USE of a Color alone", "scene.wrl", header + color + coordUseX, false, 0, 0, 0,
       "The scene holds no Shape. " + ofAColor},
      {"the scanner's reading: a Shape without geometry beside them", "scene.wrl",
       header + triangle + color + coordUseX + "Shape { }\n", true, 2, 3, 1, ofAColor},
      {"a geometry USE of a face set and a coord USE of a Coordinate", "scene.wrl",
       header + "Shape { geometry DEF F IndexedFaceSet { coord DEF C Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } "
                "coordIndex [ 0 1 2 -1 ] } }\nShape { geometry USE F }\n"
                "Shape { geometry IndexedFaceSet { coord USE C coordIndex [ 0 2 1 -1 ] } }\n",
       true, 3, 9, 3, ""},
      {"a PROTO's face set as a geometry, DEF'd and USEd", "scene.wrl", header + proto + triangle + protoUses, true,
       3, 9, 3, ""},
      {"the scanner's reading of that: a Shape without geometry beside it", "scene.wrl",
       header + proto + triangle + protoUses + "Shape { }\n", true, 4, 3, 1, ""},
      {"an X3D <Color USE> of a Coordinate", "scene.x3d",
       x3dTriangle + "<Shape><IndexedFaceSet coordIndex='0 1 2 -1'>\n<Color USE='C'/></IndexedFaceSet></Shape>" +
           x3dEnd,
       true, 1, 3, 1,
       "1 Shape was left out: it uses \"C\", a Coordinate node, where a Color belongs (the USE on line 4)."},
      {"an X3D <Coordinate USE> of a Color", "scene.x3d",
       x3dTriangle + "<Shape><IndexedFaceSet coordIndex='0 1 2 -1'>\n<Coordinate USE='K'/></IndexedFaceSet></Shape>" +
           x3dEnd,
       true, 1, 3, 1,
       "1 Shape was left out: it uses \"K\", a Color node, where a Coordinate belongs (the USE on line 4)."},
      {"an X3D <IndexedFaceSet USE> of a Coordinate", "scene.x3d",
       x3dTriangle + "<Shape>\n<IndexedFaceSet USE='C'/></Shape>" + x3dEnd, true, 1, 3, 1,
       "1 Shape was left out: it uses \"C\", a Coordinate node, where an IndexedFaceSet belongs (the USE on line "
       "4)."},
      {"an X3D USE of a face set and of a Coordinate", "scene.x3d",
       x3dTriangle +
           "<Shape><IndexedFaceSet USE='F'/></Shape><Shape><IndexedFaceSet coordIndex='0 2 1'>"
           "<Coordinate USE='C'/></IndexedFaceSet></Shape>" +
           x3dEnd,
       true, 3, 9, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectImportAndAppend(testsupport::writeTestFile(c.file, c.text), c.loads, c.objects, c.points, c.triangles,
                          c.said);
  }
}

// A note names a node as the file wrote it, never as the parser's stand-in for it: an
// ImageTexture (read without its file) is an ImageTexture, in the file and in a PROTO
// body's copy, and a MovieTexture a MovieTexture. The instance of an EXTERNPROTO that was
// left out makes nothing, and its Shape goes without a note of its own: the EXTERNPROTO's
// note says why, whether the instance stands as a geometry or as a Coordinate, in the file
// or in a PROTO body. A Group the file writes as a geometry is still named.
TEST_F(SceneGraphTest, NotesNameTheNodesTheFileWrote) {
  const std::string header = "#VRML V2.0 utf8\n";
  const std::string triangle =
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] "
      "} }\n";
  const std::string external = "EXTERNPROTO Ext [ field SFFloat size ] \"missing.wrl\"\n";
  const std::string externLeftOut = "1 EXTERNPROTO was left out: the file it names cannot be found.";
  const struct {
    const char* name;
    std::string text;
    std::string said;
  } cases[] = {
      {"an ImageTexture as a geometry",
       header + triangle + "Shape { geometry DEF T ImageTexture { url \"t.png\" } }\n",
       "1 Shape was left out: it uses \"T\", an ImageTexture node, where a geometry belongs."},
      {"an ImageTexture of a PROTO's body as a geometry",
       header + "PROTO Tex [ ] { ImageTexture { url \"t.png\" } }\n" + triangle + "Shape { geometry Tex { } }\n",
       "1 Shape was left out: it uses an ImageTexture node where a geometry belongs."},
      {"a MovieTexture as a geometry", header + triangle + "Shape { geometry MovieTexture { url \"m.mpg\" } }\n",
       "1 Shape was left out: it uses a MovieTexture node where a geometry belongs."},
      {"an EXTERNPROTO left out as a geometry", header + external + triangle + "Shape { geometry Ext { } }\n",
       externLeftOut},
      {"an EXTERNPROTO left out as a Coordinate",
       header + external + triangle + "Shape { geometry IndexedFaceSet { coord Ext { } coordIndex [ 0 1 2 ] } }\n",
       externLeftOut},
      {"an EXTERNPROTO left out in a PROTO's body",
       header + external + "PROTO W [ ] { Shape { geometry Ext { size 2 } } }\n" + triangle + "W { }\nW { }\n",
       externLeftOut},
      {"a Group as a geometry", header + triangle + "Shape { geometry Group { } }\n",
       "1 Shape was left out: it uses a Group node where a geometry belongs."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testsupport::writeTestFile("scene.wrl", c.text);
    std::vector<StagedObject> objects;
    const ReadResult read = readSceneGraphObjects(path.c_str(), objects);
    ASSERT_TRUE(read.ok) << read.message;
    EXPECT_EQ(read.note, c.said);
    EXPECT_EQ(objects.size(), 1u);
  }
}

// Only face sets are read: a VRML Shape whose geometry is a Box, Sphere, ElevationGrid,
// IndexedLineSet or PointSet (written in the file, in a PROTO's body or in an Inline's file)
// is left out, the note naming it and its kind (its DEF name when it has one; many counted
// by kind, a Shape used twice once), and the face sets beside it load, in File > Import and
// File > Append. A scene of such Shapes alone is refused, naming them, by every reader of
// its row.
TEST_F(SceneGraphTest, ShapesOfOtherGeometryAreLeftOutAndNamed) {
  const std::string header = "#VRML V2.0 utf8\n";
  const std::string triangle =
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] "
      "} }\n";
  const std::string why = ", not an IndexedFaceSet (only face sets are read).";
  const struct {
    const char* kind;
    const char* node;
  } kinds[] = {
      {"Box", "Box { }"},
      {"Sphere", "Sphere { }"},
      {"ElevationGrid", "ElevationGrid { xDimension 2 zDimension 2 height [ 0 0 0 0 ] }"},
      {"IndexedLineSet", "IndexedLineSet { coord Coordinate { point [ 0 0 0, 1 0 0 ] } coordIndex [ 0 1 ] }"},
      {"PointSet", "PointSet { coord Coordinate { point [ 0 0 0 ] } }"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    const std::string article = k.kind[0] == 'E' || k.kind[0] == 'I' ? "an " : "a ";
    expectImportAndAppend(testsupport::writeTestFile(
                              "beside.wrl", header + triangle + "Shape { geometry " + k.node + " }\n" + triangle),
                          true, 2, 6, 2, "1 Shape was left out: its geometry is " + article + k.kind + " node" + why);
  }
  testsupport::writeTestFile("ball.wrl", header + triangle + "Shape { geometry Sphere { } }\n");
  const struct {
    const char* name;
    std::string text;
    bool loads;  // else refused, the model kept
    int objects;
    std::string said;
  } cases[] = {
      {"a named Shape", header + triangle + "DEF Ball Shape { geometry Sphere { } }\n", true, 1,
       "1 Shape was left out: the geometry of \"Ball\" is a Sphere node" + why},
      {"in a PROTO's body",
       header + "PROTO Cube [ ] { Shape { geometry Box { } } }\n" + triangle + "Cube { }\nCube { }\n", true, 1,
       "2 Shapes were left out: their geometry is not an IndexedFaceSet (only face sets are read): 2 Box nodes."},
      {"in an Inline's file", header + triangle + "Inline { url \"ball.wrl\" }\n", true, 2,
       "1 Shape was left out: its geometry is a Sphere node" + why},
      {"many, of two kinds, one used twice",
       header + "DEF B Shape { geometry Box { } }\n" + triangle +
           "Shape { geometry Box { } }\nShape { geometry Cone { } }\nUSE B\n",
       true, 1,
       "3 Shapes were left out: their geometry is not an IndexedFaceSet (only face sets are read): 2 Box nodes and "
       "1 Cone node."},
      {"such Shapes alone", header + "Shape { geometry Box { } }\nShape { geometry PointSet { } }\n", false, 0,
       "The scene holds no Shape. 2 Shapes were left out: their geometry is not an IndexedFaceSet (only face sets "
       "are read): 1 Box node and 1 PointSet node."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectImportAndAppend(testsupport::writeTestFile("scene.wrl", c.text), c.loads, c.objects, 3 * c.objects,
                          c.objects, c.said);
  }
}

// Loads the file while `setHook` has a hook on the reading's thread wait for the window's
// timer: the reading runs off the command's thread, the window's events are handled
// meanwhile, and the scene loads with no box.
void expectLoadedWhileTheWindowAnswers(const std::string& path, void (*setHook)(std::function<void()>), int objects,
                                       int triangles) {
  testsupport::AnsweringProbe probe;
  setHook([&] { probe.onWorker(); });
  testsupport::setUnitCubeModel();
  pt::clearRecords();
  const int loaded = loadMeshFile(path.c_str(), false);
  setHook(nullptr);
  EXPECT_TRUE(probe.ranOffTheCommandsThread());
  EXPECT_TRUE(probe.sawTheTimer()) << "no event was handled while the scene was read";
  ASSERT_EQ(loaded, 1) << (pt::messages().empty() ? "" : pt::messages()[0].text);
  EXPECT_TRUE(pt::messages().empty()) << pt::messages()[0].text;
  EXPECT_EQ(gObjectCount, objects);
  EXPECT_EQ(gTriangleCount, triangles);
}

// An X3D file is read beside the window: the reading runs on a thread of its own while the
// command's thread handles the toolkit's events (a timer the window's loop runs fires
// before the reading begins: the reading waits for it, with a deadline), and its shapes
// load as on the command's thread.
TEST_F(SceneGraphTest, TheWindowAnswersWhileAnX3dSceneIsRead) {
  expectLoadedWhileTheWindowAnswers(testsupport::writeTestFile("scene.x3d", kX3d),
                                    &scene_graph_testing::setX3dWorkerHook, 3, 6);
}

// A VRML file's checks and measure, which read its Inlines' files, run beside the window
// in the same way, a compressed Inline unpacked on that thread too.
TEST_F(SceneGraphTest, TheWindowAnswersWhileAVrmlSceneIsMeasured) {
  const std::string square =
      "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] } "
      "coordIndex [ 0 1 2 -1 0 2 3 -1 ] } }\n";
  testsupport::writeTestFile("plain.wrl", square);
  testsupport::writeTestFile("packed.wrl", testsupport::gzipped(square));
  const std::string path = testsupport::writeTestFile(
      "scene.wrl",
      "#VRML V2.0 utf8\nInline { url \"plain.wrl\" } Transform { translation 2 0 0 children Inline { "
      "url \"packed.wrl\" } }\n");
  expectLoadedWhileTheWindowAnswers(path, &scene_graph_testing::setVrmlMeasureHook, 2, 4);
}

// Every library Coin opens in this program passes here, its search for a plug-in of an
// unknown node type included (Coin searches where it is linked at start, as in this program
// and the sanitizer build): the opens whose names hold "Kproto" (the PROTO names of the
// scenes below) are counted in a page the parse child shares with the test.
std::atomic<int>* gProtoLibraryOpens = nullptr;

}  // namespace

extern "C" cc_libhandle cc_dl_open(const char* filename) {
  using Open = cc_libhandle (*)(const char*);
  static const Open coinOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "cc_dl_open"));
  if (gProtoLibraryOpens && filename && std::strstr(filename, "Kproto")) ++*gProtoLibraryOpens;
  return coinOpen ? coinOpen(filename) : nullptr;
}

namespace {

// A PROTO's name is no type the parser knows: it never searches the disk for a library of
// that name, whether the PROTO is instanced in the file, copied through a chain of PROTOs
// that pass a field down with IS, instanced under many names, or written in an Inline's or
// an EXTERNPROTO's file; each scene is placed whole. Run afresh: the parser reads its switch
// once in a process, and another test may have used it in this one.
TEST_F(SceneGraphTest, ProtoNamesAreNotSearchedForAsLibraries) {
  KELMAR_RUN_THIS_TEST_AFRESH();
  void* page = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  gProtoLibraryOpens = new (page) std::atomic<int>(0);
  const std::string header = "#VRML V2.0 utf8\n";
  const std::string triangle =
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] "
      "} }";
  const int kCount = 60;
  std::string chain = header + "PROTO Kproto0 [ field SFVec3f t 0 0 0 ] { Transform { translation IS t children " +
                      triangle + " } }\n";
  for (int k = 1; k < kCount; ++k)
    chain += "PROTO Kproto" + std::to_string(k) + " [ field SFVec3f t 0 0 0 ] { Kproto" + std::to_string(k - 1) +
             " { t IS t } }\n";
  chain += "Kproto" + std::to_string(kCount - 1) + " { t 1 2 3 }\n";
  std::string names = header, instances;
  for (int k = 0; k < kCount; ++k) {
    names += "PROTO Kproto" + std::to_string(k) + " [ ] { " + triangle + " }\n";
    instances += "Kproto" + std::to_string(k) + " { }\n";
  }
  testsupport::writeTestFile("library.wrl", names);
  testsupport::writeTestFile("placed.wrl", names + instances);
  const struct {
    const char* name;
    std::string text;
    int objects;
  } cases[] = {
      {"a chain of PROTOs through IS", chain, 1},
      {"PROTOs of many names", names + instances, kCount},
      {"PROTOs in an Inline's file", header + "Inline { url \"placed.wrl\" }\n", kCount},
      {"EXTERNPROTOs", header + "EXTERNPROTO Kproto7 [ ] \"library.wrl#Kproto7\"\nKproto7 { }\nKproto7 { }\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *gProtoLibraryOpens = 0;
    expectImportAndAppend(testsupport::writeTestFile("protos.wrl", c.text), true, c.objects, 3 * c.objects, c.objects,
                          "");
    EXPECT_EQ(gProtoLibraryOpens->load(), 0) << "libraries the parser looked for under PROTO names";
  }
  gProtoLibraryOpens = nullptr;
  ::munmap(page, sizeof(std::atomic<int>));
}

// Coin's own count of a VRML97 file: the triangles it makes of every face set and the
// points of their Coordinate nodes, shape by shape.
struct CoinCounts {
  long long triangles = 0;
};
void countTriangle(void* data, SoCallbackAction*, const SoPrimitiveVertex*, const SoPrimitiveVertex*,
                   const SoPrimitiveVertex*) {
  ++static_cast<CoinCounts*>(data)->triangles;
}
bool coinCounts(const std::string& path, CoinCounts& out) {
  SoDB::init();
  SoInput input;
  if (!input.openFile(path.c_str(), TRUE)) return false;
  SoSeparator* root = SoDB::readAll(&input);
  if (!root) return false;
  root->ref();
  out = CoinCounts();
  SoCallbackAction action;
  action.addTriangleCallback(SoNode::getClassTypeId(), countTriangle, &out);
  action.apply(root);
  root->unref();
  return true;
}

TEST_F(SceneGraphTest, OurScenesMatchCoinAndAssimp) {
  for (const Encoding& e : kEncodings) {
    const std::string path = testsupport::writeTestFile(e.file, e.text);
    std::vector<StagedObject> objects;
    ASSERT_TRUE(readSceneGraphObjects(path.c_str(), objects).ok) << e.name;
    long long triangles = 0;
    for (const StagedObject& o : objects) triangles += o.triangleCount();
    if (std::string(e.name) == "VRML97") {
      CoinCounts coin;
      ASSERT_TRUE(coinCounts(path, coin));
      EXPECT_EQ(triangles, coin.triangles);
    } else {
      const aiScene* scene = aiImportFile(path.c_str(), aiProcess_Triangulate);
      ASSERT_NE(scene, nullptr) << aiGetErrorString();
      long long peer = 0;
      for (unsigned m = 0; m < scene->mNumMeshes; ++m) peer += scene->mMeshes[m]->mNumFaces;
      aiReleaseImport(scene);
      EXPECT_EQ(triangles, peer);
    }
  }
}

TEST_F(SceneGraphTest, ThirdPartyScenes) {
  const std::string dir = "/usr/share/assimp/models/";
  if (!std::filesystem::exists(dir + "WRL/Wuson.wrl"))
    GTEST_SKIP() << "needs Debian's assimp-testmodels package (" << dir << " is absent)";
  // A VRML97 file written by another tool opens with Coin's triangle count.
  testsupport::setUnitCubeModel();
  pt::clearRecords();
  ASSERT_EQ(loadMeshFile((dir + "WRL/Wuson.wrl").c_str(), false), 1)
      << (pt::messages().empty() ? "" : pt::messages()[0].text);
  CoinCounts coin;
  ASSERT_TRUE(coinCounts(dir + "WRL/Wuson.wrl", coin));
  EXPECT_EQ(gTriangleCount, coin.triangles);
  EXPECT_GT(gObjectCount, 0);
  // These X3D scenes draw with Sphere, Text and Extrusion nodes: refused, model kept.
  for (const char* name : {"X3D/HelloX3dTrademark.x3d", "X3D/ComputerKeyboard.x3d"}) {
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    EXPECT_EQ(loadMeshFile((dir + name).c_str(), false), 0) << name;
    ASSERT_FALSE(pt::messages().empty()) << name;
    EXPECT_NE(pt::messages()[0].text.find("IndexedFaceSet"), std::string::npos) << pt::messages()[0].text;
    EXPECT_EQ(gTriangleCount, 12) << name;
  }
}

}  // namespace

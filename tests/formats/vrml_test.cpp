// VRML 1.0, Inventor and VRML 2.0: the word scanners (separators, comments, braces,
// polygons, USE), colours per Shape, damaged files, the three writers' text, reading our
// exports back here and in Coin3D, and the open and append rows.
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "core/services.h"
#include "formats/import_commands.h"
#include "formats/append_dispatch.h"
#include "formats/vrml.h"
#include "tests/support/test_support.h"
#include "core/palette.h"

#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

#ifdef KELMAR_HAVE_COIN
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#endif

using testsupport::ModelTest;
namespace pt = platform::testing;

namespace {

// Builds small VRML and Inventor texts from shared headers, points and shape templates, writes
// them to test files and checks what the readers make of them. The scanner tests look at the
// staged objects, before anything is installed. The load and append tests go through the program's
// own entry points and look at the global model, which they share, so tests that expect the old
// model to stay first set a known cube. The writers are checked by their text and then by reading
// their files back, also with Coin3D where it is built in.
class VrmlTest : public testsupport::ObjectListTest {
 protected:
  // The dialect is handed to the reader by the caller; the file is named in.wrl for each dialect
  // and written anew on each call.
  static ReadResult read(const std::string& text, VrmlDialect dialect, std::vector<StagedObject>& objects) {
    return readVrmlObjects(testsupport::writeTestFile("in.wrl", text).c_str(), dialect, objects);
  }
};

// These are plain char pointers: one can be added to a std::string, but before a literal it must
// be wrapped in std::string first, as the tables below do.
const char* kVrml1Head = "#VRML V1.0 ascii\n";
const char* kVrml2Head = "#VRML V2.0 utf8\n";
// The corners of a unit square, numbered 0 to 3, so 4 is the first index out of range. Commas
// stand between the points and blanks inside them.
const char* kSquarePoints = "point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ]";

// The points and the face set are siblings in one Separator. The index text goes in unchecked, so
// a test can pass a damaged list, and it counts from 0 in each object because each brings its own
// four points.
std::string vrml1Object(const std::string& coordIndex) {
  return std::string("Separator {\n Coordinate3 { ") + kSquarePoints + " }\n IndexedFaceSet { coordIndex [ " +
         coordIndex + " ] }\n}\n";
}

std::string vrml2Shape(const std::string& inside) { return "Shape {\n" + inside + "\n}\n"; }

// In VRML 2.0 the points sit inside the face set. The result is only the geometry field, so a
// caller can put an appearance before it and wrap both in a Shape.
std::string vrml2Geometry(const std::string& coordIndex) {
  return std::string("geometry IndexedFaceSet { coord Coordinate { ") + kSquarePoints + " } coordIndex [ " +
         coordIndex + " ] }";
}

// Polygons that are not triangles are dropped, not split: 0, 1, 2, 3 gives nothing and only 1, 2,
// 3 after it remains. A last face counts even when the list ends without its -1.
TEST_F(VrmlTest, Vrml1IndexSeparatorsAndPolygons) {
  struct Case {
    const char* name;
    const char* coordIndex;
    std::vector<int> triangles;
  } cases[] = {
      {"commas", "0, 1, 2, -1, 0, 2, 3, -1", {0, 1, 2, 0, 2, 3}},
      {"blanks", "0 1 2 -1", {0, 1, 2}},
      {"no spaces", "0,1,2,-1,0,2,3,-1", {0, 1, 2, 0, 2, 3}},
      {"quad dropped", "0, 1, 2, 3, -1, 1, 2, 3, -1", {1, 2, 3}},
      {"last face without -1", "0, 1, 2, -1, 0, 2, 3", {0, 1, 2, 0, 2, 3}},
      {"index past the points dropped", "0, 1, 7, -1, 0, 2, 3, -1", {0, 2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<StagedObject> objects;
    ASSERT_TRUE(read(kVrml1Head + vrml1Object(c.coordIndex), VrmlDialect::Vrml1, objects).ok) << c.name;
    ASSERT_EQ(objects.size(), 1u) << c.name;
    // The four points stay even where the triangles use three of them, so the indices expected
    // below are those of the file.
    EXPECT_EQ(objects[0].vertices.size(), 4u) << c.name;
    EXPECT_EQ(objects[0].triangles, c.triangles) << c.name;
  }
}

TEST_F(VrmlTest, Vrml1ObjectsAndInventorHeader) {
  const std::string body = vrml1Object("0, 1, 2, -1") + vrml1Object("0, 2, 3, -1, 1, 2, 3, -1");
  ASSERT_TRUE(loadVrmlFile(testsupport::writeTestFile("two.wrl", kVrml1Head + body).c_str(), false, true, false).ok);
  EXPECT_EQ(gObjectCount, 2);
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 3);
  // Entry 3 is the first corner of the second triangle: index 0 of the second object plus the 4
  // points of the first.
  EXPECT_EQ(gTriangles[3], 4);  // the second object's points follow the first's
  ASSERT_NE(gVertexColors, nullptr);
  // Vertex 4 is the first point of the second object. The text names no colour, so the object
  // takes the palette entry of its own number, 1.
  EXPECT_FLOAT_EQ(gVertexColors[4].r, gObjectPalette[1].r);

  // The same body under the Inventor header, through the open table.
  ASSERT_EQ(loadMeshFile(testsupport::writeTestFile("two.iv", "#Inventor V2.1 ascii\n" + body).c_str(), false), 1);
  // Still 3 and not 6: opening replaces the model loaded just before.
  EXPECT_EQ(gTriangleCount, 3);
}

TEST_F(VrmlTest, Vrml2CommentsBracesAndColours) {
  // The first Shape has a DEF name before it and no blank before its brace, both of which a
  // scanner looking for whole words must get past. The second gives no colour and separates its
  // indices by blanks alone.
  const std::string text = std::string(kVrml2Head) +
                           "# a Shape in a comment is no shape\n"
                           "Transform { children [\n"
                           "DEF first Shape{ appearance Appearance { material Material { diffuseColor 1 0 0 } }\n" +
                           vrml2Geometry("0, 1, 2, -1, 0, 2, 3, -1") + "}\n" +
                           vrml2Shape(vrml2Geometry("0 1 2 -1")) + "] }\n";
  ASSERT_TRUE(loadVrmlFile(testsupport::writeTestFile("c.wrl", text).c_str(), false, false, true).ok);
  // Counting the word in the comment line as well would give 3.
  ASSERT_EQ(gObjectCount, 2);
  EXPECT_EQ(gTriangleCount, 3);
  EXPECT_FLOAT_EQ(gVertexColors[0].r, 1.0f);
  EXPECT_FLOAT_EQ(gVertexColors[0].g, 0.0f);
  // The first Shape takes vertices 0 to 3, so vertex 4 opens the second, which falls back to
  // palette entry 1.
  EXPECT_FLOAT_EQ(gVertexColors[4].r, gObjectPalette[1].r);
  EXPECT_FLOAT_EQ(gVertexColors[4].b, gObjectPalette[1].b);
}

TEST_F(VrmlTest, Vrml2CoordinateReuse) {
  // The second Shape uses the first one's points; the third names a set never defined.
  // Each of the two keeps the points of the set its triangle uses.
  const std::string text =
      std::string(kVrml2Head) +
      vrml2Shape(std::string("geometry IndexedFaceSet { coord DEF pts Coordinate { ") + kSquarePoints +
                 " } coordIndex [ 0, 1, 2, -1 ] }") +
      vrml2Shape("geometry IndexedFaceSet { coord USE pts coordIndex [ 0, 2, 3, -1 ] }") +
      vrml2Shape("geometry IndexedFaceSet { coord USE nowhere coordIndex [ 0, 1, 2, -1, 1, 2, 3, -1 ] }");
  std::vector<StagedObject> objects;
  const ReadResult result = read(text, VrmlDialect::Vrml2, objects);
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(objects.size(), 3u);
  // The set has four points, but this Shape's only triangle uses 0, 1 and 2, so point 3 is not
  // kept.
  ASSERT_EQ(objects[0].vertices.size(), 3u);
  EXPECT_EQ(objects[0].triangles, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(objects[1].vertices.size(), 3u);
  // The file says 0, 2, 3. With point 1 gone, the kept points are renumbered 0, 1, 2 and the
  // triangle with them; the two coordinates below prove that the right points were kept.
  EXPECT_EQ(objects[1].triangles, (std::vector<int>{0, 1, 2}));
  EXPECT_FLOAT_EQ(objects[1].vertices[1].y, 1.0f) << "point 2 of the set, (1, 1, 0)";
  EXPECT_FLOAT_EQ(objects[1].vertices[2].x, 0.0f) << "point 3 of the set, (0, 1, 0)";
  // A Shape whose set is unknown still counts as an object, but both its triangles go.
  EXPECT_TRUE(objects[2].triangles.empty());
  EXPECT_NE(result.note.find('2'), std::string::npos);  // two triangles were left out

  // Installed, no triangle points past the model.
  ASSERT_TRUE(loadVrmlFile(testsupport::writeTestFile("use.wrl", text).c_str(), false, false, true).ok);
  EXPECT_EQ(gTriangleCount, 2);
  // Three corners a triangle, each an index into the whole model's vertices, so this checks the
  // shift from object to model numbering too.
  for (int i = 0; i < 3 * gTriangleCount; ++i) EXPECT_LT(gTriangles[i], gVertexCount);
}

// A VRML 2.0 index past the points leaves out its triangle with the note, however large:
// one beyond the int range (which the scene-graph parser would read as another index,
// wrapped round: 4,294,967,298 as 2) as one just past the list, by the VRML 2.0 scanner
// and by File > Import's row.
TEST_F(VrmlTest, Vrml2IndicesPastThePointsAreLeftOutWithTheNote) {
  // The scanner's note must equal this text; the box shown by the import need only contain it.
  const char* note = "1 triangle(s) referring to points that their shape does not have were left out.";
  // The values step over the limits in turn: just past the four points, the largest int, one more,
  // beyond int on both sides, and a number too long for 64 bits. 4294967298 is the telling one,
  // since wrapped to 2 it would make a valid triangle 0, 1, 2.
  for (const char* index : {"7", "2147483647", "2147483648", "3000000000", "4294967298", "-3000000000",
                            "99999999999999999999"}) {
    SCOPED_TRACE(index);
    // The bad index spoils the first triangle only. The second is good, so the file still loads
    // and the loss shows as a note, not as a failure.
    const std::string text =
        std::string(kVrml2Head) + vrml2Shape(vrml2Geometry("0 1 " + std::string(index) + " -1 0 2 3 -1"));
    std::vector<StagedObject> objects;
    const ReadResult scanned = read(text, VrmlDialect::Vrml2, objects);
    ASSERT_TRUE(scanned.ok) << scanned.message;
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].triangles, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(scanned.note, note);
    // The cube and the empty message list make each round stand alone; otherwise the single
    // triangle and the single box could be left from the index before.
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    ASSERT_EQ(loadMeshFile(testsupport::writeTestFile("index.wrl", text).c_str(), false), 1);
    EXPECT_EQ(gTriangleCount, 1);
    EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3), (std::vector<int>{0, 2, 3}));
    ASSERT_EQ(pt::messages().size(), 1u);
    EXPECT_NE(pt::messages()[0].text.find(note), std::string::npos) << pt::messages()[0].text;
  }
}

TEST_F(VrmlTest, DamagedFilesFailAndKeepTheModel) {
  // The extension picks the reader's row in the open table, so the same text can be good under one
  // name and refused under another, as with the VRML header in an .iv file. Several rows are well
  // formed but leave no triangle at all, which is a failure too: the huge index here spoils the
  // only face.
  struct Case {
    const char* name;
    const char* extension;
    std::string text;
  } cases[] = {
      {"empty", "wrl", ""},
      {"one word", "wrl", "#VRML"},
      {"unknown header", "wrl", "#X3D V3.0 utf8\nShape { }"},
      {"VRML 1.0 point with commas", "wrl", std::string(kVrml1Head) + "Coordinate3 { point [ 0, 0, 0 ] }"},
      {"VRML 1.0 broken triple", "wrl", std::string(kVrml1Head) + vrml1Object("0, 1, ]")},
      {"VRML 1.0 quads only", "wrl", std::string(kVrml1Head) + vrml1Object("0, 1, 2, 3, -1")},
      {"VRML 1.0 list never opened", "wrl", std::string(kVrml1Head) + "Coordinate3 { point 0 0 0"},
      {"VRML 1.0 indices out of range", "wrl", std::string(kVrml1Head) + vrml1Object("4, 5, 6, -1, -3, 0, 1, -1")},
      {"VRML 2.0 no shapes", "wrl", std::string(kVrml2Head) + "Group { }"},
      {"VRML 2.0 list never closed", "wrl", std::string(kVrml2Head) + "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0 1 0 0"},
      {"VRML 2.0 huge index", "wrl", std::string(kVrml2Head) + vrml2Shape(vrml2Geometry("0, 1, 99999999999, -1"))},
      {"VRML 2.0 coordIndex before any '['", "wrl", std::string(kVrml2Head) + "Shape { coordIndex }"},
      {"Inventor with a VRML header", "iv", std::string(kVrml1Head) + vrml1Object("0, 1, 2, -1")},
      {"Inventor cut in a point", "iv", "#Inventor V2.1 ascii\nCoordinate3 { point [ 0 0"},
      // A number beyond the float range is not read as 0.
      {"VRML 1.0 point beyond the float range", "wrl",
       std::string(kVrml1Head) + "Separator {\n Coordinate3 { point [ 0 0 0, 1e40 0 0, 1 1 0 ] }\n"
                                 " IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n}\n"},
      {"VRML 2.0 point beyond the float range", "wrl",
       std::string(kVrml2Head) + "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 0 1e40 0, "
                                 "1 1 0 ] } coordIndex [ 0, 1, 2, -1 ] } }\n"},
      {"Inventor point beyond the float range", "iv",
       "#Inventor V2.1 ascii\nSeparator {\n Coordinate3 { point [ 0 0 0, 1 0 0, 0 0 -1e40 ] }\n"
       " IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n}\n"},
  };
  for (const Case& c : cases) {
    // Set again for each row, so a row that damages the model cannot make the next one fail. The
    // cube has 8 points and 12 triangles, two for each side.
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    const std::string path = testsupport::writeTestFile(std::string("bad.") + c.extension, c.text);
    EXPECT_EQ(loadMeshFile(path.c_str(), false), 0) << c.name;
    // A refusal must be told to the user, not only returned.
    EXPECT_FALSE(pt::messages().empty()) << c.name;
    EXPECT_EQ(gVertexCount, 8) << c.name;
    EXPECT_EQ(gTriangleCount, 12) << c.name;
  }
}

// Every cut of a good file reads without running past its end, and whatever it gives
// names only points of its own objects.
TEST_F(VrmlTest, CutsOfGoodFilesStayInsideTheirObjects) {
  const std::string vrml2 = std::string(kVrml2Head) + "DEF s Shape { appearance Appearance { material Material { diffuseColor 1 0 0 } }\n" +
                            vrml2Geometry("0, 1, 2, -1, 0, 2, 3, -1") + "}\n";
  const std::string vrml1 = kVrml1Head + vrml1Object("0, 1, 2, -1, 0, 2, 3, -1");
  for (const auto& [text, dialect] : {std::pair{vrml2, VrmlDialect::Vrml2}, std::pair{vrml1, VrmlDialect::Vrml1}}) {
    // Runs from the empty text to the whole one, so each possible cut is tried, in the middle of
    // words and numbers too.
    for (size_t n = 0; n <= text.size(); ++n) {
      std::vector<StagedObject> objects;
      // A cut may be refused or may read as a smaller file; both are fine. Only what was accepted
      // has its indices checked.
      if (!read(text.substr(0, n), dialect, objects).ok) continue;
      for (const StagedObject& o : objects)
        for (int i : o.triangles) EXPECT_LT(i, o.vertexCount()) << n;
    }
  }
}

// Binary, so that line ends are compared as the writer left them. A file that cannot be opened
// gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(VrmlTest, WriterTexts) {
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  const std::string dir = testsupport::tempDir();
  ASSERT_TRUE(writeVrml2File(dir + "/t.wrl"));
  const std::string v2 = readAll(dir + "/t.wrl");
  // rfind with position 0 can only match at the very start, so this asks whether the text begins
  // with the header.
  EXPECT_EQ(v2.rfind("#VRML V2.0 utf8\n# Created by KELMAR v1.4.0\nGroup {\n\tchildren [\n", 0), 0u);
  // A model set directly, with no file loaded, goes out in a fixed grey; the colour of a loaded
  // object is written with six decimals, as the next writer test shows.
  EXPECT_NE(v2.find("\t\t\t\t\tdiffuseColor 0.9 0.9 0.9\n"), std::string::npos);
  EXPECT_NE(v2.find("\t\t\t\t1.000000 0.000000 0.000000,\n"), std::string::npos);
  EXPECT_NE(v2.find("\t\tcoordIndex [\n\t\t\t\t0, 1, 2, -1\n\t\t\t]\n"), std::string::npos);
  EXPECT_EQ(v2.substr(v2.size() - 5), "\t]\n}\n");

  ASSERT_TRUE(writeVrml1File(dir + "/t1.wrl"));
  const std::string v1 = readAll(dir + "/t1.wrl");
  EXPECT_EQ(v1.rfind("#VRML V1.0 ascii\n# Created by KELMAR v1.4.0\nSeparator {\n", 0), 0u);
  EXPECT_NE(v1.find("\t\t coordIndex [\n\t\t\t0, 1, 2, -1\n\t\t]\n\t}\n}\n"), std::string::npos);

  ASSERT_TRUE(writeInventorFile(dir + "/t.iv"));
  const std::string iv = readAll(dir + "/t.iv");
  // The blanks at the ends of the lines belong to the expected text; an editor that trims them
  // breaks this check.
  EXPECT_EQ(iv.rfind("#Inventor V2.1 ascii \n# Created by KELMAR v1.4.0\n \nSeparator { \n \tShapeHints {\n", 0), 0u);
  EXPECT_NE(iv.find("\t\t\t0.000000 1.000000 0.000000,\n\t\t] \n"), std::string::npos);

  // A model without triangles is written nowhere; nor is a file that cannot be made.
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
  EXPECT_FALSE(writeVrml2File(dir + "/none.wrl"));
  EXPECT_FALSE(writeVrml1File(dir + "/none.wrl"));
  EXPECT_FALSE(writeInventorFile(dir + "/none.iv"));
  // Brings triangles back, so that the next refusal comes from the folder that does not exist and
  // not from an empty model.
  testsupport::setUnitCubeModel();
  EXPECT_FALSE(writeVrml2File("/nonexistent/dir/x.wrl"));
}

// Two coloured objects: a red square and a triangle with a palette colour.
std::string twoObjectVrml2() {
  // Together 7 points and 3 triangles. The triangle lies at x from 5 to 6, clear of the square, so
  // no two points coincide and a count of distinct positions also gives 7.
  return std::string(kVrml2Head) +
         vrml2Shape("appearance Appearance { material Material { diffuseColor 1 0 0 } } " +
                    vrml2Geometry("0, 1, 2, -1, 0, 2, 3, -1")) +
         vrml2Shape("geometry IndexedFaceSet { coord Coordinate { point [ 5 0 0, 6 0 0, 5 1 0 ] } coordIndex [ 0, 1, 2, -1 ] }");
}

TEST_F(VrmlTest, Vrml2WritesOneShapePerObjectUntilSomethingIsAppended) {
  ASSERT_TRUE(loadVrmlFile(testsupport::writeTestFile("two.wrl", twoObjectVrml2()).c_str(), false, false, true).ok);
  const std::string dir = testsupport::tempDir();
  ASSERT_TRUE(writeVrml2File(dir + "/objects.wrl"));
  // In the search for the coordIndex text below, the bracket right after the first face rules out
  // the square, which has a second face there.
  const std::string text = readAll(dir + "/objects.wrl");
  EXPECT_NE(text.find("diffuseColor 1.000000 0.000000 0.000000\n"), std::string::npos);
  // The second Shape counts its points from 0.
  EXPECT_NE(text.find("\t\tcoordIndex [\n\t\t\t\t0, 1, 2, -1\n\t\t\t]"), std::string::npos);
  std::vector<StagedObject> objects;
  ASSERT_TRUE(readVrmlObjects((dir + "/objects.wrl").c_str(), VrmlDialect::Vrml2, objects).ok);
  ASSERT_EQ(objects.size(), 2u);
  // In the loaded model this triangle is 4, 5, 6, after the square's four points; the writer has
  // to take the 4 off again.
  EXPECT_EQ(objects[1].triangles, (std::vector<int>{0, 1, 2}));
  EXPECT_FLOAT_EQ(objects[0].color.r, 1.0f);

  // After an append the counts differ from the load's: one grey Shape.
  ASSERT_TRUE(appendMeshFile(testsupport::writeTestFile("more.wrl", twoObjectVrml2()).c_str()));
  // 7 points and 3 triangles from the load, and as many again from the append.
  EXPECT_EQ(gVertexCount, 14);
  EXPECT_EQ(gTriangleCount, 6);
  ASSERT_TRUE(writeVrml2File(dir + "/after.wrl"));
  // The list still holds the two objects read before, so a size of 1 also shows that the reader
  // replaces its contents.
  ASSERT_TRUE(readVrmlObjects((dir + "/after.wrl").c_str(), VrmlDialect::Vrml2, objects).ok);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_FLOAT_EQ(objects[0].color.r, 0.9f);
  EXPECT_EQ(objects[0].triangleCount(), 6);
}

TEST_F(VrmlTest, AppendRowsAddObjectsAndRefuseDamagedFiles) {
  testsupport::setUnitCubeModel();
  const std::string body = vrml1Object("0, 1, 2, -1") + vrml1Object("0, 2, 3, -1");
  ASSERT_TRUE(appendMeshFile(testsupport::writeTestFile("a.iv", "#Inventor V2.1 ascii\n" + body).c_str()));
  EXPECT_EQ(gVertexCount, 16);
  EXPECT_EQ(gTriangleCount, 14);
  // Triangle 13 is the last one, from the second appended object. Its first corner is index 0,
  // moved by the cube's 8 points and by the 4 of the object before it.
  EXPECT_EQ(gTriangles[3 * 13], 8 + 4);
  ASSERT_TRUE(appendMeshFile(testsupport::writeTestFile("a.wrl", kVrml1Head + body).c_str()));
  EXPECT_EQ(gTriangleCount, 16);
  // A damaged file adds nothing.
  // A damaged file adds nothing and says why; the command, not the reader, shows it.
  const ReadResult damaged =
      appendMeshFile(testsupport::writeTestFile("b.wrl", std::string(kVrml1Head) + "Coordinate3 { point [ 1, 2, 3 ] }").c_str());
  EXPECT_FALSE(damaged.ok);
  EXPECT_FALSE(damaged.message.empty());
  EXPECT_EQ(gTriangleCount, 16);
  // Nothing clears the records in this test, so the two good appends must have shown no box
  // either.
  EXPECT_TRUE(pt::messages().empty());
}

#ifdef KELMAR_HAVE_COIN
// Coin's triangles and the distinct corner positions they use.
struct CoinCounts {
  long long triangles = 0;
  // Triangles that share a corner report it once each, so the set keeps one of each position: the
  // square's two triangles bring six corners but four entries. Positions are compared exactly.
  std::set<std::tuple<float, float, float>> corners;
};

// Coin calls this once for each triangle it makes of a shape; data is the CoinCounts given when
// the callback was added.
void countTriangle(void* data, SoCallbackAction*, const SoPrimitiveVertex* a, const SoPrimitiveVertex* b,
                   const SoPrimitiveVertex* c) {
  CoinCounts* counts = static_cast<CoinCounts*>(data);
  ++counts->triangles;
  for (const SoPrimitiveVertex* v : {a, b, c}) {
    const SbVec3f& p = v->getPoint();
    counts->corners.emplace(p[0], p[1], p[2]);
  }
}

bool coinCounts(const std::string& path, CoinCounts& out) {
  SoDB::init();
  SoInput in;
  if (!in.openFile(path.c_str())) return false;
  SoSeparator* root = SoDB::readAll(&in);
  if (!root) return false;
  // A node just read has a reference count of zero. Holding one keeps the scene alive while the
  // action goes through it, and the unref at the end frees it.
  root->ref();
  out = CoinCounts();
  SoCallbackAction triangles;
  // Registered for the base class SoShape, so shapes of the derived classes, such as face sets,
  // are counted as well.
  triangles.addTriangleCallback(SoShape::getClassTypeId(), countTriangle, &out);
  triangles.apply(root);
  root->unref();
  return true;
}
#endif

TEST_F(VrmlTest, ExportsReadBackHereAndInCoin) {
  ASSERT_TRUE(loadVrmlFile(testsupport::writeTestFile("two.wrl", twoObjectVrml2()).c_str(), false, false, true).ok);
  const std::string dir = testsupport::tempDir();
  // The last field is the number of objects expected back: the VRML 2.0 writer keeps one Shape for
  // each loaded object, while the other two put the whole model into one.
  struct Case {
    const char* file;
    bool (*write)(const std::string&);
    VrmlDialect dialect;
    size_t objects;
  } cases[] = {
      {"v1.wrl", writeVrml1File, VrmlDialect::Vrml1, 1},
      {"v2.wrl", writeVrml2File, VrmlDialect::Vrml2, 2},
      {"out.iv", writeInventorFile, VrmlDialect::Inventor, 1},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.file;
    ASSERT_TRUE(c.write(path)) << c.file;
    std::vector<StagedObject> objects;
    ASSERT_TRUE(readVrmlObjects(path.c_str(), c.dialect, objects).ok) << c.file;
    EXPECT_EQ(objects.size(), c.objects) << c.file;
    // Summed over the objects, so the totals must agree however the writer divided the model.
    long long v = 0, t = 0;
    for (const StagedObject& o : objects) {
      v += o.vertexCount();
      t += o.triangleCount();
    }
    EXPECT_EQ(v, 7) << c.file;
    EXPECT_EQ(t, 3) << c.file;
#ifdef KELMAR_HAVE_COIN
    CoinCounts counts;
    ASSERT_TRUE(coinCounts(path, counts)) << c.file;
    EXPECT_EQ(counts.triangles, 3) << c.file;
    // The three triangles have nine corners, two of them shared along the square's diagonal, which
    // leaves 7 positions.
    EXPECT_EQ(counts.corners.size(), 7u) << c.file;
#endif
  }
#ifndef KELMAR_HAVE_COIN
  // Comes last, so the checks with our own readers have run by the time the test reports itself
  // skipped.
  GTEST_SKIP() << "Coin3D (libcoin-dev) is not installed: our exports were only read back by our readers";
#endif
}

}  // namespace

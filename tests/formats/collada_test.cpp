// COLLADA: the triangle reader (objects per geometry, inputs at their real offsets,
// groups joined), the point fallback of the open table, damaged documents, and the
// writer (both variants, well-formed XML, read back here and by Assimp).
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/object_list.h"
#include "core/palette.h"
#include "formats/assimp_import.h"
#include "formats/collada.h"
#include "formats/export_text.h"
#include "formats/import_commands.h"
#include "formats/read_failure.h"
#include "formats/open_dispatch.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/test_support.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace pt = platform::testing;

namespace {

// Builds small COLLADA documents from strings, writes them to test files and checks what the
// readers and the writer make of them. The builders nest: numbers and indices fill geometry and
// triangles, and document wraps the result; a geometry and its triangles must be given the same
// id, since the triangles name the vertices element by it. Results are looked at on three levels:
// staged objects from readColladaObjects, the global model arrays after loadColladaFile, and the
// recorded messages after loadMeshFile. Tests of a refusal put the unit cube in place first where
// they check that the model stays, its 12 triangles being the mark.
class ColladaTest : public testsupport::ObjectListTest {};

// A space follows the last value too; the test that puts nan in place of 0.5 searches for the
// number with a space on both sides.
std::string numbers(const std::vector<float>& values) {
  std::ostringstream out;
  for (float v : values) out << v << ' ';
  return out.str();
}
std::string indices(const std::vector<int>& values) {
  std::ostringstream out;
  for (int v : values) out << v << ' ';
  return out.str();
}

// A geometry with its positions; groups are the triangles (or other) elements.
std::string geometry(const std::string& id, const std::vector<float>& positions, const std::string& groups) {
  // The ids form a chain: the vertices element points to the source, whose accessor points to the
  // array. The array counts numbers and the accessor counts points, so the 12 numbers of kSquare
  // give 12 and 4. The number of positions must be a multiple of three, because the division drops
  // a remainder.
  return "<geometry id=\"" + id + "\"><mesh>"
         "<source id=\"" + id + "-pos\"><float_array id=\"" + id + "-arr\" count=\"" +
         std::to_string(positions.size()) + "\">" + numbers(positions) +
         "</float_array><technique_common><accessor count=\"" + std::to_string(positions.size() / 3) +
         "\" source=\"#" + id + "-arr\" stride=\"3\"/></technique_common></source>"
         "<vertices id=\"" + id + "-v\"><input semantic=\"POSITION\" source=\"#" + id + "-pos\"/></vertices>" +
         groups + "</mesh></geometry>";
}
// The count is written as given and is not derived from p, so a test can declare more triangles
// than p holds. Without inputs there is a single VERTEX input at offset 0, and p then takes one
// index per corner.
std::string triangles(const std::string& id, int count, const std::vector<int>& p, const std::string& inputs = "") {
  return "<triangles count=\"" + std::to_string(count) + "\">" +
         (inputs.empty() ? "<input semantic=\"VERTEX\" source=\"#" + id + "-v\" offset=\"0\"/>" : inputs) + "<p>" +
         indices(p) + "</p></triangles>";
}
// There is no visual scene here, only the geometries; the tests expect one object for each
// geometry that reads.
std::string document(const std::string& geometries) {
  return "<?xml version=\"1.0\"?><COLLADA version=\"1.4.1\"><library_geometries>" + geometries +
         "</library_geometries></COLLADA>";
}

std::vector<float> cubePositions(float offset = 0) {
  std::vector<float> out;
  for (const Vector3f& v : testsupport::cubeVertices()) out.insert(out.end(), {v.x + offset, v.y, v.z});
  return out;
}
// Four corners in the plane z = 0, in order around the square, so 0 1 2 and 0 2 3 cover it. Valid
// indices are 0 to 3, which makes 4 the first one past the points.
const std::vector<float> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

TEST_F(ColladaTest, TwoGeometriesBecomeTwoObjectsWithPaletteColours) {
  const std::string doc = document(geometry("a", cubePositions(), triangles("a", 12, testsupport::cubeTriangles())) +
                                   geometry("b", kSquare, triangles("b", 2, {0, 1, 2, 0, 2, 3})));
  const std::string path = testsupport::writeTestFile("two.dae", doc);
  const ReadResult read = loadColladaFile(path.c_str());
  ASSERT_TRUE(read.ok) << read.message;
  // The cube gives 8 vertices and 12 triangles, the square 4 and 2, hence 12 and 14 in the joined
  // model.
  EXPECT_EQ(gObjectCount, 2);
  EXPECT_EQ(gVertexCount, 12);
  EXPECT_EQ(gTriangleCount, 14);
  // gTriangles is flat, three indices to a triangle. Triangle 12 is the square's first, and its
  // index 0 has moved up by the cube's 8 vertices to 8; the last corner of triangle 13 is 3 + 8 =
  // 11.
  EXPECT_EQ(gTriangles[3 * 12], 8);
  EXPECT_EQ(gTriangles[3 * 13 + 2], 11);
  ASSERT_NE(gVertexColors, nullptr);
  // Vertex 0 belongs to the first object and vertex 8 is the first of the second, so these two
  // show that the colour changes at the object's border.
  EXPECT_FLOAT_EQ(gVertexColors[0].r, gObjectPalette[0].r);
  EXPECT_FLOAT_EQ(gVertexColors[8].g, gObjectPalette[1].g);
  EXPECT_EQ(gVertexUVs, nullptr);
}

TEST_F(ColladaTest, TriangleCornersAreReadAtTheVertexInputsOwnOffset) {
  // p holds 0..8 for the first triangle's corners as (value at offset 0, 1, 2).
  const std::string vertexFirst = "<input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/>"
                                  "<input semantic=\"NORMAL\" source=\"#n\" offset=\"1\"/>"
                                  "<input semantic=\"TEXCOORD\" source=\"#t\" offset=\"2\"/>";
  // Each corner takes two numbers here and the position index is the second, so 9 3 9 2 9 1 reads
  // as 3 2 1. The filler 9 lies outside the square's four points, so a read at the wrong offset
  // cannot give the expected list.
  const std::string vertexSecond = "<input semantic=\"NORMAL\" source=\"#n\" offset=\"0\"/>"
                                   "<input semantic=\"VERTEX\" source=\"#g-v\" offset=\"1\"/>";
  // Two inputs share one column, so a corner takes one number. A reader that took the number of
  // inputs as the step would want 12 numbers for two triangles where p holds 6; the step has to
  // come from the largest offset plus one.
  const std::string sharedOffset = "<input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/>"
                                   "<input semantic=\"NORMAL\" source=\"#n\" offset=\"0\"/>";
  struct Case {
    const char* name;
    std::string inputs;
    std::vector<int> p;
    std::vector<int> expected;
  } cases[] = {
      {"vertex, normal, texcoord", vertexFirst, {0, 9, 9, 1, 9, 9, 2, 9, 9, 0, 9, 9, 2, 9, 9, 3, 9, 9}, {0, 1, 2, 0, 2, 3}},
      {"normal before vertex", vertexSecond, {9, 3, 9, 2, 9, 1, 9, 0, 9, 1, 9, 2}, {3, 2, 1, 0, 1, 2}},
      {"two inputs at one offset", sharedOffset, {1, 2, 3, 0, 1, 2}, {1, 2, 3, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    // The normal and texcoord inputs name sources the document does not hold, and the read must
    // succeed all the same.
    const std::string doc = document(geometry("g", kSquare, triangles("g", 2, c.p, c.inputs)));
    std::vector<StagedObject> objects;
    const ReadResult read = readColladaObjects(testsupport::writeTestFile("in.dae", doc).c_str(), objects);
    ASSERT_TRUE(read.ok) << c.name << ": " << read.message;
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].triangles, c.expected) << c.name;
  }
}

TEST_F(ColladaTest, GroupsOfOneGeometryAreJoinedInDocumentOrder) {
  // Both groups index the same four points, so the second list is joined on unchanged. This
  // differs from joining two geometries, where the indices of the second are shifted.
  const std::string doc =
      document(geometry("g", kSquare, triangles("g", 1, {0, 1, 2}) + triangles("g", 1, {0, 2, 3})));
  std::vector<StagedObject> objects;
  ASSERT_TRUE(readColladaObjects(testsupport::writeTestFile("groups.dae", doc).c_str(), objects).ok);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].triangles, (std::vector<int>{0, 1, 2, 0, 2, 3}));
}

TEST_F(ColladaTest, DamagedTrianglesNeverBecomeZeroTriangles) {
  // Takes the place of the default input: p holds three valid numbers, but nothing ties them to
  // the positions.
  const std::string noVertexInput = "<input semantic=\"NORMAL\" source=\"#n\" offset=\"0\"/>";
  // Each document breaks one thing. For example, two triangles need 6 indices where p holds 4, and
  // a float_array declares 9 numbers but holds 4. The polylist is sound in itself but gives no
  // triangles, which must be a refusal as well, not a success with an empty list.
  struct Case {
    const char* name;
    std::string doc;
  } cases[] = {
      {"no VERTEX input", document(geometry("g", kSquare, triangles("g", 1, {0, 1, 2}, noVertexInput)))},
      {"p shorter than its count", document(geometry("g", kSquare, triangles("g", 2, {0, 1, 2, 0})))},
      {"index past the points", document(geometry("g", kSquare, triangles("g", 1, {0, 1, 4})))},
      {"negative index", document(geometry("g", kSquare, triangles("g", 1, {0, -1, 2})))},
      {"word in p", document(geometry("g", kSquare, "<triangles count=\"1\"><input semantic=\"VERTEX\" "
                                                    "source=\"#g-v\" offset=\"0\"/><p>0 one 2</p></triangles>"))},
      {"polylist only", document(geometry("g", kSquare, "<polylist count=\"1\"><vcount>4</vcount><p>0 1 2 3</p></polylist>"))},
      {"float_array shorter than its count",
       "<COLLADA><library_geometries><geometry id=\"g\"><mesh><source id=\"s\"><float_array count=\"9\">0 0 0 1"
       "</float_array></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#s\"/></vertices>"
       "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>"
       "</mesh></geometry></library_geometries></COLLADA>"},
      {"not XML", "COLLADA? no"},
      {"no geometry", "<COLLADA><library_geometries/></COLLADA>"},
  };
  for (const Case& c : cases) {
    // Set anew in each round, so that a document wrongly accepted in one case cannot upset the
    // model check of the next.
    testsupport::setUnitCubeModel();
    std::vector<StagedObject> objects;
    const ReadResult read = readColladaObjects(testsupport::writeTestFile("bad.dae", c.doc).c_str(), objects);
    EXPECT_FALSE(read.ok) << c.name;
    // rfind with position 0 can match only at the start, so this asks that the message begins with
    // the box text.
    EXPECT_EQ(read.message.rfind(kColladaNoObjectText, 0), 0u) << c.name;
    EXPECT_FALSE(reasonOf(read.message).empty()) << c.name << ": a reason after the box text";
    EXPECT_TRUE(objects.empty()) << c.name;
    // The same document goes through the loader that fills the global model; the cube's 12
    // triangles must survive its refusal.
    EXPECT_FALSE(loadColladaFile(testsupport::writeTestFile("bad.dae", c.doc).c_str()).ok) << c.name;
    EXPECT_EQ(gTriangleCount, 12) << c.name << ": the model stays";
  }
}

TEST_F(ColladaTest, PolylistFileOpensAsPointsAtTheirCentroid) {
  // Assimp reads polylists, so the fallback is reached with a document Assimp refuses
  // (no root element it knows) but that holds geometry for our readers.
  const std::string doc = "<?xml version=\"1.0\"?><KOLLADA>" +
                          std::string("<library_geometries>") +
                          geometry("g", {2, 2, 2, 4, 2, 2, 4, 4, 2, 2, 4, 2},
                                   "<polylist count=\"1\"><vcount>4</vcount><p>0 1 2 3</p></polylist>") +
                          "</library_geometries></KOLLADA>";
  const std::string path = testsupport::writeTestFile("poly.dae", doc);
  testsupport::setUnitCubeModel();
  // Cleared just before the load, so that the message count below covers this load alone.
  pt::clearRecords();
  ASSERT_EQ(loadMeshFile(path.c_str(), true), 1);
  // The user is told why only the points came.
  ASSERT_EQ(pt::messages().size(), 1u);
  EXPECT_NE(pt::messages()[0].text.find("Only the points were loaded"), std::string::npos) << pt::messages()[0].text;
  EXPECT_NE(pt::messages()[0].text.find("triangles"), std::string::npos) << pt::messages()[0].text;
  EXPECT_EQ(gVertexCount, 4);
  EXPECT_EQ(gTriangleCount, 0);
  EXPECT_EQ(gTriangles, nullptr);
  EXPECT_EQ(gPointCloudLoaded, 1);
  EXPECT_EQ(gObjectCount, 1);
  // The centroid of the four points is (3, 3, 2). Taking it off moves the first point's x from 2
  // to -1, the third point's y from 4 to 1, and every z from 2 to 0.
  EXPECT_FLOAT_EQ(gVertices[0].x, -1.0f);
  EXPECT_FLOAT_EQ(gVertices[2].y, 1.0f);
  EXPECT_FLOAT_EQ(gVertices[0].z, 0.0f);
}

TEST_F(ColladaTest, FileWithoutGeometryIsRefusedThroughTheTableAndTheModelStays) {
  const std::string path = testsupport::writeTestFile("empty.dae", "<COLLADA><asset/></COLLADA>");
  testsupport::setUnitCubeModel();
  pt::clearRecords();
  EXPECT_EQ(loadMeshFile(path.c_str(), false), 0);
  ASSERT_FALSE(pt::messages().empty());
  EXPECT_EQ(pt::messages()[0].text.rfind(kColladaNoObjectText, 0), 0u) << pt::messages()[0].text;
  EXPECT_EQ(gTriangleCount, 12);
}

// A document Assimp cannot read (a root it does not know) still reaches COLLADA's own
// readers; those refuse a position that is not finite with the line of its array, and
// the point fallback after them loads nothing either.
TEST_F(ColladaTest, FileAssimpCannotReadIsRefusedByOurReaderForAPointThatIsNotFinite) {
  // The two numbers are reported differently: nan is reported by its point, counted from 1, so the
  // ninth number belongs to point 3, while 1e40 is named itself as beyond a float.
  const struct {
    const char* number;
    const char* said;
  } cases[] = {
      {"nan",
       "In the position array that begins on line 1, point 3 holds a coordinate that is not a finite number "
       "(nan or inf)."},
      {"1e40", "In the position array that begins on line 1, the number 1e40 is beyond the range of a float."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    std::string doc = "<?xml version=\"1.0\"?><KOLLADA><library_geometries>" +
                      geometry("g", {0, 0, 0, 1, 0, 0, 0, 1, 0.5f}, triangles("g", 1, {0, 1, 2})) +
                      "</library_geometries></KOLLADA>";
    // The number is swapped in the finished text because the builder takes floats, and 1e40 does
    // not fit in one. The pattern is 5 characters long, both spaces included, and 0.5 is the last
    // position, so it relies on the space numbers() leaves at the end.
    doc.replace(doc.find(" 0.5 "), 5, std::string(" ") + c.number + " ");
    const std::string path = testsupport::writeTestFile("nan.dae", doc);
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    // Two readers refuse the file in turn, yet the user must get a single message, and it must
    // carry the first reader's reason.
    EXPECT_EQ(loadMeshFile(path.c_str(), false), 0);
    ASSERT_EQ(pt::messages().size(), 1u);
    EXPECT_NE(pt::messages()[0].text.find(c.said), std::string::npos) << pt::messages()[0].text;
    EXPECT_EQ(gTriangleCount, 12);
  }
}

// A scene whose copies do not fit, or pass the copy limit, is refused from the counts its
// elements give before one placement is made or one geometry's numbers are read: a
// geometry that would not read changes nothing, and the refusal is the one the check
// before the import library gives for the same file (both readers, both limits).
TEST_F(ColladaTest, CopiesAreRefusedFromTheSceneCountsBeforeAGeometryIsRead) {
  // Swaps the first match of a piece of a data file for damaged text. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value; the guard after it keeps
  // replace from throwing on a position of npos, and the text then comes back unchanged.
  const auto damaged = [](const std::string& name, const std::string& from, const std::string& to) {
    std::ifstream in(testsupport::dataPath("copies/" + name), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << name;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // 2^17 placements of 1,000 triangles, the first index a letter; 2^18 placements of
  // 4,096 points, the first coordinate a letter.
  const std::string triangleCopies = damaged("copies-1k-noimg.dae", "<p>0 1 2", "<p>x 1 2");
  const std::string pointCopies = damaged("dae-copies-2p30-points.dae", "count=\"12288\">0 ", "count=\"12288\">x ");
  const auto write = [&] {
    return std::pair{testsupport::writeTestFile("triangles.dae", triangleCopies),
                     testsupport::writeTestFile("points.dae", pointCopies)};
  };
  write();  // the test's folder is emptied by its first file, before the limits go in
  // With 1,024 MB the memory check refuses; with 2^20 MB memory suffices and the copy limit
  // refuses instead. The totals are placements times contents: 2^17 x 1,000 = 131,072,000
  // triangles and 2^17 x 3 = 393,216 points in one file, 2^18 x 4,096 = 1,073,741,824 points in
  // the other.
  const struct {
    std::uint64_t memoryMB;
    const char* box;
    const char* triangles;  // what readColladaObjects says of the triangle copies
    const char* points;     // what readColladaPoints says of the point copies
  } cases[] = {
      {1024, kAllocErrorText, "The new model needs 4,556 MB for its arrays", "The new model needs "},
      {std::uint64_t(1) << 20, kUnreadableFileText,
       "The scene's copies make 131,072,000 triangles and 393,216 points of the 1,000 triangles and 3 points",
       "The scene's copies make 0 triangles and 1,073,741,824 points of the 0 triangles and 4,096 points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.memoryMB) + " MB left");
    testsupport::FakeMemoryGroup memory(c.memoryMB);
    const auto [trianglesPath, pointsPath] = write();
    std::vector<StagedObject> objects;
    // Starts as false, so the check below shows that the reader set it.
    bool conclusive = false;
    const ReadResult read = readColladaObjects(trianglesPath.c_str(), objects, &conclusive);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(conclusive) << "no other reader of the file is tried";
    // The first line of a message tells which limit refused the file; the reason after it holds
    // the counts. Had the damaged number been read first, neither would match.
    EXPECT_EQ(firstLineOf(read.message), c.box) << read.message;
    EXPECT_NE(reasonOf(read.message).find(c.triangles), std::string::npos) << read.message;
    EXPECT_TRUE(objects.empty());
    std::vector<Vector3f> points;
    const ReadResult pointsRead = readColladaPoints(pointsPath.c_str(), points);
    EXPECT_FALSE(pointsRead.ok);
    EXPECT_EQ(firstLineOf(pointsRead.message), c.box) << pointsRead.message;
    EXPECT_NE(reasonOf(pointsRead.message).find(c.points), std::string::npos) << pointsRead.message;
    EXPECT_TRUE(points.empty());
  }
}

// ---- Export ------------------------------------------------------------------------

std::string readText(const std::string& path) {
  // Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so
  // searches for expected text then fail.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ColladaTest, OneTriangleModelWritesItsCounts) {
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  const std::string path = testsupport::tempDir() + "/one.dae";
  ASSERT_TRUE(writeColladaFile(path));
  const std::string text = readText(path);
  // Three vertices are 9 numbers in the array but 3 in the accessor.
  EXPECT_NE(text.find("<float_array id=\"shape0-lib-positions-array\" count=\"9\">"), std::string::npos);
  EXPECT_NE(text.find("<accessor count=\"3\" source=\"#shape0-lib-positions-array\" stride=\"3\">"), std::string::npos);
  EXPECT_NE(text.find("<triangles count=\"1\">"), std::string::npos);
  EXPECT_NE(text.find("<up_axis>Y_UP</up_axis>"), std::string::npos);
  // The single-geometry variant carries no unit and no material; the per-object variant, tested
  // further down, names a material on its triangles.
  EXPECT_EQ(text.find("<unit"), std::string::npos);
  EXPECT_EQ(text.find("material="), std::string::npos);
  // created and modified in xs:dateTime form, the same text in both.
  std::smatch created, modified;
  // Group 1 holds the stamp without its tags, so the two can be compared. The match results point
  // into text, which must stay alive and unchanged while they are used.
  const std::regex createdRe("<created>(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)</created>");
  const std::regex modifiedRe("<modified>(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)</modified>");
  ASSERT_TRUE(std::regex_search(text, created, createdRe)) << text.substr(0, 400);
  ASSERT_TRUE(std::regex_search(text, modified, modifiedRe));
  EXPECT_EQ(created[1], modified[1]);
}

TEST_F(ColladaTest, DateTimeAndEscapingHelpers) {
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 mean January 2026. mktime takes the
  // fields as local time, with -1 leaving daylight saving for it to settle; the expected text
  // therefore holds in every time zone only if colladaDateTime writes local time too.
  when.tm_year = 126;
  when.tm_mon = 0;
  when.tm_mday = 5;
  when.tm_hour = 7;
  when.tm_min = 8;
  when.tm_sec = 9;
  when.tm_isdst = -1;
  EXPECT_EQ(colladaDateTime(std::mktime(&when)), "2026-01-05T07:08:09");
  // The ampersands of the new entities must not be escaped again: replacing < before & would turn
  // it into &amp;lt;.
  EXPECT_EQ(xmlEscaped("a<b & \"c\" 'd'>"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;");
}

TEST_F(ColladaTest, NothingToWriteIsFalse) {
  // No model has been set at this point, so the writer has nothing to write. The second call has a
  // model but a path that cannot be opened.
  EXPECT_FALSE(writeColladaFile(testsupport::tempDir() + "/none.dae"));
  testsupport::setUnitCubeModel();
  EXPECT_FALSE(writeColladaFile("/nonexistent-dir/x.dae"));
}

struct Counts {
  int objects = 0;
  long long vertices = 0, triangles = 0;
};
bool assimpCounts(const std::string& path, Counts& out) {
  // Flags of 0 ask for no post-processing, so faces are counted as the file holds them; a face
  // counts as a triangle only because the files given here are made of triangles.
  const aiScene* scene = aiImportFile(path.c_str(), 0);
  if (!scene) return false;
  // Starts from zero, so a Counts can be used for a second file. On a failed import the caller's
  // values stay as they were.
  out = Counts();
  out.objects = static_cast<int>(scene->mNumMeshes);
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    out.vertices += scene->mMeshes[m]->mNumVertices;
    out.triangles += scene->mMeshes[m]->mNumFaces;
  }
  // The scene belongs to the library and must be released with this call, after the last count has
  // been read from it.
  aiReleaseImport(scene);
  return true;
}

TEST_F(ColladaTest, TwoObjectExportIsWellFormedAndReadsBackHereAndInAssimp) {
  // Two objects right after a multi-object load: the per-object variant.
  const std::string source = testsupport::writeTestFile(
      "two.dae", document(geometry("a", cubePositions(), triangles("a", 12, testsupport::cubeTriangles())) +
                          geometry("b", kSquare, triangles("b", 2, {0, 1, 2, 0, 2, 3}))));
  ASSERT_TRUE(loadColladaFile(source.c_str()).ok);
  ASSERT_EQ(gObjectCount, 2);
  const std::string path = testsupport::tempDir() + "/out.dae";
  ASSERT_TRUE(writeColladaFile(path));
  const std::string text = readText(path);
  // Materials are numbered from 1 and shapes from 0, so shape1 goes with Material_002.
  EXPECT_NE(text.find("<material id=\"Material_001\""), std::string::npos);
  EXPECT_NE(text.find("<material id=\"Material_002\""), std::string::npos);
  EXPECT_NE(text.find("<geometry id=\"shape1-lib\" name=\"shape1\">"), std::string::npos);
  // In the joined model the second object's triangles are 8 9 10 and 8 10 11. The writer has to
  // take off the object's first vertex, 8, since each geometry holds its own positions; this gives
  // 0 1 2 and 0 2 3.
  EXPECT_NE(text.find("<triangles count=\"2\" material=\"Material_002\">"), std::string::npos);
  // Both index lists start at 0.
  EXPECT_NE(text.find("<p>0 1 2 0 2 3 </p>"), std::string::npos);

  // The version call finds out whether the tool is there. Without it the test fails rather than
  // passing unchecked, but the checks after it still run.
  if (testsupport::runProgram({"xmllint", "--version"}) == 0) {
    EXPECT_EQ(testsupport::runProgram({"xmllint", "--noout", path}), 0) << "not well-formed XML";
  } else {
    ADD_FAILURE() << "xmllint (libxml2-utils) is missing; the well-formedness check did not run";
  }

  std::vector<StagedObject> back;
  ASSERT_TRUE(readColladaObjects(path.c_str(), back).ok);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].vertexCount(), 8);
  EXPECT_EQ(back[0].triangleCount(), 12);
  EXPECT_EQ(back[1].vertexCount(), 4);
  EXPECT_EQ(back[1].triangleCount(), 2);

  Counts peer;
  ASSERT_TRUE(assimpCounts(path, peer));
  EXPECT_EQ(peer.objects, 2);
  EXPECT_EQ(peer.triangles, 14);

  // And the single-geometry variant of a plain model.
  testsupport::setUnitCubeModel();
  ASSERT_TRUE(writeColladaFile(path));
  ASSERT_TRUE(assimpCounts(path, peer));
  EXPECT_EQ(peer.objects, 1);
  EXPECT_EQ(peer.triangles, 12);
  ASSERT_TRUE(readColladaObjects(path.c_str(), back).ok);
  EXPECT_EQ(back[0].vertexCount(), 8);
}

TEST_F(ColladaTest, ThirdPartyDocumentsReadWithAssimpsCounts) {
  const std::string dir = "/usr/share/assimp/models/Collada/";
  // One file of the package stands for the whole of it; the loop below reads the triangulated
  // models, as our triangle reader refuses polygons.
  if (!std::ifstream(dir + "duck.dae"))
    GTEST_SKIP() << "needs Debian's assimp-testmodels package (" << dir << " is absent)";
  for (const char* name : {"duck_triangulate.dae", "cube_triangulate.dae"}) {
    std::vector<StagedObject> objects;
    const ReadResult read = readColladaObjects((dir + name).c_str(), objects);
    ASSERT_TRUE(read.ok) << name << ": " << read.message;
    Counts peer;
    ASSERT_TRUE(assimpCounts(dir + name, peer));
    // Triangles are summed over all objects, because the library's count is a total over its
    // meshes. Vertex counts are not compared: the library may repeat a point for each corner that
    // uses it.
    long long triangles = 0;
    for (const StagedObject& o : objects) triangles += o.triangleCount();
    EXPECT_EQ(static_cast<int>(objects.size()), peer.objects) << name;
    EXPECT_EQ(triangles, peer.triangles) << name;
  }
}

}  // namespace

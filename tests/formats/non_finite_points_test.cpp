// Points that are not finite numbers (nan, inf, or a number beyond a float that a library
// reads as inf) in files read through Assimp and the other readers: every one is refused,
// by File > Import and File > Append alike, with a reason that says so and names the line
// where the format has lines; the model stays. Assimp joins identical points after
// reading, which would merge such a point into another one: the check must see the points
// before that.
#include "core/mesh_model.h"
#include "formats/append_dispatch.h"
#include "formats/assimp_import.h"
#include "formats/import_commands.h"
#include "formats/read_failure.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace pt = platform::testing;

class NonFinitePointsTest : public testsupport::ObjectListTest {};

// What File > Import and File > Append say of the file over the unit cube; each must
// refuse it with one box (import) or a refusal (append) and keep the cube.
struct Refusals {
  std::string import, append;
};
Refusals refusalsOf(const std::string& path) {
  Refusals r;
  testsupport::setUnitCubeModel();
  pt::clearRecords();
  EXPECT_EQ(loadMeshFile(path.c_str(), false), 0);
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
  EXPECT_EQ(pt::messages().size(), 1u);
  if (!pt::messages().empty()) r.import = pt::messages()[0].text;
  testsupport::setUnitCubeModel();
  const ReadResult appended = appendMeshFile(path.c_str());
  EXPECT_FALSE(appended.ok);
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
  r.append = appended.message;
  return r;
}

// The files that showed the fault: a triangle with one nan, inf or -1e39 point that loaded
// as a triangle using one point twice.
TEST_F(NonFinitePointsTest, ReproFilesAreRefusedWithTheLineOfTheNumber) {
  const struct {
    const char* file;
    const char* said;
  } cases[] = {
      {"nan-point-min.x", "Line 6 holds a coordinate that is not a finite number (nan or inf)."},
      {"nan-point.x", "Line 12 holds a coordinate that is not a finite number (nan or inf)."},
      // Assimp's refusal ends the open row: COLLADA's own reader after it does not try.
      {"nan-point.dae", "Line 19 holds a coordinate that is not a finite number (nan or inf)."},
      {"inf-point.dxf", "Line 24 holds a coordinate that is not a finite number (nan or inf)."},
      {"beyond-float-merged.dxf", "Line 78: the number -1e39 is beyond the range of a float."},
      {"nan-point.wrl", "Line 16 holds a coordinate that is not a finite number (nan or inf)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Refusals r = refusalsOf(testsupport::dataPath(std::string("numbers/") + c.file));
    EXPECT_NE(r.import.find(c.said), std::string::npos) << r.import;
    EXPECT_NE(r.append.find(c.said), std::string::npos) << r.append;
    EXPECT_EQ(r.append.find("Unknown file type"), std::string::npos) << r.append;
  }
}

// A node's transform makes a point of the file what it is. Assimp applies it; the COLLADA
// reader after it in the open row reads the position arrays alone. A point that the
// transform makes nan (a nan in the matrix) or beyond a float (1e30 times -1e10) refuses
// the file in File > Import with the very box File > Append shows; a harmless transform
// (a scale of 2) is kept by both.
TEST_F(NonFinitePointsTest, NodeTransformsCountAlikeInImportAndAppend) {
  const struct {
    const char* file;
    const char* said;
  } refused[] = {
      {"node-matrix-nan.dae", "The file's <matrix> on line 40 holds a number that is not finite (nan or inf)."},
      {"node-matrix-beyond-float.dae",
       "Point 1 of mesh 1 holds a coordinate that is not a finite number (nan or inf) or is beyond the range of a "
       "float."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.file);
    const std::string path = testsupport::dataPath(std::string("transforms/") + c.file);
    const Refusals r = refusalsOf(path);
    EXPECT_NE(r.import.find(c.said), std::string::npos) << r.import;
    EXPECT_EQ(r.import, readFailureText(path, ReadResult::failure(r.append)));
  }

  const std::string scaled = testsupport::dataPath("transforms/node-matrix-scale2.dae");
  const std::vector<Vector3f> want = {{-2, -2, 0}, {4, -2, 0}, {-2, 4, 1}};
  auto holdsTheScaledTriangle = [&](int first) {
    for (const Vector3f& p : want) {
      bool found = false;
      for (int i = first; i < gVertexCount; ++i)
        found = found || (gVertices[i].x == p.x && gVertices[i].y == p.y && gVertices[i].z == p.z);
      EXPECT_TRUE(found) << p.x << " " << p.y << " " << p.z;
    }
  };
  pt::clearRecords();
  ASSERT_EQ(loadMeshFile(scaled.c_str(), false), 1) << (pt::messages().empty() ? "" : pt::messages()[0].text);
  EXPECT_TRUE(pt::messages().empty());
  ASSERT_EQ(gVertexCount, 3);
  EXPECT_EQ(gTriangleCount, 1);
  holdsTheScaledTriangle(0);
  testsupport::setUnitCubeModel();
  ASSERT_TRUE(appendMeshFile(scaled.c_str()).ok);
  ASSERT_EQ(gVertexCount, 11);
  EXPECT_EQ(gTriangleCount, 13);
  const std::vector<Vector3f> cube = testsupport::cubeVertices();
  EXPECT_TRUE(std::equal(cube.begin(), cube.end(), gVertices, [](const Vector3f& a, const Vector3f& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  }));
  holdsTheScaledTriangle(8);
}

// A triangle (-1 -1 0) (2 -1 0) (-1 2 n) in each text format Assimp reads for the program,
// and the line n stands on.
struct AssimpText {
  const char* file;
  std::function<std::string(const std::string& n)> text;
  int line;
};

const AssimpText kAssimpTexts[] = {
    {"t.x",
     [](const std::string& n) {
       return "xof 0303txt 0032\nMesh m {\n3;\n-1.0;-1.0;0.0;,\n2.0;-1.0;0.0;,\n-1.0;2.0;" + n +
              ";;\n1;\n3;0,2,1;;\n}\n";
     },
     6},
    {"t.dxf",
     [](const std::string& n) {
       return "0\nSECTION\n2\nENTITIES\n0\n3DFACE\n8\n0\n10\n-1\n20\n-1\n30\n0\n11\n2\n21\n-1\n31\n0\n12\n-1\n22\n2\n"
              "32\n" +
              n + "\n13\n-1\n23\n2\n33\n" + n + "\n0\nENDSEC\n0\nEOF\n";
     },
     26},
    {"t.dae",
     [](const std::string& n) {
       return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
              "version=\"1.4.1\">\n<library_geometries><geometry id=\"g\"><mesh>\n<source id=\"p\"><float_array "
              "id=\"pa\" count=\"9\">-1 -1 0 2 -1 0\n-1 2 " +
              n +
              "</float_array>\n<technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"><param "
              "name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
              "type=\"float\"/></accessor></technique_common></source>\n<vertices id=\"v\"><input "
              "semantic=\"POSITION\" source=\"#p\"/></vertices>\n<triangles count=\"1\"><input semantic=\"VERTEX\" "
              "source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>\n</mesh></geometry></library_geometries>\n"
              "<library_visual_scenes><visual_scene id=\"s\"><node><instance_geometry "
              "url=\"#g\"/></node></visual_scene></library_visual_scenes>\n<scene><instance_visual_scene "
              "url=\"#s\"/></scene>\n</COLLADA>\n";
     },
     5},
    {"t.xgl",
     [](const std::string& n) {
       return "<WORLD>\n<MESH ID=\"1\">\n<P ID=\"1\">-1, -1, 0</P>\n<P ID=\"2\">2, -1, 0</P>\n<P ID=\"3\">-1, 2, " +
              n +
              "</P>\n<MAT ID=\"1\"><DIFF>1, 1, "
              "1</DIFF></MAT>\n<F><MATREF>1</MATREF><FV1><PREF>1</PREF></FV1><FV2><PREF>2</PREF></FV2><FV3><PREF>3</"
              "PREF></FV3></F>\n</MESH>\n"
              "<OBJECT><MESHREF>1</MESHREF></OBJECT>\n</WORLD>\n";
     },
     5},
    {"t.mesh.xml",
     [](const std::string& n) {
       return "<mesh>\n<submeshes>\n<submesh material=\"m\" usesharedvertices=\"false\">\n<faces count=\"1\">\n"
              "<face v1=\"0\" v2=\"1\" v3=\"2\" />\n</faces>\n<geometry vertexcount=\"3\">\n<vertexbuffer "
              "positions=\"true\">\n<vertex><position x=\"-1\" y=\"-1\" z=\"0\" /></vertex>\n<vertex><position "
              "x=\"2\" y=\"-1\" z=\"0\" /></vertex>\n<vertex><position x=\"-1\" y=\"2\" z=\"" +
              n + "\" /></vertex>\n</vertexbuffer>\n</geometry>\n</submesh>\n</submeshes>\n</mesh>\n";
     },
     11},
    {"t.ase",
     [](const std::string& n) {
       return "*3DSMAX_ASCIIEXPORT 200\n*GEOMOBJECT {\n*NODE_NAME \"t\"\n*MESH {\n*MESH_NUMVERTEX 3\n"
              "*MESH_NUMFACES 1\n*MESH_VERTEX_LIST {\n*MESH_VERTEX 0 -1 -1 0\n*MESH_VERTEX 1 2 -1 0\n"
              "*MESH_VERTEX 2 -1 2 " +
              n + "\n}\n*MESH_FACE_LIST {\n*MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1 BC: 1 CA: 1\n}\n}\n}\n";
     },
     10},
    {"t.smd",
     [](const std::string& n) {
       return "version 1\nnodes\n0 \"root\" -1\nend\nskeleton\ntime 0\n0 0 0 0 0 0 0\nend\ntriangles\nmat\n"
              "0 -1 -1 0 0 0 1 0 0\n0 2 -1 0 0 0 1 1 0\n0 -1 2 " +
              n + " 0 0 1 0 1\nend\n";
     },
     13},
    {"t.ac",
     [](const std::string& n) {
       return "AC3Db\nMATERIAL \"m\" rgb 1 1 1  amb 0.2 0.2 0.2  emis 0 0 0  spec 0.5 0.5 0.5  shi 10  trans 0\n"
              "OBJECT world\nkids 1\nOBJECT poly\nnumvert 3\n-1 -1 0\n2 -1 0\n-1 2 " +
              n + "\nnumsurf 1\nSURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 0 0\n2 0 0\nkids 0\n";
     },
     9},
    {"t.raw", [](const std::string& n) { return "tri\n-1 -1 0 2 -1 0 -1 2 " + n + "\n"; }, 2},
    {"t.nff", [](const std::string& n) { return "p 3\n-1 -1 0\n2 -1 0\n-1 2 " + n + "\n"; }, 4},
};

// Each text format with nan, inf and a number beyond a float in one point: refused with
// the line, for import and append alike. The same file with a finite number opens as one
// triangle of three points (the join is still made after the check).
TEST_F(NonFinitePointsTest, EveryAssimpTextFormatRefusesThePointWithItsLine) {
  for (const AssimpText& format : kAssimpTexts) {
    SCOPED_TRACE(format.file);
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    const std::string finite = testsupport::writeTestFile(format.file, format.text("0.5"));
    if (loadMeshFile(finite.c_str(), false) != 1) {
      ADD_FAILURE() << "the finite triangle is refused: " << (pt::messages().empty() ? "" : pt::messages()[0].text);
      continue;
    }
    EXPECT_EQ(gVertexCount, 3);
    EXPECT_EQ(gTriangleCount, 1);
    for (const char* n : {"nan", "inf", "-1e39"}) {
      SCOPED_TRACE(n);
      const std::string path = testsupport::writeTestFile(format.file, format.text(n));
      const Refusals r = refusalsOf(path);
      const bool beyond = std::strcmp(n, "-1e39") == 0;
      const std::string line = "Line " + std::to_string(format.line);
      std::string said = beyond ? line + ": the number -1e39 is beyond the range of a float."
                                : line + " holds a coordinate that is not a finite number (nan or inf).";
      EXPECT_NE(r.import.find(said), std::string::npos) << r.import;
      EXPECT_NE(r.append.find(said), std::string::npos) << r.append;
      // One answer per file: no reader after Assimp in the open row (COLLADA's own) speaks.
      EXPECT_EQ(r.import, readFailureText(path, ReadResult::failure(r.append)));
    }
  }
}

// A binary file read through Assimp has no lines: the reason names the point and its mesh.
TEST_F(NonFinitePointsTest, BinaryFilesThroughAssimpNameThePoint) {
  // A 3DS file: main chunk, editor, object "o", mesh, a point list of 3 points with one nan,
  // and a face list of one triangle.
  auto u16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
  auto u32 = [&](std::uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); };
  auto f32 = [](float f) {
    char b[4];
    std::memcpy(b, &f, 4);
    return std::string(b, 4);
  };
  auto chunk = [&](unsigned id, const std::string& body) { return u16(id) + u32(6 + body.size()) + body; };
  std::string points = u16(3);
  for (float v : {-1.0f, -1.0f, 0.0f, 2.0f, -1.0f, 0.0f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()})
    points += f32(v);
  const std::string faces = u16(1) + u16(0) + u16(1) + u16(2) + u16(0);
  const std::string file =
      chunk(0x4D4D, chunk(0x3D3D, chunk(0x4000, std::string("o\0", 2) +
                                                    chunk(0x4100, chunk(0x4110, points) + chunk(0x4120, faces)))));
  const std::string path = testsupport::writeTestFile("nan.3ds", file);
  std::vector<StagedObject> objects;
  const ReadResult read = readAssimpObjects(path.c_str(), objects);
  EXPECT_FALSE(read.ok);
  EXPECT_TRUE(objects.empty());
  EXPECT_NE(read.message.find("Point 3 of mesh 1 holds a coordinate that is not a finite number"), std::string::npos)
      << read.message;
  const Refusals r = refusalsOf(path);
  EXPECT_NE(r.import.find("not a finite number"), std::string::npos) << r.import;
  EXPECT_NE(r.append.find("not a finite number"), std::string::npos) << r.append;
}

}  // namespace

// Numbers at the edge of float through every text reader, as the user opens the file: one
// too small for a float reads as the nearest float (0 or a subnormal, as strtof gives), one
// too large is refused with that reason and its line, and no reader drops the point or
// calls the number something it is not.
#include "core/mesh_model.h"
#include "formats/import_commands.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

namespace pt = platform::testing;

// A file of the format holding the triangle (0 0 0) (1 0 0) (0 1 n), and the line of n.
struct Reader {
  // Name under which the text is written before loadMeshFile opens it. The two .wrl entries differ
  // in their header line, VRML V1.0 against V2.0.
  const char* file;
  // Takes the number as text, not as a float, so the reader meets exactly the spelling under test.
  std::function<std::string(const std::string& n)> text;
  // Ends in a space because the test joins it directly to "the number ..." when it searches the
  // message.
  const char* line;  // how the refusal names the line of n
};

const char* const kPlyHead =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
const char* const kPcloudHead =
    "pcloud\nformat ascii 1.0\ncomment points\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nelement face 0\nproperty list uchar int vertex\nend_header\n";
const char* const kFcsHead =
    "#Version 2.0\nShell type : GENERIC\nProjection Matrix\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"
    "Number of Vertices : 3\nNumber of Faces : 1\nHas Vertex Color : 0\nHas Face Color : 0\n";

std::string colladaWithPositions(const std::string& positions) {
  return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
         "version=\"1.4.1\">\n<library_geometries><geometry id=\"g\"><mesh>\n<source id=\"p\"><float_array "
         "id=\"pa\" count=\"9\">" +
         positions +
         "</float_array>\n<technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"><param name=\"X\" "
         "type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
         "type=\"float\"/></accessor></technique_common></source>\n<vertices id=\"v\"><input semantic=\"POSITION\" "
         "source=\"#p\"/></vertices>\n<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" "
         "offset=\"0\"/><p>0 1 2</p></triangles>\n</mesh></geometry></library_geometries>\n"
         "<library_visual_scenes><visual_scene id=\"s\"><node><instance_geometry "
         "url=\"#g\"/></node></visual_scene></library_visual_scenes>\n<scene><instance_visual_scene "
         "url=\"#s\"/></scene>\n</COLLADA>\n";
}

// The expected line is counted by hand from the line breaks in each text, so changing a text means
// recounting it. Where a head constant comes first, the next literal is wrapped in std::string
// because two C strings cannot be added.
const Reader kReaders[] = {
    {"t.obj", [](const std::string& n) { return "v 0 0 0\nv 1 0 0\nv 0 1 " + n + "\nf 1 2 3\n"; }, "Line 3: "},
    {"t.stl",
     [](const std::string& n) {
       return "solid t\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 " + n +
              "\n  endloop\n endfacet\nendsolid t\n";
     },
     "Line 6: "},
    {"t.off", [](const std::string& n) { return "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 " + n + "\n3 0 1 2\n"; }, "Line 5: "},
    {"t.ply", [](const std::string& n) { return kPlyHead + std::string("0 0 0\n1 0 0\n0 1 ") + n + "\n3 0 1 2\n"; },
     "Line 12: "},
    {"t.fcs", [](const std::string& n) { return kFcsHead + std::string("0 0 0\n1 0 0\n0 1 ") + n + "\n0 1 2\n"; },
     "Line 14: "},
    {"v1.wrl",
     [](const std::string& n) {
       return "#VRML V1.0 ascii\nSeparator {\n Coordinate3 { point [ 0 0 0,\n 1 0 0,\n 0 1 " + n +
              " ] }\n IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n}\n";
     },
     "Line 5: "},
    {"t.iv",
     [](const std::string& n) {
       return "#Inventor V2.1 ascii\nSeparator {\n Coordinate3 { point [ 0 0 0,\n 1 0 0,\n 0 1 " + n +
              " ] }\n IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n}\n";
     },
     "Line 5: "},
    {"v2.wrl",
     [](const std::string& n) {
       return "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet {\n coord Coordinate { point [ 0 0 0,\n 1 0 0,\n 0 1 " +
              n + " ] }\n coordIndex [ 0, 1, 2, -1 ] } }\n";
     },
     "Line 5: "},
    {"t.x3d",
     [](const std::string& n) {
       return "<X3D><Scene><Shape><IndexedFaceSet coordIndex=\"0 1 2 -1\">\n<Coordinate point=\"0 0 0 1 0 0\n0 1 " + n +
              "\"/></IndexedFaceSet></Shape></Scene></X3D>";
     },
     "Line 3: "},
    {"t.dae", [](const std::string& n) { return colladaWithPositions("0 0 0 1 0 0 0 1 " + n); },
     "array that begins on line 4, "},
    {"t.xyz", [](const std::string& n) { return "0 0 0\n1 0 0\n0 1 " + n + "\n"; }, "Line 3: "},
    {"t.asc", [](const std::string& n) { return "0,0,0\n1,0,0\n0,1," + n + "\n"; }, "Line 3: "},
    {"t.pts", [](const std::string& n) { return "Number of Vertices : 3\n0 0 0\n1 0 0\n0 1 " + n + "\n"; },
     "Line 4: "},
    {"t.pcloud", [](const std::string& n) { return kPcloudHead + std::string("0 0 0\n1 0 0\n0 1 ") + n + "\n"; },
     "Line 13: "},
};

class EdgeNumbersTest : public testsupport::ModelTest {};

TEST_F(EdgeNumbersTest, EveryTextReaderGivesOneOutcomePerNumber) {
  // The values lie on both sides of the float limits. 1e-50 and 1e-46 round to 0, 1e-38 is a
  // subnormal just under the smallest normal float (about 1.18e-38), and 3.4e38 still fits below
  // the largest (about 3.4028e38), which 3.5e38 exceeds.
  struct Number {
    const char* text;
    bool read;  // read as strtof reads it; otherwise refused as beyond the float range
  } numbers[] = {
      {"1e-50", true}, {"1e-46", true}, {"1e-38", true}, {"3.4e38", true},
      {"3.5e38", false}, {"1e40", false}, {"-1e40", false},
  };
  for (const Reader& reader : kReaders) {
    for (const Number& n : numbers) {
      SCOPED_TRACE(std::string(reader.file) + " holding " + n.text);
      // Starting from the cube for every number tells the outcomes apart: 3 vertices mean the file
      // was read, while 8 vertices and 12 triangles mean a refusal left the old model alone.
      testsupport::setUnitCubeModel();
      // Messages from the previous number would otherwise break the check for exactly one message.
      pt::clearRecords();
      const std::string path = testsupport::writeTestFile(reader.file, reader.text(n.text));
      const int opened = loadMeshFile(path.c_str(), false);
      if (n.read) {
        // The message list may be empty even on failure, so it is checked before its first entry
        // is used.
        ASSERT_EQ(opened, 1) << (pt::messages().empty() ? "" : pt::messages()[0].text);
        EXPECT_EQ(gVertexCount, 3);
        // The third point, wherever the reader put it, holds the float strtof gives.
        const float want = std::strtof(n.text, nullptr);
        // The search does not depend on the order of the vertices; only the third point has x 0
        // and y 1. Its z is compared bit by bit, so a subnormal flushed to zero fails, and so does
        // -0 where 0 is wanted. A count of exactly 1 also catches a duplicated point.
        int found = 0;
        for (int i = 0; i < gVertexCount; ++i)
          if (gVertices[i].x == 0.0f && gVertices[i].y == 1.0f && std::memcmp(&gVertices[i].z, &want, 4) == 0)
            ++found;
        EXPECT_EQ(found, 1);
      } else {
        EXPECT_EQ(opened, 0);
        ASSERT_EQ(pt::messages().size(), 1u);
        const std::string& text = pt::messages()[0].text;
        EXPECT_NE(text.find(std::string(reader.line) + "the number " + n.text + " is beyond the range of a float."),
                  std::string::npos)
            << text;
        EXPECT_EQ(gVertexCount, 8);
        EXPECT_EQ(gTriangleCount, 12);
      }
    }
  }
}

}  // namespace

// Why a file was refused, as the user reads it in the one box of File > Import: the reason
// comes from the reader whose row the whole extension chose, it names the real problem
// (a number out of range is not "not a number", nor is a number too small for a float),
// it shows the file's bytes it quotes escaped, and no line is said twice.
#include "core/mesh_model.h"
#include "formats/import_commands.h"
#include "formats/read_failure.h"
#include "platform/shown_bytes.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

namespace pt = platform::testing;

std::string u32be(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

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

const char* const kTriangleWithHugeX = "0 0 0\n1e40 0 0\n0 1 0";

struct Case {
  const char* name;
  const char* file;   // the name the file is written under
  std::string bytes;
  const char* said;   // a piece of the box's text
  const char* notSaid;  // a piece that must not be there (the wrong reason); may be empty
};

class RefusalReasonsTest : public testsupport::ModelTest {};

// Opens the bytes, written under the name, over the unit cube: the box's text when the
// open was refused with one box and kept the cube, empty otherwise (with the failure noted).
std::string refusalOf(const char* file, const std::string& bytes) {
  testsupport::setUnitCubeModel();
  pt::clearRecords();
  const std::string path = testsupport::writeTestFile(file, bytes);
  EXPECT_EQ(loadMeshFile(path.c_str(), false), 0);
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
  EXPECT_EQ(pt::messages().size(), 1u);
  return pt::messages().size() == 1 ? pt::messages()[0].text : std::string();
}

TEST_F(RefusalReasonsTest, EachReaderNamesTheRealReason) {
  const Case cases[] = {
      {"VRML 1.0 number beyond the float range", "huge1.wrl",
       std::string("#VRML V1.0 ascii\nSeparator {\n Coordinate3 { point [ 0 0 0,\n 1e40 0 0,\n 0 1 0 ] }\n"
                   " IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n}\n"),
       "Line 4: the number 1e40 is beyond the range of a float.", ""},
      {"Inventor number beyond the float range", "huge.iv",
       std::string("#Inventor V2.1 ascii\nSeparator {\n Coordinate3 { point [ 0 0 0,\n 1 0 0,\n 0 -3.5e39 0 ] }\n"
                   " IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n}\n"),
       "Line 5: the number -3.5e39 is beyond the range of a float.", ""},
      {"VRML 2.0 number beyond the float range", "huge2.wrl",
       std::string("#VRML V2.0 utf8\nShape { geometry IndexedFaceSet {\n coord Coordinate { point [ ") +
           kTriangleWithHugeX + " ] }\n coordIndex [ 0, 1, 2, -1 ] } }\n",
       "is beyond the range of a float", ""},
      // Assimp, first in the row, refuses it for good.
      {"COLLADA number beyond the float range", "huge.dae", colladaWithPositions("0 0 0 1e40 0 0 0 1 0"),
       "Line 4: the number 1e40 is beyond the range of a float.", "not a number"},
      {"X3D number beyond the float range", "huge.x3d",
       "<X3D><Scene><Shape><IndexedFaceSet coordIndex=\"0 1 2 -1\"><Coordinate point=\"0 0 0 1e40 0 0 0 1 "
       "0\"/></IndexedFaceSet></Shape></Scene></X3D>",
       "Line 1: the number 1e40 is beyond the range of a float.", "not a number"},
      {"STL facet with a fourth vertex", "four.stl",
       "solid x\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
       "   vertex 1 1 0\n  endloop\n endfacet\nendsolid x\n",
       "Line 7: a facet holds a fourth vertex", "facet normal"},
      {"LightWave object of the older form", "old.lwo", "FORM" + u32be(4) + "LWOB",
       "older LWOB form; only LWO2 objects can be read", ""},
      {"LightWave object of another form", "other.lwo", "FORM" + u32be(4) + "ILBM", "The form type is not LWO2.", ""},
      {"RenderWare file: no row ends like it", "model.rwx", "ModelBegin\n",
       "No reader of this program opens \".rwx\" files.", ""},
      {"U3D file: no row ends like it", "model.u3d", std::string("U3D\0", 4),
       "No reader of this program opens \".u3d\" files.", ""},
      {"3DS file the chunk reader refuses: its reason, not the fallback's", "short_chunk.3ds",
       std::string("\x4D\x4D\x0C\0\0\0\x3D\x3D\x02\0\0\0", 12),
       "The 3DS file is damaged. A chunk is shorter than its own header.", ""},
      {"3DS point that is not a number", "nan.3ds",
       std::string("\x4D\x4D\x2E\x00\x00\x00\x3D\x3D\x28\x00\x00\x00\x00\x40\x22\x00\x00\x00\x6F\x00\x00\x41\x1A"
                   "\x00\x00\x00\x10\x41\x14\x00\x00\x00\x01\x00\x00\x00\xC0\x7F\x00\x00\x00\x00\x00\x00\x00\x00",
                   46),
       "In object \"o\", point 1 holds a coordinate that is not a finite number (nan or inf).", ""},
      {"CloudCompare ASC points separated by blanks", "blanks.asc", "0.1 0.2 0.3\n0.4 0.5 0.6\n0.7 0.8 0.9\n",
       "an ASC file separates x, y and z by commas", "holds no point"},
      {"CloudCompare PTS beginning with a count alone", "count.pts", "3\n0.1 0.2 0.3\n0.4 0.5 0.6\n0.7 0.8 0.9\n",
       "begins with a point count alone", "holds no point"},
      {"a name without a dot", "bunnyply", "ply\nformat ascii 1.0\nend_header\n",
       "The file name has no extension that tells its format.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = refusalOf(c.file, c.bytes);
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
    if (*c.notSaid) {
      EXPECT_EQ(text.find(c.notSaid), std::string::npos) << text;
    }
    // No line of the box is said twice.
    const std::string first = firstLineOf(text);
    EXPECT_EQ(text.find(first, first.size()), std::string::npos) << text;
  }
}

// Bytes of the file quoted in a reason (a word, a keyword) are shown escaped: the box and
// the console take the text as a C string, which a NUL would end.
TEST_F(RefusalReasonsTest, QuotedBytesAreShownEscaped) {
  const Case cases[] = {
      {"PLY word holding control bytes", "control.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 a\x01"
       "b\x1b\n3 0 1 2\n",
       "'a\\x01b\\x1B' in element 'vertex' is not a number.", ""},
      {"OBJ token holding a NUL", "nul.obj", std::string("v 0 0 0\nL\0x 1 2\n", 16), "(token \"L\\x00x\")", ""},
      {"PLY element name with a backslash and UTF-8", "name.ply",
       "ply\nformat ascii 1.0\nelement v\\\xc3\xa9rtex 99999999999\nend_header\n",
       "Element 'v\\\\\xc3\xa9rtex' has an impossible count.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = refusalOf(c.file, c.bytes);
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
    for (char ch : text) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << text;
  }
}

// A reason a library wrote, with the file's raw bytes in it (Assimp quotes the format word
// of a DirectX header), shows them escaped in the box of File > Import and File > Append
// alike, as the program's own readers show the bytes they quote.
TEST_F(RefusalReasonsTest, LibraryReasonsShowRawBytesEscaped) {
  const std::string path = testsupport::dataPath("reasons/raw-bytes-in-header.x");
  const char* const said = "Unsupported x-file format 'bz\\x0E\\x82";
  auto onlyShownBytes = [](const std::string& text) {
    for (char ch : text) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << text;
  };
  const std::string import = refusalOf("raw-bytes-in-header.x", testsupport::readTestFile(path));
  EXPECT_NE(import.find(said), std::string::npos) << import;
  onlyShownBytes(import);

  testsupport::setUnitCubeModel();
  pt::clearRecords();
  platform::FileChooserResult chosen;
  chosen.ok = true;
  chosen.files = {path};
  pt::script().chooserAnswers = {chosen};
  appendMeshCb(nullptr, nullptr);
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
  ASSERT_EQ(pt::messages().size(), 1u);
  const std::string append = pt::messages()[0].text;
  EXPECT_NE(append.find(said), std::string::npos) << append;
  onlyShownBytes(append);
}

// A file of the format holding the triangle (0 0 0) (1 0 0) (0 1 n), and the line of n.
struct Reader {
  const char* file;
  std::function<std::string(const std::string& n)> text;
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

// A VRML 1.0 or Inventor scene of the triangle, under its first line.
std::string separatorScene(const char* firstLine, const std::string& n) {
  return std::string(firstLine) + "\nSeparator {\n Coordinate3 { point [ 0 0 0,\n 1 0 0,\n 0 1 " + n +
         " ] }\n IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n}\n";
}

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
    {"v1.wrl", [](const std::string& n) { return separatorScene("#VRML V1.0 ascii", n); }, "Line 5: "},
    {"t.iv", [](const std::string& n) { return separatorScene("#Inventor V2.1 ascii", n); }, "Line 5: "},
    {"v2.wrl",
     [](const std::string& n) {
       return "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet {\n coord Coordinate { point [ 0 0 0,\n 1 0 0,\n 0 "
              "1 " +
              n + " ] }\n coordIndex [ 0, 1, 2, -1 ] } }\n";
     },
     "Line 5: "},
    {"t.x3d",
     [](const std::string& n) {
       return "<X3D><Scene><Shape><IndexedFaceSet coordIndex=\"0 1 2 -1\">\n<Coordinate point=\"0 0 0 1 0 0\n0 1 " +
              n + "\"/></IndexedFaceSet></Shape></Scene></X3D>";
     },
     "Line 3: "},
    {"t.dae", [](const std::string& n) { return colladaWithPositions("0 0 0 1 0 0 0 1 " + n); }, "Line 4: "},
    {"t.xyz", [](const std::string& n) { return "0 0 0\n1 0 0\n0 1 " + n + "\n"; }, "Line 3: "},
    {"t.asc", [](const std::string& n) { return "0,0,0\n1,0,0\n0,1," + n + "\n"; }, "Line 3: "},
    {"t.pts", [](const std::string& n) { return "Number of Vertices : 3\n0 0 0\n1 0 0\n0 1 " + n + "\n"; },
     "Line 4: "},
    {"t.pcloud", [](const std::string& n) { return kPcloudHead + std::string("0 0 0\n1 0 0\n0 1 ") + n + "\n"; },
     "Line 13: "},
};

// Numbers at the edge of float through every text reader: one too small for a float reads
// as the nearest float (0 or a subnormal, as strtof gives), one too large is refused with
// that reason and its line; no reader drops the point or calls the number something else.
TEST_F(RefusalReasonsTest, NumbersAtTheEdgeOfFloatHaveOneOutcomeInEveryTextReader) {
  struct Number {
    const char* text;
    bool read;  // read as strtof reads it; otherwise refused as beyond the float range
  } numbers[] = {
      {"1e-50", true},   {"1e-46", true}, {"1e-38", true},  {"3.4e38", true},
      {"3.5e38", false}, {"1e40", false}, {"-1e40", false},
  };
  for (const Reader& reader : kReaders) {
    for (const Number& n : numbers) {
      SCOPED_TRACE(std::string(reader.file) + " holding " + n.text);
      if (n.read) {
        testsupport::setUnitCubeModel();
        pt::clearRecords();
        const std::string path = testsupport::writeTestFile(reader.file, reader.text(n.text));
        ASSERT_EQ(loadMeshFile(path.c_str(), false), 1) << (pt::messages().empty() ? "" : pt::messages()[0].text);
        EXPECT_EQ(gVertexCount, 3);
        // The third point, wherever the reader put it, holds the float strtof gives.
        const float want = std::strtof(n.text, nullptr);
        int found = 0;
        for (int i = 0; i < gVertexCount; ++i)
          if (gVertices[i].x == 0.0f && gVertices[i].y == 1.0f && std::memcmp(&gVertices[i].z, &want, 4) == 0)
            ++found;
        EXPECT_EQ(found, 1);
      } else {
        const std::string text = refusalOf(reader.file, reader.text(n.text));
        EXPECT_NE(text.find(std::string(reader.line) + "the number " + n.text + " is beyond the range of a float."),
                  std::string::npos)
            << text;
      }
    }
  }
}

// A coordinate that is nan or inf, in every text reader: refused with that reason and the
// line it stands on.
TEST_F(RefusalReasonsTest, NonFiniteNumbersAreRefusedWithTheirLineInEveryTextReader) {
  for (const Reader& reader : kReaders) {
    for (const char* n : {"nan", "inf", "-inf", "NaN"}) {
      SCOPED_TRACE(std::string(reader.file) + " holding " + n);
      std::string line(reader.line);
      line = line.substr(0, line.find_last_not_of(":, ") + 1);  // "Line 3"
      const std::string text = refusalOf(reader.file, reader.text(n));
      const std::size_t at = text.find(line);
      EXPECT_NE(at, std::string::npos) << text;
      EXPECT_NE(text.find("not a finite number", at == std::string::npos ? 0 : at), std::string::npos) << text;
      EXPECT_EQ(text.find("where a number belongs"), std::string::npos) << text;
    }
  }
}

// A path where no file is: the box says so, whatever the extension's reader.
TEST_F(RefusalReasonsTest, MissingFilesSaySo) {
  testsupport::setUnitCubeModel();
  const std::string dir = testsupport::tempDir();
  for (const char* name : {"gone.ply", "gone.stl", "gone.dae", "gone.lwo", "gone.xyz"}) {
    pt::clearRecords();
    const std::string path = dir + "/" + name;
    EXPECT_EQ(loadMeshFile(path.c_str(), true), 0) << name;
    ASSERT_EQ(pt::messages().size(), 1u) << name;
    EXPECT_EQ(pt::messages()[0].text, std::string("File not found.\nFile: ") + name + "\nThere is no file at " +
                                          platform::shownPath(path) + ".");
  }
  EXPECT_EQ(gVertexCount, 8);
}

}  // namespace

// The line-oriented, structured and XML export writers: their exact text on a one-triangle
// model, their refusals and failed writes, the GTS edge numbering, OGRE's index width,
// escaping, and third-party readers (VTK, Assimp, a JSON parser, xmllint) accepting them.
#include "core/mesh_model.h"
#include "formats/export_dispatch.h"
#include "formats/export_text.h"
#include "formats/line_writers.h"
#include "formats/structured_writers.h"
#include "formats/xml_writers.h"
#include "tests/support/decimal_comma.h"
#include "tests/support/test_support.h"

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>

#ifdef KELMAR_HAVE_JSONCPP
#include <json/json.h>
#endif

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using Writer = bool (*)(const std::string&);

// Thu Aug 08 14:05:09 2013 in UTC.
constexpr std::time_t kStampTime = 1375970709;
// The text kStampTime must become when TZ is UTC. The DirectX, RWX, X3D and AMF expectations
// splice it in, and ExportTimeStampTest checks the formatter against it directly.
constexpr const char* kStamp = "Thu Aug 08 14:05:09 2013";

// One export format for the table-driven tests. The extension carries its leading dot, so a test
// builds a path by appending it to a bare name.
struct WriterRow {
  const char* name;
  Writer writer;
  const char* extension;
};

// The rows that the refusal and export-table tests walk. Each extension is also the key by which a
// row is looked up in exportTable(), so it must match that table character for character, as
// ".mesh.xml" does for OGRE. No two rows share an extension.
const WriterRow kWriters[] = {
    {"pmesh", writePMeshFile, ".mesh"},     {"mathematica", writeMathematicaFile, ".m"},
    {"directx", writeDirectXFile, ".x"},    {"rwx", writeRwxFile, ".rwx"},
    {"dxf", writeDxfFile, ".dxf"},          {"vtk", writeVtkLegacyFile, ".vtk"},
    {"gts", writeGtsFile, ".gts"},          {"json", writeJsonMeshFile, ".json"},
    {"idtf", writeIdtfFile, ".idtf"},       {"x3d", writeX3dFile, ".x3d"},
    {"xgl", writeXglFile, ".xgl"},          {"ogre", writeOgreMeshXmlFile, ".mesh.xml"},
    {"amf", writeAmfFile, ".amf"},
};

// Pins the two inputs that would make file headers vary between runs and machines: the export time
// and the time zone. Both are process-wide, so TearDown puts them back for tests that run later.
class TextWritersTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // The value is copied into savedTz_ before setenv runs, because the pointer from getenv may no
    // longer be valid once the variable is changed.
    const char* tz = std::getenv("TZ");
    savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // The C library caches the zone, so a changed TZ is sure to count only after tzset().
    tzset();
    setExportTimeForTesting(kStampTime);
  }
  void TearDown() override {
    setExportTimeForTesting(std::nullopt);
    // A variable that was unset is removed again rather than set to an empty string, since the two
    // are different states for the C library.
    if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    ModelTest::TearDown();
  }
  // One triangle with distinct coordinates, a face normal with x = 0 and a vertex normal
  // per vertex that differs in every component.
  static void setOneTriangle() {
    // The model has to be set before the normals, which are written into arrays that must already
    // have room for one face and three vertices. The coordinates are exact in binary, so six
    // decimals print them without rounding.
    testsupport::setModel({{1, 2, 3}, {-0.5f, 0, 4.25f}, {0, 1, 0}}, {0, 1, 2});
    gFaceNormals[0] = Vector3f(0, 0.6f, 0.8f);
    gVertexNormals[0] = Vector3f(0.25f, 0.5f, 0.75f);
    gVertexNormals[1] = Vector3f(0, 0, 1);
    gVertexNormals[2] = Vector3f(-1, 0, 0);
  }
  // Holds the TZ value from before the test; nullopt means that the variable was not set at all.
  std::optional<std::string> savedTz_;
};

// Compares whole files byte for byte, so a change of spacing, number format, index base or header
// in a writer shows up here. A deliberate format change needs the matching literal below changed
// with it.
TEST_F(TextWritersTest, OneTriangleTextIsExact) {
  setOneTriangle();
  const std::string dir = testsupport::tempDir();
  struct Case {
    const char* name;
    Writer writer;
    const char* file;
    // Takes the output path because the DirectX and RWX headers contain it, and the path is known
    // only once the temporary folder is. The other rows ignore the argument.
    std::function<std::string(const std::string&)> expected;
  } cases[] = {
      {"pmesh", writePMeshFile, "one.mesh",
       [](const std::string&) {
         // Corners are counted from 1 here, so the triangle 0, 1, 2 becomes "1 2 3". The 3 in
         // front of them is the number of corners.
         return "#PMesh\n#Created by KELMAR v1.8.0\nv 1.000000 2.000000 3.000000\nv -0.500000 0.000000 4.250000\n"
                "v 0.000000 1.000000 0.000000\np 3 1 2 3\n";
       }},
      {"mathematica", writeMathematicaFile, "one.m",
       [](const std::string&) {
         // This format has no index list: each polygon spells out the coordinates of its own
         // corners, so shared vertices would be repeated.
         return "Graphics3D[\n\t{\n"
                "Polygon[{{1.000000,2.000000,3.000000},{-0.500000,0.000000,4.250000},{0.000000,1.000000,0.000000}}],\n"
                "\t{}\n\t},\n\tBoxed -> False\n]\n";
       }},
      {"directx", writeDirectXFile, "one.x",
       [](const std::string& path) {
         // Negating z mirrors the mesh and so reverses its winding; swapping the last two corners,
         // 0,1,2 to 0,2,1, turns it back. The third vertex has z = 0 and must come out as
         // 0.000000, without the minus sign a plain negation would give it.
         return "xof 0303txt 0064\n#// DirectX file: " + path +
                "\n#// Created by KELMAR v1.8.0\n#// URL: https://kelmar.example/ \n"
                "#// Date/time of export: " +
                kStamp +
                "\n#//\n\nMesh a_KELMAR0 {\n\t3;\n"
                // Left-handed: (x, y, -z), and the face turned the other way round.
                "\t1.000000;2.000000;-3.000000;,\n"
                "\t-0.500000;0.000000;-4.250000;,\n\t0.000000;1.000000;0.000000;;\n\n\t1;\n\t3;0,2,1;;\n}\n";
       }},
      {"rwx", writeRwxFile, "one.rwx",
       [](const std::string& path) {
         // The header has the full path, while the object name is the file name with its extension
         // but without the folder. Vertices and faces are numbered from 1, and the trailing "# 1"
         // comments repeat those numbers.
         return "# Renderware ASCII RWX file: " + path +
                "\n# Created by KELMAR v1.8.0\n# URL: https://kelmar.example/ \n# Date/time of export: " + kStamp +
                "\n\nModelBegin\n\tClumpBegin\n\tTransformBegin\n\t# Object name: one.rwx\n\t# 3 num vertices\n"
                "\tTag 1\n\tVertex\t1.000000 2.000000 3.000000 # 1\n\tVertex\t-0.500000 0.000000 4.250000 # 2\n"
                "\tVertex\t0.000000 1.000000 0.000000 # 3\n\n\t# 1 faces\n\tTriangle\t1 2 3 # 1\n"
                "\tTransformEnd\n\tClumpEnd\n\nModelEnd\n";
       }},
      {"dxf", writeDxfFile, "one.dxf",
       [](const std::string&) {
         // A 3DFACE entity has four corners, in group codes 10 to 13 with their 20s and 30s. A
         // triangle fills the fourth by repeating the third, which is why codes 13, 23 and 33
         // equal 12, 22 and 32. Vertex (1, 2, 3) becomes 1, -3, 2, and z = 0 again prints without
         // a minus sign.
         return "0\nSECTION\n2\nENTITIES\n0\n3DFACE\n8\n0\n"
                // (x, -z, y): the drawing's Z is the model's Y.
                "10\n1.000000\n20\n-3.000000\n30\n2.000000\n11\n-0.500000\n21\n-4.250000\n31\n0.000000\n"
                "12\n0.000000\n22\n0.000000\n32\n1.000000\n13\n0.000000\n23\n0.000000\n33\n1.000000\n"
                "0\nENDSEC\n0\nEOF\n";
       }},
      {"vtk", writeVtkLegacyFile, "one.vtk",
       [](const std::string&) {
         // In "POLYGONS 1 4" the 4 counts the integers that follow, not the corners: one corner
         // count plus three indices per triangle. Indices start at 0.
         return "# vtk DataFile Version 3.0\nGenerated by KELMAR v1.8.0 \nASCII\nDATASET POLYDATA\nPOINTS 3 float\n"
                "1.000000 2.000000 3.000000\n-0.500000 0.000000 4.250000\n0.000000 1.000000 0.000000\n"
                "POLYGONS 1 4\n3 0 1 2\n";
       }},
      {"gts", writeGtsFile, "one.gts",
       [](const std::string&) {
         // The first line counts vertices, edges and faces. The last line names edges, not
         // vertices: face "1 2 3" is made of edges {1,2}, {2,3} and {1,3}. Vertices and edges are
         // both numbered from 1, and an edge has its smaller vertex first.
         return "3 3 1\n1.000000 2.000000 3.000000\n-0.500000 0.000000 4.250000\n0.000000 1.000000 0.000000\n"
                "1 2\n2 3\n1 3\n1 2 3\n";
       }},
      {"json", writeJsonMeshFile, "one.json",
       [](const std::string&) {
         // "size" is the number of components per vertex, not the number of vertices. Coordinates
         // and indices are flat lists with no separator after the last item, as JSON demands.
         return R"({
 "version" : "0.1.0",

 "comment" : "Generated by KELMAR v1.8.0",

 "id" : 1,
 "name" : "mesh",

 "vertices" : 
 [
  {
   "name" : "position_buffer",
   "size" : 3,
   "type" : "float32",
   "normalized" : false,
   "values" : 
   [
1.000000, 2.000000, 3.000000, -0.500000, 0.000000, 4.250000, 0.000000, 1.000000, 0.000000
   ]
  }
 ],

 "connectivity" : 
 [
  {
   "name" : "triangles",
   "mode" : "triangles_list",
   "indexed" : true,
   "indexType" : "uint32",
   "indices" : 
   [
0, 1, 2
   ]
  }
 ],

 "mapping" : 
 [
  {
   "name" : "standard",
   "primitives" : "triangles",
   "attributes" : 
   [
    {
     "source" : "position_buffer",
     "semantic" : "position",
     "set" : 0
    }
   ]
  }
 ],

 "custom" : null
}
)";
       }},
      {"idtf", writeIdtfFile, "one.idtf",
       [](const std::string&) {
         // The normals are the face normal, once per corner, so the count is three per face and
         // the vertex normals set by setOneTriangle do not appear. Positions are shared and
         // indexed from 0.
         return "FILE_FORMAT \"IDTF\"\nFORMAT_VERSION 100\n\n"
                "NODE \"MODEL\" {\n\tNODE_NAME \"KELMAR01\"\n\tPARENT_LIST {\n\t\tPARENT_COUNT 1\n\t\tPARENT 0 {\n"
                "\t\t\tPARENT_NAME \"<NULL>\"\n\t\t\tPARENT_TM {\n"
                "\t\t\t\t1.000000 0.000000 0.000000 0.000000\n\t\t\t\t0.000000 1.000000 0.000000 0.000000\n"
                "\t\t\t\t0.000000 0.000000 1.000000 0.000000\n\t\t\t\t0.000000 0.000000 0.000000 1.000000\n"
                "\t\t\t}\n\t\t}\n\t}\n\tRESOURCE_NAME \"KELMAR0\"\n}\n\n"
                "RESOURCE_LIST \"MODEL\" {\n\tRESOURCE_COUNT 1\n\tRESOURCE 0 {\n\t\tRESOURCE_NAME \"KELMAR0\"\n"
                "\t\tMODEL_TYPE \"MESH\"\n\t\tMESH {\n"
                "\t\t\tFACE_COUNT  1\n\t\t\tMODEL_POSITION_COUNT  3\n\t\t\tMODEL_NORMAL_COUNT  3\n"
                "\t\t\tMODEL_DIFFUSE_COLOR_COUNT  0\n\t\t\tMODEL_SPECULAR_COLOR_COUNT  0\n"
                "\t\t\tMODEL_TEXTURE_COORD_COUNT  0\n\t\t\tMODEL_BONE_COUNT  0\n\t\t\tMODEL_SHADING_COUNT  1\n"
                "\t\t\t\tMODEL_SHADING_DESCRIPTION_LIST  0  {\n\t\t\t\t\tSHADING_DESCRIPTION  0  {\n"
                "\t\t\t\t\t\tTEXTURE_LAYER_COUNT  0\n\t\t\t\t\t\tSHADER_ID  0\n\t\t\t\t\t}\n\t\t\t\t}\n"
                "\t\t\t\tMESH_FACE_POSITION_LIST {\n\t\t\t\t\t0 1 2\n\t\t\t\t}\n"
                "\t\t\t\tMESH_FACE_NORMAL_LIST {\n\t\t\t\t\t0 1 2\n\t\t\t\t}\n"
                "\t\t\t\tMESH_FACE_SHADING_LIST {\n\t\t\t\t\t0\n\t\t\t\t}\n"
                "\t\t\t\tMODEL_POSITION_LIST {\n\t\t\t\t\t1.000000 2.000000 3.000000\n"
                "\t\t\t\t\t-0.500000 0.000000 4.250000\n\t\t\t\t\t0.000000 1.000000 0.000000\n\t\t\t\t}\n"
                // The normal as stored: x stays +0, not mirrored.
                "\t\t\t\tMODEL_NORMAL_LIST {\n\t\t\t\t\t0.000000 0.600000 0.800000\n"
                "\t\t\t\t\t0.000000 0.600000 0.800000\n\t\t\t\t\t0.000000 0.600000 0.800000\n\t\t\t\t}\n"
                "\t\t\t}\n\t\t}\n\t}\n";
       }},
      {"x3d", writeX3dFile, "one.x3d",
       [](const std::string&) {
         // In coordIndex, -1 closes each face. The first literal is wrapped in std::string because
         // two plain character pointers cannot be added with +.
         return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D>\n   <head>\n") +
                "    <meta name=\"translated\" content=\"" + kStamp + "\"/>\n" +
                "    <meta name=\"version\" content=\"Generated by KELMAR v1.8.0\"/>\n"
                "  </head>\n  <Scene>\n  <Group>\n      <Shape>\n          <Appearance>\n          </Appearance>\n"
                "          <IndexedFaceSet  coordIndex=\" 0 1 2 -1 \">\n"
                "<Coordinate  point=\" 1.000000 2.000000 3.000000, -0.500000 0.000000 4.250000, "
                "0.000000 1.000000 0.000000,  \" />\n"
                "\t\t</IndexedFaceSet>\n      </Shape>\n  </Group>\n  </Scene>\n</X3D>\n";
       }},
      {"xgl", writeXglFile, "one.xgl",
       [](const std::string&) {
         // Points are declared with an ID counted from 0, and each face corner refers to that ID
         // through PREF. Neither the path nor the time is written, so this text is fixed.
         return "<WORLD>\n\t<BACKGROUND>\n\t  <BACKCOLOR>1.0,1.0,1.0</BACKCOLOR>\n\t</BACKGROUND>\n"
                "\t<LIGHTING>\n\t  <DIRECTIONALLIGHT>\n\t    <DIFFUSE>1.000,1.000,1.000</DIFFUSE>\n"
                "\t    <SPECULAR>0.100,0.100,0.100</SPECULAR>\n\t    <DIRECTION>0.000,0.000,1.000</DIRECTION>\n"
                "\t  </DIRECTIONALLIGHT>\n\t  <AMBIENT>0.000,0.000,0.000</AMBIENT>\n\t</LIGHTING>\n"
                "\t<MESH ID=\"0\">\n\t<MAT ID=\"0\">\n\t  <AMB>0.200,0.200,0.200</AMB>\n"
                "\t  <DIFF>0.700,0.700,0.700</DIFF>\n\t  <SPEC>1.000,1.000,1.000</SPEC>\n"
                "\t  <EMISS>0.000,0.000,0.000</EMISS>\n\t  <SHINE>51.200</SHINE>\n\t  <ALPHA>1.0</ALPHA>\n"
                "\t</MAT>\n\n"
                "\t<P ID=\"0\">1.000000,2.000000,3.000000</P>\n\t<P ID=\"1\">-0.500000,0.000000,4.250000</P>\n"
                "\t<P ID=\"2\">0.000000,1.000000,0.000000</P>\n\n"
                "\t<F>\n\t  <MATREF> 0 </MATREF>\n\t  <FV1><PREF> 0 </PREF></FV1>\n\t  <FV2><PREF> 1 </PREF></FV2>\n"
                "\t  <FV3><PREF> 2 </PREF></FV3>\n\t</F>\n"
                "\t</MESH>\n\n\t<OBJECT>\n\t  <TRANSFORM>\n\t    <FORWARD>0.000000,0.000000,1.000000</FORWARD>\n"
                "\t    <UP>0.000000,1.000000,0.000000</UP>\n\t    <POSITION>0.000000,0.000000,0.000000</POSITION>\n"
                "\t    <SCALE>1.000000</SCALE>\n\t  </TRANSFORM>\n\t <MESHREF> 0 </MESHREF>\n\t</OBJECT>\n</WORLD>\n";
       }},
      {"ogre", writeOgreMeshXmlFile, "one.mesh.xml",
       [](const std::string&) {
         // Unlike IDTF, this writer uses the vertex normals, which setOneTriangle makes different
         // per vertex so that a swap would show. The attributes run y, x, z, and the flag's
         // spelling "False" is compared as it stands.
         return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mesh>\n\t<sharedgeometry vertexcount=\"3\">\n"
                "\t\t<vertexbuffer texture_coords=\"0\" positions=\"true\" colours_diffuse=\"False\" "
                "normals=\"true\">\n"
                "\t\t\t<vertex>\n\t\t\t\t<position y=\"2.000000\" x=\"1.000000\" z=\"3.000000\"/>\n"
                "\t\t\t\t<normal y=\"0.500000\" x=\"0.250000\" z=\"0.750000\"/>\n\t\t\t</vertex>\n"
                "\t\t\t<vertex>\n\t\t\t\t<position y=\"0.000000\" x=\"-0.500000\" z=\"4.250000\"/>\n"
                "\t\t\t\t<normal y=\"0.000000\" x=\"0.000000\" z=\"1.000000\"/>\n\t\t\t</vertex>\n"
                "\t\t\t<vertex>\n\t\t\t\t<position y=\"1.000000\" x=\"0.000000\" z=\"0.000000\"/>\n"
                "\t\t\t\t<normal y=\"0.000000\" x=\"-1.000000\" z=\"0.000000\"/>\n\t\t\t</vertex>\n"
                "\t\t</vertexbuffer>\n\t</sharedgeometry>\n\t<submeshes>\n"
                "\t\t<submesh material=\"BlockMat\" usesharedvertices=\"true\" use32bitindexes=\"False\">\n"
                "\t\t\t<faces count=\"1\">\n\t\t\t\t<face v1=\"0\" v2=\"1\" v3=\"2\"/>\n"
                "\t\t\t</faces>\n\t\t</submesh>\n\t</submeshes>\n</mesh>\n";
       }},
      {"amf", writeAmfFile, "one.amf",
       [](const std::string&) {
         // Kept as strings, so the expected digits are literal and do not pass through any number
         // formatting of the test's own.
         std::string vertex[3][3] = {{"1.000000", "2.000000", "3.000000"},
                                     {"-0.500000", "0.000000", "4.250000"},
                                     {"0.000000", "1.000000", "0.000000"}};
         // The model name is the file name without folder or extension, "one", and it appears
         // three times: for the file, the object and the volume. The volume's materialid 1 selects
         // the White material at the end.
         std::string s = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                         "<!--AMF generated by KELMAR 1.8.0 on " + kStamp +
                         ", originally written for AMF file format (https://www.astm.org/f2915-20.html)-->\n"
                         "<amf unit=\"millimeter\" version=\"1.1\">\n\t<metadata type=\"name\">one</metadata>\n"
                         "\t<object id=\"0\">\n\t\t<metadata type=\"name\">one</metadata>\n\t\t<mesh>\n"
                         "\t\t\t<vertices>\n";
         for (auto& v : vertex)
           s += "\t\t\t\t<vertex>\n\t\t\t\t\t<coordinates>\n\t\t\t\t\t\t<x>" + v[0] + "</x>\n\t\t\t\t\t\t<y>" + v[1] +
                "</y>\n\t\t\t\t\t\t<z>" + v[2] + "</z>\n\t\t\t\t\t</coordinates>\n\t\t\t\t</vertex>\n";
         s += "\t\t\t</vertices>\n\t\t<volume materialid=\"1\">\n\t\t<metadata type=\"name\">one</metadata>\n"
              "\t\t\t\t<triangle>\n\t\t\t\t\t\t<v1>0</v1>\n\t\t\t\t\t\t<v2>1</v2>\n\t\t\t\t\t\t<v3>2</v3>\n"
              "\t\t\t\t</triangle>\n\t\t</volume>\n\t\t</mesh>\n\t</object>\n"
              "\t<material id=\"1\">\n\t<metadata type=\"name\">White</metadata>\n\t\t<color>\n"
              "\t\t  <r>1</r>\n\t\t  <g>1</g>\n\t\t  <b>1</b>\n\t\t</color>\n\t</material>\n"
              "\t<material id=\"2\">\n\t<metadata type=\"name\">Black</metadata>\n\t\t<color>\n"
              "\t\t  <r>0</r>\n\t\t  <g>0</g>\n\t\t  <b>0</b>\n\t\t</color>\n\t</material>\n</amf>\n";
         return s;
       }},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.file;
    // A failed write ends the whole test, since there would be no file to compare; a text mismatch
    // below only marks the row and goes on to the next.
    ASSERT_TRUE(c.writer(path)) << c.name;
    EXPECT_EQ(testsupport::readTestFile(path), c.expected(path)) << c.name;
  }
}

// Covers the cases in which a writer must return false: nothing to export, a path that cannot be
// opened, and an output that fails after opening.
TEST_F(TextWritersTest, RefusesWithoutTrianglesAndReportsFailedWrites) {
  const std::string dir = testsupport::tempDir();
  // Points only: no file is made.
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
  for (const WriterRow& row : kWriters) {
    const std::string path = dir + "/points" + row.extension;
    EXPECT_FALSE(row.writer(path)) << row.name;
    EXPECT_FALSE(fs::exists(path)) << row.name;
  }
  // The model now has triangles, so a false result below can come only from the file, not from the
  // empty-model refusal.
  testsupport::setUnitCubeModel();
  for (const WriterRow& row : kWriters) {
    // A folder that does not exist, and a device that takes no bytes (the writes and the
    // close fail after the file opened).
    EXPECT_FALSE(row.writer(dir + "/missing/cube" + row.extension)) << row.name;
    // The device exists on Linux but not on every platform, hence the check. Short output can sit
    // in a buffer until the file is closed, so the result has to take the close into account as
    // well as the writes.
    if (fs::exists("/dev/full")) {
      EXPECT_FALSE(row.writer("/dev/full")) << row.name;
    }
  }
}

// Goes through the export table rather than calling the writers directly, checking that each
// format is offered, is saved under its extension and reports its outcome in exactly one message.
TEST_F(TextWritersTest, ExportRowsOfferTheWritersAndReportFailure) {
  testsupport::setUnitCubeModel();
  const std::vector<ExportRow>& table = exportTable();
  const std::vector<int> offered = offeredExportRows();
  const std::string dir = testsupport::tempDir();
  for (const WriterRow& row : kWriters) {
    // Stays -1 when no table row has the extension, which the assertion after the loop catches
    // before the index is used.
    int index = -1;
    for (size_t i = 0; i < table.size(); ++i)
      if (std::string(table[i].extension) == row.extension) index = static_cast<int>(i);
    ASSERT_GE(index, 0) << row.name;
    // offeredExportRows() gives positions in exportTable(), so the index found above can be
    // searched for as it is.
    EXPECT_NE(std::find(offered.begin(), offered.end(), index), offered.end()) << row.name;
    // Messages accumulate across rows, so they are cleared before each export; the count of one
    // then refers to this export alone.
    platform::testing::clearRecords();
    // The name is passed without an extension, and the next check expects the file with it: the
    // export call has to append it.
    EXPECT_TRUE(exportWithRow(index, dir + "/cube")) << row.name;
    EXPECT_TRUE(fs::exists(dir + "/cube" + row.extension)) << row.name;
    ASSERT_EQ(platform::testing::messages().size(), 1u);
    EXPECT_EQ(platform::testing::messages()[0].caption, "Done");
    if (fs::exists("/dev/full")) {
      // The chosen name already ends with the extension for the first row below only
      // when it matches; /dev/full has none, so point a link with the extension at it.
      const std::string full = dir + "/full" + row.extension;
      // Each row gets a link of its own, because create_symlink throws if the name is already
      // taken.
      fs::create_symlink("/dev/full", full);
      platform::testing::clearRecords();
      // Here the name already ends with the extension and must be used unchanged. A second
      // extension would name a new ordinary file, and the export would succeed instead of running
      // out of space.
      EXPECT_FALSE(exportWithRow(index, full)) << row.name;
      ASSERT_EQ(platform::testing::messages().size(), 1u);
      // The message must give the cause, not just the failure, so the out-of-space error has to
      // survive from the failed write or close up to this text.
      EXPECT_EQ(platform::testing::messages()[0].text, "File is not saved.\nThere is no space left on the device.")
          << row.name;
    }
  }
}

TEST_F(TextWritersTest, GtsEdgesAreNumberedInFirstOccurrenceOrder) {
  // Two triangles sharing the edge {1, 2}.
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3});
  // Triangle 0,1,2 creates edges 1 = {1,2}, 2 = {2,3} and 3 = {1,3}. Triangle 2,1,3 starts with
  // {2,3}, already edge 2, then adds 4 = {2,4} and 5 = {3,4}. Its face line is therefore "2 4 5",
  // and the total is five edges rather than six.
  const std::string path = testsupport::tempDir() + "/two.gts";
  ASSERT_TRUE(writeGtsFile(path));
  EXPECT_EQ(testsupport::readTestFile(path),
            "4 5 2\n0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n0.000000 1.000000 0.000000\n"
            "1.000000 1.000000 0.000000\n1 2\n2 3\n1 3\n2 4\n3 4\n1 2 3\n2 4 5\n");
}

// The numbering by plain search over the list, as a reference for the hash.
GtsEdges referenceGtsEdges(const std::vector<int>& tris) {
  GtsEdges out;
  // Returns the edge's position in the list, counted from 0, appending it on first sight. Sorting
  // the two ends makes {2,1} and {1,2} the same edge. Each lookup scans the whole list, which is
  // slow but easy to trust as a yardstick.
  auto id = [&](int a, int b) {
    std::pair<int, int> e(std::min(a, b), std::max(a, b));
    for (size_t i = 0; i < out.edges.size(); ++i)
      if (out.edges[i] == e) return static_cast<int>(i);
    out.edges.push_back(e);
    return static_cast<int>(out.edges.size() - 1);
  };
  // Writing the bound as t + 2 < size avoids an unsigned underflow on an empty list and ignores an
  // incomplete triangle at the end.
  for (size_t t = 0; t + 2 < tris.size(); t += 3) {
    // The three declarations are evaluated from left to right, so new edges are numbered in the
    // order ij, jk, ik. Passing the three calls as function arguments instead would leave that
    // order unspecified.
    int ij = id(tris[t], tris[t + 1]), jk = id(tris[t + 1], tris[t + 2]), ik = id(tris[t], tris[t + 2]);
    out.triangleEdges.insert(out.triangleEdges.end(), {ij, jk, ik});
  }
  return out;
}

// Both the edge list and the per-triangle edge numbers must agree with the reference, order
// included, because the order is what ends up in the GTS file.
TEST(GtsEdgesTest, HashMatchesPlainSearch) {
  struct Case {
    const char* name;
    std::vector<int> triangles;
  } cases[] = {
      {"cube", testsupport::cubeTriangles()},
      {"degenerate corners", {0, 0, 1, 1, 1, 1, 2, 0, 2}},
      {"reversed repeats", {3, 1, 2, 2, 1, 3, 7, 5, 3, 5, 7, 3}},
  };
  // Degenerate triangles are kept, not dropped: corners 0,0,1 give edges {0,0}, {0,1} and {0,1}
  // again, numbered 0, 1, 1. In the reversed case, 2,1,3 must reuse all three edges of 3,1,2.
  for (const Case& c : cases) {
    // The last argument is the vertex count, so indices 0 to 7 are allowed; the highest in these
    // cases is 7.
    const GtsEdges fast = buildGtsEdges(c.triangles.data(), static_cast<int>(c.triangles.size() / 3), 8);
    const GtsEdges slow = referenceGtsEdges(c.triangles);
    EXPECT_EQ(fast.edges, slow.edges) << c.name;
    EXPECT_EQ(fast.triangleEdges, slow.triangleEdges) << c.name;
  }
  // A larger grid with many shared edges.
  std::vector<int> grid;
  const int n = 40;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // Corners of one grid cell, with n + 1 vertices to a row. For the first cell a = 0, b = 1, c
      // = 41 and d = 42, giving triangles 0,1,42 and 0,42,41, which share the diagonal {0,42}.
      int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      grid.insert(grid.end(), {a, b, d, a, d, c});
    }
  const GtsEdges fast = buildGtsEdges(grid.data(), static_cast<int>(grid.size() / 3), (n + 1) * (n + 1));
  const GtsEdges slow = referenceGtsEdges(grid);
  // There are n(n + 1) horizontal edges, as many vertical ones and n * n diagonals. For n = 40
  // that is 1640 + 1640 + 1600 = 4880. The formula checks the count independently of the
  // reference.
  EXPECT_EQ(fast.edges.size(), static_cast<size_t>(3 * n * n + 2 * n));
  EXPECT_EQ(fast.edges, slow.edges);
  EXPECT_EQ(fast.triangleEdges, slow.triangleEdges);
  // An index outside the vertex range is refused, not followed.
  const int bad[] = {0, 1, 8};
  EXPECT_THROW(buildGtsEdges(bad, 1, 8), std::out_of_range);
  const int negative[] = {0, -1, 2};
  EXPECT_THROW(buildGtsEdges(negative, 1, 8), std::out_of_range);
}

// The switch depends on the vertex count, not on the highest index: with 65536 vertices the
// highest index is 65535, which would still fit in 16 bits, yet the flag is already "true".
TEST_F(TextWritersTest, OgreIndicesWidenAbove65535Vertices) {
  struct Case {
    int vertexCount;
    const char* flag;
  } cases[] = {{65535, "use32bitindexes=\"False\""}, {65536, "use32bitindexes=\"true\""}};
  for (const Case& c : cases) {
    std::vector<Vector3f> vertices(static_cast<size_t>(c.vertexCount));
    // Lays the vertices out in rows of 256 with a slowly rising y, so no two coincide; dividing by
    // 256 is exact in binary.
    for (int i = 0; i < c.vertexCount; ++i) vertices[i] = Vector3f(static_cast<float>(i % 256), i / 256.0f, 0);
    // The last triangle uses the highest vertex number.
    testsupport::setModel(vertices, {0, 1, 256, c.vertexCount - 257, c.vertexCount - 1, c.vertexCount - 2});
    const std::string path = testsupport::tempDir() + "/big.mesh.xml";
    ASSERT_TRUE(writeOgreMeshXmlFile(path));
    const std::string text = testsupport::readTestFile(path);
    EXPECT_NE(text.find(c.flag), std::string::npos) << c.vertexCount;
    // The highest index is the second corner of the last triangle, so it must appear in full as
    // v2, for example 65534 with 65535 vertices. An index cut to fewer bits would not match.
    EXPECT_NE(text.find("v2=\"" + std::to_string(c.vertexCount - 1) + "\""), std::string::npos);
  }
}

TEST_F(TextWritersTest, XmlNamesAreEscaped) {
  testsupport::setUnitCubeModel();
  const std::string dir = testsupport::tempDir();
  // The name contains all five characters that XML escapes, plus an inner dot: only the last
  // extension is removed, so ".b" stays in the model name.
  const std::string path = dir + "/R&D <\"v2\"> 'a'.b.amf";
  ASSERT_TRUE(writeAmfFile(path));
  const std::string text = testsupport::readTestFile(path);
  EXPECT_NE(text.find("<metadata type=\"name\">R&amp;D &lt;&quot;v2&quot;&gt; &apos;a&apos;.b</metadata>"),
            std::string::npos);
  // A backslash counts as a folder separator here whatever the platform, so Windows-style paths
  // are cut down to the bare name too.
  EXPECT_EQ(amfModelName("D:\\out\\part.amf"), "part");
  EXPECT_EQ(amfModelName("/out/noext"), "noext");
  // An ampersand produced by escaping must not be escaped again: "<" gives "&lt;", not "&amp;lt;".
  EXPECT_EQ(xmlEscaped("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
}

// Does not use the fixture, so it saves, sets and restores TZ on its own, and passes the time
// directly instead of through setExportTimeForTesting.
TEST(ExportTimeStampTest, TwentyFourCharactersInEnglish) {
  const char* tz = std::getenv("TZ");
  // Copied before setenv can invalidate the pointer. Afterwards tz is only tested for null, to
  // tell an unset variable from an empty one.
  const std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatExportTimeStamp(kStampTime), kStamp);
  // A single-digit day is padded with a zero, "01", which keeps the length at 24; asctime would
  // pad it with a space.
  EXPECT_EQ(formatExportTimeStamp(0), "Thu Jan 01 00:00:00 1970");
  if (tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// ---- Third-party readers -----------------------------------------------------------------

bool toolPresent(const char* tool) { return testsupport::runProgram({tool, "--version"}) == 0; }

TEST_F(TextWritersTest, VtkReaderTakesPointsPolygonsAndColours) {
  testsupport::setUnitCubeModel();
  // Sized by gVertexCount, so the model must be set first. The writer takes the colours from this
  // global.
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  // Bit 0 of the vertex number drives red and bit 1 drives blue: vertex 1 is red only, vertex 2
  // blue only, vertex 3 both. A swap of channels or a shift of vertices therefore changes the
  // values read back.
  for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(i & 1 ? 1.0f : 0.0f, 0.5f, i & 2 ? 1.0f : 0.0f, 1);
  const std::string path = testsupport::tempDir() + "/cube.vtk";
  ASSERT_TRUE(writeVtkLegacyFile(path));
  vtkNew<vtkPolyDataReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  vtkPolyData* poly = reader->GetOutput();
  ASSERT_EQ(poly->GetNumberOfPoints(), 8);
  ASSERT_EQ(poly->GetNumberOfPolys(), 12);
  double p[3];
  poly->GetPoint(6, p);
  EXPECT_DOUBLE_EQ(p[0], gVertices[6].x);
  EXPECT_DOUBLE_EQ(p[1], gVertices[6].y);
  EXPECT_DOUBLE_EQ(p[2], gVertices[6].z);
  vtkDataArray* colors = poly->GetPointData()->GetScalars();
  ASSERT_NE(colors, nullptr);
  ASSERT_EQ(colors->GetNumberOfTuples(), 8);
  // Three components: the file carries red, green and blue, and alpha is left out.
  ASSERT_EQ(colors->GetNumberOfComponents(), 3);
  // The reader stores colour scalars as bytes.
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(colors->GetComponent(i, 0), gVertexColors[i].r * 255.0, 1.0) << i;
    // Green 0.5 falls at 127.5, between two byte values, so the tolerance of 1 accepts either way
    // of rounding.
    EXPECT_NEAR(colors->GetComponent(i, 1), 127.5, 1.0) << i;
    EXPECT_NEAR(colors->GetComponent(i, 2), gVertexColors[i].b * 255.0, 1.0) << i;
  }
}

TEST_F(TextWritersTest, AssimpReadsOurFilesWithEqualCounts) {
  testsupport::setUnitCubeModel();
  const std::string dir = testsupport::tempDir();
  // The subset of formats read back through Assimp, covering the two writers that change axes,
  // DirectX and DXF, as well as four XML ones.
  const WriterRow rows[] = {
      {"x3d", writeX3dFile, ".x3d"},   {"xgl", writeXglFile, ".xgl"},    {"ogre", writeOgreMeshXmlFile, ".mesh.xml"},
      {"amf", writeAmfFile, ".amf"},   {"directx", writeDirectXFile, ".x"}, {"dxf", writeDxfFile, ".dxf"},
  };
  for (const WriterRow& row : rows) {
    const std::string path = dir + "/cube" + row.extension;
    ASSERT_TRUE(row.writer(path)) << row.name;
    // Joining equal vertices brings a format that repeats corners for each face, such as DXF, back
    // to the cube's 8. Pre-transforming applies the node transforms to the vertices, so
    // coordinates from all formats can be compared directly.
    const aiScene* scene = aiImportFile(path.c_str(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                                          aiProcess_PreTransformVertices);
    if (!scene) {
      // Records the failure and moves on, so one unreadable format does not hide the results of
      // the rest.
      ADD_FAILURE() << row.name << ": " << aiGetErrorString();
      continue;
    }
    unsigned vertices = 0, faces = 0;
    float maxCoordinate = 0;
    // The importer may split the model into several meshes, so the counts are added up over all of
    // them.
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
      vertices += scene->mMeshes[m]->mNumVertices;
      faces += scene->mMeshes[m]->mNumFaces;
      for (unsigned v = 0; v < scene->mMeshes[m]->mNumVertices; ++v)
        maxCoordinate = std::max({maxCoordinate, scene->mMeshes[m]->mVertices[v].x,
                                  scene->mMeshes[m]->mVertices[v].y, scene->mMeshes[m]->mVertices[v].z});
    }
    EXPECT_EQ(faces, 12u) << row.name;
    EXPECT_EQ(vertices, 8u) << row.name;
    // The maximum is taken over the three axes together, so the axis swap in DXF does not disturb
    // it, while a wrong scale would.
    EXPECT_FLOAT_EQ(maxCoordinate, 1.0f) << row.name;
    // The caller owns the scene returned by aiImportFile; the branch above has none to release.
    aiReleaseImport(scene);
  }
}

TEST_F(TextWritersTest, XmlFilesAreWellFormed) {
  if (!toolPresent("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  testsupport::setUnitCubeModel();
  const std::string dir = testsupport::tempDir();
  // Of these four, only the AMF text pinned in the exact test contains the file name, so the
  // awkward name below matters most there. The others are checked for their general structure.
  const WriterRow rows[] = {
      {"x3d", writeX3dFile, ".x3d"},
      {"xgl", writeXglFile, ".xgl"},
      {"ogre", writeOgreMeshXmlFile, ".mesh.xml"},
      {"amf", writeAmfFile, ".amf"},
  };
  for (const WriterRow& row : rows) {
    // A name that needs escaping wherever a name is written.
    const std::string path = dir + "/a&b<c>" + row.extension;
    ASSERT_TRUE(row.writer(path)) << row.name;
    // With --noout, xmllint prints no document and its exit code is the result: 0 means that the
    // file parsed.
    EXPECT_EQ(testsupport::runProgram({"xmllint", "--noout", path}), 0) << row.name;
  }
}

#ifdef KELMAR_HAVE_JSONCPP
TEST_F(TextWritersTest, JsonParserReadsTheBuffers) {
  testsupport::setUnitCubeModel();
  const std::string path = testsupport::tempDir() + "/cube.json";
  ASSERT_TRUE(writeJsonMeshFile(path));
  std::ifstream in(path);
  Json::Value root;
  Json::CharReaderBuilder builder;
  // strictRoot insists on an object or array at the top level, and rejectDupKeys turns a repeated
  // key into a parse error instead of letting one value replace the other.
  builder["strictRoot"] = true;
  builder["rejectDupKeys"] = true;
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
  // A missing key yields an empty value here rather than an error, so a renamed section shows up
  // as a wrong size in the assertions that follow.
  const Json::Value& values = root["vertices"][0]["values"];
  const Json::Value& indices = root["connectivity"][0]["indices"];
  // 8 vertices times 3 coordinates, and 12 triangles times 3 corners. Asserting the sizes first
  // keeps the loops below within both lists.
  ASSERT_EQ(values.size(), 24u);
  ASSERT_EQ(indices.size(), 36u);
  // Coordinates are interleaved, so the z of vertex i is at 3 * i + 2; vertex 7 has it at 23, the
  // last element.
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(values[3 * i + 2].asFloat(), gVertices[i].z) << i;
  for (int n = 0; n < 36; ++n) EXPECT_EQ(indices[n].asInt(), gTriangles[n]) << n;
  EXPECT_EQ(root["mapping"][0]["attributes"][0]["semantic"].asString(), "position");
  EXPECT_TRUE(root["custom"].isNull());
}
#endif

}  // namespace

namespace {

// The printf family takes its decimal separator from the current locale, so a writer that relied
// on it would put "-0,500000" in the file here.
TEST_F(TextWritersTest, NumbersIgnoreTheLocale) {
  setOneTriangle();
  const std::string path = testsupport::tempDir() + "/one.mesh";
  std::string comma;
  // Declared outside the block so the result outlives the locale object. Only the write runs
  // inside it; the checks come after its scope ends.
  bool written = false;
  {
    const testsupport::DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma: none installed, none buildable";
    comma = locale.name();
    written = writePMeshFile(path);
  }
  ASSERT_TRUE(written);
  // The locale's name is added to the message, because which one gets used depends on the machine.
  EXPECT_NE(testsupport::readTestFile(path).find("v -0.500000 0.000000 4.250000\n"), std::string::npos) << comma;
}

}  // namespace

// Files nested deeper than any model: every reader that follows a file's nesting refuses
// them with the depth named, through File > Import and File > Append, and the model shown
// before stays. Each scan that measures a file's depth never counts fewer levels than
// the parser it stands before descends (TinyXML's, and Assimp's XML, DirectX and AC3D
// readers), however the markup tries to hide elements from it.
#include "formats/nesting_depth.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "formats/import_commands.h"
#include "formats/xml_document.h"
#include "tests/support/packed_text.h"
#include "tests/support/processes.h"
#include "tests/support/test_support.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace pt = platform::testing;
using testsupport::bzipped;
using testsupport::gzipped;

std::string repeated(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Processor time for a child that reads one file (milliseconds of it under
// AddressSanitizer) ...
constexpr int kOneReadSeconds = 20;
// ... and for one that runs a scan and its parser over tens of thousands of texts, every
// byte in several places (under a second).
constexpr int kEveryByteSeconds = 120;

// Runs the work in a child process and gives back what it wrote (the mismatches it found),
// or why the child did not end well: a scan that misses levels lets the parser behind it
// run off its stack, and that must fail the one test, not end the test program. The child
// is bounded by its processor time (a parser that loops) and by a minute without any (one
// that blocks), never by the clock: two busy cores stretch the work, not those.
std::string mismatchesFoundInChild(int processorSeconds, const std::function<std::string()>& work) {
  const testsupport::ChildRun run = testsupport::runInForkedChild(work, processorSeconds);
  if (!run.ended)
    return "the child used no processor time for " + std::to_string(int(testsupport::kBlockedSeconds)) + " s\n" +
           run.output;
  if (run.signal == SIGXCPU)
    return "the child used up its " + std::to_string(processorSeconds) + " s of processor time\n" + run.output;
  if (run.signal) return "the child ended on signal " + std::to_string(run.signal) + "\n" + run.output;
  return run.output;
}
// The same for a child that reads one file.
std::string mismatchesFoundInChild(const std::function<std::string()>& work) {
  return mismatchesFoundInChild(kOneReadSeconds, work);
}

// ---- Files of each format nested n levels around a triangle -----------------------------

const char* const kTriangleX3d =
    "<Shape><IndexedFaceSet coordIndex=\"0 1 2 -1\"><Coordinate point=\"0 0 0 1 0 0 0 1 0\"/>"
    "</IndexedFaceSet></Shape>";

// X3D > Scene > n Groups > Shape > IndexedFaceSet > Coordinate: n + 5 elements deep.
std::string x3dFile(int groups) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Interchange\" version=\"3.3\"><Scene>" +
         repeated("<Group>", groups) + kTriangleX3d + repeated("</Group>", groups) + "</Scene></X3D>\n";
}

// COLLADA > library_visual_scenes > visual_scene > n nodes > instance_geometry: n + 4
// elements deep, the triangle's geometry beside them.
std::string colladaFile(int nodes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
         "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">"
         "0 0 0 1 0 0 0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\">"
         "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
         "</accessor></technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/>"
         "</vertices><triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p>"
         "</triangles></mesh></geometry></library_geometries>\n"
         "<library_visual_scenes><visual_scene id=\"s\">" +
         repeated("<node>", nodes) + "<instance_geometry url=\"#g\"/>" + repeated("</node>", nodes) +
         "</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url=\"#s\"/></scene>\n"
         "</COLLADA>\n";
}

// A COLLADA document whose one visual scene (the scene's root node, three elements deep)
// holds the markup given.
std::string colladaScene(const std::string& markup) {
  return "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
         "<library_visual_scenes><visual_scene id=\"s\">" +
         markup +
         "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>\n";
}

// n Transforms around a Shape { IndexedFaceSet { Coordinate { } } }: n + 3 braces deep.
std::string vrml2File(int transforms) {
  return "#VRML V2.0 utf8\n" + repeated("Transform { children [\n", transforms) +
         "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n"
         " coordIndex [ 0, 1, 2, -1 ] } }\n" +
         repeated("] }\n", transforms);
}

// n Separators around the triangle's Coordinate3 and IndexedFaceSet: n + 1 braces deep.
std::string separatorFile(const char* header, int separators) {
  return std::string(header) + "\n" + repeated("Separator {\n", separators) +
         "Coordinate3 { point [ 0 0 0, 1 0 0, 0 1 0 ] }\nIndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n" +
         repeated("}\n", separators);
}

// A DirectX text file of n frames each holding the next, the innermost holding the
// triangle's Mesh when asked: n + 1 braces deep.
std::string directXFrames(int frames, bool withTriangle = false) {
  return "xof 0302txt 0064\n" + repeated("Frame f {\n", frames) +
         (withTriangle ? "Mesh {\n3;\n0.0;0.0;0.0;,\n1.0;0.0;0.0;,\n0.0;1.0;0.0;;\n1;\n3;0,1,2;;\n}\n" : "") +
         repeated("}\n", frames);
}

// An AC3D world whose chain of n objects, each the one child of the one before, ends in
// the triangle's object.
std::string ac3dChain(int objects) {
  return "AC3Db\nMATERIAL \"m\" rgb 1 1 1 amb 0.2 0.2 0.2 emis 0 0 0 spec 0 0 0 shi 0 trans 0\n"
         "OBJECT world\nkids 1\n" +
         repeated("OBJECT group\nkids 1\n", objects) +
         "OBJECT poly\nnumvert 3\n0 0 0\n1 0 0\n0 1 0\nnumsurf 1\nSURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 0 0\n2 0 0\n"
         "kids 0\n";
}

// A BVH skeleton of n joints each within the one before, under the root, the innermost
// ending in an End Site: n + 2 nodes deep.
std::string bvhFile(int joints) {
  return "HIERARCHY\nROOT r\n{\nOFFSET 0 0 0\nCHANNELS 0\n" +
         repeated("JOINT j\n{\nOFFSET 0 0 0\nCHANNELS 0\n", joints) + "End Site\n{\nOFFSET 0 0 0\n}\n" +
         repeated("}\n", joints + 1) + "MOTION\nFrames: 1\nFrame Time: 0.1\n\n";
}

// An FBX text of n nodes each within the one before, after a header of one level: n
// braces deep.
std::string fbxFile(int nodes, const std::string& level = "A: {\n") {
  return "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\nFBXVersion: 7400\n}\n" + repeated(level, nodes) +
         repeated("}\n", nodes);
}

std::string u16le(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string u32le(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// n main chunks each holding the next, the innermost empty.
std::string nested3dsChunks(int chunks) {
  std::string out;
  out.reserve(6 * static_cast<std::size_t>(chunks));
  for (int i = 0; i < chunks; ++i) out += u16le(0x4D4D) + u32le(static_cast<std::uint32_t>(6 * (chunks - i)));
  return out;
}

class NestingDepthTest : public testsupport::ModelTest {};

constexpr int kDeep = 200'000;

struct DeepFile {
  const char* name;
  std::function<std::string()> bytes;
  const char* said;  // a piece of the box's text
};

platform::FileChooserResult chosen(const std::string& path) {
  platform::FileChooserResult r;
  r.ok = true;
  r.files = {path};
  return r;
}

// Runs the command on the file over the unit cube: the one box's text, with the cube
// checked to be still there.
std::string refusedOverTheCube(void (*command)(Fl_Widget*, void*), const std::string& path) {
  testsupport::setUnitCubeModel();
  gModelLoaded = 1;
  pt::clearRecords();
  pt::script().chooserAnswers = {chosen(path)};
  command(nullptr, nullptr);
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_EQ(pt::messages().size(), 1u);
  return pt::messages().empty() ? std::string() : pt::messages()[0].text;
}

TEST_F(NestingDepthTest, FilesNestedTwoHundredThousandLevelsAreRefusedAndTheModelStays) {
  const std::string xmlSaid =
      "The file's elements are nested deeper than " + std::to_string(kMaxXmlDepth) + " levels";
  const std::string braceSaid =
      "The file's nodes are nested deeper than " + std::to_string(kMaxBraceDepth) + " levels";
  const DeepFile files[] = {
      {"deep.x3d", [] { return x3dFile(kDeep); }, xmlSaid.c_str()},
      {"deep.dae", [] { return colladaFile(kDeep); }, xmlSaid.c_str()},
      {"deep2.wrl", [] { return vrml2File(kDeep); }, braceSaid.c_str()},
      {"deep1.wrl", [] { return separatorFile("#VRML V1.0 ascii", kDeep); }, braceSaid.c_str()},
      {"deep.iv", [] { return separatorFile("#Inventor V2.1 ascii", kDeep); }, braceSaid.c_str()},
      {"deep.x", [] { return directXFrames(kDeep, true); }, braceSaid.c_str()},
      {"deep.bvh", [] { return bvhFile(kDeep); }, braceSaid.c_str()},
      {"deep.fbx", [] { return fbxFile(kDeep); }, braceSaid.c_str()},
      {"deep-gz.wrl", [] { return gzipped(vrml2File(kDeep)); }, braceSaid.c_str()},
      {"deep-bz.wrl", [] { return bzipped(vrml2File(kDeep)); }, braceSaid.c_str()},
      // The chunk reader goes no deeper than the objects can lie and finds none.
      {"deep.3ds", [] { return nested3dsChunks(kDeep); }, "does not have any object"},
  };
  struct Command {
    const char* name;
    void (*run)(Fl_Widget*, void*);
  } const commands[] = {{"File > Import", importMeshCb}, {"File > Append", appendMeshCb}};
  for (const DeepFile& file : files) {
    const std::string path = testsupport::writeTestFile(file.name, file.bytes());
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(command.name) + ": " + file.name);
      const auto start = std::chrono::steady_clock::now();
      const std::string text = refusedOverTheCube(command.run, path);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%s of %s (%d levels): refused in %.3f s\n", command.name, file.name, kDeep, seconds);
      EXPECT_NE(text.find("File: " + std::string(file.name)), std::string::npos) << text;
      EXPECT_NE(text.find(file.said), std::string::npos) << text;
    }
  }
}

// Files n levels deep whose first bytes or comments mislead a scan that reads them another
// way than the parser behind it: a control byte where a declaration's '?' would stand
// (TinyXML reads an unknown tag), a byte-order mark and a processing instruction holding
// '>' before XGL's root (Assimp's XML parser skips the one and runs the other to its
// "?>"), DirectX "//" comments holding braces, and a chain of AC3D objects of one child
// each.
std::vector<std::pair<std::string, std::string>> misleadingFiles(int n) {
  const std::string nodes = repeated("<node>", n) + repeated("</node>", n);
  const std::string objects = repeated("<OBJECT>", n) + repeated("</OBJECT>", n);
  const std::string bom = "\xEF\xBB\xBF";
  return {
      {"deep-1f.x3d", "<\x1Fxml version=\"><X3D><Scene>" + repeated("<Group>", n) + repeated("</Group>", n) +
                          "</Scene></X3D>\n"},
      {"deep-1f.dae", "<\x1Fxml version=\">" + colladaScene(nodes)},
      {"deep-bom.xgl", bom + "<WORLD>" + objects + "</WORLD>\n"},
      {"deep-pi.xgl", "<?pi > <!-- ?>\n<WORLD>" + objects + "</WORLD>\n"},
      {"deep-bom.dae", bom + "<?xml version=\"1.0\"?>\n" + colladaScene(nodes)},
      {"deep-slashes.x", "xof 0303txt 0032\n" + repeated("Frame f { // }\n", n) + repeated("}\n", n)},
      {"deep-kids.ac", ac3dChain(n)},
  };
}

// Each misleading file a few thousand levels deep is refused with the depth named, by the
// check in the program's process (TinyXML's readers) and by the one in the import child
// (Assimp's), through File > Import and File > Append alike. The import child runs each
// in a process of its own, so a miss shows as another box rather than a crash here.
TEST_F(NestingDepthTest, FilesThatMisleadAScanAreRefusedWithTheDepthInImportAndAppend) {
  const int levels = 3 * kMaxXmlDepth;
  static_assert(kMaxXmlDepth == kMaxBraceDepth, "one depth for the table");
  struct Command {
    const char* name;
    void (*run)(Fl_Widget*, void*);
  } const commands[] = {{"File > Import", importMeshCb}, {"File > Append", appendMeshCb}};
  for (const auto& [name, bytes] : misleadingFiles(levels)) {
    const std::string path = testsupport::writeTestFile(name, bytes);
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(command.name) + ": " + name);
      const std::string text = refusedOverTheCube(command.run, path);
      EXPECT_NE(text.find("File: " + name), std::string::npos) << text;
      EXPECT_NE(text.find("are nested deeper than " + std::to_string(kMaxXmlDepth) + " levels"), std::string::npos)
          << text;
    }
    // The COLLADA and X3D files through the program's own readers' loader too, in a child,
    // so that a miss fails this case alone.
    const std::string kind = name.substr(name.rfind('.'));
    if (kind == ".dae" || kind == ".x3d") {
      SCOPED_TRACE(std::string("loadXmlDocument: ") + name);
      EXPECT_EQ(mismatchesFoundInChild([&path] {
                  TiXmlDocument document;
                  std::string error;
                  if (loadXmlDocument(document, path.c_str(), &error)) return std::string("loaded");
                  return error.find("nested deeper than") == std::string::npos ? "refused with: " + error : std::string();
                }),
                "");
    }
  }
}

// The same files exactly at the limit pass both checks, and one level more is refused:
// the scans count what the parsers nest, not more.
TEST_F(NestingDepthTest, FilesThatMisleadAScanPassItAtTheLimitAndNotOneLevelBeyond) {
  // The levels each file has around its n: X3D > Scene; COLLADA > library > scene;
  // WORLD; none for the Frames; AC3D's world and the triangle's object.
  const std::map<std::string, int> around = {{"deep-1f.x3d", 2}, {"deep-1f.dae", 3}, {"deep-bom.xgl", 1},
                                             {"deep-pi.xgl", 1}, {"deep-bom.dae", 3}, {"deep-slashes.x", 0},
                                             {"deep-kids.ac", 2}};
  for (const int beyond : {0, 1}) {
    for (const auto& [name, levels] : around) {
      SCOPED_TRACE(name + (beyond ? " one level beyond the limit" : " at the limit"));
      for (const auto& [file, bytes] : misleadingFiles(kMaxXmlDepth - levels + beyond)) {
        if (file != name) continue;
        const std::string path = testsupport::writeTestFile(file, bytes);
        if (name.find(".x3d") == std::string::npos) {
          const std::string problem = libraryFileNestingProblem(path.c_str());
          EXPECT_EQ(problem.empty(), !beyond) << problem;
        }
        if (name.find(".x3d") != std::string::npos || name.find(".dae") != std::string::npos) {
          TiXmlDocument document;
          std::string error;
          loadXmlDocument(document, path.c_str(), &error);
          EXPECT_EQ(error.find("nested deeper") == std::string::npos, !beyond) << error;
        }
      }
    }
  }
}

// The deepest file of each format that is taken loads its triangle; one level more is
// refused. The limits sit where they are said to.
TEST_F(NestingDepthTest, AFileJustWithinTheLimitLoadsAndOneLevelMoreIsRefused) {
  struct Limit {
    const char* name;
    std::function<std::string(int)> bytes;
    int levelsAroundTheTriangle;  // how many levels the file adds to its nesting count
    int limit;
  } const limits[] = {
      {"within.x3d", x3dFile, 5, kMaxXmlDepth},
      {"within.dae", colladaFile, 4, kMaxXmlDepth},
      {"within2.wrl", vrml2File, 3, kMaxBraceDepth},
      {"within1.wrl", [](int n) { return separatorFile("#VRML V1.0 ascii", n); }, 1, kMaxBraceDepth},
      {"within.iv", [](int n) { return separatorFile("#Inventor V2.1 ascii", n); }, 1, kMaxBraceDepth},
      {"within.x", [](int n) { return directXFrames(n, true); }, 1, kMaxBraceDepth},
      // world > n groups > the triangle's object.
      {"within.ac", ac3dChain, 2, kMaxBraceDepth},
      // Unpacked as the scene-graph reader unpacks it.
      {"within-gz.wrl", [](int n) { return gzipped(vrml2File(n)); }, 3, kMaxBraceDepth},
      {"within-bz.wrl", [](int n) { return bzipped(vrml2File(n)); }, 3, kMaxBraceDepth},
  };
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.name);
    const int nesting = l.limit - l.levelsAroundTheTriangle;
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    const std::string within = testsupport::writeTestFile(l.name, l.bytes(nesting));
    EXPECT_EQ(loadMeshFile(within.c_str(), false), 1) << (pt::messages().empty() ? "" : pt::messages()[0].text);
    EXPECT_EQ(gVertexCount, 3);
    EXPECT_EQ(gTriangleCount, 1);

    const std::string beyond = testsupport::writeTestFile(std::string("beyond-") + l.name, l.bytes(nesting + 1));
    pt::clearRecords();
    EXPECT_EQ(loadMeshFile(beyond.c_str(), false), 0);
    EXPECT_EQ(gVertexCount, 3);
    ASSERT_EQ(pt::messages().size(), 1u);
    EXPECT_NE(pt::messages()[0].text.find("nested deeper than " + std::to_string(l.limit) + " levels"),
              std::string::npos)
        << pt::messages()[0].text;
  }
}

// ---- The XML scan against TinyXML itself -------------------------------------------------

// How many elements deep TinyXML's document goes (its tree as far as it read, also when
// it stopped on an error), walked without recursion.
int treeDepth(const TiXmlNode* root) {
  int deepest = 0;
  std::vector<std::pair<const TiXmlNode*, int>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
      const int d = c->ToElement() ? depth + 1 : depth;
      deepest = std::max(deepest, d);
      pending.push_back({c, d});
    }
  }
  return deepest;
}

int tinyXmlDepth(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
  return treeDepth(&document);
}

// Markup that reads differently depending on where it stands: the pieces of comments,
// CDATA sections, declarations, quoted values (with character references that run to a
// far ';') and tags.
const char* const kPieces[] = {
    "<a>",
    "<a>",
    "<a>",
    "<a b='1'>",
    "</a>",
    "<a/>",
    "<b c='",
    "<b c=\"",
    "'>",
    "\">",
    "\"",
    "'",
    ">",
    "<",
    "/>",
    "<!--",
    "-->",
    "<![CDATA[",
    "]]>",
    "<?xml version=\"",
    "<?xml foo=\"",
    "<?xml ",
    "?>",
    "<?pi ",
    "<!DOCTYPE x [",
    "]>",
    "&#x",
    "&#",
    "1",
    "x1;",
    ";",
    "&amp;",
    "=",
    " ",
    "\n",
    "d",
    "<_e f=g ",
    "<1",
    "</",
    "<a ",
    "version='",
    "\xC3\xA9",
};

std::string randomMarkup(std::mt19937& random, int pieces) {
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kPieces / sizeof kPieces[0] - 1);
  std::string text;
  for (int i = 0; i < pieces; ++i) text += kPieces[pick(random)];
  return text;
}

TEST_F(NestingDepthTest, TheXmlScanNeverCountsFewerLevelsThanTinyXmlReads) {
  std::mt19937 random(20261215);
  int deepDocuments = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomMarkup(random, 4 + round % 60);
    const int depth = tinyXmlDepth(text);
    if (depth == 0) continue;
    if (depth >= 3) ++deepDocuments;
    // With a limit of one level less than TinyXML went, the scan refuses the text.
    EXPECT_FALSE(xmlNestingProblem(text.data(), text.size(), depth - 1).empty()) << depth << " levels in: " << text;
  }
  EXPECT_GT(deepDocuments, 100);  // the pieces make documents of several levels often
}

// The bytes of a text with the ones outside printable ASCII written as \xNN.
std::string printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Texts where the byte after a '<' decides what TinyXML reads there (a declaration, an
// element, an unknown tag, a comment, an end tag), each byte from 0 to 255 in each place,
// and every pair of bytes where a declaration's "?x" stands; a few levels follow.
std::vector<std::string> everyByteAfterALessThan() {
  const std::string levels = repeated("<a>", 6);
  const char* const around[][2] = {
      {"<", "xml version=\"><r>"},   {"<", "a>"},
      {"<r><", ">"},                 {"<r><", " b='>'>"},
      {"<r><", "--><a>-->"},         {"<r><", "![CDATA[<a>]]>"},
      {"<r><", "/r><r>"},            {"<?xml version='1.0'?><r><", "xml version=\">"},
      {"<!-- x --><", "xml v=\"><r>"},
  };
  std::vector<std::string> texts;
  for (int b = 0; b < 256; ++b)
    for (const auto& a : around) texts.push_back(std::string(a[0]) + static_cast<char>(b) + a[1] + levels);
  for (int b = 0; b < 256; ++b)
    for (int c = 0; c < 256; ++c)
      texts.push_back(std::string("<") + static_cast<char>(b) + static_cast<char>(c) + "ml version=\"><r>" + levels);
  return texts;
}

TEST_F(NestingDepthTest, TheXmlScanCountsEveryLevelTinyXmlReadsWhateverByteFollowsALessThan) {
  const std::string missed = mismatchesFoundInChild(kEveryByteSeconds, [] {
    std::string found;
    int deep = 0;
    for (const std::string& text : everyByteAfterALessThan()) {
      const int depth = tinyXmlDepth(text);
      if (depth >= 6) ++deep;
      if (depth > 0 && xmlNestingProblem(text.data(), text.size(), depth - 1).empty() && found.size() < 4000)
        found += std::to_string(depth) + " levels unseen in: " + printable(text) + "\n";
    }
    if (deep < 1000) found += "only " + std::to_string(deep) + " texts reached the levels\n";
    return found;
  });
  EXPECT_EQ(missed, "");
}

// How many nodes deep the scene Assimp reads from the text goes (0 when it reads none).
int assimpNodeDepth(const std::string& text, const char* hint) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFileFromMemory(text.data(), text.size(), 0, hint);
  if (!scene || !scene->mRootNode) return 0;
  int deepest = 0;
  std::vector<std::pair<const aiNode*, int>> pending{{scene->mRootNode, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (unsigned i = 0; i < node->mNumChildren; ++i) pending.push_back({node->mChildren[i], depth + 1});
  }
  return deepest;
}

// The scans before Assimp against Assimp's own readers: each byte from 0 to 255 where it
// may start a comment, a processing instruction, an element, a name or a line's word, a
// few levels following. Wherever the library builds a deeper scene, the scan's count
// (with the few levels each format has around its nodes) is refused at one level less.
TEST_F(NestingDepthTest, TheScansBeforeTheImportLibraryCountEveryLevelItsReadersBuild) {
  const std::string missed = mismatchesFoundInChild(kEveryByteSeconds, [] {
    const int n = 8;
    std::string found;
    int read = 0;
    auto check = [&](const std::string& text, const char* hint, int depth, bool refused) {
      if (depth > 0) ++read;
      if (depth > 0 && !refused && found.size() < 4000)
        found += std::string(hint) + ": " + std::to_string(depth) + " nodes unseen in: " + printable(text) + "\n";
    };
    const std::string nodes = repeated("<node>", n) + repeated("</node>", n);
    for (int b = 0; b < 256; ++b) {
      const std::string B(1, static_cast<char>(b));
      // COLLADA: the visual scene is the root node, three elements deep.
      for (const std::string& head : {"<" + B + "xml version=\">", "<?" + B + "i > <!-- ?>", B + "<?xml version=\"1.0\"?>",
                                      "\xEF\xBB" + B, "<!" + B + "- x -->", "<" + B + "x/>"}) {
        const std::string text = head + colladaScene(nodes);
        const int depth = assimpNodeDepth(text, "dae");
        check(text, "dae", depth, !libraryXmlNestingProblem(text.data(), text.size(), depth + 1).empty());
      }
      {
        const std::string text = colladaScene("<node><" + B + "a>" + nodes);
        const int depth = assimpNodeDepth(text, "dae");
        check(text, "dae", depth, !libraryXmlNestingProblem(text.data(), text.size(), depth + 1).empty());
      }
      // DirectX: one node per Frame, and one more above when the file holds several.
      for (const std::string& level : {"Frame f { " + B + "/ }\n", "Frame f {" + B + "# }\n", "Frame " + B + " {\n",
                                       "Frame f {\n" + B + " } {\n}\n", "Frame f" + B + "{ a" + B + "}\n"}) {
        const std::string text = "xof 0303txt 0032\n" + repeated(level, n) + repeated("}\n", n);
        const int depth = assimpNodeDepth(text, "x");
        check(text, "x", depth, !directXNestingProblem(text.data(), text.size(), depth - 2).empty());
      }
      // AC3D: one node per object, and one more above when the file holds several.
      for (const std::string& level :
           {"OBJECT group\n" + B + "kids 1\n", "OBJECT group\nkids" + B + "1\n", "OBJECT group\n" + B + "\nkids 1\n",
            B + "OBJECT group\nkids 1\n", "OBJECT group\nnumvert 1\n" + B + "kids 0\nkids 1\n",
            "OBJECT" + B + "kids 0\nkids 1\n", "OBJECT group\nrefs 1\n" + B + "kids 1\n",
            "OBJECT group\nnumsurf 1\nSURF 0\n" + B + "refs 1\nkids 0\nkids 1\n",
            "OBJECT group\ndata 8\n" + B + "kids 0\nkids 1\n", "OBJECT group\nnumsurf 3\n" + B + "\nkids 1\n",
            "OBJECT group\nnumsurf 2\nmat 0\n" + B + "kids 1\n"}) {
        const std::string text = ac3dChain(0).substr(0, ac3dChain(0).find("OBJECT poly")) + repeated(level, n) +
                                 ac3dChain(0).substr(ac3dChain(0).find("OBJECT poly"));
        const int depth = assimpNodeDepth(text, "ac");
        check(text, "ac", depth, !ac3dNestingProblem(text.data(), text.size(), depth - 2).empty());
      }
      // BVH: one node per JOINT, the root and the End Site around them.
      for (const std::string& level :
           {"JOINT j" + B + "{\n", "JOINT" + B + "j {\n", B + "JOINT j {\n", "JOINT j {\nOFFSET 0 0" + B + "0\n",
            "JOINT j {\nCHANNELS 1 " + B + "rotation\n", "JOINT j {\nCHANNELS 0" + B + "\n", "JOINT " + B + " {\n"}) {
        const std::string text = "HIERARCHY\nROOT r\n{\n" + repeated(level, n) + "End Site\n{\nOFFSET 0 0 0\n}\n" +
                                 repeated("}\n", n + 1) + "MOTION\nFrames: 1\nFrame Time: 0.1\n0\n";
        const int depth = assimpNodeDepth(text, "bvh");
        check(text, "bvh", depth, !bvhNestingProblem(text.data(), text.size(), depth - 1).empty());
      }
    }
    if (read < 2000) found += "only " + std::to_string(read) + " texts were read by the library\n";
    return found;
  });
  EXPECT_EQ(missed, "");
}

// Pieces of DirectX text that read differently depending on where they stand: Frame heads
// with a name, without and with '}' for one, objects the reader does not know (with '}'
// before their '{'), meshes, material lists and materials whose numbers have comments
// right after them and whose quoted names hold braces, templates, references, comments.
const char* const kDirectXPieces[] = {
    "Frame f {\n", "Frame f {\n", "Frame f {\n", "Frame f {\n", "Frame f {\n", "Frame f {\n", "Frame f {\n",
    "Frame {\n", "Frame } {\n", "Frame } {\n", "Frame ; {\n", "}\n", "}\n",
    "Foo } {\n", "Foo {\n", "; ", "{ ", "} ", "{ } }\n", "// {\n", "// }\n", "# }\n", "#{\n", "\"", "a//{\n",
    "Mesh {\n3;\n0;0;0;,1;0;0;,0;1;0;;\n1;\n3;0,1,2;;\n", "Mesh {\n3//}\n;\n0;0;0;,1;0;0;,0;1;0;;\n1;\n3;0,1,2;;\n",
    "MeshMaterialList {\n1;1;0;;\n", "Material {\n1;1;1;1;;\n1.0;\n0;0;0;;\n0;0;0;;\n",
    "TextureFilename {\n\"t}.png\";\n}\n", "TextureFilename {\n\"{{\";\n}\n", "{ } }\n", "{ m }\n",
    "template T {\n<3D82AB43-62DA-11cf-AB39-0020AF71E433>\n}\n", "template T { } }\n",
    "AnimTicksPerSecond {\n1//{\n;\n}\n", "FrameTransformMatrix {\n1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1//}\n;;\n}\n",
    "MeshNormals } {\n1;\n0;0;1;;\n1;\n3;0,0,0;;\n}\n",
};

// Random DirectX texts of those pieces against Assimp's reader: wherever it builds a
// deeper node tree, the scan refuses the text at one level less (a node more above the
// Frames when the file holds several).
TEST_F(NestingDepthTest, TheDirectXScanCountsEveryFrameTheLibraryBuildsFromRandomPieces) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kDirectXPieces / sizeof kDirectXPieces[0] - 1);
  std::string missed;
  int deep = 0, readAtAll = 0;
  for (int round = 0; round < 600; ++round) {
    std::string text = "xof 0303txt 0032\n";
    for (int i = 0; i < 5 + round % 20; ++i) text += kDirectXPieces[pick(random)];
    text += repeated("}\n", 60);  // whatever is open closes: the reader finishes the file
    // The library's own reader stops on some of these texts with a memory fault, however
    // shallow: each is read in a child of its own.
    const std::string read = mismatchesFoundInChild([&text] { return std::to_string(assimpNodeDepth(text, "x")); });
    // A reading that loops or blocks fails the test; one that crashes reads nothing.
    if (read.rfind("the child used", 0) == 0) missed += read + " on: " + printable(text) + "\n";
    const int depth = read.empty() || !std::isdigit(static_cast<unsigned char>(read[0])) ? 0 : std::stoi(read);
    if (depth >= 4) ++deep;
    if (depth >= 1) ++readAtAll;
    if (depth >= 2 && directXNestingProblem(text.data(), text.size(), depth - 2).empty() && missed.size() < 4000)
      missed += std::to_string(depth) + " nodes unseen in: " + printable(text) + "\n";
  }
  EXPECT_EQ(missed, "");
  EXPECT_GE(deep, 15) << "texts read 4 nodes deep";
  EXPECT_GE(readAtAll, 200) << "texts read at all";
}

// Markup around 200,000 nested elements that a simpler scan would take for a comment, a
// quoted value or a declaration while TinyXML reads the elements, and the other way round.
TEST_F(NestingDepthTest, MarkupThatHidesElementsFromAScanDoesNotHideThemFromThisOne) {
  const std::string groups = repeated("<G>", kDeep);
  struct Case {
    const char* name;
    std::string text;
    bool tooDeep;  // TinyXML would read the elements
  } const cases[] = {
      {"plain", "<X3D>" + groups, true},
      {"'>' in a quoted value", "<X3D a='>'>" + groups, true},
      {"'/>' in a quoted value", repeated("<a b=\"/>\">", kDeep), true},
      {"declaration's version holding '>' and a quote", "<?xml version=\"><a b='\">" + groups, true},
      {"declaration's other attribute ends at its '>'", "<?xml foo=\"a>" + groups, true},
      {"a control byte where a declaration's '?' stands", "<\x1Fxml version=\"><X3D>" + groups, true},
      {"processing instruction ends at its first '>'", "<?pi a='>" + groups + "'?>", true},
      {"DOCTYPE ends at its first '>'", "<!DOCTYPE x [ <!ENTITY e 'a'>" + groups + "]>", true},
      {"character reference running past the closing quote", "<a b=\"&#x\" c='x1;\">" + groups, true},
      {"character reference in text running past a '<'", "<a>&#<b c='#1;" + groups, true},
      {"comment", "<a><!--" + groups + "-->", false},
      {"CDATA", "<a><![CDATA[" + groups + "]]>", false},
      {"quoted value", "<a b='" + groups + "'>", false},
      {"character reference running over the elements", "<a>&#x" + groups + "x1;", false},
      {"not an element: a digit after '<'", repeated("<1>", kDeep), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string problem = xmlNestingProblem(c.text.data(), c.text.size());
    EXPECT_EQ(!problem.empty(), c.tooDeep) << problem;
    // TinyXML itself, through the reader's loader: refused or read, never a crash (it runs
    // in a child, so that a miss fails this case alone).
    const std::string path = testsupport::writeTestFile("markup.xml", c.text);
    const bool tooDeep = c.tooDeep;
    EXPECT_EQ(mismatchesFoundInChild([&path, &problem, tooDeep] {
                TiXmlDocument document;
                std::string error;
                const bool loaded = loadXmlDocument(document, path.c_str(), &error);
                if (tooDeep && loaded) return std::string("loaded");
                if (tooDeep && error != problem) return "refused with: " + error;
                if (!tooDeep && loaded && treeDepth(&document) > 2) return std::string("read deeper than 2 levels");
                return std::string();
              }),
              "");
  }
}

TEST_F(NestingDepthTest, TheBraceScanPassesOverCommentsAndStrings) {
  const std::string braces = repeated("{", 2 * kMaxBraceDepth);
  struct Case {
    const char* name;
    std::string text;
    bool tooDeep;
  } const cases[] = {
      {"braces", "#VRML V2.0 utf8\n" + braces, true},
      {"closed as they open", "#VRML V2.0 utf8\n" + repeated("{ }", 2 * kMaxBraceDepth), false},
      {"in a comment", "#VRML V2.0 utf8\n# " + braces + "\n", false},
      {"after a comment's line", "#VRML V2.0 utf8\n# a comment\n" + braces, true},
      {"after a comment a carriage return ends", "#VRML V2.0 utf8\n# a comment\r" + braces + "\n", true},
      {"in a string", "#VRML V2.0 utf8\nWorldInfo { title \"" + braces + "\" }", false},
      {"after a string with an escaped quote", "#VRML V2.0 utf8\nWorldInfo { title \"a \\\" b\" }" + braces, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string problem = braceNestingProblem(c.text.data(), c.text.size());
    EXPECT_EQ(!problem.empty(), c.tooDeep) << problem;
  }
  // The reason names the line where the limit is passed.
  const std::string text = "#VRML V2.0 utf8\n\n" + braces;
  EXPECT_EQ(braceNestingProblem(text.data(), text.size()),
            "The file's nodes are nested deeper than " + std::to_string(kMaxBraceDepth) + " levels (line 3).");
}

// The import library's reading of the file in a child: empty when it ended well, else how
// it ended (on a signal when its reader ran off its stack).
std::string libraryReadsInAChild(const std::string& path) {
  return mismatchesFoundInChild([&path] {
    Assimp::Importer importer;
    importer.ReadFile(path.c_str(), 0);
    return std::string();
  });
}

// Each recursive format of the import library at the limit passes the check before the
// library, and the library reads it without running off its stack; one level more is
// refused with the depth.
TEST_F(NestingDepthTest, BvhAndFbxTextPassAtTheLimitAndNotOneLevelBeyond) {
  const struct {
    const char* name;
    std::function<std::string(int)> bytes;  // a file of that many levels
  } files[] = {
      {"limit.bvh", [](int levels) { return bvhFile(levels - 2); }},
      {"limit.fbx", [](int levels) { return fbxFile(levels); }},
  };
  for (const auto& f : files) {
    for (const int beyond : {0, 1}) {
      SCOPED_TRACE(std::string(f.name) + (beyond ? " one level beyond the limit" : " at the limit"));
      const std::string path = testsupport::writeTestFile(f.name, f.bytes(kMaxBraceDepth + beyond));
      const std::string problem = libraryFileNestingProblem(path.c_str());
      EXPECT_EQ(problem.empty(), !beyond) << problem;
      if (beyond) continue;
      EXPECT_EQ(libraryReadsInAChild(path), "");
    }
  }
}

// FBX text around 200,000 nested nodes, where the library's reader nests (braces glued to
// a word, after a comment that a carriage return ends, after a string over several lines)
// and where it does not (braces in a comment, in a string, after a ';' within a word,
// after the NUL that ends its text). A file the scan passes, the library reads without
// ending on a signal (in a child, so that a miss fails this case alone).
TEST_F(NestingDepthTest, TheFbxScanReadsCommentsStringsAndBracesAsTheLibraryDoes) {
  const struct {
    const char* name;
    std::string level;
    bool tooDeep;
  } cases[] = {
      {"plain", "A: {\n", true},
      {"a brace glued to the key", "A:{\n", true},
      {"a brace glued to a value", "A: x{\n", true},
      {"a comment a carriage return ends", "A: ; c\r{\n", true},
      {"a string over two lines", "A: \"a\nb\" {\n", true},
      {"braces in a comment", "A: ; {\n", false},
      {"braces in a string", "A: \"{\"\n", false},
      {"a comment within a word", "A: x;y {\n", false},
      {"braces after a NUL", std::string("A: \0{\n", 6), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testsupport::writeTestFile("markup.fbx", fbxFile(kDeep, c.level));
    const std::string problem = libraryFileNestingProblem(path.c_str());
    EXPECT_EQ(!problem.empty(), c.tooDeep) << problem;
    if (!problem.empty()) continue;
    EXPECT_EQ(libraryReadsInAChild(path), "");
  }
}

// An AC3D object whose surface count no line fulfils (no SURF, mat or refs line follows):
// the reader reads the same line for each surface it counts. The scan answers without
// walking the count, and reads on: a chain of objects after such a count is still
// counted. It runs in a child with a deadline only a scan that walks the count reaches
// (2^32 surfaces per object, 64 objects).
TEST_F(NestingDepthTest, AnAc3dSurfaceCountNoLineFulfilsIsNotWalked) {
  const std::string repro = testsupport::dataPath("nesting/surfaces-that-never-end.ac");
  const std::string standing = "OBJECT group\nnumsurf 4294967295\nxyz\nkids 1\n";
  const std::string many = "AC3Db\nOBJECT world\nkids 1\n" + repeated(standing, 64) + "OBJECT poly\nkids 0\n";
  const std::string deep = "AC3Db\nOBJECT world\nnumsurf 3\nxyz\nkids 1\n" +
                           repeated("OBJECT group\nkids 1\n", kMaxBraceDepth) + "OBJECT poly\nkids 0\n";
  EXPECT_EQ(mismatchesFoundInChild([&] {
              std::string found;
              const std::string problem = libraryFileNestingProblem(repro.c_str());
              if (!problem.empty()) found += "the repro file refused: " + problem + "\n";
              if (!ac3dNestingProblem(many.data(), many.size()).empty()) found += "66 levels refused\n";
              if (ac3dNestingProblem(deep.data(), deep.size()).empty()) found += "the chain after the count unseen\n";
              return found;
            }),
            "");
  // Through File > Append the file is answered (the library refuses it) and the model stays.
  const std::string text = refusedOverTheCube(appendMeshCb, repro);
  EXPECT_NE(text.find("File: surfaces-that-never-end.ac"), std::string::npos) << text;
}

}  // namespace

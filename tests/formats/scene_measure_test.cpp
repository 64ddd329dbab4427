// The VRML 2.0 scene's measure before its parse: one reading of every file the scene
// names, by the parser's rules (its comments end at either line end), gives the checks and
// the counts alike; PROTO bombs are refused with their counts whatever way they copy
// (through IS, plainly, in definitions never instanced, behind EXTERNPROTO declarations),
// the measure's own memory staying small; a file named by an Inline gets the checks the
// opened file gets, named; a file is parsed as it was measured.
#include "core/alloc_errors.h"
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "formats/append_dispatch.h"
#include "formats/open_dispatch.h"
#include "formats/read_failure.h"
#include "formats/scene_graph.h"
#include "formats/vrml_expansion.h"
#include "tests/formats/proto_bombs.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/processes.h"
#include "tests/support/resident_peak.h"
#include "tests/support/test_support.h"

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

class SceneMeasureTest : public testsupport::ObjectListTest {};

const std::string kTriangle =
    "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] "
    "} }\n";

// How a bomb copies: its Inlines' url through IS fields, plain nodes, the same defined and
// never instanced, or a library of such definitions that thirty EXTERNPROTOs declare.
enum class Copying { ThroughIs, Plain, DefinedOnly, BehindExternprotos };

// The scene of a bomb, written beside its leaf file (and library).
std::string writeBomb(const std::string& name, int levels, int fan, Copying copying, const std::string& lineEnd = "\n") {
  const auto ends = [&](const std::string& text) { return testsupport::withLineEnds(text, lineEnd); };
  testsupport::writeTestFile("leaf.wrl", ends("#VRML V2.0 utf8\n" + kTriangle));
  const bool throughIs = copying == Copying::ThroughIs;
  std::string text;
  if (copying == Copying::BehindExternprotos) {
    testsupport::writeTestFile("library.wrl", ends(testsupport::protoLibrary(levels, fan, false)));
    text = "#VRML V2.0 utf8\n" + kTriangle;
    for (int i = 1; i <= 30; ++i)
      text += "EXTERNPROTO E" + std::to_string(i) + " [ ] \"library.wrl#Q" + std::to_string(levels) + "\"\n";
  } else {
    text = testsupport::protoLibrary(levels, fan, throughIs) + kTriangle;
    if (copying != Copying::DefinedOnly) text += "Q" + std::to_string(levels) + " { }\n";
  }
  return testsupport::writeTestFile(name, ends(text));
}

// The nodes a refusal of copies says the scene makes; 0 when it says no such thing.
std::uint64_t madeNodesSaid(const std::string& message) {
  const std::string head = "The scene's PROTO instances and Inline files make ";
  const std::size_t at = message.find(head);
  if (at == std::string::npos) return 0;
  std::string digits;
  for (std::size_t i = at + head.size(); i < message.size() && message[i] != ' '; ++i)
    if (message[i] != ',') digits += message[i];
  return std::strtoull(digits.c_str(), nullptr, 10);
}

std::uint64_t power(std::uint64_t base, int exponent) {
  std::uint64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= base;
  return p;
}

// Every way of copying, at depths and fans that name tens of millions to billions of
// nodes in a few KB, is refused by the measure with the counts, the nodes at least the
// bomb's leaves; the measure's own memory does not grow with the copies it counts.
TEST(SceneMeasureBombTest, BombsAreRefusedWithTheirCountsInLittleMemory) {
  const struct {
    int levels, fan;
  } rows[] = {{8, 10}, {9, 10}, {30, 2}};
  const struct {
    Copying copying;
    const char* name;
  } columns[] = {{Copying::ThroughIs, "through IS"},
                 {Copying::Plain, "plain"},
                 {Copying::DefinedOnly, "defined, never instanced"},
                 {Copying::BehindExternprotos, "behind thirty EXTERNPROTO declarations"}};
#if defined(__SANITIZE_ADDRESS__)
  const long kBoundKb = 400 << 10;  // the sanitizer's quarantine holds what is freed
#else
  const long kBoundKb = 20 << 10;
#endif
  for (const auto& row : rows) {
    for (const auto& column : columns) {
      SCOPED_TRACE(std::to_string(row.levels) + " levels of " + std::to_string(row.fan) + ", " + column.name);
      const std::string path = writeBomb("bomb.wrl", row.levels, row.fan, column.copying);
      std::ifstream in(path, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const bool reset = testsupport::resetResidentPeak();
      const long before = testsupport::statusKb("VmRSS:");
      bool forGood = false;
      const std::string problem = vrmlExpansionProblem(path, TextInput{text.data(), text.size(), -1},
                                                       std::uint64_t(256) << 20, 0, nullptr, &forGood);
      const long peak = testsupport::statusKb("VmHWM:");
      EXPECT_TRUE(forGood);
      EXPECT_GE(madeNodesSaid(problem), power(row.fan, row.levels - 1)) << problem;
      if (reset && before > 0 && peak > 0) {
        EXPECT_LT(peak - before, kBoundKb) << "KB the measure held";
      }
    }
  }
}

// A PROTO bomb through IS, refused by File > Import and File > Append alike with its
// counts, the model shown kept.
TEST_F(SceneMeasureTest, ABombIsRefusedByImportAndAppendTheModelKept) {
  const std::string path = writeBomb("bomb.wrl", 9, 10, Copying::ThroughIs);
  testsupport::setUnitCubeModel();
  const ReadResult imported = openMeshFile(path.c_str(), false);
  ASSERT_FALSE(imported.ok);
  EXPECT_EQ(firstLineOf(imported.message), kUnreadableFileText) << imported.message;
  EXPECT_GE(madeNodesSaid(imported.message), power(10, 8)) << imported.message;
  EXPECT_EQ(gTriangleCount, 12);
  const ReadResult appended = appendMeshFile(path.c_str());
  EXPECT_EQ(appended.message, imported.message);
  EXPECT_EQ(gTriangleCount, 12);
}

// A file of any line ends reads alike: "\r" ends a comment as "\n" does, so the first
// line's comment never hides the scene from the checks. A bomb is refused with its counts,
// a coordIndex beyond the int range leaves its triangle out with the note (never a
// triangle of the point it wraps round to), a number beyond the float range is refused
// naming its line, and an Inline of a file beside it is placed.
TEST_F(SceneMeasureTest, EveryLineEndReadsAlike) {
  const struct {
    const char* name;
    const char* end;
  } styles[] = {{"LF", "\n"}, {"CR LF", "\r\n"}, {"CR", "\r"}};
  for (const auto& style : styles) {
    SCOPED_TRACE(style.name);
    const auto ends = [&](const std::string& text) { return testsupport::withLineEnds(text, style.end); };
    testsupport::setUnitCubeModel();
    const std::string bomb = writeBomb("bomb.wrl", 9, 10, Copying::Plain, style.end);
    const ReadResult bombed = openMeshFile(bomb.c_str(), false);
    EXPECT_FALSE(bombed.ok);
    EXPECT_GE(madeNodesSaid(bombed.message), power(10, 8)) << bombed.message;

    const std::string wide = testsupport::writeTestFile(
        "wide.wrl", ends("#VRML V2.0 utf8\n# two triangles\nShape { geometry IndexedFaceSet {\ncoord Coordinate { "
                         "point [ 0 0 0, 1 0 0, 0 1 0, 1 1 0 ] }\ncoordIndex [ 0 1 2 -1 1 3 4294967298 -1 ] } }\n"));
    const ReadResult widened = openMeshFile(wide.c_str(), false);
    ASSERT_TRUE(widened.ok) << widened.message;
    EXPECT_EQ(gTriangleCount, 1) << "the triangle of the wide index is left out";
    EXPECT_NE(widened.note.find("1 triangle(s) referring to points"), std::string::npos) << widened.note;

    const std::string large = testsupport::writeTestFile(
        "large.wrl", ends("#VRML V2.0 utf8\n# a point too far\nShape { geometry IndexedFaceSet {\ncoord "
                          "Coordinate { point [ 0 0 0, 1e39 0 0, 0 1 0 ] }\ncoordIndex [ 0 1 2 -1 ] } }\n"));
    const ReadResult enlarged = openMeshFile(large.c_str(), false);
    EXPECT_FALSE(enlarged.ok);
    EXPECT_NE(enlarged.message.find("Line 4: the number 1e39 is beyond the range of a float."), std::string::npos)
        << enlarged.message;

    testsupport::writeTestFile("beside.wrl", ends("#VRML V2.0 utf8\n" + kTriangle));
    const std::string inlined = testsupport::writeTestFile(
        "inlined.wrl", ends("#VRML V2.0 utf8\n# the scene\n" + kTriangle + "Inline { url \"beside.wrl\" }\n"));
    const ReadResult placed = openMeshFile(inlined.c_str(), false);
    ASSERT_TRUE(placed.ok) << placed.message;
    EXPECT_EQ(placed.note, "");
    EXPECT_EQ(gObjectCount, 2);
    EXPECT_EQ(gTriangleCount, 2);
  }
}

// The same fault in the opened file and in a file an Inline names: what the opened file
// gets, the Inline's file gets too, the file named.
TEST_F(SceneMeasureTest, AnInlinesFileGetsTheChecksTheOpenedFileGets) {
  const std::string header = "#VRML V2.0 utf8\n";
  const std::string wideShape =
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0, 1 1 0 ] }\ncoordIndex [ 1 3 "
      "4294967298 -1 ] } }\n";
  const std::string largeShape =
      "Shape { geometry IndexedFaceSet { coord Coordinate {\npoint [ 0 0 0, 1e39 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 "
      "] } }\n";
  std::string deep;
  for (int i = 0; i < 1001; ++i) deep += "Group { children [\n";

  // A number beyond the float range: refused naming its line, and its file.
  testsupport::setUnitCubeModel();
  const ReadResult opened =
      openMeshFile(testsupport::writeTestFile("large.wrl", header + largeShape).c_str(), false);
  EXPECT_FALSE(opened.ok);
  EXPECT_NE(opened.message.find("Line 3: the number 1e39 is beyond the range of a float."), std::string::npos)
      << opened.message;
  testsupport::writeTestFile("large-part.wrl", header + largeShape);
  const ReadResult named = openMeshFile(
      testsupport::writeTestFile("names-large.wrl", header + kTriangle + "Inline { url \"large-part.wrl\" }\n").c_str(),
      false);
  EXPECT_FALSE(named.ok);
  EXPECT_NE(named.message.find("The scene's Inline of 'large-part.wrl' names a file that is not read:"),
            std::string::npos)
      << named.message;
  EXPECT_NE(named.message.find("large-part.wrl: Line 3: the number 1e39 is beyond the range of a float."),
            std::string::npos)
      << named.message;
  EXPECT_EQ(gTriangleCount, 12) << "the model is kept";

  // Braces nested too deep: refused, the file named.
  testsupport::writeTestFile("deep-part.wrl", header + deep);
  const ReadResult tooDeep = openMeshFile(
      testsupport::writeTestFile("names-deep.wrl", header + kTriangle + "Inline { url \"deep-part.wrl\" }\n").c_str(),
      false);
  EXPECT_FALSE(tooDeep.ok);
  EXPECT_NE(tooDeep.message.find("deep-part.wrl: The file's nodes are nested deeper than 1000 levels (line 1002)."),
            std::string::npos)
      << tooDeep.message;

  // A coordIndex beyond the int range: the opened file's triangle is left out with a note;
  // an Inline's file is left out with a note, and the rest of the scene placed: never a
  // triangle of point 2.
  const ReadResult wideOpened =
      openMeshFile(testsupport::writeTestFile("wide.wrl", header + kTriangle + wideShape).c_str(), false);
  ASSERT_TRUE(wideOpened.ok) << wideOpened.message;
  EXPECT_EQ(gTriangleCount, 1);
  EXPECT_NE(wideOpened.note.find("1 triangle(s) referring to points"), std::string::npos) << wideOpened.note;
  testsupport::writeTestFile("wide-part.wrl", header + wideShape);
  const ReadResult wideNamed = openMeshFile(
      testsupport::writeTestFile("names-wide.wrl", header + kTriangle + "Inline { url \"wide-part.wrl\" }\n").c_str(),
      false);
  ASSERT_TRUE(wideNamed.ok) << wideNamed.message;
  EXPECT_EQ(gTriangleCount, 1);
  EXPECT_EQ(wideNamed.note,
            "1 Inline was left out: the file it names has a coordIndex beyond the int range, past any point list.");

  // A PROTO bomb in an Inline's file is refused as one in the opened file.
  writeBomb("bomb-part.wrl", 8, 10, Copying::Plain);
  const ReadResult bombNamed = openMeshFile(
      testsupport::writeTestFile("names-bomb.wrl", header + kTriangle + "Inline { url \"bomb-part.wrl\" }\n").c_str(),
      false);
  EXPECT_FALSE(bombNamed.ok);
  EXPECT_GE(madeNodesSaid(bombNamed.message), power(10, 7)) << bombNamed.message;
}

// A chain of PROTOs, each instancing the one before and passing its url field on through
// IS: the parse copies such chains in time that grows far faster than their length, so a
// chain deeper than it copies is refused at once, named; one of 200 is placed whole.
TEST_F(SceneMeasureTest, PROTOsChainedDeeperThanTheParseCopiesAreRefusedAtOnce) {
  testsupport::writeTestFile("leaf.wrl", "#VRML V2.0 utf8\n" + kTriangle);
  const auto chain = [](int length) {
    std::string text = "#VRML V2.0 utf8\nPROTO P1 [ field MFString u \"leaf.wrl\" ] { Inline { url IS u } }\n";
    for (int k = 2; k <= length; ++k)
      text += "PROTO P" + std::to_string(k) + " [ field MFString u \"leaf.wrl\" ] { P" + std::to_string(k - 1) +
              " { u IS u } }\n";
    return text + "P" + std::to_string(length) + " { }\n";
  };
  testsupport::setUnitCubeModel();
  const ReadResult refused = openMeshFile(testsupport::writeTestFile("long.wrl", chain(1000)).c_str(), false);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.message.find("The scene's PROTOs are instanced one inside another 257 deep (the PROTO \"P257\"); "
                                 "the parse copies PROTOs at most 256 deep."),
            std::string::npos)
      << refused.message;
  EXPECT_EQ(gTriangleCount, 12);
  const ReadResult placed = openMeshFile(testsupport::writeTestFile("short.wrl", chain(200)).c_str(), false);
  ASSERT_TRUE(placed.ok) << placed.message;
  EXPECT_EQ(gTriangleCount, 1);
}

// Files that name each other deeper than the parse goes are refused saying how they are
// named: a chain of EXTERNPROTO files (no Inline in it) is named as such.
TEST_F(SceneMeasureTest, AChainOfFilesTooDeepSaysHowTheyAreNamed) {
  const std::string header = "#VRML V2.0 utf8\n";
  for (int i = 0; i < 70; ++i)
    testsupport::writeTestFile("p" + std::to_string(i) + ".wrl",
                               header + "EXTERNPROTO N [ ] \"p" + std::to_string(i + 1) + ".wrl#E\"\nPROTO E [ ] { N { } }\n");
  testsupport::writeTestFile("p70.wrl", header + "PROTO E [ ] { Group { } }\n");
  const ReadResult read = openMeshFile(
      testsupport::writeTestFile("chain.wrl", header + kTriangle + "EXTERNPROTO E [ ] \"p0.wrl#E\"\nE { }\n").c_str(),
      false);
  EXPECT_FALSE(read.ok);
  EXPECT_NE(read.message.find("The scene's files are nested more than 64 deep: each names the next as an "
                              "EXTERNPROTO's file."),
            std::string::npos)
      << read.message;
}

// A name longer than a piece of the file's reading is held whole: two PROTOs whose long
// names differ only past the first 64 KB are two PROTOs; a word longer than any name or
// number the program reads refuses the file with its line.
TEST(SceneMeasureWordsTest, LongNamesAreHeldWholeOrRefused) {
  const std::string stem(100 << 10, 'N');
  const std::string a = stem + "A", b = stem + "B";
  std::string text = "#VRML V2.0 utf8\nPROTO " + a + " [ ] { Group { children [ Shape { } Shape { } ] } }\nPROTO " + b +
                     " [ ] { Group { } }\n";
  for (int i = 0; i < 4; ++i) text += b + " { }\n";
  const std::string path = testsupport::writeTestFile("names.wrl", text);
  TextSource source;
  ASSERT_TRUE(openTextSource(path.c_str(), source));
  // A's body 3 and B's 1, made where they are defined, and four copies of B's.
  EXPECT_EQ(measureVrmlExpansion(source.input()).madeNodes, 3u + 1u + 4u);

  const std::string huge = "#VRML V2.0 utf8\nShape { }\n\nWorldInfo { title " + std::string(3 << 20, 'w') + " }\n";
  const std::string hugePath = testsupport::writeTestFile("huge.wrl", huge);
  TextSource hugeSource;
  ASSERT_TRUE(openTextSource(hugePath.c_str(), hugeSource));
  EXPECT_EQ(checkVrmlText(hugeSource.input()).refusal,
            "Line 4 holds a word of more than 1.0 MB: no name or number is that long.");
}

// What the measure holds grows with the names the text writes: should that run out of
// memory, the scene is refused in words that say so, for good (never a part of it shown
// as if whole).
TEST(SceneMeasureWordsTest, TheMeasuresOwnMemoryRunningOutRefusesTheScene) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory takes more address space than any limit leaves";
#endif
  std::string text = "#VRML V2.0 utf8\n" + kTriangle;
  const std::string stem(900 << 10, 'N');
  for (int i = 0; i < 120; ++i) text += "PROTO " + stem + std::to_string(i) + " [ ] { Group { } }\n";
  const std::string path = testsupport::writeTestFile("names.wrl", text);
  const testsupport::ChildRun run = testsupport::runInForkedChild(
      [&] {
        TextSource source;
        if (!openTextSource(path.c_str(), source)) return std::string("not opened");
        // Room for the reading, not for every name it keeps.
        const long resident = testsupport::statusKb("VmSize:");
        const rlimit limit{rlim_t(resident + (48 << 10)) << 10, RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        bool forGood = false;
        const std::string problem =
            vrmlExpansionProblem(path, source.input(), 0, 0, nullptr, &forGood);
        return (forGood ? "for good: " : "") + problem;
      },
      60);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.output, std::string("for good: ") + kAllocErrorText +
                            "\nThe memory ran out while the scene's PROTOs and Inline files were measured, before "
                            "the parse.");
}

// A file is parsed as it was measured: bytes added to an Inline's file after its measure
// are never read (the file is left out, named as changed), and the opened file written
// since is refused.
TEST_F(SceneMeasureTest, AFileIsParsedOnlyAsItWasMeasured) {
  const std::string header = "#VRML V2.0 utf8\n";
  const std::string part = testsupport::writeTestFile("part.wrl", header + kTriangle);
  const std::string top = testsupport::writeTestFile("top.wrl", header + kTriangle + "Inline { url \"part.wrl\" }\n");
  scene_graph_testing::setVrmlParseHook([&] {
    std::ofstream(part, std::ios::app | std::ios::binary) << kTriangle << kTriangle;
  });
  struct Unhook {
    ~Unhook() { scene_graph_testing::setVrmlParseHook({}); }
  } unhook;
  testsupport::setUnitCubeModel();
  const ReadResult read = openMeshFile(top.c_str(), false);
  ASSERT_TRUE(read.ok) << read.message;
  EXPECT_EQ(gTriangleCount, 1);
  EXPECT_EQ(read.note, "1 Inline was left out: the file it names changed after it was measured.");

  scene_graph_testing::setVrmlParseHook([&] {
    std::ofstream(top, std::ios::app | std::ios::binary) << kTriangle;
  });
  std::vector<StagedObject> objects;
  bool conclusive = false;
  const ReadResult changed = readSceneGraphObjects(top.c_str(), objects, &conclusive);
  EXPECT_FALSE(changed.ok);
  EXPECT_TRUE(conclusive);
  EXPECT_NE(changed.message.find("The file changed while it was read"), std::string::npos) << changed.message;
}

}  // namespace

// OBJ texts read in stretches side by side give exactly what one pass gives: the same
// vertices, triangles and texture coordinates, and for a broken text the same outcome and
// message (its line number counted from the top of the file, not of the stretch).
#include "formats/obj.h"
#include "tests/support/test_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

ByteBuffer bytesOf(const std::string& text) {
  ByteBuffer b(text.size() + 1);
  if (!text.empty()) std::memcpy(b.data(), text.data(), text.size());
  b.back() = '\0';
  return b;
}

// The triangles in whichever form the reader staged them.
std::vector<int> trianglesOf(const StagedMesh& m) {
  return std::vector<int>(m.triangleData(), m.triangleData() + m.triangleIntCount());
}

struct Outcome {
  int result = kObjFailed;
  std::string error;
  StagedMesh mesh;
};

Outcome readWith(const std::string& text, long long minStretchBytes) {
  Outcome o;
  o.result = readObjText(bytesOf(text), o.mesh, o.error, minStretchBytes);
  return o;
}

// A strip of nRows x 10 positions with its faces, each face written right after the row
// that completes it: positive and relative indices, triangles, quads and pentagons,
// comments, group lines, normals, CRLF line ends and numbers of several forms.
std::string strip(int rows) {
  std::string t = "# strip\r\no strip\n";
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < 10; ++i)
      t += "v " + std::to_string(i) + ".25 " + std::to_string(r) + "e-1 -0.0370297008574" + std::to_string(i) +
           (i % 3 == 0 ? "\r\n" : "\n");
    t += "vn 0 0 1\ng row" + std::to_string(r) + "\n\n";
    if (r == 0) continue;
    for (int i = 0; i + 1 < 10; ++i) {
      const int a = (r - 1) * 10 + i + 1, b = a + 1, c = a + 11, d = a + 10;
      if (i % 3 == 0) t += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                           std::to_string(d) + "\n";
      else if (i % 3 == 1) t += "f -" + std::to_string(10 * (r + 1) - a + 1) + " " + std::to_string(b) + "  -" +
                                std::to_string(10 * (r + 1) - c + 1) + "\n";
      else t += "f " + std::to_string(a) + "//1 " + std::to_string(b) + "//1 " + std::to_string(c) + "//1 " +
                std::to_string(d) + "//1 " + std::to_string(a) + "//1\n";
    }
  }
  return t;
}

// Line number of the first line that begins with prefix (1-based).
int lineOf(const std::string& text, const std::string& prefix) {
  int line = 1;
  for (std::size_t at = 0; at < text.size(); ++line) {
    if (text.compare(at, prefix.size(), prefix) == 0) return line;
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return -1;
}

TEST(ObjStretches, StretchedReadsEqualOnePass) {
  const std::string base = strip(12);
  const std::string uv =
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0.9 0\nvt 1 1\n" + std::string(40, '#') +
      "\nf 1/1 2/2 3/4\nf 3 4 1\n# between\nf 3/4 1/1 2/3\nf 1/1 2/2 4/4\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"strip with every corner form", base},
      {"strip without a final line end", base + "f 1 2 3"},
      {"byte order mark", "\xEF\xBB\xBF" + base},
      {"relative indices reaching several stretches back", base + "f -120 -60 -1\nf -120 -119 -118 -117\n"},
      {"texture coordinates and a seam", uv + uv.substr(0, 60)},
      {"faces only after every position", [] {
         std::string t;
         for (int i = 0; i < 60; ++i) t += "v " + std::to_string(i) + " 0 " + std::to_string(i % 7) + "\n";
         for (int i = 1; i + 2 <= 60; ++i) t += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " 60\n";
         return t;
       }()},
      // Broken texts: the outcome and message of one pass.
      {"short position line late", base + "v 1 2\nf 1 2 3\n"},
      {"not finite late", base + "v 0 nan 0\n"},
      {"unknown element late", base + "vp 0.5\n"},
      {"material library late", base + "mtllib a.mtl\n"},
      {"relative index before the first vertex", base + "f -1 -2 -500\n"},
      {"index beyond the vertices, then a late bad face", base + "f 1 2 9999\n" + base + "f 1 2\n"},
      {"index beyond the vertices", base + "f 1 2 9999\n" + base},
      {"relative texture index", uv + "vt 0.5 0.5\nf 1/-1 2/-2 3/-3\n" + base},
      {"texture index out of range", uv + "f 1/9 2/2 3/3\n" + base},
      {"binary byte late", base + "\x01 1 2 3\n"},
      {"face with two corners late", base + "f 1 2\n" + base},
  };
  for (const Case& c : cases) {
    const Outcome one = readWith(c.text, 1LL << 40);
    for (long long minStretch : {1LL, 5LL, 37LL, 211LL}) {
      const Outcome split = readWith(c.text, minStretch);
      SCOPED_TRACE(std::string(c.name) + ", stretches of at least " + std::to_string(minStretch) + " bytes");
      EXPECT_EQ(split.result, one.result);
      EXPECT_EQ(split.error, one.error);
      EXPECT_EQ(split.mesh.vertices, one.mesh.vertices);
      EXPECT_EQ(trianglesOf(split.mesh), trianglesOf(one.mesh));
      EXPECT_EQ(split.mesh.uvs, one.mesh.uvs);
    }
  }
}

TEST(ObjStretches, ALateFailureNamesItsLineInTheFile) {
  const std::string base = strip(12);
  struct Case {
    const char* name;
    std::string badLine;
    const char* reason;
  } cases[] = {
      {"short position", "v 1 2", "A \"v\" line does not hold three numbers."},
      {"unknown element", "vx 1 2 3", "The file holds an element this reader does not know (\"vx\")."},
  };
  for (const Case& c : cases) {
    const std::string text = base + c.badLine + "\n" + base;
    const int line = lineOf(text, c.badLine);
    ASSERT_GT(line, 100) << c.name;  // well past the first stretch
    const Outcome split = readWith(text, 1);
    EXPECT_EQ(split.result, kObjFailed) << c.name;
    EXPECT_EQ(split.error, "Line " + std::to_string(line) + ": " + c.reason) << c.name;
    EXPECT_TRUE(split.mesh.vertices.empty()) << c.name;
  }
  // A coordinate that is not a number names its line too.
  const std::string text = base + "v 0 inf 0\n";
  const Outcome split = readWith(text, 1);
  EXPECT_EQ(split.result, kObjFailed);
  EXPECT_NE(split.error.find("Line " + std::to_string(lineOf(text, "v 0 inf 0"))), std::string::npos) << split.error;
}

TEST(ObjStretches, StripReadsAsDrawn) {
  // The fixture itself: 120 positions, and per row 3 quads, 3 triangles, 3 pentagons.
  const Outcome o = readWith(strip(12), 1);
  ASSERT_EQ(o.result, kObjLoaded) << o.error;
  EXPECT_EQ(o.mesh.vertices.size(), 120u);
  const std::vector<int> triangles = trianglesOf(o.mesh);
  EXPECT_EQ(triangles.size(), 3u * 11 * (3 * 2 + 3 * 1 + 3 * 3));
  // Row 1's second face is written with relative indices: positions 2, 3 and 13.
  const std::vector<int> second(triangles.begin() + 6, triangles.begin() + 9);
  EXPECT_EQ(second, (std::vector<int>{1, 2, 12}));
  EXPECT_FLOAT_EQ(o.mesh.vertices[13].x, 3.25f);
  EXPECT_FLOAT_EQ(o.mesh.vertices[13].y, 0.1f);
}

}  // namespace

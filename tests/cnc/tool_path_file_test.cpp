// The tool-path text file: round trip, header count, refused files, export names, and the
// import keeping the previous path when a file is refused.
#include "cnc/cnc_state.h"
#include "cnc/tool_path_file.h"
#include "tests/cnc/cnc_fixture.h"

#include <fstream>
#include <sstream>

namespace {

using cnctest::CncTest;

// Needs n of at least 1, because the first record is changed after the loop. Neighbouring fields
// differ in sign and size, so a swapped or dropped column shows up in the round trip.
std::vector<ToolPathPoint> sampleRecords(int n) {
  std::vector<ToolPathPoint> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Treats the record as an array of 15 floats starting at tool1X, so these fields must stay
    // adjacent and of type float. Record 0 gets 1.234567 in field 0 and -1.233567 in field 1.
    float* f = &out[static_cast<size_t>(i)].tool1X;
    for (int k = 0; k < 15; ++k) f[k] = (i + 1) * 1.234567f * (k % 2 ? -1.0f : 1.0f) + k * 0.001f;
  }
  out[0].tool1X = -12345.678901f;  // large magnitude keeps its six decimals within float precision
  return out;
}

// A final newline adds no extra entry, and a file that cannot be opened gives an empty list.
std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

const std::string kHeader = "# G-Code\n# Total points %N\n# Created by KELMAR\n# Author: x\n# .........\n# End_header\n";
const std::string kRecord = "1 2 3  4 5 6  7 8 9  10 11 12  13 14 15\n";

// The count is text and independent of the number of records written, so a test can announce a
// wrong number or none: fileWith("5", 3) announces five records and holds three.
std::string fileWith(const std::string& count, int records) {
  std::string s = kHeader;
  s.replace(s.find("%N"), 2, count);
  for (int i = 0; i < records; ++i) s += kRecord;
  return s;
}

TEST_F(CncTest, ExportedFileReadsBackToSixDecimalsAndAnnouncesItsRecordLines) {
  const std::vector<ToolPathPoint> records = sampleRecords(7);
  const std::string path = testsupport::tempDir() + "/path.txt";
  ASSERT_TRUE(writeToolPathFile(path, records.data(), 7));

  const std::vector<std::string> lines = linesOf(path);
  ASSERT_EQ(lines.size(), 6u + 7u);
  EXPECT_EQ(lines[0], "# G-Code");
  EXPECT_EQ(lines[1], "# Total points 7");
  EXPECT_EQ(lines[5], "# End_header");
  EXPECT_EQ(countToolPathRecords(path), 7);
  // Two spaces between the groups of three.
  EXPECT_NE(lines[6].find("  "), std::string::npos);

  std::vector<ToolPathPoint> back;
  ASSERT_TRUE(readToolPathFile(path, back).ok);
  ASSERT_EQ(back.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i)
    for (int k = 0; k < 15; ++k) {
      const float want = (&records[i].tool1X)[k], got = (&back[i].tool1X)[k];
      // The tolerance is half a unit of the sixth decimal plus a relative part for float rounding.
      // For -12345.678901 the relative part dominates, at about 0.0025.
      EXPECT_NEAR(got, want, 5e-7 + std::fabs(want) * 2e-7) << "record " << i << " field " << k;
    }
}

// For the short record, six header lines and one good record put the bad line at 8. With the huge
// count the reader must still answer with the one record it found.
TEST_F(CncTest, RefusedToolPathFilesLeaveTheOutputUntouched) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* messagePart;
  } cases[] = {
      {"count larger than records", fileWith("5", 3), "announces 5 records but holds 3"},
      {"count smaller than records", fileWith("2", 4), "announces 2 records but holds more than 2"},
      {"no count", fileWith("", 2), "line 2"},
      {"huge count", fileWith("2000000000", 1), "holds 1"},
      {"short record", fileWith("2", 1) + "1 2 3\n", "Line 8"},
      {"words in a record", fileWith("1", 0) + "1 2 3  4 5 6  7 8 9  10 11 12  13 14 x\n", "Line 7"},
      {"not a tool path", "solid cube\nfacet\n", "header"},
      {"header cut short", "# G-Code\n# Total points 1\n", "header"},
      {"zero records", fileWith("0", 0), "no records"},
  };
  for (const Case& c : cases) {
    const std::string path = testsupport::writeTestFile(std::string(c.name) + ".txt", c.bytes);
    // A marked record stands in the output beforehand, so a reader that clears or fills the vector
    // before it refuses the file is caught.
    std::vector<ToolPathPoint> out(1);
    out[0].tool1X = 42;
    const ReadResult r = readToolPathFile(path, out);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.message.find(c.messagePart), std::string::npos) << c.name << ": " << r.message;
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].tool1X, 42) << c.name;
  }
  std::vector<ToolPathPoint> out;
  EXPECT_FALSE(readToolPathFile(testsupport::tempDir() + "/missing.txt", out).ok);
  EXPECT_EQ(countToolPathRecords(testsupport::tempDir() + "/missing.txt"), 0);
}

TEST_F(CncTest, ImportInstallsTheRecordsOrKeepsThePreviousPath) {
  ASSERT_TRUE(allocateToolPathRecords(3));
  gToolPathCount = 3;
  // Marks the last record of the old path; the refused import must leave this value, the count and
  // the imported flag as they were.
  gToolPath[2].tool1X = 99;

  const std::string bad = testsupport::writeTestFile("bad.txt", fileWith("4", 2));
  EXPECT_FALSE(importToolPath(bad));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
  EXPECT_EQ(gToolPathCount, 3);
  EXPECT_EQ(gToolPath[2].tool1X, 99);
  EXPECT_EQ(gToolPathImported, 0);

  const std::string good = testsupport::writeTestFile("good.txt", fileWith("2", 2));
  EXPECT_TRUE(importToolPath(good));
  EXPECT_EQ(gToolPathCount, 2);
  EXPECT_EQ(gToolPathImported, 1);
  // The record line holds 1 to 15 in order, so 15 here shows that the last column lands in
  // toolOffset.
  EXPECT_EQ(gToolPath[1].toolOffset, 15);
  // startValues does not reset this flag, so the test puts it back itself.
  gToolPathImported = 0;
}

// The ending is compared with its case and only at the end of the name: "path.TXT" and "a.txt.b"
// both gain ".txt", while "path.txt" stays as it is.
TEST_F(CncTest, ExportNamesGetOneTxtAndFailuresAreReported) {
  struct Case {
    const char* chosen;
    const char* written;
  } cases[] = {{"path", "path.txt"}, {"path.txt", "path.txt"}, {"path.TXT", "path.TXT.txt"}, {"a.txt.b", "a.txt.b.txt"}};
  for (const Case& c : cases) EXPECT_EQ(toolPathExportName(c.chosen), c.written) << c.chosen;

  EXPECT_FALSE(exportToolPath(testsupport::tempDir() + "/x"));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Why don't you create G-code first.");

  ASSERT_TRUE(allocateToolPathRecords(2));
  // The allocation provides room only; the count is what makes the path exportable. Two records
  // and the six header lines give the eight lines expected below.
  gToolPathCount = 2;
  const std::string dir = testsupport::tempDir();
  EXPECT_TRUE(exportToolPath(dir + "/out.txt"));
  EXPECT_EQ(linesOf(dir + "/out.txt").size(), 8u);
  EXPECT_EQ(platform::testing::messages().back().caption, "Done");

  // The folder does not exist, and the export must report that instead of creating it. Messages
  // pile up over the three exports, so the newest one is checked.
  EXPECT_FALSE(exportToolPath(dir + "/no/such/folder/out"));
  EXPECT_EQ(platform::testing::messages().back().caption, "Error");
  EXPECT_NE(platform::testing::messages().back().text.find("could not be written"), std::string::npos);
}

}  // namespace

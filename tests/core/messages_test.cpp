// Typed-number checks, progress steps, the file chooser record, titles and small helpers.
#include "core/messages.h"
#include "tests/support/test_support.h"

using testsupport::ModelTest;

namespace {

// These tests queue answers for the platform's test dialogs, call the function under test, then
// read back the messages, questions and chooser requests that were recorded. Answers are used in
// the order they were queued, so the order of calls in a test matters.
class MessagesTest : public ModelTest {};

TEST_F(MessagesTest, IsPositiveNumber) {
  struct Case {
    const char* text;
    bool accepted;
    bool message;
  } cases[] = {
      {"12", true, false},  {"0.5", true, false}, {".5", true, false},   {"7.", true, false},
      {"", false, true},    {"1.2.3", false, true}, {"-1", false, true}, {"1e5", false, true},
      {" 5", false, true},  {".", false, true},   {"abc", false, true},  {nullptr, false, false},
  };
  for (const Case& c : cases) {
    // Records are dropped before each case, so the count below belongs to this call alone. A null
    // text is refused silently, while an empty one is refused with a message.
    platform::testing::clearRecords();
    EXPECT_EQ(isPositiveNumber(c.text), c.accepted) << (c.text ? c.text : "(null)");
    ASSERT_EQ(platform::testing::messages().size(), c.message ? 1u : 0u) << (c.text ? c.text : "(null)");
    if (c.message) {
      EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
      EXPECT_EQ(platform::testing::messages()[0].text, "Why don't you insert a positive numerical number?");
    }
  }
}

TEST_F(MessagesTest, AskPositiveNumberFallsBackOnCancelAndBadText) {
  platform::testing::script().textAnswers = {std::string("2.5"), std::nullopt, std::string(""),
                                             std::string("1.2.3")};
  // Each call takes one queued answer: 2.5 is accepted, then cancel, empty text and 1.2.3 each
  // give the default of 70.
  EXPECT_DOUBLE_EQ(askPositiveNumber("Q?", "70.0", 70), 2.5);
  EXPECT_DOUBLE_EQ(askPositiveNumber("Q?", "70.0", 70), 70);
  EXPECT_DOUBLE_EQ(askPositiveNumber("Q?", "70.0", 70), 70);
  EXPECT_DOUBLE_EQ(askPositiveNumber("Q?", "70.0", 70), 70);
  // Four calls make four questions, so a refused text is not asked for again.
  EXPECT_EQ(platform::testing::questions().size(), 4u);
}

TEST_F(MessagesTest, ProgressSteps) {
  EXPECT_EQ(progressStep(10000), 2000);
  EXPECT_EQ(progressStep(10001), 2500);
  EXPECT_EQ(progressStep(2000), 2000);
  beginProgress();
  // 2500 of 10001 is 24.998 percent, yet 25 is expected, so plain truncation would fail here.
  updateProgress(2500, 10001);
  EXPECT_EQ(gLastProgressPercent, 25);
  updateProgress(2501, 10001);  // not on a step
  EXPECT_EQ(gLastProgressPercent, 25);
  updateProgress(4000, 10000);
  EXPECT_EQ(gLastProgressPercent, 40);
}

TEST_F(MessagesTest, ChooseFilesRemembersFilterEntry) {
  platform::FileChooserResult pick;
  pick.ok = true;
  pick.files = {"/tmp/a.ply", "/tmp/b.stl"};
  pick.filterIndex = 2;
  platform::testing::script().chooserAnswers = {pick, {}, {}};
  EXPECT_EQ(chooseFiles("PLY\t*.ply\nSTL\t*.stl\nOBJ\t*.obj\n", "Open"), 2);
  EXPECT_EQ(chosenFile(1), "/tmp/a.ply");
  EXPECT_EQ(chosenFile(2), "/tmp/b.stl");
  // Files count from 1; with two chosen, 0 and 3 lie outside and give an empty name.
  EXPECT_EQ(chosenFile(0), "");
  EXPECT_EQ(chosenFile(3), "");
  platform::FileChooserResult cancelled;
  cancelled.filterIndex = 2;
  platform::testing::script().chooserAnswers = {cancelled, cancelled};
  EXPECT_EQ(chooseFiles("PLY\t*.ply\nSTL\t*.stl\nOBJ\t*.obj\n", "Open"), 0);
  // The same filter list opens on entry 2, the one picked earlier.
  EXPECT_EQ(platform::testing::chooserRequests().back().filterIndex, 2);
  // A different filter list starts at entry 0 again, although the last answer carried entry 2.
  chooseFiles("Other\t*.x\n", "Open");
  EXPECT_EQ(platform::testing::chooserRequests().back().filterIndex, 0);
}

TEST_F(MessagesTest, InformationValueUsesFixedFormat) {
  // The percent signs must come out as typed; used as a format, they would read arguments that
  // were never passed.
  showInformationValue("Repaired %s %n triangles:", 3);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Repaired %s %n triangles: 3.000000 ");
  EXPECT_EQ(platform::testing::messages()[0].caption, "Information");
}

TEST_F(MessagesTest, ProcessingErrorIsNonFatalUnlessAsked) {
  reportProcessingError(0);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Memory Allocation Error - #11");
  // A nonzero argument ends the program, which the test platform turns into an exception that can
  // be caught.
  EXPECT_THROW(reportProcessingError(1), platform::testing::ProcessExit);
}

TEST_F(MessagesTest, SplitWordsAndTitle) {
  EXPECT_TRUE(splitWords("  \t ").empty());
  EXPECT_EQ(splitWords(" 3  Gaussian\tx\n"), (std::vector<std::string>{"3", "Gaussian", "x"}));
  setWindowTitleSuffix(" - cube.ply");
  EXPECT_EQ(currentWindowTitle(), "KELMAR by TORVIK (v1.8.0) - cube.ply");
}

}  // namespace

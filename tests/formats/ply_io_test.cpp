// The PLY element library: header grammar, every body form, record layouts and the
// rejection of malformed input without ending the process.
#include "formats/ply_io.h"
#include "tests/formats/ply_test_bytes.h"
#include "tests/support/test_support.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the PLY reader end to end on files built as strings. PlyFile puts the bytes on disk and
// opens them, and header() parses the header into a PlyReader. Body tests go on from there in a
// fixed order: select an element, describe the wanted properties with scalar() or list(),
// optionally ask for a layout of the remaining ones, then read instances into a record. The reader
// works on the FILE that PlyFile owns, so the PlyFile is declared before the reader and outlives
// it. Memory handed out in records is released by the test.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes the bytes to a file of the test's folder and opens it for reading.
class PlyFile {
 public:
  // The ofstream is a temporary, destroyed at the end of its statement. That flushes and closes
  // the file before fopen opens it, so the reader sees all the bytes. Both sides use binary mode,
  // which keeps "\r\n" and raw value bytes untouched.
  explicit PlyFile(const std::string& bytes) {
    path_ = testsupport::tempDir() + "/f.ply";
    std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file_.reset(std::fopen(path_.c_str(), "rb"));
  }
  // Hands the reader a borrowed FILE pointer; this object still closes it. The element count and
  // names that the call also returns are dropped, since the tests look at the reader's own
  // elements. A null result means the header was refused.
  std::unique_ptr<PlyReader> header(std::string* error = nullptr) {
    int count = 0;
    std::vector<std::string> names;
    return ply_read_header(file_.get(), &count, &names, error);
  }

 private:
  std::string path_;
  // unique_ptr calls the closer only for a non-null pointer, so a failed fopen never reaches
  // fclose, which does not accept null.
  std::unique_ptr<std::FILE, FileCloser> file_;
};

// Describes a single number: type is the type kept in the record, which may differ from the
// file's, and offset is its byte position there. The kind is left at its default.
PlyPropertyDesc scalar(const char* name, int type, int offset) {
  PlyPropertyDesc p;
  p.name = name;
  p.internalType = type;
  p.offset = offset;
  return p;
}

// Describes a list with two places in the record, one for the count and one for the items. With
// capacity 0 the record holds a pointer to the items at offset; with a positive capacity it holds
// the items themselves, up to that many.
PlyPropertyDesc list(const char* name, int countType, int countOffset, int itemType, int offset, int capacity = 0) {
  PlyPropertyDesc p;
  p.name = name;
  p.kind = kPlyList;
  p.countInternalType = countType;
  p.countOffset = countOffset;
  p.internalType = itemType;
  p.offset = offset;
  p.inlineCapacity = capacity;
  return p;
}

// Each type has two spellings with one code. Matching is case-sensitive ("Float" gives 0), and 0
// stands for every name that is not a supported type, int64 and the empty name included.
TEST(PlyTypeCodeTest, BothNamesAndUnknownNames) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"int8", 1},    {"char", 1},   {"int16", 2},   {"short", 2},  {"int32", 3},   {"int", 3},
               {"uint8", 4},   {"uchar", 4},  {"uint16", 5},  {"ushort", 5}, {"uint32", 6},  {"uint", 6},
               {"float32", 7}, {"float", 7},  {"float64", 8}, {"double", 8}, {"int64", 0},   {"Float", 0},
               {"invalid", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(ply_type_code(c.name), c.code) << c.name;
}

// Each text breaks one rule of the header, and the answer must be a null reader. Two cases weigh
// the declared count against the bytes that follow: 1000 binary floats need 4000 bytes where 400
// are present, and 500 ASCII lines cannot fit in the 4 bytes of "1\n2\n".
TEST(PlyHeaderTest, RejectsMalformedHeaders) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not ply", "plx\nformat ascii 1.0\nend_header\n"},
      {"format with a fourth word", "ply\nformat ascii 1.0 x\nend_header\n"},
      {"format binary alone", "ply\nformat binary 1.0\nend_header\n"},
      {"no format line", "ply\nelement vertex 0\nend_header\n"},
      {"property before element", "ply\nformat ascii 1.0\nproperty float x\nelement vertex 0\nend_header\n"},
      {"element without count", "ply\nformat ascii 1.0\nelement vertex\nend_header\n"},
      {"negative count", "ply\nformat ascii 1.0\nelement vertex -3\nproperty float x\nend_header\n"},
      {"count not a number", "ply\nformat ascii 1.0\nelement vertex 3x\nproperty float x\nend_header\n"},
      {"count beyond int", "ply\nformat ascii 1.0\nelement vertex 99999999999\nproperty float x\nend_header\n"},
      {"more binary records than bytes",
       "ply\nformat binary_little_endian 1.0\nelement vertex 1000\nproperty float x\nend_header\n" +
           std::string(400, '\0')},
      {"more ascii lines than bytes", "ply\nformat ascii 1.0\nelement vertex 500\nproperty float x\nend_header\n1\n2\n"},
      {"no end_header", "ply\nformat ascii 1.0\nelement vertex 0\n"},
      {"list line too short", "ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int\nend_header\n"},
      {"header line too long", "ply\nformat ascii 1.0\ncomment " + std::string(5000, 'a') + "\nend_header\n"},
  };
  for (const Case& c : cases) {
    PlyFile f(c.text);
    EXPECT_EQ(f.header(), nullptr) << c.name;
  }
}

// The misspelt "elemnt" line is passed over as unknown, so it adds no element and two remain.
// Lines end in "\r\n", and the names compared below must come out without the carriage return.
TEST(PlyHeaderTest, ReadsElementsCommentsAndIgnoresUnknownLines) {
  PlyFile f(
      "ply\r\nformat ascii 1.0\r\ncomment made\tby hand\r\nobj_info scanner 7\r\nelemnt vertex 4\r\n"
      "element vertex 2\r\nproperty uchar a\r\nproperty uint8 b\r\nproperty list uchar int idx\r\n"
      "element face 0\r\nend_header\r\n1 2 0\r\n3 4 1 9\r\n");
  std::unique_ptr<PlyReader> r = f.header();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->format, kPlyAscii);
  EXPECT_FLOAT_EQ(r->version, 1.0f);
  ASSERT_EQ(r->elements.size(), 2u);
  EXPECT_EQ(r->elements[0].name, "vertex");
  EXPECT_EQ(r->elements[0].count, 2);
  // "uchar" and "uint8" are two spellings of one type, so both properties carry the same code.
  EXPECT_EQ(r->elements[0].properties[0].externalType, r->elements[0].properties[1].externalType);
  EXPECT_EQ(r->elements[0].properties[2].kind, kPlyList);
  // The file has a tab between "made" and "by"; the stored comment has a blank there.
  EXPECT_EQ(r->comments, std::vector<std::string>{"made by hand"});
  EXPECT_EQ(r->objInfo, std::vector<std::string>{"scanner 7"});
  // -1 means that no place in the record was named for the unrequested properties.
  EXPECT_EQ(r->elements[0].otherOffset, -1);
}

// One record with every type, filled from the same values in the three body forms.
struct AllTypes {
  int8_t i8;
  int16_t i16;
  int32_t i32;
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  float f32;
  double f64;
};

// The properties a to h stand in the order of the AllTypes members. The types mix the old and the
// new spellings, so both are read in a body as well.
std::string allTypesHeader(const char* format) {
  return std::string("ply\nformat ") + format +
         " 1.0\nelement v 2\nproperty char a\nproperty int16 b\nproperty int c\nproperty uchar d\n"
         "property ushort e\nproperty uint32 f\nproperty float g\nproperty float64 h\nend_header\n";
}

// Builds two packed records of 1+2+4+1+2+4+4+8 = 26 bytes, without the padding that AllTypes has
// in memory. Only the first and the seventh value change with k (-5 then -6, 1.5 then 2.5), which
// shows whether the second read moved on by exactly one record.
std::string allTypesBinary(bool big) {
  std::string s;
  for (int k = 0; k < 2; ++k) {
    s += bytesOf<int8_t>(-5 - k, big) + bytesOf<int16_t>(-300, big) + bytesOf<int32_t>(-70000, big) +
         bytesOf<uint8_t>(200, big) + bytesOf<uint16_t>(60000, big) + bytesOf<uint32_t>(4000000000u, big) +
         bytesOf<float>(1.5f + k, big) + bytesOf<double>(-2.25, big);
  }
  return s;
}

TEST(PlyBodyTest, EveryTypeReadsTheSameInAsciiAndBothByteOrders) {
  const std::string bodies[3] = {
      allTypesHeader("ascii") + "-5 -300 -70000 200 60000 4000000000 1.5 -2.25\n"
                                "-6 -300 -70000 200 60000 4000000000 2.5 -2.25\n",
      allTypesHeader("binary_little_endian") + allTypesBinary(false),
      allTypesHeader("binary_big_endian") + allTypesBinary(true)};
  // The three bodies spell the same two records, so one set of expectations serves them all.
  for (const std::string& bytes : bodies) {
    PlyFile f(bytes);
    std::unique_ptr<PlyReader> r = f.header();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(ply_select_element(r.get(), 0, nullptr), nullptr);
    const char* names[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    const int types[8] = {kPlyInt8, kPlyInt16, kPlyInt32, kPlyUint8, kPlyUint16, kPlyUint32, kPlyFloat32, kPlyFloat64};
    // The offsets come from offsetof because the compiler pads AllTypes; the sizes of the file's
    // values would not add up to them.
    const int offsets[8] = {offsetof(AllTypes, i8),  offsetof(AllTypes, i16), offsetof(AllTypes, i32),
                            offsetof(AllTypes, u8),  offsetof(AllTypes, u16), offsetof(AllTypes, u32),
                            offsetof(AllTypes, f32), offsetof(AllTypes, f64)};
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(ply_request_property(r.get(), scalar(names[k], types[k], offsets[k])));
    // The records are zeroed first, so a value the reader failed to store shows up as 0 and not as
    // leftover memory.
    AllTypes rec[2] = {};
    ASSERT_TRUE(ply_get_element(r.get(), &rec[0])) << ply_error(r.get());
    ASSERT_TRUE(ply_get_element(r.get(), &rec[1])) << ply_error(r.get());
    EXPECT_EQ(rec[0].i8, -5);
    EXPECT_EQ(rec[1].i8, -6);
    EXPECT_EQ(rec[0].i16, -300);
    EXPECT_EQ(rec[0].i32, -70000);
    EXPECT_EQ(rec[0].u8, 200);
    EXPECT_EQ(rec[0].u16, 60000);
    EXPECT_EQ(rec[0].u32, 4000000000u);
    EXPECT_EQ(rec[0].f32, 1.5f);
    EXPECT_EQ(rec[1].f32, 2.5f);
    EXPECT_EQ(rec[1].f64, -2.25);
    // A third instance does not exist.
    EXPECT_FALSE(ply_get_element(r.get(), &rec[0]));
  }
}

TEST(PlyBodyTest, ConvertsBetweenTypesAndReadsInt16ByteOrder) {
  // The short is the fixed bytes 01 02 in both rounds, so its value depends on the declared order
  // alone. The double is written in the round's own order and must read the same each time.
  for (bool big : {true, false}) {
    std::string bytes = std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
                        " 1.0\nelement v 1\nproperty short s\nproperty double d\nend_header\n\x01\x02" +
                        bytesOf<double>(-7.75, big);
    PlyFile f(bytes);
    std::unique_ptr<PlyReader> r = f.header();
    ASSERT_NE(r, nullptr);
    ply_select_element(r.get(), 0, nullptr);
    struct {
      float s;
      int d;
    } rec{};
    // The record types differ from the file's on purpose: a short goes into a float and a double
    // into an int. The offsets 0 and 4 follow from a 4-byte float in front of the int.
    ASSERT_TRUE(ply_request_property(r.get(), scalar("s", kPlyFloat32, 0)));
    ASSERT_TRUE(ply_request_property(r.get(), scalar("d", kPlyInt32, 4)));
    ASSERT_TRUE(ply_get_element(r.get(), &rec));
    // Big-endian, 01 02 is 1*256 + 2 = 258; little-endian it is 2*256 + 1 = 513.
    EXPECT_EQ(rec.s, big ? 258.0f : 513.0f);
    EXPECT_EQ(rec.d, -7);  // truncated toward zero
  }
}

// Covers values that take memory of their own: a list of three, an empty list, a quoted string
// whose blank does not split it, and a bare word. The third instance is left unread.
TEST(PlyBodyTest, ListsQuotedWordsAndEmptyLists) {
  PlyFile f(
      "ply\nformat ascii 1.0\nelement face 3\nproperty list uchar int idx\nproperty string label\nend_header\n"
      "3 7 8 9 \"two words\"\n0 plain\n5 1 2 3 4 5 x\n");
  std::unique_ptr<PlyReader> r = f.header();
  ASSERT_NE(r, nullptr);
  ply_select_element(r.get(), 0, nullptr);
  struct Rec {
    unsigned char count;
    int* items;
    char* label;
  };
  // Filled in by hand because scalar() does not set the kind, and a string needs kPlyString for
  // the record to receive a char pointer.
  PlyPropertyDesc label;
  label.name = "label";
  label.kind = kPlyString;
  label.offset = offsetof(Rec, label);
  ASSERT_TRUE(ply_request_property(r.get(), list("idx", kPlyUint8, offsetof(Rec, count), kPlyInt32, offsetof(Rec, items))));
  ASSERT_TRUE(ply_request_property(r.get(), label));
  Rec a{}, b{};
  ASSERT_TRUE(ply_get_element(r.get(), &a));
  ASSERT_TRUE(ply_get_element(r.get(), &b));
  ASSERT_EQ(a.count, 3);
  EXPECT_EQ(a.items[0], 7);
  EXPECT_EQ(a.items[2], 9);
  EXPECT_STREQ(a.label, "two words");
  EXPECT_EQ(b.count, 0);
  // An empty list gives a null pointer beside the count 0, so code that walks the items must go by
  // the count.
  EXPECT_EQ(b.items, nullptr);
  EXPECT_STREQ(b.label, "plain");
  // The item array and the strings belong to the caller once the read succeeds and go back through
  // ply_release. b.items is null, so there is nothing to give back for it.
  ply_release(a.items);
  ply_release(a.label);
  ply_release(b.label);

}

// The stored count is the file's, not the number of items kept: 5 items with room for 2 give count
// 5 and items 1 and 2. Code using such a record must limit its loop to the smaller of count and
// capacity.
TEST(PlyBodyTest, InPlaceListsKeepTheFirstItemsAndTheFileCount) {
  PlyFile f("ply\nformat ascii 1.0\nelement face 2\nproperty list uchar int idx\nend_header\n5 1 2 3 4 5\n1 6\n");
  std::unique_ptr<PlyReader> r = f.header();
  ASSERT_NE(r, nullptr);
  ply_select_element(r.get(), 0, nullptr);
  struct Inline {
    int count;
    int items[2];
  } c[2] = {};
  // The count lies at byte 0 and the items start at byte 4; the last argument, 2, is the length of
  // Inline::items and has to change together with it.
  ASSERT_TRUE(ply_request_property(r.get(), list("idx", kPlyInt32, 0, kPlyInt32, 4, 2)));
  // The record size is the step from one instance to the next, so the second one lands in c[1].
  ASSERT_TRUE(ply_get_elements(r.get(), c, sizeof(Inline), 2));
  EXPECT_EQ(c[0].count, 5);
  EXPECT_EQ(c[0].items[0], 1);
  EXPECT_EQ(c[0].items[1], 2);
  EXPECT_EQ(c[1].count, 1);
  EXPECT_EQ(c[1].items[0], 6);
}

// Only x is requested. The other four properties go to a separate block whose pointer the reader
// writes into rec.other. The expected offsets assume 8-byte pointers.
TEST(PlyBodyTest, UnrequestedPropertiesGoToAnAlignedExtraBlock) {
  PlyFile f(
      "ply\nformat binary_little_endian 1.0\nelement v 1\nproperty uchar a\nproperty double b\n"
      "property list uchar int c\nproperty short d\nproperty float x\nend_header\n" +
      bytesOf<uint8_t>(9, false) + bytesOf<double>(0.5, false) + bytesOf<uint8_t>(2, false) +
      bytesOf<int32_t>(11, false) + bytesOf<int32_t>(12, false) + bytesOf<int16_t>(-4, false) +
      bytesOf<float>(3.0f, false));
  std::unique_ptr<PlyReader> r = f.header();
  ASSERT_NE(r, nullptr);
  ply_select_element(r.get(), 0, nullptr);
  struct Rec {
    float x;
    void* other;
  } rec{};
  ASSERT_TRUE(ply_request_property(r.get(), scalar("x", kPlyFloat32, 0)));
  // Asked for after the request for x, so x is left out of the layout, and before the read, so the
  // reader knows where the block's pointer goes.
  PlyOtherLayout layout = ply_get_other_properties(r.get(), "v", offsetof(Rec, other));
  // 8-byte pass: b, the pointer of c; 2-byte pass: d; 1-byte pass: a, the count of c.
  ASSERT_EQ(layout.properties.size(), 4u);
  // 8 for b, 8 for the pointer of c, 2 for d, and 1 each for a and the count of c make 20. Placing
  // the widest first leaves no gaps, and the end is not padded. The properties keep the file's
  // order (a, b, c, d), so index 0 has offset 18.
  EXPECT_EQ(layout.size, 20);
  EXPECT_EQ(layout.properties[1].offset, 0);   // b
  EXPECT_EQ(layout.properties[2].offset, 8);   // c items
  EXPECT_EQ(layout.properties[3].offset, 16);  // d
  EXPECT_EQ(layout.properties[0].offset, 18);  // a
  EXPECT_EQ(layout.properties[2].countOffset, 19);
  ASSERT_TRUE(ply_get_element(r.get(), &rec)) << ply_error(r.get());
  EXPECT_EQ(rec.x, 3.0f);
  ASSERT_NE(rec.other, nullptr);
  auto* block = static_cast<unsigned char*>(rec.other);
  double b;
  int* items;
  int16_t d;
  // The block is raw bytes, so the values are copied out with memcpy rather than read through cast
  // pointers.
  std::memcpy(&b, block, 8);
  std::memcpy(&items, block + 8, sizeof items);
  std::memcpy(&d, block + 16, 2);
  EXPECT_EQ(b, 0.5);
  EXPECT_EQ(items[1], 12);
  EXPECT_EQ(d, -4);
  EXPECT_EQ(block[18], 9);
  EXPECT_EQ(block[19], 2);
  // The layout goes along with the block because a void pointer alone does not tell which bytes
  // hold the pointer to a list's items.
  ply_release_other(layout, rec.other);
}

// A request whose record types cannot hold the values is refused before anything is read.
TEST(PlyBodyTest, RequestWithAnUnknownRecordTypeIsRefused) {
  PlyFile f("ply\nformat ascii 1.0\nelement v 1\nproperty float x\nproperty list uchar int idx\nend_header\n"
            "4 1 7\n");
  std::unique_ptr<PlyReader> r = f.header();
  ply_select_element(r.get(), 0, nullptr);
  struct Case {
    PlyPropertyDesc request;
    const char* diagnostic;
  };
  // In the two list cases only one type is wrong, first that of the count, then that of the items,
  // so each must be checked by itself. The last two requests use valid types but the wrong kind.
  const Case cases[] = {
      {scalar("x", 99, 0), "store_item: bad type = 99\n"},
      {scalar("x", kPlyInvalid, 0), "store_item: bad type = 0\n"},
      {list("idx", 42, 0, kPlyInt32, 8), "store_item: bad type = 42\n"},
      {list("idx", kPlyInt32, 0, -3, 8), "store_item: bad type = -3\n"},
      // A pointer would be written where the record keeps a number, and the other way round.
      {scalar("idx", kPlyFloat32, 0), "Property 'idx' of 'v' is a list in the file, not the number requested."},
      {list("x", kPlyUint8, 0, kPlyInt32, 8), "Property 'x' of 'v' is a number in the file, not the list requested."},
  };
  for (const Case& c : cases) {
    // The capture has to start before the request and be collected before the next round, as
    // googletest allows one capture of stderr at a time.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ply_request_property(r.get(), c.request)) << c.diagnostic;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.diagnostic), std::string::npos) << c.diagnostic;
  }
  // A refused request leaves its property unmarked, so a later read will not store anything for
  // it.
  EXPECT_EQ(r->elements[0].stored[0], 0);
  EXPECT_EQ(r->elements[0].stored[1], 0);
}

// With the only property requested, nothing remains for an extra block, so the slot offered at
// byte 8 is ignored and otherOffset stays -1. The request for y fails because the file has no such
// property.
TEST(PlyBodyTest, AllPropertiesRequestedLeavesNoExtraBlock) {
  PlyFile f("ply\nformat ascii 1.0\nelement v 1\nproperty float x\nend_header\n4\n");
  std::unique_ptr<PlyReader> r = f.header();
  ply_select_element(r.get(), 0, nullptr);
  ASSERT_TRUE(ply_request_property(r.get(), scalar("x", kPlyFloat32, 0)));
  EXPECT_FALSE(ply_request_property(r.get(), scalar("y", kPlyFloat32, 4)));
  PlyOtherLayout layout = ply_get_other_properties(r.get(), "v", 8);
  EXPECT_TRUE(layout.properties.empty());
  EXPECT_EQ(r->elements[0].otherOffset, -1);
  // The slot at byte 8 is rec[2], and an 8-byte pointer there would cover rec[2] and rec[3]. The
  // -1 values make any such write visible.
  float rec[4] = {0, -1, -1, -1};
  ASSERT_TRUE(ply_get_element(r.get(), rec));
  EXPECT_EQ(rec[0], 4.0f);
  EXPECT_EQ(rec[2], -1.0f);  // nothing written at the slot
}

// Elements follow one another in the file, so reaching a later one means consuming those before
// it. Here "grid" is collected whole, "junk" is skipped unread, and "v" is read as usual.
TEST(PlyBodyTest, CollectsAndSkipsWholeElements) {
  PlyFile f(
      "ply\nformat ascii 1.0\nelement grid 3\nproperty list uchar int idx\nelement junk 2\nproperty float q\n"
      "element v 1\nproperty float x\nend_header\n1 5\n0\n2 6 7\n1.5\n2.5\n8\n");
  std::unique_ptr<PlyReader> r = f.header();
  ply_select_element(r.get(), 0, nullptr);
  // Reads all instances of the selected element without any request. The store belongs to the
  // reader, and its entries carry the layout needed to find values in the instances.
  const std::vector<PlyOtherElement>* store = ply_collect_other_element(r.get());
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(store->size(), 1u);
  const PlyOtherElement& grid = (*store)[0];
  EXPECT_EQ(grid.name, "grid");
  ASSERT_EQ(grid.instances.size(), 3u);
  int* items = nullptr;
  // Instance 2 comes from the line "2 6 7", so its second item is 7. The place of the item pointer
  // is taken from the layout, not assumed.
  std::memcpy(&items, static_cast<char*>(grid.instances[2]) + grid.layout.properties[0].offset, sizeof items);
  EXPECT_EQ(items[1], 7);
  // Selecting the last element passes over "junk".
  ply_select_element(r.get(), 2, nullptr);
  ASSERT_TRUE(ply_request_property(r.get(), scalar("x", kPlyFloat32, 0)));
  float x = 0;
  ASSERT_TRUE(ply_get_element(r.get(), &x)) << ply_error(r.get());
  // 8 is the last line of the body; 1.5 or 2.5 here would mean that the lines of "junk" were not
  // passed over.
  EXPECT_EQ(x, 8.0f);
  // An element already passed cannot be read again.
  ply_select_element(r.get(), 1, nullptr);
  EXPECT_FALSE(ply_get_element(r.get(), &x));
}

// All these headers are accepted and the fault shows only while reading instances. Failure has to
// come back as false with a text in ply_error, not as an exit or an endless read.
TEST(PlyBodyTest, MalformedBodiesFailWithAReason) {
  // Three instances; the bodies hold enough bytes to pass the header's size check.
  const std::string vertex = "element v 3\nproperty float x\nproperty float y\n";
  // Two good lines of 12 bytes each. The five-digit numbers are there for their length: they let a
  // body with a short or absent third line still look large enough to the header.
  const std::string ok2 = "10000 20000\n30000 40000\n";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"ascii ends early", "ply\nformat ascii 1.0\n" + vertex + "end_header\n" + ok2},
      {"ascii line too short", "ply\nformat ascii 1.0\n" + vertex + "end_header\n" + ok2 + "3\n"},
      {"ascii word not a number", "ply\nformat ascii 1.0\n" + vertex + "end_header\n" + ok2 + "3 abc\n"},
      {"ascii line of 5000 characters",
       "ply\nformat ascii 1.0\n" + vertex + "end_header\n" + ok2 + "3 " + std::string(5000, '4') + "\n"},
      {"binary ends inside a list",
       "ply\nformat binary_little_endian 1.0\nelement v 3\nproperty list uchar int x\nproperty float y\n"
       "end_header\n" + std::string(1, '\2') + std::string(12, '\0') + std::string(1, '\2') + std::string(12, '\0') +
           std::string(1, '\2') + std::string(4, '\0')},
      {"int64 property",
       "ply\nformat ascii 1.0\nelement v 3\nproperty int64 x\nproperty float y\nend_header\n" + ok2 + "5 6\n"},
      {"negative list count",
       "ply\nformat ascii 1.0\nelement v 3\nproperty list int int x\nproperty float y\nend_header\n" + ok2 +
           "-1 2\n"},
      {"list longer than its line",
       "ply\nformat ascii 1.0\nelement v 3\nproperty list uchar int x\nproperty float y\nend_header\n0 1\n0 1\n9 1 2\n"},
      {"binary list longer than the file",
       "ply\nformat binary_big_endian 1.0\nelement v 3\nproperty list uint int x\nproperty float y\nend_header\n" +
           bytesOf<uint32_t>(100000000u, true) + std::string(20, '\0')},
  };
  // In the list that ends early, a full record is 1 + 2*4 + 4 = 13 bytes; the third has its count
  // of 2 but only 4 of the 12 bytes due after it. In the oversized list, 100000000 ints would need
  // 400000000 bytes and 20 are present.
  for (const Case& c : cases) {
    PlyFile f(c.bytes);
    std::unique_ptr<PlyReader> r = f.header();
    ASSERT_NE(r, nullptr) << c.name;
    ply_select_element(r.get(), 0, nullptr);
    struct {
      float x, y;
      int* items;
      int count;
    } rec{};
    // Only y is requested. The property x still has to be parsed to get to y, so an unsupported
    // type or a bad list there fails the read although nobody asked for its value.
    ply_request_property(r.get(), scalar("y", kPlyFloat32, 4));
    bool ok = true;
    // Stops at the first failure. Which instance fails is left open; the test asks only that not
    // all three succeed.
    for (int i = 0; i < 3 && ok; ++i) ok = ply_get_element(r.get(), &rec);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_FALSE(ply_error(r.get()).empty()) << c.name;
  }
}

}  // namespace

namespace {

// ASCII numbers read exactly as the standard library reads them, in any locale.
TEST(PlyBodyTest, AsciiNumbersMatchTheStandardConversion) {
  const char* words[] = {"0.1",        "-0.000001", "123456789012345678", "1e-3",  "3.4028235e38", ".5",
                         "5.",         "-0",        "0.017310",           "+2.5",  "99999.999999", "1.7976931348623157e308",
                         "0.30000000000000004", "000123.4500"};
  // The 7 after each number shows that the parser stopped exactly at the end of the word: had it
  // taken too much or too little, i would not read as 7.
  std::string body;
  for (const char* w : words) body += std::string(w) + " 7\n";
  PlyFile f("ply\nformat ascii 1.0\nelement v " + std::to_string(std::size(words)) +
            "\nproperty double d\nproperty int i\nend_header\n" + body);
  std::unique_ptr<PlyReader> r = f.header();
  ASSERT_NE(r, nullptr);
  ply_select_element(r.get(), 0, nullptr);
  ASSERT_TRUE(ply_request_property(r.get(), scalar("d", kPlyFloat64, 0)));
  ASSERT_TRUE(ply_request_property(r.get(), scalar("i", kPlyInt32, 8)));
  for (const char* w : words) {
    struct {
      double d;
      int i;
    } rec{};
    ASSERT_TRUE(ply_get_element(r.get(), &rec)) << w;
    // from_chars does not accept a leading plus sign, which the reader does, so "+2.5" is compared
    // as "2.5".
    const char* first = w[0] == '+' ? w + 1 : w;
    double expected = 0;
    std::from_chars(first, first + std::strlen(first), expected);
    EXPECT_EQ(rec.d, expected) << w;
    // -0.0 == 0.0 is true, so the comparison above cannot tell "-0" from "0"; the sign is checked
    // on its own.
    EXPECT_EQ(std::signbit(rec.d), std::signbit(expected)) << w;
    EXPECT_EQ(rec.i, 7);
  }
}

// Float targets read every word as the standard double conversion narrowed to float:
// the long forms of writers that keep every bit (17 significant digits), words right at a
// rounding boundary between two floats, and the short forms, one at a time and in bulk
// (the side-by-side path of large bodies).
TEST(PlyBodyTest, FloatTargetsMatchTheDoubleConversionNarrowed) {
  // Near a boundary, going through double can differ from a direct float conversion.
  // "16777217.000000001" becomes the double 16777217, a tie between 16777216 and 16777218 that
  // rounds to the even 16777216, while a direct conversion would give 16777218. Likewise
  // "1.0000000596046448" narrows to 1.
  std::vector<std::string> words = {
      "0.037916999310255051",  "-0.11238700151443481", "0.15299999713897705", "1.0000000596046448",
      "1.0000000596046449",    "1.0000000596046447",   "0.10000000000000001", "3.4028235677973366e38",
      "-1.1754943508222875e-38", "16777217",          "16777217.000000001", "0.0",
      "-0",                    "1234567890123456789", "9.999999999999999e22", "7.0064923216240861e-46",
      "2.5e-3",                "-0.000001",           "0.30000000000000004", "12345.678901234567",
  };
  // Values of every size written as a double-keeping writer writes floats.
  unsigned state = 12345;
  for (int i = 0; i < 4000; ++i) {
    state = state * 1103515245u + 12345u;
    // state >> 8 lies in 0 to 16777215, so the difference runs from -8388608 to 8388607, which a
    // float holds exactly. The factor runs from 2^-40 (i % 40 = 0) to 2^-1 (i % 40 = 39), so it
    // changes only the exponent.
    const float v = static_cast<float>(static_cast<int>(state >> 8) - (1 << 23)) * std::ldexp(1.0f, i % 40 - 40);
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", static_cast<double>(v));
    words.emplace_back(text);
  }
  std::string body;
  // Each word stands twice on its line, once for the double property and once for the float
  // property, since the two may round differently.
  for (const std::string& w : words) body += w + " " + w + "\n";
  const std::string file = "ply\nformat ascii 1.0\nelement v " + std::to_string(words.size()) +
                           "\nproperty double d\nproperty float f\nend_header\n" + body;
  auto expected = [](const std::string& w) {
    const char* first = w.c_str();
    double d = 0;
    std::from_chars(first, first + w.size(), d);
    return static_cast<float>(d);
  };
  // A float property: where the narrowed double would be infinity, the float is what strtof
  // reads (the largest float for "3.4028235677973366e38", which lies within half a step of
  // it); a double property is the double, narrowed.
  auto expectedOfFloat = [&expected](const std::string& w) {
    const float narrowed = expected(w);
    return std::isinf(narrowed) ? std::strtof(w.c_str(), nullptr) : narrowed;
  };
  struct Record {
    float d, f;
  };
  // The same file is read once record by record and once in bulk, and both must give identical
  // bits.
  for (bool bulk : {false, true}) {
    PlyFile f(file);
    std::unique_ptr<PlyReader> r = f.header();
    ASSERT_NE(r, nullptr);
    ply_select_element(r.get(), 0, nullptr);
    ASSERT_TRUE(ply_request_property(r.get(), scalar("d", kPlyFloat32, offsetof(Record, d))));
    ASSERT_TRUE(ply_request_property(r.get(), scalar("f", kPlyFloat32, offsetof(Record, f))));
    std::vector<Record> records(words.size());
    if (bulk) {
      // Parts of 500 lines: this body goes the side-by-side way.
      ply_set_fast_paths(true, 0, 500, 0);
      const bool read =
          ply_get_elements(r.get(), records.data(), sizeof(Record), static_cast<long long>(records.size()));
      // Puts the settings back before the assertion. ASSERT_TRUE leaves the test on failure, and
      // the small part size would then stay in force for the tests that follow.
      ply_set_fast_paths(true);
      ASSERT_TRUE(read);
    } else {
      for (Record& rec : records) ASSERT_TRUE(ply_get_element(r.get(), &rec));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      const float want = expected(words[i]), wantOfFloat = expectedOfFloat(words[i]);
      // Compares the bits, not the values, so 0.0 in place of -0.0 counts as a failure too.
      EXPECT_EQ(std::memcmp(&records[i].d, &want, 4), 0) << words[i] << (bulk ? " (bulk)" : "") << ": " << records[i].d;
      EXPECT_EQ(std::memcmp(&records[i].f, &wantOfFloat, 4), 0)
          << words[i] << (bulk ? " (bulk)" : "") << ": " << records[i].f;
    }
  }
}

}  // namespace

// The object palette's fixed entries and the random colours past it.
#include "core/geometry.h"
#include "tests/support/test_support.h"
#include "core/palette.h"

#include <cstdlib>

namespace {

// The palette is built first, then table entries are compared both directly and through
// objectColor, which must agree with the table for indexes up to 99.
TEST(PaletteTest, FixedEntries) {
  buildObjectPalette();
  ASSERT_NE(gObjectPalette, nullptr);
  struct Case {
    int i;
    float r, g, b;
  } cases[] = {{0, 0.6f, 0.6f, 0.6f}, {1, 0.6500f, 0.9169f, 0.5724f}, {50, 0.6422f, 0.4946f, 0.7506f},
               {99, 0.2154f, 0.5721f, 0.7189f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(gObjectPalette[c.i].r, c.r);
    EXPECT_FLOAT_EQ(gObjectPalette[c.i].g, c.g);
    EXPECT_FLOAT_EQ(gObjectPalette[c.i].b, c.b);
    EXPECT_FLOAT_EQ(gObjectPalette[c.i].a, 1.0f);
    ColorRGBA o = objectColor(c.i);
    EXPECT_FLOAT_EQ(o.g, c.g);
  }
}

TEST(PaletteTest, ObjectsPastTheTableGetRandomColours) {
  buildObjectPalette();
  // Seeding with 7 twice replays the same sequence, so the three draws here predict the colour
  // below. They must stay in the order red, green, blue.
  std::srand(7);
  float r = randomUnitFloat(), g = randomUnitFloat(), b = randomUnitFloat();
  std::srand(7);
  // Index 100 is the first one past the table.
  ColorRGBA c = objectColor(100);
  EXPECT_FLOAT_EQ(c.r, r);
  EXPECT_FLOAT_EQ(c.g, g);
  EXPECT_FLOAT_EQ(c.b, b);
  EXPECT_FLOAT_EQ(c.a, 1.0f);
  EXPECT_LT(c.r, 1.0f);
}

}  // namespace

// The fast number scanner against std::from_chars: wherever it gives a value, the value
// must be the correctly rounded one, bit for bit; the text cursor on top of it keeps the
// forms it accepts and refuses.
#include "formats/number_scan.h"
#include "formats/text_scan.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

template <class T>
bool sameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Checks one text: when the scanner claims an exact value, from_chars agrees on the value
// and on where the number ends. Returns whether the fast path took it.
bool checkAgainstFromChars(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  number_scan::Decimal d;
  const char* stop = number_scan::scanDecimal(first, last, d);
  if (!stop) return false;
  const char* plain = *first == '+' ? first + 1 : first;
  float f = 0, ff = 0;
  double g = 0, gg = 0;
  bool took = false;
  if (number_scan::exactFloat(d, f)) {
    auto r = std::from_chars(plain, last, ff);
    EXPECT_EQ(r.ec, std::errc()) << text;
    EXPECT_EQ(r.ptr, stop) << text;
    EXPECT_TRUE(sameBits(f, ff)) << text << ": " << f << " against " << ff;
    took = true;
  }
  if (number_scan::exactDouble(d, g)) {
    auto r = std::from_chars(plain, last, gg);
    EXPECT_EQ(r.ec, std::errc()) << text;
    EXPECT_EQ(r.ptr, stop) << text;
    EXPECT_TRUE(sameBits(g, gg)) << text << ": " << g << " against " << gg;
    took = true;
  }
  return took;
}

TEST(NumberScan, WrittenFormsMatchFromChars) {
  struct Case {
    const char* text;
    bool fast;  // the scanner gives the value itself
  } cases[] = {
      {"0", true},           {"-0", true},          {"-0.137000", true},     {"1.234568e+04", true},
      {"+2.5", true},        {".5", true},          {"7.", true},            {"0.000001", true},
      {"1e10", true},        {"1e22", true},        {"3.4e38", false},       {"1e-30", false},
      {"16777217", true},    {"123456789012345678", false},                  {"0.1", true},
      {"12345678901234567890123", false},           {"1.5e", false},         {"e5", false},
      {"-", false},          {"inf", false},        {"nan", false},          {"0x1p3", true},
  };
  for (const Case& c : cases) EXPECT_EQ(checkAgainstFromChars(c.text), c.fast) << c.text;
}

// A random decimal: a sign half the time, minDigits..maxDigits digits with a point among
// them, and in exponentTenths of ten cases an exponent within +-maxExponent.
std::string randomDecimal(std::mt19937& random, int minDigits, int maxDigits, int maxExponent, int exponentTenths) {
  std::uniform_int_distribution<int> digits(minDigits, maxDigits), exponent(-maxExponent, maxExponent), pick(0, 9);
  std::string text = pick(random) < 5 ? "-" : "";
  const int count = digits(random);
  const int point = std::uniform_int_distribution<int>(0, count)(random);
  for (int i = 0; i < count; ++i) {
    if (i == point) text += '.';
    text += static_cast<char>('0' + pick(random));
  }
  if (pick(random) < exponentTenths) text += "e" + std::to_string(exponent(random));
  return text;
}

TEST(NumberScan, RandomDecimalsMatchFromCharsBitForBit) {
  std::mt19937 random(20240613);
  int fast = 0;
  for (int n = 0; n < 20000; ++n) fast += checkAgainstFromChars(randomDecimal(random, 1, 17, 25, 3));
  EXPECT_GT(fast, 10000) << "most common forms take the fast way";
}

// Runs of digits are read eight at a time where eight bytes remain: every length of the
// integer and fraction parts, leading zeros before the point and after it, the number
// ending at the end of the text (held in a buffer of its exact size) or at a byte that is
// no digit, gives the value and end from_chars gives, or is left to the general path only
// when it holds more than 19 significant digits.
TEST(NumberScan, DigitRunsOfEveryLengthAndEnd) {
  // An exponent mark without digits is refused, whatever comes before it.
  struct End {
    const char* text;
    bool refused;
  } ends[] = {{"", false},  {" ", false},    {"x", false},   {"e", true},         {"e-3", false},
              {"E+12", false}, {".", false}, {"\n9", false}, {"/1234567", false}, {":1234567", false},
              {"?", false}};  // '/' and ':' lie either side of the digits, '?' shares their high bits
  const char* const leads[] = {"", "0", "000", "-", "+00"};
  const char kDigits[] = "1234567890987654321098765";
  int checked = 0;
  for (const char* lead : leads)
    for (int whole = 0; whole <= 12; ++whole)
      for (int fractionZeros : {0, 1, 5, 9})
        for (int fraction = -1; fraction <= 22; ++fraction)
          for (const End& end : ends) {
            // fraction -1: no point at all.
            std::string text = std::string(lead) + std::string(kDigits, static_cast<std::size_t>(whole));
            if (fraction >= 0) text += "." + std::string(static_cast<std::size_t>(fractionZeros), '0') +
                                       std::string(kDigits + 3, static_cast<std::size_t>(fraction));
            text += end.text;
            if (text.empty()) continue;
            std::vector<char> exact(text.begin(), text.end());
            const char* first = exact.data();
            const char* last = first + exact.size();
            number_scan::Decimal d;
            const char* stop = number_scan::scanDecimal(first, last, d);
            const char* plain = *first == '+' ? first + 1 : first;
            double want = 0;
            const auto r = std::from_chars(plain, last, want);
            const int significant = whole + (fraction >= 0 ? (whole > 0 ? fractionZeros : 0) + fraction : 0);
            if (r.ec == std::errc::invalid_argument) {
              EXPECT_EQ(stop, nullptr) << text;
              continue;
            }
            if (!stop) {
              EXPECT_TRUE(significant > 19 || end.refused) << text;
              continue;
            }
            EXPECT_TRUE(significant <= 19 && !end.refused) << text;
            EXPECT_EQ(stop, r.ptr) << text;
            EXPECT_EQ(d.digits, significant) << text;
            double got = 0;
            float gotFloat = 0;
            if (number_scan::exactDouble(d, got)) {
              EXPECT_TRUE(sameBits(got, want)) << text;
            }
            if (number_scan::nearestFloat(d, gotFloat)) {
              EXPECT_TRUE(sameBits(gotFloat, static_cast<float>(want))) << text;
            }
            ++checked;
          }
  EXPECT_GT(checked, 20000);
}

// Checks the float the scanner rounds in double: wherever it gives one, from_chars gives the
// same bits. Returns whether it gave one.
bool nearestMatchesFromChars(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  number_scan::Decimal d;
  if (!number_scan::scanDecimal(first, last, d)) return false;
  float f = 0, ff = 0;
  if (!number_scan::nearestFloat(d, f)) return false;
  std::from_chars(*first == '+' ? first + 1 : first, last, ff);
  EXPECT_TRUE(sameBits(f, ff)) << text << ": " << f << " against " << ff;
  return true;
}

TEST(NumberScan, LongDecimalsRoundToTheFloatFromCharsGives) {
  // Numbers as double-precision writers print them (17 significant digits), and longer.
  std::mt19937 random(77);
  int taken = 0;
  const int total = 100000;
  for (int n = 0; n < total; ++n) taken += nearestMatchesFromChars(randomDecimal(random, 9, 19, 30, 4));
  EXPECT_GT(taken, total / 2) << "most long forms are rounded without from_chars";
  // Midpoints between neighbouring floats, written exactly and a hair to either side: the
  // tie goes to the even float, the hair decides otherwise; none may be rounded the wrong way.
  std::uniform_real_distribution<float> any(1e-6f, 1e6f);
  for (int n = 0; n < 3000; ++n) {
    const float a = any(random);
    const float b = std::nextafter(a, 2 * a);
    const double mid = (static_cast<double>(a) + static_cast<double>(b)) / 2;
    char buf[64];
    for (double x : {mid, std::nextafter(mid, 0.0), std::nextafter(mid, 1e300)}) {
      for (int precision : {17, 18, 19}) {
        std::snprintf(buf, sizeof buf, "%.*e", precision - 1, x);
        nearestMatchesFromChars(buf);
      }
    }
  }
}

TEST(NumberScan, IntegersAndTheCursorOnTop) {
  long long v = 0;
  const std::string longForm = "1234567890123456789";
  EXPECT_EQ(number_scan::scanInteger(longForm.data(), longForm.data() + longForm.size(), v), nullptr)
      << "19 digits are left to the general path";
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {{"+5", true, 5},       {"-12", true, -12},  {"007", true, 7},          {"5.0", false, 0},
               {"12x", false, 0},     {"9223372036854775807", true, 9223372036854775807.0}, {"-", false, 0}};
  for (const Case& c : cases) {
    TextCursor cur(c.text, c.text + std::strlen(c.text));
    long long got = 0;
    EXPECT_EQ(cur.readInt(got), c.ok) << c.text;
    if (c.ok) { EXPECT_EQ(static_cast<double>(got), c.value) << c.text; }
  }
  // Floats end at white space or at the caller's terminator.
  const char text[] = "1.5/2e1 -0.25\t3";
  TextCursor cur(text, text + sizeof text - 1);
  float a = 0, b = 0, c = 0, d = 0;
  EXPECT_TRUE(cur.readFloat(a, '/'));
  EXPECT_TRUE(cur.accept('/'));
  EXPECT_TRUE(cur.readFloat(b));
  EXPECT_TRUE(cur.readFloat(c));
  EXPECT_TRUE(cur.readFloat(d));
  EXPECT_EQ(a, 1.5f);
  EXPECT_EQ(b, 20.0f);
  EXPECT_EQ(c, -0.25f);
  EXPECT_EQ(d, 3.0f);
}

}  // namespace

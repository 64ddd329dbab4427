// The one fast number scanner of the text readers. It reads the common decimal forms
// ("-0.137000", "1.234568e+04", "42") straight from the text and gives the value only
// where one rounding step makes it exact, so the result is the correctly rounded one that
// std::from_chars gives; every other form (long mantissas, large exponents, hex, inf, nan)
// is left to the caller's general path. Reads no global and allocates nothing.
#pragma once

#include <cstdint>
#include <cstring>

namespace number_scan {

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// A decimal number as written: (-1)^negative * mantissa * 10^exponent.
struct Decimal {
  std::uint64_t mantissa = 0;
  int exponent = 0;
  int digits = 0;  // significant digits held in the mantissa
  bool negative = false;
};

// The value of the eight decimal digits at p (the first the highest), or false when one
// of the eight bytes is not a digit. Reads exactly eight bytes.
inline bool eightDigits(const char* p, std::uint64_t* value) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  // Every byte within '0'..'?' and, six higher, still below '@': '0'..'9'.
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
  if ((v & kHigh) != kZeros || ((v + 0x0606060606060606ull) & kHigh) != kZeros) return false;
  v -= kZeros;
  // Pairs, then fours, then the eight, each step one multiplication.
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  *value = v;
  return true;
}

// Scans [+-] digits [. digits] [(e|E) [+-] digits] from p. Returns where the number ends,
// or null when there is no digit, the exponent has no digit, or more than 19 significant
// digits are written (the mantissa could not hold them). Nothing past the number is read.
// Long runs of digits are taken eight at a time.
inline const char* scanDecimal(const char* p, const char* end, Decimal& d, bool allowExponent = true) {
  d = Decimal();
  if (p < end && (*p == '-' || *p == '+')) d.negative = *p++ == '-';
  const char* const start = p;
  // Leading zeros are no significant digits.
  while (p < end && *p == '0') ++p;
  std::uint64_t m = 0;
  const char* const integer = p;
  for (; p < end && isDigit(*p); ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
  int digits = static_cast<int>(p - integer);
  bool any = p != start;
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    // Before the first significant digit, zeros only move the point.
    if (digits == 0)
      while (p < end && *p == '0') ++p;
    const char* const significant = p;
    // Past 19 digits the mantissa wraps; such a number is refused below.
    for (std::uint64_t eight; end - p >= 8 && eightDigits(p, &eight); p += 8) m = m * 100000000u + eight;
    for (; p < end && isDigit(*p); ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
    digits += static_cast<int>(p - significant);
    d.exponent = -static_cast<int>(p - fraction);
    any = any || p != fraction;
  }
  if (!any || digits > 19) return nullptr;
  d.mantissa = m;
  d.digits = digits;
  if (allowExponent && p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    if (p >= end || !isDigit(*p)) return nullptr;
    int e = 0;
    for (; p < end && isDigit(*p); ++p)
      if (e < 100000) e = e * 10 + (*p - '0');
    d.exponent += negative ? -e : e;
  }
  return p;
}

// The float value when one multiplication or division of two exact floats gives it
// (mantissa below 2^24, power of ten within 10); false otherwise.
inline bool exactFloat(const Decimal& d, float& value) {
  static constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  if (d.mantissa > (1u << 24)) return false;
  float f = static_cast<float>(d.mantissa);
  if (d.mantissa != 0) {
    if (d.exponent < -10 || d.exponent > 10) return false;
    f = d.exponent >= 0 ? f * kPow10[d.exponent] : f / kPow10[-d.exponent];
  }
  value = d.negative ? -f : f;
  return true;
}

// The same in double: mantissa below 2^53, power of ten within 22.
inline bool exactDouble(const Decimal& d, double& value) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (d.mantissa > (std::uint64_t(1) << 53)) return false;
  double v = static_cast<double>(d.mantissa);
  if (d.mantissa != 0) {
    if (d.exponent < -22 || d.exponent > 22) return false;
    v = d.exponent >= 0 ? v * kPow10[d.exponent] : v / kPow10[-d.exponent];
  }
  value = d.negative ? -v : v;
  return true;
}

// The correctly rounded float of any scanned decimal with a power of ten within 22 (the
// forms with 9 to 19 digits that exactFloat leaves): the value is computed in double, at
// most two units of double's last place off, and kept only where no value that close
// rounds to another float (away from a midpoint between two floats, within the normal
// float range); false otherwise.
inline bool nearestFloat(const Decimal& d, float& value) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (d.mantissa == 0 || d.exponent < -22 || d.exponent > 22) return false;
  double v = static_cast<double>(d.mantissa);
  v = d.exponent >= 0 ? v * kPow10[d.exponent] : v / kPow10[-d.exponent];
  if (!(v >= 1e-37 && v <= 1e38)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // The 29 bits of double's mantissa below float's: a midpoint between floats is 2^28.
  const std::uint64_t below = bits & ((std::uint64_t(1) << 29) - 1);
  const std::uint64_t midpoint = std::uint64_t(1) << 28;
  if (below > midpoint - 64 && below < midpoint + 64) return false;
  const float f = static_cast<float>(v);
  value = d.negative ? -f : f;
  return true;
}

// A decimal integer of at most 18 digits ([+-] digits) from p; where it ends, or null for
// no digit or a longer form (left to the caller's general path).
inline const char* scanInteger(const char* p, const char* end, long long& value) {
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (p >= end || !isDigit(*p)) return nullptr;
  std::uint64_t v = 0;
  int digits = 0;
  for (; p < end && isDigit(*p); ++p, ++digits) v = v * 10 + static_cast<unsigned>(*p - '0');
  if (digits > 18) return nullptr;
  value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  return p;
}

}  // namespace number_scan

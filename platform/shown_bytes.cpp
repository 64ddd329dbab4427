// Bytes made fit to show.
#include "platform/shown_bytes.h"

namespace platform {

namespace {

// The length of the whole UTF-8 character at p (2 to 4 bytes), or 0 when none starts there.
std::size_t utf8Length(const unsigned char* p, std::size_t left) {
  // The lead byte gives the length; a code point below `least` would be an overlong form.
  const std::size_t n = p[0] >= 0xC2 && p[0] <= 0xDF   ? 2
                        : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
                        : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4
                                                       : 0;
  if (n == 0 || left < n) return 0;
  const unsigned least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four.
  unsigned code = p[0] & (0x7Fu >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3Fu);
  }
  // The lead byte alone can't rule these out: E0 80 80 is overlong, ED A0 80 gives the surrogate
  // 0xD800, and F4 90 80 80 gives 0x110000.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string shownBytes(std::string_view bytes, ShownBytes style, std::size_t limit) {
  const std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const bool boxText = style == ShownBytes::BoxText;
  std::string out;
  out.reserve(shown + 8);
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < shown;) {
    const unsigned char c = p[i];
    // Tested before the printable range, which holds the backslash too and would let it through
    // single.
    if (c == '\\' && !boxText) {
      out += "\\\\";
      ++i;
    } else if ((c >= 0x20 && c < 0x7F) || (boxText && (c == '\n' || c == '\t'))) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = utf8Length(p + i, shown - i)) {
      // The length was measured against `shown`, not the whole input, so a character that the
      // limit cuts falls to the branch below: C3 A9 with a limit of 1 gives \xC3 and then the
      // dots.
      out.append(bytes.data() + i, n);
      i += n;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    }
  }
  if (bytes.size() > shown) out += "...";
  return out;
}

std::string shownExcerpt(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return shownBytes(bytes, ShownBytes::Quoted);
  auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
  // For 300 bytes and a limit of 240, head is 160 and tail 220. The loops then move both cuts
  // outwards from the kept text, so a split character is dropped whole and neither part grows.
  std::size_t head = limit * 2 / 3, tail = bytes.size() - (limit - head);
  while (head > 0 && continuation(head)) --head;
  while (tail < bytes.size() && continuation(tail)) ++tail;
  return shownBytes(bytes.substr(0, head), ShownBytes::Quoted) + " ... " +
         shownBytes(bytes.substr(tail), ShownBytes::Quoted);
}

std::string withThousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: in 12345 before the 3. The test of i
    // keeps 123 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string shownPath(std::string_view path) {
  return path.empty() ? std::string("an empty path") : shownExcerpt(path, kShownPathBytes);
}

std::string shownSize(std::uint64_t bytes) {
  constexpr std::uint64_t kKB = 1024, kMB = kKB * kKB;
  if (bytes < kKB) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  // Each unit is chosen by the figure as rounded, so 1,023.6 KB reads "1.0 MB".
  const std::uint64_t kilobytes = bytes / kKB + (bytes % kKB >= kKB / 2);
  if (kilobytes < kKB) return std::to_string(kilobytes) + " KB";
  if (bytes < 10 * kMB) {
    const std::uint64_t tenths = (bytes * 10 + kMB / 2) / kMB;
    // From about 9.95 MB the tenths round to 100, which falls through to be written "10 MB", not
    // "10.0 MB".
    if (tenths < 100) return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
  }
  // Comparing the remainder rounds without adding to `bytes`, which could overflow near the type's
  // maximum.
  return withThousands(bytes / kMB + (bytes % kMB >= kMB / 2)) + " MB";
}

}  // namespace platform

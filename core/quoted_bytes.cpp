// Bytes of a file made fit to show in a message.
#include "core/quoted_bytes.h"

namespace {

// The length of the whole UTF-8 character at p (2 to 4 bytes), or 0 when none starts there.
std::size_t utf8Length(const unsigned char* p, std::size_t left) {
  std::size_t n = 0;
  unsigned least = 0;  // the smallest code point of that length (no overlong forms)
  if (p[0] >= 0xC2 && p[0] <= 0xDF) n = 2, least = 0x80;
  else if (p[0] >= 0xE0 && p[0] <= 0xEF) n = 3, least = 0x800;
  else if (p[0] >= 0xF0 && p[0] <= 0xF4) n = 4, least = 0x10000;
  if (n == 0 || left < n) return 0;
  unsigned code = p[0] & (0x7Fu >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string quotedBytes(std::string_view bytes, std::size_t limit) {
  const std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(shown + 8);
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < shown;) {
    const unsigned char c = p[i];
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = utf8Length(p + i, shown - i)) {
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

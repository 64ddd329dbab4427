// The flat scans that measure how deep a text's elements or nodes are nested.
#include "formats/nesting_depth.h"

#include "formats/read_failure.h"
#include "formats/text_scan.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

std::string tooDeepReason(const char* what, int maxDepth, const char* begin, const char* at) {
  return std::string("The file's ") + what + " are nested deeper than " + std::to_string(maxDepth) +
         " levels (line " + std::to_string(lineNumberAt(begin, at)) + ").";
}

bool isXmlSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(unsigned char c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// TinyXML takes every byte from 127 up for a letter (it cannot tell the letters of an
// encoding), as well as the ASCII ones.
bool isNameStart(unsigned char c) { return c >= 127 || isAsciiLetter(c) || c == '_'; }
bool isNameChar(unsigned char c) { return isNameStart(c) || isDigit(c) || c == '-' || c == '.' || c == ':'; }

// TinyXML's reading of an XML text, without its recursion: where each construct ends, and
// how many elements are open. A position of null means TinyXML stops there with an error,
// so nothing after it is read.
class XmlScan {
 public:
  XmlScan(const char* begin, const char* end) : begin_(begin), end_(end) {}

  // The '<' of the first element that opens more than maxDepth levels deep; null when none.
  const char* firstTooDeep(int maxDepth) const {
    const char* p = begin_;
    int depth = 0;
    while ((p = skipSpace(p)) < end_) {
      if (*p != '<') {
        if (depth == 0) break;  // outside the root element TinyXML takes no text
        p = textEnd(p);
      } else if (startsWith(p, "</")) {
        // The end tag of the open element (TinyXML checks its name and stops on another).
        p = pastChar(p, '>');
        if (depth > 0) --depth;
      } else if (startsWithNoCase(p, "<?xml")) {
        p = declarationEnd(p + 5);
      } else if (startsWith(p, "<!--")) {
        p = past(p + 4, "-->");
      } else if (startsWith(p, "<![CDATA[")) {
        p = past(p + 9, "]]>");
      } else if (p + 1 < end_ && isNameStart(static_cast<unsigned char>(p[1]))) {
        // TinyXML enters the element's reading, one level deeper, before it knows whether
        // the element closes itself or its tag is damaged.
        if (depth + 1 > maxDepth) return p;
        bool opened = false;
        p = startTagEnd(p + 1, opened);
        if (p && opened) ++depth;
      } else {
        p = pastChar(p, '>');  // "<!DOCTYPE ...>", "<?name ...?>" and any other '<': to the first '>'
      }
      if (!p) break;
    }
    return nullptr;
  }

 private:
  const char* skipSpace(const char* p) const {
    while (p < end_ && isXmlSpace(static_cast<unsigned char>(*p))) ++p;
    return p;
  }
  bool startsWith(const char* p, const char* text) const {
    const std::size_t n = std::strlen(text);
    return static_cast<std::size_t>(end_ - p) >= n && std::memcmp(p, text, n) == 0;
  }
  bool startsWithNoCase(const char* p, const char* text) const {
    const std::size_t n = std::strlen(text);
    if (static_cast<std::size_t>(end_ - p) < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if ((p[i] | 0x20) != (text[i] | 0x20)) return false;
    return true;
  }
  const char* pastChar(const char* p, char c) const {
    const void* found = std::memchr(p, c, static_cast<std::size_t>(end_ - p));
    return found ? static_cast<const char*>(found) + 1 : nullptr;
  }
  const char* past(const char* p, const char* marker) const {
    const std::string_view rest(p, static_cast<std::size_t>(end_ - p));
    const std::size_t at = rest.find(marker);
    return at == std::string_view::npos ? nullptr : p + at + std::strlen(marker);
  }

  // p at '&' in a text or an attribute value: where TinyXML goes on reading. A character
  // reference ("&#" or "&#x") runs to the next ';' wherever it is, when the characters
  // just before that ';' back to the nearest '#' (or 'x') are digits, however much text
  // lies before them; any other '&' is read as itself or as a named entity, neither of
  // which holds a quote or a '<'.
  const char* entityEnd(const char* p) const {
    if (end_ - p < 3 || p[1] != '#') return p + 1;
    const bool hex = p[2] == 'x';
    const char* from = p + (hex ? 3 : 2);
    if (from >= end_) return nullptr;
    const void* found = std::memchr(from, ';', static_cast<std::size_t>(end_ - from));
    if (!found) return nullptr;
    const char* semicolon = static_cast<const char*>(found);
    for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q) {
      const unsigned char c = static_cast<unsigned char>(*q);
      if (!(hex ? isHexDigit(c) : isDigit(c))) return nullptr;
    }
    return semicolon + 1;
  }
  // Text up to the '<' that ends it (at that '<').
  const char* textEnd(const char* p) const {
    while (p && p < end_ && *p != '<') p = *p == '&' ? entityEnd(p) : p + 1;
    return p && p < end_ ? p : nullptr;
  }
  // p just after an opening quote: past the closing one.
  const char* quotedEnd(const char* p, char quote) const {
    while (p && p < end_ && *p != quote) p = *p == '&' ? entityEnd(p) : p + 1;
    return p && p < end_ ? p + 1 : nullptr;
  }
  // p at an attribute's name: past its value.
  const char* attributeEnd(const char* p) const {
    if (p >= end_ || !isNameStart(static_cast<unsigned char>(*p))) return nullptr;
    while (p < end_ && isNameChar(static_cast<unsigned char>(*p))) ++p;
    p = skipSpace(p);
    if (p >= end_ || *p != '=') return nullptr;
    p = skipSpace(p + 1);
    if (p >= end_) return nullptr;
    if (*p == '"' || *p == '\'') return quotedEnd(p + 1, *p);
    // A value without quotes runs to a blank, '/' or '>'; a quote in it is an error.
    for (; p < end_ && !isXmlSpace(static_cast<unsigned char>(*p)) && *p != '/' && *p != '>'; ++p)
      if (*p == '"' || *p == '\'') return nullptr;
    return p;
  }
  // p at the element's name: past the '>' of its start tag; opened tells whether the
  // element holds content (false for "<name/>").
  const char* startTagEnd(const char* p, bool& opened) const {
    while (p < end_ && isNameChar(static_cast<unsigned char>(*p))) ++p;
    for (;;) {
      p = skipSpace(p);
      if (p >= end_) return nullptr;
      if (*p == '/') {
        if (p + 1 >= end_ || p[1] != '>') return nullptr;
        opened = false;
        return p + 2;
      }
      if (*p == '>') {
        opened = true;
        return p + 1;
      }
      p = attributeEnd(p);
      if (!p) return nullptr;
    }
  }
  // p after "<?xml": past the declaration's '>'. Only its version, encoding and standalone
  // attributes are read as attributes (a '>' in their quoted values does not end it);
  // anything else is passed over up to a blank or a '>'.
  const char* declarationEnd(const char* p) const {
    for (;;) {
      if (p >= end_) return nullptr;
      if (*p == '>') return p + 1;
      p = skipSpace(p);
      if (startsWithNoCase(p, "version") || startsWithNoCase(p, "encoding") || startsWithNoCase(p, "standalone")) {
        p = attributeEnd(p);
        if (!p) return nullptr;
      } else {
        while (p < end_ && *p != '>' && !isXmlSpace(static_cast<unsigned char>(*p))) ++p;
      }
    }
  }

  const char* begin_;
  const char* end_;
};

}  // namespace

std::string xmlNestingProblem(const char* text, std::size_t length, int maxDepth) {
  if (!text) return std::string();
  // TinyXML reads the text as a C string: it ends at the first NUL.
  const void* nul = std::memchr(text, '\0', length);
  const char* end = nul ? static_cast<const char*>(nul) : text + length;
  const char* tooDeep = XmlScan(text, end).firstTooDeep(maxDepth);
  return tooDeep ? tooDeepReason("elements", maxDepth, text, tooDeep) : std::string();
}

std::string braceNestingProblem(const char* text, std::size_t length, int maxDepth) {
  if (!text) return std::string();
  const char* const end = text + length;
  int depth = 0;
  for (const char* p = text; p < end; ++p) {
    while (p < end && *p != '#' && *p != '"' && *p != '{' && *p != '}') ++p;
    if (p == end) break;
    switch (*p) {
      case '#':  // a comment, to the end of its line
        while (p + 1 < end && p[1] != '\n') ++p;
        break;
      case '"':  // a string, with its escaped quotes
        for (++p; p < end && *p != '"'; ++p)
          if (*p == '\\' && p + 1 < end) ++p;
        break;
      case '{':
        if (++depth > maxDepth) return tooDeepReason("nodes", maxDepth, text, p);
        break;
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::string();
}

namespace {
// True when the text, after a UTF-8 byte-order mark and white space, begins with '<'.
bool looksLikeXml(const char* text, std::size_t length) {
  const char* p = text;
  const char* const end = text + length;
  if (length >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  while (p < end && isXmlSpace(static_cast<unsigned char>(*p))) ++p;
  return p < end && *p == '<';
}
}  // namespace

std::string libraryFileNestingProblem(const char* path) {
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file) return std::string();
  char head[256];
  const std::size_t headLength = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  const bool xml = looksLikeXml(head, headLength);
  // A DirectX file names its form after the version: "xof 0302txt 0064".
  const bool directXText =
      headLength >= 12 && std::memcmp(head, "xof ", 4) == 0 && std::memcmp(head + 8, "txt ", 4) == 0;
  if (!xml && !directXText) return std::string();
  ByteBuffer bytes;
  if (!readFileBytes(path, bytes)) return std::string();
  const std::size_t length = bytes.size() - 1;
  return xml ? xmlNestingProblem(bytes.data(), length) : braceNestingProblem(bytes.data(), length);
}

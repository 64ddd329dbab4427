// The flat scans that measure how deep a text's elements or nodes are nested.
#include "formats/nesting_depth.h"

#include "formats/path_utils.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "platform/file_reads.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

std::string tooDeepReason(const char* what, int maxDepth, long long line) {
  return std::string("The file's ") + what + " are nested deeper than " + std::to_string(maxDepth) +
         " levels (line " + std::to_string(line) + ").";
}
std::string tooDeepReason(const char* what, int maxDepth, const char* begin, const char* at) {
  return tooDeepReason(what, maxDepth, lineNumberAt(begin, at));
}

namespace {

bool isXmlSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// The ASCII letters only are folded: "| 0x20" alone would also turn control bytes into
// punctuation (0x1F into '?').
unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; }
bool isHexDigit(unsigned char c) { return isDigit(c) || (asciiLower(c) >= 'a' && asciiLower(c) <= 'f'); }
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
      if (asciiLower(static_cast<unsigned char>(p[i])) != asciiLower(static_cast<unsigned char>(text[i]))) return false;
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
  // Text up to the '<' that ends it (at that '<'). The bytes between are found with
  // memchr: the text of a model's number lists is most of a file.
  const char* textEnd(const char* p) const {
    while (p && p < end_) {
      const void* lt = std::memchr(p, '<', static_cast<std::size_t>(end_ - p));
      const char* stop = lt ? static_cast<const char*>(lt) : end_;
      const void* amp = std::memchr(p, '&', static_cast<std::size_t>(stop - p));
      if (!amp) return lt ? stop : nullptr;
      p = entityEnd(static_cast<const char*>(amp));
    }
    return nullptr;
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

namespace {

// How a text of braces marks what is not a brace: its comments, from their character to
// the end of the line, and its quoted strings.
struct BraceSyntax {
  char comment;          // '#' (VRML, Inventor) or ';' (FBX)
  bool commentEndsAtCr;  // a '\r' ends a comment as well as a '\n' (a file of '\r' line ends)
  bool escapes;          // a backslash in a string takes the next byte as it is
};
constexpr BraceSyntax kVrmlBraces{'#', true, true};
constexpr BraceSyntax kFbxBraces{';', true, false};

// The braces of a text, as the parser behind the scan meets them. Each step moves on by at
// least one byte.
class BraceDepth {
 public:
  BraceDepth(const BraceSyntax& syntax, int maxDepth) : syntax_(syntax), maxDepth_(maxDepth) {}

  // Reads the next piece [p, end) of the text: the '{' that opens a level past the limit,
  // or null. Once it has answered, the scan is over.
  const char* read(const char* p, const char* const end) {
    while (p < end) {
      switch (in_) {
        case In::Comment:
          while (p < end && in_ == In::Comment) {
            const char c = *p++;
            if (c == '\n' || (syntax_.commentEndsAtCr && c == '\r')) in_ = In::Braces;
          }
          break;
        case In::String:
          while (p < end && in_ == In::String) {
            const char c = *p++;
            if (c == '"') {
              in_ = In::Braces;
            } else if (c == '\\' && syntax_.escapes) {
              in_ = In::Escaped;
            }
          }
          break;
        case In::Escaped:
          in_ = In::String;
          ++p;
          break;
        case In::Braces:
          for (; p < end; ++p) {
            const char c = *p;
            if (c == '{') {
              if (++depth_ > maxDepth_) return p;
            } else if (c == '}') {
              if (depth_ > 0) --depth_;
            } else if (c == syntax_.comment) {
              in_ = In::Comment;
              ++p;
              break;
            } else if (c == '"') {
              in_ = In::String;
              ++p;
              break;
            }
          }
          break;
      }
    }
    return nullptr;
  }

 private:
  enum class In { Braces, Comment, String, Escaped };
  const BraceSyntax syntax_;
  const int maxDepth_;
  int depth_ = 0;
  In in_ = In::Braces;
};

std::string braceDepthProblem(const BraceSyntax& syntax, const char* text, std::size_t length, int maxDepth) {
  if (!text) return std::string();
  BraceDepth scan(syntax, maxDepth);
  const char* tooDeep = scan.read(text, text + length);
  return tooDeep ? tooDeepReason("nodes", maxDepth, text, tooDeep) : std::string();
}

}  // namespace

std::string braceNestingProblem(const char* text, std::size_t length, int maxDepth) {
  return braceDepthProblem(kVrmlBraces, text, length, maxDepth);
}

namespace {

bool startsWith(const char* p, const char* end, const char* text) {
  const std::size_t n = std::strlen(text);
  return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, text, n) == 0;
}
const char* past(const char* p, const char* end, const char* marker) {
  const std::string_view rest(p, static_cast<std::size_t>(end - p));
  const std::size_t at = rest.find(marker);
  return at == std::string_view::npos ? nullptr : p + at + std::strlen(marker);
}
const char* pastChar(const char* p, const char* end, char c) {
  const void* found = std::memchr(p, c, static_cast<std::size_t>(end - p));
  return found ? static_cast<const char*>(found) + 1 : nullptr;
}

// pugixml (the parser of Assimp's XML readers: COLLADA, XGL, Irrlicht, Ogre) takes these
// bytes for the first of a name, and these for the rest.
bool isLibraryNameStart(unsigned char c) { return c >= 0x80 || isAsciiLetter(c) || c == '_' || c == ':'; }
bool isLibraryNameChar(unsigned char c) { return isLibraryNameStart(c) || isDigit(c) || c == '-' || c == '.'; }

// The XML reading of Assimp's readers, which recurse once per element after the parse:
// the parser skips a byte-order mark and any text outside the root element, runs a
// processing instruction (and the declaration) to its "?>", a comment to "-->" and a CDATA
// section to "]]>", and stops at the first error. Wherever the scan cannot be sure that
// the parser passes over a stretch of text, it reads on: after the parser has stopped,
// any level more the scan counts is harmless, while a stretch skipped in error could
// hide every level. A DOCTYPE (allowed before the root only, where no element is open)
// is read through as text.
const char* libraryXmlTooDeep(const char* p, const char* end, int maxDepth) {
  if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  int depth = 0;
  while (p && p < end) {
    p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
    if (!p) break;
    const unsigned char next = p + 1 < end ? static_cast<unsigned char>(p[1]) : 0;
    if (next == '/') {
      if (depth > 0) --depth;
      p = pastChar(p + 2, end, '>');
    } else if (next == '?') {
      p = past(p + 2, end, "?>");
    } else if (startsWith(p, end, "<!--")) {
      p = past(p + 4, end, "-->");
    } else if (startsWith(p, end, "<![CDATA[")) {
      p = past(p + 9, end, "]]>");
    } else if (isLibraryNameStart(next)) {
      if (++depth > maxDepth) return p;
      for (p += 2; p < end && isLibraryNameChar(static_cast<unsigned char>(*p));) ++p;
      // The attributes: only a quoted value is passed over whole.
      while (p && p < end) {
        const char c = *p;
        if (c == '>') {
          ++p;
          break;
        }
        if (c == '/' && p + 1 < end && p[1] == '>') {
          --depth;
          p += 2;
          break;
        }
        if (c == '"' || c == '\'') p = pastChar(p + 1, end, c);
        else if (c == '<') break;  // the parser has stopped; the scan reads on from here
        else ++p;
      }
    } else {
      ++p;  // "<!DOCTYPE", and anything the parser stops on
    }
  }
  return nullptr;
}

bool isXSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isXDelimiter(char c) { return c == '{' || c == '}' || c == ';' || c == ','; }

// Assimp's reading of a DirectX text file ("xof 0302txt 0064"), step by step, as far as it
// decides which braces open and close what: its tokens ('{', '}', ';' and ',' alone, any
// other run of bytes up to a blank or one of them), its comments ("//" or '#' to the end
// of the line, wherever it looks for the next token or number: right after a number too),
// its numbers read byte by byte, its quoted names, and the objects it knows, each read as
// it reads them (a name where it takes one, '}' too; an object it does not know from the
// first '{' after its first word, whatever lies between, to the '}' that balances it). A
// Frame within a Frame is read by a call within the outer one's, and the node tree is
// built, converted and freed the same way. The levels counted are the Frames open plus
// the braces open within the object being read, so that a Mesh in the innermost Frame is
// the level it is. Where the reader gives up on the file, the reading stops; where a
// separator may or may not follow, it is taken when it is there (reading on where the
// reader would have stopped costs nothing, stopping where it reads on could hide levels).
class DirectXReading {
 public:
  DirectXReading(const char* begin, const char* end) : p_(begin), end_(end) {}

  const char* firstTooDeep(int maxDepth) {
    maxDepth_ = maxDepth;
    int frames = 0;
    while (!stopped_) {
      const std::string_view t = token();
      if (t.empty()) break;
      if (frames == 0) {
        if (t == "template") {
          templateObject();
        } else if (t == "Frame") {
          if (head(0)) frames = 1;
        } else if (t == "Mesh") {
          mesh(0);
        } else if (t == "AnimTicksPerSecond") {
          if (head(0)) {
            readInt();
            closingBrace();
          }
        } else if (t == "AnimationSet") {
          animationSet();
        } else if (t == "Material") {
          material(0);
        } else if (t != "}") {
          unknownObject(0);
        }
      } else if (t == "}") {
        --frames;
      } else if (t == "Frame") {
        if (head(frames)) ++frames;
      } else if (t == "FrameTransformMatrix") {
        if (head(frames)) {
          floats(16);
          testSeparator();
          closingBrace();
        }
      } else if (t == "Mesh") {
        mesh(frames);
      } else {
        unknownObject(frames);
      }
    }
    return tooDeep_;
  }

 private:
  char at(const char* q) const { return q < end_ ? *q : '\0'; }
  void stop() { stopped_ = true; }
  void skipBlanksAndComments() {
    for (;;) {
      while (p_ < end_ && isXSpace(static_cast<unsigned char>(*p_))) ++p_;
      if (p_ >= end_) return;
      if (*p_ != '#' && !(*p_ == '/' && at(p_ + 1) == '/')) return;
      while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
      if (p_ < end_) ++p_;
    }
  }
  // The next token; empty at the end (and once the reading has stopped).
  std::string_view token() {
    if (stopped_) return std::string_view();
    skipBlanksAndComments();
    const char* from = p_;
    if (p_ < end_ && isXDelimiter(*p_)) {
      ++p_;
    } else {
      while (p_ < end_ && !isXSpace(static_cast<unsigned char>(*p_)) && !isXDelimiter(*p_)) ++p_;
    }
    lastToken_ = from;
    return std::string_view(from, static_cast<std::size_t>(p_ - from));
  }
  // A '{' just read, level levels deep.
  bool opened(int level) {
    if (level > maxDepth_) {
      tooDeep_ = lastToken_;
      stop();
    }
    return !stopped_;
  }
  // An object's head after its word: '{', or a name (any token) and '{'.
  bool head(int base) {
    if (token() != "{" && token() != "{") stop();
    return !stopped_ && opened(base + 1);
  }
  void closingBrace() {
    if (token() != "}") stop();
  }
  void separator() {
    const std::string_view t = token();
    if (t != ";" && t != ",") stop();
  }
  void testSeparator() {
    skipBlanksAndComments();
    if (p_ < end_ && (*p_ == ';' || *p_ == ',')) ++p_;
  }
  // Digits as the library's number readers take them; false when there is none.
  bool digits() {
    if (!isDigit(static_cast<unsigned char>(at(p_)))) return false;
    while (isDigit(static_cast<unsigned char>(at(p_)))) ++p_;
    return true;
  }
  std::uint32_t readInt() {
    if (stopped_) return 0;
    skipBlanksAndComments();
    if (at(p_) == '-') ++p_;
    std::uint32_t value = 0;
    if (!isDigit(static_cast<unsigned char>(at(p_)))) stop();
    for (; !stopped_ && isDigit(static_cast<unsigned char>(at(p_))); ++p_)
      value = value * 10u + static_cast<std::uint32_t>(*p_ - '0');
    separator();
    return stopped_ ? 0 : value;
  }
  bool startsWith(const char* text) const {
    const std::size_t n = std::strlen(text);
    return static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, text, n) == 0;
  }
  bool noCase(const char* q, const char* word) const {
    for (; *word; ++q, ++word)
      if (asciiLower(static_cast<unsigned char>(at(q))) != static_cast<unsigned char>(*word)) return false;
    return true;
  }
  void readFloat() {
    if (stopped_) return;
    skipBlanksAndComments();
    if (startsWith("-1.#IND00") || startsWith("1.#IND00")) {
      p_ += 9;
      if (p_ > end_) p_ = end_;
      separator();
      return;
    }
    if (startsWith("1.#QNAN0")) {
      p_ += 8;
      separator();
      return;
    }
    if (at(p_) == '-' || at(p_) == '+') ++p_;
    if (noCase(p_, "nan")) {
      p_ += 3;
    } else if (noCase(p_, "inf")) {
      p_ += 3;
      if (noCase(p_, "inity")) p_ += 5;
    } else {
      const bool fraction = (at(p_) == '.' || at(p_) == ',') && isDigit(static_cast<unsigned char>(at(p_ + 1)));
      if (!isDigit(static_cast<unsigned char>(at(p_))) && !fraction) return stop();
      if (at(p_) != '.' && at(p_) != ',') digits();
      if ((at(p_) == '.' || at(p_) == ',') && isDigit(static_cast<unsigned char>(at(p_ + 1)))) {
        ++p_;
        digits();
      } else if (at(p_) == '.') {
        ++p_;
      }
      if (at(p_) == 'e' || at(p_) == 'E') {
        ++p_;
        if (at(p_) == '-' || at(p_) == '+') ++p_;
        if (!digits()) return stop();
      }
    }
    separator();
  }
  void floats(int n) {
    for (int i = 0; i < n && !stopped_; ++i) readFloat();
    testSeparator();
  }
  // A quoted name, read byte by byte to the closing quote and the ';' after it.
  void quotedName() {
    if (stopped_) return;
    skipBlanksAndComments();
    if (at(p_) != '"') return stop();
    const void* quote = std::memchr(p_ + 1, '"', static_cast<std::size_t>(end_ - p_ - 1));
    if (!quote) return stop();
    p_ = static_cast<const char*>(quote);
    if (at(p_ + 1) != ';') return stop();
    p_ += 2;
  }
  // An object the reader does not know: tokens to its first '{', then to the '}' that
  // balances it.
  void unknownObject(int base) {
    for (;;) {
      const std::string_view t = token();
      if (t.empty()) return stop();
      if (t == "{") break;
    }
    if (!opened(base + 1)) return;
    for (int braces = 1; braces > 0;) {
      const std::string_view t = token();
      if (t.empty()) return stop();
      if (t == "{" && !opened(base + ++braces)) return;
      if (t == "}") --braces;
    }
  }
  // A template: its head, a token for its id, then tokens to the first '}'.
  void templateObject() {
    if (!head(0)) return;
    token();
    for (;;) {
      const std::string_view t = token();
      if (t.empty()) return stop();
      if (t == "}") return;
    }
  }
  // A mesh's (or its normals') list of points, then of faces by their corners.
  void pointsAndFaces() {
    const std::uint32_t points = readInt();
    for (std::uint32_t i = 0; i < points && !stopped_; ++i) floats(3);
    const std::uint32_t faces = readInt();
    for (std::uint32_t i = 0; i < faces && !stopped_; ++i) {
      const std::uint32_t corners = readInt();
      for (std::uint32_t k = 0; k < corners && !stopped_; ++k) readInt();
      testSeparator();
    }
  }
  void mesh(int base) {
    if (!head(base)) return;
    pointsAndFaces();
    while (!stopped_) {
      const std::string_view t = token();
      if (t.empty()) return stop();
      if (t == "}") return;
      if (t == "MeshNormals") {
        if (!head(base + 1)) return;
        pointsAndFaces();
        closingBrace();
      } else if (t == "MeshTextureCoords") {
        if (!head(base + 1)) return;
        const std::uint32_t coordinates = readInt();
        for (std::uint32_t i = 0; i < coordinates && !stopped_; ++i) floats(2);
        closingBrace();
      } else if (t == "MeshVertexColors") {
        if (!head(base + 1)) return;
        const std::uint32_t colors = readInt();
        for (std::uint32_t i = 0; i < colors && !stopped_; ++i) {
          readInt();
          floats(4);
          testSeparator();
        }
        closingBrace();
      } else if (t == "MeshMaterialList") {
        materialList(base + 1);
      } else if (t == "XSkinMeshHeader") {
        if (!head(base + 1)) return;
        for (int i = 0; i < 3; ++i) readInt();
        closingBrace();
      } else if (t == "SkinWeights") {
        if (!head(base + 1)) return;
        quotedName();
        const std::uint32_t weights = readInt();
        for (std::uint32_t i = 0; i < weights && !stopped_; ++i) readInt();
        for (std::uint32_t i = 0; i < weights && !stopped_; ++i) readFloat();
        floats(16);
        testSeparator();
        closingBrace();
      } else {
        unknownObject(base + 1);
      }
    }
  }
  void materialList(int base) {
    if (!head(base)) return;
    readInt();
    const std::uint32_t indices = readInt();
    for (std::uint32_t i = 0; i < indices && !stopped_; ++i) readInt();
    if (p_ < end_ && *p_ == ';') ++p_;
    while (!stopped_) {
      const std::string_view t = token();
      if (t.empty()) return stop();
      if (t == "}") return;
      if (t == "{") {
        if (!opened(base + 2)) return;
        token();
        closingBrace();
      } else if (t == "Material") {
        material(base + 1);
      } else if (t != ";") {
        unknownObject(base + 1);
      }
    }
  }
  void material(int base) {
    if (!head(base)) return;
    floats(4);
    readFloat();
    floats(3);
    floats(3);
    while (!stopped_) {
      const std::string_view t = token();
      if (t.empty()) return stop();
      if (t == "}") return;
      if (t == "TextureFilename" || t == "TextureFileName" || t == "NormalmapFilename" || t == "NormalmapFileName") {
        if (!head(base + 1)) return;
        quotedName();
        closingBrace();
      } else {
        unknownObject(base + 1);
      }
    }
  }
  void animationSet() {
    if (!head(0)) return;
    while (!stopped_) {
      const std::string_view t = token();
      if (t.empty()) return stop();
      if (t == "}") return;
      if (t == "Animation") {
        animation();
      } else {
        unknownObject(1);
      }
    }
  }
  void animation() {
    if (!head(1)) return;
    while (!stopped_) {
      const std::string_view t = token();
      if (t.empty()) return stop();
      if (t == "}") return;
      if (t == "AnimationKey") {
        if (!head(2)) return;
        const std::uint32_t type = readInt();
        const std::uint32_t keys = readInt();
        for (std::uint32_t i = 0; i < keys && !stopped_; ++i) {
          readInt();
          const std::uint32_t count = readInt();
          if (type == 0 && count == 4) {
            floats(4);
          } else if ((type == 1 || type == 2) && count == 3) {
            floats(3);
          } else if ((type == 3 || type == 4) && count == 16) {
            floats(16);
          } else {
            stop();
          }
          separator();
        }
        closingBrace();
      } else if (t == "{") {
        if (!opened(3)) return;
        token();
        closingBrace();
      } else {
        unknownObject(2);
      }
    }
  }

  const char* p_;
  const char* const end_;
  int maxDepth_ = 0;
  bool stopped_ = false;
  const char* lastToken_ = nullptr;
  const char* tooDeep_ = nullptr;
};

// Assimp's AC3D reader, step by step: it reads an object's lines up to its "kids N" line,
// then its N children by calls within its own, each of which must begin at the line that
// follows (an object whose next child is missing ends there, and so do its parents'
// lists). Its moves are followed as it makes them: a line ends at '\r', '\n' or NUL (a
// form feed ends a line's words but not the line), a blank line ends every reading, a
// word followed by a line's end takes its number from the next line and the reading then
// passes over that line, a point line that does not begin with a number is read again as
// an object's line, and a surface's index lines are taken whatever they hold.
class Ac3dReading {
 public:
  Ac3dReading(const char* begin, const char* end) : begin_(begin), p_(begin), end_(end) {}

  // The start of the first object that lies more than maxDepth objects deep; null when none.
  const char* firstTooDeep(int maxDepth) {
    bool atObject = false;
    for (;;) {
      if (!atObject && !nextLine()) return nullptr;
      if (!atObject && !word("OBJECT")) continue;
      std::vector<std::uint32_t> childrenToCome;  // of each object whose children are being read
      for (;;) {
        if (static_cast<long long>(childrenToCome.size()) + 1 > maxDepth) return lineStart();
        std::uint32_t kids = 0;
        if (!objectBody(kids)) return nullptr;  // the reading ended
        if (kids > 0) childrenToCome.push_back(kids);
        // The next child of the innermost object that has one to come, from this line.
        while (!childrenToCome.empty() && (childrenToCome.back() == 0 || !word("OBJECT"))) childrenToCome.pop_back();
        if (childrenToCome.empty()) break;
        --childrenToCome.back();
      }
      // The line where the objects' lists ended may begin another object.
      atObject = word("OBJECT");
    }
  }

 private:
  char at(const char* q) const { return q < end_ ? *q : '\0'; }
  static bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0' || c == '\f'; }
  const char* lineStart() const {
    const char* q = p_;
    while (q > begin_ && q[-1] != '\n' && q[-1] != '\r') --q;
    return q;
  }
  void skipLine() {
    while (at(p_) != '\r' && at(p_) != '\n' && at(p_) != '\0') ++p_;
    while (at(p_) == '\r' || at(p_) == '\n') ++p_;
  }
  bool skipSpaces() {
    while (at(p_) == ' ' || at(p_) == '\t') ++p_;
    return !isLineEnd(at(p_));
  }
  bool nextLine() {
    if (p_ >= end_) return false;
    skipLine();
    return skipSpaces();
  }
  bool word(const char* w) {
    const std::size_t n = std::strlen(w);
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    const char c = at(p_ + n);
    if (c != ' ' && c != '\t' && !isLineEnd(c)) return false;
    p_ += p_ + n < end_ ? n + 1 : n;
    return true;
  }
  // The reader's whole number: its digits, the value wrapping round at 2^32.
  std::uint32_t number(bool advance) {
    std::uint32_t value = 0;
    const char* q = p_;
    for (; isDigit(static_cast<unsigned char>(at(q))); ++q) value = value * 10u + static_cast<std::uint32_t>(*q - '0');
    if (advance) p_ = q;
    return value;
  }
  void back(std::size_t n) { p_ = static_cast<std::size_t>(p_ - begin_) >= n ? p_ - n : begin_; }

  // An object's lines after its "OBJECT" word, up to and past its "kids N" line; false
  // when the reading ends first.
  bool objectBody(std::uint32_t& kids) {
    skipSpaces();
    while (nextLine()) {
      if (word("kids")) {
        skipSpaces();
        kids = number(true);
        nextLine();
        return true;
      }
      if (word("numvert")) {
        skipSpaces();
        for (std::uint32_t i = number(true); i > 0; --i) {
          if (!nextLine()) break;
          const char c = at(p_);
          if (!isDigit(static_cast<unsigned char>(c)) && c != '-' && c != '+') {
            back(1);
            break;
          }
        }
      } else if (word("numsurf")) {
        skipSpaces();
        if (!surfaces(number(true))) return false;
      }
    }
    return false;
  }
  // The reader reads count surfaces whatever the lines hold: a surface whose lines are
  // neither SURF nor mat/refs leaves the reading where it found it, and so does every one
  // after it. Such a surface ends the list here (the rest would read the same line again),
  // so that the scan advances at every step and the count is never walked.
  bool surfaces(std::uint32_t count) {
    bool workaround = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const char* const from = p_;
      const bool workaroundBefore = workaround;
      if (!surface(workaround)) return false;
      if (p_ == from && workaround == workaroundBefore) break;
    }
    return true;
  }
  // One surface's lines; false when the reader gives up on the file.
  bool surface(bool& workaround) {
    nextLine();
    if (!word("SURF")) {
      workaround = true;
      back(1);
    }
    skipSpaces();
    bool entries = false;
    for (;;) {
      if (!nextLine()) return false;  // the reader gives up on the file
      if (word("mat")) continue;
      if (!word("refs")) {
        back(1);
        break;
      }
      if (workaround && entries) {
        back(6);
        break;
      }
      skipSpaces();
      for (std::uint32_t k = number(false); k > 0; --k) {
        if (!nextLine()) break;
        entries = true;
      }
    }
    return true;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
};

// Assimp's BVH reader, as far as it decides where a node begins: its words are the runs of
// bytes between blanks (space, tab, the line ends, vertical tab and form feed; a NUL is a
// byte of a word), the file begins with HIERARCHY and ROOT, and a node (ROOT, JOINT or End
// Site) is its name (End's is Site, any other but '{') and a word '{'. Within a node it
// reads OFFSET and three numbers, CHANNELS and a count and that many channel names, JOINT
// (a node within this one, read by a call within this one's), End Site (a node of an OFFSET
// only) and '}', its end; any other word ends the reading. The channel names are passed
// over as long as they are names: where their number differs from the count the reader
// stops on the first word that does not fit, and the scan reads on past it.
class BvhReading {
 public:
  BvhReading(const char* begin, const char* end) : p_(begin), end_(end) {}

  // The '{' of the first node that lies more than maxDepth nodes deep; null when none.
  const char* firstTooDeep(int maxDepth) {
    if (word() != "HIERARCHY" || word() != "ROOT") return nullptr;
    int depth = 0;
    const auto opened = [&](bool named) {
      if (named) {
        const std::string_view name = word();
        if (name.empty() || name == "{") return false;
      }
      if (word() != "{") return false;
      return ++depth <= maxDepth;
    };
    if (!opened(true)) return depth > maxDepth ? lastWord_ : nullptr;
    while (depth > 0) {
      const std::string_view w = word();
      if (w == "OFFSET") {
        for (int i = 0; i < 3; ++i) word();
      } else if (w == "CHANNELS") {
        word();
        while (isChannelName(peek())) word();
      } else if (w == "JOINT") {
        if (!opened(true)) return depth > maxDepth ? lastWord_ : nullptr;
      } else if (w == "End") {
        if (word() != "Site" || !opened(false)) return depth > maxDepth ? lastWord_ : nullptr;
        for (std::string_view v = word(); v != "}"; v = word()) {
          if (v != "OFFSET") return nullptr;
          for (int i = 0; i < 3; ++i) word();
        }
        --depth;
      } else if (w == "}") {
        --depth;
      } else {
        return nullptr;  // the end of the text, or a word the reader stops on
      }
    }
    return nullptr;
  }

 private:
  static bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  static bool isChannelName(std::string_view w) {
    return w.size() == 9 && (w[0] == 'X' || w[0] == 'Y' || w[0] == 'Z') &&
           (w.substr(1) == "position" || w.substr(1) == "rotation");
  }
  std::string_view peek() const {
    const char* q = p_;
    while (q < end_ && isBlank(*q)) ++q;
    const char* from = q;
    while (q < end_ && !isBlank(*q)) ++q;
    return std::string_view(from, static_cast<std::size_t>(q - from));
  }
  std::string_view word() {
    while (p_ < end_ && isBlank(*p_)) ++p_;
    lastWord_ = p_;
    while (p_ < end_ && !isBlank(*p_)) ++p_;
    return std::string_view(lastWord_, static_cast<std::size_t>(p_ - lastWord_));
  }

  const char* p_;
  const char* const end_;
  const char* lastWord_ = nullptr;
};

// True when the first word of the text is HIERARCHY, as a BVH file begins.
bool looksLikeBvh(const char* text, std::size_t length) {
  const char* p = text;
  const char* const end = text + length;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  constexpr std::string_view kHead = "HIERARCHY";
  return static_cast<std::size_t>(end - p) >= kHead.size() && std::memcmp(p, kHead.data(), kHead.size()) == 0;
}

// True when the text, after a UTF-8 byte-order mark and white space, begins with '<'.
bool looksLikeXml(const char* text, std::size_t length) {
  const char* p = text;
  const char* const end = text + length;
  if (length >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  while (p < end && isXmlSpace(static_cast<unsigned char>(*p))) ++p;
  return p < end && *p == '<';
}

// The file kinds Assimp reads with its XML parser, by the end of the name: the library
// chooses its reader by the name first, and the parser skips any text before the root.
bool isLibraryXmlName(const char* path) {
  for (const char* extension : {".dae", ".xgl", ".irr", ".irrmesh", ".xml", ".meshxml", ".amf"})
    if (hasExtension(path, extension)) return true;
  return false;
}

// A file Assimp may read as FBX text: one named ".fbx", or one whose first 200 bytes name
// "fbx" in any case (the library's FBX reader takes such a file when no reader claims its
// name), that does not begin as a binary FBX file does.
bool mayBeFbxText(const char* path, const char* bytes, std::size_t length) {
  constexpr std::string_view kBinary = "Kaydara FBX Binary";
  if (length >= kBinary.size() && std::memcmp(bytes, kBinary.data(), kBinary.size()) == 0) return false;
  if (hasExtension(path, ".fbx")) return true;
  const std::size_t head = std::min<std::size_t>(length, 200);
  for (std::size_t i = 0; i + 3 <= head; ++i)
    if (asciiLower(static_cast<unsigned char>(bytes[i])) == 'f' &&
        asciiLower(static_cast<unsigned char>(bytes[i + 1])) == 'b' &&
        asciiLower(static_cast<unsigned char>(bytes[i + 2])) == 'x')
      return true;
  return false;
}

}  // namespace

std::string libraryXmlNestingProblem(const char* text, std::size_t length, int maxDepth) {
  if (!text) return std::string();
  // Assimp hands the parser the text as a C string: it ends at the first NUL.
  const void* nul = std::memchr(text, '\0', length);
  const char* end = nul ? static_cast<const char*>(nul) : text + length;
  const char* tooDeep = libraryXmlTooDeep(text, end, maxDepth);
  return tooDeep ? tooDeepReason("elements", maxDepth, text, tooDeep) : std::string();
}

std::string directXNestingProblem(const char* text, std::size_t length, int maxDepth) {
  // The reader starts after the 16 bytes of the head ("xof 0302txt 0064").
  if (!text || length < 16) return std::string();
  const char* tooDeep = DirectXReading(text + 16, text + length).firstTooDeep(maxDepth);
  return tooDeep ? tooDeepReason("nodes", maxDepth, text, tooDeep) : std::string();
}

std::string ac3dNestingProblem(const char* text, std::size_t length, int maxDepth) {
  if (!text) return std::string();
  // The reader's text ends at the first NUL.
  const void* nul = std::memchr(text, '\0', length);
  const char* end = nul ? static_cast<const char*>(nul) : text + length;
  const char* tooDeep = Ac3dReading(text, end).firstTooDeep(maxDepth);
  return tooDeep ? tooDeepReason("nodes", maxDepth, text, tooDeep) : std::string();
}

std::string bvhNestingProblem(const char* text, std::size_t length, int maxDepth) {
  if (!text) return std::string();
  const char* tooDeep = BvhReading(text, text + length).firstTooDeep(maxDepth);
  return tooDeep ? tooDeepReason("nodes", maxDepth, text, tooDeep) : std::string();
}

std::string fbxTextNestingProblem(const char* text, std::size_t length, int maxDepth) {
  if (!text) return std::string();
  // The reader's text ends at the first NUL.
  const void* nul = std::memchr(text, '\0', length);
  return braceDepthProblem(kFbxBraces, text,
                           nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length, maxDepth);
}

namespace {
// A file's bytes mapped read-only: the scan before the library reads the file's pages
// where the page cache holds them, without copying the file into memory of its own.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const platform::ReadableFile file = platform::openForReading(path);
    if (file && file.size() > 0) {
      const auto size = static_cast<std::size_t>(file.size());
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.descriptor(), 0);
      if (map != MAP_FAILED) {
        data_ = static_cast<const char*>(map);
        size_ = size;
      }
    }
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};
}  // namespace

std::string libraryFileNestingProblem(const char* path) {
  if (!path) return std::string();
  const MappedFile file(path);
  if (!file.data()) return std::string();
  const char* const bytes = file.data();
  const std::size_t length = file.size();
  const bool xml = looksLikeXml(bytes, std::min<std::size_t>(length, 256)) || isLibraryXmlName(path);
  // A DirectX file names its form after the version: "xof 0302txt 0064".
  const bool directXText =
      length >= 16 && std::memcmp(bytes, "xof ", 4) == 0 && std::memcmp(bytes + 8, "txt ", 4) == 0;
  const bool ac3d = length >= 4 && std::memcmp(bytes, "AC3D", 4) == 0;
  if (directXText) return directXNestingProblem(bytes, length);
  if (ac3d) return ac3dNestingProblem(bytes, length);
  if (looksLikeBvh(bytes, length)) return bvhNestingProblem(bytes, length);
  // A file that may be read as XML or as FBX text is scanned as both.
  std::string problem = xml ? libraryXmlNestingProblem(bytes, length) : std::string();
  if (problem.empty() && mayBeFbxText(path, bytes, length)) problem = fbxTextNestingProblem(bytes, length);
  return problem;
}

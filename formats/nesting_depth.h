// How deep a file's elements or nodes are nested, found by a flat scan of its text before
// a parser that recurses once per level (TinyXML, Coin, Assimp's scene readers) sees it:
// a file nested deeper than any real model is refused with the depth named, instead of
// ending the program (or the import child) when the parser runs out of stack.
#pragma once

#include <cstddef>
#include <string>

// The deepest nesting the XML readers take. Real X3D and COLLADA scenes nest tens of
// levels (a long skeleton a few hundred). TinyXML takes about 230 bytes of stack per level
// and Assimp's COLLADA reader about 1.3 KB: 1000 levels stay far inside the 8 MB stack
// the readers run on (the main thread's, which the import child inherits).
constexpr int kMaxXmlDepth = 1000;
// The deepest nesting of braces the VRML, Inventor and DirectX text readers take (one
// level per node body: "Transform { children [ Shape { ... } ] }" is two), and of AC3D
// objects. Coin takes about 1.5 KB of stack per level.
constexpr int kMaxBraceDepth = 1000;

// "The file's nodes are nested deeper than 1000 levels (line 3)." (`what`: "nodes").
std::string tooDeepReason(const char* what, int maxDepth, long long line);
std::string tooDeepReason(const char* what, int maxDepth, const char* begin, const char* at);

// Empty when no element of the XML text [text, text + length) lies more than maxDepth
// elements deep, else the reason ("The file's elements are nested deeper than 1000 levels
// (line 3)."). The scan follows TinyXML's reading of the text (comments, CDATA sections,
// declarations, other "<!" and "<?" markup, quoted attribute values with their character
// references, self-closing and end tags), so that no element TinyXML descends into is
// passed over; it stops where TinyXML would stop on an error and at the first NUL byte.
// Linear in the length of the text.
std::string xmlNestingProblem(const char* text, std::size_t length, int maxDepth = kMaxXmlDepth);

// The same for the braces of a VRML or Inventor text: '#' comments (to a '\r' or '\n',
// as Coin ends them) and quoted strings are passed over. "The file's nodes are nested
// deeper than 1000 levels (line 3)."
std::string braceNestingProblem(const char* text, std::size_t length, int maxDepth = kMaxBraceDepth);

// The scans that stand before Assimp's readers, each reading the text as that reader's
// parser does (the child of the import runs them before the library sees the file):
// XML as pugixml reads it (a byte-order mark and text before the root passed over,
// processing instructions to their "?>"): "The file's elements are nested deeper than
// 1000 levels (line 3).";
std::string libraryXmlNestingProblem(const char* text, std::size_t length, int maxDepth = kMaxXmlDepth);
// a DirectX text ("xof 0302txt 0064" and on) in the reader's tokens, its "//" and '#'
// comments passed over, each Frame within a Frame one level: "The file's nodes are ...";
std::string directXNestingProblem(const char* text, std::size_t length, int maxDepth = kMaxBraceDepth);
// an AC3D file, each object whose "kids N" line names children one level above them:
// "The file's nodes are ..." as well;
std::string ac3dNestingProblem(const char* text, std::size_t length, int maxDepth = kMaxBraceDepth);
// a BVH file in the reader's words, each ROOT, JOINT and End Site one level within the
// node it stands in;
std::string bvhNestingProblem(const char* text, std::size_t length, int maxDepth = kMaxBraceDepth);
// an FBX text, each '{' one level (';' comments and quoted strings passed over, the text
// ending at its first NUL).
std::string fbxTextNestingProblem(const char* text, std::size_t length, int maxDepth = kMaxBraceDepth);

// The nesting refusal of a file the import library reads, from its first bytes (and the
// end of its name, for XML and FBX) and then all of it when it is of a kind whose readers
// recurse: XML (COLLADA, the Irrlicht scenes, XGL), DirectX text, AC3D, BVH and FBX text.
// Empty for other files and for files within the limits.
std::string libraryFileNestingProblem(const char* path);

// PROTO libraries whose copies multiply, for the scene measure's tests and benchmark.
#pragma once

#include <string>

namespace testsupport {

// PROTOs Q1 .. Q<levels>, each Qk holding `fan` instances of Q(k-1): through IS, Q1 is an
// Inline whose url IS the field u (its default the file "leaf.wrl"), and each instance
// passes u on (`u IS u`); plainly, Q1 is a Shape. No instance of Q<levels> is written.
inline std::string protoLibrary(int levels, int fan, bool throughIs) {
  std::string text = "#VRML V2.0 utf8\n";
  const std::string field = throughIs ? "[ field MFString u \"leaf.wrl\" ]" : "[ ]";
  text += "PROTO Q1 " + field + (throughIs ? " { Inline { url IS u } }\n" : " { Shape { } }\n");
  for (int k = 2; k <= levels; ++k) {
    text += "PROTO Q" + std::to_string(k) + " " + field + " { Group { children [";
    for (int i = 0; i < fan; ++i) text += " Q" + std::to_string(k - 1) + (throughIs ? " { u IS u }" : " { }");
    text += " ] } }\n";
  }
  return text;
}

// The text with each line feed written as `lineEnd`.
inline std::string withLineEnds(const std::string& text, const std::string& lineEnd) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) c == '\n' ? out += lineEnd : out += c;
  return out;
}

}  // namespace testsupport

// What the scene-graph library makes of a VRML 2.0 text while it parses it, before any walk
// of the parsed scene can count a node: each instance of a PROTO is a copy of the PROTO's
// body (its interface's default nodes too), made inside the parse, so a body that holds
// instances of another PROTO multiplies it, and a few KB of nested PROTOs name billions of
// nodes. Measured from the text alone, without copying anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The nodes and the values of their fields (numbers, strings, words) that a text writes,
// and those its parse makes once every PROTO instance is a copy of its body. A USE makes
// nothing (the parse shares the node). Counts saturate at UINT64_MAX.
struct VrmlExpansion {
  std::uint64_t writtenNodes = 0, writtenValues = 0;
  std::uint64_t madeNodes = 0, madeValues = 0;
};

// Reads the text's tokens (comments, strings, brackets and braces as VRML 2.0 writes them;
// a PROTO known by its name from its definition on; an EXTERNPROTO counted as one node).
VrmlExpansion measureVrmlExpansion(const char* text, std::size_t length);

// The bytes the parse takes for each node and value a PROTO instance copies (a node with
// its fields and the library's records of the instance: 3.9 KB a node, measured on 2^14
// nested instances of a Shape).
constexpr std::uint64_t kCopiedNodeBytes = 4096;
constexpr std::uint64_t kCopiedValueBytes = 8;

// Why a text is not to be parsed: its PROTO instances make more than kMaxCopiedElements
// (formats/placed_copies.h) nodes and values beyond what it writes, or their copies take
// more bytes than `limit` (the parse's memory limit; 0 for none). Empty when neither holds.
std::string vrmlExpansionProblem(const char* text, std::size_t length, std::uint64_t limit);

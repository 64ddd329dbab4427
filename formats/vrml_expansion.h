// What the scene-graph library makes of a VRML 2.0 text while it parses it, before any walk
// of the parsed scene can count a node: each instance of a PROTO is a copy of the PROTO's
// body (its interface's default nodes too), made inside the parse, so a body that holds
// instances of another PROTO multiplies it, and a few KB of nested PROTOs name billions of
// nodes. Measured from the text alone, without copying anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The nodes and the values of their fields (numbers, strings, words) that a text writes,
// and those its parse makes once every PROTO instance is a copy of its body. A USE makes
// nothing (the parse shares the node). Counts saturate at UINT64_MAX.
struct VrmlExpansion {
  std::uint64_t writtenNodes = 0, writtenValues = 0;
  std::uint64_t madeNodes = 0, madeValues = 0;
};

// What the parse makes of an Inline's file, given its URLs (the strings the Inline node
// writes, unquoted): the made counts of the file, and its written ones when they are to
// count as written (the first time the file is met); nothing when no file is read for it.
using InlineMeasure = std::function<VrmlExpansion(const std::vector<std::string>& urls)>;

// Reads the text's tokens (comments, strings, brackets and braces as VRML 2.0 writes them;
// a PROTO known by its name from its definition on; an EXTERNPROTO counted as one node; an
// Inline as what `inlines` says its file makes, when given).
VrmlExpansion measureVrmlExpansion(const char* text, std::size_t length, const InlineMeasure& inlines = {});

// The bytes the parse takes for each node and value a PROTO instance copies (a node with
// its fields and the library's records of the instance: 3.9 KB a node, measured on 2^14
// nested instances of a Shape).
constexpr std::uint64_t kCopiedNodeBytes = 4096;
constexpr std::uint64_t kCopiedValueBytes = 8;

// Why the file at `path`, whose text this is, is not to be parsed: its PROTO instances and
// Inline files (read as the parser reads them, from beside the file that names them, a
// gzip- or bzip2-compressed one as the text it unpacks to, each Inline a copy of its file's
// scene) make more than kMaxCopiedElements
// (formats/placed_copies.h) nodes and values beyond what the files write, or their copies
// take more bytes than `limit` (the parse's memory limit; 0 for none); an Inline of a file
// that holds it (the parse would never end) or Inline files nested more than
// kMaxInlineDepth deep; an Inline file that cannot be unpacked (past the import child's
// limit, beyond the memory left, damaged), named (beyond the memory left, after the memory
// box's first line). Empty when none holds.
constexpr int kMaxInlineDepth = 64;
std::string vrmlExpansionProblem(const std::string& path, const char* text, std::size_t length, std::uint64_t limit);

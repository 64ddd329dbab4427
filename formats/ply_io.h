// PLY element library: parses a PLY header into element and property descriptions and
// reads the body (ASCII, binary big or little endian) element by element into records of
// the caller's own layout. Properties the caller did not ask for go to an extra block
// hung on the record or are dropped; whole elements can be collected or skipped.
// Touches no global of the program; diagnostics go to standard error and every failure is
// returned (ply_error tells why), so a bad file never ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Type codes of property values and list counts; a header may use either name.
enum PlyTypeCode {
  kPlyInvalid = 0,
  kPlyInt8 = 1,     // "int8" / "char"
  kPlyInt16 = 2,    // "int16" / "short"
  kPlyInt32 = 3,    // "int32" / "int"
  kPlyUint8 = 4,    // "uint8" / "uchar"
  kPlyUint16 = 5,   // "uint16" / "ushort"
  kPlyUint32 = 6,   // "uint32" / "uint"
  kPlyFloat32 = 7,  // "float32" / "float"
  kPlyFloat64 = 8   // "float64" / "double"
};

enum PlyPropertyKind { kPlyScalar = 0, kPlyList = 1, kPlyString = 2 };

enum PlyFormat { kPlyAscii = 1, kPlyBinaryBigEndian = 2, kPlyBinaryLittleEndian = 3 };

// Code of a type name (exact, case-sensitive; first names tried before second names);
// 0 for any other name.
int ply_type_code(std::string_view name);
// Bytes of one value of the type (0 for kPlyInvalid or an unknown code).
int ply_type_size(int code);

// One property of an element, and the form in which a caller requests one.
struct PlyPropertyDesc {
  std::string name;
  int externalType = kPlyInvalid;  // as stored in the file
  int internalType = kPlyInvalid;  // in the caller's record
  int offset = 0;                  // of the scalar, of the list's item pointer, or of the string pointer
  int kind = kPlyScalar;
  int countExternalType = kPlyInvalid;
  int countInternalType = kPlyInvalid;
  int countOffset = 0;
  // Lists only. 0: the items go to a new array whose address is written at offset (null
  // for an empty list; release it with ply_release). n > 0: up to n items are written in
  // place starting at offset and further items are read and dropped; the count written at
  // countOffset is still the file's count.
  int inlineCapacity = 0;
};

struct PlyElementDesc {
  std::string name;
  long long count = 0;                       // instances in the body
  std::vector<PlyPropertyDesc> properties;   // header order
  std::vector<char> stored;                  // per property: requested by the caller
  int otherOffset = -1;                      // slot of the extra-block address, -1 = none
  int otherSize = 0;                         // bytes of one extra block
};

// Layout of the properties that were not requested (see ply_get_other_properties).
struct PlyOtherLayout {
  std::string name;
  int size = 0;
  std::vector<PlyPropertyDesc> properties;
};

// One element collected by ply_collect_other_element: one extra block per instance.
struct PlyOtherElement {
  std::string name;
  long long count = 0;
  bool hasLayout = false;
  PlyOtherLayout layout;
  std::vector<void*> instances;  // extra block of each instance (null when it has none)
};

struct PlyReader {
  PlyReader();
  ~PlyReader();
  PlyReader(const PlyReader&) = delete;
  PlyReader& operator=(const PlyReader&) = delete;

  int format = kPlyAscii;
  float version = 0.0f;
  std::vector<PlyElementDesc> elements;
  std::vector<std::string> comments;
  std::vector<std::string> objInfo;
  int current = -1;                         // selected element
  std::vector<PlyOtherElement> otherElements;

  struct Body;                              // input buffer and read position
  std::unique_ptr<Body> body;
  std::string error;                        // why the last call failed
};

// Reads the header from a stream opened by the caller (binary mode) and returns a reader,
// or null when the stream is not a well-formed PLY header (*error then says why; it is
// empty for a stream that does not start with "ply"). The reader buffers the stream from
// here on: read the body only through it. Counts larger than the rest of the file can
// hold are rejected here.
std::unique_ptr<PlyReader> ply_read_header(std::FILE* stream, int* elementCount,
                                           std::vector<std::string>* elementNames, std::string* error = nullptr);

// Makes element `index` current; returns its name and instance count, or null (with a
// warning) for an index out of range.
const char* ply_select_element(PlyReader* reader, int index, long long* count);
// Requests a property of the current element by name (types, offsets from the request).
bool ply_request_property(PlyReader* reader, const PlyPropertyDesc& request);
// Makes the element current, lays out its unrequested properties in an extra block whose
// address each record receives at slotOffset, and returns that layout. With no property
// left over records get no extra block. Returns an empty layout when the element is missing.
PlyOtherLayout ply_get_other_properties(PlyReader* reader, const char* elementName, int slotOffset);
// Reads the next instance of the current element into the record. False on a malformed or
// truncated body (ply_error says why); the record may then be partly written.
bool ply_get_element(PlyReader* reader, void* record);
// Reads `count` instances into consecutive records `stride` bytes apart. Binary elements of
// fixed-size records take a fast path.
bool ply_get_elements(PlyReader* reader, void* records, std::size_t stride, long long count);
// Large bodies are converted in windows, each cut into parts converted side by side (ASCII
// lines that need no allocation, binary records of one size, binary lists kept in place);
// the result and any failure are those of reading one instance after the other. Large
// reads from a file are cut into pieces read side by side. Tests switch the fast paths
// off (reads then go through the stream one after the other) or shrink the window
// (bytes), the part (records) and the read piece (bytes); 0 keeps the default.
void ply_set_fast_paths(bool enabled, std::size_t windowBytes = 0, long long recordsPerPart = 0,
                        long long bytesPerRead = 0);
// Reads all remaining instances of the current element and drops them.
bool ply_skip_element(PlyReader* reader);
// Reads all remaining instances of the current element into a new entry of the reader's
// store and returns the store (null on failure).
const std::vector<PlyOtherElement>* ply_collect_other_element(PlyReader* reader);

const std::string& ply_error(const PlyReader* reader);
// Releases an item array, string or extra block that the library allocated.
void ply_release(void* block);
// Releases an extra block together with the lists and strings it holds.
void ply_release_other(const PlyOtherLayout& layout, void* block);

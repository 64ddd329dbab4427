// PLY element library, first part: the header grammar (type names, element and property
// lines, counts checked against the file's size) and the layout of requested and extra
// properties in the caller's records.
#include "core/quoted_bytes.h"
#include "formats/ply_io_parts.h"

#include <new>

using namespace ply_internal;

namespace {

// The position in the table is the type code, so code 7 is "float32" here and "float" in the table
// of old names below; the two tables must keep the same order.
const char* const kTypeNames[9] = {"invalid", "int8", "int16", "int32", "uint8", "uint16", "uint32", "float32",
                                   "float64"};
const char* const kOldTypeNames[9] = {"invalid", "char", "short", "int", "uchar", "ushort", "uint", "float",
                                      "double"};

// The whole word has to be a decimal integer: "12" and "+12" give 12, while "12a", "1.5" and an
// empty word fail. A minus sign is accepted, so the caller has to check the range itself.
bool parseCount(std::string_view word, long long* out) {
  const char* first = word.data();
  const char* last = first + word.size();
  if (first != last && *first == '+') ++first;
  auto r = std::from_chars(first, last, *out);
  return r.ptr == last && r.ec == std::errc() && first != last;
}

// Fewest bytes one instance of the element takes in the body.
long long minimumInstanceBytes(const PlyElementDesc& e, int format) {
  // This is a lower bound: a list counts as empty and a binary string as its 4-byte length alone.
  // An ASCII value needs at least one character and a separator, hence 2. Three float32 properties
  // give 12 bytes in binary and 6 in ASCII. An unknown type adds 0 in binary.
  long long bytes = 0;
  for (const PlyPropertyDesc& p : e.properties) {
    if (format == kPlyAscii) bytes += 2;
    else if (p.kind == kPlyScalar) bytes += ply_type_size(p.externalType);
    else if (p.kind == kPlyList) bytes += ply_type_size(p.countExternalType);
    else bytes += 4;
  }
  return bytes;
}

}  // namespace

PlyReader::PlyReader() : body(new Body) {}

// The reader owns the extra blocks gathered in otherElements, so pointers taken from them end with
// the reader and must not be released by the caller as well.
PlyReader::~PlyReader() {
  for (PlyOtherElement& e : otherElements)
    for (void* block : e.instances) ply_release_other(e.layout, block);
}

int ply_type_code(std::string_view name) {
  for (int i = 1; i <= 8; ++i)
    if (name == kTypeNames[i]) return i;
  for (int i = 1; i <= 8; ++i)
    if (name == kOldTypeNames[i]) return i;
  return kPlyInvalid;
}

int ply_type_size(int code) { return validType(code) ? kTypeSizes[code] : 0; }

const std::string& ply_error(const PlyReader* reader) { return reader->error; }

void ply_release(void* block) { delete[] static_cast<unsigned char*>(block); }

// Frees the arrays and strings hanging from the block before the block itself, since their
// addresses are stored inside it. The layout must be the one the block was filled by; with other
// offsets, plain values would be taken for pointers.
void ply_release_other(const PlyOtherLayout& layout, void* block) {
  if (!block) return;
  auto* base = static_cast<unsigned char*>(block);
  for (const PlyPropertyDesc& p : layout.properties) {
    if (p.kind == kPlyScalar) continue;
    void* owned = nullptr;
    std::memcpy(&owned, base + p.offset, sizeof owned);
    ply_release(owned);
  }
  ply_release(block);
}

// Reads through the end_header line and leaves the body position at the byte after it. The stream
// must stay open while the reader is in use, because the body is fetched from it on demand.
std::unique_ptr<PlyReader> ply_read_header(std::FILE* stream, int* elementCount,
                                           std::vector<std::string>* elementNames, std::string* error) {
  std::string scratch;
  std::string& why = error ? *error : scratch;
  why.clear();
  if (!stream) return nullptr;
  auto reader = std::make_unique<PlyReader>();
  PlyReader::Body& b = *reader->body;
  b.stream = stream;
  long start = std::ftell(stream);
  if (start >= 0 && std::fseek(stream, 0, SEEK_END) == 0) {
    long size = std::ftell(stream);
    if (size >= start && std::fseek(stream, start, SEEK_SET) == 0) b.streamRemaining = size - start;
  }
  // A small file gets a buffer that holds all of it (and so reaches its end on the first
  // fill), not the full window.
  b.buffer.resize(b.streamRemaining >= 0
                      ? static_cast<std::size_t>(std::min<long long>(static_cast<long long>(kBufferBytes),
                                                                     std::max<long long>(b.streamRemaining + 1, 4096)))
                      : kBufferBytes);

  auto reject = [&](const std::string& text) -> std::unique_ptr<PlyReader> {
    why = text;
    std::fprintf(stderr, "%s\n", text.c_str());
    return nullptr;
  };

  std::string_view line;
  std::vector<std::string_view>& w = b.words;
  // The returns for a missing first line and for a first word other than "ply" leave the error
  // text empty, so a caller can tell a stream that is not PLY from a PLY header that is broken.
  if (b.readLine(&line) != 1) return nullptr;
  splitWords(line, &w);
  if (w.empty() || w[0] != "ply") return nullptr;
  bool haveFormat = false, ended = false;
  for (;;) {
    int got = b.readLine(&line);
    if (got == 0) break;
    if (got < 0) return reject("A header line is longer than 4094 characters.");
    // The words are views into the read buffer, and the next readLine may move those bytes; names
    // are therefore copied into strings before the loop goes on.
    splitWords(line, &w);
    if (w.empty()) continue;
    if (w[0] == "end_header") {
      ended = true;
      break;
    }
    if (w[0] == "format") {
      if (w.size() != 3) return reject("The format line of the header is malformed.");
      if (w[1] == "ascii") reader->format = kPlyAscii;
      else if (w[1] == "binary_big_endian") reader->format = kPlyBinaryBigEndian;
      else if (w[1] == "binary_little_endian") reader->format = kPlyBinaryLittleEndian;
      else
        return reject("The header names an unknown format '" + quotedBytes(w[1]) + "'.");
      float version = 0.0f;
      std::from_chars(w[2].data(), w[2].data() + w[2].size(), version);
      reader->version = version;
      haveFormat = true;
    } else if (w[0] == "element") {
      long long count = 0;
      if (w.size() < 3 || !parseCount(w[2], &count)) return reject("An element line of the header is malformed.");
      if (count < 0 || count > INT_MAX) return reject("Element '" + quotedBytes(w[1]) + "' has an impossible count.");
      PlyElementDesc e;
      e.name = std::string(w[1]);
      e.count = count;
      reader->elements.push_back(std::move(e));
    } else if (w[0] == "property") {
      if (reader->elements.empty()) return reject("A property line comes before any element line.");
      PlyPropertyDesc p;
      if (w.size() >= 2 && w[1] == "list") {
        if (w.size() < 5) return reject("A list property line of the header is malformed.");
        p.kind = kPlyList;
        p.countExternalType = ply_type_code(w[2]);
        p.externalType = ply_type_code(w[3]);
        p.name = std::string(w[4]);
      } else if (w.size() >= 2 && w[1] == "string") {
        if (w.size() < 3) return reject("A string property line of the header is malformed.");
        p.kind = kPlyString;
        // The int8 codes let the property pass the type check made before reading; the string
        // itself is read according to its kind.
        p.externalType = p.countExternalType = kPlyInt8;
        p.name = std::string(w[2]);
      } else {
        if (w.size() < 3) return reject("A property line of the header is malformed.");
        p.externalType = ply_type_code(w[1]);
        p.name = std::string(w[2]);
      }
      p.internalType = p.externalType;
      p.countInternalType = p.countExternalType;
      reader->elements.back().properties.push_back(p);
      reader->elements.back().stored.push_back(0);
    } else if (w[0] == "comment" || w[0] == "obj_info") {
      // The text is cut from the line, not joined from the words, so quotes and inner spacing
      // survive: "comment made  by hand" keeps its two spaces.
      std::size_t at = line.find(w[0]);
      at = at == std::string_view::npos ? line.size() : at + w[0].size();
      while (at < line.size() && isBlank(line[at])) ++at;
      std::string text(line.substr(at));
      for (char& ch : text)
        if (ch == '\t') ch = ' ';
      (w[0] == "comment" ? reader->comments : reader->objInfo).push_back(std::move(text));
    }
  }
  if (!ended) return reject("The header does not end with an end_header line.");
  if (!haveFormat) return reject("The header has no format line.");

  // The last line of an ASCII body may lack its newline, so one byte is added to match the
  // separator charged for its last value.
  long long left = b.bytesLeft() + (reader->format == kPlyAscii ? 1 : 0);
  for (const PlyElementDesc& e : reader->elements) {
    long long each = minimumInstanceBytes(e, reader->format);
    // With 100 bytes left and 12 bytes per instance, a count of 8 passes and 9 is refused. What
    // passes is taken off left, so the elements share the file's size instead of being measured
    // against all of it.
    if (each > 0 && e.count > left / each)
      return reject("The header announces more '" + quotedBytes(e.name) + "' elements than the file can hold.");
    left -= each * e.count;
  }
  b.plans.resize(reader->elements.size());
  if (elementCount) *elementCount = static_cast<int>(reader->elements.size());
  if (elementNames) {
    elementNames->clear();
    for (const PlyElementDesc& e : reader->elements) elementNames->push_back(e.name);
  }
  return reader;
}

// Selecting does not move the body; the next read does. The returned name belongs to the reader.
// With a bad index the former selection stays in force and *count is not written.
const char* ply_select_element(PlyReader* reader, int index, long long* count) {
  if (index < 0 || index >= static_cast<int>(reader->elements.size())) {
    std::fprintf(stderr, "Warning:  No element with index %d\n", index);
    return nullptr;
  }
  reader->current = index;
  if (count) *count = reader->elements[index].count;
  return reader->elements[index].name.c_str();
}

// Claims the first property of the requested name for the caller's record. Call it after
// ply_select_element and before ply_get_other_properties, which gives room in the extra block to
// whatever is still unclaimed.
bool ply_request_property(PlyReader* reader, const PlyPropertyDesc& request) {
  if (reader->current < 0) return fail(reader, "No element is selected.");
  PlyElementDesc& e = reader->elements[reader->current];
  for (std::size_t i = 0; i < e.properties.size(); ++i) {
    PlyPropertyDesc& p = e.properties[i];
    if (p.name != request.name) continue;
    // A list or string is stored as a pointer: the record must have room for what the file holds.
    if (p.kind != request.kind)
      return fail(reader, "Property '" + quotedBytes(p.name) + "' of '" + quotedBytes(e.name) + "' is a " +
                              (p.kind == kPlyList     ? "list"
                               : p.kind == kPlyString ? "string"
                                                      : "number") +
                              " in the file, not the " +
                              (request.kind == kPlyList     ? "list"
                               : request.kind == kPlyString ? "string"
                                                            : "number") +
                              " requested.");
    // The record types must be ones the values can be stored in.
    const bool badItem = p.kind != kPlyString && !validType(request.internalType);
    const bool badCount = p.kind == kPlyList && !validType(request.countInternalType);
    if (badItem || badCount) {
      std::fprintf(stderr, "store_item: bad type = %d\n", badItem ? request.internalType : request.countInternalType);
      return fail(reader,
                  "Property '" + quotedBytes(p.name) + "' was requested with a type no value can be stored in.");
    }
    p.internalType = request.internalType;
    p.offset = request.offset;
    p.countInternalType = request.countInternalType;
    p.countOffset = request.countOffset;
    // A capacity of 0 makes the reader allocate an array for a list and store its address; a
    // positive one keeps up to that many items in the record itself.
    p.inlineCapacity = p.kind == kPlyList ? request.inlineCapacity : 0;
    e.stored[i] = 1;
    reader->body->plans[reader->current].valid = false;
    return true;
  }
  // A missing property leaves reader->error untouched, so a caller may probe for optional
  // properties and go on.
  std::fprintf(stderr, "Warning:  Can't find property '%s' in element '%s'\n", request.name.c_str(), e.name.c_str());
  return false;
}

PlyOtherLayout ply_get_other_properties(PlyReader* reader, const char* elementName, int slotOffset) {
  PlyOtherLayout layout;
  int index = -1;
  for (std::size_t i = 0; i < reader->elements.size(); ++i)
    if (reader->elements[i].name == elementName) {
      index = static_cast<int>(i);
      break;
    }
  if (index < 0) {
    std::fprintf(stderr, "ply_get_other_properties: Can't find element '%s'\n", elementName);
    reader->error = "The file has no element '" + quotedBytes(elementName) + "'.";
    return layout;
  }
  reader->current = index;
  PlyElementDesc& e = reader->elements[index];
  layout.name = e.name;
  for (std::size_t i = 0; i < e.properties.size(); ++i)
    if (!e.stored[i]) {
      e.properties[i].internalType = e.properties[i].externalType;
      e.properties[i].countInternalType = e.properties[i].countExternalType;
      e.properties[i].inlineCapacity = 0;
    }
  const int pointerSize = static_cast<int>(sizeof(void*));
  int size = 0;
  // Placing fields by falling size puts them on multiples of their own size without padding. With
  // 8-byte pointers, uchar red, float quality and a list with a uchar count, in that order, give
  // the list pointer at 0, quality at 8, red at 12 and the list count at 13, 14 bytes in total.
  for (int pass : {8, 4, 2, 1}) {
    for (std::size_t i = 0; i < e.properties.size(); ++i) {
      if (e.stored[i]) continue;
      PlyPropertyDesc& p = e.properties[i];
      if (p.kind == kPlyList) {
        if (pass == pointerSize) {
          p.offset = size;
          size += pointerSize;
        }
        if (pass == ply_type_size(p.countExternalType)) {
          p.countOffset = size;
          size += pass;
        }
      } else if (p.kind == kPlyString) {
        if (pass == pointerSize) {
          p.offset = size;
          size += pointerSize;
        }
      } else if (pass == ply_type_size(p.externalType)) {
        p.offset = size;
        size += pass;
      }
    }
  }
  for (std::size_t i = 0; i < e.properties.size(); ++i)
    if (!e.stored[i]) layout.properties.push_back(e.properties[i]);
  layout.size = size;
  if (layout.properties.empty()) {
    e.otherOffset = -1;
    e.otherSize = 0;
  } else {
    // slotOffset is the place in the caller's record that receives the address of the extra block.
    // The -1 above makes the reader allocate no block.
    e.otherOffset = slotOffset;
    e.otherSize = size;
  }
  reader->body->plans[index].valid = false;
  return layout;
}


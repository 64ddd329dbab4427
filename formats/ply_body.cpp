// PLY element library, second part: the general body reader, one instance after the
// other (ASCII lines, binary records, lists, strings and extra blocks), which also takes
// every record the fast paths cannot, and reports every malformed or truncated body.
#include "core/quoted_bytes.h"
#include "formats/ply_io_parts.h"

#include <new>

namespace ply_internal {

// Stores the message in the reader, echoes it to stderr and returns false, so a caller can end
// with "return fail(...)". A later failure replaces the earlier message.
bool fail(PlyReader* reader, const std::string& text) {
  reader->error = text;
  std::fprintf(stderr, "%s\n", text.c_str());
  return false;
}

// Gives a zero-filled block, which is what ends copied strings with a zero byte. Null also comes
// back for a size of zero, and then no error is set. The reader keeps no note of the block: its
// address lives only where the caller puts it.
unsigned char* allocateBlock(PlyReader* reader, long long bytes) {
  unsigned char* p = bytes > 0 ? new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)]() : nullptr;
  if (!p && bytes > 0) {
    std::fprintf(stderr, "Memory allocation bombed on line %d in %s\n", __LINE__, "ply_io");
    reader->error = "Not enough memory to read the file.";
  }
  return p;
}


// Builds the element's plan on first use and returns the cached one afterwards. The plan copies
// the stored flags, types and offsets, so code that changes those later must clear valid before
// the next read, or the old targets stay in use.
ElementPlan& planFor(PlyReader* reader, int index) {
  ElementPlan& plan = reader->body->plans[index];
  if (plan.valid) return plan;
  const PlyElementDesc& e = reader->elements[index];
  plan = ElementPlan();
  plan.valid = true;
  plan.otherOffset = e.otherOffset;
  plan.otherSize = e.otherSize;
  plan.fixed = true;
  for (std::size_t i = 0; i < e.properties.size(); ++i) {
    const PlyPropertyDesc& p = e.properties[i];
    PropertyPlan pp;
    pp.kind = p.kind;
    pp.ext = p.externalType;
    pp.in = p.internalType;
    pp.countExt = p.countExternalType;
    pp.countIn = p.countInternalType;
    pp.offset = p.offset;
    pp.countOffset = p.countOffset;
    pp.capacity = p.inlineCapacity;
    // 1 sends the value to the caller's record, 2 to the extra block, 0 drops it. An unstored
    // property thus gets 2 when the element has an extra block and 0 otherwise.
    pp.target = e.stored[i] ? 1 : (e.otherOffset >= 0 ? 2 : 0);
    // Sums sizes as they are in the file, dropped properties included, because their bytes must
    // still be passed over. Three float32 and three uint8 values give 3 * 4 + 3 * 1 = 15. The sum
    // is a whole record only while fixed stays true.
    if (pp.kind == kPlyScalar) plan.recordBytes += ply_type_size(pp.ext);
    else plan.fixed = false;
    plan.properties.push_back(pp);
  }
  return plan;
}

// Checks the element's types before any of its instances is read.
bool checkTypes(PlyReader* reader, int index) {
  const PlyElementDesc& e = reader->elements[index];
  for (const PlyPropertyDesc& p : e.properties) {
    // The count type matters for lists only. The binary reader later indexes kTypeSizes with these
    // types, so they have to be checked before the first instance is read.
    bool ok = validType(p.externalType) && (p.kind != kPlyList || validType(p.countExternalType));
    if (!ok) {
      std::fprintf(stderr, "%s: bad type = %d\n", reader->format == kPlyAscii ? "get_ascii_item" : "get_binary_item",
                   validType(p.externalType) ? p.countExternalType : p.externalType);
      return fail(reader, "Property '" + quotedBytes(p.name) + "' of element '" + quotedBytes(e.name) +
                              "' has a type this program cannot read.");
    }
  }
  return true;
}

// Brings the body to the first unread instance of the current element, reading through
// the elements before it.
bool positionBody(PlyReader* reader);

bool readInstance(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* record);

// Passes over count instances without storing anything. Binary records of one size are skipped by
// arithmetic, others are parsed and dropped. bodyInstance is not touched here; the callers move
// it.
bool skipInstances(PlyReader* reader, int index, long long count) {
  ElementPlan& plan = planFor(reader, index);
  PlyReader::Body& b = *reader->body;
  if (reader->format != kPlyAscii && plan.fixed) {
    long long bytes = count * plan.recordBytes;
    // Comparing the whole run with the rest of the file first reports a truncated element before
    // any byte of it is consumed.
    if (bytes > b.bytesLeft())
      return fail(reader, "The file ends inside element '" + quotedBytes(reader->elements[index].name) + "'.");
    while (bytes > 0) {
      // The run can be longer than the buffer, so each round takes what is buffered and refills
      // when that is used up. Nothing available even after a refill means the file has ended.
      if (b.available() == 0) b.refill();
      std::size_t take = static_cast<std::size_t>(std::min<long long>(bytes, static_cast<long long>(b.available())));
      if (take == 0)
        return fail(reader, "The file ends inside element '" + quotedBytes(reader->elements[index].name) + "'.");
      b.pos += take;
      bytes -= take;
    }
    return true;
  }
  // An ASCII line or a record with lists or strings shows its length only when read, so each one
  // goes through the reader with a null record.
  for (long long i = 0; i < count; ++i)
    if (!readInstance(reader, index, plan, nullptr)) return false;
  return true;
}

// bodyElement and bodyInstance mark the place in the body, which only moves forward. With 10 of
// 100 instances of element 0 read and element 2 current, this skips the other 90, then all of
// element 1. An element already passed cannot be read again.
bool positionBody(PlyReader* reader) {
  PlyReader::Body& b = *reader->body;
  int c = reader->current;
  if (c < 0 || c >= static_cast<int>(reader->elements.size())) return fail(reader, "No element is selected.");
  if (b.bodyElement > c)
    return fail(reader, "Element '" + quotedBytes(reader->elements[c].name) + "' has already been read.");
  while (b.bodyElement < c) {
    int e = b.bodyElement;
    if (!checkTypes(reader, e)) return false;
    long long left = reader->elements[e].count - b.bodyInstance;
    if (left > 0 && !skipInstances(reader, e, left)) return false;
    ++b.bodyElement;
    b.bodyInstance = 0;
  }
  // Once an instance has been read the types have passed this check, so it runs only at the
  // element's start.
  if (b.bodyInstance == 0 && !checkTypes(reader, c)) return false;
  return true;
}

// Copies the address bytewise because the offset in the record need not be aligned for a pointer.
void putPointer(unsigned char* at, const void* p) { std::memcpy(at, &p, sizeof p); }

// A null record or extra block gives null just as target 0 does. Readers take a null base to mean:
// consume the value but do not store it.
unsigned char* targetBase(int target, unsigned char* record, unsigned char* other) {
  return target == 1 ? record : target == 2 ? other : nullptr;
}

// A list's length checked against what the rest of the line or file can hold; false with
// the message in *why.
bool listCountError(const Item& count, long long limit, const std::string& elementName, long long* out,
                    std::string* why) {
  // Despite the name, true means the count is acceptable. Both the floating and the integer form
  // of the count must be non-negative.
  if (count.d < 0 || count.i < 0) {
    *why = "A list of element '" + quotedBytes(elementName) + "' has a negative length.";
    return false;
  }
  // The limit bounds the count before memory is requested for the items. With 40 bytes left and
  // 4-byte items the limit is 10, so a count of 11 is refused.
  if (count.i > limit) {
    *why = "A list of element '" + quotedBytes(elementName) + "' is longer than the file.";
    return false;
  }
  *out = count.i;
  return true;
}

bool readListCount(PlyReader* reader, const Item& count, long long limit, const char* elementName,
                   long long* out) {
  std::string why;
  return listCountError(count, limit, elementName, out, &why) || fail(reader, why);
}

// Writes a list's count into the record and returns where its items go: in place, in a
// new array whose address the record receives, or nowhere for an empty list (null).
bool placeListItems(PlyReader* reader, const PropertyPlan& p, unsigned char* base, const Item& count, long long n,
                    unsigned char** items) {
  // The count is stored as the file gives it, even above the in-place capacity. A list of 6 with
  // capacity 4 leaves count 6 and four items, so users of the record must compare the two.
  storeItem(base + p.countOffset, p.countIn, count);
  *items = nullptr;
  if (p.capacity > 0) {
    *items = base + p.offset;
  } else if (n > 0) {
    *items = allocateBlock(reader, n * ply_type_size(p.in));
    if (!*items) return false;
    putPointer(base + p.offset, *items);
  } else {
    putPointer(base + p.offset, nullptr);
  }
  return true;
}

// An index word that is not a plain integer (quoted, for example), read as any other
// word; kept out of line so the common case stays small.
[[gnu::noinline]] bool otherIntegerWord(WordCursor& words, std::string_view* word, long long* out) {
  // The word is left in *word even when it does not convert, because the caller quotes it in its
  // message.
  if (!words.next(word)) return false;
  Item x;
  if (!asciiItem(*word, kPlyInt32, &x)) return false;
  *out = x.i;
  return true;
}

// Parses one line of an ASCII body into the record. On failure *why holds the message, or
// stays empty when the failure was already reported (no memory for a list or a string).
// Touches nothing of the reader but the element's name, except when it allocates (lists
// kept in new arrays, strings, extra blocks), so lines of plans that do not allocate may
// be parsed side by side.
bool parseAsciiLine(PlyReader* reader, int index, const ElementPlan& plan, std::string_view line,
                    unsigned char* record, unsigned char* other, std::string* why) {
  // Words are taken in property order, and those left after the last property are ignored. A line
  // that fails midway leaves the record partly filled.
  const std::string& name = reader->elements[index].name;
  WordCursor words{line.data(), line.data() + line.size()};
  std::string_view word;
  Item it;
  auto tooFew = [&]() {
    *why = "A line of element '" + quotedBytes(name) + "' has too few values.";
    return false;
  };
  auto notNumber = [&]() {
    *why = isBeyondFloatRange(word)
               ? "In element '" + quotedBytes(name) + "', " + floatWordProblem(word) + "."
               : "'" + quotedBytes(word) + "' in element '" + quotedBytes(name) + "' is not a number.";
    return false;
  };
  for (const PropertyPlan& p : plan.properties) {
    unsigned char* base = targetBase(p.target, record, other);
    if (p.kind == kPlyScalar) {
      const bool decimal = p.ext == kPlyFloat32 || p.ext == kPlyFloat64;
      float f;
      // The quick attempts come first and the general word path last. An attempt that fails must
      // leave the cursor before the word, since the next one starts from the same place.
      if (decimal && base && p.in == kPlyFloat32 && words.nextPlainFloat(&f)) {
        std::memcpy(base + p.offset, &f, 4);
        continue;
      }
      double d;
      if (decimal &&
          (base ? words.nextPlainDecimal(&d) : words.skipPlainDecimal())) {
        if (base) storeDouble(base + p.offset, p.in, d);
        continue;
      }
      // Whatever the quick attempts decline ends here, so this path alone decides between too few
      // values and a bad number.
      if (!words.next(&word)) return tooFew();
      if (!asciiItem(word, p.ext, &it)) return notNumber();
      if (base) storeItem(base + p.offset, p.in, it);
    } else if (p.kind == kPlyList && base && p.capacity > 0 && p.in == kPlyInt32 && p.countIn == kPlyInt32 &&
               p.ext != kPlyFloat32 && p.ext != kPlyFloat64 && p.ext != kPlyUint32 && p.countExt != kPlyFloat32 &&
               p.countExt != kPlyFloat64) {
      // Index lists kept in place: integers straight into the record.
      // An integer read in place, else the word as any other (quoted, for example).
      auto integer = [&](long long* out) {
        return nextInteger(words, out) || otherIntegerWord(words, &word, out);
      };
      long long n = 0, v = 0;
      // Looking for a word first separates a line that has ended from a word that is not an
      // integer; the integer lambda returns false for both.
      if (!words.skipBlanks()) return tooFew();
      if (!integer(&n)) return notNumber();
      // The plain comparison handles the usual case; listCountError is called only for a count out
      // of range, to word the message.
      if ((n < 0 || n > words.wordsLeft()) && !listCountError(fromSigned(n), words.wordsLeft(), name, &n, why))
        return false;
      storeItem(base + p.countOffset, p.countIn, fromSigned(n));
      // All n words are read but only the first capacity ones are stored, so the next property
      // starts at the right word. With capacity 4, a list of 5 reads five words and keeps four.
      for (long long j = 0; j < n; ++j) {
        if (!words.skipBlanks()) return tooFew();
        if (!integer(&v)) return notNumber();
        if (j < p.capacity) {
          int32_t x = static_cast<int32_t>(v);
          std::memcpy(base + p.offset + 4 * j, &x, 4);
        }
      }
    } else if (p.kind == kPlyList) {
      if (!words.next(&word)) return tooFew();
      Item c;
      if (!asciiItem(word, p.countExt, &c)) return notNumber();
      long long n = 0;
      if (!listCountError(c, words.wordsLeft(), name, &n, why)) return false;
      const int itemBytes = ply_type_size(p.in);
      unsigned char* items = nullptr;
      if (base && !placeListItems(reader, p, base, c, n, &items)) return false;
      for (long long j = 0; j < n; ++j) {
        if (!words.next(&word)) return tooFew();
        if (!asciiItem(word, p.ext, &it)) return notNumber();
        // Capacity 0 means the list has its own array with room for all n items. Null items means
        // a dropped list, whose words are still checked.
        if (items && (p.capacity == 0 || j < p.capacity)) storeItem(items + j * itemBytes, p.in, it);
      }
    } else {
      if (!words.next(&word)) return tooFew();
      if (base) {
        // The extra byte stays zero and ends the copied string.
        unsigned char* copy = allocateBlock(reader, static_cast<long long>(word.size()) + 1);
        if (!copy) return false;
        std::memcpy(copy, word.data(), word.size());
        putPointer(base + p.offset, copy);
      }
    }
  }
  return true;
}

bool readAsciiInstance(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* record,
                       unsigned char* other) {
  PlyReader::Body& b = *reader->body;
  std::string_view line;
  // A positive result is a line, 0 the end of the file, and a negative one a line over the length
  // limit.
  int got = b.readLine(&line);
  if (got == 0) {
    std::fprintf(stderr, "ply_get_element: unexpected end of file\n");
    return fail(reader, "The file ends inside element '" + quotedBytes(reader->elements[index].name) + "'.");
  }
  if (got < 0)
    return fail(reader, "A line of element '" + quotedBytes(reader->elements[index].name) +
                            "' is longer than 4094 characters.");
  std::string why;
  if (parseAsciiLine(reader, index, plan, line, record, other, &why)) return true;
  // An empty message means the failure is already in reader->error; calling fail here would
  // overwrite it with nothing.
  return why.empty() ? false : fail(reader, why);
}

bool readBinaryInstance(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* record,
                        unsigned char* other) {
  PlyReader::Body& b = *reader->body;
  const PlyElementDesc& e = reader->elements[index];
  // True when the byte orders of file and host differ. A big-endian file on a little-endian host
  // gives true != false, so values are swapped; a little-endian file there gives false != false
  // and is not.
  const bool swap = (reader->format == kPlyBinaryBigEndian) != kHostBigEndian;
  auto truncated = [&]() { return fail(reader, "The file ends inside element '" + quotedBytes(e.name) + "'."); };
  for (const PropertyPlan& p : plan.properties) {
    unsigned char* base = targetBase(p.target, record, other);
    if (p.kind == kPlyScalar) {
      int size = kTypeSizes[p.ext];
      if (!b.ensure(size)) return truncated();
      if (base) {
        if (p.ext == p.in) {
          std::memcpy(base + p.offset, b.buffer.data() + b.pos, size);
          if (swap && size > 1) {
            unsigned char* q = base + p.offset;
            // Reverses the value in place from both ends: for 4 bytes, 0 with 3, then 1 with 2.
            for (int a = 0, z = size - 1; a < z; ++a, --z) std::swap(q[a], q[z]);
          }
        } else {
          storeItem(base + p.offset, p.in, binaryItem(b.buffer.data() + b.pos, p.ext, swap));
        }
      }
      b.pos += size;
    } else if (p.kind == kPlyList) {
      int countSize = kTypeSizes[p.countExt];
      if (!b.ensure(countSize)) return truncated();
      Item c = binaryItem(b.buffer.data() + b.pos, p.countExt, swap);
      b.pos += countSize;
      int extBytes = kTypeSizes[p.ext];
      long long n = 0;
      // Dividing the bytes left by the item size keeps n * extBytes within the rest of the file,
      // so the sizes computed from n below stay bounded.
      if (!readListCount(reader, c, b.bytesLeft() / extBytes, e.name.c_str(), &n)) return false;
      if (!b.ensure(static_cast<std::size_t>(n * extBytes))) return truncated();
      // Taken only after ensure, which may refill the buffer.
      const unsigned char* src = b.buffer.data() + b.pos;
      if (base) {
        const int itemBytes = ply_type_size(p.in);
        unsigned char* items = nullptr;
        if (!placeListItems(reader, p, base, c, n, &items)) return false;
        long long keep = p.capacity > 0 ? std::min<long long>(n, p.capacity) : n;
        if (p.ext == p.in && !swap) {
          std::memcpy(items, src, static_cast<std::size_t>(keep * itemBytes));
        } else {
          for (long long j = 0; j < keep; ++j)
            storeItem(items + j * itemBytes, p.in, binaryItem(src + j * extBytes, p.ext, swap));
        }
      }
      // Moves past all n items, including those beyond keep, so the next property is read from its
      // own first byte.
      b.pos += static_cast<std::size_t>(n * extBytes);
    } else {
      if (!b.ensure(4)) return truncated();
      long long length = loadRaw<int32_t>(b.buffer.data() + b.pos, swap);
      b.pos += 4;
      // The length is a signed 32-bit number from the file, so it is checked for sign and against
      // the rest of the file before it is used as a size.
      if (length < 0 || length > b.bytesLeft())
        return fail(reader, "A string of element '" + quotedBytes(e.name) + "' is malformed.");
      if (!b.ensure(static_cast<std::size_t>(length))) return truncated();
      if (base) {
        unsigned char* copy = allocateBlock(reader, length + 1);
        if (!copy) return false;
        std::memcpy(copy, b.buffer.data() + b.pos, static_cast<std::size_t>(length));
        putPointer(base + p.offset, copy);
      }
      b.pos += static_cast<std::size_t>(length);
    }
  }
  return true;
}

// Reads one instance of element `index`; a null record drops every value (targets in the
// record and in the extra block both resolve to nothing).
bool readInstance(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* record) {
  unsigned char* other = nullptr;
  if (record && plan.otherOffset >= 0) {
    other = allocateBlock(reader, plan.otherSize);
    if (!other) return false;
    // The address goes into the record before any value is read, so a caller whose read fails can
    // still find and release the block. ply_collect_other_element depends on this.
    putPointer(record + plan.otherOffset, other);
  }
  return reader->format == kPlyAscii ? readAsciiInstance(reader, index, plan, record, other)
                                     : readBinaryInstance(reader, index, plan, record, other);
}

}  // namespace ply_internal

using namespace ply_internal;

// Reads the next count instances into records spaced stride bytes apart, by the quickest reader
// the plan allows. Whichever path is taken, bodyInstance has grown by count on success. A count of
// zero or less succeeds without moving the body.
bool ply_get_elements(PlyReader* reader, void* records, std::size_t stride, long long count) {
  if (count <= 0) return true;
  if (!positionBody(reader)) return false;
  PlyReader::Body& b = *reader->body;
  const PlyElementDesc& e = reader->elements[reader->current];
  // A request beyond the remaining instances is refused whole: with 90 of 100 read, asking for 11
  // reads none.
  if (count > e.count - b.bodyInstance)
    return fail(reader, "Element '" + quotedBytes(e.name) + "' has no more instances.");
  ElementPlan& plan = planFor(reader, reader->current);
  auto* out = static_cast<unsigned char*>(records);
  // readAsciiRecords advances bodyInstance itself, also when it fails partway, so nothing is added
  // here. The two binary readers below leave that to this function.
  if (gFastPaths && reader->format == kPlyAscii && out && parsesInPlace(plan))
    return readAsciiRecords(reader, reader->current, plan, out, stride, count);
  // readFixedRecords writes only to the caller's records, so an element with an extra block per
  // instance cannot go this way.
  if (reader->format != kPlyAscii && plan.fixed && plan.otherOffset < 0) {
    if (!readFixedRecords(reader, reader->current, plan, out, stride, count)) return false;
    b.bodyInstance += count;
    return true;
  }
  // readListRecords writes count and items straight into the record. That needs a single list
  // property that is stored and has in-place room.
  if (reader->format != kPlyAscii && plan.otherOffset < 0 && plan.properties.size() == 1 &&
      plan.properties[0].kind == kPlyList && plan.properties[0].target == 1 && plan.properties[0].capacity > 0) {
    if (!readListRecords(reader, reader->current, plan, out, stride, count)) return false;
    b.bodyInstance += count;
    return true;
  }
  // General path, one instance at a time. Counting each as it succeeds leaves bodyInstance at the
  // failing record.
  for (long long i = 0; i < count; ++i) {
    if (!readInstance(reader, reader->current, plan, out + i * stride)) return false;
    ++b.bodyInstance;
  }
  return true;
}


// With a single record the stride is never applied to anything but index 0, so 0 will do.
bool ply_get_element(PlyReader* reader, void* record) { return ply_get_elements(reader, record, 0, 1); }

bool ply_skip_element(PlyReader* reader) {
  if (!positionBody(reader)) return false;
  PlyReader::Body& b = *reader->body;
  long long left = reader->elements[reader->current].count - b.bodyInstance;
  if (left > 0 && !skipInstances(reader, reader->current, left)) return false;
  // The body stays on this element with every instance counted as read. A second call finds 0 left
  // and succeeds, and positionBody steps to the next element when one is selected.
  b.bodyInstance += left;
  return true;
}

// Reads the unread instances of the current element into extra blocks and appends them to the
// reader's list. The returned pointer is to that list, which also holds elements collected
// earlier; null means failure.
const std::vector<PlyOtherElement>* ply_collect_other_element(PlyReader* reader) {
  if (reader->current < 0) {
    fail(reader, "No element is selected.");
    return nullptr;
  }
  PlyElementDesc& selected = reader->elements[reader->current];
  PlyOtherElement entry;
  entry.name = selected.name;
  entry.count = selected.count;
  // Collected instances keep every property in their extra blocks: the holder records
  // have room for nothing else.
  int index = -1;
  for (std::size_t i = 0; i < reader->elements.size(); ++i)
    if (reader->elements[i].name == entry.name) {
      index = static_cast<int>(i);
      break;
    }
  // With no property marked as stored, planFor gives each one target 2 once the layout call has
  // set up the extra block. Both steps must therefore come before the plan is fetched.
  std::fill(reader->elements[index].stored.begin(), reader->elements[index].stored.end(), 0);
  // Offset 0 because the record used below is just one pointer, which receives the address of the
  // extra block.
  entry.layout = ply_get_other_properties(reader, entry.name.c_str(), 0);
  entry.hasLayout = true;
  if (!positionBody(reader)) return nullptr;
  PlyReader::Body& b = *reader->body;
  long long left = reader->elements[reader->current].count - b.bodyInstance;
  entry.instances.reserve(static_cast<std::size_t>(left));
  const ElementPlan& plan = planFor(reader, reader->current);
  for (long long i = 0; i < left; ++i) {
    void* holder = nullptr;
    bool ok = readInstance(reader, reader->current, plan, reinterpret_cast<unsigned char*>(&holder));
    // Added before the result is tested, so that a block allocated by the failing read is released
    // together with the earlier ones.
    entry.instances.push_back(holder);
    if (!ok) {
      for (void* block : entry.instances) ply_release_other(entry.layout, block);
      return nullptr;
    }
    ++b.bodyInstance;
  }
  reader->otherElements.push_back(std::move(entry));
  return &reader->otherElements;
}

// PLY element library, third part: the fast paths for large bodies. A window of the body
// is cut into parts converted side by side (binary records of one size, binary lists kept
// in place, ASCII lines that need no allocation); anything else, and every failure, goes
// through the general reader, so results and messages are those of reading one instance
// after the other.
#include "formats/ply_io_parts.h"

#include "core/parallel.h"
#include "core/quoted_bytes.h"

namespace ply_internal {

bool gFastPaths = true;
std::size_t gWindowBytes = kDefaultWindowBytes;
long long gRecordsPerPart = kDefaultRecordsPerPart;
long long gBytesPerRead = kDefaultBytesPerRead;

namespace {
// Parts for a run of records: one per core, each at least gRecordsPerPart long.
int partsFor(long long records) { return rangeCount(records, gRecordsPerPart); }
}  // namespace

// Fast path: binary records of one size, converted straight from the buffer.
bool readFixedRecords(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* records,
                      std::size_t stride, long long count) {
  PlyReader::Body& b = *reader->body;
  const bool swap = (reader->format == kPlyBinaryBigEndian) != kHostBigEndian;
  const std::size_t size = static_cast<std::size_t>(plan.recordBytes);
  struct Step {
    int src, dst, ext, in;
    bool copy;
  };
  std::vector<Step> steps;
  int src = 0;
  for (const PropertyPlan& p : plan.properties) {
    if (p.target == 1) steps.push_back({src, p.offset, p.ext, p.in, p.ext == p.in});
    src += kTypeSizes[p.ext];
  }
  auto convert = [&](const unsigned char* in, long long first, long long n) {
    for (long long r = 0; r < n; ++r, in += size) {
      unsigned char* out = records + (first + r) * stride;
      for (const Step& s : steps) {
        if (s.copy) {
          int bytes = kTypeSizes[s.ext];
          if (bytes == 4 && !swap) {
            std::memcpy(out + s.dst, in + s.src, 4);
          } else if (bytes == 1) {
            out[s.dst] = in[s.src];
          } else if (!swap) {
            std::memcpy(out + s.dst, in + s.src, bytes == 2 ? 2 : 8);
          } else if (bytes == 4) {
            uint32_t v = loadRaw<uint32_t>(in + s.src, true);
            std::memcpy(out + s.dst, &v, 4);
          } else if (bytes == 2) {
            uint16_t v = loadRaw<uint16_t>(in + s.src, true);
            std::memcpy(out + s.dst, &v, 2);
          } else {
            uint64_t v = loadRaw<uint64_t>(in + s.src, true);
            std::memcpy(out + s.dst, &v, 8);
          }
        } else {
          storeItem(out + s.dst, s.in, binaryItem(in + s.src, s.ext, swap));
        }
      }
    }
  };
  long long done = 0;
  while (done < count) {
    if (gFastPaths && count - done >= 2 * gRecordsPerPart) b.fillWindow();
    if (!b.ensure(size))
      return fail(reader, "The file ends inside element '" + quotedBytes(reader->elements[index].name) + "'.");
    long long block = std::min<long long>(count - done, size ? static_cast<long long>(b.available() / size) : count);
    const unsigned char* in = b.buffer.data() + b.pos;
    const int parts = gFastPaths ? partsFor(block) : 1;
    if (parts <= 1) {
      convert(in, done, block);
    } else {
      forEachRangeIn(block, parts, [&](int, long long first, long long last) {
        convert(in + static_cast<std::size_t>(first) * size, done + first, last - first);
      });
    }
    b.pos += static_cast<std::size_t>(block) * size;
    done += block;
  }
  return true;
}

// Fast path: binary records made of one list kept in place (faces), read straight from
// the buffer; a record that is not whole in the buffer goes through the general reader.
bool readListRecords(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* records,
                     std::size_t stride, long long count) {
  PlyReader::Body& b = *reader->body;
  const bool swap = (reader->format == kPlyBinaryBigEndian) != kHostBigEndian;
  const PropertyPlan& p = plan.properties[0];
  const std::size_t countBytes = static_cast<std::size_t>(kTypeSizes[p.countExt]);
  const std::size_t itemBytes = static_cast<std::size_t>(kTypeSizes[p.ext]);
  const bool byteCount = p.countExt == kPlyUint8 && p.countIn == kPlyInt32;
  const bool copyItems = p.ext == p.in && (!swap || itemBytes == 1);
  // Length of the list at src when the record lies whole within avail bytes and its items
  // fit in place; -1 otherwise (the general reader then takes the record).
  auto wholeLength = [&](const unsigned char* src, std::size_t avail, Item* c) -> long long {
    if (avail < countBytes) return -1;
    long long n;
    if (byteCount) {
      n = src[0];
    } else {
      *c = binaryItem(src, p.countExt, swap);
      n = c->d >= 0 ? c->i : -1;
    }
    if (n < 0 || n > p.capacity || avail < countBytes + static_cast<std::size_t>(n) * itemBytes) return -1;
    return n;
  };
  auto convert = [&](unsigned char* rec, const unsigned char* src, long long n, const Item& c) {
    if (byteCount) {
      int32_t v = static_cast<int32_t>(n);
      std::memcpy(rec + p.countOffset, &v, 4);
    } else {
      storeItem(rec + p.countOffset, p.countIn, c);
    }
    const unsigned char* items = src + countBytes;
    if (copyItems) {
      const std::size_t bytes = static_cast<std::size_t>(n) * itemBytes;
      // Triangles and quads of int32 indices: copies of a size known here.
      if (bytes == 12) std::memcpy(rec + p.offset, items, 12);
      else if (bytes == 16) std::memcpy(rec + p.offset, items, 16);
      else std::memcpy(rec + p.offset, items, bytes);
    } else if (itemBytes == 4 && p.ext == p.in) {
      for (long long j = 0; j < n; ++j) {
        uint32_t v = loadRaw<uint32_t>(items + 4 * j, true);
        std::memcpy(rec + p.offset + 4 * j, &v, 4);
      }
    } else {
      const int inBytes = kTypeSizes[p.in];
      for (long long j = 0; j < n; ++j)
        storeItem(rec + p.offset + j * inBytes, p.in, binaryItem(items + j * itemBytes, p.ext, swap));
    }
  };
  std::vector<std::size_t> starts;
  long long r = 0;
  bool uniform = true;
  while (r < count) {
    if (gFastPaths && count - r >= 2 * gRecordsPerPart) {
      // Whole records of the window: their starts first, then their values side by side.
      b.fillWindow();
      const unsigned char* window = b.buffer.data() + b.pos;
      const std::size_t avail = b.available();
      Item c;
      // Most bodies hold lists of one length (all triangles, all quads): records of one
      // size are checked and converted side by side at once, up to the first that differs.
      const long long length = uniform ? wholeLength(window, avail, &c) : -1;
      if (length >= 0) {
        const std::size_t size = countBytes + static_cast<std::size_t>(length) * itemBytes;
        const long long whole = std::min<long long>(count - r, static_cast<long long>(avail / size));
        const int parts = partsFor(whole);
        std::vector<long long> firstOther(static_cast<std::size_t>(parts), -1);
        forEachRangeIn(whole, parts, [&](int k, long long first, long long last) {
          Item item;
          for (long long i = first; i < last; ++i) {
            const unsigned char* src = window + static_cast<std::size_t>(i) * size;
            if (wholeLength(src, size, &item) != length) {
              firstOther[k] = i;
              return;
            }
            convert(records + (r + i) * stride, src, length, item);
          }
        });
        long long same = whole;
        for (long long at : firstOther)
          if (at >= 0) {
            same = at;
            break;
          }
        b.pos += static_cast<std::size_t>(same) * size;
        r += same;
        // After a short run, the next window is walked record by record.
        uniform = same >= gRecordsPerPart;
        if (same > 0) continue;
      }
      uniform = true;
      starts.clear();
      std::size_t at = 0;
      for (long long n; r + static_cast<long long>(starts.size()) < count &&
                        (n = wholeLength(window + at, avail - at, &c)) >= 0;) {
        starts.push_back(at);
        at += countBytes + static_cast<std::size_t>(n) * itemBytes;
      }
      const long long found = static_cast<long long>(starts.size());
      if (found > 0) {
        starts.push_back(at);
        const int parts = partsFor(found);
        forEachRangeIn(found, parts, [&](int, long long first, long long last) {
          Item item;
          for (long long i = first; i < last; ++i) {
            const unsigned char* src = window + starts[i];
            long long n = wholeLength(src, starts[i + 1] - starts[i], &item);
            convert(records + (r + i) * stride, src, n, item);
          }
        });
        b.pos += at;
        r += found;
        continue;
      }
    }
    // One by one until the next record can take the fast way again.
    do {
      unsigned char* rec = records + r * stride;
      Item c;
      long long n = wholeLength(b.buffer.data() + b.pos, b.available(), &c);
      if (n >= 0) {
        convert(rec, b.buffer.data() + b.pos, n, c);
        b.pos += countBytes + static_cast<std::size_t>(n) * itemBytes;
      } else if (!readBinaryInstance(reader, index, plan, rec, nullptr)) {
        return false;
      }
      ++r;
      Item next;
      if (gFastPaths && r < count && wholeLength(b.buffer.data() + b.pos, b.available(), &next) >= 0) break;
    } while (r < count);
  }
  return true;
}

// True when lines of the plan can be parsed side by side: nothing is allocated for them.
bool parsesInPlace(const ElementPlan& plan) {
  if (plan.otherOffset >= 0) return false;
  for (const PropertyPlan& p : plan.properties)
    if (p.target == 1 && (p.kind == kPlyString || (p.kind == kPlyList && p.capacity == 0))) return false;
  return true;
}

// Fast path of ASCII bodies. The whole lines of a window are cut into parts at line
// starts; each part counts its lines, and then, knowing the record its first line fills,
// parses them into their records, all side by side (no table of line starts is built).
// A line the fast path cannot take (too long, not ended in the window, not parsed) goes
// through the general reader, which reports it as it always does; among failing lines
// the first in file order is the one reported.
bool readAsciiRecords(PlyReader* reader, int index, const ElementPlan& plan, unsigned char* records,
                      std::size_t stride, long long count) {
  PlyReader::Body& b = *reader->body;
  // A part holds at least as many bytes as gRecordsPerPart short lines ("3 0 1 2" and its
  // line end).
  const long long bytesPerPart = gRecordsPerPart * 8;
  std::vector<std::size_t> cut;
  std::vector<long long> firstLine, failedLine;
  std::vector<std::size_t> failedAt, endAt;
  long long done = 0;
  while (done < count) {
    if (count - done >= 2 * gRecordsPerPart) {
      b.fillWindow();
      const char* window = reinterpret_cast<const char*>(b.buffer.data() + b.pos);
      const void* lastEnd = b.available() ? memrchr(window, '\n', b.available()) : nullptr;
      if (lastEnd) {
        const std::size_t span = static_cast<std::size_t>(static_cast<const char*>(lastEnd) - window) + 1;
        const int parts = rangeCount(static_cast<long long>(span), bytesPerPart);
        // Part k takes the lines that start in [cut[k], cut[k + 1]).
        cut.assign(static_cast<std::size_t>(parts) + 1, span);
        cut[0] = 0;
        for (int k = 1; k < parts; ++k) {
          // The first line start at or after the even cut (the window ends with a line end).
          const std::size_t from = std::max<std::size_t>(cut[k - 1], span * static_cast<std::size_t>(k) / parts);
          const void* nl = from == 0 ? nullptr : std::memchr(window + from - 1, '\n', span - (from - 1));
          cut[k] = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - window) + 1 : from;
        }
        firstLine.assign(static_cast<std::size_t>(parts) + 1, 0);
        forEachRangeIn(parts, parts, [&](int k, long long, long long) {
          long long lines = 0;
          for (const char* p = window + cut[k], *end = window + cut[k + 1]; p < end; ++lines)
            p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))) + 1;
          firstLine[k + 1] = lines;
        });
        for (int k = 0; k < parts; ++k) firstLine[k + 1] += firstLine[k];
        // Lines of this element in the window; later ones belong to the next call.
        const long long wanted = std::min(count - done, firstLine[parts]);
        failedLine.assign(static_cast<std::size_t>(parts), -1);
        failedAt.assign(static_cast<std::size_t>(parts), 0);
        endAt.assign(static_cast<std::size_t>(parts), span);
        forEachRangeIn(parts, parts, [&](int k, long long, long long) {
          std::string why;
          long long line = firstLine[k];
          const char* end = window + cut[k + 1];
          for (const char* p = window + cut[k]; p < end && line < wanted; ++line) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            std::size_t length = static_cast<std::size_t>(nl - p);
            if (length > 0 && p[length - 1] == '\r') --length;
            if (length > kMaxLineChars ||
                !parseAsciiLine(reader, index, plan, std::string_view(p, length), records + (done + line) * stride,
                                nullptr, &why)) {
              failedLine[k] = line;
              failedAt[k] = static_cast<std::size_t>(p - window);
              return;
            }
            p = nl + 1;
            if (line + 1 == wanted) endAt[k] = static_cast<std::size_t>(p - window);
          }
        });
        long long failed = -1;
        std::size_t next = span;
        for (int k = 0; k < parts; ++k) {
          if (failedLine[k] >= 0) {
            failed = failedLine[k];
            next = failedAt[k];
            break;
          }
          if (firstLine[k + 1] >= wanted) {
            next = endAt[k];
            break;
          }
        }
        b.pos += next;
        done += failed >= 0 ? failed : wanted;
        // The failing line goes to the general reader below, which says what is wrong.
        if (failed < 0) continue;
      }
    }
    if (!readInstance(reader, index, plan, records + done * stride)) {
      b.bodyInstance += done;
      return false;
    }
    ++done;
  }
  b.bodyInstance += count;
  return true;
}

}  // namespace ply_internal

using namespace ply_internal;

void ply_set_fast_paths(bool enabled, std::size_t windowBytes, long long recordsPerPart, long long bytesPerRead) {
  gFastPaths = enabled;
  gWindowBytes = windowBytes > 0 ? windowBytes : kDefaultWindowBytes;
  gRecordsPerPart = recordsPerPart > 0 ? recordsPerPart : kDefaultRecordsPerPart;
  gBytesPerRead = bytesPerRead > 0 ? bytesPerRead : kDefaultBytesPerRead;
}


// Image headers read with bounded reads, for every format OpenCV decodes, and the memory
// its decoders hold at their peak (measured with the libraries this program runs on:
// libjpeg-turbo 2.1, libpng 1.6, libtiff 4.5, libwebp 1.2, OpenJPEG 2.5, OpenEXR 3.1).
#include "scanning/image_headers.h"

#include "core/saturating.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

// ---- Bytes ----------------------------------------------------------------------------------

// The file seen through a window of a few kilobytes, for the walks that go byte by byte or
// entry by entry: at(pos) is the byte at pos, or -1 past the end.
class ByteWindow {
 public:
  ByteWindow(const ImageByteSource& read, long long size) : read_(read), size_(size) {}
  long long size() const { return size_; }
  int at(long long pos) {
    if (pos < 0 || pos >= size_) return -1;
    if (pos < base_ || pos >= base_ + static_cast<long long>(have_)) {
      base_ = pos;
      have_ = read_(pos, buffer_.data(), buffer_.size());
      if (have_ == 0) return -1;
    }
    return buffer_[static_cast<std::size_t>(pos - base_)];
  }
  // The unsigned number of `bytes` bytes at pos, little or big endian; false past the end.
  bool number(long long pos, int bytes, bool little, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < bytes; ++i) {
      const int b = at(pos + (little ? bytes - 1 - i : i));
      if (b < 0) return false;
      value = value << 8 | static_cast<unsigned>(b);
    }
    return true;
  }
  bool matches(long long pos, const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (at(pos + static_cast<long long>(i)) != static_cast<unsigned char>(text[i])) return false;
    return true;
  }

 private:
  const ImageByteSource& read_;
  long long size_;
  std::array<unsigned char, 4096> buffer_{};
  long long base_ = -1;
  std::size_t have_ = 0;
};

std::uint64_t divUp(std::uint64_t a, std::uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0); }
bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool sizeHolds(const ImageHeader& h) { return h.width > 0 && h.height > 0 && h.channels > 0; }
std::optional<ImageHeader> held(const ImageHeader& h) { return sizeHolds(h) ? std::optional(h) : std::nullopt; }

ImageHeader headerOf(ImageFormat format, long long width, long long height, long long channels, int bytesPerSample) {
  ImageHeader h;
  h.format = format;
  h.width = width;
  h.height = height;
  h.channels = channels;
  h.bytesPerSample = bytesPerSample;
  // Unsigned integers up to 16 bits, floats above; a format that says otherwise sets it.
  h.depth = bytesPerSample >= 8 ? CV_64F : bytesPerSample >= 4 ? CV_32F : bytesPerSample >= 2 ? CV_16U : CV_8U;
  return h;
}

// ---- BMP ------------------------------------------------------------------------------------

// OpenCV takes any info header of 36 bytes or more (and the 12-byte core header), every
// compression; a palette decodes to grey when all its entries are grey.
std::optional<ImageHeader> bmpHeader(ByteWindow& f) {
  std::uint64_t infoSize = 0, w = 0, h = 0, bits = 0, compression = 0, used = 0;
  if (!f.number(14, 4, true, infoSize)) return std::nullopt;
  long long width, height, paletteAt = 14 + static_cast<long long>(infoSize), entryBytes = 4, entries;
  if (infoSize == 12) {
    if (!f.number(18, 2, true, w) || !f.number(20, 2, true, h) || !f.number(24, 2, true, bits)) return std::nullopt;
    width = static_cast<std::int16_t>(w);
    height = static_cast<std::int16_t>(h);
    entryBytes = 3;
    entries = 1LL << std::min<std::uint64_t>(bits, 8);
  } else if (infoSize >= 36 && infoSize < (1u << 31)) {
    if (!f.number(18, 4, true, w) || !f.number(22, 4, true, h) || !f.number(28, 2, true, bits) ||
        !f.number(30, 4, true, compression) || !f.number(46, 4, true, used))
      return std::nullopt;
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
    height = height < 0 ? -height : height;
    entries = used != 0 && used <= 256 ? static_cast<long long>(used) : 1LL << std::min<std::uint64_t>(bits, 8);
  } else {
    return std::nullopt;
  }
  long long channels = bits == 32 && compression == 3 ? 4 : 3;  // alpha only with bit fields
  if (bits <= 8) {
    // Grey only when every entry read is grey; an entry past the end counts as colour.
    bool grey = true;
    for (long long i = 0; i < entries && grey; ++i) {
      const long long at = paletteAt + i * entryBytes;
      const int b = f.at(at), g = f.at(at + 1), r = f.at(at + 2);
      grey = b >= 0 && b == g && g == r;
    }
    channels = grey ? 1 : 3;
  }
  return held(headerOf(ImageFormat::Bmp, width, height, channels, 1));
}

// ---- Radiance HDR ---------------------------------------------------------------------------

// The reader takes lines as fgets does with 128 bytes: up to a newline or 127 bytes.
std::string hdrLine(ByteWindow& f, long long& at) {
  std::string line;
  while (line.size() < 127) {
    const int c = f.at(at);
    if (c < 0) break;
    ++at;
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  return line.substr(0, std::min(line.size(), line.find('\0')));
}

// The reader's walk: the signature line, then lines up to the first blank one, of which one
// must be "FORMAT=32-bit_rle_rgbe" (others, before or after it, are passed over), then
// "-Y height +X width". The picture decodes as 32-bit float colour, into a picture of its
// own, then converted.
std::optional<ImageHeader> radianceHeader(ByteWindow& f) {
  long long at = 0;
  hdrLine(f, at);  // "#?RADIANCE" or "#?RGBE", and what follows it on the line's first 127 bytes
  bool format = false;
  for (;;) {
    if (at >= f.size()) return std::nullopt;
    const std::string line = hdrLine(f, at);
    if (line.empty() || line == "\n") {
      if (!format) return std::nullopt;
      break;
    }
    format = format || line == "FORMAT=32-bit_rle_rgbe\n";
  }
  const std::string size = hdrLine(f, at);
  long long values[2] = {0, 0};
  std::size_t i = 0;
  for (int k = 0; k < 2; ++k) {
    const char* word = k == 0 ? "-Y" : "+X";
    while (i < size.size() && isSpace(size[i])) ++i;
    if (size.compare(i, 2, word) != 0) return std::nullopt;
    i += 2;
    while (i < size.size() && isSpace(size[i])) ++i;
    if (i < size.size() && size[i] == '+') ++i;
    if (i >= size.size() || !isDigit(size[i])) return std::nullopt;
    for (; i < size.size() && isDigit(size[i]); ++i)
      values[k] = std::min(values[k] * 10 + (size[i] - '0'), 1LL << 40);
  }
  ImageHeader h = headerOf(ImageFormat::RadianceHdr, values[1], values[0], 3, 4);
  h.workingBytes = saturatingMultiply(saturatingMultiply(static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(h.height)), 12);
  h.keepsChannels = true;
  return held(h);
}

// ---- JPEG -----------------------------------------------------------------------------------

// An EXIF block (the APP1 segment's bytes after "Exif\0\0" at `tiff`) whose orientation
// turns the picture a quarter; a block that cannot be read counts as one that does.
bool exifTurns(ByteWindow& f, long long tiff, long long end) {
  const int order = f.at(tiff);
  const bool little = order == 'I';
  std::uint64_t directory = 0, count = 0;
  if ((order != 'I' && order != 'M') || !f.number(tiff + 4, 4, little, directory) ||
      !f.number(tiff + static_cast<long long>(directory), 2, little, count))
    return true;
  for (std::uint64_t i = 0; i < count; ++i) {
    const long long entry = tiff + static_cast<long long>(directory) + 2 + 12 * static_cast<long long>(i);
    std::uint64_t tag = 0, value = 0;
    if (entry + 12 > end || !f.number(entry, 2, little, tag)) return true;
    if (tag == 0x0112) return !f.number(entry + 8, 2, little, value) || (value >= 5 && value <= 8);
  }
  return false;
}

// libjpeg's walk: after the start marker, bytes up to a 0xFF are passed over, fill bytes
// and stuffed zeros too, up to the marker; segments are skipped by their length, to the end
// of the file if need be. The frame (one; a second is an error) gives the size and the
// sampling; a progressive frame, or a first scan that holds fewer components than the
// frame, makes libjpeg keep every coefficient of the picture: 128 bytes a block of each
// component, the blocks rounded up to whole sampling units.
std::optional<ImageHeader> jpegHeader(ByteWindow& f) {
  long long at = 2;
  bool frame = false, progressive = false, turns = false;
  std::uint64_t width = 0, height = 0;
  int components = 0;
  std::array<int, 4> hSample{}, vSample{};
  for (;;) {
    int c = f.at(at++);
    for (;;) {
      while (c >= 0 && c != 0xFF) c = f.at(at++);
      while (c == 0xFF) c = f.at(at++);
      if (c != 0) break;
      c = f.at(at++);
    }
    if (c < 0) return std::nullopt;
    const int marker = c;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    if (marker == 0xD8 || marker == 0xD9) return std::nullopt;  // a second start, or the end before any scan
    std::uint64_t length = 0;
    if (!f.number(at, 2, false, length) || length < 2) return std::nullopt;
    const long long segment = at;
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA) {
      std::uint64_t n = 0;
      if (frame || !f.number(at + 3, 2, false, height) || !f.number(at + 5, 2, false, width) ||
          !f.number(at + 7, 1, false, n) || n == 0 || n > 4 || length != 8 + 3 * n)
        return std::nullopt;
      frame = true;
      progressive = marker == 0xC2 || marker == 0xCA;
      components = static_cast<int>(n);
      for (int i = 0; i < components; ++i) {
        const int sampling = f.at(at + 9 + 3 * i);
        hSample[i] = sampling >> 4;
        vSample[i] = sampling & 15;
        if (hSample[i] < 1 || hSample[i] > 4 || vSample[i] < 1 || vSample[i] > 4) return std::nullopt;
      }
    } else if (marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC) {
      return std::nullopt;  // a frame libjpeg does not decode
    } else if (marker == 0xDA) {
      std::uint64_t inScan = 0;
      if (!frame || !f.number(at + 2, 1, false, inScan)) return std::nullopt;
      if (static_cast<int>(inScan) < components) progressive = true;  // one scan a component: buffered the same
      break;
    } else if (marker == 0xE1 && length >= 16 && f.matches(at + 2, "Exif\0\0", 6)) {
      turns = turns || exifTurns(f, at + 8, at + static_cast<long long>(length));
    }
    at = segment + static_cast<long long>(length);
  }
  ImageHeader h = headerOf(ImageFormat::Jpeg, static_cast<long long>(width), static_cast<long long>(height),
                           components >= 3 ? 3 : 1, 1);
  h.mayTurn = turns;
  if (progressive) {
    const int hMax = *std::max_element(hSample.begin(), hSample.begin() + components);
    const int vMax = *std::max_element(vSample.begin(), vSample.begin() + components);
    for (int i = 0; i < components; ++i) {
      const std::uint64_t across =
          divUp(divUp(width * static_cast<unsigned>(hSample[i]), 8u * static_cast<unsigned>(hMax)),
                static_cast<unsigned>(hSample[i])) *
          static_cast<unsigned>(hSample[i]);
      const std::uint64_t down =
          divUp(divUp(height * static_cast<unsigned>(vSample[i]), 8u * static_cast<unsigned>(vMax)),
                static_cast<unsigned>(vSample[i])) *
          static_cast<unsigned>(vSample[i]);
      h.workingBytes = saturatingAdd(h.workingBytes, saturatingMultiply(across * down, 128));
    }
  }
  return held(h);
}

// ---- WebP -----------------------------------------------------------------------------------

// The frame of a VP8 (lossy) key frame, a VP8L (lossless) header, or a VP8X canvas, at `at`;
// libwebp reads them with or without the RIFF container. Lossless decoding keeps the whole
// picture as 32-bit pixels (fewer when a palette packs them); lossy decoding with alpha
// keeps the alpha plane twice.
std::optional<ImageHeader> webpHeader(ByteWindow& f) {
  long long at = 0;
  if (f.matches(0, "RIFF", 4)) {
    if (!f.matches(8, "WEBP", 4)) return std::nullopt;
    at = 12;
  }
  std::uint64_t w = 0, h = 0, bits = 0, flags = 0, packing = 1;
  bool lossless = false, alpha = false;
  if (f.matches(at, "VP8X", 4)) {
    if (!f.number(at + 8, 1, true, flags) || !f.number(at + 12, 3, true, w) || !f.number(at + 15, 3, true, h))
      return std::nullopt;
    ++w;
    ++h;
    alpha = (flags & 0x10) != 0;
    // The picture's own chunk tells lossy from lossless; an animation, or no picture
    // found, counts as lossless (the larger).
    lossless = true;
    std::uint64_t chunk = 0;
    for (long long c = at + 18; !(flags & 0x02) && f.number(c + 4, 4, true, chunk);
         c += 8 + static_cast<long long>(chunk + (chunk & 1))) {
      if (f.matches(c, "VP8 ", 4)) {
        lossless = false;
        break;
      }
      if (f.matches(c, "VP8L", 4)) break;
    }
  } else {
    if (f.matches(at, "VP8 ", 4) || f.matches(at, "VP8L", 4)) {
      lossless = f.at(at + 3) == 'L';
      at += 8;
    } else {
      lossless = f.at(at) == 0x2F;
    }
    if (lossless) {
      if (f.at(at) != 0x2F || !f.number(at + 1, 4, true, bits)) return std::nullopt;
      w = (bits & 0x3FFF) + 1;
      h = ((bits >> 14) & 0x3FFF) + 1;
      alpha = (bits >> 28) & 1;
      // A first transform that indexes at most 16 colours packs 2, 4 or 8 pixels into
      // each of the pixels the decoder keeps (the bits come lowest first).
      std::uint64_t next = 0;
      if (f.number(at + 5, 2, true, next) && (next & 7) == 7) {
        const std::uint64_t colours = (next >> 3 & 0xFF) + 1;
        packing = colours <= 2 ? 8 : colours <= 4 ? 4 : colours <= 16 ? 2 : 1;
      }
    } else {
      if (!f.matches(at + 3, "\x9d\x01\x2a", 3) || !f.number(at + 6, 2, true, w) || !f.number(at + 8, 2, true, h))
        return std::nullopt;
      w &= 0x3FFF;
      h &= 0x3FFF;
    }
  }
  ImageHeader header =
      headerOf(ImageFormat::WebP, static_cast<long long>(w), static_cast<long long>(h), alpha ? 4 : 3, 1);
  header.workingBytes = lossless ? saturatingMultiply(divUp(w, packing) * h, 4) : alpha ? saturatingMultiply(w * h, 2) : 0;
  header.convertsWhole = true;
  return held(header);
}

// ---- Sun raster, PBM/PGM/PPM, PFM, PAM -------------------------------------------------------

std::optional<ImageHeader> sunRasterHeader(ByteWindow& f) {
  std::uint64_t w = 0, h = 0, depth = 0, mapLength = 0;
  if (!f.number(4, 4, false, w) || !f.number(8, 4, false, h) || !f.number(12, 4, false, depth) ||
      !f.number(28, 4, false, mapLength))
    return std::nullopt;
  return held(headerOf(ImageFormat::SunRaster, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                       depth > 8 || mapLength > 0 ? 3 : 1, 1));
}

// OpenCV's number of a PNM header: '#' comments to the line's end and white space before
// it, anything else an error; at most INT_MAX.
std::optional<long long> pnmNumber(ByteWindow& f, long long& at) {
  int c = f.at(at++);
  while (!isDigit(c)) {
    if (c == '#') {
      do c = f.at(at++);
      while (c >= 0 && c != '\n' && c != '\r');
      c = f.at(at++);
    } else if (c >= 0 && isSpace(c)) {
      while (c >= 0 && isSpace(c)) c = f.at(at++);
    } else {
      return std::nullopt;
    }
  }
  long long value = 0;
  for (; isDigit(c); c = f.at(at++)) {
    value = value * 10 + (c - '0');
    if (value > 0x7FFFFFFF) return std::nullopt;
  }
  --at;
  return value;
}

std::optional<ImageHeader> pnmHeader(ByteWindow& f) {
  const int kind = f.at(1);
  const bool bitmap = kind == '1' || kind == '4';
  long long at = 2;
  const std::optional<long long> width = pnmNumber(f, at), height = pnmNumber(f, at);
  const std::optional<long long> largest = bitmap ? std::optional<long long>(1) : pnmNumber(f, at);
  if (!width || !height || !largest) return std::nullopt;
  return held(
      headerOf(ImageFormat::Pnm, *width, *height, kind == '3' || kind == '6' ? 3 : 1, *largest > 255 ? 2 : 1));
}

// "PF" (colour) or "Pf" (grey), then width, height and scale, each a word after white
// space. The picture is read whole as 32-bit float, then converted into the result.
std::optional<ImageHeader> pfmHeader(ByteWindow& f) {
  long long at = 2, values[2] = {0, 0};
  for (long long& value : values) {
    while (isSpace(f.at(at))) ++at;
    if (f.at(at) == '+') ++at;
    if (!isDigit(f.at(at))) return std::nullopt;
    for (; isDigit(f.at(at)); ++at) {
      value = value * 10 + (f.at(at) - '0');
      if (value > 0x7FFFFFFF) return std::nullopt;
    }
  }
  ImageHeader h = headerOf(ImageFormat::Pfm, values[0], values[1], f.at(1) == 'F' ? 3 : 1, 4);
  h.keepsChannels = true;
  h.workingBytes = saturatingMultiply(saturatingMultiply(static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(h.height)),
                         static_cast<std::uint64_t>(h.channels) * 4);
  return held(h);
}

// "P7", then lines "WIDTH n", "HEIGHT n", "DEPTH n", "MAXVAL n" in any order up to
// "ENDHDR"; a name given twice counts with its larger value.
std::optional<ImageHeader> pamHeader(ByteWindow& f) {
  long long at = 3, width = 0, height = 0, depth = 0, largest = 0;
  for (;;) {
    std::string name;
    while (isSpace(f.at(at))) ++at;
    if (f.at(at) < 0) return std::nullopt;
    if (f.at(at) == '#') {
      while (f.at(at) >= 0 && f.at(at) != '\n') ++at;
      continue;
    }
    for (int c = f.at(at); c > 0 && !isSpace(c) && name.size() < 16; c = f.at(++at)) name += static_cast<char>(c);
    if (name == "ENDHDR") break;
    while (f.at(at) == ' ' || f.at(at) == '\t') ++at;
    long long value = 0;
    for (; isDigit(f.at(at)); ++at) value = std::min(value * 10 + (f.at(at) - '0'), 1LL << 40);
    while (f.at(at) >= 0 && f.at(at) != '\n') ++at;
    if (name == "WIDTH")
      width = std::max(width, value);
    else if (name == "HEIGHT")
      height = std::max(height, value);
    else if (name == "DEPTH")
      depth = std::max(depth, value);
    else if (name == "MAXVAL")
      largest = std::max(largest, value);
  }
  return held(headerOf(ImageFormat::Pam, width, height, depth, largest > 255 ? 2 : 1));
}

// ---- TIFF -----------------------------------------------------------------------------------

// The first directory of a classic TIFF or a BigTIFF, every entry of it (libtiff reads all
// of them, in any order). A tag given twice counts with its larger value.
std::optional<ImageHeader> tiffHeader(ByteWindow& f) {
  const bool little = f.at(0) == 'I';
  std::uint64_t version = 0, directory = 0, entries = 0;
  if (!f.number(2, 2, little, version)) return std::nullopt;
  const bool big = version == 43;
  const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, fieldBytes = big ? 8 : 4;
  if (!f.number(big ? 8 : 4, big ? 8 : 4, little, directory) || directory >= static_cast<std::uint64_t>(f.size()) ||
      !f.number(static_cast<long long>(directory), countBytes, little, entries) || entries > 65535)
    return std::nullopt;
  std::uint64_t width = 0, height = 0, bits = 0, samples = 0, photometric = 0, rowsPerStrip = 0, tileWidth = 0,
                tileHeight = 0, compression = 1, planar = 1, sampleFormat = 1;
  bool hasBits = false, hasSamples = false;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const long long entry = static_cast<long long>(directory) + countBytes + entryBytes * static_cast<long long>(i);
    std::uint64_t tag = 0, type = 0, count = 0;
    if (!f.number(entry, 2, little, tag) || !f.number(entry + 2, 2, little, type) ||
        !f.number(entry + 4, big ? 8 : 4, little, count))
      return std::nullopt;
    if (!(tag >= 256 && tag <= 259) && tag != 262 && tag != 277 && tag != 278 && tag != 284 && tag != 322 &&
        tag != 323 && tag != 339)
      continue;
    const int valueBytes = type == 1 || type == 6     ? 1
                           : type == 3 || type == 8   ? 2
                           : type == 4 || type == 9   ? 4
                           : type == 16 || type == 17 ? 8
                                                      : 0;
    if (valueBytes == 0) return std::nullopt;
    // A value sits in the entry when the list fits its field, else at the offset the field
    // holds. Of a per-sample list (bits) every value is read, the largest counts.
    const long long field = entry + (big ? 12 : 8);
    std::uint64_t where = static_cast<std::uint64_t>(field);
    if (count * static_cast<std::uint64_t>(valueBytes) > static_cast<std::uint64_t>(fieldBytes) &&
        !f.number(field, fieldBytes, little, where))
      return std::nullopt;
    const std::uint64_t read = tag == 258 ? std::min<std::uint64_t>(count, 65535) : std::min<std::uint64_t>(count, 1);
    std::uint64_t value = 0;
    for (std::uint64_t k = 0; k < read; ++k) {
      std::uint64_t v = 0;
      if (!f.number(static_cast<long long>(where + k * static_cast<std::uint64_t>(valueBytes)), valueBytes, little,
                    v))
        return std::nullopt;
      value = std::max(value, v);
    }
    switch (tag) {
      case 256: width = std::max(width, value); break;
      case 257: height = std::max(height, value); break;
      case 258: bits = std::max(bits, value), hasBits = true; break;
      case 259: compression = value; break;
      case 284: planar = value; break;
      case 262: photometric = std::max(photometric, value); break;
      case 277: samples = std::max(samples, value), hasSamples = true; break;
      case 278: rowsPerStrip = std::max(rowsPerStrip, value); break;
      case 322: tileWidth = std::max(tileWidth, value); break;
      case 323: tileHeight = std::max(tileHeight, value); break;
      case 339: sampleFormat = value; break;
    }
  }
  if (!hasBits) bits = 1;
  if (!hasSamples) samples = 1;
  // Palette and colour pictures decode to colour; LogLuv to 32-bit float colour.
  const bool logLuv = photometric == 32844 || photometric == 32845;
  const std::uint64_t channels = logLuv ? 3 : std::max<std::uint64_t>(samples, photometric > 1 ? 3 : 1);
  const int depth = logLuv || bits > 16 ? (bits > 32 ? 8 : 4) : bits > 8 ? 2 : 1;
  ImageHeader h = headerOf(ImageFormat::Tiff, static_cast<long long>(std::min<std::uint64_t>(width, 1ULL << 40)),
                           static_cast<long long>(std::min<std::uint64_t>(height, 1ULL << 40)),
                           static_cast<long long>(channels), depth);
  // OpenCV's depth: signed integers of 8, 16 and 32 bits (the sample format 2), floats of
  // 32 and 64 (LogLuv's too).
  const bool signedSamples = sampleFormat == 2 && !logLuv;
  if (signedSamples && bits == 8) h.depth = CV_8S;
  if (signedSamples && bits == 16) h.depth = CV_16S;
  if (signedSamples && bits > 16 && bits <= 32) h.depth = CV_32S;
  const bool tiled = tileWidth > 0 && tileHeight > 0;
  h.tileWidth = tiled ? static_cast<long long>(std::min<std::uint64_t>(tileWidth, 1ULL << 40)) : h.width;
  h.tileHeight = static_cast<long long>(std::min<std::uint64_t>(tiled               ? tileHeight
                                                                : rowsPerStrip == 0 ? height
                                                                                    : rowsPerStrip,
                                                                static_cast<std::uint64_t>(h.height)));
  h.storedBytesPerPixel = static_cast<long long>(std::min<std::uint64_t>(divUp(saturatingMultiply(samples, bits), 8), 1ULL << 20));
  if (compression == 1) {
    const std::uint64_t sampleBits = saturatingMultiply(planar == 2 ? 1 : samples, bits);
    // libtiff cuts one uncompressed strip of interleaved samples into strips of about 8 KB
    // as it reads the directory; other uncompressed strips and tiles it reads whole as stored.
    const std::uint64_t scanline = divUp(saturatingMultiply(static_cast<std::uint64_t>(h.width), sampleBits), 8);
    if (!tiled && planar != 2 && h.tileHeight >= h.height && scanline > 0)
      h.tileHeight = std::min(h.height, static_cast<long long>(std::max<std::uint64_t>(1, 8192 / scanline)));
    h.rawStripBytes = static_cast<long long>(std::min<std::uint64_t>(
        divUp(saturatingMultiply(saturatingMultiply(static_cast<std::uint64_t>(h.tileWidth), static_cast<std::uint64_t>(h.tileHeight)),
                    sampleBits),
              8),
        1ULL << 50));
  }
  return held(h);
}

// ---- PNG ------------------------------------------------------------------------------------

// IHDR, then the chunks up to the first IDAT: a transparency chunk gives a colour or
// palette picture its alpha channel; an EXIF chunk may turn it.
std::optional<ImageHeader> pngHeader(ByteWindow& f) {
  std::uint64_t width = 0, height = 0, bits = 0, colour = 0;
  if (!f.matches(12, "IHDR", 4) || !f.number(16, 4, false, width) || !f.number(20, 4, false, height) ||
      !f.number(24, 1, false, bits) || !f.number(25, 1, false, colour))
    return std::nullopt;
  bool transparency = false, exif = false;
  std::uint64_t length = 0;
  for (long long at = 33; f.number(at, 4, false, length) && length < (1u << 31);
       at += 12 + static_cast<long long>(length)) {
    if (f.matches(at + 4, "IDAT", 4)) break;
    transparency = transparency || f.matches(at + 4, "tRNS", 4);
    exif = exif || f.matches(at + 4, "eXIf", 4);
  }
  long long channels;
  switch (colour) {
    case 0: channels = 1; break;
    case 2:
    case 3: channels = transparency ? 4 : 3; break;
    case 4:
    case 6: channels = 4; break;
    default: return std::nullopt;
  }
  ImageHeader h = headerOf(ImageFormat::Png, static_cast<long long>(width), static_cast<long long>(height), channels,
                           bits > 8 ? 2 : 1);
  h.mayTurn = exif;
  h.workingBytes = saturatingMultiply(height, sizeof(void*));  // a pointer a row
  return held(h);
}

// ---- JPEG 2000 ------------------------------------------------------------------------------

// The codestream's SIZ marker: the canvas, the tile grid and each component's sampling and
// precision. OpenJPEG keeps every sample as a 32-bit number, a tile's samples beside the
// picture's when there are several tiles, and, read with the header, a few kilobytes for
// each tile and each component of each tile.
std::optional<ImageHeader> jpeg2000Header(ByteWindow& f) {
  long long at = 0;
  if (f.at(0) == 0) {  // the JP2 file: boxes up to the codestream's
    std::uint64_t length = 0;
    for (;;) {
      if (!f.number(at, 4, false, length)) return std::nullopt;
      if (f.matches(at + 4, "jp2c", 4)) break;
      if (length == 1 && !f.number(at + 8, 8, false, length)) return std::nullopt;
      if (length < 8 || length > static_cast<std::uint64_t>(f.size())) return std::nullopt;
      at += static_cast<long long>(length);
    }
    at += length == 1 ? 16 : 8;
  }
  std::uint64_t v[8] = {}, components = 0;
  if (!f.matches(at, "\xff\x4f\xff\x51", 4)) return std::nullopt;
  for (int i = 0; i < 8; ++i)
    if (!f.number(at + 8 + 4 * i, 4, false, v[i])) return std::nullopt;
  if (!f.number(at + 40, 2, false, components) || components == 0) return std::nullopt;
  const std::uint64_t xs = v[0], ys = v[1], x0 = v[2], y0 = v[3], tw = v[4], th = v[5], tx0 = v[6], ty0 = v[7];
  if (xs <= x0 || ys <= y0 || tw == 0 || th == 0 || tx0 > x0 || ty0 > y0) return std::nullopt;
  const std::uint64_t tiles = saturatingMultiply(divUp(xs - tx0, tw), divUp(ys - ty0, th));
  std::uint64_t samples = 0, tileSamples = 0;
  int depth = 1;
  for (std::uint64_t c = 0; c < components; ++c) {
    std::uint64_t precision = 0, dx = 0, dy = 0;
    const long long p = at + 42 + 3 * static_cast<long long>(c);
    if (!f.number(p, 1, false, precision) || !f.number(p + 1, 1, false, dx) || !f.number(p + 2, 1, false, dy) ||
        dx == 0 || dy == 0)
      return std::nullopt;
    if ((precision & 0x7F) + 1 > 8) depth = 2;
    samples = saturatingAdd(samples, saturatingMultiply(divUp(xs, dx) - divUp(x0, dx), divUp(ys, dy) - divUp(y0, dy)));
    tileSamples = saturatingAdd(tileSamples, saturatingMultiply(divUp(std::min(tw, xs - x0), dx), divUp(std::min(th, ys - y0), dy)));
  }
  ImageHeader h = headerOf(ImageFormat::Jpeg2000, static_cast<long long>(xs - x0), static_cast<long long>(ys - y0),
                           static_cast<long long>(components), depth);
  h.workingBytes = saturatingAdd(saturatingMultiply(samples, 4), saturatingMultiply(tiles, 5120 + 1280 * components));
  if (tiles > 1) h.workingBytes = saturatingAdd(h.workingBytes, saturatingMultiply(tileSamples, 4));
  h.convertsWhole = true;
  return held(h);
}

// ---- OpenEXR --------------------------------------------------------------------------------

// The attributes of the first part: dataWindow (the picture), channels (R, G, B or Y
// decode to 32-bit float colour or grey), tiles and compression, which size the decoder's
// line or tile buffers; and of every part the table of chunk offsets the library reads.
std::optional<ImageHeader> exrHeader(ByteWindow& f) {
  std::uint64_t flags = 0;
  if (!f.number(4, 4, true, flags)) return std::nullopt;
  const bool multipart = (flags & 0x1000) != 0;
  long long at = 8;
  ImageHeader result;
  std::uint64_t offsetTables = 0;
  for (int part = 0;; ++part) {
    if (part > 0 && (!multipart || f.at(at) == 0)) break;
    std::int64_t box[4] = {0, 0, -1, -1};
    bool colour = false, grey = false, tiled = (flags & 0x200) != 0;
    std::uint64_t tileX = 0, tileY = 0, compression = 0, pixelBytes = 0;
    for (;;) {
      std::string name, type;
      for (int c = f.at(at++); c != 0; c = f.at(at++)) {
        if (c < 0 || name.size() > 255) return std::nullopt;
        name += static_cast<char>(c);
      }
      if (name.empty()) break;
      for (int c = f.at(at++); c != 0; c = f.at(at++)) {
        if (c < 0 || type.size() > 255) return std::nullopt;
        type += static_cast<char>(c);
      }
      std::uint64_t size = 0;
      if (!f.number(at, 4, true, size) || size > static_cast<std::uint64_t>(f.size())) return std::nullopt;
      const long long value = at + 4;
      if (name == "dataWindow" && type == "box2i") {
        for (int i = 0; i < 4; ++i) {
          std::uint64_t v = 0;
          if (!f.number(value + 4 * i, 4, true, v)) return std::nullopt;
          box[i] = static_cast<std::int32_t>(v);
        }
      } else if (name == "channels" && type == "chlist") {
        for (long long c = value; c < value + static_cast<long long>(size) && f.at(c) > 0;) {
          std::string channel;
          for (int b = f.at(c++); b > 0; b = f.at(c++)) channel += static_cast<char>(b);
          std::uint64_t pixelType = 0;
          if (!f.number(c, 4, true, pixelType)) return std::nullopt;
          pixelBytes += pixelType == 1 ? 2 : 4;
          colour = colour || channel == "R" || channel == "G" || channel == "B";
          grey = grey || channel == "Y";
          c += 16;
        }
      } else if (name == "tiles" && type == "tiledesc") {
        if (!f.number(value, 4, true, tileX) || !f.number(value + 4, 4, true, tileY)) return std::nullopt;
        tiled = true;
      } else if (name == "compression") {
        if (!f.number(value, 1, true, compression)) return std::nullopt;
      } else if (name == "type" && f.matches(value, "tiledimage", 10)) {
        tiled = true;
      }
      at = value + static_cast<long long>(size);
    }
    const std::int64_t width = box[2] - box[0] + 1, height = box[3] - box[1] + 1;
    if (width <= 0 || height <= 0) return std::nullopt;
    static const int kLinesPerChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    const std::uint64_t lines =
        tiled ? std::max<std::uint64_t>(tileY, 1)
              : static_cast<std::uint64_t>(kLinesPerChunk[std::min<std::uint64_t>(compression, 9)]);
    const std::uint64_t chunks =
        tiled ? saturatingMultiply(divUp(static_cast<std::uint64_t>(width), std::max<std::uint64_t>(tileX, 1)),
                      divUp(static_cast<std::uint64_t>(height), lines))
              : divUp(static_cast<std::uint64_t>(height), lines);
    // Mipmapped tiles add a third more offsets at most; ripmapped ones up to three times.
    offsetTables = saturatingAdd(offsetTables, saturatingMultiply(chunks, tiled ? 32 : 8));
    if (part == 0) {
      if (!colour && !grey) return std::nullopt;
      result = headerOf(ImageFormat::OpenExr, width, height, colour ? 3 : 1, 4);
      // The lines of one chunk (a row of tiles) as stored, and the decompressor's copy.
      const std::uint64_t lineBytes = saturatingMultiply(static_cast<std::uint64_t>(width), pixelBytes);
      result.workingBytes =
          saturatingMultiply(saturatingMultiply(lineBytes, std::min<std::uint64_t>(lines, static_cast<std::uint64_t>(height))), 2);
    }
    if (!multipart) break;
  }
  result.workingBytes = saturatingAdd(result.workingBytes, offsetTables);
  return held(result);
}

}  // namespace

const char* imageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::RadianceHdr: return "Radiance HDR";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::SunRaster: return "Sun raster";
    case ImageFormat::Pnm: return "PBM/PGM/PPM";
    case ImageFormat::Pfm: return "PFM";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Dicom: return "DICOM";
    case ImageFormat::Jpeg2000: return "JPEG 2000";
    case ImageFormat::OpenExr: return "OpenEXR";
    case ImageFormat::Pam: return "PAM";
    case ImageFormat::None: break;
  }
  return "unknown";
}

ImageFormat imageFormatOf(const ImageByteSource& read, long long size) {
  // OpenCV compares the first 132 bytes, padded with spaces when the file is shorter.
  std::array<unsigned char, 132> b;
  b.fill(' ');
  if (size <= 0) return ImageFormat::None;
  read(0, b.data(), static_cast<std::size_t>(std::min<long long>(size, static_cast<long long>(b.size()))));
  auto starts = [&b](const char* text, std::size_t n) { return std::memcmp(b.data(), text, n) == 0; };
  const bool space2 = isSpace(b[2]);
  if (starts("BM", 2)) return ImageFormat::Bmp;
  if (starts("#?RGBE", 6) || starts("#?RADIANCE", 10)) return ImageFormat::RadianceHdr;
  if (starts("\xff\xd8\xff", 3)) return ImageFormat::Jpeg;
  // libwebp takes a RIFF WEBP file, a bare VP8X chunk, a lossless header or a lossy key frame.
  const bool riff = starts("RIFF", 4) && std::memcmp(b.data() + 8, "WEBP", 4) == 0;
  if (riff || starts("VP8X", 4) || starts("VP8 ", 4) || starts("VP8L", 4) || b[0] == 0x2F ||
      (std::memcmp(b.data() + 3, "\x9d\x01\x2a", 3) == 0 && (b[0] & 1) == 0))
    return ImageFormat::WebP;
  if (starts("\x59\xa6\x6a\x95", 4)) return ImageFormat::SunRaster;
  if (b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && space2) return ImageFormat::Pnm;
  if (b[0] == 'P' && (b[1] == 'F' || b[1] == 'f')) return ImageFormat::Pfm;
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return ImageFormat::Tiff;
  if (starts("\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
  if (std::memcmp(b.data() + 128, "DICM", 4) == 0) return ImageFormat::Dicom;
  if (starts("\0\0\0\x0cjP  \r\n\x87\n", 12) || starts("\xff\x4f\xff\x51", 4)) return ImageFormat::Jpeg2000;
  if (starts("\x76\x2f\x31\x01", 4)) return ImageFormat::OpenExr;
  if (b[0] == 'P' && b[1] == '7' && space2) return ImageFormat::Pam;
  return ImageFormat::None;
}

std::optional<ImageHeader> readImageHeader(const ImageByteSource& read, long long size) {
  ByteWindow f(read, size);
  std::optional<ImageHeader> h;
  switch (imageFormatOf(read, size)) {
    case ImageFormat::Bmp: h = bmpHeader(f); break;
    case ImageFormat::RadianceHdr: h = radianceHeader(f); break;
    case ImageFormat::Jpeg: h = jpegHeader(f); break;
    case ImageFormat::WebP: h = webpHeader(f); break;
    case ImageFormat::SunRaster: h = sunRasterHeader(f); break;
    case ImageFormat::Pnm: h = pnmHeader(f); break;
    case ImageFormat::Pfm: h = pfmHeader(f); break;
    case ImageFormat::Tiff: h = tiffHeader(f); break;
    case ImageFormat::Png: h = pngHeader(f); break;
    case ImageFormat::Jpeg2000: h = jpeg2000Header(f); break;
    case ImageFormat::OpenExr: h = exrHeader(f); break;
    case ImageFormat::Pam: h = pamHeader(f); break;
    case ImageFormat::Dicom:  // read by GDCM through a file of its own: no size read here
    case ImageFormat::None: break;
  }
  return h;
}

DecodedPixels decodedPixels(const ImageHeader& header, int flags) {
  const bool unchanged = flags < 0;
  const long long native = std::max<long long>(header.channels, 1);
  DecodedPixels pixels;
  pixels.channels = unchanged || header.keepsChannels                                             ? native
                    : (flags & cv::IMREAD_COLOR) || ((flags & cv::IMREAD_ANYCOLOR) && native > 1) ? 3
                                                                                                  : 1;
  pixels.decodersDepth = unchanged || (flags & cv::IMREAD_ANYDEPTH);
  pixels.bytesPerSample = pixels.decodersDepth ? header.bytesPerSample : 1;
  pixels.depth = pixels.decodersDepth ? header.depth : CV_8U;
  return pixels;
}

namespace {
std::string samplesWords(long long channels, const std::string& sample) {
  return std::to_string(channels) + (channels == 1 ? " channel of " : " channels of ") + sample + " samples";
}
}  // namespace

std::string pixelTypeWords(long long channels, int bitsPerSample) {
  return samplesWords(channels, std::to_string(bitsPerSample) + "-bit");
}

std::string sampleWords(int depth) {
  static const char* const kSamples[] = {"8-bit",          "signed 8-bit", "16-bit",       "signed 16-bit",
                                         "32-bit integer", "32-bit float", "64-bit float", "16-bit float"};
  return kSamples[CV_MAT_DEPTH(depth)];
}

std::string pixelTypeWords(int type) { return samplesWords(CV_MAT_CN(type), sampleWords(CV_MAT_DEPTH(type))); }

std::uint64_t decodedImageBytes(const ImageHeader& header, int flags) {
  const bool unchanged = flags < 0;
  const auto native = static_cast<std::uint64_t>(std::max<long long>(header.channels, 1));
  const DecodedPixels decoded = decodedPixels(header, flags);
  const auto channels = static_cast<std::uint64_t>(decoded.channels);
  const auto depth = static_cast<std::uint64_t>(static_cast<unsigned>(decoded.bytesPerSample));
  const std::uint64_t pixels = saturatingMultiply(static_cast<std::uint64_t>(std::max(header.width, 0LL)),
                                     static_cast<std::uint64_t>(std::max(header.height, 0LL)));
  const std::uint64_t result = saturatingMultiply(pixels, saturatingMultiply(channels, depth));
  std::uint64_t bytes = saturatingAdd(result, header.workingBytes);
  if (header.convertsWhole && (channels != native || depth != static_cast<unsigned>(header.bytesPerSample)))
    bytes = saturatingAdd(bytes, saturatingMultiply(pixels, saturatingMultiply(native, static_cast<unsigned>(header.bytesPerSample))));
  if (header.format == ImageFormat::Pfm) {
    // Read whole as float, then converted: the larger of that picture and the result,
    // beside a second float picture.
    bytes = saturatingAdd(std::max(result, header.workingBytes), header.workingBytes);
  }
  if (header.format == ImageFormat::Tiff) {
    // One strip or tile at a time: as RGBA when the result has 8-bit samples, else as
    // stored. The tile's buffer is kept to the end; the strip as stored (and its raw copy)
    // only while it decodes, when the result holds all but the last strip's pixels (it is
    // written only after each strip).
    const std::uint64_t tile =
        saturatingMultiply(static_cast<std::uint64_t>(header.tileWidth), static_cast<std::uint64_t>(header.tileHeight));
    const std::uint64_t pass = saturatingAdd(saturatingMultiply(tile, static_cast<std::uint64_t>(header.storedBytesPerPixel)),
                                    static_cast<std::uint64_t>(std::max(header.rawStripBytes, 0LL)));
    if (depth == 1) {
      const std::uint64_t tiles =
          saturatingMultiply(divUp(static_cast<std::uint64_t>(std::max(header.width, 0LL)),
                      static_cast<std::uint64_t>(std::max(header.tileWidth, 1LL))),
                divUp(static_cast<std::uint64_t>(std::max(header.height, 0LL)),
                      static_cast<std::uint64_t>(std::max(header.tileHeight, 1LL))));
      const std::uint64_t lastTile = tiles == 0 ? 0 : divUp(result, tiles);
      bytes = saturatingAdd(bytes, saturatingAdd(saturatingMultiply(tile, 4), pass > lastTile ? pass - lastTile : 0));
    } else {
      bytes = saturatingAdd(bytes, pass);
    }
  }
  if (header.mayTurn && header.width != header.height && !unchanged && !(flags & cv::IMREAD_IGNORE_ORIENTATION))
    bytes = saturatingAdd(bytes, result);
  return bytes;
}

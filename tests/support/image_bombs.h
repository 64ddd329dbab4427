// Small pictures that decode big, made in the test: a PNG of zeros of any size (its data
// stay small), and two whose decoders take far more memory than their headers say: a TIFF
// of 64 x 64 pixels kept in one tile of 16384 x 16384 (OpenCV's decoder takes a buffer of
// the whole tile, 1 GB, however small the picture), and an 82-byte JPEG 2000 codestream of
// 4000 x 4000 with precincts of 2 x 2 (OpenJPEG keeps a record of each of its four million
// precincts, 2 GB).
#pragma once

#include "tests/support/zero_png.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

namespace bombs {
inline std::string little16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
inline std::string little32(std::uint32_t v) { return little16(v & 0xFFFF) + little16(v >> 16); }
inline std::string big16(unsigned v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
inline std::string big32(std::uint32_t v) { return big16(v >> 16) + big16(v & 0xFFFF); }
}  // namespace bombs

// A little-endian TIFF of width x height RGB pixels in one Deflate tile of tile x tile,
// whose data are a few kilobytes of zeros (the tile is cut short).
inline std::string oneTileTiff(std::uint32_t width = 64, std::uint32_t height = 64, std::uint32_t tile = 16384) {
  using namespace bombs;
  std::vector<unsigned char> zeros(4096), packed(compressBound(zeros.size()));
  uLongf packedSize = packed.size();
  compress2(packed.data(), &packedSize, zeros.data(), zeros.size(), 9);
  constexpr unsigned kEntries = 12;
  const std::uint32_t bitsAt = 8 + 2 + 12 * kEntries + 4, dataAt = bitsAt + 6;
  auto entry = [](unsigned tag, unsigned type, std::uint32_t count, const std::string& value) {
    std::string v = value;
    v.resize(4, '\0');
    return little16(tag) + little16(type) + little32(count) + v;
  };
  std::string file = std::string("II*\0", 4) + little32(8) + little16(kEntries);
  file += entry(256, 4, 1, little32(width)) + entry(257, 4, 1, little32(height)) + entry(258, 3, 3, little32(bitsAt)) +
          entry(259, 3, 1, little16(8)) + entry(262, 3, 1, little16(2)) + entry(277, 3, 1, little16(3)) +
          entry(284, 3, 1, little16(1)) + entry(322, 4, 1, little32(tile)) + entry(323, 4, 1, little32(tile)) +
          entry(324, 4, 1, little32(dataAt)) + entry(325, 4, 1, little32(static_cast<std::uint32_t>(packedSize))) +
          entry(339, 3, 1, little16(1));
  file += little32(0) + little16(8) + little16(8) + little16(8);
  return file + std::string(reinterpret_cast<const char*>(packed.data()), packedSize);
}

// A JPEG 2000 codestream of size x size grey 8-bit samples, no wavelet levels, precincts of
// 2 x 2, and one tile part with no data.
inline std::string precinctsJpeg2000(std::uint32_t size = 4000) {
  using namespace bombs;
  auto segment = [](const char* marker, const std::string& body) {
    return std::string(marker, 2) + big16(static_cast<unsigned>(body.size() + 2)) + body;
  };
  const std::string siz = big16(0) + big32(size) + big32(size) + big32(0) + big32(0) + big32(size) + big32(size) +
                          big32(0) + big32(0) + big16(1) + std::string("\x07\x01\x01", 3);
  // Precincts given, layer-resolution order, one layer, no colour transform; no wavelet
  // levels, code-blocks of 16 x 16, the reversible transform, precincts of 2^1 x 2^1.
  const std::string cod = std::string("\x01\x00\x00\x01\x00", 5) + std::string("\x00\x02\x02\x00\x01\x11", 6);
  const std::string qcd("\x40\x40", 2);
  const std::string sot = big16(0) + big32(0) + std::string("\x00\x01", 2);
  return std::string("\xff\x4f", 2) + segment("\xff\x51", siz) + segment("\xff\x52", cod) +
         segment("\xff\x5c", qcd) + segment("\xff\x90", sot) + std::string("\xff\x93\xff\xd9", 4);
}

}  // namespace testsupport

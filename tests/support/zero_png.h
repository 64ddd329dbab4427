// Large pictures as small files for the tests: a PNG of zeros made without holding its
// pixels. The programs that include this link zlib.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A PNG of width x height pixels, all zero, of the given bit depth and colour type, made
// without holding its pixels: every byte of the filtered rows is zero, so the image data
// is one deflate block of 1 MB of zeros repeated (after a full flush a block refers to
// nothing before it), the rest, and the Adler-32 of that many zeros.
inline std::string zeroPng(unsigned width, unsigned height, int bitDepth, int colourType, int channels) {
  auto big32 = [](std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    big32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    big32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
  };
  auto rawDeflate = [](std::size_t zeros, int flush) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> in(zeros, 0), out(zeros / 500 + 1024);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    const std::string bytes(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    deflateEnd(&z);
    return bytes;
  };
  const std::uint64_t rowBytes = 1 + std::uint64_t(width) * static_cast<unsigned>(channels) * (bitDepth / 8);
  const std::uint64_t total = rowBytes * height;
  constexpr std::size_t kBlock = 1 << 20;
  const std::string block = rawDeflate(kBlock, Z_FULL_FLUSH);
  std::string data = "\x78\x01";
  for (std::uint64_t i = 0; i < total / kBlock; ++i) data += block;
  data += rawDeflate(static_cast<std::size_t>(total % kBlock), Z_FINISH);
  big32(data, static_cast<std::uint32_t>((total % 65521) << 16 | 1));
  std::string header;
  big32(header, width);
  big32(header, height);
  header += static_cast<char>(bitDepth);
  header += static_cast<char>(colourType);
  header += std::string(3, '\0');
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", data);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace testsupport

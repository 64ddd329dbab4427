// Image headers read with bounded reads, the memory asked before decoding, and the decode
// of the bytes of the file that was opened.
#include "scanning/image_reads.h"
#include "platform/shown_bytes.h"

#include "core/alloc_errors.h"
#include "core/file_refusals.h"
#include "platform/file_reads.h"
#include "platform/memory_limits.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Bytes of the file read in one piece; false when the file holds fewer.
template <std::size_t N>
bool readAt(const ImageByteSource& read, long long offset, std::array<unsigned char, N>& out, std::size_t bytes = N) {
  return bytes <= N && read(offset, out.data(), bytes) == bytes;
}

unsigned big16(const unsigned char* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
unsigned long big32(const unsigned char* p) { return static_cast<unsigned long>(big16(p)) << 16 | big16(p + 2); }
unsigned little16(const unsigned char* p) { return static_cast<unsigned>(p[1]) << 8 | p[0]; }
unsigned long little32(const unsigned char* p) { return static_cast<unsigned long>(little16(p + 2)) << 16 | little16(p); }

bool sizeHolds(const ImageHeader& h) { return h.width > 0 && h.height > 0 && h.channels > 0; }

std::optional<ImageHeader> pngHeader(const ImageByteSource& read) {
  // Signature, then the IHDR chunk: length, type, width, height, bit depth, colour type.
  std::array<unsigned char, 26> b{};
  if (!readAt(read, 0, b) || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  ImageHeader h;
  h.width = static_cast<long long>(big32(b.data() + 16));
  h.height = static_cast<long long>(big32(b.data() + 20));
  h.bytesPerSample = b[24] > 8 ? 2 : 1;
  switch (b[25]) {
    case 0: h.channels = 1; break;
    case 2: h.channels = 3; break;
    case 3: h.channels = 4; break;  // a palette decodes to colour, with alpha when it has one
    case 4: h.channels = 2; break;
    case 6: h.channels = 4; break;
    default: return std::nullopt;
  }
  return sizeHolds(h) ? std::optional(h) : std::nullopt;
}

std::optional<ImageHeader> jpegHeader(const ImageByteSource& read, long long size) {
  // Segments follow the start marker, each with its length, up to a frame header (SOFn).
  long long at = 2;
  for (int segments = 0; segments < 4096 && at + 4 <= size; ++segments) {
    std::array<unsigned char, 10> b{};
    if (!readAt(read, at, b, 4) || b[0] != 0xFF) return std::nullopt;
    const unsigned marker = b[1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    const unsigned length = big16(b.data() + 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (!readAt(read, at, b, 10)) return std::nullopt;
      ImageHeader h;
      h.bytesPerSample = b[4] > 8 ? 2 : 1;
      h.height = big16(b.data() + 5);
      h.width = big16(b.data() + 7);
      h.channels = b[9] >= 3 ? 3 : 1;
      return sizeHolds(h) ? std::optional(h) : std::nullopt;
    }
    if (marker == 0xD9 || marker == 0xDA || length < 2) return std::nullopt;  // no frame before the data
    at += 2 + static_cast<long long>(length);
  }
  return std::nullopt;
}

std::optional<ImageHeader> bmpHeader(const ImageByteSource& read) {
  std::array<unsigned char, 30> b{};
  if (!readAt(read, 0, b)) return std::nullopt;
  const unsigned long infoSize = little32(b.data() + 14);
  ImageHeader h;
  unsigned bits;
  if (infoSize == 12) {  // the old core header: 16-bit sizes
    h.width = little16(b.data() + 18);
    h.height = little16(b.data() + 20);
    bits = little16(b.data() + 24);
  } else if (infoSize >= 40) {
    const auto height = static_cast<std::int32_t>(little32(b.data() + 22));
    h.width = static_cast<std::int32_t>(little32(b.data() + 18));
    h.height = height < 0 ? -static_cast<long long>(height) : height;
    bits = little16(b.data() + 28);
  } else {
    return std::nullopt;
  }
  h.channels = bits == 32 ? 4 : 3;
  return sizeHolds(h) ? std::optional(h) : std::nullopt;
}

std::optional<ImageHeader> tiffHeader(const ImageByteSource& read, long long size) {
  std::array<unsigned char, 8> b{};
  if (!readAt(read, 0, b)) return std::nullopt;
  const bool little = b[0] == 'I';
  auto u16 = [little](const unsigned char* p) { return little ? little16(p) : big16(p); };
  auto u32 = [little](const unsigned char* p) { return little ? little32(p) : big32(p); };
  const long long directory = static_cast<long long>(u32(b.data() + 4));
  std::array<unsigned char, 2> countBytes{};
  if (directory < 8 || directory >= size || !readAt(read, directory, countBytes)) return std::nullopt;
  const unsigned entries = std::min(u16(countBytes.data()), 1024u);
  ImageHeader h;
  h.channels = 1;
  for (unsigned i = 0; i < entries; ++i) {
    std::array<unsigned char, 12> e{};
    if (!readAt(read, directory + 2 + 12LL * i, e)) return std::nullopt;
    const unsigned tag = u16(e.data()), type = u16(e.data() + 2);
    const unsigned long count = u32(e.data() + 4);
    // A value of type SHORT sits in the first two bytes of the value field, a LONG in four;
    // a list longer than the field lies at the offset the field gives (the first value
    // of a sample list stands for all: OpenCV's decoder takes one depth for them).
    std::array<unsigned char, 4> first{};
    std::copy(e.begin() + 8, e.end(), first.begin());
    const std::size_t width = type == 3 ? 2 : 4;
    if (count * width > 4 && !readAt(read, static_cast<long long>(u32(e.data() + 8)), first, width))
      return std::nullopt;
    const unsigned long value = type == 3 ? u16(first.data()) : u32(first.data());
    if (tag == 256) h.width = static_cast<long long>(value);
    else if (tag == 257) h.height = static_cast<long long>(value);
    else if (tag == 258) h.bytesPerSample = value > 16 ? 4 : value > 8 ? 2 : 1;
    else if (tag == 277) h.channels = static_cast<int>(std::clamp(value, 1ul, 4ul));
  }
  return sizeHolds(h) ? std::optional(h) : std::nullopt;
}

// PBM, PGM and PPM: "P1".."P6", then width, height and (but for PBM) the largest value,
// in text with '#' comments.
std::optional<ImageHeader> pnmHeader(const ImageByteSource& read, long long size) {
  std::array<unsigned char, 1024> b{};
  const std::size_t n = read(0, b.data(), static_cast<std::size_t>(std::min<long long>(size, 1024)));
  const char kind = static_cast<char>(b[1]);
  const bool bitmap = kind == '1' || kind == '4';
  std::size_t at = 2;
  long long values[3] = {0, 0, 1};
  for (int k = 0; k < (bitmap ? 2 : 3); ++k) {
    for (;;) {
      while (at < n && std::strchr(" \t\r\n\v\f", b[at]) && b[at]) ++at;
      if (at < n && b[at] == '#') {
        while (at < n && b[at] != '\n') ++at;
        continue;
      }
      break;
    }
    if (at >= n || b[at] < '0' || b[at] > '9') return std::nullopt;
    long long v = 0;
    for (; at < n && b[at] >= '0' && b[at] <= '9'; ++at) v = std::min(v * 10 + (b[at] - '0'), 1LL << 40);
    values[k] = v;
  }
  ImageHeader h;
  h.width = values[0];
  h.height = values[1];
  h.channels = kind == '3' || kind == '6' ? 3 : 1;
  h.bytesPerSample = values[2] > 255 ? 2 : 1;
  return sizeHolds(h) ? std::optional(h) : std::nullopt;
}

std::optional<ImageHeader> sunRasterHeader(const ImageByteSource& read) {
  std::array<unsigned char, 16> b{};
  if (!readAt(read, 0, b)) return std::nullopt;
  ImageHeader h;
  h.width = static_cast<long long>(big32(b.data() + 4));
  h.height = static_cast<long long>(big32(b.data() + 8));
  h.channels = big32(b.data() + 12) == 32 ? 4 : 3;
  return sizeHolds(h) ? std::optional(h) : std::nullopt;
}

}  // namespace

std::optional<ImageHeader> readImageHeader(const ImageByteSource& read, long long size) {
  std::array<unsigned char, 8> magic{};
  if (size < 8 || !readAt(read, 0, magic)) return std::nullopt;
  const unsigned char* m = magic.data();
  if (std::memcmp(m, "\x89PNG\r\n\x1a\n", 8) == 0) return pngHeader(read);
  if (m[0] == 0xFF && m[1] == 0xD8) return jpegHeader(read, size);
  if (m[0] == 'B' && m[1] == 'M') return bmpHeader(read);
  if ((m[0] == 'I' && m[1] == 'I' && m[2] == 42 && m[3] == 0) || (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && m[3] == 42))
    return tiffHeader(read, size);
  if (m[0] == 'P' && m[1] >= '1' && m[1] <= '6') return pnmHeader(read, size);
  if (big32(m) == 0x59A66A95ul) return sunRasterHeader(read);
  return std::nullopt;
}

std::uint64_t decodedImageBytes(const ImageHeader& header, int flags) {
  const bool unchanged = flags < 0;
  const int channels = unchanged                       ? std::max(header.channels == 2 ? 4 : header.channels, 1)
                       : (flags & cv::IMREAD_ANYCOLOR) ? (header.channels >= 3 ? 3 : 1)
                       : (flags & cv::IMREAD_COLOR)    ? 3
                                                       : 1;
  const int depth = unchanged || (flags & cv::IMREAD_ANYDEPTH) ? header.bytesPerSample : 1;
  const auto pixels = static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
  const std::uint64_t decoded = pixels * static_cast<std::uint64_t>(channels * depth);
  const std::uint64_t stored = pixels * static_cast<std::uint64_t>(std::max(header.channels, 1) * header.bytesPerSample);
  return decoded + (stored != decoded ? stored : 0);
}

cv::Mat readImageFile(const std::string& path, int flags, std::string* refusal) {
  if (refusal) refusal->clear();
  const platform::ReadableFile file = platform::openForReading(path);
  if (!file) {
    if (refusal) *refusal = unopenedFileRefusal(file).message;
    return cv::Mat();
  }
  const ImageByteSource source = [&file](long long offset, void* dst, std::size_t bytes) {
    const long long left = file.size() - offset;
    if (offset < 0 || left <= 0) return std::size_t{0};
    return platform::readDescriptorAt(file.descriptor(), offset, dst,
                                      static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(bytes))));
  };
  if (const std::optional<ImageHeader> header = readImageHeader(source, file.size())) {
    const std::uint64_t bytes = decodedImageBytes(*header, flags) + static_cast<std::uint64_t>(file.size());
    if (bytes >= SIZE_MAX / 2 || !platform::roomForRequest(static_cast<std::size_t>(bytes))) {
      if (refusal)
        *refusal = std::string(kAllocErrorText) + "\nThe image is " + std::to_string(header->width) + " x " +
                   std::to_string(header->height) + " pixels of " + std::to_string(header->channels) +
                   " channel(s); decoding it takes " + platform::shownSize(bytes) +
                   ", more than the memory left holds; the model shown is kept.";
      return cv::Mat();
    }
  }
  std::vector<unsigned char> bytes;
  try {
    if (!platform::roomForRequest(static_cast<std::size_t>(file.size()))) throw std::bad_alloc();
    bytes.resize(static_cast<std::size_t>(file.size()));
  } catch (const std::exception&) {
    if (refusal) *refusal = fileDoesNotFit(static_cast<std::uint64_t>(file.size())).message;
    return cv::Mat();
  }
  if (source(0, bytes.data(), bytes.size()) != bytes.size()) return cv::Mat();
  try {
    return bytes.empty() ? cv::Mat() : cv::imdecode(bytes, flags);
  } catch (const cv::Exception&) {
    return cv::Mat();
  } catch (const std::bad_alloc&) {
    if (refusal) *refusal = std::string(kAllocErrorText) + "\nThe image does not fit in the memory left; the model shown is kept.";
    return cv::Mat();
  }
}

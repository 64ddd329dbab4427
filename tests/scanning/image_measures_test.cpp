// The header measure against what the decoder really holds: each picture is decoded as the
// picture reader's child decodes it, in a child process set up as an import child is (freed memory given back at
// once, ordinary pages), whose rise of the resident peak is the decode's real cost; the
// measure (decodedImageBytes and the file's bytes, as readImageFile asks them) must cover
// it without refusing more than a fifth over. And the Radiance headers OpenCV reads are read.
#include "platform/platform.h"
#include "scanning/image_headers.h"
#include "scanning/image_reads.h"
#include "tests/support/child_limits.h"
#include "tests/support/resident_peak.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A classic TIFF of 8-bit samples, a pattern that deflates well, in strips of `rowsPerStrip`
// rows, the samples interleaved or stored apart (planar), deflated or stored as they are.
std::string patternTiff(unsigned width, unsigned height, unsigned samples, unsigned rowsPerStrip, bool planar,
                        bool deflate) {
  std::vector<std::string> strips;
  const unsigned planes = planar ? samples : 1, perPixel = planar ? 1 : samples;
  for (unsigned plane = 0; plane < planes; ++plane)
    for (unsigned row = 0; row < height; row += rowsPerStrip) {
      std::vector<unsigned char> raw(std::size_t(std::min(rowsPerStrip, height - row)) * width * perPixel);
      for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(i * 7 + row + plane * 50);
      if (deflate) {
        uLongf n = compressBound(raw.size());
        std::vector<unsigned char> packed(n);
        compress2(packed.data(), &n, raw.data(), raw.size(), 1);
        strips.emplace_back(reinterpret_cast<char*>(packed.data()), n);
      } else {
        strips.emplace_back(reinterpret_cast<char*>(raw.data()), raw.size());
      }
    }
  std::string data;
  std::vector<std::uint32_t> offsets, counts;
  for (const std::string& s : strips) {
    offsets.push_back(static_cast<std::uint32_t>(8 + data.size()));
    counts.push_back(static_cast<std::uint32_t>(s.size()));
    data += s;
    if (data.size() & 1) data += '\0';
  }
  const std::uint32_t arraysAt = static_cast<std::uint32_t>(8 + data.size());
  std::string arrays;
  for (std::uint32_t o : offsets) arrays += le32(o);
  const std::uint32_t countsAt = arraysAt + static_cast<std::uint32_t>(arrays.size());
  for (std::uint32_t c : counts) arrays += le32(c);
  const std::uint32_t bitsAt = arraysAt + static_cast<std::uint32_t>(arrays.size());
  for (unsigned i = 0; i < samples; ++i) arrays += le16(8);
  if (arrays.size() & 1) arrays += '\0';
  const auto entry = [](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    return le16(tag) + le16(type) + le32(count) + le32(value);
  };
  const std::uint32_t n = static_cast<std::uint32_t>(strips.size());
  std::string entries = entry(256, 4, 1, width) + entry(257, 4, 1, height) +
                        (samples <= 2 ? entry(258, 3, samples, samples == 2 ? 8 | 8 << 16 : 8)
                                      : entry(258, 3, samples, bitsAt)) +
                        entry(259, 3, 1, deflate ? 8 : 1) + entry(262, 3, 1, samples >= 3 ? 2 : 1) +
                        (n == 1 ? entry(273, 4, 1, offsets[0]) : entry(273, 4, n, arraysAt)) +
                        entry(277, 3, 1, samples) + entry(278, 4, 1, rowsPerStrip) +
                        (n == 1 ? entry(279, 4, 1, counts[0]) : entry(279, 4, n, countsAt)) +
                        entry(284, 3, 1, planar ? 2 : 1);
  unsigned count = 10;
  if (samples == 4) entries += entry(338, 3, 1, 2), ++count;
  return std::string("II*\0", 4) + le32(arraysAt + static_cast<std::uint32_t>(arrays.size())) + data + arrays +
         le16(count) + entries + le32(0);
}

// A JPEG of noise whose EXIF block gives the orientation.
std::string turnedJpeg(int width, int height, int orientation) {
  cv::Mat picture(height, width, CV_8UC3);
  cv::randu(picture, 0, 255);
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, 90}));
  const std::string jpeg(bytes.begin(), bytes.end());
  const std::string tiff = std::string("II*\0", 4) + le32(8) + le16(1) + le16(0x0112) + le16(3) + le32(1) +
                           le16(static_cast<unsigned>(orientation)) + le16(0) + le32(0);
  const std::string app = std::string("Exif\0\0", 6) + tiff;
  const unsigned length = static_cast<unsigned>(app.size() + 2);
  return jpeg.substr(0, 2) + "\xff\xe1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + app +
         jpeg.substr(2);
}

std::uint64_t measureOf(const std::string& path, int flags) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const ImageByteSource source = [&bytes](long long offset, void* dst, std::size_t n) -> std::size_t {
    if (offset < 0 || offset >= static_cast<long long>(bytes.size())) return 0;
    const std::size_t count = std::min(n, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(dst, bytes.data() + offset, count);
    return count;
  };
  const std::optional<ImageHeader> header = readImageHeader(source, static_cast<long long>(bytes.size()));
  return header ? decodedImageBytes(*header, flags) + bytes.size() : 0;
}

// The rise of the resident peak while the file's bytes are decoded, in a child process
// that gives freed memory back as the import child does; -1 when the picture did not decode.
// Only the decode counts: what the child does before it, as the reader child does before
// its decode (OpenCV held to one thread, which in a child of a process whose worker
// threads have not started sets up its thread pool: some 8 MB), and the decoder's first
// run in this process (`warmUp`, a small picture of the same kind: its code paged in, its
// tables made) come before the peak starts again.
long long decodePeakBytes(const std::string& path, const std::vector<unsigned char>& warmUp, int flags) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return -2;
  const pid_t pid = ::fork();
  if (pid == 0) {
    testsupport::limitProcessorTime(60);
    platform::useOrdinaryPages();
    platform::keepFreedMemoryBriefly();
    // The picture reader's set-up, done once when it starts, not for each picture: OpenCV's
    // loops on the one thread, and the decoder's first run on a small picture of the kind.
    cv::setNumThreads(0);
    const bool warm = !cv::imdecode(warmUp, flags).empty();
    std::ifstream file(path, std::ios::binary);
    const bool reset = testsupport::resetResidentPeak();
    const long before = testsupport::statusKb("VmRSS:");
    // The reader's decode: the file's bytes in memory, decoded on one thread.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const cv::Mat picture = cv::imdecode(bytes, flags);
    const long long rise = !reset || !warm      ? -3
                           : picture.empty() ? -1
                                             : (testsupport::statusKb("VmHWM:") - before) * 1024LL;
    const ssize_t written = ::write(pipeEnds[1], &rise, sizeof rise);
    ::_exit(written == sizeof rise ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  long long rise = -2;
  if (::read(pipeEnds[0], &rise, sizeof rise) != sizeof rise) rise = -2;
  ::close(pipeEnds[0]);
  testsupport::waitForChild(pid);
  return rise;
}

class ImageMeasureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::tempDir();
    // The codecs' first use sets up what every later decode shares: done here, in the
    // parent, so no child counts it.
    for (const char* extension : {".tif", ".jpg", ".png"}) {
      std::vector<unsigned char> bytes;
      cv::imencode(extension, cv::Mat(64, 64, CV_8UC3, cv::Scalar(1, 2, 3)), bytes);
      cv::imdecode(bytes, cv::IMREAD_COLOR);
    }
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

// Each row: a picture whose measure was once well over its decode (a one-strip Deflate
// TIFF, planes stored apart, an uncompressed strip libtiff cuts up as it reads, a square
// JPEG that EXIF turns), and its neighbours that keep the measure honest where it holds.
TEST_F(ImageMeasureTest, TheMeasureCoversTheDecodeWithinAFifth) {
  constexpr unsigned kSide = 3072, kWarmUpSide = 64;
  // The decoders' own buffers of a picture this size beyond what the small one left made
  // (libjpeg's rows, libtiff's strip tables): up to 1.1 MB. They are left to the reserve
  // every request keeps beside it; a missing copy of a plane (9 MB) is not.
  constexpr double kLibraryBuffers = 4 << 20;
  using Make = std::function<std::string(unsigned side)>;
  const auto tiff = [](unsigned samples, unsigned rowsPerStrip, bool planar, bool deflate) -> Make {
    return [=](unsigned side) {
      return patternTiff(side, side, samples, rowsPerStrip ? std::min(rowsPerStrip, side) : side, planar, deflate);
    };
  };
  const auto jpeg = [](unsigned heightPart) -> Make {
    return [=](unsigned side) { return turnedJpeg(side, side / heightPart, 6); };
  };
  struct Case {
    const char* name;
    Make make;  // the picture of a side
    int flags;
  } cases[] = {
      {"one Deflate strip, colour", tiff(3, 0, false, true), cv::IMREAD_UNCHANGED},
      {"one Deflate strip, colour, read grey", tiff(3, 0, false, true), cv::IMREAD_GRAYSCALE},
      {"one Deflate strip, grey, read colour", tiff(1, 0, false, true), cv::IMREAD_COLOR},
      {"one Deflate strip, with alpha", tiff(4, 0, false, true), cv::IMREAD_UNCHANGED},
      {"two Deflate strips", tiff(3, kSide / 2, false, true), cv::IMREAD_UNCHANGED},
      {"strips of 64 rows", tiff(3, 64, false, true), cv::IMREAD_UNCHANGED},
      {"planes apart, one Deflate strip each", tiff(3, 0, true, true), cv::IMREAD_UNCHANGED},
      {"planes apart, uncompressed", tiff(3, 0, true, false), cv::IMREAD_COLOR},
      {"one uncompressed strip", tiff(3, 0, false, false), cv::IMREAD_UNCHANGED},
      {"a square JPEG turned by EXIF", jpeg(1), cv::IMREAD_COLOR},
      {"a wide JPEG turned by EXIF", jpeg(2), cv::IMREAD_COLOR},
  };
  for (const Case& c : cases) {
    const std::string path = write("picture", c.make(kSide));
    const std::string small = c.make(kWarmUpSide);
    const std::uint64_t measure = measureOf(path, c.flags);
    const long long peak = decodePeakBytes(path, std::vector<unsigned char>(small.begin(), small.end()), c.flags);
    ASSERT_GT(peak, 0) << c.name << ": not decoded (" << peak << ")";
    EXPECT_GE(static_cast<double>(measure) + kLibraryBuffers, static_cast<double>(peak))
        << c.name << ": the measure is below the decode";
    EXPECT_LE(static_cast<double>(measure), 1.2 * peak) << c.name << ": the measure refuses what fits";
    std::printf("%-40s measure %6.1f MB, decode %6.1f MB (%.2fx)\n", c.name, measure / 1048576.0, peak / 1048576.0,
                static_cast<double>(measure) / peak);
  }
}

// OpenCV's Radiance reader takes lines of up to 127 bytes (a longer one counts as several),
// passes over every line but FORMAT up to the first blank one, then reads the size. The
// header reader must read what it reads and refuse what it refuses.
TEST_F(ImageMeasureTest, RadianceHeadersAreReadAsTheDecoderReadsThem) {
  const std::string format = "FORMAT=32-bit_rle_rgbe\n", size = "\n-Y 64 +X 48\n";
  struct Case {
    const char* name;
    std::string header;
    bool reads;
  } cases[] = {
      {"plain", "#?RADIANCE\n" + format + size, true},
      {"a long comment before FORMAT", "#?RADIANCE\n#" + std::string(300, 'c') + "\n" + format + size, true},
      {"a long line after FORMAT", "#?RADIANCE\n" + format + "SOFTWARE=" + std::string(300, 's') + "\n" + size, true},
      {"EXPOSURE after FORMAT", "#?RGBE\n" + format + "EXPOSURE=1.0\n" + size, true},
      {"a long signature line", "#?RADIANCE" + std::string(300, 'r') + "\n" + format + size, true},
      {"a line of 126 bytes after FORMAT", "#?RADIANCE\n" + format + std::string(126, 'x') + "\n" + size, true},
      // 127 bytes and its line break: the break alone is read as a blank line.
      {"a line of 127 bytes before FORMAT", "#?RADIANCE\n" + std::string(127, 'x') + "\n" + format + size, false},
      {"a line of 127 bytes after FORMAT", "#?RADIANCE\n" + format + std::string(127, 'x') + "\n" + size, false},
      {"no FORMAT", "#?RADIANCE\nGAMMA=1\n" + size, false},
  };
  const std::string pixels(64 * 48 * 4, '\x80');
  for (const Case& c : cases) {
    const std::string path = write("picture.hdr", c.header + pixels);
    std::vector<unsigned char> bytes(c.header.begin(), c.header.end());
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(!decoded.empty(), c.reads) << c.name << ": OpenCV reads it otherwise";
    std::string refusal;
    const cv::Mat read = readImageFile(path, cv::IMREAD_UNCHANGED, &refusal);
    EXPECT_EQ(!read.empty(), c.reads) << c.name << ": " << refusal;
    if (c.reads) {
      EXPECT_TRUE(refusal.empty()) << c.name << ": " << refusal;
      EXPECT_EQ(read.cols, 48) << c.name;
      EXPECT_EQ(read.rows, 64) << c.name;
    }
  }
}

}  // namespace

// Image files read through their headers: width, height, channels and depth of each format
// the header reader knows, damaged headers, and images whose decoding does not fit in the
// memory refused before the decoder runs.
#include "core/alloc_errors.h"
#include "core/mesh_model.h"
#include "formats/import_commands.h"
#include "scanning/image_reads.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/resource.h>

namespace {

ImageByteSource sourceOf(const std::vector<unsigned char>& bytes) {
  return [&bytes](long long offset, void* dst, std::size_t n) -> std::size_t {
    if (offset < 0 || offset >= static_cast<long long>(bytes.size())) return 0;
    const std::size_t count = std::min(n, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(dst, bytes.data() + offset, count);
    return count;
  };
}

std::optional<ImageHeader> headerOf(const std::vector<unsigned char>& bytes) {
  return readImageHeader(sourceOf(bytes), static_cast<long long>(bytes.size()));
}

TEST(ImageHeaderTest, SizeChannelsAndDepthOfEachFormat) {
  struct Case {
    const char* extension;
    int type;
    int channels;        // as the header states them
    int bytesPerSample;
  } cases[] = {
      {".png", CV_8UC1, 1, 1},  {".png", CV_8UC3, 3, 1},  {".png", CV_8UC4, 4, 1}, {".png", CV_16UC3, 3, 2},
      {".png", CV_16UC4, 4, 2}, {".jpg", CV_8UC1, 1, 1},  {".jpg", CV_8UC3, 3, 1}, {".bmp", CV_8UC3, 3, 1},
      {".bmp", CV_8UC4, 4, 1},  {".tiff", CV_8UC1, 1, 1}, {".tiff", CV_8UC3, 3, 1}, {".tiff", CV_16UC1, 1, 2},
      {".ppm", CV_8UC3, 3, 1},  {".pgm", CV_8UC1, 1, 1},  {".pgm", CV_16UC1, 1, 2}, {".pbm", CV_8UC1, 1, 1},
      {".ras", CV_8UC3, 3, 1},
  };
  for (const Case& c : cases) {
    const cv::Mat image(23, 37, c.type, cv::Scalar::all(9));
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(c.extension, image, bytes)) << c.extension;
    const std::optional<ImageHeader> header = headerOf(bytes);
    const std::string what = std::string(c.extension) + " of type " + std::to_string(c.type);
    ASSERT_TRUE(header.has_value()) << what;
    EXPECT_EQ(header->width, 37) << what;
    EXPECT_EQ(header->height, 23) << what;
    EXPECT_EQ(header->channels, c.channels) << what;
    EXPECT_EQ(header->bytesPerSample, c.bytesPerSample) << what;
  }
}

TEST(ImageHeaderTest, AJpegFrameAfterLargeSegmentsIsFound) {
  std::vector<unsigned char> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(640, 480, CV_8UC3, cv::Scalar::all(90)), jpeg));
  // Two application segments of 60000 bytes each (their length counts its own two bytes),
  // as EXIF thumbnails make, before the frame.
  std::vector<unsigned char> segment = {0xFF, 0xE1, 0xEA, 0x60};
  segment.resize(4 + 60000 - 2, 'x');
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  const std::optional<ImageHeader> header = headerOf(jpeg);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->width, 480);
  EXPECT_EQ(header->height, 640);
}

TEST(ImageHeaderTest, HeadersThatDoNotHoldTogetherGiveNone) {
  std::vector<unsigned char> png, jpeg, tiff;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(5, 5, CV_8UC3), png));
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(5, 5, CV_8UC3), jpeg));
  ASSERT_TRUE(cv::imencode(".tiff", cv::Mat(5, 5, CV_8UC3), tiff));
  auto cut = [](std::vector<unsigned char> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  auto patched = [](std::vector<unsigned char> bytes, std::size_t at, std::vector<unsigned char> with) {
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<long>(at));
    return bytes;
  };
  const std::string ppmText = "P6\n# no size follows\nabc";
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"a PNG cut inside its IHDR", cut(png, 20)},
      {"a PNG of width 0", patched(png, 16, {0, 0, 0, 0})},
      {"a PNG of colour type 5", patched(png, 25, {5})},
      {"a JPEG cut before its frame", cut(jpeg, 4)},
      {"a TIFF whose directory lies past its end", patched(tiff, 4, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"a PPM without its size", std::vector<unsigned char>(ppmText.begin(), ppmText.end())},
      {"text", std::vector<unsigned char>(64, 'a')},
      {"nothing", {}},
  };
  for (const Case& c : cases) EXPECT_FALSE(headerOf(c.bytes).has_value()) << c.name;
}

// A PNG of width x height pixels, all zero, of the given bit depth and colour type, made
// without holding its pixels: every byte of the filtered rows is zero, so the image data
// is one deflate block of 1 MB of zeros repeated (after a full flush a block refers to
// nothing before it), the rest, and the Adler-32 of that many zeros.
std::string zeroPng(unsigned width, unsigned height, int bitDepth, int colourType, int channels) {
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

long peakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The memory group is made in the test's own temporary folder (tempDir, emptied at each
// call): the images go to a folder of their own.
class LargeImageTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    char name[] = "/tmp/kelmar-images-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ModelTest::TearDown();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(LargeImageTest, AnImageWhoseDecodingDoesNotFitIsRefusedWithoutDecoding) {
  struct Case {
    const char* name;
    int bitDepth, colourType, channels;
    const char* reason;
  } cases[] = {
      {"rgb8.png", 8, 2, 3, "The image is 32768 x 32768 pixels of 3 channel(s); decoding it takes 3"},
      {"rgba16.png", 16, 6, 4, "The image is 32768 x 32768 pixels of 4 channel(s); decoding it takes 8"},
  };
  const testsupport::FakeMemoryGroup group(2048);
  for (const Case& c : cases) {
    const std::string path = write(c.name, zeroPng(32768, 32768, c.bitDepth, c.colourType, c.channels));
    ASSERT_LT(std::filesystem::file_size(path), 9u << 20) << c.name;
    testsupport::setUnitCubeModel();
    platform::testing::clearRecords();
    const long before = peakResidentKb();
    platform::FileChooserResult chosen;
    chosen.ok = true;
    chosen.files = {path};
    platform::testing::script().chooserAnswers = {chosen};
    importMeshCb(nullptr, nullptr);
    // A decode of the picture would have taken gigabytes.
    EXPECT_LT(peakResidentKb() - before, 512 * 1024) << c.name;
    ASSERT_EQ(platform::testing::messages().size(), 1u) << c.name;
    const std::string& box = platform::testing::messages()[0].text;
    EXPECT_EQ(box.rfind(std::string(kAllocErrorText) + "\n", 0), 0u) << box;
    EXPECT_NE(box.find(c.reason), std::string::npos) << box;
    EXPECT_EQ(gVertexCount, 8) << c.name << ": the model shown must stay";
  }
}

TEST_F(LargeImageTest, ImagesThatFitAreDecodedFromTheFileOpened) {
  const testsupport::FakeMemoryGroup group(2048);
  // Small, and a picture that fits the room though the file claims no more than it holds.
  std::vector<unsigned char> bytes;
  cv::Mat image(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
  ASSERT_TRUE(cv::imencode(".png", image, bytes));
  const std::string path = write("small.png", std::string(bytes.begin(), bytes.end()));
  std::string refusal = "unset";
  const cv::Mat read = readImageFile(path, cv::IMREAD_UNCHANGED, &refusal);
  EXPECT_TRUE(refusal.empty()) << refusal;
  ASSERT_EQ(read.cols, 64);
  ASSERT_EQ(read.rows, 48);
  EXPECT_EQ(read.at<cv::Vec3b>(5, 5), cv::Vec3b(10, 20, 30));
  // A zero PNG within the room decodes too: 4096 x 4096 grey takes 16 MB.
  const std::string grey = write("grey.png", zeroPng(4096, 4096, 8, 0, 1));
  const cv::Mat zeros = readImageFile(grey, cv::IMREAD_UNCHANGED, &refusal);
  EXPECT_TRUE(refusal.empty()) << refusal;
  EXPECT_EQ(zeros.cols, 4096);
  EXPECT_EQ(cv::countNonZero(zeros), 0);
}

}  // namespace

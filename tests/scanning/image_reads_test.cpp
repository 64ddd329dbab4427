// Image files read through their headers: width, height, channels and depth of each format
// the header reader knows, damaged headers, and images whose decoding does not fit in the
// memory refused before the decoder runs.
#include "scanning/image_reads.h"
#include "core/alloc_errors.h"
#include "core/isolated_run.h"
#include "core/mesh_model.h"
#include "core/window_state.h"
#include "formats/import_commands.h"
#include "scanning/image_grid.h"
#include "scanning/picture_reader.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/image_bombs.h"
#include "tests/support/processes.h"
#include "tests/support/refused_call.h"
#include "tests/support/resident_peak.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_support.h"
#include "tests/support/zero_png.h"
#include "tests/support/wait.h"

#include <FL/Fl.H>
#include <FL/Fl_Progress.H>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::zeroPng;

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
    int channels;  // as the header states them, and the decoder makes them
    int bytesPerSample;
  } cases[] = {
      {".png", CV_8UC1, 1, 1},   {".png", CV_8UC3, 3, 1},   {".png", CV_8UC4, 4, 1},   {".png", CV_16UC3, 3, 2},
      {".png", CV_16UC4, 4, 2},  {".jpg", CV_8UC1, 1, 1},   {".jpg", CV_8UC3, 3, 1},   {".bmp", CV_8UC3, 3, 1},
      {".bmp", CV_8UC4, 3, 1},   {".tiff", CV_8UC1, 1, 1},  {".tiff", CV_8UC3, 3, 1},  {".tiff", CV_16UC1, 1, 2},
      {".ppm", CV_8UC3, 3, 1},   {".pgm", CV_8UC1, 1, 1},   {".pgm", CV_16UC1, 1, 2},  {".pbm", CV_8UC1, 1, 1},
      {".ras", CV_8UC3, 3, 1},   {".webp", CV_8UC3, 3, 1},  {".webp", CV_8UC4, 4, 1},  {".hdr", CV_32FC3, 3, 4},
      {".exr", CV_32FC3, 3, 4},  {".exr", CV_32FC1, 1, 4},  {".jp2", CV_8UC1, 1, 1},   {".jp2", CV_8UC3, 3, 1},
      {".pfm", CV_32FC3, 3, 4},  {".pfm", CV_32FC1, 1, 4},  {".bmp", CV_8UC1, 1, 1},   {".tiff", CV_16UC4, 4, 2},
      {".tiff", CV_8SC1, 1, 1},  {".tiff", CV_16SC1, 1, 2}, {".tiff", CV_32SC1, 1, 4}, {".tiff", CV_32FC1, 1, 4},
      {".tiff", CV_64FC1, 1, 8},
  };
  for (const Case& c : cases) {
    const cv::Mat image(41, 37, c.type, cv::Scalar::all(9));
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(c.extension, image, bytes)) << c.extension;
    const std::optional<ImageHeader> header = headerOf(bytes);
    const std::string what = std::string(c.extension) + " of type " + std::to_string(c.type);
    ASSERT_TRUE(header.has_value()) << what;
    EXPECT_EQ(header->width, 37) << what;
    EXPECT_EQ(header->height, 41) << what;
    EXPECT_EQ(header->channels, c.channels) << what;
    EXPECT_EQ(header->bytesPerSample, c.bytesPerSample) << what;
    // What the header reader says is what the decoder makes of the file unchanged.
    const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(decoded.channels(), c.channels) << what;
    EXPECT_EQ(static_cast<int>(decoded.elemSize1()), c.bytesPerSample) << what;
    EXPECT_EQ(header->depth, decoded.depth()) << what;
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

// The JPEG with an EXIF block (in an APP1 segment after its start) whose orientation tag
// holds `orientation`.
std::vector<unsigned char> withExifOrientation(std::vector<unsigned char> jpeg, unsigned char orientation) {
  // "Exif\0\0", a little-endian TIFF header, a directory of one entry (tag 0x0112, SHORT,
  // one value), no next directory.
  const std::vector<unsigned char> exif = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42,          0, 8, 0, 0, 0, 1, 0,
                                           0x12, 0x01, 3,   0,   1, 0, 0,   0,   orientation, 0, 0, 0, 0, 0, 0, 0};
  std::vector<unsigned char> segment = {0xFF, 0xE1, 0, static_cast<unsigned char>(exif.size() + 2)};
  segment.insert(segment.end(), exif.begin(), exif.end());
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

long peakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The images go to a folder of their own in the test's temporary folder (tempDir, emptied
// at each call, so called once here), the memory group to another beside it.
class LargeImageTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    const std::string folder = testsupport::tempDir();
    dir_ = folder + "/images";
    group_ = folder + "/group";
    ASSERT_TRUE(std::filesystem::create_directory(dir_));
  }
  void TearDown() override {
    if (lying_) {
      picture_reader_testing::actAs("");
      picture_reader_testing::useReaderProgram("");
    }
    std::filesystem::remove_all(dir_);
    ModelTest::TearDown();
  }
  // The pictures are read by the reader built for the tests, each process doing as `acts`
  // say (the first call ends the kept reader).
  void lyingReader(const std::string& acts) {
    if (!lying_) picture_reader_testing::useReaderProgram(KELMAR_LYING_PICTURE_READER);
    lying_ = true;
    picture_reader_testing::actAs(acts);
  }
  bool lying_ = false;
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // File > Import of the file at path, chosen in the chooser, over the unit cube.
  static void importOverCube(const std::string& path) {
    testsupport::setUnitCubeModel();
    platform::testing::clearRecords();
    platform::FileChooserResult chosen;
    chosen.ok = true;
    chosen.files = {path};
    platform::testing::script().chooserAnswers = {chosen};
    importMeshCb(nullptr, nullptr);
  }
  std::string dir_, group_;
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
  const testsupport::FakeMemoryGroup group(2048, group_);
  for (const Case& c : cases) {
    const std::string path = write(c.name, zeroPng(32768, 32768, c.bitDepth, c.colourType, c.channels));
    ASSERT_LT(std::filesystem::file_size(path), 9u << 20) << c.name;
    const long before = peakResidentKb();
    importOverCube(path);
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
  const testsupport::FakeMemoryGroup group(2048, group_);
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

// ---- Small files that decode big, made here ---------------------------------------------------

std::string little16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string little32(std::uint32_t v) { return little16(v & 0xFFFF) + little16(v >> 16); }
std::string little64(std::uint64_t v) {
  return little32(static_cast<std::uint32_t>(v)) + little32(static_cast<std::uint32_t>(v >> 32));
}
std::string big16(unsigned v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string big32(std::uint32_t v) { return big16(v >> 16) + big16(v & 0xFFFF); }

// A small JPEG whose frame header is made to say width x height (the data stays small).
std::string jpegSaying(unsigned width, unsigned height, bool progressive, int type = CV_8UC3) {
  std::vector<unsigned char> bytes;
  std::vector<int> params = {cv::IMWRITE_JPEG_PROGRESSIVE, progressive ? 1 : 0};
  EXPECT_TRUE(cv::imencode(".jpg", cv::Mat(16, 16, type, cv::Scalar::all(77)), bytes, params));
  std::string jpeg(bytes.begin(), bytes.end());
  const std::size_t frame = jpeg.find(progressive ? "\xff\xc2" : "\xff\xc0");
  EXPECT_NE(frame, std::string::npos);
  jpeg.replace(frame + 5, 4, big16(height) + big16(width));
  return jpeg;
}

// A RLE8 BMP with a 36-byte info header, a grey palette, and one end-of-picture code.
std::string rleBmp(std::int32_t width, std::int32_t height) {
  std::string info = little32(36) + little32(static_cast<std::uint32_t>(width)) +
                     little32(static_cast<std::uint32_t>(height)) + little16(1) + little16(8) + little32(1) +
                     little32(2) + little32(2835) + little32(2835) + little32(256);
  std::string palette;
  for (int i = 0; i < 256; ++i) palette += std::string(3, static_cast<char>(i)) + '\0';
  const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
  return "BM" + little32(offset + 2) + little32(0) + little32(offset) + info + palette + std::string("\0\1", 2);
}

// A BigTIFF of width x height whose strips of 64 rows all point at one deflated block of
// zeros (about 25 KB for 32768 x 32768 RGBA16).
std::string bigTiff(std::uint32_t width, std::uint32_t height, unsigned samples, unsigned bits) {
  const std::uint32_t rows = 64, strips = (height + rows - 1) / rows;
  std::vector<unsigned char> zeros(std::size_t(rows) * width * samples * bits / 8),
      packed(compressBound(zeros.size()));
  uLongf packedSize = packed.size();
  compress2(packed.data(), &packedSize, zeros.data(), zeros.size(), 9);
  std::string file = "II" + little16(43) + little16(8) + little16(0);
  const std::uint64_t blob = 16, offsets = blob + packedSize, counts = offsets + 8ULL * strips,
                      bitsAt = counts + 8ULL * strips;
  std::uint64_t directory = bitsAt + 2 * samples;
  directory += directory & 1;
  file += little64(directory) + std::string(reinterpret_cast<char*>(packed.data()), packedSize);
  for (std::uint32_t i = 0; i < strips; ++i) file += little64(blob);
  for (std::uint32_t i = 0; i < strips; ++i) file += little64(packedSize);
  for (unsigned i = 0; i < samples; ++i) file += little16(bits);
  file.resize(directory, '\0');
  auto entry = [](unsigned tag, unsigned type, std::uint64_t count, const std::string& value) {
    std::string v = value;
    v.resize(8, '\0');
    return little16(tag) + little16(type) + little64(count) + v;
  };
  std::string entries = entry(256, 4, 1, little32(width)) + entry(257, 4, 1, little32(height)) +
                        entry(258, 3, samples, samples * 2 <= 8 ? std::string() : little64(bitsAt)) +
                        entry(259, 3, 1, little16(8)) + entry(262, 3, 1, little16(2)) +
                        entry(273, 16, strips, little64(offsets)) + entry(277, 3, 1, little16(samples)) +
                        entry(278, 4, 1, little32(rows)) + entry(279, 16, strips, little64(counts)) +
                        entry(284, 3, 1, little16(1)) + entry(338, 3, 1, little16(2));
  if (samples * 2 <= 8) {
    std::string inlineBits;
    for (unsigned i = 0; i < samples; ++i) inlineBits += little16(bits);
    entries.replace(2 * 20 + 12, inlineBits.size(), inlineBits);
  }
  return file + little64(11) + entries + little64(0);
}

// A classic TIFF whose directory holds `before` private entries ahead of its size.
std::string tiffSizedLate(unsigned before, std::uint32_t width, std::uint32_t height) {
  std::string entries;
  for (unsigned i = 0; i < before; ++i)
    entries += little16(65000 + i % 500) + little16(3) + little32(1) + little32(0);
  entries += little16(256) + little16(4) + little32(1) + little32(width);
  entries += little16(257) + little16(4) + little32(1) + little32(height);
  entries += little16(258) + little16(3) + little32(1) + little32(8);
  entries += little16(262) + little16(3) + little32(1) + little32(2);
  entries += little16(277) + little16(3) + little32(1) + little32(3);
  return std::string("II*\0", 4) + little32(8) + little16(before + 5) + entries + little32(0);
}

// A JPEG 2000 file (signature box, then the codestream's box) whose SIZ says width x
// height of `components` 8-bit samples, in one tile.
std::string jp2Saying(std::uint32_t width, std::uint32_t height, unsigned components) {
  std::string siz = big16(0) + big32(width) + big32(height) + big32(0) + big32(0) + big32(width) + big32(height) +
                    big32(0) + big32(0) + big16(components);
  for (unsigned i = 0; i < components; ++i) siz += std::string("\x07\x01\x01", 3);
  const std::string codestream =
      std::string("\xff\x4f\xff\x51", 4) + big16(static_cast<unsigned>(siz.size() + 2)) + siz + "\xff\xd9";
  return std::string("\0\0\0\x0cjP  \r\n\x87\n", 12) + big32(static_cast<std::uint32_t>(8 + codestream.size())) +
         "jp2c" + codestream;
}

// A lossless WebP header of width x height (at most 16384 each).
std::string losslessWebp(unsigned width, unsigned height) {
  const std::uint32_t bits = (width - 1) | (height - 1) << 14;
  const std::string frame = std::string("\x2f", 1) + little32(bits) + std::string(16, '\0');
  return "RIFF" + little32(static_cast<std::uint32_t>(12 + frame.size())) + "WEBPVP8L" +
         little32(static_cast<std::uint32_t>(frame.size())) + frame;
}

// An OpenEXR header of width x height, half-float R, G and B, and an empty offset table.
std::string exrSaying(std::int32_t width, std::int32_t height) {
  auto attribute = [](const std::string& name, const std::string& type, const std::string& value) {
    return name + '\0' + type + '\0' + little32(static_cast<std::uint32_t>(value.size())) + value;
  };
  std::string channels;
  for (const char* name : {"B", "G", "R"})
    channels += std::string(name) + '\0' + little32(1) + std::string(4, '\0') + little32(1) + little32(1);
  channels += '\0';
  const std::string window = little32(0) + little32(0) + little32(static_cast<std::uint32_t>(width - 1)) +
                             little32(static_cast<std::uint32_t>(height - 1));
  return std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) + attribute("channels", "chlist", channels) +
         attribute("compression", "compression", std::string(1, '\x03')) + attribute("dataWindow", "box2i", window) +
         attribute("displayWindow", "box2i", window) + std::string(1, '\0');
}

// A PGM whose size follows a comment of `comment` bytes.
std::string pgmAfterComment(std::size_t comment, unsigned width, unsigned height) {
  return "P5\n#" + std::string(comment, 'c') + "\n" + std::to_string(width) + " " + std::to_string(height) +
         "\n255\n";
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each file is named as the import takes it (an image row's extension), whatever it holds:
// the format is judged by content. None fits in the 1 GB group: each gets the memory box
// without being decoded, the model kept.
TEST_F(LargeImageTest, SmallFilesThatDecodeBigGetTheMemoryBoxUndecoded) {
  const std::string plain = jpegSaying(60000, 60000, false, CV_8UC1);
  struct Case {
    const char* name;
    std::string bytes;
    const char* size;  // the picture's size as the box gives it
  } cases[] = {
      {"rle-36-byte-header.bmp", rleBmp(65536, 32768), "65536 x 32768"},
      {"bigtiff-rgba16.tif", bigTiff(32768, 32768, 4, 16), "32768 x 32768"},
      {"bigtiff-rgb8.tif", bigTiff(32768, 32768, 3, 8), "32768 x 32768"},
      {"fill-bytes.jpg", plain.substr(0, 2) + std::string(4096, '\xff') + plain.substr(2), "60000 x 60000"},
      {"empty-comments.jpg", plain.substr(0, 2) + repeated(std::string("\xff\xfe\0\x02", 4), 4096) + plain.substr(2),
       "60000 x 60000"},
      {"progressive.jpg", jpegSaying(30000, 30000, true), "30000 x 30000"},
      {"width-after-1024-entries.tif", tiffSizedLate(1100, 65536, 65536), "65536 x 65536"},
      {"rgba.jp2", jp2Saying(8192, 8192, 4), "8192 x 8192"},
      {"lossless-webp.png", losslessWebp(16383, 16383), "16383 x 16383"},
      {"radiance.png", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16384 +X 16384\n", "16384 x 16384"},
      {"openexr.png", exrSaying(16384, 16384), "16384 x 16384"},
      {"pfm.png", "PF\n16384 16384\n-1.0\n", "16384 x 16384"},
      {"pam.png", "P7\nWIDTH 32768\nHEIGHT 32768\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
       "32768 x 32768"},
      {"long-comment.pgm", pgmAfterComment(4000, 65536, 32768), "65536 x 32768"},
      {"sun.ras",
       "\x59\xa6\x6a\x95" + big32(32768) + big32(32768) + big32(24) + big32(0) + big32(1) + big32(0) + big32(0),
       "32768 x 32768"},
  };
  const testsupport::FakeMemoryGroup group(1024, group_);
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.bytes);
    EXPECT_LT(c.bytes.size(), 30000u) << c.name;
    const long before = peakResidentKb();
    importOverCube(path);
    EXPECT_LT(peakResidentKb() - before, 64 * 1024) << c.name << ": decoded";
    ASSERT_EQ(platform::testing::messages().size(), 1u) << c.name;
    const std::string& box = platform::testing::messages()[0].text;
    EXPECT_EQ(box.rfind(std::string(kAllocErrorText) + "\n", 0), 0u) << c.name << ": " << box;
    EXPECT_NE(box.find(std::string("The image is ") + c.size), std::string::npos) << c.name << ": " << box;
    EXPECT_EQ(gVertexCount, 8) << c.name << ": the model shown must stay";
  }
}

// A file a decoder would take but whose size cannot be read is not decoded: the box names
// its format.
TEST_F(LargeImageTest, AFileWhoseSizeCannotBeReadIsRefusedNamingItsFormat) {
  std::string dicom(128, '\0');
  dicom += "DICM" + std::string(64, '\0');
  const std::string noFrame = std::string("\xff\xd8\xff\xfe\0\x04xy", 8) + std::string("\xff\xd9", 2);
  struct Case {
    const char* name;
    std::string bytes;
    const char* box;
  } cases[] = {
      {"scan.png", dicom, "scan.png is a DICOM image whose size could not be read"},
      {"codestream.jp2", std::string("\xff\x4f\xff\x51\0\x05", 6),
       "codestream.jp2 is a JPEG 2000 image whose size could not be read"},
      {"no-frame.jpg", noFrame, "no-frame.jpg is a JPEG image whose size could not be read"},
      {"radiance.png", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 16 -X 16\n",
       "radiance.png is a Radiance HDR image whose size"},
      {"open.png", std::string("\x76\x2f\x31\x01\x02\0\0\0", 8),
       "open.png is an OpenEXR image whose size could not be read"},
  };
  for (const Case& c : cases) {
    std::string refusal;
    const cv::Mat image = readImageFile(write(c.name, c.bytes), cv::IMREAD_UNCHANGED, &refusal);
    EXPECT_TRUE(image.empty()) << c.name;
    EXPECT_EQ(refusal.rfind(c.box, 0), 0u) << c.name << ": " << refusal;
  }
  // A file no decoder takes is not handed to one, and is no refusal of its own.
  std::string refusal = "unset";
  EXPECT_TRUE(readImageFile(write("text.png", "just some words"), cv::IMREAD_UNCHANGED, &refusal).empty());
  EXPECT_TRUE(refusal.empty()) << refusal;
}

TEST(ImageCostTest, SizesPastWhatNumbersHoldSaturate) {
  struct Case {
    const char* name;
    long long width, height, channels;
    int bytesPerSample;
  } cases[] = {
      {"a TIFF of 2^30 x 2^30 x 4 x 4 bytes", 1LL << 30, 1LL << 30, 4, 4},
      {"a PNG of (2^31 - 1)^2 RGBA16", (1LL << 31) - 1, (1LL << 31) - 1, 4, 2},
      {"a TIFF of 2^40 x 2^40 x 65535 channels", 1LL << 40, 1LL << 40, 65535, 8},
  };
  for (const Case& c : cases) {
    ImageHeader h;
    h.format = ImageFormat::Tiff;
    h.width = c.width;
    h.height = c.height;
    h.channels = c.channels;
    h.bytesPerSample = c.bytesPerSample;
    h.tileWidth = c.width;
    h.tileHeight = c.height;
    h.storedBytesPerPixel = c.channels * c.bytesPerSample;
    for (int flags : {int(cv::IMREAD_UNCHANGED), int(cv::IMREAD_COLOR), cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR})
      EXPECT_EQ(decodedImageBytes(h, flags), UINT64_MAX) << c.name << ", flags " << flags;
  }
  // Read from a file: a TIFF header of 2^30 x 2^30, four 32-bit samples, is refused.
  std::string tiff = std::string("II*\0", 4) + little32(8) + little16(3);
  tiff += little16(256) + little16(4) + little32(1) + little32(1u << 30);
  tiff += little16(257) + little16(4) + little32(1) + little32(1u << 30);
  tiff += little16(277) + little16(3) + little32(1) + little32(4);
  tiff += little32(0);
  const std::vector<unsigned char> bytes(tiff.begin(), tiff.end());
  const std::optional<ImageHeader> header = headerOf(bytes);
  ASSERT_TRUE(header.has_value());
  EXPECT_GE(decodedImageBytes(*header, cv::IMREAD_UNCHANGED), std::uint64_t(1) << 62);
}

// libjpeg keeps every coefficient of a progressive picture (two bytes a sample of each
// component at its sampling) beside the result; a baseline one only the result.
TEST(ImageCostTest, AProgressiveJpegCountsItsCoefficients) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    const std::string baseline = jpegSaying(4096, 4096, false, type),
                      progressive = jpegSaying(4096, 4096, true, type);
    const auto b = headerOf(std::vector<unsigned char>(baseline.begin(), baseline.end()));
    const auto p = headerOf(std::vector<unsigned char>(progressive.begin(), progressive.end()));
    ASSERT_TRUE(b && p);
    const std::uint64_t result = 4096ULL * 4096 * (type == CV_8UC1 ? 1 : 3);
    EXPECT_EQ(decodedImageBytes(*b, cv::IMREAD_UNCHANGED), result);
    // Grey: one component at full size; colour as OpenCV writes it: luma at full size,
    // the two chroma components at a quarter.
    const std::uint64_t coefficients = 2ULL * 4096 * 4096 * (type == CV_8UC1 ? 1 : 1.5);
    EXPECT_EQ(decodedImageBytes(*p, cv::IMREAD_UNCHANGED), result + coefficients);
  }
}

// A picture whose decoding fits but whose texture (four bytes a pixel in the driver) does
// not is refused before the model is replaced.
TEST_F(LargeImageTest, AnImageWhoseTextureDoesNotFitKeepsTheModel) {
  const std::string path = write("grey.png", zeroPng(8192, 8192, 8, 0, 1));
  const testsupport::FakeMemoryGroup group(200, group_);
  testsupport::setUnitCubeModel();
  const auto saved = gImageTextureCalls.replaceModelTexture;
  gImageTextureCalls.replaceModelTexture = [](const cv::Mat&) { return true; };
  const ReadResult result = importImageAsMesh(path.c_str());
  gImageTextureCalls.replaceModelTexture = saved;
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message.rfind(std::string(kAllocErrorText) + "\n", 0), 0u) << result.message;
  EXPECT_NE(result.message.find("its texture (256 MB)"), std::string::npos) << result.message;
  EXPECT_EQ(gVertexCount, 8);
}

// ---- The decode in the import child -------------------------------------------------------

// The child hands back the decoder's own pixels: every type a decoder makes, rows that are
// no whole number of pages, the decoders that read from a file of their own (Radiance HDR,
// PFM, Sun raster), and the flags that convert.
TEST_F(LargeImageTest, TheChildHandsBackTheDecodersOwnPixels) {
  struct Case {
    const char* name;
    int type;
    int flags;
  } cases[] = {
      {"rgb.png", CV_8UC3, cv::IMREAD_UNCHANGED},     {"rgba.png", CV_8UC4, cv::IMREAD_UNCHANGED},
      {"grey16.png", CV_16UC1, cv::IMREAD_UNCHANGED}, {"rgb.png", CV_8UC3, cv::IMREAD_GRAYSCALE},
      {"grey16.png", CV_16UC1, cv::IMREAD_COLOR},     {"rgb.tiff", CV_8UC3, cv::IMREAD_UNCHANGED},
      {"rgb.jpg", CV_8UC3, cv::IMREAD_COLOR},         {"rgb.hdr", CV_32FC3, cv::IMREAD_UNCHANGED},
      {"grey.pfm", CV_32FC1, cv::IMREAD_UNCHANGED},   {"rgb.ras", CV_8UC3, cv::IMREAD_UNCHANGED},
      {"rgb16.png", CV_16UC3, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR},
  };
  cv::RNG random(88);
  for (const Case& c : cases) {
    cv::Mat image(173, 227, c.type);
    random.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(c.type) == CV_32F ? 4.0 : 65536.0);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(std::strchr(c.name, '.'), image, bytes)) << c.name;
    const std::string path = write(c.name, std::string(bytes.begin(), bytes.end()));
    std::string refusal = "unset";
    const cv::Mat read = readImageFile(path, c.flags, &refusal);
    const cv::Mat own = cv::imdecode(bytes, c.flags);
    const std::string what = std::string(c.name) + " with flags " + std::to_string(c.flags);
    EXPECT_TRUE(refusal.empty()) << what << ": " << refusal;
    ASSERT_FALSE(own.empty()) << what;
    ASSERT_EQ(read.size(), own.size()) << what;
    ASSERT_EQ(read.type(), own.type()) << what;
    EXPECT_EQ(cv::norm(read, own, cv::NORM_INF), 0.0) << what;
  }
  // A picture handed back is the caller's to change and to keep past further reads.
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(8, 8, CV_8UC1, cv::Scalar(7)), bytes));
  const std::string path = write("sevens.png", std::string(bytes.begin(), bytes.end()));
  cv::Mat first = readImageFile(path, cv::IMREAD_UNCHANGED);
  const cv::Mat second = readImageFile(path, cv::IMREAD_UNCHANGED);
  first.setTo(cv::Scalar(9));
  const cv::Mat kept = first;
  first.release();
  EXPECT_EQ(kept.at<uchar>(7, 7), 9);
  EXPECT_EQ(second.at<uchar>(7, 7), 7);
}

// The answer is held to the type the header and the flags make: every kind of picture the
// formats hold, read with each kind of flags (unchanged, grey, colour, of any depth, any
// colour, the orientation ignored), comes in the type and size the decoder makes of
// it (the pixels themselves: TheChildHandsBackTheDecodersOwnPixels); none is refused for a
// type the decoder does make.
TEST_F(LargeImageTest, EachKindOfPictureComesInTheTypeItsFlagsMake) {
  struct Case {
    const char* extension;
    std::vector<int> types;  // of the pictures written
  } cases[] = {
      {".png", {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3, CV_16UC4}},
      {".tiff", {CV_8UC4, CV_16UC3, CV_32FC1, CV_32FC3, CV_64FC1, CV_32SC1, CV_8SC1, CV_16SC1, CV_16UC4}},
      {".jpg", {CV_8UC1, CV_8UC3}},
      {".bmp", {CV_8UC1, CV_8UC3, CV_8UC4}},
      {".pgm", {CV_8UC1, CV_16UC1}},
      {".ppm", {CV_8UC3, CV_16UC3}},
      {".pam", {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC3}},
      {".ras", {CV_8UC1, CV_8UC3}},
      {".webp", {CV_8UC3, CV_8UC4}},
      {".hdr", {CV_32FC1, CV_32FC3}},
      {".pfm", {CV_32FC1, CV_32FC3}},
      {".exr", {CV_32FC1, CV_32FC3}},
      {".jp2", {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1}},
  };
  const int flagsOfEachKind[] = {cv::IMREAD_UNCHANGED,
                                 cv::IMREAD_GRAYSCALE,
                                 cv::IMREAD_COLOR,
                                 cv::IMREAD_ANYDEPTH,
                                 cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR,
                                 cv::IMREAD_ANYCOLOR,
                                 cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR | cv::IMREAD_IGNORE_ORIENTATION};
  cv::RNG random(31);
  int file = 0;
  for (const Case& c : cases)
    for (const int type : c.types) {
      cv::Mat image(37, 53, type);
      random.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) >= CV_32F ? 4.0 : 127.0);
      std::vector<unsigned char> bytes;
      ASSERT_TRUE(cv::imencode(c.extension, image, bytes)) << c.extension << " of type " << type;
      const std::string path =
          write("kind" + std::to_string(file++) + c.extension, std::string(bytes.begin(), bytes.end()));
      for (const int flags : flagsOfEachKind) {
        const std::string what =
            std::string(c.extension) + " of type " + std::to_string(type) + ", flags " + std::to_string(flags);
        const cv::Mat own = cv::imdecode(bytes, flags);
        std::string refusal;
        const cv::Mat read = readImageFile(path, flags, &refusal);
        EXPECT_TRUE(refusal.empty()) << what << ": " << refusal;
        if (own.empty()) {  // a decoder that takes no such read (a float TIFF read in grey)
          EXPECT_TRUE(read.empty()) << what;
          continue;
        }
        ASSERT_EQ(read.type(), own.type()) << what;
        EXPECT_EQ(read.size(), own.size()) << what;
      }
    }
}

// Pictures whose headers pass the measure but whose decoders take gigabytes: the child's
// limit ends the decode, and the memory box names the file; the model stays, and the program
// itself never holds the decoder's memory.
TEST_F(LargeImageTest, PicturesThatDecodeFarPastTheirHeadersEndOnlyTheChild) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory rules out the child's memory limit";
#endif
  struct Case {
    const char* name;
    std::string bytes;
    const char* size;
  } cases[] = {
      {"one-tile.tif", testsupport::oneTileTiff(), "64 x 64"},
      {"precincts.jp2", testsupport::precinctsJpeg2000(), "4000 x 4000"},
  };
  const testsupport::FakeMemoryGroup group(400, group_);
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.bytes);
    EXPECT_LT(c.bytes.size(), 1024u) << c.name;
    const long before = peakResidentKb();
    importOverCube(path);
    EXPECT_LT(peakResidentKb() - before, 64 * 1024) << c.name;
    ASSERT_EQ(platform::testing::messages().size(), 1u) << c.name;
    const std::string& box = platform::testing::messages()[0].text;
    EXPECT_EQ(box.rfind(std::string(kAllocErrorText) + "\n", 0), 0u) << c.name << ": " << box;
    EXPECT_NE(box.find(std::string("The image is ") + c.size + " pixels"), std::string::npos) << box;
    EXPECT_NE(box.find(std::string("decoding ") + c.name + " took more than the memory limit of 336 MB"),
              std::string::npos)
        << box;
    EXPECT_EQ(gVertexCount, 8) << c.name << ": the model shown must stay";
  }
}

// Decoders that read only from a file write the picture's bytes in a folder of the
// program's that only the user may enter; a decode ended midway leaves nothing behind. The
// decoding process is ended (by a watcher it starts, as the reader's acts say) once the
// decoder's file is there, and so is the one that is asked again: the picture is large
// enough that its decode, while the file stays, takes far longer than the watcher's look.
TEST_F(LargeImageTest, ADecodersFileIsTheUsersAloneAndGoesWithAKilledDecode) {
  const std::string temporary = dir_ + "/tmp", log = dir_ + "/seen";
  std::filesystem::create_directories(temporary);
  const testsupport::ScopedVariable tmpdir("TMPDIR", temporary);
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".hdr", cv::Mat(4096, 4096, CV_32FC3, cv::Scalar(1, 2, 3)), bytes));
  const std::string path = write("radiance.hdr", std::string(bytes.begin(), bytes.end()));
  lyingReader("kill-when-copy=" + temporary + "," + log);
  std::string refusal;
  const cv::Mat read = readImageFile(path, cv::IMREAD_UNCHANGED, &refusal);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(refusal.rfind("radiance.hdr could not be decoded.\nThe image reader stopped on this file (signal 9)", 0),
            0u)
      << refusal;
  std::ifstream seen(log);
  int mode = -1;
  std::string file;
  ASSERT_TRUE(seen >> mode >> file) << "the decoder wrote no file of its own";
  EXPECT_EQ(mode, 0700) << file;
  EXPECT_TRUE(std::filesystem::is_empty(temporary)) << file << " is left behind";
  // Undisturbed, the same picture decodes and leaves nothing either.
  lyingReader("");
  EXPECT_EQ(readImageFile(path, cv::IMREAD_UNCHANGED).at<cv::Vec3f>(5, 5), cv::Vec3f(1, 2, 3));
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

// The window's events are handled while a picture is decoded: the decoding process waits
// for a file the window's timer makes (with a deadline, past which it fails the decode).
TEST_F(LargeImageTest, TheWindowAnswersWhileAPictureIsDecoded) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
  const std::string path = write("small.png", std::string(bytes.begin(), bytes.end()));
  static std::string flag;
  flag = dir_ + "/timer-ran";
  Fl_Progress progress(0, 0, 50, 10);
  Fl_Progress* const oldProgress = gProgressBar;
  gProgressBar = &progress;  // as in the program: its window's events are handled while it waits
  lyingReader("wait-for=" + flag);
  const Fl_Timeout_Handler ran = [](void*) { std::ofstream(flag) << "ran"; };
  Fl::add_timeout(0.0, ran);
  std::string refusal;
  const cv::Mat read = readImageFile(path, cv::IMREAD_COLOR, &refusal);
  Fl::remove_timeout(ran);
  gProgressBar = oldProgress;
  EXPECT_TRUE(refusal.empty()) << "no event was handled while the picture was decoded: " << refusal;
  ASSERT_EQ(read.size(), cv::Size(16, 16));
  EXPECT_EQ(read.at<cv::Vec3b>(3, 3), cv::Vec3b(1, 2, 3));
}

// A reader that reads no request holds no read past the clock's limit, however many are
// sent to it: each ends at the limit with its box, and the
// reader is replaced.
TEST_F(LargeImageTest, AReaderThatReadsNothingEndsEachReadAtTheClocksLimit) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
  const std::string path = write("unread.png", std::string(bytes.begin(), bytes.end()));
  const testsupport::ScopedVariable deaf("KELMAR_LYING_READER_DEAF", std::string("1"));
  const testsupport::ScopedVariable briefly(kImportSecondsVariable, std::string("1"));
  lyingReader("");
  pid_t last = 0;
  for (int i = 0; i < 3; ++i) {
    std::string refusal;
    EXPECT_TRUE(readImageFile(path, cv::IMREAD_COLOR, &refusal).empty());
    EXPECT_EQ(refusal,
              "unread.png could not be decoded.\nThe image reader took longer than the time limit of 1 s "
              "on this file and was stopped (KELMAR_IMPORT_SECONDS sets the limit).");
    const pid_t reader = picture_reader_testing::keptReader();
    EXPECT_NE(reader, last) << "the reader that read nothing was kept";
    last = reader;
  }
}

// One reader serves picture after picture, each decoded by a process of its own; one that
// ended (killed, or stopped) is started again by the next picture, and a decoding process
// that ended at its memory limit leaves the reader as it was.
TEST_F(LargeImageTest, TheReaderIsKeptAndStartedAgainAfterItEnds) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(24, 32, CV_8UC3, cv::Scalar(4, 5, 6)), bytes));
  const std::string path = write("kept.png", std::string(bytes.begin(), bytes.end()));
  auto readsRight = [&](const char* when) {
    std::string refusal = "unset";
    const cv::Mat read = readImageFile(path, cv::IMREAD_COLOR, &refusal);
    EXPECT_TRUE(refusal.empty()) << when << ": " << refusal;
    return !read.empty() && read.at<cv::Vec3b>(20, 30) == cv::Vec3b(4, 5, 6);
  };
  ASSERT_TRUE(readsRight("the first read"));
  const pid_t first = picture_reader_testing::keptReader();
  ASSERT_GT(first, 0) << "no reader is kept";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(readsRight("a read again"));
  EXPECT_EQ(picture_reader_testing::keptReader(), first) << "each picture started a reader of its own";
  // Killed between two pictures (as by the system's out-of-memory killer).
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_TRUE(readsRight("after the reader was killed"));
  const pid_t second = picture_reader_testing::keptReader();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  // Stopped between two pictures: it cannot take the next one, and is replaced.
  ASSERT_EQ(::kill(second, SIGSTOP), 0);
  EXPECT_TRUE(readsRight("after the reader was stopped"));
  const pid_t third = picture_reader_testing::keptReader();
  EXPECT_NE(third, second);
  EXPECT_TRUE(testsupport::waitFor("the stopped reader ended", [second] { return testsupport::processEnded(second); }));
  // A picture past the memory limit gets the memory box; the reader stays.
#if !defined(__SANITIZE_ADDRESS__)
  {
    const testsupport::FakeMemoryGroup group(400, group_);
    std::string refusal;
    EXPECT_TRUE(readImageFile(write("one-tile.tif", testsupport::oneTileTiff()), cv::IMREAD_UNCHANGED, &refusal)
                    .empty());
    EXPECT_EQ(refusal.rfind(std::string(kAllocErrorText) + "\n", 0), 0u) << refusal;
  }
  EXPECT_TRUE(readsRight("after a picture past the memory limit"));
  EXPECT_EQ(picture_reader_testing::keptReader(), third);
#endif
  // The acts of a reader built for the tests run in the process that decodes.
  const std::string flag = dir_ + "/acts-ran";
  lyingReader("touch=" + flag);
  EXPECT_TRUE(readsRight("with acts"));
  EXPECT_TRUE(std::filesystem::exists(flag)) << "the acts did not run in the decoding process";
}

// The reader holds nothing of the program: it is a program of its own, so memory the
// program frees is not kept alive in it, and what it and the decoding process it forked
// for the next picture hold once idle is their own few megabytes, after picture after
// picture (the processes of the pictures read are gone).
TEST_F(LargeImageTest, TheReaderHoldsNothingOfTheProgramAndLittleOfItsOwn) {
  cv::Mat picture(1200, 1600, CV_8UC3, cv::Scalar(30, 60, 90));
  picture(cv::Rect(0, 0, 800, 1200)).setTo(cv::Scalar(200, 10, 10));
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", picture, bytes));
  const std::string path = write("idle.png", std::string(bytes.begin(), bytes.end()));
  // 100 MB the program holds while the reader starts, then frees.
  auto held = std::make_unique<std::vector<char>>(100u << 20, 'h');
  picture_reader_testing::endKeptReader();
  std::string refusal;
  ASSERT_FALSE(readImageFile(path, cv::IMREAD_COLOR, &refusal).empty()) << refusal;
  const pid_t reader = picture_reader_testing::keptReader();
  ASSERT_GT(reader, 0);
  // A figure of smaps_rollup, in kB, summed over the reader and its decoding processes.
  auto rollupKB = [reader](const char* key) {
    std::vector<pid_t> processes = testsupport::childProcessesOf(reader);
    processes.push_back(reader);
    long sum = 0;
    for (const pid_t pid : processes) {
      std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
      std::string line;
      while (std::getline(rollup, line))
        if (line.rfind(key, 0) == 0) sum += std::stol(line.substr(std::strlen(key)));
    }
    return sum;
  };
  const long pssBefore = rollupKB("Pss:");
  held.reset();
  EXPECT_LT(rollupKB("Pss:") - pssBefore, 16 * 1024) << "kB of the program's freed memory kept by the reader";
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(readImageFile(path, cv::IMREAD_COLOR, &refusal).empty()) << refusal;
  EXPECT_EQ(picture_reader_testing::keptReader(), reader);
  // Left with the decoding process forked for the next picture, the PNG decoder's program
  // and the process it made for the next PNG picture.
  auto programsOfChildren = [reader] {
    std::multiset<std::string> programs;
    for (const pid_t child : testsupport::childProcessesOf(reader)) {
      std::error_code error;
      programs.insert(std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error).filename().string());
    }
    return programs;
  };
  const std::multiset<std::string> idle = {"kelmar-picture-reader", "kelmar-png-decoder", "kelmar-png-decoder"};
  EXPECT_TRUE(testsupport::waitFor("the reader left with the processes made for the next pictures",
                                   [&] { return programsOfChildren() == idle; }))
      << testsupport::childProcessesOf(reader).size() << " processes";
  constexpr long kOwnKB = 16 * 1024;
  EXPECT_TRUE(testsupport::waitFor("the idle reader holding under 16 MB of its own",
                                   [&] { return rollupKB("Private_Dirty:") < kOwnKB; }))
      << rollupKB("Private_Dirty:") << " kB";
}

// What comes back from the reader is data the program checks: an answer that is not the
// picture the program judged from the file's header, or not a picture at all, is refused
// with the reason that the reader handed back no picture, before any memory is asked for
// it; the model stays. Which process decodes, and how it ended, is the reader's word
// alone: a decoding process that says so itself is not believed. The process that lied is
// ended, never left to run on or held until the clock's limit.
TEST_F(LargeImageTest, TheReadersAnswersAreCheckedNotTrusted) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
  write("eight.png", std::string(bytes.begin(), bytes.end()));
  // 8 columns by 4 rows, as they are and with an EXIF orientation that turns them a quarter.
  std::vector<unsigned char> wide;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(4, 8, CV_8UC3, cv::Scalar(1, 2, 3)), wide));
  write("wide.jpg", std::string(wide.begin(), wide.end()));
  const std::vector<unsigned char> turning = withExifOrientation(wide, 6);
  write("turning.jpg", std::string(turning.begin(), turning.end()));
  // Samples of 16-bit unsigned integers, and of 32-bit floats.
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(8, 8, CV_16UC1, cv::Scalar(300)), bytes));
  write("grey16.png", std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(cv::imencode(".pfm", cv::Mat(8, 8, CV_32FC1, cv::Scalar(0.5)), bytes));
  write("float.pfm", std::string(bytes.begin(), bytes.end()));
  const std::string pidFile = dir_ + "/liar";
  // A clock's limit far past any wait for the lie to be seen.
  const testsupport::ScopedVariable seconds(kImportSecondsVariable, std::to_string(int(testsupport::kWaitSeconds) * 4));
  const std::string u8c3 = std::to_string(CV_8UC3), f32 = std::to_string(CV_32FC1), f64c4 = std::to_string(CV_64FC4);
  const std::string u8c1 = std::to_string(CV_8UC1), u16c1 = std::to_string(CV_16UC1), u8c4 = std::to_string(CV_8UC4),
                    u16c3 = std::to_string(CV_16UC3), s16c1 = std::to_string(CV_16SC1),
                    s32c1 = std::to_string(CV_32SC1);
  struct Case {
    const char* name;
    std::string acts;
    const char* why;  // in the refusal
    int flags = cv::IMREAD_COLOR;
    const char* file = "eight.png";
  } cases[] = {
      {"sizes whose product wraps", "answer=536870912,1073741824," + f64c4 + ",34359738368",
       "a picture of 1073741824 x 536870912 pixels where the file's header says 8 x 8"},
      {"a picture far larger than its header", "answer=16384,16384," + f32 + ",65536",
       "a picture of 16384 x 16384 pixels"},
      {"rows of 0", "answer=0,8," + u8c3 + ",24", "a picture of 0 x 8 pixels"},
      {"columns below 0", "answer=8,-8," + u8c3 + ",24", "a picture of 8 x -8 pixels"},
      {"a step that is not the row's width", "answer=8,8," + u8c3 + ",25", "rows of 25 bytes"},
      {"a step that wraps", "answer=8,8," + u8c3 + ",2305843009213693952", "rows of 2305843009213693952 bytes"},
      {"more bytes than the decode takes", "answer=8,8," + f64c4 + ",256",
       "pixels of 4 channels of 64-bit float samples where the read asks for 3 channels of 8-bit samples"},
      {"a type that is none", "answer=8,8,4095,24", "pixels of an unknown type"},
      {"a record too long for any", "record=70000", "a record that is no answer"},
      {"a record of another length", "record=3", "a record that is no answer"},
      {"another process named as its own", "taken-pid=program", "which of its processes decodes the picture"},
      {"a colour read answered in grey", "answer=8,8," + u8c1 + ",8",
       "pixels of 1 channel of 8-bit samples where the read asks for 3 channels of 8-bit samples"},
      {"a colour read answered in 16-bit grey", "answer=8,8," + u16c1 + ",16",
       "pixels of 1 channel of 16-bit samples where the read asks for 3 channels of 8-bit samples"},
      {"a colour read answered with alpha", "answer=8,8," + u8c4 + ",32",
       "pixels of 4 channels of 8-bit samples where the read asks for 3 channels of 8-bit samples"},
      {"a grey read answered in colour", "answer=8,8," + u8c3 + ",24",
       "pixels of 3 channels of 8-bit samples where the read asks for 1 channel of 8-bit samples",
       cv::IMREAD_GRAYSCALE},
      {"an unchanged read answered in another depth", "answer=8,8," + u16c3 + ",48",
       "pixels of 3 channels of 16-bit samples where the file's header says 3 channels of 8-bit samples",
       cv::IMREAD_UNCHANGED},
      {"16-bit samples answered signed", "answer=8,8," + s16c1 + ",16",
       "pixels of 1 channel of signed 16-bit samples where the file's header says 1 channel of 16-bit samples",
       cv::IMREAD_UNCHANGED, "grey16.png"},
      {"float samples answered as integers", "answer=8,8," + s32c1 + ",32",
       "pixels of 1 channel of 32-bit integer samples where the file's header says 1 channel of 32-bit float "
       "samples",
       cv::IMREAD_UNCHANGED, "float.pfm"},
      {"a quarter turn where the header has no orientation", "answer=8,4," + u8c3 + ",12",
       "a picture of 4 x 8 pixels where the file's header says 8 x 4", cv::IMREAD_COLOR, "wide.jpg"},
      {"a quarter turn in an unchanged read", "answer=8,4," + u8c3 + ",12",
       "a picture of 4 x 8 pixels where the file's header says 8 x 4", cv::IMREAD_UNCHANGED, "turning.jpg"},
      {"a quarter turn in a read that ignores the orientation", "answer=8,4," + u8c3 + ",12",
       "a picture of 4 x 8 pixels where the file's header says 8 x 4",
       cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION, "turning.jpg"},
      {"a process that is none named, then a wait for good", "taken-pid=4194000;own-lock",
       "which of its processes decodes the picture"},
      {"its own end told, as its memory limit's, while it runs", "forged-end", "an end its decoding process told"},
      {"rows sent as they came, then a word of no kind", "rows=7", "a word on its rows of an unknown kind"},
      {"a picture left to other decoders by one of the reader's own", "rows=2",
       "a picture left to other decoders by one of them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pidFile);
    lyingReader(c.acts + ";pid=" + pidFile);
    testsupport::setUnitCubeModel();
    std::string refusal;
    const cv::Mat read = readImageFile(dir_ + "/" + c.file, c.flags, &refusal);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(
        refusal.rfind(std::string(c.file) + " could not be decoded: the image reader handed back no picture (", 0),
        0u)
        << refusal;
    EXPECT_NE(refusal.find(c.why), std::string::npos) << refusal;
    EXPECT_EQ(gVertexCount, 8);
    pid_t liar = 0;
    std::ifstream(pidFile) >> liar;
    ASSERT_GT(liar, 0);
    EXPECT_TRUE(testsupport::waitFor("the lying process ended", [liar] { return testsupport::processEnded(liar); }));
  }
  // The same reader, telling the truth, is believed: each read in the type it asks for, and
  // turned where the header allows it.
  lyingReader("");
  EXPECT_EQ(readImageFile(dir_ + "/eight.png", cv::IMREAD_COLOR).at<cv::Vec3b>(7, 7), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(readImageFile(dir_ + "/eight.png", cv::IMREAD_GRAYSCALE).type(), CV_8UC1);
  EXPECT_EQ(readImageFile(dir_ + "/turning.jpg", cv::IMREAD_COLOR).size(), cv::Size(4, 8));
  EXPECT_EQ(readImageFile(dir_ + "/turning.jpg", cv::IMREAD_UNCHANGED).size(), cv::Size(8, 4));
  EXPECT_EQ(readImageFile(dir_ + "/grey16.png", cv::IMREAD_UNCHANGED).type(), CV_16UC1);
  EXPECT_EQ(readImageFile(dir_ + "/float.pfm", cv::IMREAD_UNCHANGED).type(), CV_32FC1);
}

// The decoding process's limits are hard: a decoder that raises its soft limits to its hard
// ones and grows finds the budget the program gave it, and the picture gets the memory box.
TEST_F(LargeImageTest, ADecoderCannotLiftItsLimits) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory rules out the decoding process's memory limit";
#endif
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
  const std::string path = write("lifts.png", std::string(bytes.begin(), bytes.end()));
  const testsupport::ScopedVariable memory(kImportMemoryVariable, std::string("200"));
  lyingReader("lift-limits;grow=1073741824");
  ASSERT_TRUE(testsupport::resetResidentPeak());
  const long before = testsupport::statusKb("VmHWM:");
  std::string refusal;
  EXPECT_TRUE(readImageFile(path, cv::IMREAD_COLOR, &refusal).empty());
  EXPECT_EQ(refusal.rfind(std::string(kAllocErrorText) + "\n", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("took more than the memory limit of 200 MB of the image reader"), std::string::npos)
      << refusal;
  EXPECT_LT(testsupport::statusKb("VmHWM:") - before, 64 * 1024) << "kB the program took for the decoder";
}

// A picture whose file alone is larger than the decoding process's memory limit is stopped
// at that limit: the memory box names the file and the limit, whatever its format.
TEST_F(LargeImageTest, AFileLargerThanTheMemoryLimitGetsTheMemoryBox) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory rules out the decoding process's memory limit";
#endif
  const testsupport::ScopedVariable memory(kImportMemoryVariable, std::string("16"));
  cv::Mat picture(2600, 2600, CV_8UC3, cv::Scalar(9, 8, 7));
  for (const char* name : {"raw.bmp", "raw.tif"}) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> bytes;
    const std::vector<int> uncompressed = {cv::IMWRITE_TIFF_COMPRESSION, 1};
    ASSERT_TRUE(cv::imencode(std::strchr(name, '.'), picture, bytes, uncompressed));
    ASSERT_GT(bytes.size(), 16u << 20);
    std::string refusal;
    EXPECT_TRUE(readImageFile(write(name, std::string(bytes.begin(), bytes.end())), cv::IMREAD_COLOR, &refusal).empty());
    EXPECT_EQ(refusal.rfind(std::string(kAllocErrorText) + "\nThe image is 2600 x 2600 pixels of 3 channel(s); decoding " +
                                name + " took more than the memory limit of 16 MB",
                            0),
              0u)
        << refusal;
  }
}

// Every exchange with the reader is bounded: a decoding process that ends or is stopped
// after its answer, while its pixels come, is replaced once and the picture is read; one
// that does so every time gets a box that names what happened (never the clock's whole
// limit). One that answers and then sends nothing is waited for until the clock's limit,
// which the box names.
TEST_F(LargeImageTest, AReaderThatEndsOrStopsDuringTheCopyIsAskedAgain) {
  cv::Mat picture(1500, 2000, CV_8UC3, cv::Scalar(3, 4, 5));  // 9 MB: many pieces
  picture.row(1499).setTo(cv::Scalar(6, 7, 8));
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", picture, bytes));
  const std::string path = write("copied.png", std::string(bytes.begin(), bytes.end()));
  // A clock's limit far past any wait the watch should end.
  const testsupport::ScopedVariable seconds(kImportSecondsVariable, std::to_string(int(testsupport::kWaitSeconds) * 4));
  const struct {
    const char* name;
    const char* acts;
    const char* told;  // when every process does so
  } cases[] = {
      {"ended between its answer and the copy", "end-after-answer",
       "The image reader ended while its picture was being copied (signal 9)."},
      {"ended during the copy", "end-during-copy", "The image reader ended while its picture was being copied (signal 9)."},
      {"stopped during the copy", "stop-during-copy",
       "The image reader was stopped while its picture was being copied, and was ended."},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first process does so.
    lyingReader("first=" + dir_ + "/first-" + std::to_string(row++) + ";" + c.acts);
    std::string refusal = "unset";
    cv::Mat read = readImageFile(path, cv::IMREAD_COLOR, &refusal);
    EXPECT_TRUE(refusal.empty()) << refusal;
    ASSERT_EQ(read.size(), picture.size());
    EXPECT_EQ(cv::norm(read, picture, cv::NORM_INF), 0.0);
    if (!c.told) continue;
    // Every process does so.
    lyingReader(c.acts);
    refusal.clear();
    read = readImageFile(path, cv::IMREAD_COLOR, &refusal);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(refusal, std::string("copied.png could not be decoded.\n") + c.told);
  }
  // Answers, then sends nothing: the clock's limit ends the read.
  const testsupport::ScopedVariable briefly(kImportSecondsVariable, std::string("2"));
  lyingReader("answer-then-nothing");
  std::string refusal;
  EXPECT_TRUE(readImageFile(path, cv::IMREAD_COLOR, &refusal).empty());
  EXPECT_EQ(refusal,
            "copied.png could not be decoded.\nThe image reader took longer than the time limit of 2 s on "
            "this file and was stopped (KELMAR_IMPORT_SECONDS sets the limit).");
}

// A reader, or the decoding process it forked ahead, that is stopped while it waits (a stop
// signal, a tracer) is not handed the next picture: another takes it, and the read keeps
// its one try more for a process that ends during its copy.
TEST_F(LargeImageTest, AStoppedIdleReaderOrDecodingProcessIsNotHandedAPicture) {
  cv::Mat picture(1500, 2000, CV_8UC3, cv::Scalar(3, 4, 5));  // 9 MB: many pieces
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", picture, bytes));
  const std::string path = write("stopped.png", std::string(bytes.begin(), bytes.end()));
  const testsupport::ScopedVariable seconds(kImportSecondsVariable,
                                            std::to_string(int(testsupport::kWaitSeconds) * 4));
  auto stopped = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() &&
           (text[close + 2] == 'T' || text[close + 2] == 't');
  };
  int row = 0;
  for (const bool readerStopped : {true, false}) {
    SCOPED_TRACE(readerStopped ? "the reader stopped" : "the decoding process forked ahead stopped");
    lyingReader("");
    std::string refusal;
    ASSERT_FALSE(readImageFile(path, cv::IMREAD_COLOR, &refusal).empty()) << refusal;
    const pid_t reader = picture_reader_testing::keptReader();
    ASSERT_GT(reader, 0);
    pid_t target = reader;
    if (!readerStopped) {
      // The one process of the reader's that runs once the picture's has ended.
      ASSERT_TRUE(testsupport::waitFor("the decoding process forked ahead", [&] {
        std::vector<pid_t> running;
        for (const pid_t child : testsupport::childProcessesOf(reader))
          if (!testsupport::processEnded(child)) running.push_back(child);
        target = running.size() == 1 ? running.front() : reader;
        return target != reader;
      }));
    }
    ASSERT_EQ(::kill(target, SIGSTOP), 0);
    ASSERT_TRUE(testsupport::waitFor("the stop", [&] { return stopped(target); }));
    // The first process that decodes ends during the copy: the try left asks again.
    lyingReader("first=" + dir_ + "/first-" + std::to_string(row++) + ";end-during-copy");
    refusal = "unset";
    const cv::Mat read = readImageFile(path, cv::IMREAD_COLOR, &refusal);
    EXPECT_TRUE(refusal.empty()) << refusal;
    EXPECT_EQ(read.size(), picture.size());
    EXPECT_TRUE(testsupport::waitFor("the stopped process ended", [&] { return testsupport::processEnded(target); }));
    if (!testsupport::processEnded(target)) ::kill(target, SIGKILL);
  }
}

// A decoding process killed from outside before its answer (the out-of-memory killer, a
// user's kill -9) is no fault of the file: the picture is asked again once, and read. Killed
// again, the box names the image reader and the signal. The test kills each decoding
// process once it says, by a file, that it waits: that process alone, by the number it wrote
// (the reader may have forked the next picture's process by then, which is left alone).
TEST_F(LargeImageTest, ADecoderKilledFromOutsideBeforeItsAnswerIsAskedAgain) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(24, 32, CV_8UC3, cv::Scalar(7, 8, 9)), bytes));
  const std::string path = write("killed.png", std::string(bytes.begin(), bytes.end()));
  const testsupport::ScopedVariable seconds(kImportSecondsVariable,
                                            std::to_string(int(testsupport::kWaitSeconds) * 4));
  const struct {
    const char* name;
    bool everyProcess;
    int kills;
    const char* told;  // empty: the picture is read
  } cases[] = {
      {"the first decoding process killed", false, 1, ""},
      {"every decoding process killed", true, 2,
       "killed.png could not be decoded.\nThe image reader stopped on this file (signal 9)."},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string waiting = dir_ + "/waiting-" + std::to_string(row), never = dir_ + "/never",
                      decoderPid = dir_ + "/decoder-" + std::to_string(row);
    lyingReader((c.everyProcess ? std::string() : "first=" + dir_ + "/first-" + std::to_string(row) + ";") +
                "pid=" + decoderPid + ";touch=" + waiting + ";wait-for=" + never);
    ++row;
    std::atomic<bool> read{false};
    std::atomic<int> kills{0};
    std::thread killer([&] {
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::duration<double>(testsupport::kWaitSeconds);
      while (!read && std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (std::filesystem::remove(waiting, error)) {
          pid_t decoder = 0;
          std::ifstream(decoderPid) >> decoder;
          const std::vector<pid_t> children = testsupport::childProcessesOf(picture_reader_testing::keptReader());
          if (decoder > 0 && std::find(children.begin(), children.end(), decoder) != children.end())
            ::kill(decoder, SIGKILL);
          ++kills;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::string refusal = "unset";
    const cv::Mat picture = readImageFile(path, cv::IMREAD_COLOR, &refusal);
    read = true;
    killer.join();
    EXPECT_EQ(kills, c.kills);
    if (*c.told) {
      EXPECT_TRUE(picture.empty());
      EXPECT_EQ(refusal, c.told);
      continue;
    }
    EXPECT_TRUE(refusal.empty()) << refusal;
    ASSERT_EQ(picture.size(), cv::Size(32, 24));
    EXPECT_EQ(picture.at<cv::Vec3b>(20, 30), cv::Vec3b(7, 8, 9));
  }
}

// A decoding process that waits on a lock of its own, which nothing can let go, is ended
// with words that say so, before the clock's limit; one that waits for a signal its own
// handler takes (an alarm) is left to wake, and its picture read.
TEST_F(LargeImageTest, OnlyADecoderThatCanNeverWakeIsEnded) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(24, 32, CV_8UC3, cv::Scalar(7, 8, 9)), bytes));
  const std::string path = write("waited.png", std::string(bytes.begin(), bytes.end()));
  const testsupport::ScopedVariable seconds(kImportSecondsVariable, std::to_string(int(testsupport::kWaitSeconds) * 4));
  lyingReader("own-lock");
  std::string refusal;
  EXPECT_TRUE(readImageFile(path, cv::IMREAD_COLOR, &refusal).empty());
  EXPECT_EQ(refusal,
            "waited.png could not be decoded.\nThe image reader stopped on this file: its decoding process "
            "waited on a lock that nothing could let go any more.");
  lyingReader("alarm-wait=2");
  refusal = "unset";
  const cv::Mat read = readImageFile(path, cv::IMREAD_COLOR, &refusal);
  EXPECT_TRUE(refusal.empty()) << refusal;
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.at<cv::Vec3b>(20, 30), cv::Vec3b(7, 8, 9));
}

// Under a system policy (a seccomp filter) that refuses one of the calls the reader may
// use, in the program and every process it starts, pictures come as they always do: each
// decoded once and read right (the pixels through a plain write where the pipe cannot
// take the pages themselves), and a decoding process that lies is still ended.
TEST_F(LargeImageTest, UnderAPolicyThatRefusesACallPicturesComeAsAlways) {
  cv::Mat picture(1000, 1500, CV_8UC3, cv::Scalar(11, 12, 13));  // 4.5 MB: more than the pipe holds
  picture.row(999).setTo(cv::Scalar(14, 15, 16));
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", picture, bytes));
  const std::string path = write("policy.png", std::string(bytes.begin(), bytes.end()));
  const struct {
    const char* name;
    long call;
    int error;
  } cases[] = {
      {"handing pages to a pipe refused", __NR_vmsplice, EPERM},
      {"handing pages to a pipe unknown", __NR_vmsplice, ENOSYS},
      {"descriptors of processes refused", __NR_pidfd_open, EPERM},
      {"signals through such descriptors unknown", __NR_pidfd_send_signal, ENOSYS},
      {"reading another's memory refused", __NR_process_vm_readv, EPERM},
      {"socket options refused (no credentials on records)", __NR_setsockopt, EPERM},
      {"signals through a descriptor refused", __NR_signalfd4, EPERM},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string counted = dir_ + "/decodes-" + std::to_string(row), result = dir_ + "/result-" + std::to_string(row),
                      liarFile = dir_ + "/liar-" + std::to_string(row);
    ++row;
    lyingReader("count=" + counted);
    std::fflush(stdout);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      if (!testsupport::refuseSystemCall(c.call, c.error)) {
        std::ofstream(result) << "no-policy";
        ::_exit(0);
      }
      std::string refusal, said;
      const cv::Mat read = readImageFile(path, cv::IMREAD_COLOR, &refusal);
      const cv::Mat again = readImageFile(path, cv::IMREAD_COLOR, &refusal);
      if (read.empty() || again.empty() || cv::norm(read, picture, cv::NORM_INF) != 0 ||
          cv::norm(again, picture, cv::NORM_INF) != 0)
        said = "wrong: " + refusal + "; ";
      picture_reader_testing::actAs("forged-end;pid=" + liarFile);
      readImageFile(path, cv::IMREAD_COLOR, &refusal);
      pid_t liar = 0;
      std::ifstream(liarFile) >> liar;
      if (refusal.find("an end its decoding process told") == std::string::npos) said += "liar believed: " + refusal + "; ";
      if (liar <= 0 || !testsupport::waitFor("the liar ended", [liar] { return testsupport::processEnded(liar); }))
        said += "the liar runs on";
      std::ofstream(result) << (said.empty() ? "read" : said);
      ::_exit(0);
    }
    const testsupport::ChildEnd childEnd = testsupport::waitForChild(program);
    ASSERT_FALSE(childEnd.blocked) << "the child used no processor time for a minute, and was ended";
    const std::string said = testsupport::readTestFile(result);
    if (said == "no-policy") GTEST_SKIP() << "no seccomp filter can be set here";
    EXPECT_EQ(said, "read");
    std::ifstream lines(counted);
    int decodes = 0;
    for (std::string line; std::getline(lines, line);) ++decodes;
    EXPECT_EQ(decodes, 2) << "two pictures read, each decoded once";
  }
}

// Under a policy or a limit that refuses what a picture's read needs (its decoding
// process's limits, a process to decode it), the picture is refused in words that name the
// cause, never decoded without its limits; where the read needs nothing refused, it is
// read. Each row reads in a child of the test under its policy, with a reader of its own.
TEST_F(LargeImageTest, UnderAPolicyThatRefusesWhatAReadNeedsThePictureIsRefusedNamingIt) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(300, 400, CV_8UC3, cv::Scalar(5, 6, 7)), bytes));
  const std::string path = write("refused.png", std::string(bytes.begin(), bytes.end()));
  const std::initializer_list<testsupport::Refusal> noLimits = {{__NR_prlimit64, EPERM}, {__NR_setrlimit, EPERM}};
  struct Case {
    const char* name;
    std::initializer_list<testsupport::Refusal> refused;
    const char* memoryMb;
    const char* seconds;
    const char* told;           // in the refusal; nullptr: the picture is read
    bool addressLimit = false;  // the row needs an address-space limit (none under AddressSanitizer)
  } cases[] = {
      {"limits refused, a memory limit asked", noLimits, "120", "30",
       "could not set its memory limit of 120 MB (KELMAR_IMPORT_MEMORY_MB): the system refused it, and no picture "
       "is decoded without it.",
       true},
      {"limits refused, a processor time asked", noLimits, "0", "30", "could not set its processor time's limit of "},
      {"limits refused, none asked", noLimits, "0", "0", nullptr},
      // A fork refused as at the limit of the user's processes (threads and posix_spawn,
      // which share the memory, still made).
      {"processes refused",
       {{__NR_clone, EAGAIN, CLONE_VM}, {__NR_clone3, ENOSYS}},
       "200",
       "30",
       "The image reader could not start a process to decode the picture: Resource temporarily unavailable: the "
       "number of processes you may run (ulimit -u) is at its limit."},
      {"the newer clone unknown", {{__NR_clone3, ENOSYS}}, "200", "30", nullptr},
      // Capabilities that cannot be given up: a root program's decoding process keeps
      // them, and does not decode; another user's has none to give up.
      {"capabilities kept",
       {{__NR_capset, EPERM}},
       "200",
       "30",
       ::geteuid() == 0 ? "The image reader could not give up the privileges of the user the program runs as before "
                          "its decode: the system refused it, and no picture is decoded with them."
                        : nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
    if (c.addressLimit) continue;
#endif
    const testsupport::ScopedVariable memory(kImportMemoryVariable, std::string(c.memoryMb));
    const testsupport::ScopedVariable seconds(kImportSecondsVariable, std::string(c.seconds));
    const testsupport::ChildRun run = testsupport::runInForkedChild(
        [&]() -> std::string {
          if (!testsupport::refuseSystemCalls(c.refused)) return "no-policy";
          std::string refusal;
          const cv::Mat read = readImageFile(path, cv::IMREAD_COLOR, &refusal);
          if (!read.empty()) return read.at<cv::Vec3b>(299, 399) == cv::Vec3b(5, 6, 7) ? "read" : "read wrong";
          return refusal.empty() ? "neither read nor refused" : refusal;
        },
        60);
    ASSERT_TRUE(run.ended && run.signal == 0) << run.output;
    if (run.output == "no-policy") GTEST_SKIP() << "no seccomp filter can be set here";
    if (!c.told) {
      EXPECT_EQ(run.output, "read");
      continue;
    }
    EXPECT_EQ(run.output.rfind("refused.png could not be decoded.\nThe image reader could not ", 0), 0u)
        << run.output;
    EXPECT_NE(run.output.find(c.told), std::string::npos) << run.output;
  }
}

// A decoding process has no capability, even in a program run as root, and cannot gain
// one by starting a program (no_new_privs).
TEST_F(LargeImageTest, ADecodingProcessHasNoPrivilegeAndCannotGainOne) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
  const std::string path = write("plain.png", std::string(bytes.begin(), bytes.end()));
  const std::string status = dir_ + "/status";
  lyingReader("status=" + status);
  std::string refusal;
  EXPECT_FALSE(readImageFile(path, cv::IMREAD_COLOR, &refusal).empty()) << refusal;
  const std::string seen = testsupport::readTestFile(status);
  EXPECT_NE(seen.find("NoNewPrivs:\t1\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("CapEff:\t0000000000000000\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("CapPrm:\t0000000000000000\n"), std::string::npos) << seen;
}

// A picture's limits are its own: read right after another, under the same limits or
// others, its decoding process has the processor time and memory a picture read first
// has, and the same answer comes. The time limits differ by far more than the figures
// compared may, and even the shorter is long past what the reads take on a loaded
// machine: what is compared is the limit each decoding process was given, never how
// long it took.
TEST_F(LargeImageTest, APictureReadAfterAnotherHasTheLimitsOfOneReadFirst) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory rules out the decoding process's memory limit";
#endif
  cv::Mat large(4000, 4000, CV_8UC3, cv::Scalar(1, 2, 3));  // 48 MB decoded
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", large, bytes));
  const std::string before = write("before.png", std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(64, 64, CV_8UC3, cv::Scalar(4, 5, 6)), bytes));
  const std::string after = write("after.png", std::string(bytes.begin(), bytes.end()));
  const std::string limits = dir_ + "/limits";
  const std::string kShort = std::to_string(int(testsupport::kWaitSeconds) * 2),
                    kLong = std::to_string(int(testsupport::kWaitSeconds) * 5);
  struct Read {
    std::string seconds;
    const char* memoryMb;
    std::string acts;
  };
  const struct {
    const char* name;
    Read first, second;
  } cases[] = {
      {"a large picture before one whose decoder needs its budget beside its pixels",
       {kLong, "200", ""},
       {kLong, "200", "grow=160000000"}},
      {"a short time limit before a longer one", {kShort, "200", ""}, {kLong, "200", ""}},
      {"a long time limit before a shorter one", {kLong, "200", ""}, {kShort, "200", ""}},
      {"a small memory limit before a larger one", {kLong, "100", ""}, {kLong, "300", "grow=250000000"}},
      {"a large memory limit before a smaller one", {kLong, "300", ""}, {kLong, "100", ""}},
  };
  struct Seen {
    std::string refusal, limits;
    bool read = false;
  };
  auto readAs = [&](const Read& r, const std::string& file) {
    const testsupport::ScopedVariable seconds(kImportSecondsVariable, r.seconds);
    const testsupport::ScopedVariable memory(kImportMemoryVariable, std::string(r.memoryMb));
    std::filesystem::remove(limits);
    lyingReader(r.acts + ";limits=" + limits);
    Seen seen;
    seen.read = !readImageFile(file, cv::IMREAD_COLOR, &seen.refusal).empty();
    seen.limits = testsupport::readTestFile(limits);
    return seen;
  };
  // What is left of the limits, each figure within a megabyte of what is compared.
  auto sameLimits = [](const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    long long p = 0, q = 0;
    int figures = 0;
    for (; x >> p && y >> q; ++figures)
      if (std::llabs(p - q) > 1) return false;
    return figures == 4;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    picture_reader_testing::endKeptReader();
    const Seen alone = readAs(c.second, after);
    picture_reader_testing::endKeptReader();
    const Seen first = readAs(c.first, before);
    const Seen second = readAs(c.second, after);
    EXPECT_TRUE(first.read) << first.refusal;
    EXPECT_TRUE(alone.read) << alone.refusal;
    EXPECT_EQ(second.read, alone.read);
    EXPECT_EQ(second.refusal, alone.refusal);
    EXPECT_TRUE(sameLimits(second.limits, alone.limits))
        << "left after another: " << second.limits << "; read first: " << alone.limits;
  }
}

// A decoder made to run code of its own can leave a process of its own holding what the
// decoding process was handed; once the program has the pixels, that process can no longer
// touch them: they are the program's own memory, and the pipe they came through is closed.
TEST_F(LargeImageTest, AProcessTheDecoderLeavesCannotTouchThePixelsTheProgramHas) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(512, 512, CV_8UC3, cv::Scalar(8, 9, 10)), bytes));
  const std::string path = write("held.png", std::string(bytes.begin(), bytes.end()));
  const std::string read_ = dir_ + "/read", log = dir_ + "/lingered";
  lyingReader("linger-on-pipe=" + read_ + "," + log);
  std::string refusal = "unset";
  const cv::Mat read = readImageFile(path, cv::IMREAD_COLOR, &refusal);
  std::ofstream(read_) << "read";
  ASSERT_TRUE(testsupport::waitFor("the decoder's process trying to write into the pipe",
                                   [&] { return std::filesystem::exists(log); }));
  EXPECT_EQ(testsupport::readTestFile(log), "refused");
  EXPECT_TRUE(refusal.empty()) << refusal;
  ASSERT_EQ(read.size(), cv::Size(512, 512));
  EXPECT_EQ(cv::sum(read), cv::Scalar(8.0 * 512 * 512, 9.0 * 512 * 512, 10.0 * 512 * 512, 0));
}

// The program ended (killed) while a decoder that reads from a file of its own writes its
// copy: the decoding process removes the copy and its folder before it ends with the
// program, and the reader ends too.
TEST_F(LargeImageTest, AProgramKilledDuringADecodeLeavesNoCopyOfThePicture) {
  const std::string temporary = dir_ + "/tmp";
  std::filesystem::create_directories(temporary);
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".hdr", cv::Mat(4096, 4096, CV_32FC3, cv::Scalar(1, 2, 3)), bytes));
  const std::string path = write("radiance.hdr", std::string(bytes.begin(), bytes.end()));
  const std::string seen = dir_ + "/seen", readerFile = dir_ + "/reader";
  std::fflush(stdout);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::setenv("TMPDIR", temporary.c_str(), 1);
    // In the decoding process: once the decoder's copy is there, the program is killed.
    lyingReader("kill-program-when-copy=" + temporary + "," + seen);
    std::thread([readerFile] {
      // The reader this program starts, for the test to see it end.
      while (picture_reader_testing::keptReader() <= 0) std::this_thread::yield();
      std::ofstream(readerFile) << picture_reader_testing::keptReader();
    }).detach();
    readImageFile(path, cv::IMREAD_UNCHANGED);
    ::_exit(0);
  }
  int status = 0;
  const testsupport::ChildEnd childEnd = testsupport::waitForChild(program);
  ASSERT_FALSE(childEnd.blocked) << "the child used no processor time for a minute, and was ended";
  status = childEnd.status;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the decode ended before its copy was seen";
  EXPECT_TRUE(std::filesystem::exists(seen)) << "the decoder wrote no file of its own";
  EXPECT_TRUE(testsupport::waitFor("the private folder emptied", [&] { return std::filesystem::is_empty(temporary); }))
      << "the decoder's copy is left behind in " << temporary;
  pid_t reader = 0;
  std::ifstream(readerFile) >> reader;
  ASSERT_GT(reader, 0);
  EXPECT_TRUE(testsupport::waitFor("the reader ended with the program",
                                   [reader] { return testsupport::processEnded(reader); }));
}

}  // namespace

// PNG files are decoded by the PNG decoder's own small program: each kind of PNG, read with
// each kind of flags, comes pixel for pixel as OpenCV's own read of the same bytes makes it;
// a file cut short or broken is no picture, as there; an EXIF chunk (before the pixels or
// after them) turns the picture as OpenCV turns it. The common kinds, which it inflates whole,
// come so under every row filter, and a pixel stream libpng finds fault with, or only warns
// about, comes as OpenCV reads it too.
#include "scanning/image_reads.h"
#include "scanning/picture_reader.h"
#include "tests/support/processes.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// A PNG's stored form.
struct Kind {
  const char* name;
  int colourType;
  int bitDepth;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk
  int exif = 0;               // an eXIf chunk turning the picture: 1 before the pixels, 2 after
};

// An EXIF block (big-endian) whose one entry sets the orientation to 6 (turned a quarter).
const std::vector<unsigned char> kTurningExif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                                 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// How libpng writes a picture: its row filters (-1: its own choice) and the largest pixel
// chunk (0: its own).
struct Writing {
  int filters = -1;
  std::size_t chunkBytes = 0;
  double gamma = 0;   // a gAMA chunk of this gamma (0: none)
  bool srgb = false;  // an sRGB chunk
};

// A picture of `kind`, `width` x `height`, its samples varied across it, written by libpng.
std::vector<unsigned char> pngOf(const Kind& kind, int width, int height, const Writing& writing = {}) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendBytes, nullptr);
  if (writing.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, writing.filters);
  if (writing.chunkBytes > 0) png_set_compression_buffer_size(png, writing.chunkBytes);
  png_set_IHDR(png, info, width, height, kind.bitDepth, kind.colourType,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (writing.gamma > 0) png_set_gAMA(png, info, writing.gamma);
  if (writing.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < (1 << kind.bitDepth); ++i)
      palette.push_back({static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 5)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (kind.transparency) {
      for (int i = 0; i < (1 << kind.bitDepth); ++i) alphas.push_back(static_cast<png_byte>(255 - i * 13));
      png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    }
  } else if (kind.transparency) {
    png_color_16 key{};
    key.red = 3;
    key.green = 5;
    key.blue = 7;
    key.gray = 3;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (kind.exif == 1) png_set_eXIf_1(png, info, static_cast<png_uint_32>(kTurningExif.size()),
                                     const_cast<png_bytep>(kTurningExif.data()));
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const int sampleBytes = kind.bitDepth == 16 ? 2 : 1;
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<std::vector<png_byte>> rows(height, std::vector<png_byte>(rowBytes));
  const int levels = kind.bitDepth >= 8 ? 256 : (1 << kind.bitDepth);
  for (int y = 0; y < height; ++y)
    for (std::size_t b = 0; b < rowBytes; ++b) {
      if (kind.bitDepth < 8) {
        rows[y][b] = static_cast<png_byte>((y * 29 + b * 83 + 17) * 2654435761u >> 24);
      } else {
        const std::size_t sample = b / sampleBytes;
        const int channel = static_cast<int>(sample % channels);
        rows[y][b] = static_cast<png_byte>(((y * 7 + sample * 13 + channel * 61) * 2654435761u >> 24) % levels);
      }
    }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  if (kind.exif == 2) png_set_eXIf_1(png, info, static_cast<png_uint_32>(kTurningExif.size()),
                                     const_cast<png_bytep>(kTurningExif.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

const Kind kKinds[] = {
    {"gray1", PNG_COLOR_TYPE_GRAY, 1},
    {"gray2", PNG_COLOR_TYPE_GRAY, 2},
    {"gray4", PNG_COLOR_TYPE_GRAY, 4},
    {"gray8", PNG_COLOR_TYPE_GRAY, 8},
    {"gray16", PNG_COLOR_TYPE_GRAY, 16},
    {"gray8_key", PNG_COLOR_TYPE_GRAY, 8, false, true},
    {"grayalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {"grayalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1},
    {"palette4", PNG_COLOR_TYPE_PALETTE, 4},
    {"palette8", PNG_COLOR_TYPE_PALETTE, 8},
    {"palette8_alpha", PNG_COLOR_TYPE_PALETTE, 8, false, true},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8},
    {"rgb8_key", PNG_COLOR_TYPE_RGB, 8, false, true},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
    {"rgb8_interlaced", PNG_COLOR_TYPE_RGB, 8, true},
    {"gray16_interlaced", PNG_COLOR_TYPE_GRAY, 16, true},
    {"palette4_alpha_interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, true},
    {"rgb8_exif_before", PNG_COLOR_TYPE_RGB, 8, false, false, 1},
    {"rgb8_exif_after", PNG_COLOR_TYPE_RGB, 8, false, false, 2},
    {"gray8_exif_after_interlaced", PNG_COLOR_TYPE_GRAY, 8, true, false, 2},
};

const int kFlags[] = {cv::IMREAD_UNCHANGED,
                      cv::IMREAD_GRAYSCALE,
                      cv::IMREAD_COLOR,
                      cv::IMREAD_ANYDEPTH,
                      cv::IMREAD_ANYCOLOR,
                      cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR,
                      cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH,
                      cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION,
                      cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION};

class PngDecoderTest : public testsupport::ModelTest {
 protected:
  std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = testsupport::tempDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

// The programs the reader's children run (their files' names).
std::multiset<std::string> programsOfChildren(pid_t reader) {
  std::multiset<std::string> programs;
  for (const pid_t child : testsupport::childProcessesOf(reader)) {
    std::error_code error;
    programs.insert(std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error).filename().string());
  }
  return programs;
}

TEST_F(PngDecoderTest, EachKindOfPngComesAsOpenCvReadsIt) {
  for (const Kind& kind : kKinds) {
    // Pictures an EXIF chunk turns are square: one the program's header does not show
    // turning keeps its size.
    const int width = kind.exif ? 29 : 37, height = kind.exif ? 29 : 23;
    const std::vector<unsigned char> bytes = pngOf(kind, width, height);
    ASSERT_FALSE(bytes.empty()) << kind.name;
    const std::string path = write(std::string(kind.name) + ".png", bytes);
    for (const int flags : kFlags) {
      SCOPED_TRACE(std::string(kind.name) + " read with flags " + std::to_string(flags));
      const cv::Mat expected = cv::imdecode(bytes, flags);
      ASSERT_FALSE(expected.empty());
      std::string refusal;
      const cv::Mat got = readImageFile(path, flags, &refusal);
      ASSERT_FALSE(got.empty()) << refusal;
      EXPECT_EQ(got.type(), expected.type());
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
    }
  }
  // They were decoded by the PNG decoder's program: it stands beside the reader, with the
  // process it made for the next PNG picture.
  const pid_t reader = picture_reader_testing::keptReader();
  ASSERT_GT(reader, 0);
  EXPECT_TRUE(testsupport::waitFor("the PNG decoder's program and the process it made for the next picture",
                                   [reader] { return programsOfChildren(reader).count("kelmar-png-decoder") == 2; }))
      << programsOfChildren(reader).count("kelmar-png-decoder");
}

// A PNG cut short (within its pixels, or after them before its end) or broken (a pixel
// chunk's check that fails) is no picture, as OpenCV reads it: the program says the file
// could not be decoded (no refusal of the reader's), and the reader goes on.
TEST_F(PngDecoderTest, ACutOrBrokenPngIsNoPictureAsInOpenCv) {
  const std::vector<unsigned char> whole = pngOf({"rgb8", PNG_COLOR_TYPE_RGB, 8}, 300, 200);
  ASSERT_GT(whole.size(), 200u);
  std::vector<unsigned char> brokenCheck = whole;
  brokenCheck[whole.size() - 12 - 2] ^= 0x55;  // the last IDAT chunk's CRC
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"cut within the pixels", std::vector<unsigned char>(whole.begin(), whole.begin() + whole.size() / 2)},
      {"cut before its end chunk", std::vector<unsigned char>(whole.begin(), whole.end() - 12)},
      {"a pixel chunk whose check fails", brokenCheck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cv::imdecode(c.bytes, cv::IMREAD_COLOR).empty());
    const std::string path = write("broken.png", c.bytes);
    std::string refusal;
    EXPECT_TRUE(readImageFile(path, cv::IMREAD_COLOR, &refusal).empty());
    EXPECT_EQ(refusal, "") << "a file no decoder reads is the caller's to tell, as OpenCV's empty result";
  }
  const std::string good = write("good.png", whole);
  std::string refusal;
  EXPECT_FALSE(readImageFile(good, cv::IMREAD_COLOR, &refusal).empty()) << refusal;
}

}  // namespace

namespace {

// Pixels are compared with OpenCV's read of the same bytes: both empty, or equal.
void expectAsOpenCvReads(const std::vector<unsigned char>& bytes, const std::string& path, int flags) {
  const cv::Mat expected = cv::imdecode(bytes, flags);
  std::string refusal;
  const cv::Mat got = readImageFile(path, flags, &refusal);
  EXPECT_EQ(refusal, "");
  ASSERT_EQ(got.empty(), expected.empty());
  if (expected.empty()) return;
  EXPECT_EQ(got.type(), expected.type());
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
}

// A chunk: its length, type, data and check.
std::vector<unsigned char> chunkOf(const char* type, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> out;
  const std::uint32_t length = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(length >> shift));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong check = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) check = crc32(check, data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(check >> shift));
  return out;
}

// An 8-bit RGB PNG of `width` x `height` whose pixel chunks hold `stream` (cut into chunks of
// `chunkBytes`), with `between` after the pixel chunks and before the end chunk.
std::vector<unsigned char> handMadePng(int width, int height, const std::vector<unsigned char>& stream,
                                       std::size_t chunkBytes, const std::vector<unsigned char>& between = {}) {
  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<unsigned char> header;
  for (const int value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<unsigned char>(value >> shift));
  header.insert(header.end(), {8, PNG_COLOR_TYPE_RGB, 0, 0, 0});
  const std::vector<unsigned char> ihdr = chunkOf("IHDR", header);
  out.insert(out.end(), ihdr.begin(), ihdr.end());
  for (std::size_t at = 0; at < stream.size(); at += chunkBytes) {
    const std::vector<unsigned char> part(stream.begin() + at,
                                          stream.begin() + std::min(stream.size(), at + chunkBytes));
    const std::vector<unsigned char> idat = chunkOf("IDAT", part);
    out.insert(out.end(), idat.begin(), idat.end());
  }
  out.insert(out.end(), between.begin(), between.end());
  const std::vector<unsigned char> iend = chunkOf("IEND", {});
  out.insert(out.end(), iend.begin(), iend.end());
  return out;
}

// `rows` rows of `width` RGB pixels, each after its filter byte (0: none), each row the same as
// the one two above it but for a few bytes: a compressor finds matches a few rows back.
std::vector<unsigned char> filteredRows(int width, int rows, unsigned char filter = 0) {
  std::vector<unsigned char> raw;
  for (int y = 0; y < rows; ++y) {
    raw.push_back(filter);
    for (int x = 0; x < width * 3; ++x)
      raw.push_back(static_cast<unsigned char>((((y % 2) * 131 + x * 2654435761u) >> 13) + (x % 97 == y % 97 ? y : 0)));
  }
  return raw;
}

std::vector<unsigned char> deflated(const std::vector<unsigned char>& raw) {
  uLongf length = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> out(length);
  EXPECT_EQ(compress2(out.data(), &length, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
  out.resize(length);
  return out;
}

}  // namespace

// The common kinds (8-bit grey, RGB, RGBA), under each row filter and libpng's own choice,
// in many small pixel chunks, with chunks that describe their colours or without, come as
// OpenCV reads them with each kind of flags.
TEST_F(PngDecoderTest, CommonPicturesUnderEveryRowFilterComeAsOpenCvReadsThem) {
  const Kind kinds[] = {{"gray8", PNG_COLOR_TYPE_GRAY, 8}, {"rgb8", PNG_COLOR_TYPE_RGB, 8},
                        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8}};
  const struct {
    const char* name;
    int filters;
  } filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                 {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}, {"any", PNG_ALL_FILTERS}};
  for (const Kind& kind : kinds)
    for (const auto& filter : filters) {
      const std::vector<unsigned char> bytes = pngOf(kind, 301, 203, Writing{filter.filters, 997});
      ASSERT_FALSE(bytes.empty());
      const std::string path = write(std::string(kind.name) + "_" + filter.name + ".png", bytes);
      for (const int flags : {cv::IMREAD_UNCHANGED, cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE, cv::IMREAD_ANYCOLOR}) {
        SCOPED_TRACE(std::string(kind.name) + ", filter " + filter.name + ", flags " + std::to_string(flags));
        expectAsOpenCvReads(bytes, path, flags);
      }
    }
  // With a gamma or an sRGB chunk (which libpng may weigh grey by), the same.
  for (const Kind& kind : kinds)
    for (const Writing& writing : {Writing{-1, 0, 1 / 2.2, false}, Writing{-1, 0, 0, true}, Writing{-1, 0, 1.0, false}}) {
      const std::vector<unsigned char> bytes = pngOf(kind, 131, 67, writing);
      ASSERT_FALSE(bytes.empty());
      const std::string path = write(std::string(kind.name) + "_described.png", bytes);
      for (const int flags : {cv::IMREAD_UNCHANGED, cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE, cv::IMREAD_ANYCOLOR}) {
        SCOPED_TRACE(std::string(kind.name) + ", gamma " + std::to_string(writing.gamma) + (writing.srgb ? ", sRGB" : "") +
                     ", flags " + std::to_string(flags));
        expectAsOpenCvReads(bytes, path, flags);
      }
    }
  // Colours of every red and green with many blues, read in grey too: each pixel weighed as
  // libpng weighs it.
  cv::Mat colours(256, 256, CV_8UC4);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      colours.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uchar>((x * 7) ^ y), static_cast<uchar>(y),
                                              static_cast<uchar>(x), static_cast<uchar>(x + y));
  cv::Mat opaque;
  cv::cvtColor(colours, opaque, cv::COLOR_BGRA2BGR);
  for (const auto& [name, picture] : {std::pair<const char*, cv::Mat>{"rgb8_colours", opaque}, {"rgba8_colours", colours}}) {
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(".png", picture, bytes));
    const std::string path = write(std::string(name) + ".png", bytes);
    for (const int flags : {cv::IMREAD_GRAYSCALE, cv::IMREAD_COLOR, cv::IMREAD_UNCHANGED}) {
      SCOPED_TRACE(std::string(name) + ", flags " + std::to_string(flags));
      expectAsOpenCvReads(bytes, path, flags);
    }
  }
}

// Pixel streams libpng takes with a warning, or refuses, come as OpenCV reads them: a stream
// whose check fails, one with bytes after it, rows short or over, a filter PNG does not have,
// a window too small for its distances; a text chunk or an empty pixel chunk among them.
TEST_F(PngDecoderTest, PixelStreamsLibpngWarnsOfOrRefusesComeAsOpenCvReadsThem) {
  constexpr int kWidth = 150, kHeight = 90;
  const std::vector<unsigned char> stream = deflated(filteredRows(kWidth, kHeight));
  std::vector<unsigned char> wrongCheck = stream;
  wrongCheck.back() ^= 0x5a;
  std::vector<unsigned char> bytesAfter = stream;
  bytesAfter.insert(bytesAfter.end(), {1, 2, 3, 4});
  // The same stream claiming a window of 256 bytes: its matches reach rows back, past it.
  std::vector<unsigned char> smallWindow = stream;
  smallWindow[0] = 0x08;  // CINFO 0: 256 bytes
  smallWindow[1] = static_cast<unsigned char>(smallWindow[1] & 0xe0);
  smallWindow[1] = static_cast<unsigned char>(smallWindow[1] + (31 - (smallWindow[0] * 256 + smallWindow[1]) % 31) % 31);
  std::vector<unsigned char> badFilter = filteredRows(kWidth, kHeight);
  badFilter[static_cast<std::size_t>(kWidth * 3 + 1) * 40] = 5;
  const std::vector<unsigned char> text = chunkOf("tEXt", {'K', 'e', 'y', 0, 'v', 'a', 'l', 'u', 'e'});
  const std::vector<unsigned char> emptyPixels = chunkOf("IDAT", {});
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"plain", handMadePng(kWidth, kHeight, stream, 4000)},
      {"in one chunk", handMadePng(kWidth, kHeight, stream, stream.size())},
      {"the stream's check fails", handMadePng(kWidth, kHeight, wrongCheck, 4000)},
      {"bytes after the stream", handMadePng(kWidth, kHeight, bytesAfter, 4000)},
      {"a row short", handMadePng(kWidth, kHeight, deflated(filteredRows(kWidth, kHeight - 1)), 4000)},
      {"a row over", handMadePng(kWidth, kHeight, deflated(filteredRows(kWidth, kHeight + 1)), 4000)},
      {"a filter of 5", handMadePng(kWidth, kHeight, deflated(badFilter), 4000)},
      {"a window too small", handMadePng(kWidth, kHeight, smallWindow, 4000)},
      {"a text chunk after the pixels", handMadePng(kWidth, kHeight, stream, 4000, text)},
      {"an empty pixel chunk after them", handMadePng(kWidth, kHeight, stream, 4000, emptyPixels)},
      {"rows filtered by the one above", handMadePng(kWidth, kHeight, deflated(filteredRows(kWidth, kHeight, 2)), 997)},
      {"by the left and the one above", handMadePng(kWidth, kHeight, deflated(filteredRows(kWidth, kHeight, 4)), 997)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("made.png", c.bytes);
    for (const int flags : {cv::IMREAD_COLOR, cv::IMREAD_UNCHANGED}) expectAsOpenCvReads(c.bytes, path, flags);
  }
  // The cases hold both outcomes: the plain stream is a picture, the small window none.
  EXPECT_FALSE(cv::imdecode(cases[0].bytes, cv::IMREAD_COLOR).empty());
  EXPECT_TRUE(cv::imdecode(cases[7].bytes, cv::IMREAD_COLOR).empty());
}

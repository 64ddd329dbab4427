// PNG files are decoded by the PNG decoder's own small program: each kind of PNG, read with
// each kind of flags, comes pixel for pixel as OpenCV's own read of the same bytes makes it;
// a file cut short or broken is no picture, as there; an EXIF chunk (before the pixels or
// after them) turns the picture as OpenCV turns it.
#include "scanning/image_reads.h"
#include "scanning/picture_reader.h"
#include "tests/support/processes.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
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

// A picture of `kind`, `width` x `height`, its samples varied across it, written by libpng.
std::vector<unsigned char> pngOf(const Kind& kind, int width, int height) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendBytes, nullptr);
  png_set_IHDR(png, info, width, height, kind.bitDepth, kind.colourType,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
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

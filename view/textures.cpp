// Image textures. Every upload reads the image row by row at its step, so images whose
// rows are padded (regions of a larger image, widths that are not a multiple of four)
// arrive unchanged.
#include "view/textures.h"

#include "view/view_state.h"

#include <GL/glew.h>
#include <opencv2/core.hpp>

#include <cstring>

namespace {
bool byteImage(const cv::Mat& image, int channels) {
  return !image.empty() && image.depth() == CV_8U && image.channels() == channels && image.dims == 2;
}

GLuint newBoundTexture() {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  return id;
}

// The largest anisotropy the driver offers, trilinear filtering, the wrap mode, modulate.
void setTextureParameters(GLint wrap) {
  if (GLEW_EXT_texture_filter_anisotropic) {
    GLfloat largest = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &largest);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, largest);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

// Level 0 at the image's own size, then the smaller levels from it. The levels come from
// the driver, which keeps level 0 as it is (a builder that rescales to powers of two
// would replace the image's own pixels).
void uploadWithMipmaps(GLint internalFormat, int width, int height, GLenum format, const void* pixels) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  if (glGenerateMipmap)
    glGenerateMipmap(GL_TEXTURE_2D);
  else
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}
}  // namespace

std::vector<std::uint8_t> packedImageRows(const cv::Mat& image) {
  std::vector<std::uint8_t> out;
  if (image.empty() || image.depth() != CV_8U || image.channels() < 1 || image.channels() > 4 || image.dims != 2)
    return out;
  const size_t rowBytes = static_cast<size_t>(image.cols) * image.channels();
  out.resize(rowBytes * image.rows);
  for (int r = 0; r < image.rows; ++r) std::memcpy(out.data() + rowBytes * r, image.ptr(r), rowBytes);
  return out;
}

std::vector<std::uint8_t> bgrImageToRgbBuffer(const cv::Mat& image) {
  std::vector<std::uint8_t> out;
  if (!byteImage(image, 3)) return out;
  out.resize(static_cast<size_t>(image.cols) * image.rows * 3);
  std::uint8_t* dst = out.data();
  for (int r = 0; r < image.rows; ++r) {
    const std::uint8_t* row = image.ptr<std::uint8_t>(r);
    for (int c = 0; c < image.cols; ++c, dst += 3) {
      dst[0] = row[3 * c + 2];
      dst[1] = row[3 * c + 1];
      dst[2] = row[3 * c];
    }
  }
  return out;
}

bool rgbBufferToBgrImage(cv::Mat& image, const std::vector<std::uint8_t>& rgb) {
  if (!byteImage(image, 3) || rgb.size() < static_cast<size_t>(image.cols) * image.rows * 3) return false;
  const std::uint8_t* src = rgb.data();
  for (int r = 0; r < image.rows; ++r) {
    std::uint8_t* row = image.ptr<std::uint8_t>(r);
    for (int c = 0; c < image.cols; ++c, src += 3) {
      row[3 * c] = src[2];
      row[3 * c + 1] = src[1];
      row[3 * c + 2] = src[0];
    }
  }
  return true;
}

unsigned createTextureFromImage(const cv::Mat& image) {
  if (!viewGlContextCurrent()) return 0;
  const GLuint id = newBoundTexture();
  const int channels = image.channels();
  if (image.empty() || image.depth() != CV_8U || channels < 1 || channels > 4) {
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
  }
  setTextureParameters(GL_REPEAT);
  static const GLenum kFormats[5] = {0, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_BGRA};
  static const GLint kInternal[5] = {0, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
  const std::vector<std::uint8_t> pixels = channels == 3 ? bgrImageToRgbBuffer(image) : packedImageRows(image);
  uploadWithMipmaps(kInternal[channels], image.cols, image.rows, kFormats[channels], pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return id;
}

unsigned createGrayTextureFromImage(const cv::Mat& image) {
  if (!viewGlContextCurrent()) return 0;
  const GLuint id = newBoundTexture();
  if (!byteImage(image, 1)) return id;
  setTextureParameters(GL_CLAMP_TO_EDGE);
  const std::vector<std::uint8_t> pixels = packedImageRows(image);
  uploadWithMipmaps(GL_LUMINANCE, image.cols, image.rows, GL_LUMINANCE, pixels.data());
  return id;
}

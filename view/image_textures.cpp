// GL textures of 2D images.
#include "view/image_textures.h"

#include "view/backgrounds.h"

#include "scanning/image_grid.h"
#include "view/lights.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>
#include <opencv2/core.hpp>

namespace {

unsigned uploadPictureTexture(const cv::Mat& image);
bool writePictureTexture(unsigned texture, const cv::Mat& image);

// Makes the view's context current; false while the view is not on screen.
bool makeViewCurrent() {
  if (viewGlContextCurrent()) return true;
  if (!gViewWindow || !gViewWindow->shown()) return false;
  gViewWindow->make_current();
  return viewGlContextCurrent();
}

int maxTextureSize() {
  if (!makeViewCurrent()) return 0;
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return size;
}

void replaceTexture(unsigned& texture, unsigned fresh) {
  if (texture) glDeleteTextures(1, &texture);
  texture = fresh;
  requestViewRedraw();
}

// Whether the model texture is of this size and kind (with or without alpha), as the
// driver says: a picture of it is written into its storage, and no second copy is made.
bool modelTextureTakes(int width, int height, int channels) {
  if (!gModelTexture || (channels != 1 && channels != 3 && channels != 4) || !makeViewCurrent()) return false;
  GLint textureWidth = 0, textureHeight = 0, format = 0, minifying = 0, bound = 0;
  // Asking binds the texture: the one bound before is bound again afterwards.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, gModelTexture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &textureWidth);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &textureHeight);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minifying);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  const bool alpha = format == GL_RGBA || format == GL_RGBA8;
  const bool plain = format == GL_RGB || format == GL_RGB8;
  // A texture with smaller levels (a texturing command's, the camera's) would keep showing
  // the old picture in them.
  const bool oneLevel = minifying == GL_LINEAR || minifying == GL_NEAREST;
  return textureWidth == width && textureHeight == height && (channels == 4 ? alpha : plain) && oneLevel;
}

// Without a view on screen there is nothing to show: the commands go on.
bool replaceModelTexture(const cv::Mat& image) {
  if (!makeViewCurrent()) return true;
  if (modelTextureTakes(image.cols, image.rows, image.channels()) && writePictureTexture(gModelTexture, image)) {
    requestViewRedraw();
    return true;
  }
  replaceTexture(gModelTexture, uploadPictureTexture(image));
  return gModelTexture != 0;
}

bool replaceBackgroundTexture(const cv::Mat& image) {
  if (!makeViewCurrent()) return true;
  const bool set = setBackgroundImage(image);
  requestViewRedraw();
  return set;
}

void dropBackgroundTexture() {
  clearBackgroundImage();
  requestViewRedraw();
}

void useImageTexturing(bool transparency) {
  gNoTextureProjection = 1;
  gTextureFlatSurfaces = 1;
  gTextureImportedUvs = 0;
  if (transparency) gTransparencyOn = 1;
  for (int i = 0; i < 5; ++i) {
    gLightEnabled[i] = 1;
    setLightDiffuse(i, 1, 1, 1);
  }
  requestViewRedraw();
}

// The picture's 8-bit pixels (deeper pictures scaled), and the format the driver reads
// them in; empty for a channel count no texture takes.
cv::Mat eightBitPixels(const cv::Mat& image, GLenum& format) {
  const int channels = image.channels();
  if (image.empty() || (channels != 1 && channels != 3 && channels != 4)) return cv::Mat();
  format = channels == 1 ? GL_LUMINANCE : channels == 3 ? GL_BGR : GL_BGRA;
  cv::Mat pixels;
  if (image.depth() == CV_8U)
    pixels = image;
  else if (image.depth() == CV_16U)
    image.convertTo(pixels, CV_8U, 1.0 / 256.0);
  else
    cv::convertScaleAbs(image, pixels);
  return pixels;
}

// Writes the rows of `pixels` into the bound texture, bottom row first; false on the
// driver's error.
bool writeRows(const cv::Mat& pixels, GLenum format) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Texture row 0 is the picture's bottom row.
  for (int r = 0; r < pixels.rows && glGetError() == GL_NO_ERROR; ++r)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, r, pixels.cols, 1, format, GL_UNSIGNED_BYTE,
                    pixels.ptr(pixels.rows - 1 - r));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  return glGetError() == GL_NO_ERROR;
}

// A picture of the texture's own size written into it (modelTextureTakes said so).
bool writePictureTexture(unsigned texture, const cv::Mat& image) {
  if (!viewGlContextCurrent()) return false;
  GLenum format = 0;
  const cv::Mat pixels = eightBitPixels(image, format);
  if (pixels.empty()) return false;
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  const bool written = writeRows(pixels, format);
  glBindTexture(GL_TEXTURE_2D, 0);
  return written;
}

// A texture of the image as the user sees it (rows uploaded bottom first, so the top row
// shows at the top); 1, 3 (BGR) or 4 (BGRA) channels, deeper images scaled to 8 bits.
// Needs a current GL context; 0 when the driver takes no such texture.
unsigned uploadPictureTexture(const cv::Mat& image) {
  if (image.empty() || !viewGlContextCurrent()) return 0;
  GLenum format = 0;
  const cv::Mat pixels = eightBitPixels(image, format);
  if (pixels.empty()) return 0;
  GLint limit = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  if (pixels.cols > limit || pixels.rows > limit) return 0;
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, image.channels() == 4 ? GL_RGBA : GL_RGB, pixels.cols, pixels.rows, 0, format,
               GL_UNSIGNED_BYTE, nullptr);
  const bool written = glGetError() == GL_NO_ERROR && writeRows(pixels, format);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!written) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  return texture;
}

}  // namespace

void connectImageTextures() {
  gImageTextureCalls.maxTextureSize = maxTextureSize;
  gImageTextureCalls.replaceModelTexture = replaceModelTexture;
  gImageTextureCalls.modelTextureTakes = modelTextureTakes;
  gImageTextureCalls.replaceBackgroundTexture = replaceBackgroundTexture;
  gImageTextureCalls.dropBackgroundTexture = dropBackgroundTexture;
  gImageTextureCalls.useImageTexturing = useImageTexturing;
}

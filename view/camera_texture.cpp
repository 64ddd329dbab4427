// Live camera texture (see camera_texture.h).
#include "view/camera_texture.h"

#include "scanning/live_camera.h"
#include "view/view_state.h"

#include <GL/glew.h>
#include <opencv2/imgproc.hpp>

// Puts the newest live camera frame into the model's texture. refreshLiveCameraTexture is the
// per-frame entry: it checks the display mode and the context, takes a frame into gUploadedFrame
// and hands it to uploadCameraTexture, which makes the texture on first use and replaces its image
// after that. Frames that are empty, not 8-bit or not of 1 or 3 channels leave the texture as it
// was.
void uploadCameraTexture(const cv::Mat& frame, unsigned& texture) {
  if (frame.empty() || frame.depth() != CV_8U || (frame.channels() != 1 && frame.channels() != 3)) return;
  cv::Mat upright;
  cv::flip(frame, upright, 0);
  if (!texture) glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The flipped copy has no padding between rows: 5 BGR pixels take 15 bytes, where GL's default
  // alignment of 4 would step 16 and skew the picture.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const GLenum format = frame.channels() == 3 ? GL_BGR : GL_LUMINANCE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const bool mipmaps = glewIsSupported("GL_EXT_framebuffer_object") && glGenerateMipmapEXT;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  if (glewIsSupported("GL_EXT_texture_filter_anisotropic")) {
    GLfloat largest = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &largest);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, largest);
  }
  glTexImage2D(GL_TEXTURE_2D, 0, frame.channels() == 3 ? GL_RGB : GL_LUMINANCE, upright.cols, upright.rows, 0,
               format, GL_UNSIGNED_BYTE, upright.data);
  if (mipmaps) glGenerateMipmapEXT(GL_TEXTURE_2D);
}

namespace {
cv::Mat gUploadedFrame;
}

const cv::Mat& lastCameraTextureFrame() { return gUploadedFrame; }

bool refreshLiveCameraTexture() {
  LiveCamera& camera = liveCamera();
  // Tested before takeFrame, so no frame is taken that could not be uploaded.
  if (!camera.display3D() || !viewGlContextCurrent()) return false;
  cv::Mat& frame = gUploadedFrame;
  if (!camera.takeFrame(frame)) return false;
  uploadCameraTexture(frame, gModelTexture);
  return true;
}

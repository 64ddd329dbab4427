// The driver strings and limits of the view's GL context.
#include "view/driver_info.h"

#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>

namespace {

std::string glText(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : "";
}

int glInteger(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  // An enum the driver does not know sets an error and leaves the value; clear the error.
  while (glGetError() != GL_NO_ERROR) {
  }
  return value;
}

}  // namespace

GlDriverInfo queryGlDriverInfo() {
  GlDriverInfo info;
  if (gViewWindow && gViewWindow->shown()) gViewWindow->make_current();
  while (glGetError() != GL_NO_ERROR) {
  }
  info.vendor = glText(GL_VENDOR);
  info.renderer = glText(GL_RENDERER);
  info.version = glText(GL_VERSION);
  info.shadingLanguage = glText(GL_SHADING_LANGUAGE_VERSION);
  while (glGetError() != GL_NO_ERROR) {
  }
  info.sampleBuffers = glInteger(GL_SAMPLE_BUFFERS);
  info.samples = glInteger(GL_SAMPLES);
  info.maxAnisotropy = glInteger(0x84FF);  // GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT
  info.maxTextureSize = glInteger(GL_MAX_TEXTURE_SIZE);
  info.maxTextureUnits = glInteger(GL_MAX_TEXTURE_UNITS);
  info.maxTextureImageUnits = glInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
  info.maxVertexTextureImageUnits = glInteger(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
  info.maxCombinedTextureImageUnits = glInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
  return info;
}

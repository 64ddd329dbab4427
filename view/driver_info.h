// What the graphics driver of the view's context reports: its strings and a few limits,
// for the Help > System Properties report. Reads the GL state only.
#pragma once

#include <string>

struct GlDriverInfo {
  std::string vendor, renderer, version, shadingLanguage;  // empty when the driver gives none
  int sampleBuffers = 0, samples = 0, maxAnisotropy = 0, maxTextureSize = 0, maxTextureUnits = 0,
      maxTextureImageUnits = 0, maxVertexTextureImageUnits = 0, maxCombinedTextureImageUnits = 0;
};

// Makes the view's context current (when the view exists) and reads the driver's figures.
// A limit the driver does not know stays 0.
GlDriverInfo queryGlDriverInfo();

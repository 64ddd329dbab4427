// An image file as a flat, white grid mesh with the image as its texture, and the current
// 2D image the 2D menu works on. Writes the model arrays (gVertices, gTriangles,
// gVertexColors, gBackupColors, gTexCoords) and gCurrentImage; the view's textures are
// reached through gImageTextureCalls.
#pragma once

#include "core/read_result.h"
#include "core/types.h"

#include <cstdint>
#include <vector>

namespace cv {
class Mat;
}

// Up-calls to the view's textures. Bodies: view/image_textures.cpp (connectImageTextures).
// While a slot is empty (tests of the command folders) the commands go on without textures.
struct ImageTextureCalls {
  // The largest texture side the graphics driver takes (0: not known, no limit applied).
  int (*maxTextureSize)() = nullptr;
  // Replaces the model texture by the image as the user sees it (top row at the top);
  // false when no texture could be made.
  bool (*replaceModelTexture)(const cv::Mat& image) = nullptr;
  // Whether the model texture there now takes a picture of this size and channel count in
  // its own storage (replaceModelTexture then writes into it and makes none beside it).
  bool (*modelTextureTakes)(int width, int height, int channels) = nullptr;
  // The same for the view's background; drop returns the view to its gradient.
  bool (*replaceBackgroundTexture)(const cv::Mat& image) = nullptr;
  void (*dropBackgroundTexture)() = nullptr;
  // The texture mode of an imported image (generated coordinates on flat surfaces), all
  // five lights on in white, and transparency on when the image has an alpha channel.
  void (*useImageTexturing)(bool transparency) = nullptr;
};
extern ImageTextureCalls gImageTextureCalls;

// The settings value "image to mesh resolution" (pixels between two samples). The shell
// points it at its settings; steps below 1 count as 1.
extern const float* gImageGridResolution;
int imageGridStep();

// Grid width of an image grid in model units.
constexpr float kImageGridWidth = 40.0f;

// The grid of a width x height image sampled every `step` pixels: positions row by row
// (image row 0 at the smallest Y, z = 0), two counter-clockwise triangles per cell.
struct ImageGrid {
  int columns = 0, rows = 0;  // samples per row, sample rows
  std::vector<Vector3f> positions;
  std::vector<int> triangles;    // 3 per triangle
  int vertexCount() const { return columns * rows; }
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
};
ImageGrid buildImageGrid(int width, int height, int step, float gridWidth = kImageGridWidth);
// The bytes the grid of a width x height image sampled every `step` pixels takes while it
// becomes the model: the grid's own arrays, the new model's (colours and texture
// coordinates included) and the backup colours; UINT64_MAX for a grid no int counts.
std::uint64_t imageGridBytes(long long width, long long height, int step);

// "KELMAR v1.8.0 cannot read this file. ..." (the refusal of a file that is no image).
extern const char* const kUnreadableImageText;

// Opens an image file as the model. A file that does not load or is too small for one
// grid cell fails and leaves the model as it was. On success gCurrentImage holds the image
// and the view shows it as the model texture (a texture the driver cannot take is said in
// the result's note).
ReadResult importImageAsMesh(const char* path);

// Replaces the mesh by the grid of the image (after a resize), keeping textures, lights and
// the scene. Nothing when the image is too small for one cell.
void rebuildImageGridMesh(const cv::Mat& image);

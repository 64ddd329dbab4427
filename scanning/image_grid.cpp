// An image file as a textured grid mesh; the current 2D image.
#include "scanning/image_grid.h"
#include "platform/shown_bytes.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/bounds.h"
#include "core/file_refusals.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/new_model.h"
#include "core/normals.h"
#include "core/transforms.h"
#include "platform/memory_limits.h"
#include "scanning/image_reads.h"
#include "scanning/picture_room.h"
#include "scanning/scanning_state.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

ImageTextureCalls gImageTextureCalls;

namespace {
const float kDefaultResolution = 20.0f;
}
const float* gImageGridResolution = &kDefaultResolution;

const char* const kUnreadableImageText =
    "KELMAR v1.8.0 cannot read this file. This is not a valid image file, or its format is not currently "
    "supported.";

int imageGridStep() {
  const float r = gImageGridResolution ? *gImageGridResolution : kDefaultResolution;
  if (!(r >= 1.0f)) return 1;
  if (r > 1e9f) return 1000000000;
  return static_cast<int>(r);
}

ImageGrid buildImageGrid(int width, int height, int step, float gridWidth) {
  ImageGrid grid;
  if (width <= 0 || height <= 0 || step < 1) return grid;
  grid.columns = static_cast<int>((static_cast<long long>(width) + step - 1) / step);
  grid.rows = static_cast<int>((static_cast<long long>(height) + step - 1) / step);
  // Triangle corners are counted in int: a grid beyond that is no grid.
  if (2LL * 3LL * grid.columns * grid.rows > std::numeric_limits<int>::max()) return ImageGrid{};
  const float s = gridWidth / static_cast<float>(width);
  grid.positions.reserve(static_cast<size_t>(grid.columns) * grid.rows);
  for (int r = 0; r < grid.rows; ++r)
    for (int c = 0; c < grid.columns; ++c)
      grid.positions.emplace_back(static_cast<float>(c) * static_cast<float>(step) * s,
                                  static_cast<float>(r) * static_cast<float>(step) * s, 0.0f);
  // A sample (x, y) is a cell corner while x < W - k and y < H - k.
  const int cellColumns = width > step ? (width - step - 1) / step + 1 : 0;
  const int cellRows = height > step ? (height - step - 1) / step + 1 : 0;
  grid.triangles.reserve(static_cast<size_t>(cellColumns) * cellRows * 6);
  for (int r = 0; r < cellRows; ++r)
    for (int c = 0; c < cellColumns; ++c) {
      const int p = r * grid.columns + c, q = p + 1, rr = p + grid.columns, sq = rr + 1;
      grid.triangles.insert(grid.triangles.end(), {sq, p, q, rr, p, sq});
    }
  return grid;
}

std::uint64_t imageGridBytes(long long width, long long height, int step) {
  if (width <= 0 || height <= 0 || step < 1) return 0;
  const long long columns = (width + step - 1) / step, rows = (height + step - 1) / step;
  if (2LL * 3LL * columns * rows > std::numeric_limits<int>::max()) return UINT64_MAX;
  NewModelArrays model;
  model.vertexCount = static_cast<int>(columns * rows);
  model.triangleCount = static_cast<int>(2 * columns * rows);
  const std::uint64_t vertices = static_cast<std::uint64_t>(model.vertexCount),
                      corners = 3 * static_cast<std::uint64_t>(model.triangleCount);
  return newModelBytes(model, kNewModelColors | kNewModelTexCoords) + vertices * sizeof(Vector3f) +
         corners * sizeof(int) + vertices * sizeof(ColorRGBA);
}

namespace {

// The grid becomes the model: positions centred on their centroid, white colours (also
// the backup colours), normals and bounds, texture coordinates spanning the grid. Its
// arrays are made and filled beside the current model, which then gives way: with a new
// scene (an open), or only its mesh arrays (the same image meshed again). False, with the
// current model as it was, when the memory does not hold them.
bool installImageGrid(const ImageGrid& grid, bool newScene) {
  NewModelArrays model;
  model.vertexCount = grid.vertexCount();
  model.triangleCount = grid.triangleCount();
  if (!makeNewModelArrays(model, kNewModelColors | kNewModelTexCoords)) return false;
  const int nV = model.vertexCount;
  fillNewModelArrays(model, grid.positions.data(), grid.triangles.data(), true);
  Vector3f* positions = model.vertices.get();
  centerPointsAtCentroid(nV, positions, positions);
  std::fill(model.colors.get(), model.colors.get() + nV, ColorRGBA(1, 1, 1, 1));
  computeNormalsAtInstall(model);
  float high[3], low[3];
  computeBoundingBox(positions, nV, high, low);
  const float spanX = high[0] - low[0], spanY = high[1] - low[1];
  float* uv = model.texCoords.get();
  for (int i = 0; i < nV; ++i) {
    uv[3 * i] = spanX > 0 ? (positions[i].x - low[0]) / spanX : 0.0f;
    uv[3 * i + 1] = spanY > 0 ? (positions[i].y - low[1]) / spanY : 0.0f;
    uv[3 * i + 2] = 0.0f;
  }
  if (newScene)
    installNewModel(std::move(model), false);
  else
    replaceMeshArrays(std::move(model));
  // The backup colours are a convenience: without their memory the grid stands as it is.
  releaseArray(gBackupColors);
  gBackupColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  if (gBackupColors) std::copy(gVertexColors, gVertexColors + gVertexCount, gBackupColors);
  markModelChanged(kChangedEverything | kHideColors);
  return true;
}

bool gridHasCell(const ImageGrid& grid) { return grid.vertexCount() >= 3 && grid.triangleCount() >= 2; }

}  // namespace

ReadResult importImageAsMesh(const char* path) {
  std::string refusal;
  cv::Mat image =
      path ? readImageFile(path, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION, &refusal) : cv::Mat();
  if (!refusal.empty()) return ReadResult::failure(refusal);
  if (image.empty()) return ReadResult::failure(kUnreadableImageText);
  // The view keeps the picture as a texture, four bytes a pixel in the driver (and a copy of
  // 8-bit samples first for a deeper picture): asked before the model is replaced.
  const std::uint64_t textureBytes = textureUploadBytes(image, 0, false);
  if (gImageTextureCalls.replaceModelTexture && !roomForPictureBytes(textureBytes))
    return ReadResult::failure(std::string(kAllocErrorText) + "\nThe " + std::to_string(image.cols) + " x " +
                               std::to_string(image.rows) + " image is read, but its texture (" +
                               platform::shownSize(textureBytes) +
                               ") does not fit in the memory left; the model shown is kept.");
  const int step = imageGridStep();
  // The grid's arrays and the texture, beside the picture. (A grid no int counts is
  // refused below.)
  const bool textured = gImageTextureCalls.replaceModelTexture != nullptr;
  const std::uint64_t gridBytes = imageGridBytes(image.cols, image.rows, step);
  const std::uint64_t asked = saturatingAdd(gridBytes, textured ? textureBytes : 0);
  if (gridBytes != UINT64_MAX && !roomForPictureBytes(asked))
    return ReadResult::failure(pictureRoomRefusal("The grid of this " + std::to_string(image.cols) + " x " +
                                                      std::to_string(image.rows) + " image with a sample step of " +
                                                      std::to_string(step) + (textured ? ", with its texture," : ""),
                                                  asked, "the model shown is kept"));
  ImageGrid grid;
  try {
    grid = buildImageGrid(image.cols, image.rows, step);
  } catch (const std::bad_alloc&) {
    grid = ImageGrid{};
  }
  if (grid.vertexCount() == 0 && image.cols > step && image.rows > step)
    return ReadResult::failure(std::string(kAllocErrorText) + "\nThe grid of this " + std::to_string(image.cols) +
                               " x " + std::to_string(image.rows) + " image with a sample step of " +
                               std::to_string(step) +
                               " is too large for the memory; choose a larger image to mesh resolution.");
  if (!gridHasCell(grid))
    return ReadResult::failure(std::string("The image is too small for one cell of the grid: ") +
                               std::to_string(image.cols) + " x " + std::to_string(image.rows) +
                               " pixels with a sample step of " + std::to_string(step) + ".");
  if (!installImageGrid(grid, true))
    return ReadResult::failure(std::string(kAllocErrorText) + "\nThe grid of this " + std::to_string(image.cols) +
                               " x " + std::to_string(image.rows) +
                               " image does not fit in the memory left; the model shown is kept.");

  std::string note;
  const int limit = gImageTextureCalls.maxTextureSize ? gImageTextureCalls.maxTextureSize() : 0;
  if (limit > 0 && (image.cols >= limit || image.rows >= limit)) {
    note = "Your computer VGA card does not support this image resolution.";
  } else {
    delete gCurrentImage;
    gCurrentImage = new cv::Mat(std::move(image));
    if (gImageTextureCalls.replaceModelTexture) {
      if (!gImageTextureCalls.replaceModelTexture(*gCurrentImage))
        note = "KELMAR v1.8.0 cannot display this image file, because its dimensions are too large.";
      else if (gImageTextureCalls.useImageTexturing)
        gImageTextureCalls.useImageTexturing(gCurrentImage->channels() == 4);
    }
  }
  return ReadResult::success(note);
}

void rebuildImageGridMesh(const cv::Mat& image) {
  ImageGrid grid = buildImageGrid(image.cols, image.rows, imageGridStep());
  if (!gridHasCell(grid)) return;
  // A grid that does not fit leaves the model meshed as it was.
  if (installImageGrid(grid, false))
    gModelLoaded = 1;
  else
    showAllocationError(0);
}

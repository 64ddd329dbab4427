// Texturing commands.
#include "view/texturing.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/refusal_caption.h"
#include "platform/platform.h"
#include "scanning/image_reads.h"
#include "scanning/picture_room.h"
#include "view/draw_model.h"
#include "view/textures.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Value_Slider.H>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>

// Puts an image file on the model as an OpenGL texture and takes it off again. The menu callbacks
// pass their mode to runTextureCommand, which asks for a file and hands it to applyTextureImage;
// that function loads the picture, settles the texture coordinates, swaps the texture id and sets
// the drawing switches. The picture is loaded and checked before the model is touched, so a
// refused one changes nothing. Texture calls need the view's GL context, and a redraw request
// makes the result visible.
Fl_Double_Window* gProjectorWindow = nullptr;

namespace {
const char* const kTextureFilter =
    "All Supported Formats \t*.{jpg,jpeg,bmp,png,tif,tiff,pgm,ppm,pbm,dib,ras,sr}\n"
    "jpg (*.jpg)\t*.jpg\nbmp (*.bmp)\t*.bmp\npng (*.png)\t*.png\ntif (*.tif)\t*.tif\ntiff (*.tiff)\t*.tiff\n"
    "pgm (*.pgm)\t*.pgm\nppm (*.ppm)\t*.ppm\npbm (*.pbm)\t*.pbm\ndib (*.dib)\t*.dib\nras (*.ras)\t*.ras\n"
    "sr (*.sr)\t*.sr\n";

// The image as bytes: deeper images are scaled to 0..255, so a 16-bit file shows its
// picture instead of being refused. The texture's copies are asked for first: the 8-bit
// copy, the packed or reordered rows handed to the driver and the driver's texture with its
// smaller levels.
cv::Mat loadImageAsBytes(const std::string& path) {
  std::string refusal;
  // ANYDEPTH and ANYCOLOR keep the file's own depth and channel count, which the scaling below
  // depends on.
  cv::Mat image = readImageFile(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR, &refusal);
  // A pipe, a device or an image whose decoding does not fit is refused with its box.
  if (!refusal.empty()) platform::showMessage(refusalCaption(refusal), refusal, platform::MessageIcon::Error);
  if (image.empty() || image.channels() < 1 || image.channels() > 4) return cv::Mat();
  const std::uint64_t upload = textureUploadBytes(image, 1, true);
  // An empty matrix is the failure answer of this function. applyTextureImage returns on it before
  // it has touched the coordinates or the texture.
  if (!roomForPictureBytes(upload)) {
    const std::string noRoom = pictureRoomRefusal(
        "The texture of this " + std::to_string(image.cols) + " x " + std::to_string(image.rows) + " image", upload,
        "the model and its texture are kept");
    platform::showMessage(refusalCaption(noRoom), noRoom, platform::MessageIcon::Error);
    return cv::Mat();
  }
  if (image.depth() == CV_8U) return image;
  cv::Mat bytes;
  double scale = 1.0;
  // 65535 / 257 = 255, so unsigned 16-bit white becomes byte white. convertTo rounds and
  // saturates, so negative samples end at 0.
  if (image.depth() == CV_16U || image.depth() == CV_16S) scale = 1.0 / 257.0;
  // Floating-point pictures are taken as 0..1: 0.5 becomes about 128, and anything above 1
  // saturates at 255.
  if (image.depth() == CV_32F || image.depth() == CV_64F) scale = 255.0;
  image.convertTo(bytes, CV_8U, scale);
  return bytes;
}

bool makeGeneratedTexCoords() {
  releaseArray(gTexCoords);
  // Three floats per vertex. The 3LL keeps the product in 64 bits, since 3 x 800,000,000 vertices
  // would overflow an int.
  gTexCoords = newArrayNoThrow<float>(3LL * gVertexCount);
  // The model stays as it is when there is no memory for the coordinates.
  if (!checkAllocation(gTexCoords, 3, AllocFailure::Warn)) return false;
  // Zeroed first, so an entry that the box mapping might leave unwritten has a defined value.
  for (long long i = 0; i < 3LL * gVertexCount; ++i) gTexCoords[i] = 0.0f;
  computeBoxTexCoords();
  markModelChanged(kChangedTexCoords);
  return true;
}

void buildProjectorWindow() {
  // Each projection gets a new window; the one before goes.
  if (gProjectorWindow) {
    // Hiding takes the window off the screen at once, while delete_widget leaves the destruction
    // to the event loop, so no running callback loses its widget.
    gProjectorWindow->hide();
    Fl::delete_widget(gProjectorWindow);
  }
  // With no current group the new window stays top-level instead of becoming a child of a group
  // still being built. The earlier group is put back below.
  Fl_Group* outer = Fl_Group::current();
  Fl_Group::current(nullptr);
  // Wide enough for its frame with a margin on both sides.
  auto* window = new Fl_Double_Window(105, 320, "Translate Projector/Light Source");
  window->color(fl_rgb_color(240, 240, 240));
  auto* frame = new Fl_Box(FL_ENGRAVED_FRAME, 10, 10, 85, 300, "Zooming");
  frame->labelfont(FL_BOLD);
  frame->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  frame->color(fl_rgb_color(235, 235, 235));
  auto* slider = new Fl_Value_Slider(30, 40, 40, 260, "Near/Far");
  slider->type(FL_VERT_NICE_SLIDER);
  slider->bounds(-1000, 1000);
  slider->value(0);
  slider->box(FL_FLAT_BOX);
  slider->color(fl_rgb_color(235, 235, 235));
  slider->selection_color(FL_RED);
  slider->labelsize(10);
  slider->align(FL_ALIGN_TOP);
  slider->callback(projectorDistanceCb);
  slider->tooltip(
      "Move the slider Up and Down in order to translate the projector/light source. It means you are translating "
      "the projector pupil from where the current texture is projecting to the model.");
  window->end();
  // Closing only hides it; the next projection builds a new one.
  window->callback([](Fl_Widget* w, void*) { w->hide(); });
  Fl_Group::current(outer);
  gProjectorWindow = window;
  window->show();
}

void runTextureCommand(TextureMode mode) {
  // Refused before the file chooser opens, so the user does not pick a file for nothing.
  if (gScanningOn) {
    platform::showMessage("Warning",
                          "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->"
                          "Triangulate Scanned PointCloud.",
                          platform::MessageIcon::Information);
    return;
  }
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::OpenSingle;
  request.title = "Open texture image file";
  request.filter = kTextureFilter;
  const platform::FileChooserResult result = platform::showFileChooser(request);
  if (!result.ok || result.files.empty()) return;
  applyTextureImage(mode, result.files.front());
}
}  // namespace

bool applyTextureImage(TextureMode mode, const std::string& path) {
  // At least three triangles are needed; a model of one or two is turned down without a message.
  if (!gVertices || !gTriangles || gVertexCount <= 0 || gTriangleCount <= 2) return false;
  if (mode == TextureMode::ImportedUvs && !gVertexUVs) return false;
  cv::Mat image = loadImageAsBytes(path);
  if (image.empty() || !viewContextReady()) return false;
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  // The limit itself is refused too: with a largest size of 16384, a width of 16383 passes and
  // 16384 does not. If the query wrote nothing, largest stays 0 and the image is refused.
  if (image.cols >= largest || image.rows >= largest) {
    platform::showMessage("Error", "System could not upload the image file. Image is too large or image width is invalid.",
                          platform::MessageIcon::Information);
    return false;
  }
  // GL's first row is the bottom one.
  cv::flip(image, image, 0);
  if (mode == TextureMode::ImportedUvs) {
    // This mode draws from gVertexUVs, checked above, so the generated coordinates are released.
    releaseArray(gTexCoords);
    markModelChanged(kChangedTexCoords);
  } else if (!makeGeneratedTexCoords()) {
    // Leaves before the old texture is deleted, so its id and the switches stay as they were.
    return false;
  }
  // The id is owned here and must be deleted before it is overwritten, or the old texture would
  // stay allocated in the driver.
  if (gModelTexture) glDeleteTextures(1, &gModelTexture);
  gModelTexture = createTextureFromImage(image);
  // The three switches are written together, so nothing remains of the previous mode. Projection
  // gives 0, 0, 0; Linear 1, 0, 0; FlatSurfaces 1, 1, 0; ImportedUvs 1, 0, 1.
  gNoTextureProjection = mode == TextureMode::Projection ? 0 : 1;
  gTextureFlatSurfaces = mode == TextureMode::FlatSurfaces ? 1 : 0;
  gTextureImportedUvs = mode == TextureMode::ImportedUvs ? 1 : 0;
  if (mode == TextureMode::Projection) buildProjectorWindow();
  requestViewRedraw();
  return true;
}

void applyDefaultUvTextureCb(Fl_Widget*, void*) { runTextureCommand(TextureMode::ImportedUvs); }
void applyLinearUvTextureCb(Fl_Widget*, void*) { runTextureCommand(TextureMode::Linear); }
void applyFlatSurfaceUvTextureCb(Fl_Widget*, void*) { runTextureCommand(TextureMode::FlatSurfaces); }
void applyTextureProjectionCb(Fl_Widget*, void*) { runTextureCommand(TextureMode::Projection); }

void unloadTextureCb(Fl_Widget*, void*) {
  // glDeleteTextures needs a current context, hence the check. The id is zeroed either way, and
  // the texture coordinates are left in place.
  if (gModelTexture && viewContextReady()) glDeleteTextures(1, &gModelTexture);
  gModelTexture = 0;
  gNoTextureProjection = 1;
  requestViewRedraw();
}

void projectorDistanceCb(Fl_Widget* widget, void*) {
  // The cast gives null for a null widget or one that is not a valuator, and the distance then
  // stays unchanged.
  auto* slider = dynamic_cast<Fl_Valuator*>(widget);
  if (!slider) return;
  gProjectorDistance = static_cast<float>(slider->value());
  requestViewRedraw();
}

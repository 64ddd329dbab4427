// The Rendering > Texturing commands: an image file put on the model as a texture on the
// imported UVs, on coordinates generated from the bounding box (plain or permuted per flat
// face), or projected from a movable projector; and "Unload Texture". Writes
// gModelTexture, gTexCoords (marked as changed for the view), gNoTextureProjection,
// gTextureFlatSurfaces, gTextureImportedUvs and gProjectorDistance.
#pragma once

#include <string>

class Fl_Widget;
class Fl_Double_Window;

enum class TextureMode { ImportedUvs, Linear, FlatSurfaces, Projection };

// The work of the four image commands once the file is chosen: checks the model, loads
// the image (any depth and channel count; 16-bit images are scaled to bytes), refuses one
// that is not smaller than the driver's largest texture, flips it, prepares the
// coordinates, replaces the texture and sets the switches. Projection builds the
// projector window. Returns true when the texture was applied.
bool applyTextureImage(TextureMode mode, const std::string& path);

void applyDefaultUvTextureCb(Fl_Widget* = nullptr, void* = nullptr);
void applyLinearUvTextureCb(Fl_Widget* = nullptr, void* = nullptr);
void applyFlatSurfaceUvTextureCb(Fl_Widget* = nullptr, void* = nullptr);
void applyTextureProjectionCb(Fl_Widget* = nullptr, void* = nullptr);
void unloadTextureCb(Fl_Widget* = nullptr, void* = nullptr);
// The "Near/Far" slider of the projector window.
void projectorDistanceCb(Fl_Widget* widget, void* = nullptr);

// The projector window last built (null before the first projection).
extern Fl_Double_Window* gProjectorWindow;

// GL textures of 2D images: the model texture of an image grid and the background image.
// Fills gImageTextureCalls (scanning/image_grid.h); writes gModelTexture,
// gBackgroundTexture, the texturing switches and the lights of an imported image.
#pragma once

namespace cv {
class Mat;
}

// Fills the image texture slots (the shell calls it once at start-up).
void connectImageTextures();

// A texture of the image as the user sees it (rows uploaded bottom first, so the top row
// shows at the top); 1, 3 (BGR) or 4 (BGRA) channels, deeper images scaled to 8 bits.
// Needs a current GL context; 0 when the driver takes no such texture.
unsigned createTextureFromImage(const cv::Mat& image);

// GL textures of 2D images: the model texture of an image grid and the background image.
// Fills gImageTextureCalls (scanning/image_grid.h); writes gModelTexture,
// gBackgroundTexture, the texturing switches and the lights of an imported image.
#pragma once

namespace cv {
class Mat;
}

// Fills the image texture slots (the shell calls it once at start-up).
void connectImageTextures();

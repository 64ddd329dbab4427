// The live camera frame as the model's texture: each frame of the view takes the newest
// frame the capture thread handed over (when the camera shows in the 3D view) and uploads
// it into gModelTexture. The view pulls; the capture thread never touches GL.
#pragma once

#include <opencv2/core/mat.hpp>

// Takes the newest live frame, when the camera runs in 3D display mode and a new one is
// there, into the model texture. True when the texture changed. Needs a current context.
bool refreshLiveCameraTexture();
// Uploads an 8-bit frame (1 channel, or 3 in B, G, R; file orientation) into texture (made
// when 0), bottom row first so that it shows upright; mipmaps and the driver's largest
// anisotropy.
void uploadCameraTexture(const cv::Mat& frame, unsigned& texture);
// The frame refreshLiveCameraTexture uploaded last (empty before the first).
const cv::Mat& lastCameraTextureFrame();

// Flat shading in one pass over the model's own vertex and index buffers: a small built-in
// program takes each pixel's normal from the plane of the triangle it lies on (the
// screen-space change of its eye-space position) and lights it as the fixed-function
// pipeline lights a corner (enabled lights, material or vertex colours, two sides), so the
// picture is that of per-face normals while the renderer handles one vertex per model
// vertex, as on the smooth path. Reads the GL lighting state at each draw; owns the program
// (made on first use in the view's context).
#pragma once

// Binds the program with the lighting state of now; the caller draws, then unbinds with
// glUseProgram(0). False (and nothing bound) when the program is not available.
bool bindFlatShadingProgram();

// The offset surface of the work piece: every vertex pushed out along its unit normal by
// the chosen thickness. Tool-path recording measures the tool heights on it. Writes
// gOffsetSurface (core/mesh_model.h), gOffsetThickness and gShowOffsetSurface
// (core/geometry.h) and gToolPathYOffset (cnc/cnc_state.h).
#pragma once

// Offsets the current model by `thickness` (> 0): recomputes the vertex normals, sizes and
// fills gOffsetSurface, shows it and sets the recording's height correction. False, with
// nothing changed, without a model or for a thickness not above 0; false with the message
// of the numbered allocation error when the memory cannot be had.
bool generateOffsetSurface(float thickness);

// "Generate Offset Surface": refuses while scanning, asks for the thickness (default 5).
// True when the surface was generated.
bool generateOffsetSurfaceCb();

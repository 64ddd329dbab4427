// The power crust method of reconstructSurface: the system's power crust filter on the
// input's points (the sampling ratio as its estimate of how densely the surface is sampled),
// then the surface-extraction tail (geometry, triangles, largest connected piece) and the
// clean pass, deep-copied into output. A failed crust leaves output empty. Exceptions reach
// the caller.
#pragma once

class vtkPolyData;

void reconstructByPowerCrust(vtkPolyData* input, vtkPolyData* output, double samplingRatio);

// The prompt text and default answer of "PowerCrust Mesh".
extern const char* const kPowerCrustQuestion;
extern const char* const kPowerCrustDefaultText;

// "PowerCrust Mesh": asks for the sampling ratio (default 0.6; an answer that is not a
// positive number is refused with its message and the default used) and reconstructs the
// model's points with it in the reconstruction commands' frame. Cancel ends the command
// with nothing done. True when the crust replaced the model.
bool runPowerCrustCommand();

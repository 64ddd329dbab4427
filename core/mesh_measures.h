// Measures of the model and the surface the CNC simulation follows: volume, area and
// centre of mass; the offset surface (gOffsetSurface) at gOffsetThickness along the vertex
// normals.
#pragma once

extern float gOffsetThickness;  // last offset thickness entered (CNC offset surface)
extern int gShowOffsetSurface;   // the view draws the offset surface

void computeOffsetSurface();
void computeModelStatistics(float* outVolume, float* outArea, float outCenterOfMass[3]);

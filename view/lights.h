// Materials and the fixed rig of five directional lights. applyMaterial makes a material
// current and places the lights again; the frame switches each light from gLightEnabled.
#pragma once

// Ambient RGBA, diffuse RGBA, specular RGBA, shininess (0..128).
struct MaterialRecord {
  float ambient[4];
  float diffuse[4];
  float specular[4];
  float shininess;
};

// "1.   Diffused": ambient black, diffuse 0.6 grey, specular 0.4 grey, shininess 32.
extern const MaterialRecord gDefaultMaterial;
// Copy of the record last passed to applyMaterial.
extern float gCurrentMaterialAmbient[4], gCurrentMaterialDiffuse[4], gCurrentMaterialSpecular[4];
extern float gCurrentMaterialShininess;
extern float gLightModelAmbient[4];

// Needs a current GL context; only copies the record without one.
void applyMaterial(const MaterialRecord& material);

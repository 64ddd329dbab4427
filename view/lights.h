// Materials and the fixed rig of five directional lights. applyMaterial makes a material
// current and places the lights again; the frame switches each light from gLightEnabled.
// Also the Rendering > Material menu's records and its "Add Optimized Shines" command, and
// the light colours of the Lighting window (view/lighting_dialog.h).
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

// The Rendering > Material items in menu order: label (menu text exactly) and record.
struct MenuMaterial {
  const char* label;
  MaterialRecord record;
};
constexpr int kMenuMaterialCount = 22;
extern const MenuMaterial kMenuMaterials[kMenuMaterialCount];
// The record of a menu label, or null for a label that is not a material.
const MaterialRecord* findMenuMaterial(const char* label);

// A material chosen in the menu (the view's context is made current first).
void applyMenuMaterial(const MaterialRecord& material);

// Rendering > Material > "Add Optimized Shines": light 0's specular and the material's
// specular become 0.6 grey, shininess 64. The current-material copies stay, so the next
// applyMaterial takes the shine away again.
void addOptimizedShines();

// Diffuse colour (r, g, b in 0..1, alpha 1) of GL light `index` (0..4); nothing without
// a GL context or for another index.
void setLightDiffuse(int index, float r, float g, float b);
// The Lighting window's "Reset": only light 1 switched on; diffuse white for light 0,
// 0.3 grey for lights 1 and 2, 0.1 grey for lights 3 and 4. Positions, ambient and
// specular colours and the material stay.
void resetLights();

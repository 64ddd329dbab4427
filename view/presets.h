// The seven view presets (View menu "Reset View", "Top" .. "Left", keys 0 to 6) and the
// rotation the frame and the axis overlay apply for the active one. Reads and writes the
// camera and preset flags of view/view_state.h.
#pragma once

#include <string>

void resetViewPreset();
void setTopView();
void setBottomView();
void setFrontView();
void setBackView();
void setRightView();
void setLeftView();
// Popup "Model Views" > "Default": the default rotation without touching zoom and pan.
void setDefaultViewRotation();

// Applies the rotation of the active preset (nothing without one). It is multiplied onto
// the eye transform where the modelview holds one (parallel projection, overlays), so the
// preset turns the model without moving the camera; in perspective frames the modelview
// is the identity at this point.
void applyViewPreset();
// The preset rotation as angle (degrees) and axis; false while no preset flag is set.
bool viewPresetRotation(float& angle, float& x, float& y, float& z);

// The view preset of a window label ("Top" .. "Left"; "Default" turns 15 degrees about y
// and keeps zoom and pan); false for another label. keepViewRotationAsDefault clears the
// preset and marks the current rotation as the default orientation.
bool showViewPresetNamed(const std::string& label);
void keepViewRotationAsDefault();

// The view's right-button popup menu: "Model Views" (the seven presets), "View Mode"
// (perspective or parallel) and "Reset View". Writes the camera and preset state.
#pragma once

// Item values of the popup menu.
enum ViewPopupItem {
  kPopupResetView = 98,
  kPopupTop = 101,
  kPopupBottom = 102,
  kPopupFront = 103,
  kPopupBack = 104,
  kPopupRight = 105,
  kPopupLeft = 106,
  kPopupDefault = 107,
  kPopupPerspective = 108,
  kPopupParallel = 109,
};

// Builds the three menus and attaches the top one to the view's right button.
void buildViewPopupMenu();
// The menu number attached to the right button (0 before it is built).
int viewPopupMenuId();

void resetViewMenuCb(int item);
void modelViewsMenuCb(int item);
void viewModeMenuCb(int item);

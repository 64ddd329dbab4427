// The right-button popup menu of the 3D view, built with the GLUT emulation's menus.
#include "view/popup_menu.h"

#include "view/presets.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <FL/glut.H>

namespace {
// Builds the view's right-button menu once and turns the chosen items into camera state. The entry
// tables feed two submenus, which hang under a top menu that also holds the reset entry. GLUT
// calls the callback a menu was created with, so each of the three menus has its own handler. A
// value of 0 here means not built yet.
int gPopupMenu = 0;

struct PopupEntry {
  const char* label;
  int item;
};
const PopupEntry kModelViewEntries[] = {{"Top", kPopupTop},     {"Bottom", kPopupBottom}, {"Front", kPopupFront},
                                        {"Back", kPopupBack},   {"Right", kPopupRight},   {"Left", kPopupLeft},
                                        {"Default", kPopupDefault}};
const PopupEntry kViewModeEntries[] = {{"Perspective View", kPopupPerspective}, {"Parallel View", kPopupParallel}};

void addEntry(const char* label, int item) { glutAddMenuEntry(const_cast<char*>(label), item); }
}  // namespace

// Does nothing before the view window exists or once the menu is built, so repeated calls add no
// second menu.
void buildViewPopupMenu() {
  if (!gViewWindow || gPopupMenu) return;
  // GLUT attaches a menu to the current window, so the view is made current here and the earlier
  // window is restored at the end.
  const int previous = glutGetWindow();
  glutSetWindow(gViewWindowId);
  // glutCreateMenu makes the new menu current and entries go to the current menu, so each menu is
  // filled before the next one is created.
  const int modelViews = glutCreateMenu(modelViewsMenuCb);
  for (const PopupEntry& e : kModelViewEntries) addEntry(e.label, e.item);
  const int viewMode = glutCreateMenu(viewModeMenuCb);
  for (const PopupEntry& e : kViewModeEntries) addEntry(e.label, e.item);
  gPopupMenu = glutCreateMenu(resetViewMenuCb);
  glutAddSubMenu(const_cast<char*>("Model Views"), modelViews);
  glutAddSubMenu(const_cast<char*>("View Mode"), viewMode);
  addEntry("Reset View", kPopupResetView);
  glutAttachMenu(GLUT_RIGHT_BUTTON);
  if (previous) glutSetWindow(previous);
}

int viewPopupMenuId() { return gPopupMenu; }

void resetViewMenuCb(int) {
  gViewDistance = 0;
  gViewPanX = gViewPanY = 0;
  gViewRotY = 15;
  gViewRotX = 0;
  requestViewRedraw();
}

void modelViewsMenuCb(int item) {
  switch (item) {
    case kPopupTop: setTopView(); break;
    case kPopupBottom: setBottomView(); break;
    case kPopupFront: setFrontView(); break;
    case kPopupBack: setBackView(); break;
    case kPopupRight: setRightView(); break;
    case kPopupLeft: setLeftView(); break;
    case kPopupDefault: setDefaultViewRotation(); break;
    default: break;
  }
}

void viewModeMenuCb(int item) {
  if (item == kPopupPerspective) gParallelProjection = 0;
  if (item == kPopupParallel) gParallelProjection = 1;
}

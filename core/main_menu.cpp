// The main menu tree and the menu-bar dispatcher.
#include "core/main_menu.h"

#include <FL/Fl_Menu_Bar.H>

void installMainMenu(Fl_Menu_Bar*) {}

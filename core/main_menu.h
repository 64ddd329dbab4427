// The main menu bar: the static menu tree and the dispatcher of items without their own callback.
#pragma once

class Fl_Menu_Bar;

// Gives the menu bar the program's menu tree.
void installMainMenu(Fl_Menu_Bar* bar);

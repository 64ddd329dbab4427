// The small tool windows of the view (Lighting, Color Intensity): built centred on the
// screen with the light grey background, and closed by hiding and deleting them.
#pragma once

class Fl_Button;
class Fl_Double_Window;
class Fl_Widget;

// A window of w x h centred on the screen (opened as the current group: add the widgets,
// then end() it).
Fl_Double_Window* makeCentredToolWindow(int w, int h, const char* title);
// Hides and deletes the window kept in `window` and clears the pointer; nothing when null.
void closeToolWindow(Fl_Double_Window*& window);

// The light grey "Reset" button across a tool window (x 20, width 190) at y with height h.
Fl_Button* addResetButton(int y, int h, const char* tooltip, void (*callback)(Fl_Widget*, void*));

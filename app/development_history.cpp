// The change log shown by Help > Development History: a header line per release date and
// numbered items, each item starting with a tab.
#include "app/help_windows.h"

namespace {

// Turns a fixed table of releases into the flat list of text lines shown as the development
// history. The lines are built from the table in its own order, once, and then kept, so callers
// share one list that never changes during a run.
struct Entry {
  const char* date;
  std::vector<const char*> items;
};

const Entry kEntries[] = {
    {"2013/08/08 - 12:14 AM - Version 1.8.0",
     {"System Properties shows the surface area, volume and centre of the model.",
      "Help windows for keyboard shortcuts and mouse controls.", "Report of the graphics driver and memory."}},
    {"2013/07/21 - Version 1.7.2",
     {"Faster PLY reading of large scans.", "Fixed the recent files after a failed open."}},
    {"2013/06/30 - Version 1.7.1",
     {"Phase unwrapping guided by the phase quality.", "Clearer messages for bad files."}},
    {"2013/05/12 - Version 1.7.0",
     {"Keyboard shortcuts of the File, Tools and 2D menus work in the 3D view.",
      "Turntable animation speed setting."}},
    {"2013/03/02 - Version 1.6.0", {"CNC cutting simulation with ball and end mill tools.", "Offset surface."}},
    {"2013/01/15 - Version 1.5.0", {"Batch processing of point clouds.", "ICP registration of two meshes."}},
    {"2012/11/04 - Version 1.4.0", {"Real-time virtual 3D scanner.", "Camera calibration with a chessboard."}},
    {"2012/09/09 - Version 1.3.0", {"Twelve smoothing filters.", "Hole filling and decimation."}},
    {"2012/06/17 - Version 1.2.0", {"Export to more than twenty mesh formats.", "Screenshots and wallpapers."}},
    {"2012/04/01 - Version 1.1.0", {"GLSL shaders.", "Cross-sections with clipping planes."}},
    {"2012/02/24", {"First version: PLY, OBJ, STL and OFF models in an OpenGL view.", "Major fixes in UI."}},
};

std::vector<std::string> buildLines() {
  // This date is typed by hand and not taken from kEntries, so a new release needs both this line
  // and a new first row in the table.
  std::vector<std::string> lines = {"Last updated:  2013/08/08 ", " "};
  for (const Entry& e : kEntries) {
    lines.push_back(std::string("* Dates: ") + e.date + " ");
    int n = 0;
    // Numbering restarts at 1 for each release because n is local to the outer loop; the first
    // item of a release becomes a tab followed by "1) " and its text.
    for (const char* item : e.items) lines.push_back("\t" + std::to_string(++n) + ") " + item);
    lines.push_back(" ");
  }
  lines.push_back(" ");
  return lines;
}

}  // namespace

const std::vector<std::string>& developmentHistoryLines() {
  // Built on the first call only; the returned reference stays valid until the program exits.
  static const std::vector<std::string> lines = buildLines();
  return lines;
}

// Pick-and-delete windows and the deletion of picked vertices and triangles.
#include "editing/pick_delete.h"

#include "core/app_state.h"
#include "core/duplicates.h"
#include "core/hash_index.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/parallel.h"
#include "core/window_state.h"
#include "editing/backup.h"
#include "editing/editing_state.h"
#include "editing/selection.h"
#include "editing/triangle_removal.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

Fl_Double_Window* gPickVerticesWindow = nullptr;
Fl_Double_Window* gPickTrianglesWindow = nullptr;

namespace {

Fl_Light_Button* gPickVerticesButton = nullptr;
Fl_Light_Button* gPickTrianglesButton = nullptr;

struct CellKey {
  std::int64_t x, y, z;
};

// Cells eight tolerances wide. A position within the tolerance of a vertex lies in the
// vertex's cell or, on an axis where the vertex is near a cell wall, in the neighbour
// across that wall. "Near" is taken generously (0.16 of a cell where 0.125 would do) so
// that rounding of the scaled coordinates never loses a match; most vertices look at one
// or two cells.
constexpr double kCellTolerances = 8.0;
constexpr double kNearWall = 0.16;

struct CellGrid {
  double inverseSize;
  // Cell number; side is -1 / +1 when the value is near the lower / upper wall, else 0.
  std::int64_t cell(float v, int* side = nullptr) const {
    const double scaled = std::max(-9.0e18, std::min(9.0e18, double(v) * inverseSize));
    const double lower = std::floor(scaled);
    if (side) {
      const double f = scaled - lower;
      *side = f < kNearWall ? -1 : (f > 1 - kNearWall ? 1 : 0);
    }
    return static_cast<std::int64_t>(lower);
  }
};

bool finite(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

const char* const kVerticesTip =
    "If it is checked you can remove vertices/points from the point cloud. How to pick points by drag? "
    "'Hold_Down_Alt_Key_+_Left_Mouse_Button_+_Drag'. It would be better if you uncheck this button after done.";
const char* const kTrianglesTip =
    "If it is checked you can remove triangles with vertices from the mesh. How to pick triangles by drag? "
    "'Hold_Down_Alt_Key_+_Left_Mouse_Button_+_Drag'. It would be better if you uncheck this button after done.";

// Where a pick window opens so that it covers no menu of the main window and as
// little of the view as can be: beside the main window (right, else left) when the work
// area has room there, else inside the view's top right corner, below the menu row with
// room for the window manager's title; without a main window on screen, centred.
void placePickWindow(Fl_Window* w) {
  constexpr int kGap = 12;        // room for the window frames
  constexpr int kTitleRoom = 40;  // the window manager's frame and title above the window
  Fl_Window* mainWindow = gMainWindow && gMainWindow->shown() ? gMainWindow : nullptr;
  int sx = 0, sy = 0, sw = 0, sh = 0;
  if (mainWindow)
    Fl::screen_work_area(sx, sy, sw, sh,
                         Fl::screen_num(mainWindow->x(), mainWindow->y(), mainWindow->w(), mainWindow->h()));
  else
    Fl::screen_work_area(sx, sy, sw, sh);
  int x = sx + sw / 2 - w->w() / 2, y = sy + sh / 2 - w->h() / 2;
  if (mainWindow) {
    const int menuBottom = mainWindow->y() + (gMenuBar ? gMenuBar->y() + gMenuBar->h() : 0);
    y = mainWindow->y();
    if (mainWindow->x() + mainWindow->w() + kGap + w->w() <= sx + sw) {
      x = mainWindow->x() + mainWindow->w() + kGap;
    } else if (mainWindow->x() - kGap - w->w() >= sx) {
      x = mainWindow->x() - kGap - w->w();
    } else {
      x = std::min(mainWindow->x() + mainWindow->w(), sx + sw) - kGap - w->w();
      y = menuBottom + kTitleRoom;
    }
    x = std::max(sx, x);
    y = std::max(sy, std::min(y, sy + sh - w->h()));
  }
  w->position(x, y);
}

// One of the two windows; the light button is returned through `button`.
Fl_Double_Window* buildPickWindow(const char* title, const char* tip, Fl_Callback* toggle, Fl_Callback* apply,
                                  Fl_Callback* close, bool withReset, Fl_Light_Button*& button) {
  auto* w = new Fl_Double_Window(230, 360, title);
  w->color(fl_rgb_color(240, 240, 240));
  auto* box = new Fl_Box(FL_ENGRAVED_BOX, 10, 10, 210, 300, nullptr);
  box->color(fl_rgb_color(235, 235, 235));
  button = new Fl_Light_Button(20, 70, 190, 40, "Press to ON");
  button->color(fl_rgb_color(241, 241, 241));
  button->labelsize(12);
  button->tooltip(tip);
  button->callback(toggle);
  if (withReset) {
    auto* reset = new Fl_Button(20, 260, 190, 40, "Reset");
    reset->color(fl_rgb_color(235, 235, 235));
    reset->labelsize(12);
    reset->tooltip("Reset model to its original shape.");
    reset->callback(revertToBackupCb);
  }
  auto* applyButton = new Fl_Button(65, 320, 100, 30, "Apply");
  applyButton->color(fl_rgb_color(230, 230, 230));
  applyButton->tooltip("Delete what is selected.");
  applyButton->callback(apply);
  w->end();
  w->callback(close);
  placePickWindow(w);
  w->show();
  return w;
}

}  // namespace

std::vector<unsigned char> markVerticesNearPositions(const Vector3f* vertices, int vertexCount, const float* picked,
                                                     int pickedCount, float tolerance) {
  std::vector<unsigned char> marked(static_cast<std::size_t>(std::max(vertexCount, 0)), 0);
  if (!vertices || !picked || vertexCount <= 0 || pickedCount <= 0 || !(tolerance > 0)) return marked;
  const CellGrid grid{1.0 / (kCellTolerances * double(tolerance))};
  // Picked positions chained per cell: the table holds the last one added to a cell,
  // `next` the one added before it.
  hashindex::Table<CellKey> heads(static_cast<std::size_t>(pickedCount));
  std::vector<int> next(static_cast<std::size_t>(pickedCount), -1);
  for (int i = 0; i < pickedCount; ++i) {
    const float* p = picked + 3LL * i;
    if (!finite(p)) continue;
    const CellKey key{grid.cell(p[0]), grid.cell(p[1]), grid.cell(p[2])};
    next[static_cast<std::size_t>(i)] = heads.find(key);
    heads.assign(key, i);
  }
  forEachRange(vertexCount, 20000, [&](int, long long first, long long last) {
    for (long long v = first; v < last; ++v) {
      const Vector3f& q = vertices[v];
      const float here[3] = {q.x, q.y, q.z};
      if (!finite(here)) continue;
      std::int64_t base[3];
      int side[3];
      for (int a = 0; a < 3; ++a) base[a] = grid.cell(here[a], &side[a]);
      bool found = false;
      for (int corner = 0; corner < 8 && !found; ++corner) {
        // Corners that step across a wall the vertex is not near are skipped.
        if (((corner & 1) && !side[0]) || ((corner & 2) && !side[1]) || ((corner & 4) && !side[2])) continue;
        const CellKey key{base[0] + ((corner & 1) ? side[0] : 0), base[1] + ((corner & 2) ? side[1] : 0),
                          base[2] + ((corner & 4) ? side[2] : 0)};
        for (int i = heads.find(key); i >= 0 && !found; i = next[static_cast<std::size_t>(i)]) {
          const float* p = picked + 3LL * i;
          found = std::fabs(p[0] - here[0]) < tolerance && std::fabs(p[1] - here[1]) < tolerance &&
                  std::fabs(p[2] - here[2]) < tolerance;
        }
      }
      if (found) marked[v] = 1;
    }
  });
  return marked;
}

int deleteModelVertices(const std::vector<unsigned char>& remove) {
  if (!gVertices || gVertexCount <= 0 || remove.size() < static_cast<std::size_t>(gVertexCount)) return 0;
  try {
    // New number of every vertex (-1 when removed) and, per new vertex, its old one.
    std::vector<int> newIndex(static_cast<std::size_t>(gVertexCount), -1);
    std::vector<int> sourceOfPoint;
    sourceOfPoint.reserve(static_cast<std::size_t>(gVertexCount));
    for (int v = 0; v < gVertexCount; ++v) {
      if (remove[v]) continue;
      newIndex[v] = static_cast<int>(sourceOfPoint.size());
      sourceOfPoint.push_back(v);
    }
    const int removed = gVertexCount - static_cast<int>(sourceOfPoint.size());
    if (removed == 0) return 0;
    // Triangles that keep all three corners, renumbered; a corner outside the vertices
    // drops its triangle too.
    std::vector<int> triangles;
    if (gTriangles && gTriangleCount > 0) {
      triangles.reserve(3 * static_cast<std::size_t>(gTriangleCount));
      for (int t = 0; t < gTriangleCount; ++t) {
        const int* c = gTriangles + 3LL * t;
        int mapped[3];
        bool keep = true;
        for (int k = 0; k < 3 && keep; ++k) {
          keep = c[k] >= 0 && c[k] < gVertexCount && newIndex[c[k]] >= 0;
          if (keep) mapped[k] = newIndex[c[k]];
        }
        if (keep) triangles.insert(triangles.end(), mapped, mapped + 3);
      }
    }
    // Everything that can fail is done; from here the model is rewritten.
    compactModelVertexArrays(sourceOfPoint);
    if (gTriangles) {
      std::copy(triangles.begin(), triangles.end(), gTriangles);
      if (static_cast<int>(triangles.size() / 3) != gTriangleCount) releaseArray(gFaceNormalLines);
      gTriangleCount = static_cast<int>(triangles.size() / 3);
    }
    gVertexCount = static_cast<int>(sourceOfPoint.size());
    refreshModelAfterRemoval();
    return removed;
  } catch (const std::bad_alloc&) {
    showAllocationError(6);
    return -1;
  }
}

int deletePickedVertices() {
  if (gPickedVertexCount < 1 || !gPickedVertices || !gVertices || gVertexCount <= 0) return 0;
  const int count = std::min(gPickedVertexCount, gPickedVertexCapacity);
  int removed = 0;
  try {
    removed = deleteModelVertices(markVerticesNearPositions(gVertices, gVertexCount, gPickedVertices, count));
  } catch (const std::bad_alloc&) {
    showAllocationError(6);
    return 0;
  }
  if (removed >= 0) gPickedVertexCount = 0;
  return std::max(removed, 0);
}

int deletePickedTriangles() {
  int changed = 0;
  // After a removal command the count is that command's, not a selection: nothing is picked.
  if (gTriangles && gTriangleCount > 0 && gPickedTriangles && gPickedTriangleListCurrent && gPickedTriangleCount > 0) {
    const int count = std::min(gPickedTriangleCount, gPickedTriangleCapacity);
    try {
      changed = deleteModelTrianglesByIds(std::vector<int>(gPickedTriangles, gPickedTriangles + count));
    } catch (const std::bad_alloc&) {
      showAllocationError(6);
    }
  }
  gPickedTriangleCount = 0;
  return changed;
}

namespace {
// Switches one kind of picking: the old list freed, a new one sized by `count` when on.
void setPicking(bool on, int& mode, void (*release)(), bool (*allocate)(int), int count) {
  release();
  mode = 0;
  if (!on) return;
  if (!allocate(count)) {
    showAllocationError(6);
    return;
  }
  mode = 1;
}
}  // namespace

void setPickVerticesOn(bool on) {
  setPicking(on, gSelectVerticesMode, releasePickedVertices, allocatePickedVertices, gVertexCount);
}

void setPickTrianglesOn(bool on) {
  setPicking(on, gSelectTrianglesMode, releasePickedTriangles, allocatePickedTriangles, gTriangleCount);
}

void togglePickVerticesCb(Fl_Widget* widget, void*) {
  auto* button = static_cast<Fl_Light_Button*>(widget);
  setPickVerticesOn(button->value() != 0);
  if (!gSelectVerticesMode) button->value(0);
}

void togglePickTrianglesCb(Fl_Widget* widget, void*) {
  auto* button = static_cast<Fl_Light_Button*>(widget);
  setPickTrianglesOn(button->value() != 0);
  if (!gSelectTrianglesMode) button->value(0);
}

void deletePickedVerticesCb(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  ModelCommandGuard guard;
  if (!guard) return;
  deletePickedVertices();
}

void deletePickedTrianglesCb(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  ModelCommandGuard guard;
  if (!guard) return;
  deletePickedTriangles();
}

void closePickVerticesWindowCb(Fl_Widget* widget, void*) {
  setPickVerticesOn(false);
  if (gPickVerticesButton) gPickVerticesButton->value(0);
  widget->hide();
}

void closePickTrianglesWindowCb(Fl_Widget* widget, void*) {
  setPickTrianglesOn(false);
  if (gPickTrianglesButton) gPickTrianglesButton->value(0);
  widget->hide();
}

// One window of each kind: a request while it exists brings it back.
void showPickAndDeleteVerticesDialog(Fl_Widget*, void*) {
  if (gPickVerticesWindow) {
    if (!gPickVerticesWindow->shown()) placePickWindow(gPickVerticesWindow);
    gPickVerticesWindow->show();
    return;
  }
  gPickVerticesWindow = buildPickWindow("Pick And Delete Vertices", kVerticesTip, togglePickVerticesCb,
                                        deletePickedVerticesCb, closePickVerticesWindowCb, false, gPickVerticesButton);
}

void showPickAndDeleteTrianglesDialog(Fl_Widget*, void*) {
  if (gPickTrianglesWindow) {
    if (!gPickTrianglesWindow->shown()) placePickWindow(gPickTrianglesWindow);
    gPickTrianglesWindow->show();
    return;
  }
  gPickTrianglesWindow = buildPickWindow("Pick And Delete Triangles", kTrianglesTip, togglePickTrianglesCb,
                                         deletePickedTrianglesCb, closePickTrianglesWindowCb, true,
                                         gPickTrianglesButton);
}

// The cutting-plane reduction and the "Model Reduction" window.
#include "editing/cutting_reduction.h"

#include "core/app_state.h"
#include "core/duplicates.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/parallel.h"
#include "editing/editing_state.h"
#include "editing/reduction_planes.h"
#include "editing/triangle_removal.h"
#include "platform/platform.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>

#include <algorithm>
#include <new>

Fl_Double_Window* gModelReductionWindow = nullptr;

namespace {

// There is no plane constant, so the sign tells on which side of a plane through the origin, with
// normal n, the point lies.
float planeDot(const float n[3], const Vector3f& p) {
  return static_cast<float>(double(n[1]) * p.y + double(n[0]) * p.x + double(n[2]) * p.z);
}

const char* const kApplyTip =
    "Hold 'Ctrl' key  and press Left_Mouse_Button onto the mesh model. You will see two planes with red and green "
    "colors. Adjust both planes with keyboard's UP and DOWN keys, then press 'Apply' this button.";

}  // namespace

// With green (1, 0, 0), red (0, 1, 0), depth 0 and angle 0.15, the point (-1, 2, 5) gives g = -1
// and r = 2 and is kept; at angle -0.15 the same point is dropped. An angle of 0 takes the second
// branch. A point exactly on either plane gives 0 and is dropped.
bool cornerBetweenPlanes(const Vector3f& p, const float green[3], const float red[3], float depth, double angle) {
  // Written as a negated comparison so that a NaN z is rejected too.
  if (!(p.z > depth)) return false;
  const float g = planeDot(green, p), r = planeDot(red, p);
  return angle > 0 ? (g < 0 && r > 0) : (g > 0 && r < 0);
}

ReducedMesh reduceByCuttingPlanes(const Vector3f* vertices, int vertexCount, const int* triangles,
                                  int triangleCount, const float green[3], const float red[3], float depth,
                                  double angle) {
  ReducedMesh out;
  if (!vertices || !triangles || vertexCount <= 0 || triangleCount <= 0) return out;
  // Which triangles stay: independent per triangle, so side by side.
  std::vector<unsigned char> keep(static_cast<std::size_t>(triangleCount), 0);
  // Each range writes only its own elements of keep. They are whole bytes because the packed bits
  // of a std::vector<bool> would be shared between ranges.
  forEachRange(triangleCount, 50000, [&](int, long long first, long long last) {
    for (long long t = first; t < last; ++t) {
      const int* c = triangles + 3 * t;
      bool inside = true;
      // The index test comes before the vertex is read, and the loop ends at the first corner that
      // fails.
      for (int k = 0; k < 3 && inside; ++k)
        inside = c[k] >= 0 && c[k] < vertexCount && cornerBetweenPlanes(vertices[c[k]], green, red, depth, angle);
      keep[t] = inside ? 1 : 0;
    }
  });
  // The used vertices numbered densely in ascending old index.
  std::vector<int> newIndex(static_cast<std::size_t>(vertexCount), -1);
  std::size_t kept = 0;
  for (int t = 0; t < triangleCount; ++t) {
    if (!keep[t]) continue;
    ++kept;
    // 0 is only a mark for "used" here; the pass over the vertices replaces it with the real
    // number. No bounds test is needed, since keep is set only for triangles whose indices passed
    // it.
    for (int k = 0; k < 3; ++k) newIndex[triangles[3LL * t + k]] = 0;
  }
  if (kept == 0) return out;
  for (int v = 0; v < vertexCount; ++v) {
    if (newIndex[v] < 0) continue;
    // The size before the push is the next free number. If the only kept triangle is (5, 2, 7),
    // vertices 2, 5 and 7 become 0, 1 and 2, and the triangle is written as (1, 0, 2).
    newIndex[v] = static_cast<int>(out.sourceOfVertex.size());
    out.sourceOfVertex.push_back(v);
  }
  out.triangles.reserve(3 * kept);
  for (int t = 0; t < triangleCount; ++t) {
    if (!keep[t]) continue;
    for (int k = 0; k < 3; ++k) out.triangles.push_back(newIndex[triangles[3LL * t + k]]);
  }
  return out;
}

// The result is first built in separate vectors from the untouched model, then the vertex arrays
// are compacted, the triangles overwritten and the counts lowered, and only then is the model
// refreshed. The plane normals are overwritten even when nothing turns out to be inside.
ReductionOutcome reduceModelByCuttingPlanes(float depth, double angle) {
  if (!gPointPicked || !gVertices || !gTriangles || gVertexCount <= 0 || gTriangleCount <= 0)
    return ReductionOutcome::NoPick;
  // The planes as they stand now, not as they were last drawn.
  computeCuttingPlaneNormals(gPickPoint.x, gPickPoint.y, gBoundingBoxMax[2], depth, static_cast<float>(angle),
                             gCuttingPlaneNormal1, gCuttingPlaneNormal2);
  try {
    ReducedMesh reduced = reduceByCuttingPlanes(gVertices, gVertexCount, gTriangles, gTriangleCount,
                                                gCuttingPlaneNormal1, gCuttingPlaneNormal2, depth, angle);
    if (reduced.triangles.empty()) return ReductionOutcome::NothingInside;
    // Nothing is written before this point; the compaction allocates before it moves.
    compactModelVertexArrays(reduced.sourceOfVertex);
    // Fits the existing array, because the kept triangles are a subset of the old ones.
    std::copy(reduced.triangles.begin(), reduced.triangles.end(), gTriangles);
    gVertexCount = static_cast<int>(reduced.sourceOfVertex.size());
    gTriangleCount = static_cast<int>(reduced.triangles.size() / 3);
    releaseArray(gFaceNormalLines);
  } catch (const std::bad_alloc&) {
    return ReductionOutcome::OutOfMemory;
  }
  refreshModelAfterRemoval();
  return ReductionOutcome::Reduced;
}

// The pick and the mesh are tested here so that their absence gets a message; the NoPick outcome
// of the reduction itself shows none.
void applyModelReductionCb(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  if (!gPointPicked || !gVertices || !gTriangles || gVertexCount <= 0 || gTriangleCount <= 0) {
    platform::showMessage("Error",
                          "Why don't you press [Ctrl_Key+Left_Mouse_Btn] on model profile first? It only works on "
                          "triangular mesh model.",
                          platform::MessageIcon::Information);
    return;
  }
  // Held until the function returns, so it also covers the result messages. When it isn't granted,
  // the command ends silently.
  ModelCommandGuard guard;
  if (!guard) return;
  // The spinner exists only once the window has been opened; without it the depth is 0.
  const float depth = gCuttingDepthSpinner ? static_cast<float>(gCuttingDepthSpinner->value()) : 0.0f;
  beginProgress();
  // Despite its name, gCuttingDepth is the angle; the depth comes from the spinner.
  const ReductionOutcome outcome = reduceModelByCuttingPlanes(depth, gCuttingDepth);
  endProgress();
  if (outcome == ReductionOutcome::NothingInside)
    platform::showMessage("Error", "Triangles are not detected inside of cutting planes. Try again...",
                          platform::MessageIcon::Error);
  else if (outcome == ReductionOutcome::OutOfMemory)
    showAllocationError(0);
}

// One window: a request while it exists brings it back (its spinner and toggle stay the
// ones the planes read).
void showModelReductionDialog(Fl_Widget*, void*) {
  // Closing an FLTK window by default only hides it, so the pointer stays valid and show() brings
  // the same widgets back with their values.
  if (gModelReductionWindow) {
    gModelReductionWindow->show();
    return;
  }
  // Widgets created from here until end() become children of this window, which owns them.
  auto* w = new Fl_Double_Window(230, 360, "Model Reduction");
  w->color(fl_rgb_color(240, 240, 240));
  auto* apply = new Fl_Button(120, 320, 100, 30, "Apply");
  apply->color(fl_rgb_color(230, 230, 230));
  apply->tooltip(kApplyTip);
  apply->callback(applyModelReductionCb);
  auto* box = new Fl_Box(FL_ENGRAVED_BOX, 10, 10, 210, 300, "Parameters");
  box->color(fl_rgb_color(235, 235, 235));
  box->labelfont(FL_BOLD);
  box->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  auto* depth = new Fl_Spinner(60, 70, 110, 24, "Depth of Cutting");
  depth->type(FL_INT_INPUT);
  depth->format("%.*f");
  depth->range(-100000, 100000);
  depth->step(1);
  depth->value(0);
  depth->align(FL_ALIGN_TOP);
  depth->labelsize(12);
  depth->tooltip("Depth of cutting in Z-axis.");
  auto* toggle = new Fl_Light_Button(20, 200, 190, 40, "Toggle Cutting Planes");
  toggle->value(1);
  toggle->labelsize(12);
  toggle->tooltip("Hide or show cutting planes.");
  w->end();
  // Published only once the window is complete; the Apply callback reads its depth through this
  // pointer.
  gCuttingDepthSpinner = depth;
  gCuttingPlanesToggle = toggle;
  gModelReductionWindow = w;
  w->show();
}

// Triangle removal: the deletion routine, the selection rules, the fast mesh filter rule,
// the vertex-to-triangle search and the Data Reduction commands built on them.
#include "core/console.h"
#include "editing/triangle_removal.h"

#include "core/app_state.h"
#include "core/duplicates.h"
#include "core/geometry.h"
#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/vtk_bridge.h"
#include "editing/editing_state.h"
#include "platform/platform.h"

#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace {

// What a removal on the model changes, for the view.
constexpr unsigned kRemovalChanges = kChangedPositions | kChangedTriangles | kChangedNormals | kChangedColors |
                                     kChangedUVs | kChangedTexCoords | kChangedOffsetSurface;

// Expects three readable corner ids. The filter calls this before it looks up valences or
// positions, so that a bad id is never used as an index.
bool cornersValid(const int* t, int vertexCount) {
  return t[0] >= 0 && t[0] < vertexCount && t[1] >= 0 && t[1] < vertexCount && t[2] >= 0 && t[2] < vertexCount;
}

// |n.z| of a unit normal, kept within [0.0001, 1].
float clampedViewCosine(float nz) {
  // Dropping the sign makes a triangle facing along -z count the same as one facing along +z. The
  // lower limit keeps the result above zero, so a threshold of 0 selects no triangle.
  float c = std::fabs(nz);
  if (c <= 0.0001f) c = 0.0001f;
  if (c >= 1.0f) c = 1.0f;
  return c;
}

// Positions and colours (may be null) reordered so that entry j becomes entry source[j];
// both copies are made before anything is written.
void gatherPointsInPlace(Vector3f* positions, ColorRGBA* colors, const std::vector<int>& source) {
  // Both buffers are allocated before the first write to the caller's arrays. If either allocation
  // throws, positions and colours still hold their old content and order, which the callers'
  // fallback depends on. Gathering into a copy also means source may list entries in any order
  // without reading one that was already overwritten.
  std::vector<Vector3f> p(source.size());
  std::vector<ColorRGBA> c(colors ? source.size() : 0);
  for (std::size_t j = 0; j < source.size(); ++j) p[j] = positions[source[j]];
  if (colors)
    for (std::size_t j = 0; j < source.size(); ++j) c[j] = colors[source[j]];
  std::copy(p.begin(), p.end(), positions);
  // Only the first source.size() entries are rewritten. Entries behind them keep stale values, so
  // the caller has to lower its point count to match.
  if (colors) std::copy(c.begin(), c.end(), colors);
}

// Drops the listed triangles in place; returns the number kept, or -1 when no listed id
// named a triangle.
int compactTriangles(int* triangles, int triangleCount, const int* ids, int idCount) {
  // The kept triangles slide down over the dropped ones and keep their order. With 5 triangles and
  // ids {1, 3, 3}, triangle 2 moves to slot 1 and triangle 4 to slot 2, and the result is 3.
  if (!triangles || !ids || idCount <= 0 || triangleCount <= 0) return -1;
  // This allocation may throw bad_alloc. It comes before any triangle is moved, so the list is
  // still whole when a caller catches it.
  std::vector<unsigned char> drop(static_cast<std::size_t>(triangleCount), 0);
  int dropped = 0;
  for (int i = 0; i < idCount; ++i) {
    const int id = ids[i];
    // Ids out of range and repeated ids are skipped, so callers may pass an unsorted list with
    // duplicates.
    if (id < 0 || id >= triangleCount || drop[id]) continue;
    drop[id] = 1;
    ++dropped;
  }
  // This return also guarantees that the search for the first dropped triangle below comes to an
  // end.
  if (dropped == 0) return -1;
  int first = 0;
  while (!drop[first]) ++first;
  // Triangles before the first dropped one are already in place, so copying starts behind it. From
  // here on kept is smaller than t, so a copy never overlaps its own source.
  int kept = first;
  for (int t = first + 1; t < triangleCount; ++t) {
    if (drop[t]) continue;
    std::copy(triangles + 3LL * t, triangles + 3LL * t + 3, triangles + 3LL * kept);
    ++kept;
  }
  return kept;
}

// Applies a clean result to the model: per-vertex arrays follow their points, the
// triangles and the counts are replaced.
void installCleanedModel(const MergedPoints& merged) {
  // The per-vertex arrays are compacted by the old index of each surviving point. The triangles
  // written next use the new numbering, so arrays, triangles and counts must change together.
  compactModelVertexArrays(merged.sourceOfPoint);
  std::copy(merged.triangles.begin(), merged.triangles.end(), gTriangles);
  gVertexCount = static_cast<int>(merged.sourceOfPoint.size());
  // merged.triangles holds three corner ids per triangle. The array gTriangles itself is not
  // reallocated here, only its count changes.
  gTriangleCount = static_cast<int>(merged.triangles.size() / 3);
  // Face-normal segments are per triangle: they are drawn again once recomputed.
  releaseArray(gFaceNormalLines);
}

enum class Rule { Area, EdgeLength, Orientation, Index };

struct RuleRow {
  Rule rule;
  const char* prompt;
  const char* defaultText;
};

// Each Rule value needs a row here, because removeByRule dereferences the result of its lookup
// without comparing it with the end of the table.
const RuleRow kRules[] = {
    {Rule::Area,
     "Specify the triangle/face area!\nAll triangles having more than this value will be removed.", "5.0"},
    {Rule::EdgeLength,
     "Specify the triangle/face edge length!\nAll triangles having more than this value will be removed.", "5.0"},
    {Rule::Orientation,
     "Specify the triangle/face angle! this angle will be compared with the eye (0,0,1) (z-axis).\nAll triangles "
     "having more than this value will be removed.",
     "85.0"},
    {Rule::Index, "Specify the triangle id number you want to remove.", "-1"},
};

// Shared body of the four removal commands: check the state, ask for the limit, collect the ids by
// the chosen rule, then delete them. The checks come before the prompt, so the user is not asked
// for a value that could not be used.
void removeByRule(Rule rule) {
  if (refuseWhileScanning()) return;
  if (!gTriangles || !gVertices || gTriangleCount <= 0) return;
  ModelCommandGuard guard;
  if (!guard) return;
  const RuleRow& row = *std::find_if(std::begin(kRules), std::end(kRules), [rule](const RuleRow& r) { return r.rule == rule; });
  // A cancelled prompt or a rejected answer removes nothing.
  const std::optional<double> value = askPositiveNumberOrNothing(row.prompt, row.defaultText);
  if (!value) return;
  std::vector<int> ids;
  try {
    switch (rule) {
      case Rule::Area:
        ids = findTrianglesByArea(gVertices, gTriangles, gTriangleCount, *value);
        break;
      case Rule::EdgeLength:
        ids = findTrianglesByEdgeLength(gVertices, gTriangles, gTriangleCount, *value);
        break;
      case Rule::Orientation: {
        // Declared outside the if block because normals may point into it until the search has
        // finished. The model's own gFaceNormals stays null in that case.
        std::vector<Vector3f> computed;
        const Vector3f* normals = gFaceNormals;
        if (!normals) {
          computed.resize(static_cast<std::size_t>(gTriangleCount));
          computeFaceNormals(gVertices, gTriangles, gTriangleCount, computed.data());
          normals = computed.data();
        }
        ids = findTrianglesByOrientation(normals, gTriangleCount, *value);
        break;
      }
      case Rule::Index:
        // The comparison is made on the double, so a value beyond the last triangle is never cast
        // to int. The cast cuts off a fraction: 2.7 removes triangle 2.
        if (*value < gTriangleCount) ids.push_back(static_cast<int>(*value));
        break;
    }
  } catch (const std::bad_alloc&) {
    showAllocationError(6);
    return;
  }
  // The count is stored even when nothing matched. The delete call then returns at once on the
  // empty list, without a refresh.
  setRemovedTriangleCount(static_cast<int>(ids.size()));
  deleteModelTrianglesByIds(ids);
}

}  // namespace

// Model refresh after triangles or points changed: normals, bounds, topology marked stale.
void refreshModelAfterRemoval() {
  // The rings, the adjacency and the border lines describe the old triangles and indices, so they
  // are dropped here, not updated.
  freeVertexRings();
  freeTriangleAdjacency();
  releaseArray(gBorderEdgeLines);
  gBorderEdgeCount = 0;
  // Picked triangle ids named the old numbering.
  gPickedTriangleListCurrent = 0;
  if (gFaceNormals) computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  // When the clean step has left no vertex, there is nothing to measure and the bounds are not
  // updated.
  if (gVertexCount > 0) updateModelBounds();
  markModelChanged(kRemovalChanges);
}

// Works on the caller's arrays, not on the model. Returns 1 when at least one triangle was removed
// and 0 otherwise; the two output counts are written only with a result of 1, and either pointer
// may be null. A failed clean step still returns 1, because the triangles were already compacted
// by then.
int deleteTrianglesByIds(Vector3f* positions, int* triangles, ColorRGBA* colors, int vertexCount, int triangleCount,
                         const int* ids, int idCount, bool clean, int* outVertexCount, int* outTriangleCount) {
  if (!positions || vertexCount < 0) return 0;
  int kept = -1;
  try {
    kept = compactTriangles(triangles, triangleCount, ids, idCount);
  } catch (const std::bad_alloc&) {
    showAllocationError(6);
    return 0;
  }
  if (kept < 0) return 0;
  // Without the clean step (or when it cannot run) every point stays where it is.
  auto keepPoints = [&]() {
    if (outVertexCount) *outVertexCount = vertexCount;
    if (outTriangleCount) *outTriangleCount = kept;
    return 1;
  };
  if (!clean) return keepPoints();
  // Stays empty when no triangle is left, so both output counts then become 0.
  MergedPoints merged;
  try {
    // Without triangles the clean step keeps no point either. A corner out of range
    // cannot be renumbered: the points are then kept as they are.
    if (kept > 0 && !mergeCoincidentPoints(positions, vertexCount, triangles, kept, merged)) return keepPoints();
    // The points are gathered before the triangles are renumbered. If this throws, the triangles
    // still carry the old point indices and the fallback to unchanged points remains valid.
    gatherPointsInPlace(positions, colors, merged.sourceOfPoint);
  } catch (const std::exception& e) {
    consoleText(e.what());
    return keepPoints();
  }
  std::copy(merged.triangles.begin(), merged.triangles.end(), triangles);
  if (outVertexCount) *outVertexCount = static_cast<int>(merged.sourceOfPoint.size());
  if (outTriangleCount) *outTriangleCount = static_cast<int>(merged.triangles.size() / 3);
  return 1;
}

// The model's counterpart of deleteTrianglesByIds, always with the clean step. Returns 0 with the
// model untouched when no id names a triangle or the first allocation fails.
int deleteModelTrianglesByIds(const std::vector<int>& ids) {
  if (!gVertices || !gTriangles || ids.empty()) return 0;
  int kept = -1;
  try {
    kept = compactTriangles(gTriangles, gTriangleCount, ids.data(), static_cast<int>(ids.size()));
  } catch (const std::bad_alloc&) {
    showAllocationError(6);
    return 0;
  }
  if (kept < 0) return 0;
  MergedPoints merged;
  bool cleaned = false;
  try {
    // With no triangle left, merged stays empty and is installed as it is, which brings the vertex
    // count to 0 as well.
    cleaned = kept == 0 || mergeCoincidentPoints(gVertices, gVertexCount, gTriangles, kept, merged);
    if (cleaned) installCleanedModel(merged);
  } catch (const std::exception& e) {
    consoleText(e.what());
    reportProcessingError(0);
    cleaned = false;
  }
  // Not cleaned: the triangles are removed, the points stay.
  if (!cleaned) gTriangleCount = kept;
  // Needed whether or not the clean step worked, since the triangle list was compacted in both
  // cases.
  refreshModelAfterRemoval();
  return 1;
}

// Half the length of the cross product of two edges is the area. A right triangle with legs 3 and
// 4 gives 12 / 2 = 6 and is selected at a limit of 5. An area equal to the limit is selected too.
// Corner ids are used as indices unchecked, so they must be valid.
std::vector<int> findTrianglesByArea(const Vector3f* vertices, const int* triangles, int triangleCount,
                                     double minArea) {
  std::vector<int> ids;
  if (!vertices || !triangles) return ids;
  for (int i = 0; i < triangleCount; ++i) {
    const int* t = triangles + 3LL * i;
    const Vector3f &p = vertices[t[0]], &q = vertices[t[1]], &r = vertices[t[2]];
    // Widening to double before subtracting keeps precision for small triangles far from the
    // origin.
    const double ux = double(q.x) - p.x, uy = double(q.y) - p.y, uz = double(q.z) - p.z;
    const double vx = double(r.x) - p.x, vy = double(r.y) - p.y, vz = double(r.z) - p.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    if (0.5 * std::sqrt(nx * nx + ny * ny + nz * nz) >= minArea) ids.push_back(i);
  }
  return ids;
}

// One edge at or above the limit is enough: a triangle with sides 3, 4 and 5 is selected at 5.0.
// Corner ids must be valid here as well.
std::vector<int> findTrianglesByEdgeLength(const Vector3f* vertices, const int* triangles, int triangleCount,
                                           double minLength) {
  std::vector<int> ids;
  if (!vertices || !triangles) return ids;
  auto length = [](const Vector3f& a, const Vector3f& b) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  for (int i = 0; i < triangleCount; ++i) {
    const int* t = triangles + 3LL * i;
    const Vector3f &p = vertices[t[0]], &q = vertices[t[1]], &r = vertices[t[2]];
    if (length(p, q) >= minLength || length(q, r) >= minLength || length(r, p) >= minLength) ids.push_back(i);
  }
  return ids;
}

// Turns an angle from the z axis into the cosine that the clamped |n.z| is compared with. 60
// degrees gives 0.5 and 85 degrees about 0.087. Angles between 90 and 180 degrees have a negative
// cosine and give 0, which selects nothing.
float meshFilterThreshold(double alphaDegrees) {
  const double c = std::cos(alphaDegrees * M_PI / 180.0);
  return c < 0 ? 0.0f : static_cast<float>(c);
}

std::vector<int> findTrianglesByOrientation(const Vector3f* faceNormals, int triangleCount, double angleDegrees) {
  std::vector<int> ids;
  if (!faceNormals) return ids;
  const float threshold = meshFilterThreshold(angleDegrees);
  // The cosine falls as the tilt grows, so "at or below the threshold" means tilted by the angle
  // or more. At 85 degrees, a normal with z = 0.05 is selected and one with z = 0.5 or -0.5 is
  // kept.
  for (int i = 0; i < triangleCount; ++i)
    if (clampedViewCosine(faceNormals[i].z) <= threshold) ids.push_back(i);
  return ids;
}

// Counts corners, not distinct triangles: a triangle that names a vertex twice adds 2 to it. Ids
// out of range are ignored, and without triangles all valences are 0. False means only that memory
// ran out, after the message.
bool computeVertexValences(int vertexCount, const int* triangles, int triangleCount, std::vector<int>& out) {
  try {
    out.assign(static_cast<std::size_t>(std::max(vertexCount, 0)), 0);
  } catch (const std::bad_alloc&) {
    showAllocationError(6);
    return false;
  }
  if (!triangles) return true;
  // The corner index is a long long because three times the triangle count can exceed an int.
  for (long long k = 0; k < 3LL * triangleCount; ++k) {
    const int v = triangles[k];
    if (v >= 0 && v < vertexCount) ++out[static_cast<std::size_t>(v)];
  }
  return true;
}

namespace {
// The fast mesh filter rule with the normal of triangle i given by normalOf(i, t).
template <class NormalOf>
bool filterTriangles(int vertexCount, const int* triangles, int triangleCount, float threshold, int minValenceSum,
                     NormalOf&& normalOf, std::vector<int>& outIds) {
  // Cleared first, so the early returns hand back an empty list and not the ids of an earlier
  // search.
  outIds.clear();
  if (!triangles || triangleCount <= 0) return true;
  std::vector<int> valence;
  if (!computeVertexValences(vertexCount, triangles, triangleCount, valence)) return false;
  try {
    for (int i = 0; i < triangleCount; ++i) {
      const int* t = triangles + 3LL * i;
      // A triangle with a corner out of range is always listed for removal. It must skip the rest
      // of the loop, which indexes valence and perhaps the positions by its corners.
      if (!cornersValid(t, vertexCount)) {
        outIds.push_back(i);
        continue;
      }
      // Each corner counts this triangle itself, so the sum is at least 3 and a minimum of 3 or
      // less rejects nothing. Two triangles sharing one edge have a sum of 1 + 2 + 2 = 5 each, so
      // a minimum of 6 removes both.
      const int v = valence[t[0]] + valence[t[1]] + valence[t[2]];
      const float c = clampedViewCosine(normalOf(i, t).z);
      if (threshold >= c || v < minValenceSum) outIds.push_back(i);
    }
  } catch (const std::bad_alloc&) {
    showAllocationError(6);
    // A partly filled list must not be taken for a complete result.
    outIds.clear();
    return false;
  }
  return true;
}
}  // namespace

// Takes the threshold as a cosine, not an angle. Missing normals count as success with nothing
// selected; false is left for failed allocations.
bool findFilteredTrianglesByFaceNormals(int vertexCount, const int* triangles, const Vector3f* faceNormals,
                                        int triangleCount, float threshold, int minValenceSum,
                                        std::vector<int>& outIds) {
  if (!faceNormals) {
    outIds.clear();
    return true;
  }
  return filterTriangles(vertexCount, triangles, triangleCount, threshold, minValenceSum,
                         [faceNormals](int i, const int*) { return faceNormals[i]; }, outIds);
}

bool findFilteredTriangles(const int* triangles, int vertexCount, const Vector3f* positions, int triangleCount,
                           float threshold, int minValenceSum, std::vector<int>& outIds) {
  if (!positions) {
    outIds.clear();
    return true;
  }
  return filterTriangles(vertexCount, triangles, triangleCount, threshold, minValenceSum,
                         [positions](int, const int* t) {
                           // The positions can be indexed directly, because filterTriangles calls
                           // this only after the corners have passed cornersValid.
                           return triangleUnitNormal(positions[t[0]], positions[t[1]], positions[t[2]]);
                         },
                         outIds);
}

// Finds the triangles with at least one listed corner. The ids in outIds are meaningful only with
// Found; each other result leaves the list empty.
VertexTriangleSearch findTrianglesUsingVertices(const int* vertexIds, int vertexIdCount, const int* triangles,
                                                int triangleCount, std::vector<int>& outIds) {
  outIds.clear();
  if (!vertexIds || !triangles || vertexIdCount <= 0 || triangleCount <= 0) return VertexTriangleSearch::NoMatch;
  try {
    // Place of each listed vertex in the list (its first place when listed twice). Only
    // vertices some triangle uses can match, so the table is as long as the mesh needs.
    int maxId = -1;
    for (long long k = 0; k < 3LL * triangleCount; ++k) maxId = std::max(maxId, triangles[k]);
    if (maxId < 0) return VertexTriangleSearch::NoMatch;
    std::vector<int> place(static_cast<std::size_t>(maxId) + 1, -1);
    for (int i = 0; i < vertexIdCount; ++i) {
      const int v = vertexIds[i];
      // Listed ids that are negative or above the highest used vertex are passed over. Testing for
      // a free place lets the first mention of a repeated vertex win.
      if (v >= 0 && v <= maxId && place[v] < 0) place[v] = i;
    }
    // (place of the listed vertex, triangle): sorted, this is the list-then-triangle order.
    std::vector<std::pair<int, int>> matches;
    for (int t = 0; t < triangleCount; ++t)
      for (int k = 0; k < 3; ++k) {
        const int v = triangles[3LL * t + k];
        if (v >= 0 && v <= maxId && place[v] >= 0) matches.emplace_back(place[v], t);
      }
    if (matches.empty()) return VertexTriangleSearch::NoMatch;
    // Pairs sort by list place, then by triangle. For triangles (0,1,2) and (2,1,3) with the list
    // {3, 1}, the pairs are (0,1), (1,0), (1,1), which gives the ids 1, 0, 1 before duplicates are
    // removed.
    std::sort(matches.begin(), matches.end());
    outIds.reserve(matches.size());
    for (const auto& m : matches) outIds.push_back(m.second);
    // A triangle appears once per matching corner, so duplicates have to go. The size comparison
    // with triangleCount below relies on that.
    outIds.resize(static_cast<std::size_t>(uniqueInts(outIds.data(), static_cast<int>(outIds.size()))));
  } catch (const std::bad_alloc&) {
    outIds.clear();
    // No message is shown here; the caller reports the failure, as findCellsUsingPoints does.
    return VertexTriangleSearch::AllocationFailed;
  }
  if (static_cast<int>(outIds.size()) == triangleCount) {
    const platform::MessageAnswer answer =
        platform::showMessage("Warning", "All mesh triangles will be removed using these parameters. Do you want to continue?",
                              platform::MessageIcon::Question, platform::MessageButtons::YesNo);
    // Any answer other than Yes counts as a refusal.
    if (answer != platform::MessageAnswer::Yes) {
      outIds.clear();
      return VertexTriangleSearch::Declined;
    }
  }
  return VertexTriangleSearch::Found;
}

// Converts the surface to a plain triangle list and runs the vertex search on it. The resulting
// ids therefore number the converted triangles. A failed conversion is reported as NoMatch.
VertexTriangleSearch findCellsUsingPoints(vtkPolyData* surface, const int* pointIds, int pointIdCount,
                                          std::vector<int>& outIds) {
  outIds.clear();
  if (!surface || surface->GetNumberOfPolys() <= 0) return VertexTriangleSearch::NoMatch;
  std::vector<int> triangles;
  try {
    triangles.resize(3 * static_cast<std::size_t>(surface->GetNumberOfPolys()));
  } catch (const std::bad_alloc&) {
    showAllocationError(1);
    return VertexTriangleSearch::AllocationFailed;
  }
  int triangleCount = 0;
  if (!polyDataToMesh(surface, nullptr, nullptr, triangles.data(), static_cast<int>(surface->GetNumberOfPoints()),
                      static_cast<int>(surface->GetNumberOfPolys()), nullptr, &triangleCount))
    return VertexTriangleSearch::NoMatch;
  // Uses the count reported by the conversion, not the number of polygons the buffer was sized
  // for.
  const VertexTriangleSearch result = findTrianglesUsingVertices(pointIds, pointIdCount, triangles.data(), triangleCount, outIds);
  if (result == VertexTriangleSearch::AllocationFailed) showAllocationError(6);
  return result;
}

void removeTrianglesByAreaCb(Fl_Widget*, void*) { removeByRule(Rule::Area); }
void removeTrianglesByEdgeLengthCb(Fl_Widget*, void*) { removeByRule(Rule::EdgeLength); }
void removeTrianglesByOrientationCb(Fl_Widget*, void*) { removeByRule(Rule::Orientation); }
void removeTriangleByIdCb(Fl_Widget*, void*) { removeByRule(Rule::Index); }

void removeUnusedPointsCb(Fl_Widget*, void*) {
  if (!gVertices || !gTriangles || gVertexCount < 3 || gTriangleCount <= 0) return;
  ModelCommandGuard guard;
  if (!guard) return;
  // Saved now because installCleanedModel overwrites gVertexCount.
  const int before = gVertexCount;
  try {
    MergedPoints merged;
    // When the merge cannot run, the command ends with the model and the stored duplicate count
    // unchanged.
    if (!mergeCoincidentPoints(gVertices, gVertexCount, gTriangles, gTriangleCount, merged)) return;
    installCleanedModel(merged);
  } catch (const std::exception& e) {
    consoleText(e.what());
    reportProcessingError(0);
    return;
  }
  refreshModelAfterRemoval();
  // Holds the number of points dropped: going from 100 to 96 vertices stores 4.
  gRemovedDuplicateCount = before - gVertexCount;
}

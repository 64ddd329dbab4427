// The offset surface command and its array work.
#include "cnc/offset_surface.h"

#include "cnc/cnc_state.h"
#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "platform/platform.h"

#include <charconv>
#include <optional>
#include <string>

// Builds the surface offset from the model, either for a given thickness or for one typed by the
// user. The dialog path filters and checks the text, then calls the same generator. Vertex normals
// are refreshed before the offset is computed.
bool generateOffsetSurface(float thickness) {
  if (!(thickness > 0) || !gVertexNormals || !gVertices || !gTriangles || gTriangleCount <= 0 || gVertexCount <= 0)
    return false;
  // The new array is obtained before the old one is released, so a failed allocation leaves the
  // previous surface in place.
  Vector3f* surface = newArrayNoThrow<Vector3f>(gVertexCount);
  if (!surface) {
    showAllocationError(0);
    return false;
  }
  releaseArray(gOffsetSurface);
  gOffsetSurface = surface;
  gOffsetThickness = thickness;
  updateVertexNormals();
  computeOffsetSurface();
  gToolPathYOffset = -gOffsetThickness;
  gShowOffsetSurface = 1;
  markModelChanged(kChangedOffsetSurface | kChangedNormals);
  logCncMessage("   Offset surface has been generated successfully.");
  return true;
}

bool generateOffsetSurfaceCb() {
  if (refuseWhileScanning()) return false;
  if (!gVertexNormals || !gTriangles || gTriangleCount <= 0 || gVertexCount <= 0) return false;
  const std::optional<std::string> answer = platform::askText("Specify the offset thickness:", "5");
  if (!answer) return false;
  std::string digits;
  for (char c : *answer)
    if (c != '\b') digits += c;
  // An empty answer generates nothing, without a message.
  if (digits.empty()) return false;
  if (!isPositiveNumber(answer->c_str())) return false;
  float thickness = 0;
  // When no number can be read, thickness stays 0, which generateOffsetSurface refuses.
  std::from_chars(digits.data(), digits.data() + digits.size(), thickness);
  return generateOffsetSurface(thickness);
}

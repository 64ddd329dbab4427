// ASCII PLY export of the scanned grid.
#include "formats/scan_ply_export.h"

#include "core/mesh_model.h"
#include "core/messages.h"
#include "formats/text_scan.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_grid_mesh.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace {

// A colour channel in 0..1 as a byte: scaled, truncated, clamped (NaN is 0).
int colourByte(float v) {
  const double scaled = static_cast<double>(v) * 255.0;
  // The negated test also catches NaN, since a comparison with NaN is false. It has to come before
  // the cast, because turning NaN or an out-of-range double into an int is undefined.
  if (!(scaled > 0.0)) return 0;
  // Truncation, not rounding: 0.5 gives 127.5 and is written as 127; 1.0 and anything brighter
  // give 255.
  return scaled >= 255.0 ? 255 : static_cast<int>(scaled);
}

std::string sizeText(const cv::Mat& m) { return std::to_string(m.cols) + " x " + std::to_string(m.rows); }

}  // namespace

std::string scanPlyPath(const std::string& chosen) {
  const size_t n = chosen.size();
  // A shorter name cannot end in the extension, and n - 4 would wrap around for it, as size_t is
  // unsigned.
  if (n >= 4) {
    std::string tail = chosen.substr(n - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tail == ".ply") return chosen;
  }
  return chosen + ".ply";
}

ReadResult writeScanPly(const std::string& path, const Vector3f* points, long long pointCount, const cv::Mat& colorMap,
                        const cv::Mat& unwrapMap, int step) {
  // The element type matters as much as the presence of data: the vertex loop below reads the rows
  // as raw floats through ptr<float>.
  if (unwrapMap.empty() || unwrapMap.type() != CV_32FC1) return ReadResult::failure("There is no scan to export.");
  // The step is the increment of both pixel loops, so zero would never leave them.
  if (step < 1) return ReadResult::failure("The scan's grid step is " + std::to_string(step) + ".");
  const bool colours = !colorMap.empty();
  // Colours are fetched with the unwrap map's row and column, so a map of another size or type
  // would be read out of place.
  if (colours && (colorMap.type() != CV_32FC3 || colorMap.size() != unwrapMap.size()))
    return ReadResult::failure("The colour map is " + sizeText(colorMap) + " pixels but the scan is " +
                               sizeText(unwrapMap) + ".");
  std::vector<int> triangles;
  cv::Mat table;
  int vertexCount = 0, faceCount = 0;
  try {
    // Numbers the marked pixels in table, which buildGridTriangles needs afterwards to name its
    // corners.
    vertexCount = numberGridPoints(table, unwrapMap, step);
    if (vertexCount > 0 && table.empty()) return ReadResult::failure(kAllocErrorText);
    // The vertex loop takes points[0] to points[vertexCount - 1] without a further check, so the
    // array's length is settled here. Having more points than grid vertices is accepted.
    if (vertexCount > pointCount || (vertexCount > 0 && !points))
      return ReadResult::failure("The scan has " + std::to_string(vertexCount) + " grid points but the model holds " +
                                 std::to_string(pointCount) + ".");
    const int expected = countGridTriangles(unwrapMap, step);
    // Three corner indices for each triangle; the count is widened first so that the product is
    // not computed in int.
    triangles.resize(static_cast<size_t>(expected) * 3);
    if (vertexCount > 0)
      faceCount = buildGridTriangles(table, unwrapMap, step, vertexCount, triangles.data(), expected);
  } catch (const std::bad_alloc&) {
    return ReadResult::failure(kAllocErrorText);
  } catch (const cv::Exception&) {
    return ReadResult::failure(kAllocErrorText);
  }

  platform::clearLastWriteError();
  // The refusals above all come before the file is opened, so they leave whatever stands at path
  // untouched.
  TextWriter out(path.c_str());
  if (!out.isOpen())
    return ReadResult::failure(platform::withWriteError(
        "The file " + platform::shownPath(path) + " cannot be created.", platform::lastWriteError()));
  // The header states both counts ahead of the data, which is why vertices and faces are counted
  // before anything is written.
  out.text("ply\nformat ascii 1.0\ncomment Exported by KELMAR v1.8.0\nelement vertex ")
      .integer(vertexCount)
      .text("\nproperty float x\nproperty float y\nproperty float z\n");
  // These properties must be declared under the same condition that adds the colours to each
  // vertex line, or the columns would not match the header.
  if (colours) out.text("property uchar red\nproperty uchar green\nproperty uchar blue\n");
  out.text("element face ").integer(faceCount).text("\nproperty list uchar int vertex_indices\nend_header\n");
  int next = 0;
  // This walk has to meet the marked pixels in the order in which they were numbered, as the faces
  // refer to vertices by their place in the file, counted from 0.
  for (int r = 0; r < unwrapMap.rows && next < vertexCount; r += step) {
    const float* marks = unwrapMap.ptr<float>(r);
    for (int c = 0; c < unwrapMap.cols; c += step) {
      if (marks[c] != kUnwrappedMarker) continue;
      const Vector3f& p = points[next++];
      out.fixed6(p.x).ch(' ').fixed6(p.y).ch(' ').fixed6(p.z);
      if (colours) {
        const cv::Vec3f& rgb = colorMap.at<cv::Vec3f>(r, c);
        out.ch(' ').integer(colourByte(rgb[0])).ch(' ').integer(colourByte(rgb[1])).ch(' ').integer(colourByte(rgb[2]));
      }
      out.ch('\n');
    }
  }
  // The leading 3 is the length of the index list that follows; face t has its corners at 3t, 3t +
  // 1 and 3t + 2.
  for (int t = 0; t < faceCount; ++t)
    out.text("3 ").integer(triangles[3 * t]).ch(' ').integer(triangles[3 * t + 1]).ch(' ').integer(triangles[3 * t + 2]).ch('\n');
  if (!out.finish())
    return ReadResult::failure(platform::withWriteError(
        "The file " + platform::shownPath(path) + " could not be written completely.", platform::lastWriteError()));
  return ReadResult::success();
}

bool exportScanPly() {
  if (gUnwrapMap.empty() || gVertexCount <= 2 || gTriangleCount <= 0) return false;
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::Save;
  request.title = "Save File As";
  request.filter = "ply (*.ply)\t*.ply\n";
  const platform::FileChooserResult chosen = platform::showFileChooser(request);
  // A cancelled chooser ends the command without a message.
  if (!chosen.ok || chosen.files.empty() || chosen.files.front().empty()) return false;
  const std::string& name = chosen.files.front();
  ReadResult written = ReadResult::success();
  // The window keeps answering while the file is written.
  saveWhileWindowAnswers(
      [&] { written = writeScanPly(scanPlyPath(name), gVertices, gVertexCount, gColorMap, gUnwrapMap, gScanGridStep); });
  if (!written.ok) {
    platform::showMessage("Error", "File is not saved.\n" + written.message, platform::MessageIcon::Error);
    return false;
  }
  platform::showMessage("Done", platform::withSaveNote("File has been exported at " + platform::shownPath(name)),
                        platform::MessageIcon::Information);
  return true;
}

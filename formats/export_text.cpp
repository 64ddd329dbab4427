/*
 * Builds the time stamp and escaped names for the export writers and tests whether the global
 * model has triangles to write. The stamp takes the clock's time unless a fixed one is set, and
 * that setting holds for the whole process.
 */
#include "formats/export_text.h"

#include "core/mesh_model.h"

#include <cstdio>

namespace {
std::optional<std::time_t> gFixedExportTime;
}

bool modelHasTrianglesToWrite() {
  return gVertices && gTriangles && gVertexCount > 0 && gTriangleCount > 0;
}

// The day and month names come from tables because strftime would follow the locale.
std::string formatExportTimeStamp(std::time_t when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  // A time that cannot be converted still gives 24 characters.
  if (!localtime_r(&when, &local)) return std::string(24, '?');
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d", kDays[local.tm_wday % 7],
                kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                local.tm_year + 1900);
  return text;
}

std::string exportTimeStamp() {
  return formatExportTimeStamp(gFixedExportTime ? *gFixedExportTime : std::time(nullptr));
}

void setExportTimeForTesting(std::optional<std::time_t> when) { gFixedExportTime = when; }

std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is looked at once, so the & of an entity just added is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

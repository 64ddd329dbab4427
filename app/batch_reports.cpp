// The end-of-command texts of the batch smoothing and registration (see batch_reports.h).
#include "app/batch_reports.h"

#include "core/mesh_model.h"

#include <cstdio>

namespace {

// Turns the outcome of a smoothing or registration run into the text of its final box. Small
// helpers format numbers, shares, plurals and object names, and the two summary functions join
// them into sentences. Each summary first deals with the cases in which nothing could be done and
// then describes the result. Numbers have three significant digits, so 0.0012345 becomes 0.00123.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// A distance and its share of the size: "0.00123 (0.8 % of ...)".
std::string distanceText(double distance, double size, const char* of) {
  std::string text = number(distance);
  // A size of 0 leaves the share out, as there is nothing to divide by. Distance 0.5 with size 200
  // gives 0.5 and a share of 0.25 %.
  if (size > 0) text += " (" + number(100.0 * distance / size) + " % of " + of + ")";
  return text;
}

std::string plural(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "object 2", "objects 2, 3 and 5": the user counts the list from 1.
std::string objectNames(const std::vector<int>& indices) {
  std::string text = indices.size() == 1 ? "object " : "objects ";
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // Indices 1, 2 and 4 take a comma at i = 1 and "and" at i = 2, the last one.
    if (i > 0) text += i + 1 == indices.size() ? " and " : ", ";
    text += std::to_string(indices[i] + 1);
  }
  return text;
}

}  // namespace

std::string cloudSmoothingSummary(CloudSmoothingOutcome outcome, const CloudSmoothingReport& report, int objectCount,
                                  bool hadTriangles) {
  switch (outcome) {
    case CloudSmoothingOutcome::Error: return std::string();
    case CloudSmoothingOutcome::NothingToDo:
      // The empty list is tested first, so the advice to import comes before any remark about
      // triangles.
      if (objectCount <= 0)
        return "There are no point clouds to smooth: import them first with Batch Process > Import PointClouds. "
               "Nothing was changed.";
      if (hadTriangles)
        return "Optimized Smooth PointClouds smooths point clouds, and the model has triangles: nothing was "
               "changed.";
      return "Nothing was changed.";
    case CloudSmoothingOutcome::TooFewPoints:
      return "No point cloud of the batch list holds more than 2 points: nothing was changed.";
    // Only a written result leaves the switch and gets the counts and distances below.
    case CloudSmoothingOutcome::Written: break;
  }
  std::string text = "Smoothed " + plural(report.points, "point", "points") + " of " +
                     plural(report.clouds, "point cloud", "point clouds") + " in " +
                     plural(report.passes, "pass", "passes") + ".\n";
  if (report.largestMove <= 0)
    return text + "No point moved: a weight of 0, or fewer than 2 closest points, leaves every point where it is.";
  return text + "The points moved " + distanceText(report.meanMove, report.size, "the clouds' size") +
         " on average and " + distanceText(report.largestMove, report.size, "the clouds' size") + " at most.";
}

std::string listRegistrationSummary(const ListRegistrationReport& report, int objectCount) {
  if (objectCount < 2)
    return "Registration needs at least two meshes in the batch list (Batch Process > Import Meshes): nothing was "
           "changed.";
  if (!report.started)
    return "The first object of the batch list has no triangles to register onto: nothing was changed.";
  // Built ahead of the branches because both use it, either after "No object was registered" or on
  // a line of its own at the end.
  const std::string leftOut = report.leftOut.empty()
                                  ? std::string()
                                  : objectNames(report.leftOut) + (report.leftOut.size() == 1 ? " has" : " have") +
                                        " no triangles to register (point clouds are registered by Register "
                                        "PointClouds).";
  std::string text;
  if (report.moved.empty()) {
    text = "No object was registered" + (leftOut.empty() ? std::string(".") : ": " + leftOut);
  } else {
    text = "Registered " + plural(static_cast<long long>(report.moved.size()), "object", "objects") +
           " onto the objects before them:";
    // With 12 objects moved, eight lines are followed by one of dots, while the heading still says
    // 12.
    constexpr std::size_t kListed = 8;
    for (std::size_t i = 0; i < report.moved.size() && i < kListed; ++i) {
      const ObjectMotion& m = report.moved[i];
      text += "\nobject " + std::to_string(m.index + 1) + ": ";
      if (m.meanMove > 0)
        text += "moved " + distanceText(m.meanMove, report.size, "the list's size") + " on average";
      else
        text += "stayed where it was (no pair of points matched within the overlap radius)";
      if (m.rounds > 0 && m.meanMove > 0) text += " in " + plural(m.rounds, "round", "rounds");
    }
    if (report.moved.size() > kListed) text += "\n...";
    if (!leftOut.empty()) text += "\nNot registered: " + leftOut;
  }
  // The vertex and triangle counts come from the model's globals, not from the report, so this
  // function has to be called after the model has been replaced and before it changes again.
  if (report.modelReplaced)
    text += "\nThe model now shows all " + std::to_string(objectCount) +
            " objects: " + plural(gVertexCount, "vertex", "vertices") + ", " +
            plural(gTriangleCount, "triangle", "triangles") + ".";
  else
    text += "\nNothing was changed.";
  return text;
}

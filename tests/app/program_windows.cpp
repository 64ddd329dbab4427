// Every window of the program with the command that opens it (see program_windows.h).
#include "tests/app/program_windows.h"

#include "app/batch_triangulation_dialog.h"
#include "app/calibration_window.h"
#include "app/cloud_batch_commands.h"
#include "app/cnc_window.h"
#include "app/edit_dialogs.h"
#include "app/filters_dialog.h"
#include "app/graphs_dialog.h"
#include "app/greedy_projection_dialog.h"
#include "app/help_windows.h"
#include "app/live_camera_window.h"
#include "app/merge_dialogs.h"
#include "app/merge_point_clouds_dialog.h"
#include "app/mesh_tools_dialogs.h"
#include "app/overlap_commands.h"
#include "app/pattern_dialog.h"
#include "app/pcl_reconstruction_dialogs.h"
#include "app/point_cloud_commands.h"
#include "app/reconstruction_dialogs.h"
#include "app/registration_commands.h"
#include "app/repair_dialogs.h"
#include "app/scanning_window.h"
#include "app/smoothing_dialogs.h"
#include "app/system_properties.h"
#include "app/virtual_scanner_window.h"
#include "app/winding_dialog.h"
#include "core/mesh_model.h"
#include "tests/support/test_support.h"
#include "view/backgrounds.h"
#include "view/clip_planes.h"
#include "view/color_intensity_dialog.h"
#include "view/controls_dialog.h"
#include "view/gradients.h"
#include "view/lighting_dialog.h"
#include "view/shaders.h"
#include "view/texturing.h"
#include "view/vertex_colors.h"

#include <FL/Fl.H>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <set>
#include <string>

namespace testsupport {

namespace {

// The windows open now that were not open before.
std::vector<Fl_Window*> newWindows(const std::set<Fl_Window*>& before) {
  // The comparison is by pointer: of the windows FLTK lists now, those that are shown and missing
  // from `before` are kept. With only the main window in `before` and one dialog opened since, the
  // result is that dialog; a command that merely raises an open window gives an empty list.
  std::vector<Fl_Window*> out;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (!before.count(w) && w->shown()) out.push_back(w);
  return out;
}

}  // namespace

// Builds a new list on each call. The lambdas give commands of different signatures one type,
// std::function<void()>; commands that take a widget and data get null for both. Opening an entry
// can also change shared state: the colour entry replaces gVertexColors and the projector entry
// writes a picture and applies it, so the order of entries can matter to those after them.
std::vector<WindowCase> programWindows() {
  return {
      {"Graphs Module", [] { showGraphsModuleDialog(); }},
      {"Virtual Scanner", [] { showVirtualScannerWindowCb(nullptr, nullptr); }},
      {"Structured Light 3D Scanning Module", [] { showScanningModuleCb(nullptr, nullptr); }},
      {"Live camera", [] { showLiveCameraModuleCb(nullptr, nullptr); }},
      {"Camera calibration", [] { showCameraCalibrationCb(); }},
      {"CNC simulation", [] { showCncSimulationDialog(); }},
      {"Translate", [] { showTranslateDialog(nullptr, nullptr); }},
      {"Rotate", [] { showRotateDialog(nullptr, nullptr); }},
      {"Scale", [] { showScaleDialog(nullptr, nullptr); }},
      {"Cylinder", [] { showCylinderDialog(nullptr, nullptr); }},
      {"Sphere", [] { showSphereDialog(nullptr, nullptr); }},
      {"Rectangle", [] { showRectangleDialog(nullptr, nullptr); }},
      {"Torus", [] { showTorusDialog(nullptr, nullptr); }},
      {"Laplacian", [] { showLaplacianDialogCb(nullptr, nullptr); }},
      {"Taubin", [] { showTaubinDialogCb(nullptr, nullptr); }},
      {"Fill holes", [] { showFillHolesDialog(nullptr, nullptr); }},
      {"Decimation", [] { showDecimationDialog(nullptr, nullptr); }},
      {"Merge meshes", [] { showMergeMeshesDialog(nullptr, nullptr); }},
      {"Point filters", [] { showPointFiltersDialog(nullptr, nullptr); }},
      {"Controls", [] { showControlsDialogCb(nullptr, nullptr); }},
      {"Lighting", [] { showLightingDialog(); }},
      {"Register point clouds", [] { showRegisterPointCloudsDialog(nullptr, nullptr); }},
      {"Voxelize", [] { showVoxelizeDialog(nullptr, nullptr); }},
      {"Merge point clouds", [] { showMergePointCloudsDialog(nullptr, nullptr); }},
      {"Overlap removal", [] { showOverlapRemovalDialog(nullptr, nullptr); }},
      {"Patterns", [] { showPatternDialogCb(nullptr, nullptr); }},
      {"Poisson", [] { showPoissonDialog(nullptr, nullptr); }},
      {"Smooth point clouds", [] { showSmoothPointCloudsDialog(nullptr, nullptr); }},
      {"Gaussian splat", [] { showGaussianSplatDialog(nullptr, nullptr); }},
      {"Register meshes", [] { showRegisterMeshesDialog(nullptr, nullptr); }},
      {"Fast register meshes", [] { showFastRegisterMeshesDialog(nullptr, nullptr); }},
      {"System properties", [] { showSystemPropertiesDialog(nullptr, nullptr); }},
      {"Model scaling", [] { showVirtualModelScalingCb(nullptr, nullptr); }},
      {"Winding correction", [] { showWindingCorrectionDialog(nullptr, nullptr); }},
      {"Background", [] { showChangeBackgroundDialog(); }},
      {"Sections", [] { showSectionDialog(); }},
      {"Weighted angle", [] { showWeightedAngleDialogCb(nullptr, nullptr); }},
      {"Laplacian HC", [] { showLaplacianHcDialogCb(nullptr, nullptr); }},
      {"Fujiwara", [] { showFujiwaraDialogCb(nullptr, nullptr); }},
      {"Border", [] { showBorderDialogCb(nullptr, nullptr); }},
      {"Mean filter", [] { showMeanFilterDialogCb(nullptr, nullptr); }},
      {"Median filter", [] { showMedianFilterDialogCb(nullptr, nullptr); }},
      {"Face normal filter", [] { showFaceNormalDialogCb(nullptr, nullptr); }},
      {"Belyaev", [] { showBelyaevDialogCb(nullptr, nullptr); }},
      {"Susan", [] { showSusanDialogCb(nullptr, nullptr); }},
      {"Surface optimization", [] { showSurfaceOptimizationDialogCb(nullptr, nullptr); }},
      {"Greedy projection", [] { showGreedyProjectionDialog(nullptr, nullptr); }},
      {"Laplacian smoothing (VTK)", [] { showLaplacianSmoothDialog(nullptr, nullptr); }},
      {"Taubin smoothing (VTK)", [] { showTaubinSmoothDialog(nullptr, nullptr); }},
      {"Color intensity",
       [] {
         // The window opens only for a model with colours.
         releaseArray(gVertexColors);
         // The array is indexed by vertex, so it needs gVertexCount entries. The old one is
         // released first because this assignment drops the pointer to it.
         gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
         // Every vertex gets the same opaque mid grey; with a vertex count of 0 the loop writes
         // nothing.
         for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA{0.5f, 0.5f, 0.5f, 1.0f};
         showColorIntensityDialog();
       }},
      {"Colorize mesh", [] { showColorizeMeshDialog(nullptr, nullptr); }},
      {"Colorize parts", [] { showColorizePartsDialog(nullptr, nullptr); }},
      {"Shaders", [] { showShaderDialog(); }},
      {"Delaunay 2D", [] { showDelaunay2DDialog(nullptr, nullptr); }},
      {"Delaunay 3D", [] { showDelaunay3DDialog(nullptr, nullptr); }},
      {"Batch Delaunay 2D", [] { showBatchDelaunay2DDialog(nullptr, nullptr); }},
      {"About", [] { showAboutCb(nullptr, nullptr); }},
      {"Keyboard shortcuts", [] { showKeyboardShortcutsCb(nullptr, nullptr); }},
      {"Mouse controls", [] { showMouseControlsCb(nullptr, nullptr); }},
      {"Compatibility report", [] { showCompatibilityReportCb(nullptr, nullptr); }},
      {"Development history", [] { showDevelopmentHistoryCb(nullptr, nullptr); }},
      {"Documentation", [] { showDocumentationCb(nullptr, nullptr); }},
      {"Disclaimer", [] { showDisclaimerCb(nullptr, nullptr); }},
      {"Graph", [] { showGraph(SectionGraph::XZ, 200, 0); }},
      {"Projector",
       [] {
         // Texture projection opens the projector's window.
         const std::string picture = testsupport::tempDir() + "/texture.png";
         // The picture has to be on disk before the next call, which is given only its path.
         // OpenCV orders the channels blue, green, red, so this is a plain 16 x 16 image with blue
         // 40, green 120 and red 200.
         cv::imwrite(picture, cv::Mat(16, 16, CV_8UC3, cv::Scalar(40, 120, 200)));
         applyTextureImage(TextureMode::Projection, picture);
         unloadTextureCb();  // the window stays; later tests draw without the texture
       }},
  };
}

// Finds the windows by difference rather than through the program's own pointers: it records what
// is open, runs the command and takes whatever is new, so a command that opens several windows has
// each of them checked and closed. `check` gets the window while it is still open and must not
// delete it, because it is used again right afterwards.
void forEachProgramWindow(const std::function<void(Fl_Window*)>& check) {
  for (const WindowCase& c : programWindows()) {
    // The trace lasts until the end of this iteration, so failures inside `check` carry the
    // entry's name too.
    SCOPED_TRACE(c.name);
    // Taken anew for each entry, so a window left over from an earlier one is not counted as
    // opened by this one.
    std::set<Fl_Window*> before;
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) before.insert(w);
    c.open();
    // Lets FLTK handle its pending events before the windows are collected and looked at.
    Fl::check();
    // Collected before any window is closed: closing changes FLTK's window list, while this vector
    // stays as it is.
    const std::vector<Fl_Window*> opened = newWindows(before);
    // A fatal assertion returns from this function, so an entry that opens nothing ends the run
    // and the entries after it are not visited.
    ASSERT_FALSE(opened.empty()) << "the command opened a window";
    for (Fl_Window* w : opened) {
      check(w);
      // Closed as the user closes it: the window's own close callback forgets it.
      w->do_callback();
      // Covers a callback that leaves its window shown; hiding a hidden window does nothing. The
      // pointer must still be valid here, so a close callback may queue the deletion with
      // Fl::delete_widget but not delete at once.
      w->hide();
    }
    // Carries out deletions queued while closing, so the next entry starts from a settled window
    // list.
    Fl::check();
  }
}

}  // namespace testsupport

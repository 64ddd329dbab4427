// The main menu tree and the menu-bar dispatcher.
//
// Activation lives here and nowhere else: an item runs a command when its row below holds
// a callback, or when its label has an action in kDispatchRows. A row whose callback is
// still null (the command's name stands beside it in a comment) or a dispatcher row whose
// action is null is shown deactivated. A later command is switched on by filling in its
// pointer; installMainMenu derives the active/inactive flags from these two tables.
#include "core/console.h"
#include "app/main_menu.h"

// The menu reaches the commands of every subsystem, so it includes their headers.
#include "app/main_window.h"
#include "app/help_windows.h"
#include "app/live_camera_window.h"
#include "app/settings.h"
#include "app/system_properties.h"
#include "app/startup.h"
#include "app/winding_dialog.h"
#include "app/smoothing_dialogs.h"
#include "app/merge_dialogs.h"
#include "app/mesh_tools_dialogs.h"
#include "app/filters_dialog.h"
#include "app/point_cloud_commands.h"
#include "app/merge_point_clouds_dialog.h"
#include "app/repair_dialogs.h"
#include "app/reconstruction_dialogs.h"
#include "app/greedy_projection_dialog.h"
#include "app/batch_triangulation_dialog.h"
#include "app/pcl_reconstruction_dialogs.h"
#include "app/batch_commands.h"
#include "app/registration_commands.h"
#include "app/cloud_batch_commands.h"
#include "app/cnc_window.h"
#include "app/overlap_commands.h"
#include "app/part_registration_commands.h"
#include "app/edit_dialogs.h"
#include "app/graphs_dialog.h"
#include "app/calibration_window.h"
#include "app/pattern_dialog.h"
#include "app/scanning_window.h"
#include "app/virtual_scanner_window.h"
#include "cnc/offset_surface.h"
#include "core/app_state.h"
#include "core/duplicates.h"
#include "core/feature_angle_normals.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/topology.h"
#include "core/window_state.h"
#include "core/winding.h"
#include "editing/barycenter.h"
#include "editing/backup.h"
#include "editing/cutting_reduction.h"
#include "editing/mesh_filter.h"
#include "editing/subdivision.h"
#include "editing/transforms.h"
#include "editing/pick_delete.h"
#include "editing/triangle_removal.h"
#include "formats/export_dispatch.h"
#include "formats/import_commands.h"
#include "view/controls_dialog.h"
#include "view/draw_model.h"
#include "scanning/image_filters.h"
#include "scanning/scan_grid_mesh.h"
#include "reconstruction/vtk_subdivision.h"
#include "app/material_commands.h"
#include "view/backgrounds.h"
#include "view/clip_planes.h"
#include "view/color_intensity_dialog.h"
#include "view/gradients.h"
#include "view/screenshots.h"
#include "view/lighting_dialog.h"
#include "view/lights.h"
#include "view/vertex_colors.h"
#include "view/presets.h"
#include "view/shaders.h"
#include "view/texturing.h"
#include "view/view_input.h"
#include "view/view_state.h"
#include "platform/platform.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>

#include <cstdio>
#include <cstring>

// Trailing blanks that widen some submenus; they are part of those labels.
#define PAD2 "  "
// The number in each name is its count of blanks. Adjacent string literals join at compile time,
// so a padded label is one longer string and its blanks take part in every strcmp. A row of
// kDispatchRows for a padded label must carry the same padding, or the lookup misses it; changing
// the padding in one place only would grey the item out.
#define PAD3 "   "
#define PAD4 "    "
#define PAD5 "     "
#define PAD8 "        "
#define PAD9 "         "
#define PAD10 "          "
#define PAD12 "            "
#define PAD13 "             "
#define PAD15 "               "
#define PAD16 "                "
#define PAD17 "                 "
#define PAD20 "                    "
#define PAD21 "                     "
#define PAD22 "                      "
#define PAD23 "                       "
#define PAD24 "                        "
#define PAD29 "                             "
#define PAD33 "                                 "

namespace {

// A submenu's items follow its title directly in the same flat array and end at a record whose
// text is null. Each title with this flag therefore needs its own terminator; a lost or extra one
// shifts the nesting of everything after it, both for the toolkit and for forEachItem.
constexpr int kSub = FL_SUBMENU;
// Besides drawing a line below the item, a divider ends a radio group. "Left" carries it so that
// the seven view presets form one group, and the divider on "Controls" closes what stands before
// them.
constexpr int kDiv = FL_MENU_DIVIDER;
// The toolkit flips the tick of such an item itself, before any callback runs. The actions
// therefore read the state after the pick and never set the tick.
constexpr int kToggle = FL_MENU_TOGGLE;
// Picking a radio item ticks it and clears its neighbours in both directions up to a divider, a
// record that is not radio, or the end of the submenu. An ordinary item placed in the middle of a
// run would split it into two groups with a tick each.
constexpr int kRadio = FL_MENU_RADIO;
// Sets only the tick an item starts with; no action runs for it when the menu is installed. The
// starting value of the state behind the item has to agree with it: "Perspective/Parallel View"
// starts ticked, which in its dispatcher row stands for gParallelProjection equal to 0.
constexpr int kOn = FL_MENU_VALUE;

// Label of the default window size: the dispatcher compares it with its padding.
#define DEFAULT_SIZE_LABEL "1024 x 768 - Default" PAD13

// The wrappers here give commands that take no arguments the signature the toolkit calls, so that
// their pointers fit the callback column of the menu table. Both arguments are dropped, so these
// commands run the same way whichever widget or user data comes with the call.
void saveSettingsMenuCb(Fl_Widget*, void*) { saveSettingsCommand(); }
void triangulateScannedPointCloudCb(Fl_Widget*, void*) { triangulateScannedPointCloud(); }
// The 2D menu: one callback per filter operation number.
template <int Id>
void imageFilterCb(Fl_Widget*, void*) {
  // Id is a template argument because the callback column holds plain function pointers, which
  // cannot carry a value; each number used in the table makes a function of its own. The numbers
  // do not follow the menu order: "Gaussian" is 0, "Median" is 1, while "Bilateral", listed first,
  // is 21. Moving a row is harmless, renumbering it picks another filter.
  applyImageFilter(Id);
}
void revertToOriginalImageCb(Fl_Widget*, void*) { revertToOriginalImage(); }
void saveFilteredImageCb(Fl_Widget*, void*) { saveFilteredImage(); }
void setImageAsBackgroundCb(Fl_Widget*, void*) { setImageAsBackground(); }
void unloadBackgroundImageCb(Fl_Widget*, void*) { unloadBackgroundImage(); }

}  // namespace

// The records leave the label type, font, size and colour at 0 (the toolkit's defaults).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// clang-format off
Fl_Menu_Item gMainMenuItems[] = {
  {"&File", 0, nullptr, nullptr, kSub},
    {"&New Project", FL_ALT + 'n', newProjectCb, nullptr, 0},
    {"&Import", FL_ALT + 'i', importMeshCb, nullptr, 0},
    {"&Import without Barycenter" PAD16, FL_ALT + 'o', importWithoutBarycenterCb, nullptr, 0},
    {"&Append", FL_ALT + 'a', appendMeshCb, nullptr, 0},
    {"&Reload", FL_ALT + 'r', reloadMeshCb, nullptr, 0},
    // The labels are the stored paths, set when the settings are read.
    {"&Recent Files", 0, nullptr, nullptr, kSub | kDiv},
      {"", 0, openRecentFile0Cb, nullptr, 0},
      {"", 0, openRecentFile1Cb, nullptr, 0},
      {"", 0, openRecentFile2Cb, nullptr, 0},
      {"", 0, openRecentFile3Cb, nullptr, 0},
      {"", 0, openRecentFile4Cb, nullptr, 0},
      {"", 0, openRecentFile5Cb, nullptr, 0},
      {"", 0, openRecentFile6Cb, nullptr, 0},
      {"", 0, openRecentFile7Cb, nullptr, 0},
      {"", 0, openRecentFile8Cb, nullptr, 0},
      {"", 0, openRecentFile9Cb, nullptr, 0},
      {nullptr},
    {"&Export", FL_ALT + 'x', exportMeshCb, nullptr, kDiv},
    {"Save Screenshot" PAD12, FL_ALT + 's', saveScreenshotCb, nullptr, kDiv},
    {"&Exit", kExitShortcut, exitApplicationCb, nullptr, 0},
    {nullptr},

  {"&View", 0, nullptr, nullptr, kSub},
    {"Controls" PAD33, 0, showControlsDialogCb, nullptr, kDiv},
    {"Reset View", '0', nullptr, reinterpret_cast<void*>(1), kRadio},
    {"Top", '1', nullptr, reinterpret_cast<void*>(2), kRadio},
    {"Bottom", '2', nullptr, reinterpret_cast<void*>(3), kRadio},
    {"Front", '3', nullptr, reinterpret_cast<void*>(4), kRadio},
    {"Back", '4', nullptr, reinterpret_cast<void*>(5), kRadio},
    {"Right", '5', nullptr, reinterpret_cast<void*>(6), kRadio},
    {"Left", '6', nullptr, reinterpret_cast<void*>(7), kRadio | kDiv},
    {"&Set Current Window Size", 0, nullptr, nullptr, kSub | kDiv},
      {"Maximum", FL_ALT + 'f', nullptr, reinterpret_cast<void*>(1), kRadio},
      {DEFAULT_SIZE_LABEL, FL_ALT + 'f', nullptr, reinterpret_cast<void*>(2), kRadio},
      {"256 x 256", 0, nullptr, reinterpret_cast<void*>(3), kRadio},
      {"320 x 240", 0, nullptr, reinterpret_cast<void*>(4), kRadio},
      {"352 x 288", 0, nullptr, reinterpret_cast<void*>(5), kRadio},
      {"300 x 300", 0, nullptr, reinterpret_cast<void*>(6), kRadio},
      {"400 x 400", 0, nullptr, reinterpret_cast<void*>(7), kRadio},
      {"512 x 512", 0, nullptr, reinterpret_cast<void*>(8), kRadio},
      {"640 x 360", 0, nullptr, reinterpret_cast<void*>(9), kRadio},
      {"640 x 480", 0, nullptr, reinterpret_cast<void*>(10), kRadio},
      {"800 x 600", 0, nullptr, reinterpret_cast<void*>(11), kRadio},
      {"832 x 608", 0, nullptr, reinterpret_cast<void*>(12), kRadio},
      {"1152 x 864", 0, nullptr, reinterpret_cast<void*>(13), kRadio},
      {"1280 x 720", 0, nullptr, reinterpret_cast<void*>(14), kRadio},
      {"1280 x 800", 0, nullptr, reinterpret_cast<void*>(15), kRadio},
      {"1280 x 1024", 0, nullptr, reinterpret_cast<void*>(16), kRadio},
      {"1400 x 900", 0, nullptr, reinterpret_cast<void*>(17), kRadio},
      {"1600 x 900", 0, nullptr, reinterpret_cast<void*>(18), kRadio},
      {"1680 x 1050", 0, nullptr, reinterpret_cast<void*>(19), kRadio},
      {"1920 x 1080", 0, nullptr, reinterpret_cast<void*>(20), kRadio},
      {nullptr},
    {"Perspective/Parallel View", 'o', nullptr, reinterpret_cast<void*>(1), kToggle | kOn},
    {"Make Window Always On Top", 0, nullptr, reinterpret_cast<void*>(1), kToggle},
    {nullptr},

  {"&2D", 0, nullptr, nullptr, kSub},
    {"&Smoothing", 0, nullptr, nullptr, kSub},
      {"Bilateral\t\t" PAD15, 0, imageFilterCb<21>, nullptr, 0},
      {"Gaussian\t\t" PAD15, 0, imageFilterCb<0>, nullptr, 0},
      {"Median", 0, imageFilterCb<1>, nullptr, 0},
      {"Blur", 0, imageFilterCb<2>, nullptr, 0},
      {nullptr},
    {"&Filters", 0, nullptr, nullptr, kSub},
      {"Contrast" PAD17, 0, imageFilterCb<22>, nullptr, 0},
      {"Brightness", 0, imageFilterCb<23>, nullptr, kDiv},
      {"Equalize RGB", 0, imageFilterCb<27>, nullptr, 0},
      {"Equalize GRAY", 0, imageFilterCb<28>, nullptr, kDiv},
      {"RGB to GRAY", 0, imageFilterCb<26>, nullptr, 0},
      {"Split RED", 0, imageFilterCb<35>, nullptr, 0},
      {"Split GREEN", 0, imageFilterCb<36>, nullptr, 0},
      {"Split BLUE", 0, imageFilterCb<37>, nullptr, kDiv},
      {"Resize", 0, imageFilterCb<34>, nullptr, kDiv},
      {"Open", 0, imageFilterCb<10>, nullptr, 0},
      {"Close", 0, imageFilterCb<11>, nullptr, kDiv},
      {"Erode", 0, imageFilterCb<6>, nullptr, 0},
      {"Dilate", 0, imageFilterCb<7>, nullptr, kDiv},
      {"Basic Erode", 0, imageFilterCb<8>, nullptr, 0},
      {"Basic Dilate", 0, imageFilterCb<9>, nullptr, kDiv},
      {nullptr},
    {"&Effects", 0, nullptr, nullptr, kSub},
      {"Dot Patterns" PAD8, 0, imageFilterCb<13>, nullptr, 0},
      {"Negative Image", 0, imageFilterCb<12>, nullptr, kDiv},
      {"Light Sharpness", 0, imageFilterCb<33>, nullptr, 0},
      {"Hard Sharpness", 0, imageFilterCb<40>, nullptr, kDiv},
      {"Light Emboss", 0, imageFilterCb<38>, nullptr, 0},
      {"Hard Emboss", 0, imageFilterCb<39>, nullptr, 0},
      {"Gray Emboss", 0, imageFilterCb<42>, nullptr, 0},
      {nullptr},
    {"&Edge Detection", 0, nullptr, nullptr, kSub},
      {"Gradient", 0, imageFilterCb<3>, nullptr, 0},
      {"Black Hat", 0, imageFilterCb<4>, nullptr, 0},
      {"Top Hat", 0, imageFilterCb<5>, nullptr, kDiv},
      {"Boundary Extraction" PAD12, 0, imageFilterCb<14>, nullptr, 0},
      {"Sobel Edge Detection", 0, imageFilterCb<15>, nullptr, 0},
      {"Laplacian Edge Detection", 0, imageFilterCb<16>, nullptr, 0},
      {"Canny Edge Detection", 0, imageFilterCb<17>, nullptr, 0},
      {"Extract Contours", 0, imageFilterCb<20>, nullptr, 0},
      {"Adaptive Threshold", 0, imageFilterCb<18>, nullptr, 0},
      {"Border", 0, imageFilterCb<19>, nullptr, 0},
      {nullptr},
    {"&Flip", 0, nullptr, nullptr, kSub | kDiv},
      {"Horizontal" PAD5, 0, imageFilterCb<29>, nullptr, 0},
      {"Vertical", 0, imageFilterCb<30>, nullptr, 0},
      {nullptr},
    {"Revert to Original Image", FL_SHIFT + 'z', revertToOriginalImageCb, nullptr, 0},
    {"Save Image with Applied Filter", FL_ALT + '9', saveFilteredImageCb, nullptr, kDiv},
    {"Set Current Image As Background", FL_ALT + 'b', setImageAsBackgroundCb, nullptr, 0},
    {"Set Current Screen As Background", FL_SHIFT + 'v', setScreenAsBackgroundCb, nullptr, 0},
    {"Unload Background Image", FL_ALT + 'u', unloadBackgroundImageCb, nullptr, kDiv},
    {"Set Current Screen As Desktop Wallpaper" PAD9, FL_ALT + 'w', setScreenAsWallpaperCb, nullptr, 0},
    {nullptr},

  {"&Create", 0, nullptr, nullptr, kSub},
    {"Sphere\t\t" PAD21, 0, showSphereDialog, nullptr, 0},
    {"Torus", 0, showTorusDialog, nullptr, 0},
    {"Cylinder", 0, showCylinderDialog, nullptr, 0},
    {"Rectangle", 0, showRectangleDialog, nullptr, 0},
    {nullptr},

  {"&Rendering", 0, nullptr, nullptr, kSub},
    {"&Texturing", 0, nullptr, nullptr, kSub},
      {"Apply Default UV Texture", 0, applyDefaultUvTextureCb, nullptr, kDiv},
      {"Apply System Generated Linear UV Texture", 0, applyLinearUvTextureCb, nullptr, 0},
      {"Apply System Generated Linear UV Texture on Flat Surfaces", 0, applyFlatSurfaceUvTextureCb, nullptr, 0},
      {"Apply Texture Projection", 0, applyTextureProjectionCb, nullptr, kDiv},
      {"Unload Texture", 0, unloadTextureCb, nullptr, kDiv},
      {"Load/Unload Image As Background", 0, nullptr, reinterpret_cast<void*>(1), kToggle},
      {nullptr},
    {"&Shaders", 0, nullptr, nullptr, kSub | kDiv},
      {"Module", 0, showShaderDialog, nullptr, kDiv},
      {"Transparent", 0, applyTransparentShaderCb, nullptr, 0},
      {"Color Gradient", 0, applyColorGradientShaderCb, nullptr, 0},
      {"Normal Gradient", 0, applyNormalGradientShaderCb, nullptr, 0},
      {"Dots", 0, applyDotsShaderCb, nullptr, 0},
      {"Glass", 0, applyGlassShaderCb, nullptr, 0},
      {"Kill", 0, applyKillShaderCb, nullptr, 0},
      {"Default", 0, enableDefaultShaderCb, nullptr, 0},
      {"Toon", 0, applyToonShaderCb, nullptr, 0},
      {"Wood", 0, applyWoodShaderCb, nullptr, 0},
      {"Gold", 0, applyGoldShaderCb, nullptr, 0},
      {"Shiny Surface", 0, applyShinyShaderCb, nullptr, kDiv},
      {"Disable Shaders", 0, disableShadersCb, nullptr, 0},
      {nullptr},
    {"&Render", 0, nullptr, nullptr, kSub},
      {"Recompute Border Edges", 0, recomputeBorderEdgesCb, nullptr, kDiv},
      {"Colors", 0, nullptr, reinterpret_cast<void*>(1), kToggle | kOn},
      {"Transparency", 0, nullptr, reinterpret_cast<void*>(1), kToggle | kDiv},
      {"Triangle IDs", 0, nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Points", 'p', nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Dots", 't', nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Wireframe", 'l', nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Hidden Lines", 'h', nullptr, reinterpret_cast<void*>(1), kToggle | kOn},
      {"Silhouette Edges", 0, nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Border Edges", 'e', nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Bounding Box Dimensions", 0, nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Bounding Box", 'b', nullptr, reinterpret_cast<void*>(1), kToggle},
      {"3D Axis", FL_ALT + '3', nullptr, reinterpret_cast<void*>(1), kToggle | kOn},
      {"Flat/Smooth Shade", 0, nullptr, reinterpret_cast<void*>(1), kToggle | kOn},
      {"Vertex Normal", 0, nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Face Normal", 0, nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Mesh", 'm', nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Animation", FL_SHIFT + 'r', nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Grids", 'g', nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Cube", 'c', nullptr, reinterpret_cast<void*>(1), kToggle | kOn},
      {nullptr},
    {"&Translate, Rotate, Scale", 0, nullptr, nullptr, kSub},
      {"Translate" PAD22, 0, showTranslateDialog, nullptr, 0},
      {"Rotate", 0, showRotateDialog, nullptr, 0},
      {"Scale", 0, showScaleDialog, nullptr, 0},
      {"Compute Barycenter", 0, computeBarycenterCb, nullptr, 0},
      {"Fit Mesh in a Unit Box", 0, fitMeshInUnitBoxCb, nullptr, 0},
      {nullptr},
    {"&Mirror", 0, nullptr, nullptr, kSub},
      {"Plane YZ" PAD23, 0, mirrorYZCb, nullptr, 0},
      {"Plane XZ", 0, mirrorXZCb, nullptr, 0},
      {"Plane XY", 0, mirrorXYCb, nullptr, 0},
      {nullptr},
    {"&Scene Animation", 0, nullptr, nullptr, kSub | kDiv},
      {"Animation", 0, nullptr, reinterpret_cast<void*>(1), kToggle},
      {"Animation Direction - Right/Left", 0, nullptr, reinterpret_cast<void*>(1), kToggle | kOn},
      {nullptr},
    {"&Batch Process", 0, nullptr, nullptr, kSub},
      {"Import PointClouds", 0, batchImportPointCloudsCb, nullptr, 0},
      {"Import Meshes", 0, batchImportMeshesCb, nullptr, kDiv},
      {"Mesh/PointCloud Filters", 0, showPointFiltersDialog, nullptr, 0},
      {"Merge PointClouds", 0, showMergePointCloudsDialog, nullptr, 0},
      {"Optimized Smooth PointClouds", 0, showSmoothPointCloudsDialog, nullptr, 0},
      {"Refine Smooth PointClouds/Meshes" PAD4, 0, refineSmoothPointsCb, nullptr, 0},
      {"Register PointClouds", 0, showRegisterPointCloudsDialog, nullptr, 0},
      {"&Triangulate\t\t\t", 0, nullptr, nullptr, kSub},
        {"  2D" PAD3, 0, showBatchDelaunay2DDialog, nullptr, 0},
        {"  3D" PAD3, 0, showGreedyProjectionDialog, nullptr, 0},
        {nullptr},
      {"Fast Mesh Filter", 0, showMeshFilterDialog, nullptr, 0},
      {"Register Meshes", 0, showRegisterMeshesDialog, nullptr, 0},
      {"Fast Register Meshes", 0, showFastRegisterMeshesDialog, nullptr, kDiv},
      {"Export PointClouds", 0, batchExportPointCloudsCb, nullptr, 0},
      {"Export Meshes", 0, batchExportMeshesCb, nullptr, 0},
      {nullptr},
    {"&Triangulate\t\t\t", 0, nullptr, nullptr, kSub},
      {"2D", 0, showDelaunay2DDialog, nullptr, 0},
      {"3D - Fast", 0, showGreedyProjectionDialog, nullptr, 0},
      {"3D - Slow", 0, showDelaunay3DDialog, nullptr, 0},
      {"Poisson Reconstruction", 0, showPoissonDialog, nullptr, 0},
      {"Marching Cube", 0, triangulateMarchingCubesCb, nullptr, 0},
      {"Unorganized Points", 0, triangulateUnorganizedPointsCb, nullptr, 0},
      {"Gaussian Splat", 0, showGaussianSplatDialog, nullptr, 0},
      {"PowerCrust Mesh", 0, triangulatePowerCrustCb, nullptr, 0},
      {nullptr},
    {"&Register\t\t\t\t", 0, nullptr, nullptr, kSub},
      {"Landmark - Source to Target", 0, landmarkSourceToTargetCb, nullptr, 0},
      {"Landmark - Target to Source", 0, landmarkTargetToSourceCb, nullptr, 0},
      {"ICP - Source to Target", 0, icpSourceToTargetCb, nullptr, 0},
      {"ICP - Target to Source", 0, icpTargetToSourceCb, nullptr, 0},
      {nullptr},
    {"&Tools\t\t\t\t", 0, nullptr, nullptr, kSub | kDiv},
      {"Merge Meshes", 0, showMergeMeshesDialog, nullptr, 0},
      {"Fill Holes", 0, showFillHolesDialog, nullptr, 0},
      {"Voxelize Mesh", 0, showVoxelizeDialog, nullptr, 0},
      {nullptr},
    {"&Mesh Smoothing", 0, nullptr, nullptr, kSub},
      {"Laplacian Smooth" PAD20, 0, showLaplacianDialogCb, nullptr, 0},
      {"Laplacian Smooth (Advanced)", 0, showLaplacianSmoothDialog, nullptr, 0},
      {"Laplacian using Weighted Angle", 0, showWeightedAngleDialogCb, nullptr, 0},
      {"Laplacian HC-Smooth", 0, showLaplacianHcDialogCb, nullptr, 0},
      {"Taubin Smooth", 0, showTaubinDialogCb, nullptr, 0},
      {"Taubin Smooth (Advanced)", 0, showTaubinSmoothDialog, nullptr, 0},
      {"Fujiwara Smooth", 0, showFujiwaraDialogCb, nullptr, 0},
      {"Borders or Edges Smoothing", 0, showBorderDialogCb, nullptr, 0},
      {"Mesh Mean Filter", 0, showMeanFilterDialogCb, nullptr, 0},
      {"Mesh Median Filter", 0, showMedianFilterDialogCb, nullptr, 0},
      {"Smooth Face Normals", 0, showFaceNormalDialogCb, nullptr, 0},
      {"Feature Preserving Belyaev Smooth", 0, showBelyaevDialogCb, nullptr, 0},
      {"Susan Smooth", 0, showSusanDialogCb, nullptr, kDiv},
      {"Optimized Smooth PointCloud/Mesh", 0, showSurfaceOptimizationDialogCb, nullptr, 0},
      {"Refine Smooth PointCloud/Mesh", 0, refineSmoothPointsCb, nullptr, 0},
      {nullptr},
    {"&Subdivision", 0, nullptr, nullptr, kSub},
      {"Loop", 0, subdivideLoopCb, nullptr, 0},
      {"Loop (Modified)", 0, loopModifiedCb, nullptr, 0},
      {"Butterfly", 0, subdivideButterflyCb, nullptr, 0},
      {"Butterfly (Modified)", 0, butterflyModifiedCb, nullptr, 0},
      {"Linear", 0, subdivideLinearCb, nullptr, 0},
      {"Sqrt(3)" PAD29, 0, subdivideSqrt3Cb, nullptr, 0},
      {"CatmullClark" PAD24, 0, subdivideCatmullClarkCb, nullptr, 0},
      {"3-Split", 0, threeSplitCb, nullptr, 0},
      {"Bi-tri", 0, bitriCb, nullptr, 0},
      {nullptr},
    {"&Data Reduction", 0, nullptr, nullptr, kSub | kDiv},
      {"Mesh Decimation (Advanced Version)", 0, showDecimationDialog, nullptr, 0},
      {"Using Cutting Planes", 0, showModelReductionDialog, nullptr, kDiv},
      {"Overlap Points Removal/Merger", 0, showOverlapRemovalDialog, nullptr, kDiv},
      {"Remove Unused Points from Mesh", 0, removeUnusedPointsCb, nullptr, 0},
      {"Mesh/PointCloud Filters", 0, showPointFiltersDialog, nullptr, 0},
      {"Fast Mesh Filter", 0, showMeshFilterDialog, nullptr, kDiv},
      {"Remove Duplicate Points/Vertices", 0, removeDuplicatePointsCb, nullptr, 0},
      {"Remove Duplicate Triangles", 0, removeDuplicateTrianglesCb, nullptr, kDiv},
      {"Remove Selected Points", 0, showPickAndDeleteVerticesDialog, nullptr, 0},
      {"Remove Selected Triangles", 0, showPickAndDeleteTrianglesDialog, nullptr, kDiv},
      {"Remove Triangles based on Face Orientation", 0, removeTrianglesByOrientationCb, nullptr, 0},
      {"Remove Triangles based on Area", 0, removeTrianglesByAreaCb, nullptr, 0},
      {"Remove Triangles based on Edge Length", 0, removeTrianglesByEdgeLengthCb, nullptr, 0},
      {"Remove a Triangle based on Index ID", 0, removeTriangleByIdCb, nullptr, 0},
      {nullptr},
    {"&Normals", 0, nullptr, nullptr, kSub | kDiv},
      {"Recompute Vertex Normals - Angle Weighted", 0, nullptr, nullptr, 0},
      {"Recompute Vertex Normals - Nelson Max", 0, nullptr, nullptr, 0},
      {"Recompute Vertex Normals with Feature Angle", 0, nullptr, nullptr, 0},
      {"Recompute Face Normals", 0, nullptr, nullptr, 0},
      {"Flip Mesh with Normals", 0, nullptr, nullptr, 0},
      {"Fix Triangle Winding and Normals", 0, showWindingCorrectionDialog, nullptr, 0},
      {nullptr},
    {"&Material", 0, nullptr, nullptr, kSub},
      {"Apply Random Materials (Objects > 1)", 0, applyRandomMaterialsCb, nullptr, kDiv},
      {"Add Optimized Shines", 0, addOptimizedShinesCb, nullptr, kDiv},
      {"0.   My Mat", 0, applyMenuMaterialCb, nullptr, 0},
      {"1.   Diffused", 0, applyMenuMaterialCb, nullptr, 0},
      {"2.   Aluminium", 0, applyMenuMaterialCb, nullptr, 0},
      {"3.   Brass", 0, applyMenuMaterialCb, nullptr, 0},
      {"4.   Bronze", 0, applyMenuMaterialCb, nullptr, 0},
      {"5.   Polished Bronze", 0, applyMenuMaterialCb, nullptr, 0},
      {"6.   Chrome", 0, applyMenuMaterialCb, nullptr, 0},
      {"7.   Copper", 0, applyMenuMaterialCb, nullptr, 0},
      {"8.   Polished Copper", 0, applyMenuMaterialCb, nullptr, 0},
      {"9.   Gold", 0, applyMenuMaterialCb, nullptr, 0},
      {"10.  Polished Gold", 0, applyMenuMaterialCb, nullptr, 0},
      {"11.  Pewter", 0, applyMenuMaterialCb, nullptr, 0},
      {"12.  Silver", 0, applyMenuMaterialCb, nullptr, 0},
      {"13.  Polished Silver", 0, applyMenuMaterialCb, nullptr, 0},
      {"14.  Emerald", 0, applyMenuMaterialCb, nullptr, 0},
      {"15.  Jade", 0, applyMenuMaterialCb, nullptr, 0},
      {"16.  Pearl", 0, applyMenuMaterialCb, nullptr, 0},
      {"17.  Ruby", 0, applyMenuMaterialCb, nullptr, 0},
      {"18.  Turquoise", 0, applyMenuMaterialCb, nullptr, 0},
      {"19.  Black_Plastic", 0, applyMenuMaterialCb, nullptr, 0},
      {"20.  Black_Rubber", 0, applyMenuMaterialCb, nullptr, 0},
      {"22.  NoNe", 0, applyMenuMaterialCb, nullptr, 0},
      {nullptr},
    {"&Colorize", 0, nullptr, nullptr, kSub},
      {"Module", 0, showColorizeMeshDialog, nullptr, kDiv},
      {"Change Contrast", 0, changeContrastCb, nullptr, 0},
      {"Change Brightness", 0, changeBrightnessCb, nullptr, 0},
      {"RGB to GRAY", 0, rgbToGrayCb, nullptr, 0},
      {"Invert Color", 0, invertColorCb, nullptr, 0},
      {"Gamma Correction", 0, gammaCorrectionCb, nullptr, 0},
      {"Change Color Intensity", 0, showColorIntensityDialog, nullptr, kDiv},
      {"Selected Color to Mesh", 0, applySelectedColorCb, nullptr, 0},
      {"Selected Color to Appended Mesh/PointCloud", 0, showColorizePartsDialog, nullptr, kDiv},
      {"Gradient XYZ to RGB", 0, colorGradientCb, gradientModeData(ColorGradientMode::XyzToRgb), 0},
      {"Gradient From Min to Max", 0, colorGradientCb, gradientModeData(ColorGradientMode::MinToMax), kDiv},
      {"Gradient From -X to X", 0, colorGradientCb, gradientModeData(ColorGradientMode::AxisX), 0},
      {"Gradient From -Y to Y", 0, colorGradientCb, gradientModeData(ColorGradientMode::AxisY), 0},
      {"Gradient From -Z to Z", 0, colorGradientCb, gradientModeData(ColorGradientMode::AxisZ), kDiv},
      {"2 Colors Gradient From -X to X", 0, colorGradientCb, gradientModeData(ColorGradientMode::TwoColorsX), 0},
      {"2 Colors Gradient From -Y to Y", 0, colorGradientCb, gradientModeData(ColorGradientMode::TwoColorsY), 0},
      {"2 Colors Gradient From -Z to Z", 0, colorGradientCb, gradientModeData(ColorGradientMode::TwoColorsZ), kDiv},
      {"Rainbow Gradient From -X to X", 0, colorGradientCb, gradientModeData(ColorGradientMode::RainbowX), 0},
      {"Rainbow Gradient From -Y to Y", 0, colorGradientCb, gradientModeData(ColorGradientMode::RainbowY), 0},
      {"Rainbow Gradient From -Z to Z", 0, colorGradientCb, gradientModeData(ColorGradientMode::RainbowZ), kDiv},
      {"Reset to Original Color", 0, resetToOriginalColorCb, nullptr, kDiv},
      {nullptr},
    {"Lighting", 0, showLightingDialog, nullptr, kDiv},
    {"Graphs", 0, showGraphsModuleDialog, nullptr, 0},
    {"Sectioning", 0, showSectionDialog, nullptr, 0},
    {nullptr},

  {"&CNC", 0, nullptr, nullptr, kSub},
    {"Open Simulation Module" PAD15, 0, showCncSimulationDialogCb, nullptr, 0},
    {"Generate Offset Surface", 0, [](Fl_Widget*, void*) { generateOffsetSurfaceCb(); }, nullptr, kDiv},
    {"Show/Hide Offset Surface", 0, nullptr, reinterpret_cast<void*>(1), kToggle},
    {nullptr},

  {"&3D Scanning", 0, nullptr, nullptr, kSub},
    {"Camera Module", 0, showLiveCameraModuleCb, nullptr, 0},
    {"Camera Calibration", 0, showCameraCalibrationCb, nullptr, 0},
    {"Generate Sinusoidal Patterns", 0, showPatternDialogCb, nullptr, kDiv},
    {"Real-Time 3D Scanning Module", 0, showScanningModuleCb, nullptr, 0},
    {"Real-Time Virtual 3D Scanner", 0, showVirtualScannerWindowCb, nullptr, kDiv},
    {"Triangulate Scanned Point Cloud" PAD10, 0, triangulateScannedPointCloudCb, nullptr, 0},
    {nullptr},

  {"&Tools", 0, nullptr, nullptr, kSub},
    {"&Theme", 0, nullptr, nullptr, kSub},
      {"GTK\t\t" PAD2, 0, setThemeNoneCb, nullptr, 0},
      {"Red Hat", 0, setThemeGtkCb, nullptr, 0},
      {"Aqua", 0, setThemePlasticCb, nullptr, 0},
      {nullptr},
    {"&Backup", 0, nullptr, nullptr, kSub | kDiv},
      {"Create Internal Backup for Revert", 0, createBackupCb, nullptr, 0},
      {"Revert", 0, revertToBackupCb, nullptr, kDiv},
      {"Release Backup", 0, [](Fl_Widget*, void*) { freeBackupArrays(); }, nullptr, 0},
      {"Release Additional Memory + Backup" PAD3, 0, [](Fl_Widget*, void*) { freeMeshExtras(); }, nullptr, 0},
      {nullptr},
    {"Change Background", 0, showChangeBackgroundDialog, nullptr, kDiv},
    {"Save Settings", FL_SHIFT + 's', saveSettingsMenuCb, nullptr, 0},
    {"Options" PAD33, FL_ALT + 'p', showSystemPropertiesDialog, nullptr, 0},
    {nullptr},

  {"&Help", 0, nullptr, nullptr, kSub},
    {"Keyboard Shortcuts", 0, showKeyboardShortcutsCb, nullptr, 0},
    {"Mouse Controls", 0, showMouseControlsCb, nullptr, 0},
    {"System Properties\t\t\t" PAD5, 0, showCompatibilityReportCb, nullptr, kDiv},
    {"Documentation", 0, showDocumentationCb, nullptr, 0},
    {"Disclaimer", 0, showDisclaimerCb, nullptr, 0},
    {"Development History", 0, showDevelopmentHistoryCb, nullptr, kDiv},
    {"Captured Images", 0, openCapturedImagesFolderCb, nullptr, 0},
    {"Captured Videos", 0, openCapturedVideosFolderCb, nullptr, 0},
    {"Sample Files", 0, openSampleFilesFolderCb, nullptr, kDiv},
    {"Home Page", 0, openHomePageCb, nullptr, 0},
    {"Video Tutorials", 0, openVideoTutorialsCb, nullptr, 0},
    {"Help Forum", 0, openHelpForumCb, nullptr, kDiv},
    {"Check for Updates...", 0, checkForUpdatesCb, nullptr, kDiv},
    {"About", 0, showAboutCb, nullptr, 0},
    {nullptr},
  {nullptr},
};
// clang-format on
#pragma GCC diagnostic pop

// ---- Dispatcher -----------------------------------------------------------------------------

namespace {

using DispatchAction = void (*)(const Fl_Menu_Item& item);

// Gives the state after the pick, since the toolkit flips a toggle's tick before the callback: an
// item shown unticked arrives here as true. Rows that do not ask for it, such as "Animation" and
// "Animation Direction - Right/Left", flip their own state instead, so they rely on running
// exactly once per pick.
bool checked(const Fl_Menu_Item& item) { return item.value() != 0; }

// The action for toggles whose tick means the same as their toolbar switch: ticked sets 1,
// unticked 0. The switch is a template argument so that each instance fits the plain pointer type
// DispatchAction. "Flat/Smooth Shade" cannot use it, because there a tick means flat and has to
// set kSwitchSmooth to 0; it has a lambda of its own in the table.
template <int kSwitch>
void setSwitchFromItem(const Fl_Menu_Item& item) {
  setToolbarSwitch(kSwitch, checked(item) ? 1 : 0);
}

// kPreset is the index handed to applyWindowSizePreset, and it is neither the item's place in the
// submenu nor the user data stored in the menu record. "256 x 256" is the third item and carries
// 3, yet it uses preset 0. The rows also jump from 9 for "832 x 608" to 11 for "1152 x 864", so
// the indices cannot be derived by counting rows.
template <int kPreset>
void windowSizePresetAction(const Fl_Menu_Item&) {
  applyWindowSizePreset(kPreset);
}

// Colours on: shown; off: the default material instead. Nothing for a model without colours.
void colorsItemAction(const Fl_Menu_Item& item) {
  // Tested before anything is changed, so that a model without a colour array neither gets
  // gColorsOn set to 1 nor has its material replaced by the default one.
  if (!gVertexColors) return;
  if (checked(item)) {
    gColorsOn = 1;
  } else {
    // Unticking changes two things: the material the model is drawn with and the flag. Ticking
    // again only sets the flag back to 1; the material that was in use before is not restored by
    // this action.
    applyMaterial(gDefaultMaterial);
    gColorsOn = 0;
  }
}

// Joins a menu label to the function that carries it out, for items whose record has no callback
// of its own. The table is read in two ways: menuBarCb looks up by label alone when an item is
// picked, hasCommand by title and label when the menu is set up. Two rows with the same label must
// therefore do the same thing, as the two "Animation" rows do, because a pick reaches the first of
// them.
struct DispatchRow {
  // Title of the submenu holding the item. The dispatcher acts on the label alone; the
  // title tells a dispatcher item from an item of another menu with the same label that
  // waits for a callback of its own (Shaders > "Dots" against Render > "Dots").
  const char* menu;
  // Has to equal the menu record's text byte for byte, with its padding, tabs and any ampersand.
  // The same holds for the submenu title above, which is why the rows say "&Render" and not
  // "Render". A mismatch gives no error: the item is simply shown greyed.
  const char* label;
  // Must be a plain function or a lambda without captures, since only those convert to this
  // pointer type. It receives the picked record itself, so it can read the tick but cannot change
  // it through the const reference.
  DispatchAction action;  // null: the command is not built yet (the item is deactivated)
};

// Walked in order; the first row whose label equals the picked item's label acts.
const DispatchRow kDispatchRows[] = {
    {"&View", "Reset View", [](const Fl_Menu_Item&) { resetViewPreset(); }},
    {"&View", "Top", [](const Fl_Menu_Item&) { setTopView(); }},
    {"&View", "Bottom", [](const Fl_Menu_Item&) { setBottomView(); }},
    {"&View", "Front", [](const Fl_Menu_Item&) { setFrontView(); }},
    {"&View", "Back", [](const Fl_Menu_Item&) { setBackView(); }},
    {"&View", "Right", [](const Fl_Menu_Item&) { setRightView(); }},
    {"&View", "Left", [](const Fl_Menu_Item&) { setLeftView(); }},
    {"&Render", "Flat/Smooth Shade",
     [](const Fl_Menu_Item& item) { setToolbarSwitch(kSwitchSmooth, checked(item) ? 0 : 1); }},
    {"&Normals", "Recompute Vertex Normals - Angle Weighted",
     [](const Fl_Menu_Item&) { recomputeAngleWeightedNormalsCommand(); }},
    {"&Normals", "Recompute Vertex Normals - Nelson Max", [](const Fl_Menu_Item&) { recomputeNelsonMaxNormalsCommand(); }},
    {"&Normals", "Recompute Vertex Normals with Feature Angle", [](const Fl_Menu_Item&) { recomputeFeatureAngleNormalsCommand(); }},
    {"&Normals", "Recompute Face Normals", [](const Fl_Menu_Item&) { recomputeFaceNormalsCommand(); }},
    {"&Normals", "Flip Mesh with Normals", [](const Fl_Menu_Item&) { flipMeshWithNormalsCommand(); }},
    {"&View", "Perspective/Parallel View", [](const Fl_Menu_Item& item) { gParallelProjection = checked(item) ? 0 : 1; }},
    {"&View", "Make Window Always On Top",
     [](const Fl_Menu_Item& item) { platform::setWindowAlwaysOnTop(gMainWindow, checked(item)); }},
    {"&CNC", "Show/Hide Offset Surface", [](const Fl_Menu_Item& item) { gShowOffsetSurface = checked(item) ? 1 : 0; }},
    {"&Texturing", "Load/Unload Image As Background",
     [](const Fl_Menu_Item& item) { checked(item) ? loadBackgroundImage() : clearBackgroundImage(); }},
    {"&Render", "Triangle IDs", [](const Fl_Menu_Item& item) { gShowTriangleIds = checked(item) ? 1 : 0; }},
    {"&Render", "Colors", colorsItemAction},
    {"&Render", "Transparency", transparencyItemAction},
    {"&Render", "Points", setSwitchFromItem<kSwitchPoints>},
    {"&Render", "Dots", setSwitchFromItem<kSwitchDots>},
    {"&Render", "Wireframe", setSwitchFromItem<kSwitchWireframe>},
    {"&Render", "Hidden Lines", setSwitchFromItem<kSwitchHiddenLines>},
    {"&Render", "Silhouette Edges", [](const Fl_Menu_Item& item) { gSilhouetteEdges = checked(item) ? 1 : 0; }},
    {"&Render", "Border Edges", setSwitchFromItem<kSwitchEdges>},
    {"&Render", "Bounding Box Dimensions", setSwitchFromItem<kSwitchBBoxDimensions>},
    {"&Render", "Bounding Box", setSwitchFromItem<kSwitchBoundingBox>},
    {"&Render", "3D Axis", setSwitchFromItem<kSwitch3DAxis>},
    {"&Render", "Vertex Normal",
     [](const Fl_Menu_Item& item) {
       // This item needs two calls, one for the toolbar switch and one for the normal lines, which
       // is why it does not use setSwitchFromItem. Both get the same tick state; dropping either
       // would let the switch and the lines drift apart.
       setToolbarSwitch(kSwitchVertexNormals, checked(item) ? 1 : 0);
       setVertexNormalLines(checked(item));
     }},
    {"&Render", "Face Normal",
     [](const Fl_Menu_Item& item) {
       // Same pairing as for the vertex normals, with the face normals' own switch and lines. The
       // two items are independent toggles, so both may be ticked at once.
       setToolbarSwitch(kSwitchFaceNormals, checked(item) ? 1 : 0);
       setFaceNormalLines(checked(item));
     }},
    {"&Render", "Mesh", setSwitchFromItem<kSwitchMesh>},
    {"&Render", "Animation", [](const Fl_Menu_Item&) { toggleAnimationCb(nullptr, nullptr); }},
    {"&Scene Animation", "Animation", [](const Fl_Menu_Item&) { toggleAnimationCb(nullptr, nullptr); }},
    {"&Scene Animation", "Animation Direction - Right/Left", [](const Fl_Menu_Item&) { gAnimationDirection = -gAnimationDirection; }},
    {"&Render", "Grids", setSwitchFromItem<kSwitchGrids>},
    {"&Render", "Cube", setSwitchFromItem<kSwitchCube>},
    {"&Set Current Window Size", "Maximum", [](const Fl_Menu_Item&) { maximizeMainWindow(); }},
    {"&Set Current Window Size", DEFAULT_SIZE_LABEL, [](const Fl_Menu_Item&) { restoreDefaultWindowSize(); }},
    {"&Set Current Window Size", "256 x 256", windowSizePresetAction<0>},
    {"&Set Current Window Size", "320 x 240", windowSizePresetAction<1>},
    {"&Set Current Window Size", "352 x 288", windowSizePresetAction<2>},
    {"&Set Current Window Size", "300 x 300", windowSizePresetAction<3>},
    {"&Set Current Window Size", "400 x 400", windowSizePresetAction<4>},
    {"&Set Current Window Size", "512 x 512", windowSizePresetAction<5>},
    {"&Set Current Window Size", "640 x 360", windowSizePresetAction<6>},
    {"&Set Current Window Size", "640 x 480", windowSizePresetAction<7>},
    {"&Set Current Window Size", "800 x 600", windowSizePresetAction<8>},
    {"&Set Current Window Size", "832 x 608", windowSizePresetAction<9>},
    {"&Set Current Window Size", "1152 x 864", windowSizePresetAction<11>},
    {"&Set Current Window Size", "1280 x 720", windowSizePresetAction<12>},
    {"&Set Current Window Size", "1280 x 800", windowSizePresetAction<13>},
    {"&Set Current Window Size", "1280 x 1024", windowSizePresetAction<14>},
    {"&Set Current Window Size", "1400 x 900", windowSizePresetAction<15>},
    {"&Set Current Window Size", "1600 x 900", windowSizePresetAction<16>},
    {"&Set Current Window Size", "1680 x 1050", windowSizePresetAction<17>},
    {"&Set Current Window Size", "1920 x 1080", windowSizePresetAction<18>},
};

// Compares contents, not addresses, because the menu table and this table hold separate literals.
// The result points into the static table and stays valid for the whole run; it may be a row whose
// action is null, so the caller has to test that too. Null means no row has the label, as for
// "1024 x 768 - Default" given without its padding.
const DispatchRow* findDispatchRow(const char* label) {
  // strcmp must not be given a null pointer, and a record's text is null where it ends a submenu.
  if (!label) return nullptr;
  for (const DispatchRow& row : kDispatchRows)
    if (std::strcmp(row.label, label) == 0) return &row;
  // Reached for labels whose items work through callbacks of their own, such as "Graphs"; having
  // no row is a normal outcome and not an error.
  return nullptr;
}

// Walks the flat table, calling f(item, title of its submenu) on every item record
// (submenu titles included; the top-level titles get an empty parent title).
template <class F>
void forEachItem(F f) {
  // parents[d] is the title of the submenu whose items are being visited at depth d. Slot 0 is an
  // empty string and not null, so a callback can pass the parent to strcmp even for the top-level
  // titles. The entries are pointers to the records' own text, not copies.
  const char* parents[16] = {""};
  int depth = 0;
  // There is no count to stop at: the loop relies on the null record that closes each submenu and
  // on the one more that closes the whole table. Without the last one it would run past the end of
  // the array.
  for (Fl_Menu_Item* item = gMainMenuItems;; ++item) {
    // Only a null text ends a level. An empty label is still an item, which matters for the recent
    // file entries: they start as "" and have to be visited like the rest.
    if (!item->text) {
      // A terminator inside a submenu goes back up one level; the one met at depth 0 ends the
      // table. For "&File" the depth goes to 1, "&Recent Files" takes it to 2, the terminator
      // after its ten entries returns to 1, and the one after "&Exit" to 0, where "&View" comes
      // next.
      if (depth == 0) break;
      --depth;
      continue;
    }
    // Called before the depth grows, so a submenu's title is reported with the submenu that
    // contains it, not with itself: "&Batch Process" comes with "&Rendering", and "Import
    // PointClouds" after it with "&Batch Process". The reference is to the live record, so the
    // callback can change its flags in place.
    f(*item, parents[depth]);
    // The bound keeps the write inside the 16 slots. The deepest items of the present table are at
    // depth 3, "  2D" and "  3D" under "&Rendering", "&Batch Process" and "&Triangulate". The
    // submenu flag is read after f has run, so f must leave it as it is.
    if ((item->flags & FL_SUBMENU) && depth + 1 < 16) parents[++depth] = item->text;
  }
}

// Decides whether an item is shown active. The order of the tests matters: an item's own callback
// wins over any row, and a row counts only if both its submenu title and its label match. "Dots"
// under "&Shaders" is settled by its callback, "Dots" under "&Render" by its row. Both strings
// must be non-null, which forEachItem guarantees for the items it visits.
bool hasCommand(const Fl_Menu_Item& item, const char* parent) {
  // A submenu title runs nothing itself but has to stay active, because a deactivated title cannot
  // be opened and would hide all the items below it.
  if (item.flags & FL_SUBMENU) return true;
  if (item.callback_) return true;
  // The first row that matches in both parts gives the answer, even when its action is null; later
  // rows are not tried. Putting a function in place of a null action is thus enough to switch the
  // item on.
  for (const DispatchRow& row : kDispatchRows)
    if (std::strcmp(row.menu, parent) == 0 && std::strcmp(row.label, item.text) == 0) return row.action != nullptr;
  // Neither a callback nor a row: the item is shown greyed. This is also what a misspelt label or
  // title in the dispatcher table leads to.
  return false;
}

// Recent file entries are recognised by their callback, since their labels change while the
// program runs and may be empty or equal. The position in this array is the entry's number, so the
// order has to follow the numbers. Each entry needs a function of its own, and the array must hold
// at least kRecentFileCount of them, as the loops below index it up to that count.
Fl_Callback* const kRecentFileCallbacks[] = {openRecentFile0Cb, openRecentFile1Cb, openRecentFile2Cb,
                                             openRecentFile3Cb, openRecentFile4Cb, openRecentFile5Cb,
                                             openRecentFile6Cb, openRecentFile7Cb, openRecentFile8Cb,
                                             openRecentFile9Cb};

// Finds the live menu record of recent entry i by walking the whole table. The pointer leads into
// gMainMenuItems itself, so changes made through it appear in the menu the bar shows. The result
// is null for a number outside 0 to kRecentFileCount - 1, or when no record uses that entry's
// callback.
Fl_Menu_Item* recentFileItem(int i) {
  // Has to come before the walk, because the lambda uses i as an index into kRecentFileCallbacks
  // without a check of its own.
  if (i < 0 || i >= kRecentFileCount) return nullptr;
  Fl_Menu_Item* found = nullptr;
  forEachItem([&](Fl_Menu_Item& item, const char*) {
    // forEachItem cannot be stopped early, so the test on found keeps the first match while the
    // rest of the table is still visited.
    if (!found && item.callback_ == kRecentFileCallbacks[i]) found = &item;
  });
  return found;
}

}  // namespace

// Looks the item up by address because the label alone is not unique and the record does not know
// its submenu; the walk supplies the title that hasCommand needs. The argument must be a record of
// gMainMenuItems: a copy of one, or an item of another menu, yields false even if its command
// exists. It reads the two tables, not the active flag, so a recent entry greyed for being empty
// still yields true.
bool menuItemHasCommand(const Fl_Menu_Item& item) {
  bool result = false;
  forEachItem([&](Fl_Menu_Item& candidate, const char* parent) {
    if (&candidate == &item) result = hasCommand(candidate, parent);
  });
  return result;
}

// The inverse of recentFileItem: from a record to its entry number, 0 for the one with
// openRecentFile0Cb. It compares callbacks only, so unlike menuItemHasCommand it also works on a
// copy of a record. An item that is not a recent entry gives -1, including those whose callback is
// null.
int recentFileMenuIndex(const Fl_Menu_Item& item) {
  for (int i = 0; i < kRecentFileCount; ++i)
    if (item.callback_ == kRecentFileCallbacks[i]) return i;
  return -1;
}

// Gives recent entry i its text and sets whether it can be picked, so the label and the active
// flag change together. It can be called again whenever the list changes, and before or after the
// menu has been attached to a bar.
void setRecentFileMenuLabel(int i, const char* text) {
  Fl_Menu_Item* item = recentFileItem(i);
  // A number outside the list is ignored without a message, so a caller may loop past the last
  // entry without harm.
  if (!item) return;
  // The menu record stores the pointer and does not copy the characters. The caller keeps
  // ownership and must keep the string alive and in place for as long as the entry shows it; if
  // the buffer moves or is freed, the label has to be set again first.
  item->label(text);
  // An empty entry opens nothing.
  if (text && *text)
    item->activate();
  else
    item->deactivate();
}

// The menu bar's own callback, which the toolkit calls for a picked item whose record has no
// callback. By then the tick has been updated and mvalue() gives the picked record. Picking an
// unticked "Wireframe" ticks it, arrives here, finds the row with that label and ends in
// setToolbarSwitch(kSwitchWireframe, 1). The widget must be a menu, since the cast is not checked
// at run time.
void menuBarCb(Fl_Widget* widget, void*) {
  const Fl_Menu_Item* item = widget ? static_cast<Fl_Menu_*>(widget)->mvalue() : nullptr;
  // Covers both a null widget and a menu in which nothing has been picked yet; either way there is
  // no record to act on, so a line goes to the console and nothing else happens.
  if (!item) {
    consoleLine("NULL");
    return;
  }
  if (!item->text) return;
  // The lookup takes no submenu title, so "Animation" picked under "&Scene Animation" lands on the
  // "&Render" row. That works because both rows call the same function. A new item whose label is
  // already in the table but which should do something else needs a callback in its menu record
  // instead.
  const DispatchRow* row = findDispatchRow(item->text);
  // Does nothing for a label without a row or a row without an action. installMainMenu greys such
  // items, and a greyed item answers neither the mouse nor its shortcut, so this test matters
  // mainly when the function is called directly.
  if (row && row->action) row->action(*item);
}

// Prepares the shared menu table and then hands it to the bar. The order counts: the first walk
// sets the flag of every record from the two tables, the recent entries are corrected after it,
// and the bar is attached last. Running it again is possible and works the flags out afresh.
void installMainMenu(Fl_Menu_Bar* bar) {
  forEachItem([](Fl_Menu_Item& item, const char* parent) {
    if (hasCommand(item, parent))
      item.activate();
    else
      item.deactivate();
  });
  // Must follow the walk above. The recent entries have callbacks, so hasCommand is true for them
  // and the walk activates all ten, the empty ones too; done the other way round, the empty
  // entries would end up active.
  refreshRecentFileMenu();  // also greys the empty recent entries
  // With a null bar the flags and recent entries are still brought up to date; only the attaching
  // is skipped.
  if (!bar) return;
  // The bar keeps a pointer to the array and makes no copy. That is why later changes to the
  // records, such as a new recent file label, reach the menu without installing it again, and why
  // the array has to outlive the bar, which a global does.
  bar->menu(gMainMenuItems);
  // Serves as the fallback for records with a null callback; records that have one go straight to
  // it and never pass through menuBarCb. Without this line the items that depend on kDispatchRows
  // would look active and do nothing when picked.
  bar->callback(menuBarCb);
}

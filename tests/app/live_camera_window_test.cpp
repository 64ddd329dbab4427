// The Live Camera Module window under a display, driven by the synthetic source: its start
// values, the camera grid with the live texture, snapshots, the preview, the missing camera,
// and each row of the source list starting its own source.
#include <GL/glew.h>

#include "app/camera_grid_mesh.h"
#include "app/live_camera_window.h"
#include "app/menu_text.h"
#include "core/mesh_model.h"
#include "platform/platform.h"
#include "scanning/live_camera.h"
#include "scanning/scanning_state.h"
#include "tests/support/deadline.h"
#include "tests/support/shown_texts.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"
#include "view/camera_texture.h"
#include "view/image_viewer.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/glut.H>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

class LiveCameraWindowTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the camera window needs a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
    testsupport::ensureMainWindow();
    // A camera run of an earlier test leaves its preview hidden with its last frame; a
    // test starts as the program does, with no viewer.
    closeImageViewers();
    gCameraSourceKind = CameraSourceKind::Synthetic;
    showLiveCameraModuleCb(nullptr, nullptr);
    ASSERT_NE(gLiveCameraWindow, nullptr);
    Fl::check();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gLiveCameraWindow) closeLiveCameraModuleCb(gLiveCameraWindow, nullptr);
    closeImageViewers();
    gCameraSourceKind = CameraSourceKind::Camera;
    Fl::check();
    ModelTest::TearDown();
  }
  // The model texture read back, in the texture's row order (bottom row of the picture first).
  static cv::Mat readTexture(int w, int h) {
    cv::Mat out(h, w, CV_8UC3);
    glBindTexture(GL_TEXTURE_2D, gModelTexture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, out.data);
    return out;
  }
};

struct SpinnerStart {
  Fl_Spinner** spinner;
  const char* label;
  double value, minimum, maximum, step;
  bool active;
};

TEST_F(LiveCameraWindowTest, WidgetsStartWithTheirValues) {
  EXPECT_STREQ(gLiveCameraWindow->label(), "Live Camera Module");
  EXPECT_EQ(gLiveCameraWindow->w(), 235);
  const SpinnerStart spinners[] = {
      {&gCameraIndexSpinner, "Cam Argument", 0, 0, 100, 1, true},
      {&gRoiXSpinner, "ROI - X", 0, 0, 1920, 1, true},
      {&gRoiYSpinner, "ROI - Y", 0, 0, 1280, 1, true},
      {&gFilterStrengthSpinner, "Filter Strength", 3, 3, 99, 2, true},
      {&gFpsSpinner, "FPS", 25, 1, 1000, 1, false},
      {&gPatternDelaySpinner, "Delay", 10, 2, 30, 1, false},
  };
  for (const SpinnerStart& s : spinners) {
    Fl_Spinner* w = *s.spinner;
    ASSERT_NE(w, nullptr) << s.label;
    EXPECT_STREQ(w->label(), s.label);
    EXPECT_EQ(w->value(), s.value) << s.label;
    EXPECT_EQ(w->minimum(), s.minimum) << s.label;
    EXPECT_EQ(w->maximum(), s.maximum) << s.label;
    EXPECT_EQ(w->step(), s.step) << s.label;
    EXPECT_EQ(w->active() != 0, s.active) << s.label;
  }
  EXPECT_EQ(gContrastSlider->value(), 100);
  EXPECT_EQ(gContrastSlider->maximum(), 200);
  for (Fl_Light_Button* b : {gRecordVideoButton, gRecordOnButton, gDisplayLinesButton, gSwitchPatternsButton})
    EXPECT_EQ(b->value(), 0) << b->label();
  EXPECT_FALSE(gRecordOnButton->active());
  EXPECT_STREQ(gDisplayDimensionsOutput->value(), "W=0  pixels\nH=0 pixels");
  EXPECT_EQ(gRoiWidth, 400);
  EXPECT_EQ(gRoiHeight, 400);
  // "Record Video" arms "ON" and "FPS".
  gRecordVideoButton->value(1);
  gRecordVideoButton->do_callback();
  EXPECT_TRUE(gRecordOnButton->active());
  EXPECT_TRUE(gFpsSpinner->active());
}

TEST_F(LiveCameraWindowTest, TheGridOfA400RoiHas20By20SamplesAndItsTextureFollowsTheSource) {
  startLiveCamera3DCb(nullptr, nullptr);
  ASSERT_TRUE(liveCamera().isOpen()) << (platform::testing::messages().empty() ? "" : platform::testing::messages()[0].text);
  EXPECT_EQ(gVertexCount, 400);
  EXPECT_EQ(gTriangleCount, 2 * 19 * 19);
  EXPECT_STREQ(gDisplayDimensionsOutput->value(), "W=640  pixels\nH=480 pixels");

  cv::Mat previous;
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t seen = liveCamera().framesHandedOver();
    ASSERT_TRUE(testsupport::waitFor("a new frame from the capture thread",
                                     [&] { return liveCamera().framesHandedOver() > seen; }));
    gViewWindow->make_current();
    drawViewFrame();
    glFinish();
    ASSERT_NE(gModelTexture, 0u);
    const cv::Mat& frame = lastCameraTextureFrame();
    ASSERT_EQ(frame.size(), cv::Size(400, 400));
    cv::Mat upright;
    cv::flip(frame, upright, 0);
    EXPECT_EQ(cv::norm(readTexture(400, 400), upright, cv::NORM_INF), 0) << "round " << round;
    if (round == 1) {
      EXPECT_GT(cv::norm(frame, previous, cv::NORM_L1), 0) << "the moving scene changed nothing";
    }
    previous = frame.clone();
  }
  // What a person sees: fringes across the middle row of the view (bright and dark bands).
  std::vector<unsigned char> row(3 * gViewWindow->w());
  glReadBuffer(GL_BACK);
  glReadPixels(0, gViewWindow->h() / 2, gViewWindow->w(), 1, GL_RGB, GL_UNSIGNED_BYTE, row.data());
  int bands = 0;
  bool bright = row[0] > 128;
  for (int x = 1; x < gViewWindow->w(); ++x)
    if ((row[3 * x] > 128) != bright) bright = !bright, ++bands;
  EXPECT_GE(bands, 6);

  stopCamera();
  EXPECT_FALSE(liveCamera().isOpen());
  ASSERT_NE(gCurrentImage, nullptr);  // the last frame stays as the current 2D image
  EXPECT_EQ(gCurrentImage->size(), cv::Size(400, 400));
}

TEST_F(LiveCameraWindowTest, SnapshotsAreNumberedInTheInstallationFolderAndThePreviewShows) {
  std::string folder = platform::installPath("C:\\KELMAR\\CapturedImages\\");
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  std::filesystem::remove_all(folder);
  startLiveCameraCb(nullptr, nullptr);
  ASSERT_TRUE(liveCamera().isOpen());
  for (const char* name : {"C0.png", "C1.png"}) {
    const std::string path = folder + "/" + name;
    saveCameraImageCb(nullptr, nullptr);
    ASSERT_TRUE(testsupport::waitFor("the snapshot to be written", [&] {
      return liveCamera().lastSnapshotPath() == path;
    })) << path;
    EXPECT_EQ(cv::imread(path).size(), cv::Size(400, 400)) << name;
  }
  ASSERT_TRUE(
      testsupport::waitFor("the live preview window", [] { return imageViewerWindow(kLivePreviewName) != nullptr; }));
  EXPECT_EQ(imageViewerPicture(kLivePreviewName).size(), cv::Size(400, 400));
  stopCameraCb(nullptr, nullptr);
  EXPECT_STREQ(gDisplayDimensionsOutput->value(), "W=0  pixels\nH=0 pixels");
}

TEST_F(LiveCameraWindowTest, WithoutACameraStartSaysSoAndPropertiesDoNothing) {
  gCameraSourceKind = CameraSourceKind::Camera;
  gCameraIndexSpinner->value(63);
  platform::testing::clearRecords();
  openCameraSettingsCb(nullptr, nullptr);  // closed camera: nothing
  EXPECT_TRUE(platform::testing::messages().empty());
  EXPECT_FALSE(liveCamera().isOpen());
  startLiveCameraCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Warning");
  EXPECT_EQ(platform::testing::messages()[0].text.rfind(kCameraInitFailedText, 0), 0u);
  EXPECT_FALSE(liveCamera().isOpen());
  // The synthetic source still works afterwards.
  gCameraSourceKind = CameraSourceKind::Synthetic;
  startLiveCameraCb(nullptr, nullptr);
  EXPECT_TRUE(liveCamera().isOpen());
}

// The window's source list, found by its tooltip.
Fl_Choice* sourceChoice() {
  for (int i = 0; i < gLiveCameraWindow->children(); ++i)
    if (Fl_Group* g = gLiveCameraWindow->child(i)->as_group())
      for (int k = 0; k < g->children(); ++k) {
        auto* c = dynamic_cast<Fl_Choice*>(g->child(k));
        if (c && c->tooltip() && std::strncmp(c->tooltip(), "Where the frames come from", 26) == 0) return c;
      }
  return nullptr;
}

// The list's rows now: adding rows to another menu (the ROI list follows the source) may
// move this menu's rows, so they are read again before each pick.
std::vector<const Fl_Menu_Item*> sourceRows(Fl_Choice* source) {
  std::vector<const Fl_Menu_Item*> rows;
  for (const Fl_Menu_Item* m = source->menu(); m && m->text; m = m->next()) rows.push_back(m);
  return rows;
}

// The source list as the user reads it: its rows, in order, are the three sources, and
// picking a row then "Start Cam" starts that source (the camera, the picked file, the
// synthetic fringes). The file row picked again asks for another file.
TEST_F(LiveCameraWindowTest, EachSourceRowStartsItsOwnSource) {
  Fl_Choice* source = sourceChoice();
  ASSERT_NE(source, nullptr);
  const std::vector<const Fl_Menu_Item*> rows = sourceRows(source);
  ASSERT_EQ(rows.size(), 3u) << "three rows, none of them a submenu";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(writtenText(rows[i]), kCameraSourceItems[i]);
    EXPECT_FALSE(rows[i]->flags & FL_SUBMENU) << kCameraSourceItems[i];
  }

  // Grey pictures for the file row.
  const std::string dir = testsupport::tempDir();
  for (int grey : {77, 150})
    ASSERT_TRUE(cv::imwrite(dir + "/grey" + std::to_string(grey) + ".png",
                            cv::Mat(480, 640, CV_8UC3, cv::Scalar(grey, grey, grey))));
  gCameraIndexSpinner->value(63);  // no camera answers there
  // Every pixel of the preview has the value (-1: the preview shows differing pixels).
  auto previewValue = [] {
    const cv::Mat shown = imageViewerPicture(kLivePreviewName);
    double lo = 0, hi = 0;
    cv::minMaxLoc(shown.reshape(1), &lo, &hi);
    return shown.empty() ? -2 : lo == hi ? static_cast<int>(lo) : -1;
  };
  struct Case {
    int row;
    bool opens;
    int previewValue;  // -1: fringes (pixels that differ)
  } cases[] = {{2, true, -1}, {1, true, 77}, {1, true, 150}, {0, false, 0}, {2, true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(kCameraSourceItems[c.row]);
    platform::testing::clearRecords();
    if (c.row == 1) {
      platform::FileChooserResult chosen;
      chosen.ok = true;
      chosen.files = {dir + "/grey" + std::to_string(c.previewValue) + ".png"};
      platform::testing::script().chooserAnswers = {chosen};
    }
    source->picked(sourceRows(source)[c.row]);
    EXPECT_EQ(platform::testing::chooserRequests().size(), c.row == 1 ? 1u : 0u)
        << "only the file row asks for a file";
    closeImageViewers();
    startLiveCameraCb(nullptr, nullptr);
    EXPECT_EQ(liveCamera().isOpen(), c.opens);
    if (!c.opens) {
      ASSERT_EQ(platform::testing::messages().size(), 1u);
      EXPECT_EQ(platform::testing::messages()[0].text.rfind(kCameraInitFailedText, 0), 0u);
      continue;
    }
    ASSERT_TRUE(testsupport::waitFor("the preview of the started source", [&] { return previewValue() != -2; }));
    EXPECT_EQ(previewValue(), c.previewValue);
    stopCameraCb(nullptr, nullptr);
  }
}

// The tooltips that say where files go name the folders below this machine's installation
// root, and no text of the window names a drive.
TEST_F(LiveCameraWindowTest, TextsNameTheInstalledFoldersAndNoDrive) {
  const std::string home = std::getenv("KELMAR_HOME");
  const std::vector<std::string> drives = testsupport::textsNamingADrive(gLiveCameraWindow);
  EXPECT_TRUE(drives.empty()) << drives.front();
  struct Case {
    const char* label;
    const char* folder;
  } cases[] = {
      {"ON", "/CapturedVideos/"}, {"Save Image", "/CapturedImages/"}, {"Save PS Images", "/CapturedImages/"}};
  for (const Case& c : cases) {
    const Fl_Widget* w = liveCameraControl(c.label);
    ASSERT_NE(w, nullptr) << c.label;
    ASSERT_NE(w->tooltip(), nullptr) << c.label;
    const std::string tip = w->tooltip();
    const std::string folder = home + c.folder;
    ASSERT_GE(tip.size(), folder.size()) << tip;
    EXPECT_EQ(tip.substr(tip.size() - folder.size()), folder) << c.label << ": " << tip;
  }
}

// The rows of the "Desired ROI" list, in order.
std::vector<std::string> roiRows() {
  std::vector<std::string> rows;
  auto* roi = dynamic_cast<Fl_Choice*>(liveCameraControl("Desired ROI"));
  for (const Fl_Menu_Item* m = roi ? roi->menu() : nullptr; m && m->text; m = m->next())
    rows.push_back(writtenText(m));
  return rows;
}

// A 160 x 120 sequence (the shipped fringe sample) is smaller than every listed ROI: the
// list offers its whole frame, picked, and "Start Cam" plays it. Back on the synthetic
// 640 x 480 scene the list offers what fits in that.
TEST_F(LiveCameraWindowTest, TheShippedFringeSamplePlaysWithItsWholeFrameAsTheRoi) {
  const std::string sample = std::string(KELMAR_SOURCE_DIR) + "/resources/Samples/FringeScan/fringe0.png";
  ASSERT_EQ(cv::imread(sample).size(), cv::Size(160, 120)) << sample;
  Fl_Choice* source = sourceChoice();
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(sourceRows(source).size(), 3u);
  platform::FileChooserResult chosen;
  chosen.ok = true;
  chosen.files = {sample};
  platform::testing::script().chooserAnswers = {chosen};
  source->picked(sourceRows(source)[1]);
  EXPECT_EQ(roiRows(), std::vector<std::string>{"160x120"});
  EXPECT_EQ(gRoiWidth, 160);
  EXPECT_EQ(gRoiHeight, 120);

  platform::testing::clearRecords();
  startLiveCameraCb(nullptr, nullptr);
  ASSERT_TRUE(liveCamera().isOpen()) << (platform::testing::messages().empty()
                                             ? ""
                                             : platform::testing::messages()[0].text);
  // Shown: a preview the run put up (a stopped run hides its own).
  ASSERT_TRUE(testsupport::waitFor("the preview of the sample", [] {
    Fl_Double_Window* w = imageViewerWindow(kLivePreviewName);
    return w && w->shown() && !imageViewerPicture(kLivePreviewName).empty();
  }));
  EXPECT_EQ(imageViewerPicture(kLivePreviewName).size(), cv::Size(160, 120));
  stopCameraCb(nullptr, nullptr);

  source->picked(sourceRows(source)[2]);
  const std::vector<std::string> synthetic = roiRows();
  ASSERT_FALSE(synthetic.empty());
  EXPECT_EQ(synthetic.back(), "640x480");
  EXPECT_EQ(gRoiWidth, 640) << "the old ROI is not offered: the whole frame is picked";
  source->picked(sourceRows(source)[0]);
  EXPECT_EQ(roiRows().size(), 20u) << "a camera is offered the whole list";
  EXPECT_EQ(gRoiWidth, 640) << "the picked ROI is among them and stays";
}

// The synthetic 640 x 480 scene after a run of the 160 x 120 sample, whose preview was
// placed right of the module: the larger preview opens clear of the module's right column
// (resolution, ROI, "Stop Cam"), which a person without a window manager could not reach
// again, and lies whole on the screen.
TEST_F(LiveCameraWindowTest, ALargerPreviewAfterASmallOneLeavesStopCamFree) {
  const std::string sample = std::string(KELMAR_SOURCE_DIR) + "/resources/Samples/FringeScan/fringe0.png";
  Fl_Choice* source = sourceChoice();
  ASSERT_NE(source, nullptr);
  platform::FileChooserResult chosen;
  chosen.ok = true;
  chosen.files = {sample};
  platform::testing::script().chooserAnswers = {chosen};
  source->picked(sourceRows(source)[1]);
  auto previewOf = [](cv::Size size) {
    return testsupport::waitFor("the preview of the run", [size] {
      Fl_Double_Window* w = imageViewerWindow(kLivePreviewName);
      return w && w->shown() && imageViewerPicture(kLivePreviewName).size() == size;
    });
  };
  startLiveCameraCb(nullptr, nullptr);
  ASSERT_TRUE(liveCamera().isOpen());
  ASSERT_TRUE(previewOf({160, 120}));
  stopCameraCb(nullptr, nullptr);

  source->picked(sourceRows(source)[2]);
  ASSERT_EQ(gRoiWidth, 640);
  startLiveCameraCb(nullptr, nullptr);
  ASSERT_TRUE(liveCamera().isOpen());
  ASSERT_TRUE(previewOf({640, 480}));
  const Fl_Double_Window* preview = imageViewerWindow(kLivePreviewName);
  for (const char* label : {"Cam Resolution", "ROI - X", "ROI - Y", "Stop Cam", "Cam Properties"}) {
    const Fl_Widget* control = liveCameraControl(label);
    ASSERT_NE(control, nullptr) << label;
    const int x = gLiveCameraWindow->x() + control->x(), y = gLiveCameraWindow->y() + control->y();
    const bool covered = x < preview->x() + preview->w() && preview->x() < x + control->w() &&
                         y < preview->y() + preview->h() && preview->y() < y + control->h();
    EXPECT_FALSE(covered) << "\"" << label << "\" at " << x << "," << y << " under the preview at " << preview->x()
                          << "," << preview->y() << " " << preview->w() << "x" << preview->h();
  }
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_work_area(sx, sy, sw, sh);
  EXPECT_GE(preview->x(), sx);
  EXPECT_LE(preview->x() + preview->w(), sx + sw);
  EXPECT_GE(preview->y(), sy);
  EXPECT_LE(preview->y() + preview->h(), sy + sh);
  stopCameraCb(nullptr, nullptr);
}

// A source found too small only when it starts (a camera): the start says so and the list
// then offers what the source delivers; the next start plays.
TEST_F(LiveCameraWindowTest, AnRoiTooBigForTheStartedSourceNarrowsTheList) {
  const std::string dir = testsupport::tempDir();
  ASSERT_TRUE(cv::imwrite(dir + "/small.png", cv::Mat(120, 200, CV_8UC3, cv::Scalar(90, 90, 90))));
  gCameraSourceKind = CameraSourceKind::File;
  gCameraSourcePath = dir + "/small.png";
  EXPECT_EQ(gRoiWidth, 400);
  platform::testing::clearRecords();
  startLiveCameraCb(nullptr, nullptr);
  EXPECT_FALSE(liveCamera().isOpen());
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, kRoiTooBigText);
  EXPECT_EQ(roiRows(), std::vector<std::string>{"200x120"});
  startLiveCameraCb(nullptr, nullptr);
  EXPECT_TRUE(liveCamera().isOpen());
  stopCameraCb(nullptr, nullptr);
}

// One preview per run, beside the module (none of its buttons covered), left where the user
// moved it while frames arrive; "Stop Cam" closes it even with a frame still waiting, and
// the next run opens it beside the module again, not where it was left.
TEST_F(LiveCameraWindowTest, ThePreviewStaysWhereItIsAndStopCamClosesIt) {
  startLiveCameraCb(nullptr, nullptr);
  ASSERT_TRUE(liveCamera().isOpen());
  ASSERT_TRUE(testsupport::waitFor("the live preview", [] {
    Fl_Double_Window* w = imageViewerWindow(kLivePreviewName);
    return w && w->shown();
  }));
  Fl_Double_Window* preview = imageViewerWindow(kLivePreviewName);
  const Fl_Double_Window* module = gLiveCameraWindow;
  const int openedX = preview->x(), openedY = preview->y();
  const bool apart = preview->x() >= module->x() + module->w() || preview->x() + preview->w() <= module->x() ||
                     preview->y() >= module->y() + module->h() || preview->y() + preview->h() <= module->y();
  EXPECT_TRUE(apart) << "preview at " << preview->x() << "," << preview->y() << " over the module at " << module->x()
                     << "," << module->y();
  const int movedX = preview->x() + 31, movedY = preview->y() + 17;
  preview->position(movedX, movedY);
  const std::uint64_t seen = liveCamera().framesHandedOver();
  ASSERT_TRUE(testsupport::waitFor("three more frames", [&] { return liveCamera().framesHandedOver() > seen + 3; }));
  Fl::check();
  EXPECT_EQ(imageViewerWindow(kLivePreviewName), preview) << "one preview window for the run";
  EXPECT_EQ(preview->x(), movedX);
  EXPECT_EQ(preview->y(), movedY);

  // A frame handed over and not yet shown when "Stop Cam" is pressed.
  const std::uint64_t before = liveCamera().framesHandedOver();
  ASSERT_TRUE(testsupport::yieldUntil([&] { return liveCamera().framesHandedOver() > before; }));
  stopCameraCb(nullptr, nullptr);
  testsupport::pumpFor(0.2);
  EXPECT_FALSE(imageViewerWindow(kLivePreviewName)->shown()) << "Stop Cam showed the preview again";

  startLiveCameraCb(nullptr, nullptr);
  ASSERT_TRUE(testsupport::waitFor("the preview of the second run", [] {
    Fl_Double_Window* w = imageViewerWindow(kLivePreviewName);
    return w && w->shown();
  }));
  EXPECT_EQ(imageViewerWindow(kLivePreviewName)->x(), openedX);
  EXPECT_EQ(imageViewerWindow(kLivePreviewName)->y(), openedY);
  stopCameraCb(nullptr, nullptr);
}

TEST(CameraRoiList, OffersWhatFitsInTheFrameAndTheWholeFrame) {
  struct Case {
    cv::Size frame;
    std::vector<cv::Size> sizes;
  } cases[] = {
      {{160, 120}, {{160, 120}}},
      {{640, 480}, {{400, 400}, {256, 256}, {320, 240}, {352, 288}, {300, 300}, {440, 440}, {640, 360}, {640, 480}}},
      {{300, 260}, {{256, 256}, {300, 260}}},
  };
  for (const Case& c : cases) EXPECT_EQ(cameraRoiSizes(c.frame), c.sizes) << c.frame;
  // A camera's size is known only once it runs: the whole list, 256 x 256 the smallest.
  const std::vector<cv::Size> all = cameraRoiSizes({});
  EXPECT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front(), cv::Size(400, 400));
}

TEST(CameraGrid, SamplesEveryKPixelsCounterClockwise) {
  struct Case {
    int w, h, k, columns, rows;
  } cases[] = {{400, 400, 20, 20, 20}, {640, 480, 20, 32, 24}, {30, 30, 20, 2, 2}, {19, 400, 20, 0, 0}};
  for (const Case& c : cases) {
    const ImageGrid g = makeImageGrid(c.w, c.h, c.k, 40.0f);
    EXPECT_EQ(g.columns, c.columns) << c.w << "x" << c.h;
    EXPECT_EQ(g.rows, c.rows) << c.w << "x" << c.h;
    EXPECT_EQ(g.triangles.size(), c.columns ? 6u * (c.columns - 1) * (c.rows - 1) : 0u);
    for (size_t t = 0; t < g.triangles.size(); t += 3) {
      const Vector3f &a = g.vertices[g.triangles[t]], &b = g.vertices[g.triangles[t + 1]],
                     &d = g.vertices[g.triangles[t + 2]];
      ASSERT_GT((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x), 0) << "triangle " << t / 3;
    }
  }
}

}  // namespace

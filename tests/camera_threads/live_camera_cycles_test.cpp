// The live camera's thread under the sanitizers: start / stop cycles on a file source with
// the user-interface side reading frames and changing settings meanwhile, and the two ways
// the loop ends by itself (a source that runs dry, a filter the image library refuses).
#include "scanning/live_camera.h"
#include "tests/support/deadline.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <filesystem>
#include <thread>

#include <stdlib.h>

namespace {

// A folder made new for this user (never one another user made first under the name).
std::string scratchFolder(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("kelmar_camera_" + name + "_XXXXXX")).string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// A short MJPG video whose frame i is filled with the grey value 20 * i.
std::string writeClip(const std::string& folder, int frames) {
  const std::string path = folder + "/clip.avi";
  cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(160, 120), true);
  for (int i = 0; i < frames; ++i) writer.write(cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(20 * i)));
  return path;
}

// Waits until the loop has handed over n frames; false when it stopped running first.
bool waitForFrames(LiveCamera& camera, std::uint64_t n) {
  testsupport::yieldUntil([&] { return camera.framesHandedOver() >= n || !camera.isRunning(); });
  return camera.framesHandedOver() >= n;
}

// Hands out `frames` frames, then none.
class DryingSource : public FrameSource {
 public:
  explicit DryingSource(int frames) : left_(frames) {}
  bool open(std::string&) override { return true; }
  cv::Size frameSize() const override { return {64, 48}; }
  bool grab(cv::Mat& frame) override {
    if (left_-- <= 0) return false;
    frame = cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
    return true;
  }
  std::string describe() const override { return "drying"; }

 private:
  int left_;
};

class LiveCameraThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { cv::setNumThreads(0); }
};

TEST_F(LiveCameraThreadTest, FiftyStartStopCyclesOnAFileAreClean) {
  const std::string folder = scratchFolder("cycles");
  ASSERT_FALSE(folder.empty()) << "no folder could be made for the clip";
  const std::string clip = writeClip(folder, 6);
  LiveCamera camera;
  std::atomic<int> wakeUps{0};
  camera.setWakeUp([&] { ++wakeUps; });
  for (int cycle = 0; cycle < 50; ++cycle) {
    CameraStart request;
    request.source = makeFileSource(clip);
    request.roi = cv::Rect(10, 10, 100, 80);
    request.display3D = (cycle % 2) == 1;
    request.imageFolder = folder;
    CameraMessage message;
    ASSERT_EQ(camera.start(std::move(request), &message), CameraStartResult::Started) << message.text;
    EXPECT_TRUE(camera.isOpen());
    // The user-interface side works while the loop runs.
    CameraFrameSettings s;
    s.gainPercent = 50 + cycle;
    s.output = (cycle % 3) == 0 ? CameraOutputMode::Gray : CameraOutputMode::Rgb;
    s.filter = (cycle % 4) == 0 ? CameraFilter::Median : CameraFilter::None;
    camera.setSettings(s);
    ASSERT_TRUE(waitForFrames(camera, 3)) << "cycle " << cycle;
    cv::Mat frame;
    ASSERT_TRUE(camera.takeFrame(frame)) << "cycle " << cycle;
    EXPECT_EQ(frame.size(), cv::Size(100, 80));
    camera.stop();
    EXPECT_FALSE(camera.isOpen());
    EXPECT_FALSE(camera.isRunning());
    EXPECT_TRUE(camera.takeMessages().empty()) << "cycle " << cycle;
  }
  EXPECT_GT(wakeUps.load(), 0);
  std::filesystem::remove_all(folder);
}

TEST_F(LiveCameraThreadTest, ALoopThatEndsByItselfClosesTheCameraAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<FrameSource>()> source;
    CameraFrameSettings settings;
    const char* text;
  };
  CameraFrameSettings evenThreshold;
  evenThreshold.output = CameraOutputMode::Gray;
  evenThreshold.filter = CameraFilter::AdaptiveThreshold;
  evenThreshold.filterStrength = 4;
  const Case cases[] = {
      {"source runs dry", [] { return std::make_unique<DryingSource>(5); }, CameraFrameSettings{}, kGrabFailedText},
      {"even threshold block", [] { return std::make_unique<DryingSource>(1000000); }, evenThreshold,
       kLoopFailedText},
  };
  LiveCamera camera;
  for (const Case& c : cases) {
    camera.setSettings(c.settings);
    CameraStart request;
    request.source = c.source();
    request.roi = cv::Rect(0, 0, 64, 48);
    ASSERT_EQ(camera.start(std::move(request), nullptr), CameraStartResult::Started) << c.name;
    for (long spins = 0; camera.isRunning() && spins < 200000000L; ++spins) std::this_thread::yield();
    EXPECT_FALSE(camera.isOpen()) << c.name;
    const std::vector<CameraMessage> messages = camera.takeMessages();
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].text, c.text) << c.name;
    EXPECT_EQ(messages[0].caption, "Error") << c.name;
    // A new start works after the failure (the ended thread is joined first).
    camera.setSettings(CameraFrameSettings{});
    CameraStart again;
    again.source = std::make_unique<DryingSource>(1000000);
    again.roi = cv::Rect(0, 0, 64, 48);
    ASSERT_EQ(camera.start(std::move(again), nullptr), CameraStartResult::Started) << c.name;
    EXPECT_TRUE(waitForFrames(camera, 2)) << c.name;
    camera.stop();
  }
}

TEST_F(LiveCameraThreadTest, DestroyingARunningCameraJoinsItsThread) {
  auto camera = std::make_unique<LiveCamera>();
  CameraStart request;
  request.source = std::make_unique<DryingSource>(1000000);
  request.roi = cv::Rect(0, 0, 32, 32);
  ASSERT_EQ(camera->start(std::move(request), nullptr), CameraStartResult::Started);
  ASSERT_TRUE(waitForFrames(*camera, 1));
  camera.reset();  // a sanitizer reports a thread left using the freed camera
  SUCCEED();
}

}  // namespace

#include "scanning/pattern_switching.h"

namespace {

// Loads `steps` flat pictures (grey 0, stepGrey, ...) with delay 2 and starts the camera on
// the synthetic scene lit by the picture on show.
void startSwitching(PatternSwitcher& switcher, int steps, int stepGrey, bool oneSequence, LiveCamera& camera) {
  std::vector<cv::Mat> pictures;
  for (int i = 0; i < steps; ++i) pictures.emplace_back(48, 64, CV_8UC1, cv::Scalar(stepGrey * i));
  std::string why;
  ASSERT_TRUE(switcher.load(pictures, why)) << why;
  switcher.setDelay(2);
  switcher.setOneSequence(oneSequence);
  if (oneSequence) switcher.setOn(false);  // patch mode waits for "Run Scan"
  SyntheticScene scene;
  scene.width = 64;
  scene.height = 48;
  scene.projector = [&switcher] { return switcher.shownPicture(); };
  camera.setPassHooks(switcher.hooks());
  CameraStart request;
  request.source = makeSyntheticSource(scene);
  request.roi = cv::Rect(0, 0, 64, 48);
  ASSERT_EQ(camera.start(std::move(request), nullptr), CameraStartResult::Started);
}

TEST_F(LiveCameraThreadTest, PatternsCanBeDestroyedWhileTheLoopCapturesSteps) {
  for (int cycle = 0; cycle < 10; ++cycle) {
    PatternSwitcher switcher;
    LiveCamera camera;
    startSwitching(switcher, 4, 60, false, camera);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForFrames(camera, 5 + cycle));
    CapturedSequence seq;
    switcher.takeSequence(seq);  // the user-interface side reads while the loop writes
    switcher.clear();            // "Destroy Patterns" with the loop running
    ASSERT_TRUE(waitForFrames(camera, 8 + cycle));
    EXPECT_EQ(switcher.steps(), 0);
    camera.stop();
  }
}

}  // namespace

namespace {

// The scanning window's patch mode from the user-interface side: each "Run Scan" switches
// on for one sequence while the loop captures, the sequences are taken as they come, and
// the window goes (patterns cleared, camera destroyed) with a sequence in flight.
TEST_F(LiveCameraThreadTest, RunScanPressesAndClosingWhileASequenceIsInFlightAreClean) {
  for (int cycle = 0; cycle < 5; ++cycle) {
    PatternSwitcher switcher;
    auto camera = std::make_unique<LiveCamera>();
    startSwitching(switcher, 3, 70, true, *camera);
    ASSERT_FALSE(HasFatalFailure());
    int taken = 0;
    for (int press = 0; press < 3; ++press) {
      // "Run Scan": a sequence shot from the press on.
      switcher.restartSequence(false);
      switcher.setOn(true);
      CapturedSequence seq;
      testsupport::yieldUntil([&] { return switcher.takeSequence(seq); });
      ASSERT_EQ(seq.grey.size(), 3u) << "press " << press;
      EXPECT_EQ(seq.grey[0].size(), cv::Size(64, 48));
      ++taken;
    }
    EXPECT_EQ(taken, 3);
    switcher.setOn(true);  // one more in flight
    ASSERT_TRUE(waitForFrames(*camera, camera->framesHandedOver() + 1 + cycle));
    switcher.clear();  // the window closes: patterns go, then the camera
    camera.reset();
    EXPECT_EQ(switcher.steps(), 0);
  }
}

}  // namespace

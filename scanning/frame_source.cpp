// The three frame sources (see frame_source.h).
#include "scanning/frame_source.h"

#include "scanning/image_reads.h"
#include "scanning/picture_room.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <sys/stat.h>

namespace {

// Delivers frames from a camera, from files or from a computed fringe scene through the one
// FrameSource interface. The make functions return a source that is not yet open; open() must
// succeed before grab() is of use. For files, open() decides between a still picture, a numbered
// sequence and a video, and decodes the first picture or frame to learn the size; grab() then
// follows the state that open() left behind. Sequences and videos start again at their end, so a
// file source plays without a last frame. The synthetic source computes each frame from a running
// frame number.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Frames of 1 or 4 channels become B, G, R.
void toBgr(cv::Mat& frame) {
  // The depth is converted without a scale factor, so values above 255 in deeper pictures are
  // clipped to 255.
  if (frame.depth() != CV_8U) frame.convertTo(frame, CV_8U);
  if (frame.channels() == 1)
    cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
  else if (frame.channels() == 4)
    cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
}

class CameraSource : public FrameSource {
 public:
  explicit CameraSource(int index) : index_(index) {}
  bool open(std::string& why) override {
    if (!capture_.open(index_, cv::CAP_V4L2) || !capture_.isOpened()) {
      why = "No camera answers at /dev/video" + std::to_string(index_) + ".";
      return false;
    }
    return true;
  }
  // These are only requests. The driver may settle on another size, which is why frameSize() asks
  // the capture again instead of remembering the numbers.
  void requestSize(int width, int height) override {
    capture_.set(cv::CAP_PROP_FRAME_WIDTH, width);
    capture_.set(cv::CAP_PROP_FRAME_HEIGHT, height);
  }
  void requestFps(double fps) override { capture_.set(cv::CAP_PROP_FPS, fps); }
  cv::Size frameSize() const override {
    return {static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH)),
            static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT))};
  }
  bool grab(cv::Mat& frame) override {
    // The caller gets no reason with this failure: the class keeps the base lastFailure(), which
    // returns an empty text.
    if (!capture_.read(frame) || frame.empty()) return false;
    toBgr(frame);
    return true;
  }
  bool showDriverSettings() override { return capture_.set(cv::CAP_PROP_SETTINGS, 1); }
  std::string describe() const override { return "camera " + std::to_string(index_); }

 private:
  int index_;
  mutable cv::VideoCapture capture_;
};

// A still picture, a numbered sequence of pictures or a video. Pictures, judged by their
// content, are read by the measured picture read (scanning/image_reads.h) before any video
// library sees them; a video's frame size is read from its stream and measured before its
// first frame is decoded.
class FileSource : public FrameSource {
 public:
  explicit FileSource(std::string path) : path_(std::move(path)) {}
  bool open(std::string& why) override {
    // A % anywhere in the path marks a pattern. Such a path names no single file, so the existence
    // test is skipped and memberName() judges the pattern later.
    const bool pattern = path_.find('%') != std::string::npos;
    if (!pattern && !fileExists(path_)) {
      why = "The file " + path_ + " does not exist.";
      return false;
    }
    if (pattern || imageFileFormat(path_) != ImageFormat::None) return openPictures(pattern, why);
    return openVideo(why);
  }
  cv::Size frameSize() const override { return size_; }
  bool grab(cv::Mat& frame) override {
    // Cleared first, so that lastFailure() speaks only of the latest grab.
    failure_.clear();
    if (!still_.empty()) {
      // Copied rather than shared, because the caller may write into its frame and still_ is
      // handed out again on each grab.
      still_.copyTo(frame);
      return true;
    }
    // The frame that open() decoded is handed out once and then dropped, so playback starts at the
    // first frame without decoding it twice.
    if (!first_.empty()) {
      frame = first_;
      first_ = cv::Mat();
      toBgr(frame);
      return true;
    }
    if (sequence_) return nextMember(frame);
    if (capture_.read(frame) && !frame.empty()) {
      toBgr(frame);
      return true;
    }
    // End of the file: play it again from the start.
    if (!capture_.set(cv::CAP_PROP_POS_FRAMES, 0) || !capture_.read(frame) || frame.empty()) {
      capture_.release();
      if (!capture_.open(path_, cv::CAP_ANY) || !capture_.read(frame) || frame.empty()) return false;
    }
    toBgr(frame);
    return true;
  }
  std::string lastFailure() const override { return failure_; }
  std::string describe() const override { return path_; }

 private:
  // Accepts only lower-case, four-character endings with at least one character before them.
  // numberedSequenceName() counts on that length when it replaces the character before the dot.
  static bool isImageName(const std::string& p) {
    static const char* const kExt[] = {".png", ".bmp", ".jpg", ".tif", ".pgm", ".ppm"};
    if (p.size() < 5) return false;
    for (const char* e : kExt)
      if (p.compare(p.size() - 4, 4, e) == 0) return true;
    return false;
  }

  // The name of member i: the path's number pattern (%d, or %0Nd) written out, or the
  // picked member's digit replaced. Empty when the pattern is no such number.
  std::string memberName(int i) const {
    if (!pattern_) return numberedSequenceName(path_, i);
    const std::size_t at = path_.find('%');
    std::size_t end = at + 1;
    int width = 0;
    // For img%03d.png the loop reads width 3, so member 7 becomes img007.png and member 1234 keeps
    // its four digits. The limit of 100 stops the reading before width can overflow.
    if (end < path_.size() && path_[end] == '0')
      for (++end; end < path_.size() && std::isdigit(static_cast<unsigned char>(path_[end])) && width < 100; ++end)
        width = width * 10 + (path_[end] - '0');
    // Anything but d after the optional zero and width, as in %5d, or a second % later in the
    // path, gives the empty name that openPictures() reports.
    if (end >= path_.size() || path_[end] != 'd' || path_.find('%', end) != std::string::npos) return {};
    std::string number = std::to_string(i);
    if (static_cast<int>(number.size()) < width) number.insert(0, static_cast<std::size_t>(width) - number.size(), '0');
    return path_.substr(0, at) + number + path_.substr(end + 1);
  }

  // One member through the measured read; false, with the reason in failure_, when it is
  // refused, cannot be read or differs in size from the first.
  bool readMember(const std::string& name, cv::Mat& frame) {
    std::string refusal;
    frame = readImageFile(name, cv::IMREAD_COLOR, &refusal);
    // A picture that fails the type check is dropped and takes the same failure path as one that
    // could not be read.
    if (!pictureOfType(frame, CV_8UC3, name, &refusal)) frame = cv::Mat();
    if (frame.empty()) {
      failure_ = !refusal.empty() ? refusal : "The picture " + name + " cannot be read.";
      return false;
    }
    // size_ is still empty while open() reads the first picture, so that one sets the size and
    // later members are held to it.
    if (!size_.empty() && frame.size() != size_) {
      failure_ = "The picture " + name + " is " + std::to_string(frame.cols) + "x" + std::to_string(frame.rows) +
                 " pixels, not the sequence's " + std::to_string(size_.width) + "x" + std::to_string(size_.height) + ".";
      frame = cv::Mat();
      return false;
    }
    return true;
  }

  bool openPictures(bool pattern, std::string& why) {
    pattern_ = pattern;
    // A picked member of a numbered sequence is read as the whole sequence.
    sequence_ = pattern || (isImageName(path_) && fileExists(numberedSequenceName(path_, 1)));
    if (!sequence_) {
      if (!readMember(path_, still_)) {
        why = failure_;
        return false;
      }
      size_ = still_.size();
      return true;
    }
    const std::string zero = memberName(0);
    if (zero.empty()) {
      why = "The name " + path_ + " holds no number pattern (%d) of a sequence of pictures.";
      return false;
    }
    // Numbering may start at 0 or 1; member 0 is preferred when it exists.
    firstMember_ = fileExists(zero) ? 0 : 1;
    // The first member waits in first_, so reading from disk goes on with the one after it.
    next_ = firstMember_ + 1;
    if (!readMember(memberName(firstMember_), first_)) {
      why = failure_;
      return false;
    }
    size_ = first_.size();
    return true;
  }

  bool nextMember(cv::Mat& frame) {
    std::string name = memberName(next_);
    // After the last member the sequence plays again from its first.
    if (!fileExists(name)) {
      next_ = firstMember_;
      name = memberName(next_);
    }
    // Advanced before the read, so a member that is refused is passed over on the next grab
    // instead of blocking the sequence.
    ++next_;
    return readMember(name, frame);
  }

  bool openVideo(std::string& why) {
    const std::string unreadable = "The file " + path_ + " is neither a video nor an image sequence that can be read.";
    if (!capture_.open(path_, cv::CAP_ANY) || !capture_.isOpened()) {
      why = unreadable;
      return false;
    }
    const double width = capture_.get(cv::CAP_PROP_FRAME_WIDTH), height = capture_.get(cv::CAP_PROP_FRAME_HEIGHT);
    // Written as a negated test so that NaN fails it as well. The upper bounds keep the casts to
    // long long below within range.
    if (!(width >= 1 && height >= 1 && width <= 1e9 && height <= 1e9)) {
      capture_.release();
      why = "The frame size of the video " + path_ + " could not be read; it is not played.";
      return false;
    }
    const std::uint64_t bytes = videoFrameBytes(static_cast<long long>(width), static_cast<long long>(height));
    // This must come before the first read(), which is where the decoder would claim the memory
    // being measured.
    if (!roomForPictureBytes(bytes)) {
      capture_.release();
      why = pictureRoomRefusal("Decoding the video's " + std::to_string(static_cast<long long>(width)) + " x " +
                                   std::to_string(static_cast<long long>(height)) + " frames",
                               bytes, "the video is not played");
      return false;
    }
    if (!capture_.read(first_) || first_.empty()) {
      capture_.release();
      why = unreadable;
      return false;
    }
    // Taken from the decoded frame, not from the size the stream announced.
    size_ = first_.size();
    return true;
  }

  std::string path_, failure_;
  // grab() tests the state in this order: still_ for a single picture, first_ for the waiting
  // first frame, then sequence_; with none of them set, the source is a video.
  bool pattern_ = false, sequence_ = false;
  int firstMember_ = 0, next_ = 0;
  cv::VideoCapture capture_;
  cv::Mat first_, still_;
  cv::Size size_;
};

class SyntheticSource : public FrameSource {
 public:
  explicit SyntheticSource(SyntheticScene scene) : scene_(std::move(scene)) {}
  bool open(std::string&) override { return scene_.width > 0 && scene_.height > 0; }
  cv::Size frameSize() const override { return {scene_.width, scene_.height}; }
  bool grab(cv::Mat& frame) override {
    // The scene moves with the number of grabs, not with the clock.
    frame = renderSyntheticFrame(scene_, frame_++);
    return true;
  }
  std::string describe() const override { return "synthetic fringes"; }

 private:
  SyntheticScene scene_;
  int frame_ = 0;
};

}  // namespace

std::uint64_t videoFrameBytes(long long width, long long height) {
  // The decoded frame in B, G, R and the decoder's own frames (1.5 bytes a pixel each, a
  // few of them kept as references and in flight).
  return pictureBytes(width, height, 12, 1);
}

std::string numberedSequenceName(const std::string& picked, int i) {
  if (picked.size() < 5) return {};
  // Just one character is replaced, but the number may be longer: img0.png with i = 12 gives
  // img12.png.
  return picked.substr(0, picked.size() - 5) + std::to_string(i) + picked.substr(picked.size() - 4);
}

double syntheticHeight(const SyntheticScene& s, int frame, double x, double y) {
  // With the defaults, frame 30 of 120 is a quarter turn, which puts the centre at (320, 300). A
  // period of 0 or less avoids the division and holds the bump at angle 0.
  const double turn = 2.0 * M_PI * (s.period > 0 ? static_cast<double>(frame % s.period) / s.period : 0.0);
  const double cx = s.width / 2.0 + s.travel * std::cos(turn), cy = s.height / 2.0 + s.travel * std::sin(turn);
  const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
  // radius is the standard deviation of the bump: 40 pixels from the centre the height has fallen
  // to about 0.61 of the peak.
  return s.peakHeight * std::exp(-r2 / (2.0 * s.radius * s.radius));
}

cv::Mat renderSyntheticFrame(const SyntheticScene& s, int frame) {
  cv::Mat out(s.height, s.width, CV_8UC3);
  cv::Mat picture;
  if (s.projector) {
    // Called once per frame, so all pixels of a frame see the same projector picture.
    picture = s.projector();
    if (!picture.empty() && picture.channels() == 3) cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
  }
  for (int y = 0; y < s.height; ++y) {
    cv::Vec3b* row = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < s.width; ++x) {
      // Counted in fringe periods, not radians: the default peak of 1.0 times 1.5 shifts the
      // fringes by one and a half periods, or 24 pixels at pitch 16.
      const double shift = s.phasePerHeight * syntheticHeight(s, frame, x, y);
      double intensity;
      if (!picture.empty()) {
        // The projector's column that lands on this pixel, moved by the height.
        const double column = (x + shift * s.pitch) * picture.cols / s.width;
        // Near the sides the shifted column can fall outside the picture; it is held to the edge
        // column.
        const int c = std::min(picture.cols - 1, std::max(0, static_cast<int>(std::lround(column))));
        const int r = std::min(picture.rows - 1, y * picture.rows / s.height);
        intensity = picture.at<unsigned char>(r, c);
      } else {
        // Swings between 7.5 and 247.5, so the fringes are not clipped as long as the albedo is at
        // most 1.
        intensity = 127.5 + 120.0 * std::cos(2.0 * M_PI * (x / s.pitch + shift));
      }
      // The albedo is given as R, G, B while the frame is B, G, R, hence 2 - c: blue (c = 0) takes
      // the third value, 0.7 by default.
      for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<unsigned char>(intensity * s.albedo[2 - c]);
    }
  }
  return out;
}

std::unique_ptr<FrameSource> makeCameraSource(int index) { return std::make_unique<CameraSource>(index); }
std::unique_ptr<FrameSource> makeFileSource(const std::string& path) { return std::make_unique<FileSource>(path); }
// The scene is copied, so later changes to the caller's struct have no effect, but its projector
// function is still called for each frame.
std::unique_ptr<FrameSource> makeSyntheticSource(const SyntheticScene& scene) {
  return std::make_unique<SyntheticSource>(scene);
}

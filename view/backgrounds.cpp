// Background colours, image and the background window.
#include "view/backgrounds.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/refusal_caption.h"
#include "core/window_state.h"
#include "platform/platform.h"
#include "scanning/image_reads.h"
#include "scanning/picture_room.h"
#include "view/dialog_window.h"
#include "view/screenshots.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Color_Chooser.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Slider.H>
#include <FL/glut.H>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

// The three pointers live and die together: showChangeBackgroundDialog fills them,
// closeBackgroundDialogCb clears them, and a null gBackgroundDialog is what allows a new window to
// be made.
Fl_Double_Window* gBackgroundDialog = nullptr;
Fl_Color_Chooser* gTopChooser = nullptr;
Fl_Color_Chooser* gBottomChooser = nullptr;

// GL work needs the view's context; false when there is no view to hold the texture.
bool makeViewCurrent() {
  // A window that exists but has not been shown is turned down too, because make_current() needs a
  // realised window to bind its context to.
  if (!gViewWindow || !gViewWindow->shown()) return false;
  gViewWindow->make_current();
  return true;
}

// The id names a texture only inside the view's context, so that context is made current before
// the GL call. The id then drops to 0 in every case, which is how gBackgroundTexture says there is
// no image.
void deleteBackgroundTexture() {
  if (gBackgroundTexture && makeViewCurrent()) glDeleteTextures(1, &gBackgroundTexture);
  gBackgroundTexture = 0;
}

// The image as 8-bit rows with the bottom of the picture first, and its GL format.
bool textureSource(const cv::Mat& image, cv::Mat& rows, GLenum& format) {
  cv::Mat bytes;
  // 8-bit pixels are shared with the input, not copied; only the other depths allocate a converted
  // picture. For 16 bits the factor 1/257 maps the full range exactly: 65535 / 257 = 255. Other
  // depths are scaled as 0..1 values, so 0.5 becomes about 128, and convertTo saturates what falls
  // outside.
  if (image.depth() == CV_8U)
    bytes = image;
  else if (image.depth() == CV_16U)
    image.convertTo(bytes, CV_8U, 1.0 / 257.0);
  else
    image.convertTo(bytes, CV_8U, 255.0);
  // OpenCV keeps colour pixels in blue, green, red order, hence the BGR formats. A picture with
  // two channels has no match here and ends the upload before rows is written.
  switch (bytes.channels()) {
    case 1: format = GL_LUMINANCE; break;
    case 3: format = GL_BGR; break;
    case 4: format = GL_BGRA; break;
    default: return false;
  }
  // GL takes the first row as the bottom of the texture while the Mat starts at the top. The flip
  // writes to a new Mat, so the caller's pixels stay as they are and the rows lie packed without
  // gaps.
  cv::flip(bytes, rows, 0);
  return true;
}

}  // namespace

void applyBackgroundColorToWidgets(float r, float g, float b) {
  const auto byte = [](float c) {
    // Values are clamped before the cast and truncated, not rounded: 0.5 gives 127.5 and so 127,
    // 1.2 gives 255, -0.1 gives 0.
    const float scaled = c * 255.0f;
    return static_cast<uchar>(scaled <= 0 ? 0 : scaled >= 255 ? 255 : static_cast<int>(scaled));
  };
  const uchar rb = byte(r), gb = byte(g), bb = byte(b);
  // An Fl_Color carries its RGB bytes above a palette index, so three packed zeros would read as
  // palette entry 0; black is therefore named by its own constant.
  const Fl_Color color = rb == 0 && gb == 0 && bb == 0 ? FL_BLACK : fl_rgb_color(rb, gb, bb);
  if (gProgressBar) gProgressBar->selection_color(color);
  // The bottom row's labels are drawn on this colour: white, or black where white would
  // not stand out.
  const Fl_Color label = fl_contrast(FL_WHITE, color);
  if (gPointDetailSlider) {
    gPointDetailSlider->color(color);
    gPointDetailSlider->labelcolor(label);
  }
  for (Fl_Check_Button* button : gToolbarButtons)
    if (button) button->labelcolor(label);
  if (gMainWindow) {
    gMainWindow->color(color);
    gMainWindow->redraw();
  }
}

bool setBackgroundImage(const cv::Mat& image, std::string* refusal) {
  if (image.empty() || !makeViewCurrent()) return false;
  // Starts at 0 so that a query that sets nothing makes the size test below refuse every image.
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  // A side equal to the limit is refused as well: with a limit of 16384, 16383 pixels pass and
  // 16384 do not.
  if (image.cols >= largest || image.rows >= largest) return false;
  // The 8-bit copy of a deeper picture, the flipped rows and the driver's texture.
  const std::uint64_t upload = textureUploadBytes(image, 1, false);
  // The room is checked before the flipped rows are allocated and before the old texture goes, so
  // a refusal costs nothing and leaves the background as it was.
  if (!roomForPictureBytes(upload)) {
    // This is the only failure that writes *refusal. loadBackgroundImageFile relies on that to
    // tell a lack of memory from the other reasons.
    if (refusal)
      *refusal = pictureRoomRefusal("The background of this " + std::to_string(image.cols) + " x " +
                                        std::to_string(image.rows) + " image",
                                    upload, "the background shown is kept");
    return false;
  }
  cv::Mat rows;
  GLenum format = GL_BGR;
  // The conversion comes before the deletion below: an unsupported channel count must return while
  // the old texture still exists.
  if (!textureSource(image, rows, format)) return false;
  deleteBackgroundTexture();
  makeViewCurrent();
  GLint unpack = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
  // The rows are packed, but GL expects each to start on a multiple of 4 by default. A BGR row 5
  // pixels wide has 15 bytes, and GL would step 16 and skew the picture. The previous alignment is
  // put back after the upload.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glGenTextures(1, &gBackgroundTexture);
  glBindTexture(GL_TEXTURE_2D, gBackgroundTexture);
  // The default minifying filter needs mipmaps, and only level 0 is uploaded; without this setting
  // the texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Alpha is stored only for four-channel images; grey ones are expanded to RGB by GL.
  const GLint internal = rows.channels() == 4 ? GL_RGBA : GL_RGB;
  glTexImage2D(GL_TEXTURE_2D, 0, internal, rows.cols, rows.rows, 0, format, GL_UNSIGNED_BYTE, rows.data);
  glBindTexture(GL_TEXTURE_2D, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
  return true;
}

void clearBackgroundImage() { deleteBackgroundTexture(); }

bool loadBackgroundImageFile(const std::string& path) {
  cv::Mat image;
  std::string refusal;
  try {
    // A decoder exception is only logged. The image then stays empty and the function returns
    // false further down, without a box unless refusal was filled.
    image = readImageFile(path, cv::IMREAD_UNCHANGED, &refusal);
  } catch (const cv::Exception& e) {
    consoleLine("%s", e.what());
  }
  // A pipe, a device, an image whose decoding does not fit or whose size cannot be read
  // is refused with its box.
  if (!refusal.empty()) platform::showMessage(refusalCaption(refusal), refusal, platform::MessageIcon::Error);
  if (image.empty() || !gViewWindow) return false;
  std::string noRoom;
  if (!setBackgroundImage(image, &noRoom)) {
    if (!noRoom.empty())
      platform::showMessage(refusalCaption(noRoom), noRoom, platform::MessageIcon::Error);
    else
      platform::showMessage("Error",
                            "System could not upload the image file. Image is too large or image width is invalid.",
                            platform::MessageIcon::Information);
    return false;
  }
  return true;
}

void loadBackgroundImage() {
  std::string filter = "All Supported Formats \t*.{jpg,jpeg,bmp,png,tif,tiff,pgm,ppm,pbm,dib,ras,sr}\n";
  // Each type adds one line of label, tab and pattern, such as "png (*.png)", a tab, then "*.png".
  for (const char* type : {"jpg", "bmp", "png", "tif", "tiff", "pgm", "ppm", "pbm", "dib", "ras", "sr"})
    filter += std::string(type) + " (*." + type + ")\t*." + type + "\n";
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::OpenSingle;
  request.title = "Open texture image file";
  request.filter = filter;
  const platform::FileChooserResult result = platform::showFileChooser(request);
  if (!result.ok || result.files.empty() || result.files.front().empty()) return;
  // The result can be ignored because the loader shows its own message boxes.
  loadBackgroundImageFile(result.files.front());
}

void setScreenAsBackgroundCb(Fl_Widget*, void*) {
  cv::Mat image;
  if (!captureViewImage(image)) return;
  // No refusal text is asked for, so a failed upload keeps the old background silently.
  setBackgroundImage(image);
}

// ---- The "Select Background Gradient Colors" window -----------------------------------------

void topBackgroundColorCb(Fl_Widget* widget, void*) {
  auto* chooser = static_cast<Fl_Color_Chooser*>(widget);
  gBackgroundTopColor[0] = static_cast<float>(chooser->r());
  gBackgroundTopColor[1] = static_cast<float>(chooser->g());
  gBackgroundTopColor[2] = static_cast<float>(chooser->b());
}

void bottomBackgroundColorCb(Fl_Widget* widget, void*) {
  auto* chooser = static_cast<Fl_Color_Chooser*>(widget);
  gBackgroundBottomColor[0] = static_cast<float>(chooser->r());
  gBackgroundBottomColor[1] = static_cast<float>(chooser->g());
  gBackgroundBottomColor[2] = static_cast<float>(chooser->b());
  // Only the bottom colour is carried to the widgets; the top one stays in the view's gradient.
  applyBackgroundColorToWidgets(gBackgroundBottomColor[0], gBackgroundBottomColor[1], gBackgroundBottomColor[2]);
}

void setBackgroundImageCb(Fl_Widget*, void*) { loadBackgroundImage(); }

void resetBackgroundCb(Fl_Widget*, void*) {
  for (int i = 0; i < 3; ++i) {
    gBackgroundTopColor[i] = kDefaultBackgroundTopGrey;
    gBackgroundBottomColor[i] = kDefaultBackgroundBottomGrey;
  }
  applyBackgroundColorToWidgets(gBackgroundBottomColor[0], gBackgroundBottomColor[1], gBackgroundBottomColor[2]);
  if (gBackgroundTexture) deleteBackgroundTexture();
}

void closeBackgroundDialogCb(Fl_Widget*, void*) {
  // The choosers are children of the window, so their pointers are cleared before it is closed.
  gTopChooser = gBottomChooser = nullptr;
  closeToolWindow(gBackgroundDialog);
}

void showChangeBackgroundDialog(Fl_Widget*, void*) {
  if (gBackgroundDialog) return;
  gBackgroundDialog = makeCentredToolWindow(320, 455, "Select Background Gradient Colors");
  // One row per chooser: its top edge, starting grey, callback and the pointer that keeps it. At
  // 200 high they cover 10..210 and 220..420, which leaves room for the buttons at 430 in the 455
  // high window.
  const struct {
    int y;
    float grey;
    Fl_Callback* callback;
    Fl_Color_Chooser** keep;
  } choosers[] = {{10, kDefaultBackgroundTopGrey, topBackgroundColorCb, &gTopChooser},
                  {220, kDefaultBackgroundBottomGrey, bottomBackgroundColorCb, &gBottomChooser}};
  for (const auto& row : choosers) {
    auto* chooser = new Fl_Color_Chooser(10, row.y, 300, 200);
    chooser->box(FL_ENGRAVED_BOX);
    chooser->rgb(row.grey, row.grey, row.grey);
    chooser->when(FL_WHEN_RELEASE);
    chooser->callback(row.callback);
    // The chooser's mode choice has a fixed narrow column: at a smaller size its every
    // mode ("rgb", "byte", "hex", "hsv") shows whole.
    for (int i = 0; i < chooser->children(); ++i)
      if (auto* mode = dynamic_cast<Fl_Choice*>(chooser->child(i))) mode->textsize(9);
    *row.keep = chooser;
  }
  auto* image = new Fl_Button(10, 430, 150, 15, "Set An Image");
  image->color(fl_rgb_color(205, 205, 205));
  image->labelsize(12);
  image->callback(setBackgroundImageCb);
  auto* reset = new Fl_Button(160, 430, 150, 15, "Reset");
  reset->color(fl_rgb_color(205, 205, 205));
  reset->labelsize(12);
  reset->tooltip("Reset to default color.");
  reset->callback(resetBackgroundCb);
  // Widgets made up to here join the window as the current group; end() stops later ones from
  // being added to it.
  gBackgroundDialog->end();
  gBackgroundDialog->callback(closeBackgroundDialogCb);
  gBackgroundDialog->show();
}

Fl_Double_Window* view_testing::backgroundDialog() { return gBackgroundDialog; }

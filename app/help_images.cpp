// Drawing the Help pictures from the key and mouse tables.
#include "app/help_images.h"

#include "app/key_table.h"
#include "scanning/image_files.h"
#include "view/view_input.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace {

const cv::Scalar kInk(30, 30, 30);
const cv::Scalar kKeyInk(140, 60, 20);      // BGR: a dark blue for the keys
const cv::Scalar kTitleInk(40, 90, 170);    // BGR: a brown-orange for the headings
const cv::Scalar kRule(200, 200, 200);

struct Row {
  std::string input, action;
};

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr int kMargin = 14;

// The box the text takes when its baseline starts at (x, y).
cv::Rect textBox(const std::string& s, int x, int y, double scale, int thickness) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(s, kFont, scale, thickness, &baseline);
  return {x, y - size.height, size.width, size.height + baseline};
}

void text(cv::Mat& image, const std::string& s, int x, int y, double scale, const cv::Scalar& colour, int thickness,
          std::vector<HelpPictureText>* layout, const cv::Rect& cell) {
  cv::putText(image, s, cv::Point(x, y), kFont, scale, colour, thickness, cv::LINE_AA);
  if (layout) layout->push_back({s, textBox(s, x, y, scale, thickness), cell});
}

// Rows in columns below a heading whose baseline is at top + 30; row height 22. The key
// column is as wide as the widest key; the text is drawn as large as lets every row keep
// to its column (at most the usual size).
void drawColumns(cv::Mat& image, int top, const std::string& heading, const std::vector<Row>& rows, int columns,
                 std::vector<HelpPictureText>* layout) {
  const cv::Rect whole(0, 0, image.cols, image.rows);
  text(image, heading, kMargin, top + 30, 0.7, kTitleInk, 2, layout, whole);
  cv::line(image, cv::Point(kMargin, top + 40), cv::Point(image.cols - kMargin, top + 40), kRule, 1);
  const int perColumn = static_cast<int>((rows.size() + columns - 1) / columns);
  const int columnWidth = (image.cols - kMargin) / columns;
  const int gap = 10;
  double scale = 0.42;
  int keyWidth = 0;
  for (; scale > 0.3; scale -= 0.02) {
    keyWidth = 0;
    for (const Row& r : rows) keyWidth = std::max(keyWidth, textBox(r.input, 0, 0, scale, 1).width + gap);
    bool fits = true;
    for (const Row& r : rows) fits = fits && keyWidth + textBox(r.action, 0, 0, scale, 1).width + gap <= columnWidth;
    if (fits) break;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int column = static_cast<int>(i) / perColumn;
    const int x = kMargin + column * columnWidth;
    const int y = top + 64 + (static_cast<int>(i) % perColumn) * 22;
    const cv::Rect cell(x, y - 16, columnWidth - gap, 22);
    text(image, rows[i].input, x, y, scale, kKeyInk, 1, layout, cell);
    text(image, rows[i].action, x + keyWidth, y, scale, kInk, 1, layout, cell);
  }
}

}  // namespace

cv::Mat renderKeyboardShortcutsImage(std::vector<HelpPictureText>* layout) {
  cv::Mat image(534, 800, CV_8UC3, cv::Scalar(255, 255, 255));
  std::vector<Row> rows;
  for (const KeyHelpRow& r : keyboardShortcutRows()) rows.push_back({r.key, r.help});
  drawColumns(image, 0, "Keyboard shortcuts of the 3D view", rows, 3, layout);
  std::vector<Row> navigation;
  for (int i = 0; i < kNavigationKeyRowCount; ++i)
    navigation.push_back({kNavigationKeyRows[i].input, kNavigationKeyRows[i].action});
  drawColumns(image, 380, "Arrow keys", navigation, 2, layout);
  text(image, "Keys act while the 3D view has the focus; click into the view first.", kMargin, 520, 0.42, kInk, 1,
       layout, cv::Rect(0, 0, image.cols, image.rows));
  return image;
}

cv::Mat renderMouseControlsImage(std::vector<HelpPictureText>* layout) {
  cv::Mat image(261, 352, CV_8UC3, cv::Scalar(255, 255, 255));
  std::vector<Row> rows;
  for (int i = 0; i < kMouseControlRowCount; ++i) rows.push_back({kMouseControlRows[i].input, kMouseControlRows[i].action});
  drawColumns(image, 0, "Mouse in the 3D view", rows, 1, layout);
  return image;
}

bool writeHelpImages(const std::string& folder) {
  const std::vector<int> kPng = {cv::IMWRITE_PNG_COMPRESSION, 9};
  bool ok = writeImageFile(folder + "/KeyboardShortcuts.png", renderKeyboardShortcutsImage(), kPng);
  ok = writeImageFile(folder + "/MouseControls.png", renderMouseControlsImage(), kPng) && ok;
  return ok;
}

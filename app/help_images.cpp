// Drawing the Help pictures from the key and mouse tables.
#include "app/help_images.h"

#include "app/key_table.h"
#include "view/view_input.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

const cv::Scalar kInk(30, 30, 30);
const cv::Scalar kKeyInk(140, 60, 20);      // BGR: a dark blue for the keys
const cv::Scalar kTitleInk(40, 90, 170);    // BGR: a brown-orange for the headings
const cv::Scalar kRule(200, 200, 200);

struct Row {
  std::string input, action;
};

void text(cv::Mat& image, const std::string& s, int x, int y, double scale, const cv::Scalar& colour, int thickness) {
  cv::putText(image, s, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
}

// Rows in columns below a heading whose baseline is at top + 30; row height 22.
void drawColumns(cv::Mat& image, int top, const std::string& heading, const std::vector<Row>& rows, int columns,
                 int keyWidth) {
  text(image, heading, 14, top + 30, 0.7, kTitleInk, 2);
  cv::line(image, cv::Point(14, top + 40), cv::Point(image.cols - 14, top + 40), kRule, 1);
  const int perColumn = static_cast<int>((rows.size() + columns - 1) / columns);
  const int columnWidth = (image.cols - 14) / columns;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int column = static_cast<int>(i) / perColumn;
    const int x = 14 + column * columnWidth;
    const int y = top + 64 + (static_cast<int>(i) % perColumn) * 22;
    text(image, rows[i].input, x, y, 0.42, kKeyInk, 1);
    text(image, rows[i].action, x + keyWidth, y, 0.42, kInk, 1);
  }
}

}  // namespace

cv::Mat renderKeyboardShortcutsImage() {
  cv::Mat image(534, 800, CV_8UC3, cv::Scalar(255, 255, 255));
  std::vector<Row> rows;
  for (const KeyHelpRow& r : keyboardShortcutRows()) rows.push_back({r.key, r.help});
  drawColumns(image, 0, "Keyboard shortcuts of the 3D view", rows, 3, 70);
  std::vector<Row> navigation;
  for (int i = 0; i < kNavigationKeyRowCount; ++i)
    navigation.push_back({kNavigationKeyRows[i].input, kNavigationKeyRows[i].action});
  drawColumns(image, 380, "Arrow keys", navigation, 2, 180);
  text(image, "Keys act while the 3D view has the focus; click into the view first.", 14, 520, 0.42, kInk, 1);
  return image;
}

cv::Mat renderMouseControlsImage() {
  cv::Mat image(261, 352, CV_8UC3, cv::Scalar(255, 255, 255));
  std::vector<Row> rows;
  for (int i = 0; i < kMouseControlRowCount; ++i) rows.push_back({kMouseControlRows[i].input, kMouseControlRows[i].action});
  drawColumns(image, 0, "Mouse in the 3D view", rows, 1, 150);
  return image;
}

bool writeHelpImages(const std::string& folder) {
  const std::vector<int> kPng = {cv::IMWRITE_PNG_COMPRESSION, 9};
  bool ok = cv::imwrite(folder + "/KeyboardShortcuts.png", renderKeyboardShortcutsImage(), kPng);
  ok = cv::imwrite(folder + "/MouseControls.png", renderMouseControlsImage(), kPng) && ok;
  return ok;
}

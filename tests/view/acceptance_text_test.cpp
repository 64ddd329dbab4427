// Text of the view (status line, counters, labels) keeps its blanks.
#include "view/overlays.h"
#include "view/view_state.h"
#include "view/view_window.h"
#include "tests/view/view_fixture.h"

#include <FL/glut.H>
#include <FL/gl.h>

#include <string>
#include <vector>

namespace {

class ViewTextTest : public viewtest::ViewTest {
 protected:
  // Width in pixels of the ink of the text drawn from the left edge.
  int inkWidth(const char* text) {
    gViewWindow->make_current();
    glViewport(0, 0, viewtest::kWidth, viewtest::kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, viewtest::kWidth, 0, viewtest::kHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor3f(1, 1, 1);
    glRasterPos2i(4, 20);
    drawBitmapString(text);
    glFinish();
    std::vector<unsigned char> rgb(3 * viewtest::kWidth * viewtest::kHeight);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, viewtest::kWidth, viewtest::kHeight, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    int right = -1;
    for (int y = 0; y < viewtest::kHeight; ++y)
      for (int x = 0; x < viewtest::kWidth; ++x)
        if (rgb[3 * (y * viewtest::kWidth + x)] > 128 && x > right) right = x;
    return right < 0 ? 0 : right - 4 + 1;
  }
};

TEST_F(ViewTextTest, BlanksMoveTheTextOn) {
  const int joined = inkWidth("IIII");
  const int spaced = inkWidth("I I I I");
  ASSERT_GT(joined, 0) << "no text drawn";
  // Three blanks of at least two pixels each.
  EXPECT_GE(spaced, joined + 6) << "joined " << joined << ", spaced " << spaced;
  // A leading blank moves the whole text.
  EXPECT_GT(inkWidth(" IIII"), joined);
}

}  // namespace

// The scoped GL state of the drawing steps: what a step changes inside the scope is back
// when the scope ends, also when the step leaves by an exception.
#include "tests/view/view_fixture.h"

#include "view/gl_scope.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>

#include <array>
#include <stdexcept>

namespace viewtest {
namespace {

// The defaults give each field a defined value even if a GL query fails and writes nothing. The
// matrices are std::array so that == compares them element by element.
struct GlSnapshot {
  std::array<float, 16> modelview{}, projection{};
  GLint matrixMode = 0;
  bool lighting = false, texture2d = false, depthTest = false, vertexArray = false;
  float lineWidth = 0;

  // Only reads state, but needs a current GL context, so the tests call make_current first.
  static GlSnapshot take() {
    GlSnapshot s;
    glGetFloatv(GL_MODELVIEW_MATRIX, s.modelview.data());
    glGetFloatv(GL_PROJECTION_MATRIX, s.projection.data());
    glGetIntegerv(GL_MATRIX_MODE, &s.matrixMode);
    s.lighting = glIsEnabled(GL_LIGHTING);
    s.texture2d = glIsEnabled(GL_TEXTURE_2D);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    s.vertexArray = glIsEnabled(GL_VERTEX_ARRAY);
    glGetFloatv(GL_LINE_WIDTH, &s.lineWidth);
    return s;
  }
};

// Floats are compared exactly: restoring puts the saved value back, while undoing a change by
// calculation could leave rounding errors.
void expectSame(const GlSnapshot& a, const GlSnapshot& b) {
  EXPECT_EQ(a.modelview, b.modelview);
  EXPECT_EQ(a.projection, b.projection);
  EXPECT_EQ(a.matrixMode, b.matrixMode);
  EXPECT_EQ(a.lighting, b.lighting);
  EXPECT_EQ(a.texture2d, b.texture2d);
  EXPECT_EQ(a.depthTest, b.depthTest);
  EXPECT_EQ(a.vertexArray, b.vertexArray);
  EXPECT_EQ(a.lineWidth, b.lineWidth);
}

// Everything a drawing step might change, leaving the projection matrix mode current.
void changeEverything() {
  // Both matrix calls multiply onto the current matrix, so each needs its mode selected first.
  glMatrixMode(GL_MODELVIEW);
  glTranslatef(1, 2, 3);
  glMatrixMode(GL_PROJECTION);
  glOrtho(-2, 2, -2, 2, -2, 2);
  glDisable(GL_DEPTH_TEST);
  glLineWidth(3.0f);
  // Vertex array enables are client state, which GL_ALL_ATTRIB_BITS does not cover; kClientArrays
  // has to save them.
  glEnableClientState(GL_VERTEX_ARRAY);
}

using GlScopeTest = ViewTest;

TEST_F(GlScopeTest, EverySavedPartIsBackAfterTheScopeAndAfterAnException) {
  gViewWindow->make_current();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // The turn makes the matrix differ from the identity, so a scope that merely loaded the identity
  // at its end would fail.
  glRotatef(30, 0, 1, 0);
  // Lighting and texturing start on, so finding them off inside the scope is the work of kUnlit;
  // changeEverything touches neither.
  glEnable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_DEPTH_TEST);
  glLineWidth(1.0f);
  const GlSnapshot before = GlSnapshot::take();
  const unsigned all = GlScope::kModelview | GlScope::kProjection | GlScope::kClientArrays | GlScope::kUnlit;
  {
    GlScope scope(GL_ALL_ATTRIB_BITS, all);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    changeEverything();
  }
  expectSame(GlSnapshot::take(), before);
  try {
    // Unwinding destroys the scope before the handler is entered, so the snapshot after the catch
    // already sees the restored state.
    GlScope scope(GL_ALL_ATTRIB_BITS, all);
    changeEverything();
    throw std::runtime_error("drawing failed");
  } catch (const std::runtime_error&) {
  }
  expectSame(GlSnapshot::take(), before);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "pushes and pops match";
  glLoadIdentity();  // the turn is the test's own
}

TEST_F(GlScopeTest, OnlyTheNamedPartsAreSaved) {
  gViewWindow->make_current();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_LIGHTING);
  {
    // Matrices only: the lighting switched off inside stays off.
    GlScope scope(0, GlScope::kModelview | GlScope::kUnlit);
    glTranslatef(5, 0, 0);
  }
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  // GL stores matrices by column, so element 12 is the x translation.
  float m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  EXPECT_EQ(m[12], 0.0f) << "the translation is gone";
  glEnable(GL_LIGHTING);
  {
    GlScope scope(GL_LIGHTING_BIT);
    const float red[4] = {1, 0, 0, 1};
    // The material belongs to the lighting attribute group, so GL_LIGHTING_BIT alone brings it
    // back.
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, red);
    glTranslatef(5, 0, 0);
  }
  float diffuse[4];
  glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
  // Rules out a black material, whose equal channels would also pass the grey check below.
  EXPECT_GT(diffuse[1], 0.1f);
  EXPECT_NEAR(diffuse[0], diffuse[1], 1e-6) << "the material is grey again";
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  EXPECT_EQ(m[12], 5.0f) << "the matrix was not saved";
  glLoadIdentity();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace viewtest

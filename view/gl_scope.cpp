// Saves GL state on entry and restores it on exit, in the reverse order.
#include "view/gl_scope.h"

#include <GL/glew.h>

GlScope::GlScope(unsigned attribBits, unsigned options) : attribBits_(attribBits), options_(options) {
  if (attribBits_) glPushAttrib(attribBits_);
  if (options_ & kClientArrays) glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  if (options_ & kProjection) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
  }
  if (options_ & kModelview) glPushMatrix();
  if (options_ & kUnlit) {
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
  }
}

GlScope::~GlScope() {
  // The step may have left another matrix mode current.
  if (options_ & (kModelview | kProjection)) glMatrixMode(GL_MODELVIEW);
  if (options_ & kModelview) glPopMatrix();
  if (options_ & kProjection) {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  }
  if (options_ & kClientArrays) glPopClientAttrib();
  if (attribBits_) glPopAttrib();
}

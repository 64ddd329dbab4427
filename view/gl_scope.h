// Scoped GL state for one drawing step: the attribute groups, matrices and client arrays
// it saves are put back when the scope ends, whichever way it ends (an early return or an
// exception included). Reads and writes no globals.
#pragma once

class GlScope {
 public:
  enum Option : unsigned {
    kModelview = 1u << 0,     // push the model-view matrix
    kProjection = 1u << 1,    // push the projection matrix; the model-view stays the current mode
    kClientArrays = 1u << 2,  // push the client vertex-array state
    kUnlit = 1u << 3,         // lighting and 2D texturing off (back on exit only if GL_ENABLE_BIT is saved)
  };

  // attribBits: the glPushAttrib groups to save (0: none). Expects the model-view matrix
  // mode on entry, as the frame keeps it, and leaves it so on exit.
  explicit GlScope(unsigned attribBits, unsigned options = 0);
  ~GlScope();
  GlScope(const GlScope&) = delete;
  GlScope& operator=(const GlScope&) = delete;

 private:
  unsigned attribBits_;
  unsigned options_;
};

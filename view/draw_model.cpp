// The model's drawing paths. Every path reads only triangles whose corners lie inside the
// vertex array (checked here for immediate mode, at upload for the buffers) and only as
// many elements as the buffers received.
#include "core/console.h"
#include "view/draw_model.h"
#include "view/lights.h"

#include "cnc/cnc_state.h"
#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/services.h"
#include "editing/editing_state.h"
#include "editing/selection.h"
#include "scanning/scanning_state.h"
#include "view/buffers.h"
#include "view/clip_planes.h"
#include "view/cnc_tools.h"
#include "view/flat_shading.h"
#include "view/gl_scope.h"
#include "view/overlays.h"
#include "view/view_input.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/Fl_Button.H>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <stdexcept>

namespace {
bool gThrowWhileDrawing = false;
bool gFlatCornerBuffersOn = true;
bool gFlatProgramOn = true;
// Segments held by the normal arrays (the model may have changed since they were built).
int gFaceNormalSegments = 0;
int gVertexNormalSegments = 0;

// The Alt+drag rectangle in red over the frame. Drawn without the depth test: it belongs to
// the window, not to the scene, and must not hide behind the model.
void drawRedSelectionRectangle() {
  GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kModelview);
  setOverlayLineState();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_TEXTURE_2D);
  glColor4f(1, 0, 0, 1);
  drawSelectionRectangle(gSelectionRect.x0, gSelectionRect.y0, gSelectionRect.x1, gSelectionRect.y1);
}

bool validTriangle(const int* t) {
  return static_cast<unsigned>(t[0]) < static_cast<unsigned>(gVertexCount) &&
         static_cast<unsigned>(t[1]) < static_cast<unsigned>(gVertexCount) &&
         static_cast<unsigned>(t[2]) < static_cast<unsigned>(gVertexCount);
}

void unbindBufferTargets() {
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// The index buffer can be drawn over a buffer holding `count` elements.
bool coversIndices(int count) { return gIndexBuffer && gUploaded.triangles > 0 && count >= gUploaded.indexLimit; }

// Binds an array buffer as the source of one client array and enables the array.
void enableBufferArray(GLenum array, unsigned buffer, int components) {
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  if (array == GL_COLOR_ARRAY)
    glColorPointer(components, GL_FLOAT, 0, nullptr);
  else if (array == GL_NORMAL_ARRAY)
    glNormalPointer(GL_FLOAT, 0, nullptr);
  else if (array == GL_TEXTURE_COORD_ARRAY)
    glTexCoordPointer(components, GL_FLOAT, 0, nullptr);
  else
    glVertexPointer(components, GL_FLOAT, 0, nullptr);
  glEnableClientState(array);
}

void disableClientArrays() {
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

// The index buffer drawn as triangles over the arrays enabled now, in runs of
// kTrianglesPerDraw handed to the driver one after the other. A software renderer bins a
// whole draw call before it rasterises it: one call for a million triangles makes it take
// hundreds of megabytes of fresh memory on the first frame (slow page faults), while runs
// of this size reuse the same few blocks. The pixels are those of one call: the triangles
// arrive in the same order.
constexpr long long kTrianglesPerDraw = 1 << 14;

void drawIndexedTriangles(int triangleCount) {
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gIndexBuffer);
  for (long long first = 0; first < triangleCount; first += kTrianglesPerDraw) {
    const long long n = std::min<long long>(kTrianglesPerDraw, triangleCount - first);
    const std::uintptr_t offset = static_cast<std::uintptr_t>(12 * first);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * n), GL_UNSIGNED_INT, reinterpret_cast<const void*>(offset));
    // Hands the run over to the rasteriser; does not wait for it.
    if (first + n < triangleCount) glFlush();
  }
}

void useShaderProgram(unsigned program) {
  if (glUseProgram) glUseProgram(program);
}

void setBlendForSurface() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Which corner's generated coordinate each corner of a triangle receives. "On Flat
// Surfaces" hands the three coordinates round the corners of a face whose normal has an x
// component (c1, c2, c0), else swaps the last two on a face with a y component (c0, c2,
// c1); other faces, and the plain generated mode, keep them in place.
const int kCornersInOrder[3] = {0, 1, 2};
const int* flatSurfaceCornerOrder(const Vector3f& faceNormal) {
  static const int kRotated[3] = {1, 2, 0};
  static const int kSwapped[3] = {0, 2, 1};
  if (!gTextureFlatSurfaces) return kCornersInOrder;
  if (faceNormal.x != 0) return kRotated;
  if (faceNormal.y != 0) return kSwapped;
  return kCornersInOrder;
}

// The surface in immediate mode: with face normals when flat, with vertex normals when
// smooth (a model whose buffers are not made yet is drawn here too). Every triangle gets a
// normal: without one, the lighting would use a stale or zero normal and turn it black.
void drawImmediateSurface() {
  if (!gVertices || !gTriangles) return;
  if (gModelTexture || gTextureImportedUvs) glBindTexture(GL_TEXTURE_2D, gModelTexture);
  const bool uvs = gTextureImportedUvs && gVertexUVs;
  const bool generated = gModelTexture && gTexCoords;
  const bool colors = gColorsOn && gVertexColors;
  const bool smooth = !gFlatShading && gVertexNormals;
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < gTriangleCount; ++i) {
    const int* t = gTriangles + 3LL * i;
    if (!validTriangle(t)) continue;
    Vector3f n;
    if (gFaceNormals) n = gFaceNormals[i];
    if (gFaceNormals && !smooth) glNormal3f(n.x, n.y, n.z);
    const int* order = generated ? flatSurfaceCornerOrder(n) : kCornersInOrder;
    for (int c = 0; c < 3; ++c) {
      const int v = t[c];
      if (smooth) glNormal3f(gVertexNormals[v].x, gVertexNormals[v].y, gVertexNormals[v].z);
      if (uvs) glTexCoord2f(gVertexUVs[2LL * v], gVertexUVs[2LL * v + 1]);
      if (generated) glTexCoord3fv(gTexCoords + 3LL * t[order[c]]);
      if (colors) glColor4f(gVertexColors[v].r, gVertexColors[v].g, gVertexColors[v].b, gVertexColors[v].a);
      glVertex3f(gVertices[v].x, gVertices[v].y, gVertices[v].z);
    }
  }
  glEnd();
}

// The smooth surface from the model's own arrays without buffer objects (the model's
// buffers did not fit): the runs of the indexed path, each handed to the driver with the
// range of vertices it uses, which the driver copies for the call and lets go. A run whose
// range is wide (the copy would be large) or holds a corner outside the vertex array is
// drawn corner by corner instead.
constexpr long long kWidestCopiedRange = 1 << 17;

void drawClientArraySurface(bool colors) {
  GlScope scope(0, GlScope::kClientArrays);
  unbindBufferTargets();
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, gVertices);
  glEnableClientState(GL_NORMAL_ARRAY);
  glNormalPointer(GL_FLOAT, 0, gVertexNormals);
  if (colors) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, 0, gVertexColors);
  }
  for (long long first = 0; first < gTriangleCount; first += kTrianglesPerDraw) {
    const long long n = std::min<long long>(kTrianglesPerDraw, gTriangleCount - first);
    const int* corners = gTriangles + 3 * first;
    const auto [low, high] = std::minmax_element(corners, corners + 3 * n);
    if (*low >= 0 && *high < gVertexCount && *high - *low < kWidestCopiedRange) {
      glDrawRangeElements(GL_TRIANGLES, static_cast<GLuint>(*low), static_cast<GLuint>(*high),
                          static_cast<GLsizei>(3 * n), GL_UNSIGNED_INT, corners);
    } else {
      glBegin(GL_TRIANGLES);
      for (long long i = 0; i < n; ++i)
        if (validTriangle(corners + 3 * i))
          for (int c = 0; c < 3; ++c) glArrayElement(corners[3 * i + c]);
      glEnd();
    }
    if (first + n < gTriangleCount) glFlush();
  }
  disableClientArrays();
}

void drawBufferSurface() {
  GlScope scope(0, GlScope::kClientArrays);
  if (gColorsOn && gVertexColors && gColorBuffer && gUploaded.colors >= gUploaded.indexLimit)
    enableBufferArray(GL_COLOR_ARRAY, gColorBuffer, 4);
  enableBufferArray(GL_VERTEX_ARRAY, gVertexBuffer, 3);
  if (gNormalBuffer && gUploaded.normals >= gUploaded.indexLimit) enableBufferArray(GL_NORMAL_ARRAY, gNormalBuffer, 3);
  const bool uvs = gTextureImportedUvs && gVertexUVs && gUvBuffer && gUploaded.uvs >= gUploaded.indexLimit;
  const bool generated = gModelTexture && gTexCoords && gTexCoordBuffer && gUploaded.texCoords >= gUploaded.indexLimit;
  if (uvs || generated) {
    glBindTexture(GL_TEXTURE_2D, gModelTexture);
    glClientActiveTexture(GL_TEXTURE0);
    enableBufferArray(GL_TEXTURE_COORD_ARRAY, generated ? gTexCoordBuffer : gUvBuffer, generated ? 3 : 2);
  }
  drawIndexedTriangles(gUploaded.triangles);
  disableClientArrays();
  unbindBufferTargets();
}

// Flat shading from the corner buffers: the same triangles, normals and colours as the
// immediate path, handed over in runs like the indexed path.
void drawFlatBufferSurface(bool colors) {
  const FlatCornerBuffers& flat = flatCornerBuffers();
  GlScope scope(0, GlScope::kClientArrays);
  if (colors && flat.colors) enableBufferArray(GL_COLOR_ARRAY, flat.colors, 4);
  enableBufferArray(GL_VERTEX_ARRAY, flat.positions, 3);
  enableBufferArray(GL_NORMAL_ARRAY, flat.normals, 3);
  for (long long first = 0; first < flat.triangles; first += kTrianglesPerDraw) {
    const long long n = std::min<long long>(kTrianglesPerDraw, flat.triangles - first);
    glDrawArrays(GL_TRIANGLES, static_cast<GLint>(3 * first), static_cast<GLsizei>(3 * n));
    if (first + n < flat.triangles) glFlush();
  }
  disableClientArrays();
  unbindBufferTargets();
}

// Flat shading over the model's own buffers with the flat shading program: one vertex per
// model vertex and no normals sent; each pixel takes the normal of its triangle's plane.
bool drawFlatProgramSurface(bool colors) {
  if (!bindFlatShadingProgram()) return false;
  GlScope scope(0, GlScope::kClientArrays);
  if (colors) enableBufferArray(GL_COLOR_ARRAY, gColorBuffer, 4);
  enableBufferArray(GL_VERTEX_ARRAY, gVertexBuffer, 3);
  drawIndexedTriangles(gUploaded.triangles);
  disableClientArrays();
  unbindBufferTargets();
  useShaderProgram(0);
  return true;
}

// Flat shading from buffer objects: the flat shading program over the model's buffers,
// unless a shader program of the user's is on (it reads the normal at the corners, so they
// need the face's normal: the corner buffers). False when neither can be drawn.
bool drawFlatFromBuffers(bool colors, bool modelBuffers) {
  if (gFlatProgramOn && !gShaderProgram && modelBuffers && drawFlatProgramSurface(colors)) return true;
  if (!prepareFlatCornerBuffers(colors)) return false;
  drawFlatBufferSurface(colors);
  return true;
}

// A failure while drawing is reported once per model, not in every frame.
bool gDrawFailureReported = false;
const void* gDrawFailureModel = nullptr;

void reportDrawFailure() {
  if (gDrawFailureReported && gDrawFailureModel == gVertices) return;
  gDrawFailureReported = true;
  gDrawFailureModel = gVertices;
  reportProcessingError(0);
}

// Dots: a black disc with a smaller one on top (grey on the surface path, white on the
// points path).
void drawDots(bool limitDepthRange, float innerGrey) {
  GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kUnlit);
  glEnable(GL_POINT_SMOOTH);
  glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
  setBlendForSurface();
  if (limitDepthRange) {
    glDepthRange(0.0, 0.9999);
    glDepthFunc(GL_LEQUAL);
  }
  if (gDotSize > 0) {
    glPointSize(gDotSize);
    glColor4f(0, 0, 0, 1);
    drawPointArray(nullptr, gVertices, gVertexCount);
  }
  // A dot size of 1.5 or less leaves no room for the inner disc (and a point size must
  // stay positive).
  if (gDotSize - 1.5f > 0) {
    glPointSize(gDotSize - 1.5f);
    glColor4f(innerGrey, innerGrey, innerGrey, 1);
    drawPointArray(nullptr, gVertices, gVertexCount);
  }
}

void drawBoundingBoxStage() {
  drawBoundingBoxDimensions(gBoundingBoxMin, gBoundingBoxMax);
  drawTranslucentBox(Vector3f(gBoundingBoxMin[0], gBoundingBoxMin[1], gBoundingBoxMin[2]),
                     Vector3f(gBoundingBoxMax[0], gBoundingBoxMax[1], gBoundingBoxMax[2]),
                     ColorRGBA(0.2f, 0.5f, 0.3f, 0.2f));
}

bool gridHasSize() {
  float a[3];
  for (int i = 0; i < 3; ++i) a[i] = std::fabs(gBoundingBoxMin[i]) + std::fabs(gBoundingBoxMax[i]);
  return a[0] * a[0] + a[1] * a[1] + a[2] * a[2] > 0;
}

void drawSegments(const float* segments, int vertexCount, float r, float g, float b, float width) {
  GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kUnlit | GlScope::kClientArrays);
  glEnable(GL_LINE_SMOOTH);
  setBlendForSurface();
  unbindBufferTargets();
  glLineWidth(width);
  glColor4f(r, g, b, 1);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, segments);
  glDrawArrays(GL_LINES, 0, vertexCount);
  glDisableClientState(GL_VERTEX_ARRAY);
}

float extentLength() {
  return std::sqrt(gModelExtent[0] * gModelExtent[0] + gModelExtent[1] * gModelExtent[1] +
                   gModelExtent[2] * gModelExtent[2]);
}

// One segment from start along the normalised normal; a zero normal gives a point.
void writeSegment(float* out, const Vector3f& start, const Vector3f& n, float length) {
  float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  float s = len > 0 ? length / len : 0.0f;
  out[0] = start.x;
  out[1] = start.y;
  out[2] = start.z;
  out[3] = start.x + n.x * s;
  out[4] = start.y + n.y * s;
  out[5] = start.z + n.z * s;
}

bool buttonValue(Fl_Widget* widget) {
  Fl_Button* button = dynamic_cast<Fl_Button*>(widget);
  return button && button->value();
}
}  // namespace

namespace view_testing {
void throwWhileDrawing(bool on) {
  gThrowWhileDrawing = on;
  gDrawFailureReported = false;
}
void useFlatCornerBuffers(bool on) { gFlatCornerBuffersOn = on; }
void useFlatShadingProgram(bool on) { gFlatProgramOn = on; }
}  // namespace view_testing

// ---- Surface -------------------------------------------------------------------------------

void drawModelMesh() {
  try {
    // Colour material rewrites the material's ambient and diffuse colours as the vertex
    // colours go by; the saved lighting state gives the material back afterwards, so a
    // model drawn later without colours is not painted in the last vertex colour.
    GlScope lighting(GL_LIGHTING_BIT);
    const bool colors = gColorsOn && gVertexColors;
    if (colors) {
      glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
      glEnable(GL_COLOR_MATERIAL);
    } else {
      glDisable(GL_COLOR_MATERIAL);
      // A shader program reads the current colour where no colours are given: the
      // material's, not the one an earlier drawing step left (the outline's red).
      glColor4fv(gCurrentMaterialDiffuse);
    }
    if (gTransparencyOn) {
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_ALPHA_TEST);
      glAlphaFunc(GL_GREATER, 0.5f);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, gAdditiveBlending ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    }
    if (gScanningOn) glDisable(GL_TEXTURE_2D);
    if (gThrowWhileDrawing) throw std::runtime_error("drawing failed");
    const bool flat = !gVertexNormals || gFlatShading || gVertexCount < 1;
    // The buffer path needs buffers that match the model (the colours' too when they are
    // shown); otherwise the arrays are drawn.
    const bool colorsUploaded = gColorBuffer && gUploaded.colors >= gUploaded.indexLimit;
    // Texture coordinates are per vertex (and turned per face on flat surfaces): a textured
    // flat model stays on the immediate path.
    const bool textured = (gTextureImportedUvs && gVertexUVs) || (gModelTexture && gTexCoords);
    const bool modelBuffers = gVertexBuffer && coversIndices(gUploaded.vertices) && (!colors || colorsUploaded);
    if (!flat && modelBuffers)
      drawBufferSurface();
    else if (!flat && !textured && modelBuffersRefused())
      drawClientArraySurface(colors);
    else if (!(flat && !textured && gFlatCornerBuffersOn && drawFlatFromBuffers(colors, modelBuffers)))
      drawImmediateSurface();
    glDisable(GL_BLEND);
  } catch (const std::exception& e) {
    consoleText(e.what());
    glDisable(GL_BLEND);
    reportDrawFailure();
  } catch (...) {
    reportDrawFailure();
  }
}

void drawOffsetSurface() {
  // The surface is uploaded here while its buffer is missing or out of date, so a surface
  // generated or regenerated since the last frame shows at once.
  if (gVertexCount > 0 && gOffsetSurface &&
      (!gOffsetBuffer || gUploaded.offsetPoints != gVertexCount || (pendingModelChanges() & kChangedOffsetSurface)))
    createVec3Buffer(gVertexCount, gOffsetBuffer, gOffsetSurface);
  if (gVertexCount <= 0 || !gOffsetSurface || !gOffsetBuffer || !coversIndices(gUploaded.offsetPoints)) return;
  unbindBufferTargets();
  GlScope scope(0, GlScope::kClientArrays);
  enableBufferArray(GL_VERTEX_ARRAY, gOffsetBuffer, 3);
  drawIndexedTriangles(gUploaded.triangles);
  disableClientArrays();
  unbindBufferTargets();
}

void drawPointArray(const ColorRGBA* colors, const Vector3f* points, int count) {
  if (!points || count <= 0) return;
  unbindBufferTargets();
  GlScope scope(0, GlScope::kClientArrays);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 12, points);
  if (colors) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, 16, colors);
  }
  glDrawArrays(GL_POINTS, 0, count);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
}

void drawMeshEdges(int triangleCount) {
  if (!gVertexBuffer || !coversIndices(gUploaded.vertices) || triangleCount <= 0) return;
  GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kUnlit | GlScope::kClientArrays);
  glLineWidth(1.1f);
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  setBlendForSurface();
  glPolygonOffset(-1, -1);
  glEnable(GL_POLYGON_OFFSET_LINE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glColor4f(0, 0, 0, 1);
  enableBufferArray(GL_VERTEX_ARRAY, gVertexBuffer, 3);
  drawIndexedTriangles(std::min(triangleCount, gUploaded.triangles));
  disableClientArrays();
  unbindBufferTargets();
}

// ---- Points -------------------------------------------------------------------------------

void drawModelPoints(int count, int step) {
  count = std::min(count, gVertexCount);
  if (!gVertices || count <= 0) return;
  if (step < 1) step = 1;
  if (step == 1 && gVertexBuffer && gUploaded.vertices > 0) {
    const int n = std::min(count, gUploaded.vertices);
    GlScope scope(0, GlScope::kClientArrays);
    if (gModelTexture && gTexCoords && gTexCoordBuffer && gUploaded.texCoords >= n) {
      glBindTexture(GL_TEXTURE_2D, gModelTexture);
      enableBufferArray(GL_TEXTURE_COORD_ARRAY, gTexCoordBuffer, 3);
    }
    if (gVertexColors && gColorBuffer && gUploaded.colors >= n) enableBufferArray(GL_COLOR_ARRAY, gColorBuffer, 4);
    enableBufferArray(GL_VERTEX_ARRAY, gVertexBuffer, 3);
    glDrawArrays(GL_POINTS, 0, n);
    disableClientArrays();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return;
  }
  const bool generated = gModelTexture && gTexCoords;
  glBegin(GL_POINTS);
  for (long long i = 0; i < count; i += step) {
    if (generated) glTexCoord3fv(gTexCoords + 3 * i);
    if (gVertexColors)
      glColor4f(gVertexColors[i].r, gVertexColors[i].g, gVertexColors[i].b, gVertexColors[i].a);
    else
      glColor4f(0.9f, 0.9f, 0.9f, 1.0f);
    glVertex3f(gVertices[i].x, gVertices[i].y, gVertices[i].z);
  }
  glEnd();
}

// ---- Normal segments and border edges -----------------------------------------------------

void computeFaceNormalLines() {
  if (!gFaceNormalLines || !gVertices || !gTriangles || !gFaceNormals) return;
  const float length = extentLength() / gFaceNormalLength;
  const int n = std::min(gTriangleCount, gFaceNormalSegments);
  for (int i = 0; i < n; ++i) {
    float* out = gFaceNormalLines + 6LL * i;
    const int* t = gTriangles + 3LL * i;
    if (!validTriangle(t)) {
      std::fill(out, out + 6, 0.0f);
      continue;
    }
    const Vector3f &a = gVertices[t[0]], &b = gVertices[t[1]], &c = gVertices[t[2]];
    Vector3f centroid((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3);
    writeSegment(out, centroid, gFaceNormals[i], length);
  }
}

void computeVertexNormalLines() {
  if (!gVertexNormalLines || !gVertices || !gVertexNormals) return;
  const float length = extentLength() / gVertexNormalLength;
  const int n = std::min(gVertexCount, gVertexNormalSegments);
  for (int i = 0; i < n; ++i) writeSegment(gVertexNormalLines + 6LL * i, gVertices[i], gVertexNormals[i], length);
}

void setFaceNormalLines(bool on) {
  releaseArray(gFaceNormalLines);
  gFaceNormalSegments = 0;
  if (!on || !gTriangles || !gFaceNormals || gTriangleCount <= 0) return;
  gFaceNormalLines = newArrayNoThrow<float>(6LL * gTriangleCount);
  checkAllocation(gFaceNormalLines, 0, AllocFailure::Fatal);
  gFaceNormalSegments = gTriangleCount;
  computeFaceNormalLines();
}

void setVertexNormalLines(bool on) {
  releaseArray(gVertexNormalLines);
  gVertexNormalSegments = 0;
  if (!on || !gTriangles || !gVertexNormals || gTriangleCount <= 0 || gVertexCount <= 0) return;
  gVertexNormalLines = newArrayNoThrow<float>(6LL * gVertexCount);
  checkAllocation(gVertexNormalLines, 0, AllocFailure::Fatal);
  gVertexNormalSegments = gVertexCount;
  computeVertexNormalLines();
}

void faceNormalToggleCb(Fl_Widget* widget, void*) { setFaceNormalLines(buttonValue(widget)); }
void vertexNormalToggleCb(Fl_Widget* widget, void*) { setVertexNormalLines(buttonValue(widget)); }

void drawFaceNormalLines(int vertexCount) {
  if (!gFaceNormalLines) return;
  drawSegments(gFaceNormalLines, std::min(vertexCount, 2 * gFaceNormalSegments), 0, 1, 1, 1.0f);
}

void drawVertexNormalLines(int vertexCount) {
  if (!gVertexNormalLines || vertexCount <= 1) return;
  drawSegments(gVertexNormalLines, std::min(vertexCount, 2 * gVertexNormalSegments), 1, 1, 0, 1.0f);
}

void drawBorderEdges(int vertexCount) {
  if (!gBorderEdgeLines) return;
  drawSegments(reinterpret_cast<const float*>(gBorderEdgeLines), std::min(vertexCount, 2 * gBorderEdgeCount), 1, 0,
               0, gShowMeshEdges ? 3.0f : 2.0f);
}

void drawPickedTriangles() {
  if (!gPickedTriangles || !gPickedTriangleListCurrent || !gTriangles || !gVertices || gPickedTriangleCount <= 0)
    return;
  GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kUnlit);
  glDisable(GL_COLOR_MATERIAL);
  setBlendForSurface();
  glEnable(GL_LINE_SMOOTH);
  glPolygonOffset(-1, -1);
  glEnable(GL_POLYGON_OFFSET_LINE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glLineWidth(1.0f);
  glColor4f(1, 0, 0, 1);
  glBegin(GL_TRIANGLES);
  const int listed = std::min(gPickedTriangleCount, gPickedTriangleCapacity);
  for (int i = 0; i < listed; ++i) {
    const int id = gPickedTriangles[i];
    if (id < 0 || id >= gTriangleCount) continue;
    const int* t = gTriangles + 3LL * id;
    if (!validTriangle(t)) continue;
    for (int c = 0; c < 3; ++c) glVertex3f(gVertices[t[c]].x, gVertices[t[c]].y, gVertices[t[c]].z);
  }
  glEnd();
}

void computeBoxTexCoords() {
  if (!gTexCoords || !gVertices || !gTriangles) return;
  float size[3];
  for (int a = 0; a < 3; ++a) {
    size[a] = gBoundingBoxMax[a] - gBoundingBoxMin[a];
    if (size[a] == 0) size[a] = 1;
  }
  for (int i = 0; i < gTriangleCount; ++i) {
    const int* t = gTriangles + 3LL * i;
    if (!validTriangle(t)) continue;
    for (int c = 0; c < 3; ++c) {
      const Vector3f& p = gVertices[t[c]];
      float* tc = gTexCoords + 3LL * t[c];
      tc[0] = (p.x - gBoundingBoxMin[0]) / size[0];
      tc[1] = (p.y - gBoundingBoxMin[1]) / size[1];
      tc[2] = (p.z - gBoundingBoxMin[2]) / size[2];
    }
  }
}

// ---- The two paths ------------------------------------------------------------------------

void drawSurfacePath() {
  const int nV = gVertexCount, nT = gTriangleCount;
  GlScope scope(0, GlScope::kModelview);
  if (gFaceNormals && gTriangles && nT > 0) {
    useShaderProgram(gShaderProgram);
    enableSectionClipPlanes();
    if (gSilhouetteEdges)
      drawSilhouetteOutline();
    else
      drawModelMesh();
    disableSectionClipPlanes();
    useShaderProgram(0);
  }
  if (toolbarSwitchOn(kSwitchDots) && gVertices) drawDots(true, 0.8f);
  if (gModelIsPointCloud && gShowScanPoints && gVertices) {
    setOverlayLineState();
    glPointSize(1.5f);
    drawPointArray(gVertexColors, gVertices, nV);
    restoreSurfaceState();
  }
  if (gShowOffsetSurface && gOffsetThickness > 0 && gFaceNormals && gTriangles && nT > 0 && gOffsetSurface) {
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    setBlendForSurface();
    glDepthMask(GL_FALSE);
    glColor4f(0.321f, 0.687f, 0.694f, 0.5f);
    drawOffsetSurface();
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
  }
  if (gShowMeshEdges && gFaceNormals && gTriangles && nT > 0) {
    drawMeshEdges(nT);
    if (gSimulationOn) updateVec3Buffer(gVertexBuffer, gVertices, nV);
  }
  if (gShowFaceNormals && gFaceNormals && gFaceNormalLines && nT > 0) drawFaceNormalLines(2 * nT);
  if (gShowVertexNormals && gVertexNormalLines && gVertices && nV > 1) drawVertexNormalLines(2 * nV);
  if (gShowBorderEdges && gBorderEdgeLines && gVertices && nT > 0) drawBorderEdges(2 * gBorderEdgeCount);
  if (gShowBoundingBox) drawBoundingBoxStage();
  if (gShowTriangleIds) drawTriangleIds();
  if (toolbarSwitchOn(kSwitchGrids) && gVertices && nV > 0 && gridHasSize()) drawGrid();
  if (gPickedTriangleCount > 0 && gPickedTriangles && gTriangles) drawPickedTriangles();
  if (gSelectionRectActive && gSelectTrianglesMode && gPickedTriangles && gTriangles) {
    selectTrianglesInRectangle(gSelectionRect.x0, gSelectionRect.y0, gSelectionRect.x1, gSelectionRect.y1);
    drawRedSelectionRectangle();
  }
}

void drawPointsPath() {
  const int nV = gVertexCount;
  {
    GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kModelview);
    setOverlayLineState();
    glPointSize(gPointSize > 0 ? gPointSize : 1.0f);
    if (nV != 0) drawModelPoints(nV, pointDetailStep());
  }

  GlScope scope(0, GlScope::kModelview);
  if (toolbarSwitchOn(kSwitchDots) && gVertices) drawDots(false, 1.0f);
  if (gShowBoundingBox && nV > 0) drawBoundingBoxStage();
  if (toolbarSwitchOn(kSwitchGrids) && gVertices && nV > 0 && gridHasSize()) drawGrid();
  if (gPickedVertexCount > 0 && gPickedVertices) {
    GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kClientArrays);
    setOverlayLineState();
    glPointSize(1.5f);
    glColor3ub(150, 0, 0);
    unbindBufferTargets();
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, gPickedVertices);
    glDrawArrays(GL_POINTS, 0, gPickedVertexCount);
    glDisableClientState(GL_VERTEX_ARRAY);
  }
  if (gSelectionRectActive && gSelectVerticesMode && gPickedVertices) {
    selectVerticesInRectangle(gSelectionRect.x0, gSelectionRect.y0, gSelectionRect.x1, gSelectionRect.y1);
    drawRedSelectionRectangle();
  }
}

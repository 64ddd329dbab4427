// OpenCTM reading, import and writing.
#include "formats/ctm.h"

#include "core/mesh_model.h"
#include "core/messages.h"
#include "formats/text_scan.h"
#include "platform/platform.h"

#include <openctm.h>

#include <algorithm>
#include <iostream>

namespace {

constexpr const char* kCtmError = "File data doesn't match or incompatible file.";

// Frees its context on every path out of a function.
class CtmContext {
 public:
  explicit CtmContext(CTMenum mode) : context_(ctmNewContext(mode)) {}
  ~CtmContext() {
    if (context_) ctmFreeContext(context_);
  }
  CtmContext(const CtmContext&) = delete;
  CtmContext& operator=(const CtmContext&) = delete;
  CTMcontext get() const { return context_; }

 private:
  CTMcontext context_;
};

}  // namespace

bool readCtmFile(const char* path, StagedMesh& out, std::string& error) {
  out = StagedMesh();
  error.clear();
  CtmContext context(CTM_IMPORT);
  if (!context.get() || !path) {
    error = kCtmError;
    return false;
  }
  ctmLoad(context.get(), path);
  CTMenum status = ctmGetError(context.get());
  if (status != CTM_NONE) {
    std::cout << "OpenCTM: " << ctmErrorString(status) << "\n";
    error = kCtmError;
    return false;
  }
  const CTMuint vertexCount = ctmGetInteger(context.get(), CTM_VERTEX_COUNT);
  const CTMuint triangleCount = ctmGetInteger(context.get(), CTM_TRIANGLE_COUNT);
  const CTMfloat* vertices = ctmGetFloatArray(context.get(), CTM_VERTICES);
  const CTMuint* indices = ctmGetIntegerArray(context.get(), CTM_INDICES);
  if (!vertices || !indices || vertexCount == 0 || triangleCount == 0 || vertexCount > 0x7FFFFFFFu ||
      triangleCount > 0x7FFFFFFFu / 3) {
    error = kCtmError;
    return false;
  }
  if (triangleCount == 1 && indices[0] == 0 && indices[1] == 0 && indices[2] == 0) {
    error = kCtmError;
    return false;
  }
  try {
    out.vertices.resize(vertexCount);
    std::copy(vertices, vertices + 3 * static_cast<std::size_t>(vertexCount), &out.vertices[0].x);
    out.triangles.resize(3 * static_cast<std::size_t>(triangleCount));
    for (std::size_t i = 0; i < out.triangles.size(); ++i) {
      if (indices[i] >= vertexCount) {
        out = StagedMesh();
        error = kCtmError;
        return false;
      }
      out.triangles[i] = static_cast<int>(indices[i]);
    }
  } catch (const std::exception& e) {
    return failReadOutOfMemory(e, out, error);
  }
  return true;
}

bool importCtmFile(const char* path) {
  StagedMesh mesh;
  std::string error;
  bool ok = readCtmFile(path, mesh, error);
  return installReadMesh(ok, mesh, error, kCtmError);
}

bool writeCtmFile(const char* path, bool lossless) {
  if (!gVertices || !gTriangles || gTriangleCount <= 0 || gVertexCount <= 0 || !path) return false;
  CtmContext context(CTM_EXPORT);
  if (!context.get()) return false;
  ctmCompressionMethod(context.get(), lossless ? CTM_METHOD_MG1 : CTM_METHOD_MG2);
  if (!lossless) ctmVertexPrecision(context.get(), 0.0001f);
  std::vector<CTMfloat> vertices;
  std::vector<CTMuint> indices;
  try {
    vertices.resize(3 * static_cast<std::size_t>(gVertexCount));
    indices.resize(3 * static_cast<std::size_t>(gTriangleCount));
  } catch (const std::exception&) {
    platform::showMessage("Error", kAllocErrorText, platform::MessageIcon::Error);
    return false;
  }
  for (int i = 0; i < gVertexCount; ++i) {
    vertices[3 * i] = gVertices[i].x;
    vertices[3 * i + 1] = gVertices[i].y;
    vertices[3 * i + 2] = gVertices[i].z;
  }
  std::copy(gTriangles, gTriangles + indices.size(), indices.begin());
  ctmDefineMesh(context.get(), vertices.data(), static_cast<CTMuint>(gVertexCount), indices.data(),
                static_cast<CTMuint>(gTriangleCount), nullptr);
  if (ctmGetError(context.get()) != CTM_NONE) return false;
  ctmSave(context.get(), path);
  return ctmGetError(context.get()) == CTM_NONE;
}

bool writeCtmFile(const char* path) {
  if (!gVertices || !gTriangles || gTriangleCount <= 0) return false;
  bool lossless = platform::showMessage("Warning",
                                        "Do you want to export lossless format? In case of NO, the absolute precision "
                                        "will be 0.0001",
                                        platform::MessageIcon::Question,
                                        platform::MessageButtons::YesNo) == platform::MessageAnswer::Yes;
  return writeCtmFile(path, lossless);
}

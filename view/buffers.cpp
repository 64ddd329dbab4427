// Buffer objects of the model. Without a current GL context every helper does nothing,
// so readers, writers and tests run without a window.
#include "core/services.h"
#include "view/view_state.h"

void createModelBuffers() {}
void updateModelBuffers() {}
void deleteModelBuffers() {}
void deleteAllBufferObjects() {}
void updateColorBuffer() {}
void updateVec3Buffer(unsigned, const Vector3f*, int) {}
void updateNormalBuffer() {}
void ensureVertexColors() {}
void allocateVertexColors() {}
void uploadColorBuffer() {}
void freeDrawArrays() {}
void requestViewRedraw() {}

// Loading a library that the program loads on the first call of one of its functions
// (platform/deferred/libraries.cpp) before that call. A process about to start a child
// that calls into such a library loads it first: the child then finds it loaded, instead
// of loading it again for itself and throwing it away when it ends.
#pragma once

extern "C" void kelmar_deferred_load(const void* function) __attribute__((weak));
// OpenCV's image-file module (platform/deferred/opencv.cpp); absent where it is linked at start.
extern "C" void kelmar_load_opencv_image_files() __attribute__((weak));

namespace platform {

// Loads now, in this thread, the library that holds `function`, and makes `function`
// ready to be called. Does nothing where the library is linked at start (the sanitizer
// build, the test programs, a library that is not loaded on first use).
template <class Function>
void loadDeferredLibraryOf(Function* function) {
  if (kelmar_deferred_load) kelmar_deferred_load(reinterpret_cast<const void*>(function));
}

// Loads OpenCV's image-file module now, before a child decodes a picture with it.
inline void loadOpenCvImageFiles() {
  if (kelmar_load_opencv_image_files) kelmar_load_opencv_image_files();
}

}  // namespace platform

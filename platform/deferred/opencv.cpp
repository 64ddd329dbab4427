// OpenCV's image-file and video modules, loaded when first used instead of at start. Those
// two modules bring about two hundred further libraries (codecs, media frameworks, raster
// formats), and loading and linking them made up about half of the program's start. The
// program calls only the functions below from them: each is defined here under the
// library's own symbol name and, on its first call, loads the module and passes the call
// on to the real function, with the same arguments and the same calling convention.
// Nothing else is linked against the two modules, so the program starts without them.
#include <opencv2/core.hpp>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace deferred_opencv {

namespace {

enum Module { kImageFiles, kVideo };

// The module's file, loaded once; a missing module ends the program with the reason (the
// same end as a library missing at start).
void* module(Module which) {
  void* handle = nullptr;
  if (which == kVideo) {
    static void* const video = dlopen(KELMAR_OPENCV_VIDEOIO, RTLD_NOW | RTLD_LOCAL);
    handle = video;
  } else {
    static void* const images = dlopen(KELMAR_OPENCV_IMGCODECS, RTLD_NOW | RTLD_LOCAL);
    handle = images;
  }
  if (!handle) {
    std::fprintf(stderr, "OpenCV module could not be loaded: %s\n", dlerror());
    std::abort();
  }
  return handle;
}

void* realFunction(Module which, const char* name) {
  void* function = dlsym(module(which), name);
  if (!function) {
    std::fprintf(stderr, "OpenCV function %s is missing: %s\n", name, dlerror());
    std::abort();
  }
  return function;
}

}  // namespace

// A function of a module under its symbol name; member functions take the object first.
#define KELMAR_DEFERRED(which, symbol, result, name, params, args)                       \
  result name params __asm__(symbol);                                                    \
  result name params {                                                                   \
    using Function = result(*) params;                                                   \
    static const Function real = reinterpret_cast<Function>(realFunction(which, symbol)); \
    return real args;                                                                    \
  }

using String = std::string;

// cv::imread, cv::imdecode, cv::imwrite, cv::imencode
KELMAR_DEFERRED(kImageFiles, "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi", cv::Mat,
                imread, (const String& file, int flags), (file, flags))
KELMAR_DEFERRED(kImageFiles, "_ZN2cv8imdecodeERKNS_11_InputArrayEi", cv::Mat, imdecode,
                (const cv::_InputArray& bytes, int flags), (bytes, flags))
KELMAR_DEFERRED(kImageFiles, "_ZN2cv8imdecodeERKNS_11_InputArrayEiPNS_3MatE", cv::Mat, imdecodeInto,
                (const cv::_InputArray& bytes, int flags, cv::Mat* into), (bytes, flags, into))
KELMAR_DEFERRED(kImageFiles,
                "_ZN2cv7imwriteERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERKSt6vector"
                "IiSaIiEE",
                bool, imwrite, (const String& file, const cv::_InputArray& image, const std::vector<int>& params),
                (file, image, params))
KELMAR_DEFERRED(kImageFiles,
                "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vector"
                "IhSaIhEERKSB_IiSaIiEE",
                bool, imencode,
                (const String& ext, const cv::_InputArray& image, std::vector<uchar>& bytes,
                 const std::vector<int>& params),
                (ext, image, bytes, params))

// cv::VideoCapture
KELMAR_DEFERRED(kVideo, "_ZN2cv12VideoCaptureC1Ev", void, captureConstruct, (void* self), (self))
KELMAR_DEFERRED(kVideo, "_ZN2cv12VideoCaptureC1ERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi", void,
                captureConstructFile, (void* self, const String& file, int api), (self, file, api))
KELMAR_DEFERRED(kVideo, "_ZN2cv12VideoCaptureD1Ev", void, captureDestroy, (void* self), (self))
KELMAR_DEFERRED(kVideo, "_ZN2cv12VideoCapture4openERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi", bool,
                captureOpenFile, (void* self, const String& file, int api), (self, file, api))
KELMAR_DEFERRED(kVideo, "_ZN2cv12VideoCapture4openEii", bool, captureOpenCamera, (void* self, int index, int api),
                (self, index, api))
KELMAR_DEFERRED(kVideo, "_ZNK2cv12VideoCapture8isOpenedEv", bool, captureIsOpened, (const void* self), (self))
KELMAR_DEFERRED(kVideo, "_ZN2cv12VideoCapture4readERKNS_12_OutputArrayE", bool, captureRead,
                (void* self, const cv::_OutputArray& image), (self, image))
KELMAR_DEFERRED(kVideo, "_ZNK2cv12VideoCapture3getEi", double, captureGet, (const void* self, int property),
                (self, property))
KELMAR_DEFERRED(kVideo, "_ZN2cv12VideoCapture3setEid", bool, captureSet, (void* self, int property, double value),
                (self, property, value))
KELMAR_DEFERRED(kVideo, "_ZN2cv12VideoCapture7releaseEv", void, captureRelease, (void* self), (self))

// cv::VideoWriter
KELMAR_DEFERRED(kVideo, "_ZN2cv11VideoWriterC1Ev", void, writerConstruct, (void* self), (self))
KELMAR_DEFERRED(kVideo, "_ZN2cv11VideoWriterC1ERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEidNS_5Size_IiEEb",
                void, writerConstructFile, (void* self, const String& file, int fourcc, double fps, cv::Size size,
                                            bool colour),
                (self, file, fourcc, fps, size, colour))
KELMAR_DEFERRED(kVideo, "_ZN2cv11VideoWriterD1Ev", void, writerDestroy, (void* self), (self))
KELMAR_DEFERRED(kVideo, "_ZN2cv11VideoWriter4openERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEidNS_5Size_IiEEb",
                bool, writerOpen, (void* self, const String& file, int fourcc, double fps, cv::Size size, bool colour),
                (self, file, fourcc, fps, size, colour))
KELMAR_DEFERRED(kVideo, "_ZNK2cv11VideoWriter8isOpenedEv", bool, writerIsOpened, (const void* self), (self))
KELMAR_DEFERRED(kVideo, "_ZN2cv11VideoWriter5writeERKNS_11_InputArrayE", void, writerWrite,
                (void* self, const cv::_InputArray& image), (self, image))
KELMAR_DEFERRED(kVideo, "_ZN2cv11VideoWriter7releaseEv", void, writerRelease, (void* self), (self))
KELMAR_DEFERRED(kVideo, "_ZN2cv11VideoWriter6fourccEcccc", int, writerFourcc, (char c1, char c2, char c3, char c4),
                (c1, c2, c3, c4))

}  // namespace deferred_opencv

extern "C" void kelmar_load_opencv_image_files() { deferred_opencv::module(deferred_opencv::kImageFiles); }

# Libraries from Debian that the subsystems use, one interface target each, so that a
# folder links only what it uses. Their heavy headers are included by few translation
# units.
find_package(VTK 9.1 REQUIRED COMPONENTS
  CommonCore CommonDataModel CommonExecutionModel CommonTransforms CommonMisc
  FiltersCore FiltersGeneral FiltersModeling FiltersHybrid FiltersSources FiltersPoints FiltersGeometry
  FiltersExtraction ImagingCore ImagingHybrid IOLegacy IOImage)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs videoio calib3d highgui video)
find_package(assimp REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
find_library(OPENCTM_LIB openctm REQUIRED)

add_library(kelmar_vtk INTERFACE)
target_link_libraries(kelmar_vtk INTERFACE ${VTK_LIBRARIES})

# OpenCV's image-file and video modules are loaded when first used (platform/deferred/
# opencv.cpp): with their two hundred dependencies they were half of the program's start.
# Its window module, which would bring them back, is not used.
# The sanitizer and fuzz builds link them directly: their checks of virtual calls need the
# modules' type information, which only the libraries themselves carry.
add_library(kelmar_opencv INTERFACE)
if(KELMAR_SANITIZE OR KELMAR_FUZZ)
  target_link_libraries(kelmar_opencv INTERFACE ${OpenCV_LIBS})
else()
  set(_kelmar_opencv_now ${OpenCV_LIBS})
  list(REMOVE_ITEM _kelmar_opencv_now opencv_imgcodecs opencv_videoio opencv_highgui)
  target_link_libraries(kelmar_opencv INTERFACE ${_kelmar_opencv_now} kelmar_opencv_deferred)
endif()
target_include_directories(kelmar_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})

add_library(kelmar_assimp INTERFACE)
target_link_libraries(kelmar_assimp INTERFACE assimp::assimp)

add_library(kelmar_tinyxml INTERFACE)
target_link_libraries(kelmar_tinyxml INTERFACE PkgConfig::TINYXML)

# Coin reads VRML97 scenes for the scene-graph import.
find_package(Coin REQUIRED)
add_library(kelmar_coin INTERFACE)
target_link_libraries(kelmar_coin INTERFACE Coin::Coin)

# zlib and libbz2 unpack compressed VRML and Inventor files for the nesting check (Coin
# unpacks them itself before it parses).
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
add_library(kelmar_zlib INTERFACE)
target_link_libraries(kelmar_zlib INTERFACE ZLIB::ZLIB BZip2::BZip2)

add_library(kelmar_openctm INTERFACE)
target_link_libraries(kelmar_openctm INTERFACE ${OPENCTM_LIB})

add_library(kelmar_pcl INTERFACE)
if(KELMAR_WITH_PCL)
  find_package(PCL 1.13 REQUIRED COMPONENTS common io kdtree search filters features surface registration)
  target_include_directories(kelmar_pcl SYSTEM INTERFACE ${PCL_INCLUDE_DIRS})
  target_link_libraries(kelmar_pcl INTERFACE ${PCL_LIBRARIES})
  target_compile_definitions(kelmar_pcl INTERFACE KELMAR_HAVE_PCL=1)
  # GCC 12 reports Eigen's unaligned SSE loads of 3-vectors, inlined from PCL's registration
  # headers, as out-of-bounds reads: not ours and not real.
  target_compile_options(kelmar_pcl INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds>)
  # Under AddressSanitizer Eigen stops trusting glibc's 16-byte malloc alignment (and would
  # free PCL's plain allocations through its own aligned header), and the sanitizer tells
  # the class operator new of PCL's C++14 libraries from C++17's global delete: keep both of
  # the libraries' choices in the sanitizer build (in the units it instruments).
  if(KELMAR_SANITIZE)
    target_compile_definitions(kelmar_pcl INTERFACE
      "$<${KELMAR_INSTRUMENTED}:EIGEN_MALLOC_ALREADY_ALIGNED=1;EIGEN_HAS_CXX17_OVERALIGN=0>")
  endif()
endif()

# Libraries from Debian that the subsystems use. Their heavy headers are included
# by few translation units; linking them is cheap.
find_package(VTK 9.1 REQUIRED COMPONENTS
  CommonCore CommonDataModel CommonExecutionModel CommonTransforms CommonMisc
  FiltersCore FiltersGeneral FiltersModeling FiltersHybrid FiltersSources FiltersPoints FiltersGeometry
  FiltersExtraction ImagingCore ImagingHybrid IOLegacy IOImage)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs videoio calib3d highgui video)
find_package(assimp REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
find_library(OPENCTM_LIB openctm REQUIRED)
find_library(LIB3DS_LIB 3ds REQUIRED)

add_library(kelmar_thirdparty INTERFACE)
target_link_libraries(kelmar_thirdparty INTERFACE ${VTK_LIBRARIES} ${OpenCV_LIBS} assimp::assimp
  PkgConfig::TINYXML ${OPENCTM_LIB} ${LIB3DS_LIB})
target_include_directories(kelmar_thirdparty SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})

if(KELMAR_WITH_PCL)
  find_package(PCL 1.13 REQUIRED COMPONENTS common io kdtree search filters features surface registration)
  target_include_directories(kelmar_thirdparty SYSTEM INTERFACE ${PCL_INCLUDE_DIRS})
  target_link_libraries(kelmar_thirdparty INTERFACE ${PCL_LIBRARIES})
  target_compile_definitions(kelmar_thirdparty INTERFACE KELMAR_HAVE_PCL=1)
endif()

foreach(lib kelmar_core kelmar_view kelmar_formats kelmar_editing kelmar_cnc kelmar_scanning kelmar_reconstruction)
  target_link_libraries(${lib} PUBLIC kelmar_thirdparty)
endforeach()

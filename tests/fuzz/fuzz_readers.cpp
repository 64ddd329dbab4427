// What each fuzz target does with its input: the reader entries it calls and the checks
// of what an accepted file gives. The regression test runs the same on saved findings.
#include "tests/fuzz/fuzz_readers.h"
#include "tests/fuzz/fuzz_input.h"

#include "formats/collada.h"
#include "formats/ctm.h"
#include "formats/fcs.h"
#include "formats/lwo.h"
#include "formats/obj.h"
#include "formats/off.h"
#include "formats/ply.h"
#include "formats/point_files.h"
#include "formats/scene_graph.h"
#include "formats/stl.h"
#include "formats/three_ds.h"
#include "formats/vrml.h"
#include "reconstruction/dicom_check.h"
#include "reconstruction/legacy_vtk_check.h"

#include <vtkDICOMImageReader.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fuzzing {
namespace {

// COLLADA: the objects and the point reading.
void collada(const std::uint8_t* data, std::size_t size) {
  const char* path = inputFile(data, size, ".dae");
  std::vector<StagedObject> objects;
  if (readColladaObjects(path, objects).ok) expectInstallable("COLLADA", objects);
  std::vector<Vector3f> points;
  int geometries = 0;
  if (readColladaPoints(path, points, &geometries).ok) expectFinite("COLLADA points", points.data(), points.size());
}

// OpenCTM: our header and chunk check, then the library on what the check lets through
// (the memory limit of the run makes an allocation without end a finding).
void ctm(const std::uint8_t* data, std::size_t size) {
  const char* path = inputFile(data, size, ".ctm");
  StagedMesh mesh;
  std::string error;
  if (readCtmFile(path, mesh, error)) expectInstallable("CTM", mesh);
}

// FCS: the header and the read.
void fcs(const std::uint8_t* data, std::size_t size) {
  const char* path = inputFile(data, size, ".fcs");
  int vertices = 0, faces = 0;
  readFcsHeader(path, vertices, faces);
  StagedMesh mesh;
  std::string error;
  if (readFcsFile(path, mesh, error)) expectInstallable("FCS", mesh);
}

// LightWave LWO2.
void lwo(const std::uint8_t* data, std::size_t size) {
  const char* path = inputFile(data, size, ".lwo");
  StagedMesh mesh;
  if (readLwoFile(path, mesh).ok) expectInstallable("LWO", mesh);
}

// OBJ: the model reader and the tool-model reader (count, then read into arrays of the
// counted sizes, which it must never write past).
void obj(const std::uint8_t* data, std::size_t size) {
  const char* path = inputFile(data, size, ".obj");
  StagedMesh mesh;
  std::string error;
  if (readObjFile(path, mesh, error) == kObjLoaded) expectInstallable("OBJ", mesh);
  if (auto counts = countObjWithNormals(path)) {
    if (counts->vertexCount >= 0 && counts->faceCount >= 0 && counts->vertexCount <= (1 << 16) &&
        counts->faceCount <= (1 << 16)) {
      std::vector<Vector3f> vertices(counts->vertexCount), normals(counts->vertexCount);
      std::vector<int> triangles(3 * static_cast<std::size_t>(counts->faceCount));
      if (readObjWithNormals(vertices.data(), normals.data(), path, *counts, triangles.data()).ok) {
        expectFinite("OBJ tool", vertices.data(), vertices.size());
        for (int index : triangles)
          if (index < 0 || index >= counts->vertexCount) broken("OBJ tool", "accepted a corner outside the points");
      }
    }
  }
}

// OFF and COFF: the count probe, the colour probe and the read.
void off(const std::uint8_t* data, std::size_t size) {
  const char* path = inputFile(data, size, ".off");
  readOffCounts(path);
  isColorOff(path);
  StagedMesh mesh;
  std::string reason;
  if (readOffFile(path, mesh, &reason) == kOffOk) expectInstallable("OFF", mesh);
}

// PLY: the header probe, the element count and the staged read; a read into the caller's
// arrays sized by the count must fit them.
void ply(const std::uint8_t* data, std::size_t size) {
  const char* path = inputFile(data, size, ".ply");
  int vertices = 0, faces = 0, colors = 0;
  probePlyHeader(path, &vertices, &faces, &colors);
  int triangles = 0;
  vertices = 0;
  colors = 0;
  if (countPlyElements(path, &vertices, &triangles, &colors) && vertices > 0 && triangles > 0 &&
      vertices <= (1 << 16) && triangles <= (1 << 16)) {
    std::vector<Vector3f> v(vertices);
    std::vector<ColorRGBA> c(vertices);
    std::vector<int> t(3 * static_cast<std::size_t>(triangles));
    readPlyMesh(path, v.data(), c.data(), colors, t.data(), vertices, triangles);
  }
  StagedMesh mesh;
  std::string error;
  if (readPlyStaged(path, &mesh, &error)) expectInstallable("PLY", mesh);
}

// Point files: the first byte picks the form (XYZ, ASC, pcloud, PTS), the rest is the file.
void pointFiles(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  static const PointFileKind kinds[] = {PointFileKind::Xyz, PointFileKind::Asc, PointFileKind::Pcloud,
                                        PointFileKind::Pts};
  static const char* const extensions[] = {".xyz", ".asc", ".pcloud", ".pts"};
  const int form = data[0] % 4;
  const char* path = inputFile(data + 1, size - 1, extensions[form]);
  StagedMesh mesh;
  std::string error, note;
  if (readPointFile(path, kinds[form], mesh, error, &note)) {
    if (mesh.vertices.empty()) broken("point file", "accepted a file without points");
    expectInstallable("point file", mesh);
  }
}

// STL, ASCII and binary.
void stl(const std::uint8_t* data, std::size_t size) {
  const char* path = inputFile(data, size, ".stl");
  isBinaryStl(path);
  StagedMesh mesh;
  std::string error, note;
  if (readStlFile(path, mesh, error, &note)) expectInstallable("STL", mesh);
}

// 3DS: the chunk reader with the material colours.
void threeDs(const std::uint8_t* data, std::size_t size) {
  const char* path = inputFile(data, size, ".3ds");
  std::vector<StagedObject> objects;
  if (read3dsObjects(path, objects, true).ok) expectInstallable("3DS", objects);
}

// VRML 1.0, Inventor and VRML 2.0 through our reader: the first byte picks the dialect.
void vrml(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  static const VrmlDialect dialects[] = {VrmlDialect::Vrml1, VrmlDialect::Inventor, VrmlDialect::Vrml2};
  static const char* const extensions[] = {".wrl", ".iv", ".wrl"};
  const int which = data[0] % 3;
  const char* path = inputFile(data + 1, size - 1, extensions[which]);
  vrmlHeaderMatches(path, dialects[which]);
  std::vector<StagedObject> objects;
  if (readVrmlObjects(path, dialects[which], objects).ok) expectInstallable("VRML", objects);
}

// VTK's readers report damage as they go; the fuzzer's log needs none of it.
void quietVtk() {
  static const bool quiet = [] {
    vtkObject::GlobalWarningDisplayOff();
    return true;
  }();
  (void)quiet;
}

// DICOM: the check of one file, then VTK's reader on a folder holding just that file when
// the check lets it through.
void dicom(const std::uint8_t* data, std::size_t size) {
  quietVtk();
  const DicomFileCheck check = checkDicomBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!check.isDicom || !check.problem.empty()) return;
  static const std::filesystem::path folder = [] {
    std::filesystem::path f = std::filesystem::path(privateFolder()) / "dicom";
    if (::mkdir(f.c_str(), 0700) != 0 && errno != EEXIST) broken("DICOM", "cannot make " + f.string());
    return f;
  }();
  const std::string path = (folder / "slice.dcm").string();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return broken("DICOM", "cannot write " + path);
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
  vtkNew<vtkDICOMImageReader> reader;
  reader->SetDirectoryName(folder.string().c_str());
  reader->Update();
}

// Legacy VTK poly data: the check, then VTK's reader on what the check lets through.
void legacyVtk(const std::uint8_t* data, std::size_t size) {
  quietVtk();
  const char* path = inputFile(data, size, ".vtk");
  if (!legacyVtkProblem(std::string_view(reinterpret_cast<const char*>(data), size)).empty()) return;
  vtkNew<vtkPolyDataReader> reader;
  reader->SetFileName(path);
  reader->Update();
}

// X3D (XML encoding): the scene walk and the shapes turned into objects.
void x3d(const std::uint8_t* data, std::size_t size) {
  const char* path = inputFile(data, size, ".x3d");
  std::vector<StagedObject> objects;
  if (readSceneGraphObjects(path, objects).ok) expectInstallable("X3D", objects);
}

}  // namespace

const std::vector<FuzzReader>& fuzzReaders() {
  static const std::vector<FuzzReader> readers = {
      {"collada", collada},
      {"ctm", ctm},
      {"dicom", dicom},
      {"fcs", fcs},
      {"lwo", lwo},
      {"obj", obj},
      {"off", off},
      {"ply", ply},
      {"point_files", pointFiles},
      {"stl", stl},
      {"three_ds", threeDs},
      {"legacy_vtk", legacyVtk},
      {"vrml", vrml},
      {"x3d", x3d},
  };
  return readers;
}

}  // namespace fuzzing

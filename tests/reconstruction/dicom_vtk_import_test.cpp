// Opening DICOM series and legacy VTK files: the series made here slice by slice (explicit
// little-endian DICOM written byte by byte), the surface compared with VTK's own contour
// filter on the same volume, the threshold answers, and hostile files that must leave the
// model as it was.
#include "reconstruction/dicom_vtk_import.h"
#include "reconstruction/dicom_check.h"

#include "core/alloc_errors.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "formats/import_commands.h"
#include "core/isolated_run.h"
#include "formats/read_failure.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_support.h"

#include <vtkContourFilter.h>
#include <vtkDataObject.h>
#include <vtkDICOMImageReader.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkSmartPointer.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

using platform::testing::messages;

namespace {

// ---- A tiny DICOM writer (explicit VR little endian, 16-bit unsigned monochrome) ----

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void element(std::string& out, unsigned group, unsigned elem, const char* vr, std::string value) {
  const std::string kind(vr);
  if (value.size() % 2) value += (kind == "UI" || kind == "OB") ? '\0' : ' ';
  put16(out, group);
  put16(out, elem);
  out += kind;
  if (kind == "OB" || kind == "OW") {
    put16(out, 0);
    put32(out, static_cast<std::uint32_t>(value.size()));
  } else {
    put16(out, static_cast<unsigned>(value.size()));
  }
  out += value;
}
std::string us(unsigned v) {
  std::string s;
  put16(s, v);
  return s;
}

struct Slice {
  int rows, columns;
  std::vector<std::uint16_t> pixels;  // rows x columns
};

std::string dicomSlice(const Slice& slice, int number, double z) {
  std::string meta;
  element(meta, 0x0002, 0x0001, "OB", std::string("\0\1", 2));
  element(meta, 0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.2");
  element(meta, 0x0002, 0x0003, "UI", "1.2.3.4.5.6." + std::to_string(number));
  element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
  std::string file(128, '\0');
  file += "DICM";
  std::string length;
  put32(length, static_cast<std::uint32_t>(meta.size()));
  element(file, 0x0002, 0x0000, "UL", length);
  file += meta;
  element(file, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
  element(file, 0x0008, 0x0018, "UI", "1.2.3.4.5.6." + std::to_string(number));
  element(file, 0x0008, 0x0060, "CS", "CT");
  element(file, 0x0018, 0x0050, "DS", "1");
  element(file, 0x0020, 0x000D, "UI", "1.2.3.4.5");
  element(file, 0x0020, 0x000E, "UI", "1.2.3.4.5.1");
  element(file, 0x0020, 0x0013, "IS", std::to_string(number));
  element(file, 0x0020, 0x0032, "DS", "0\\0\\" + std::to_string(z));
  element(file, 0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
  element(file, 0x0028, 0x0002, "US", us(1));
  element(file, 0x0028, 0x0004, "CS", "MONOCHROME2");
  element(file, 0x0028, 0x0010, "US", us(slice.rows));
  element(file, 0x0028, 0x0011, "US", us(slice.columns));
  element(file, 0x0028, 0x0030, "DS", "1\\1");
  element(file, 0x0028, 0x0100, "US", us(16));
  element(file, 0x0028, 0x0101, "US", us(16));
  element(file, 0x0028, 0x0102, "US", us(15));
  element(file, 0x0028, 0x0103, "US", us(0));
  std::string pixels;
  for (std::uint16_t p : slice.pixels) put16(pixels, p);
  element(file, 0x7FE0, 0x0010, "OW", pixels);
  return file;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

constexpr int kSize = 12;
constexpr int kSlices = 10;

// Voxel value of the test volume: a 5 x 5 x 5 block of 1000 (the larger piece) and a
// single voxel of 1000 far from it (the smaller piece); 0 elsewhere.
std::uint16_t voxel(int x, int y, int z) {
  const bool block = x >= 2 && x <= 6 && y >= 2 && y <= 6 && z >= 2 && z <= 6;
  const bool speck = x == 10 && y == 10 && z == 8;
  return block || speck ? 1000 : 0;
}

// Writes the series into a fresh folder; returns the path of its middle slice.
std::string writeSeries(const std::string& folder) {
  std::string middle;
  for (int z = 0; z < kSlices; ++z) {
    Slice s{kSize, kSize, {}};
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) s.pixels.push_back(voxel(x, y, z));
    const std::string path = folder + "/slice" + std::to_string(z) + ".dcm";
    writeFile(path, dicomSlice(s, z + 1, z));
    if (z == kSlices / 2) middle = path;
  }
  return middle;
}

class DicomVtkImportTest : public testsupport::ModelTest {
 protected:
  // A small coloured model that a failed import must leave in place.
  void setKeptModel() {
    testsupport::setUnitCubeModel();
    gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
    for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(1, 0, 0, 1);
    takeModelChanges();
  }
  void expectKeptModel() {
    EXPECT_EQ(gVertexCount, 8);
    EXPECT_EQ(gTriangleCount, 12);
    EXPECT_NE(gVertexColors, nullptr);
  }
};

void modelBounds(float lo[3], float hi[3]) {
  for (int k = 0; k < 3; ++k) lo[k] = 1e30f, hi[k] = -1e30f;
  for (int i = 0; i < gVertexCount; ++i) {
    const float v[3] = {gVertices[i].x, gVertices[i].y, gVertices[i].z};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
  }
}

TEST_F(DicomVtkImportTest, ThresholdAnswers) {
  struct Case {
    const char* text;
    float threshold;
    bool refusedWithMessage;
  } cases[] = {
      {"-5", 128.0f, true},        // a sign is refused: 128 after the message
      {"20000", 128.0f, false},    // a number outside the range: 128 without a word
      {"10000.5", 10000.5f, false},
      {"0", 0.0f, false},
      {"300", 300.0f, false},
      {"12abc", 128.0f, true},     // not one number
      {"", 128.0f, true},          // nothing typed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::testing::clearRecords();
    EXPECT_FLOAT_EQ(dicomThresholdFromText(c.text), c.threshold);
    EXPECT_EQ(messages().size(), c.refusedWithMessage ? 1u : 0u);
  }
  platform::testing::clearRecords();
  platform::testing::script().textAnswers = {std::nullopt, std::string("250")};
  EXPECT_FALSE(askDicomThreshold().has_value());
  EXPECT_FLOAT_EQ(askDicomThreshold().value(), 250.0f);
  ASSERT_EQ(platform::testing::questions().size(), 2u);
  EXPECT_EQ(platform::testing::questions()[0], kDicomThresholdQuestion);
}

TEST_F(DicomVtkImportTest, SeriesBecomesTheLargestPieceOfTheIsoSurface) {
  const std::string folder = testsupport::tempDir();
  const std::string middle = writeSeries(folder);
  setKeptModel();

  ASSERT_TRUE(importDicomAsMesh(middle.c_str(), 500.0f)) << messages().size();
  EXPECT_TRUE(messages().empty());

  // VTK's own contour filter on the same volume, then its largest piece.
  auto reader = vtkSmartPointer<vtkDICOMImageReader>::New();
  reader->SetDirectoryName(folder.c_str());
  auto contour = vtkSmartPointer<vtkContourFilter>::New();
  contour->SetInputConnection(reader->GetOutputPort());
  contour->SetValue(0, 500.0);
  auto largest = vtkSmartPointer<vtkPolyDataConnectivityFilter>::New();
  largest->SetInputConnection(contour->GetOutputPort());
  largest->SetExtractionModeToLargestRegion();
  largest->Update();
  ASSERT_GT(largest->GetOutput()->GetNumberOfPolys(), 0);
  EXPECT_EQ(gTriangleCount, largest->GetOutput()->GetNumberOfPolys());

  // Only the block: a closed box about 5 voxels across in each direction (every slice of
  // the folder was read, not only the chosen one), centred at the origin; the speck is gone.
  float lo[3], hi[3];
  modelBounds(lo, hi);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(hi[k] - lo[k], 5.0f, 0.6f) << "axis " << k;
    EXPECT_NEAR(hi[k] + lo[k], 0.0f, 0.6f) << "axis " << k;
  }
  EXPECT_EQ(gVertexColors, nullptr);  // the old model's colours went
  EXPECT_TRUE(takeModelChanges() & kSceneReplaced);
  // VTK's global release-data switch is back off: the later pipelines keep their outputs.
  EXPECT_FALSE(vtkDataObject::GetGlobalReleaseDataFlag());
}

// Unrelated files beside the series (a video that happens to hold the pixel data tag's
// bytes, an archive) are passed over: the series loads as it does alone.
TEST_F(DicomVtkImportTest, StrayFilesInTheFolderLeaveTheSeriesAsItIs) {
  const std::string alone = writeSeries(testsupport::tempDir());
  setKeptModel();
  ASSERT_TRUE(importDicomAsMesh(alone.c_str(), 500.0f));
  const int triangles = gTriangleCount;

  const std::string folder = testsupport::tempDir();
  const std::string middle = writeSeries(folder);
  std::string video(4096, '\x11');
  video.replace(1000, 12, std::string("\xe0\x7f\x10\x00OW\0\0\xff\xff\xff\x7f", 12));
  writeFile(folder + "/clip.mp4", video);
  writeFile(folder + "/notes.zip", std::string("PK\x03\x04", 4) + std::string(300, '\0'));
  setKeptModel();
  const ReadResult r = importDicomAsMesh(middle.c_str(), 500.0f);
  ASSERT_TRUE(r) << r.message;
  EXPECT_EQ(gTriangleCount, triangles);
}

// The reader opens every name of the series' folder: a pipe there (which would hold the
// reader until its time ran out) refuses the series at once, and the model stays.
TEST_F(DicomVtkImportTest, APipeInTheSeriesFolderRefusesTheSeries) {
  const std::string folder = testsupport::tempDir();
  const std::string middle = writeSeries(folder);
  ASSERT_EQ(::mkfifo((folder + "/slice99.dcm").c_str(), 0600), 0);
  setKeptModel();
  const ReadResult r = importDicomAsMesh(middle.c_str(), 500.0f);
  EXPECT_FALSE(r);
  EXPECT_EQ(firstLineOf(r.message), kDicomUnreadableText) << r.message;
  EXPECT_NE(r.message.find(folder + "/slice99.dcm is a pipe, not a file"), std::string::npos) << r.message;
  expectKeptModel();
}

// A scanner's series passes the checks and becomes a surface.
TEST_F(DicomVtkImportTest, ScannedSeriesOpens) {
  KELMAR_REQUIRE_SHARED_TESTDATA();
  const std::filesystem::path series = testsupport::sharedDataPath("dicom/bbmri_series");
  if (!std::filesystem::is_directory(series)) GTEST_SKIP() << series << " is absent from the shared test data";
  std::string first;
  for (const auto& entry : std::filesystem::directory_iterator(series)) {
    const DicomFileCheck check = checkDicomFile(entry.path().string());
    EXPECT_TRUE(check.isDicom) << entry.path();
    EXPECT_EQ(check.problem, "") << entry.path();
    if (first.empty()) first = entry.path().string();
  }
  setKeptModel();
  const ReadResult r = importDicomAsMesh(first.c_str(), 300.0f);
  ASSERT_TRUE(r) << r.message;
  EXPECT_GT(gTriangleCount, 100);
}

TEST_F(DicomVtkImportTest, ThresholdAboveEveryVoxelKeepsTheModel) {
  const std::string middle = writeSeries(testsupport::tempDir());
  setKeptModel();
  const ReadResult r = importDicomAsMesh(middle.c_str(), 5000.0f);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.message.rfind(kDicomNoSurfaceText, 0), 0u) << r.message;
  expectKeptModel();
}

TEST_F(DicomVtkImportTest, HostileDicomFilesAreRefused) {
  Slice tiny{4, 4, std::vector<std::uint16_t>(16, 1000)};
  const std::string whole = dicomSlice(tiny, 1, 0);
  Slice huge{4, 4, std::vector<std::uint16_t>(16, 1000)};
  std::string announcesHuge = dicomSlice(huge, 1, 0);
  // Rows and columns of 65535 with 16 pixels of data behind them.
  const std::string rowsTag = std::string("\x28\x00\x10\x00US\x02\x00", 8);
  const std::string colsTag = std::string("\x28\x00\x11\x00US\x02\x00", 8);
  announcesHuge.replace(announcesHuge.find(rowsTag) + 8, 2, "\xff\xff");
  announcesHuge.replace(announcesHuge.find(colsTag) + 8, 2, "\xff\xff");
  // Rows and columns of 64 over the 32 pixel bytes of a 4 x 4 slice: the element itself
  // lies inside the file, the image it should hold does not.
  std::string shortPixels = whole;
  shortPixels.replace(shortPixels.find(rowsTag) + 8, 2, std::string("\x40\x00", 2));
  shortPixels.replace(shortPixels.find(colsTag) + 8, 2, std::string("\x40\x00", 2));
  // Pixel data of undefined length (encapsulated frames).
  std::string compressed = whole;
  const std::string pixelTag = std::string("\xe0\x7f\x10\x00OW\0\0", 8);
  compressed.replace(compressed.find(pixelTag) + 8, 4, std::string("\xff\xff\xff\xff", 4));
  // Values of a width the reader does not fill the image for (the pixel data is long enough).
  const std::string bitsTag = std::string("\x28\x00\x00\x01US\x02\x00", 8);
  auto withBits = [&](unsigned bits) {
    std::string bytes = whole;
    bytes.replace(bytes.find(bitsTag) + 8, 2, us(bits));
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not a DICOM file", "hello, this is text\n"},
      {"empty", ""},
      {"cut inside the header", whole.substr(0, 200)},
      {"cut inside the pixels", whole.substr(0, whole.size() - 20)},
      {"announces far more pixels than it holds", announcesHuge},
      {"pixel data shorter than rows x columns x bytes", shortPixels},
      {"compressed pixel data", compressed},
      {"1 bit a value", withBits(1)},
      {"4 bits a value", withBits(4)},
      {"12 bits a value", withBits(12)},
      {"15 bits a value", withBits(15)},
      {"32 bits a value", withBits(32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = testsupport::tempDir();
    const std::string path = folder + "/bad.dcm";
    writeFile(path, c.bytes);
    setKeptModel();
    const ReadResult r = importDicomAsMesh(path.c_str(), 500.0f);
    EXPECT_FALSE(r);
    // A file that cannot be read is not said to be a matter of the threshold.
    EXPECT_EQ(r.message.rfind(std::string(kDicomUnreadableText) + "\n", 0), 0u) << r.message;
    EXPECT_EQ(r.message.find("threshold"), std::string::npos) << r.message;
    expectKeptModel();
  }
}

// Files whose Bits Allocated the reader does not fill the image for gave another point cloud
// on every load: each is refused, naming the element, on every load alike.
TEST_F(DicomVtkImportTest, EveryLoadOfAFileEndsAlike) {
  const std::filesystem::path regressions =
      std::filesystem::path(KELMAR_SOURCE_DIR) / "tests" / "fuzz" / "regressions" / "dicom";
  const struct {
    const char* file;
    const char* said;
  } cases[] = {
      {"bits_allocated_1.dcm", "has a Bits Allocated element (0028,0100) of 1,"},
      {"bits_allocated_varies.dcm", "has a Bits Allocated element (0028,0100) of 1,"},
      {"bits_allocated_of_undefined_length.dcm", "has an empty Bits Allocated element"},
      {"second_transfer_syntax_empty.dcm", "has an empty Transfer Syntax UID element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string folder = testsupport::tempDir();
    const std::string path = folder + "/" + c.file;
    std::filesystem::copy_file(regressions / c.file, path);
    std::string first;
    for (int load = 0; load < 3; ++load) {
      setKeptModel();
      const ReadResult r = importDicomAsMesh(path.c_str(), 128.0f);
      EXPECT_FALSE(r);
      EXPECT_NE(r.message.find(c.said), std::string::npos) << r.message;
      if (load == 0) first = r.message;
      EXPECT_EQ(r.message, first);
      expectKeptModel();
    }
  }
}

// File > Import of a file the checks refuse: the refusal comes first, one "Error" box, and
// the threshold question is not asked; a readable series is asked once.
TEST_F(DicomVtkImportTest, AFileTheChecksRefuseIsRefusedBeforeTheThresholdQuestion) {
  const std::filesystem::path regressions =
      std::filesystem::path(KELMAR_SOURCE_DIR) / "tests" / "fuzz" / "regressions" / "dicom";
  for (const char* file :
       {"bits_allocated_1.dcm", "bits_allocated_varies.dcm", "bits_allocated_of_undefined_length.dcm",
        "second_transfer_syntax_empty.dcm", "pixel_data_shorter_than_image.dcm", "empty_rows_element.dcm"}) {
    SCOPED_TRACE(file);
    const std::string folder = testsupport::tempDir();
    const std::string path = folder + "/" + file;
    std::filesystem::copy_file(regressions / file, path);
    setKeptModel();
    platform::testing::clearRecords();
    platform::testing::script().textAnswers = {std::string("128")};
    EXPECT_EQ(loadMeshFile(path.c_str(), true), 0);
    EXPECT_TRUE(platform::testing::questions().empty()) << platform::testing::questions()[0];
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Error");
    EXPECT_EQ(messages()[0].text.rfind(std::string(kDicomUnreadableText) + "\n", 0), 0u) << messages()[0].text;
    expectKeptModel();
  }
  const std::string middle = writeSeries(testsupport::tempDir());
  platform::testing::clearRecords();
  platform::testing::script().textAnswers = {std::string("500")};
  EXPECT_EQ(loadMeshFile(middle.c_str(), true), 1);
  ASSERT_EQ(platform::testing::questions().size(), 1u);
  EXPECT_EQ(platform::testing::questions()[0], kDicomThresholdQuestion);
}

const char* const kColouredQuad =
    "# vtk DataFile Version 3.0\nquad\nASCII\nDATASET POLYDATA\n"
    "POINTS 4 float\n0 0 0\n2 0 0\n2 2 0\n0 2 0\n"
    "POLYGONS 2 8\n3 0 1 2\n3 0 2 3\n"
    "POINT_DATA 4\nSCALARS Colors float 3\nLOOKUP_TABLE default\n"
    "1 0 0\n1 0 0\n0 0 1\n0 0 1\n";

TEST_F(DicomVtkImportTest, LegacyVtkFilesBecomeTheModel) {
  setKeptModel();
  const std::string quad = testsupport::writeTestFile("quad.vtk", kColouredQuad);
  ASSERT_TRUE(importVtkFile(quad.c_str()));
  EXPECT_EQ(gVertexCount, 4);
  EXPECT_EQ(gTriangleCount, 2);
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_FLOAT_EQ(gVertexColors[0].r, 1.0f);
  EXPECT_FLOAT_EQ(gVertexColors[2].b, 1.0f);
  float lo[3], hi[3];
  modelBounds(lo, hi);
  EXPECT_FLOAT_EQ(lo[0], -1.0f);  // centred at the barycentre
  EXPECT_FLOAT_EQ(hi[1], 1.0f);

  // Points only: a point model without triangles.
  const std::string points = testsupport::writeTestFile(
      "points.vtk", "# vtk DataFile Version 3.0\npts\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n");
  ASSERT_TRUE(importVtkFile(points.c_str()));
  EXPECT_FALSE(vtkDataObject::GetGlobalReleaseDataFlag());
  EXPECT_EQ(gVertexCount, 3);
  EXPECT_EQ(gTriangleCount, 0);
  EXPECT_EQ(gVertexColors, nullptr);
}

// A coordinate too small for a float reads as the nearest float, as in every other text
// reader; one beyond a float or not finite is refused, saying so, with its line.
TEST_F(DicomVtkImportTest, LegacyVtkNumbersAtTheEdgeOfFloat) {
  setKeptModel();
  const std::string tiny = testsupport::dataPath("numbers/below-float-normal.vtk");
  ASSERT_TRUE(importVtkFile(tiny.c_str()));
  EXPECT_EQ(gVertexCount, 3);
  EXPECT_EQ(gTriangleCount, 1);
  const std::string head = "# vtk DataFile Version 3.0\nt\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 ";
  for (const char* n : {"1e-38", "1e-46", "1e-50"}) {
    SCOPED_TRACE(n);
    const std::string path = testsupport::writeTestFile("tiny.vtk", head + n + "\nPOLYGONS 1 4\n3 0 1 2\n");
    ASSERT_TRUE(importVtkFile(path.c_str()));
    // The model is centred: the points' spread in z is the number as a float.
    const float want = std::strtof(n, nullptr);
    float lo[3], hi[3];
    modelBounds(lo, hi);
    EXPECT_NEAR(hi[2] - lo[2], want, want * 1e-5f + 1e-44f);
  }
  const struct {
    const char* n;
    const char* said;
  } refused[] = {
      {"3.5e38", "Line 6: the number 3.5e38 is beyond the range of a float."},
      {"-1e40", "Line 6: the number -1e40 is beyond the range of a float."},
      {"nan", "Line 6 holds a coordinate that is not a finite number (nan or inf)."},
      {"inf", "Line 6 holds a coordinate that is not a finite number (nan or inf)."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.n);
    setKeptModel();
    const std::string path = testsupport::writeTestFile("edge.vtk", head + c.n + "\nPOLYGONS 1 4\n3 0 1 2\n");
    const ReadResult r = importVtkFile(path.c_str());
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, std::string(kVtkUnreadableText) + "\n" + c.said);
    expectKeptModel();
  }
}

TEST_F(DicomVtkImportTest, HostileVtkFilesKeepTheModel) {
  const std::string quad(kColouredQuad);
  const std::string kTriangle =
      "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n";
  const std::string binaryHeader = "# vtk DataFile Version 3.0\nx\nBINARY\nDATASET POLYDATA\n";
  // Big-endian points, then one polygon that announces 7 indices in a list of 4 values.
  std::string binaryShortPolygon = binaryHeader + "POINTS 3 float\n";
  for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int k = 3; k >= 0; --k) binaryShortPolygon += static_cast<char>((bits >> (8 * k)) & 0xff);
  }
  binaryShortPolygon += "\nPOLYGONS 1 4\n";
  for (std::uint32_t v : {7u, 0u, 1u, 2u})
    for (int k = 3; k >= 0; --k) binaryShortPolygon += static_cast<char>((v >> (8 * k)) & 0xff);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a VTK file", "solid cube\nendsolid\n"},
      {"cut inside the points", quad.substr(0, quad.find("2 2 0"))},
      {"absurd point count", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 2000000000 float\n0 0 0\n"},
      {"negative point count", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS -4 float\n0 0 0\n"},
      {"absurd polygon size", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n"
                              "POLYGONS 1 900000000000\n3 0 1 2\n"},
      {"letters for numbers", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 zero 1 0\n"},
      {"cut after the POLYGONS line", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOLYGONS 6 3\n"},
      {"polygon with fewer indices than it announces", kTriangle + "POLYGONS 1 4\n9 0 1 2\n"},
      {"second polygon runs past the list", kTriangle + "POLYGONS 2 8\n3 0 1 2\n4 0 1 2\n"},
      {"list larger than its cells use", kTriangle + "POLYGONS 1 6\n3 0 1 2 0 1\n"},
      {"negative index count", kTriangle + "LINES 1 3\n-2 0 1\n"},
      {"binary polygon with fewer indices", binaryShortPolygon},
      {"binary points cut short", binaryHeader + "POINTS 3 float\n" + std::string(20, '\0')},
      {"offsets past the connectivity", "# vtk DataFile Version 5.1\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n"
                                        "0 0 0 1 0 0 0 1 0\nPOLYGONS 2 3\nOFFSETS vtktypeint64\n0 9\n"
                                        "CONNECTIVITY vtktypeint64\n0 1 2\n"},
      {"point colours for more points than there are", kTriangle + "POLYGONS 1 4\n3 0 1 2\nPOINT_DATA 5\n"
                                                       "SCALARS Colors float 3\nLOOKUP_TABLE default\n"
                                                       "1 0 0 1 0 0 1 0 0 1 0 0 1 0 0\n"},
      {"point colours cut short", kTriangle + "POLYGONS 1 4\n3 0 1 2\nPOINT_DATA 3\n"
                                  "SCALARS Colors float 3\nLOOKUP_TABLE default\n1 0 0\n"},
      {"another data set", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 3 float\n"
                           "0 0 0 1 0 0 0 1 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setKeptModel();
    const std::string path = testsupport::writeTestFile(std::string("bad") + std::to_string(&c - cases) + ".vtk", c.bytes);
    const ReadResult r = importVtkFile(path.c_str());
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message.rfind(kVtkUnreadableText, 0), 0u) << r.message;
    expectKeptModel();
  }

  // Polygons naming points that do not exist are left out; the rest loads.
  const std::string outOfRange = testsupport::writeTestFile(
      "range.vtk", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n"
                   "POLYGONS 2 8\n3 0 1 2\n3 0 1 7\n");
  const ReadResult r = importVtkFile(outOfRange.c_str());
  if (r) {
    EXPECT_EQ(gVertexCount, 3);
    EXPECT_EQ(gTriangleCount, 1);
  } else {
    EXPECT_EQ(r.message.rfind(kVtkUnreadableText, 0), 0u) << r.message;
  }
}

// VTK's readers run in the import child: when a reader crashes on a file the checks let
// through, or grows past the child's memory limit, the import is refused and the model
// stays; a reader stopped at the memory limit gets the memory box.
void growWithoutEnd() {
  std::vector<std::unique_ptr<char[]>> held;
  for (;;) {
    held.emplace_back(new char[16u << 20]);
    std::memset(held.back().get(), 1, 16u << 20);  // touched, so the pages are real
  }
}

TEST_F(DicomVtkImportTest, AReaderCrashCostsOnlyTheImport) {
  const std::string middle = writeSeries(testsupport::tempDir());
  const std::string quad = testsupport::writeTestFile("crash.vtk", kColouredQuad);
  const testsupport::ScopedVariable childLimit(kImportMemoryVariable, std::string("200"));
  const struct {
    const char* name;
    void (*hook)();
    const char* box;
    const char* words;
  } cases[] = {
      {"crashes", [] { std::raise(SIGSEGV); }, kVtkUnreadableText, "stopped on this file"},
      {"grows past its memory", growWithoutEnd, kAllocErrorText, "memory limit of 200 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setIsolatedChildHookForTest(c.hook);
    setKeptModel();
    const ReadResult vtk = importVtkFile(quad.c_str());
    EXPECT_FALSE(vtk);
    EXPECT_EQ(firstLineOf(vtk.message), c.box) << vtk.message;
    EXPECT_NE(vtk.message.find(c.words), std::string::npos) << vtk.message;
    expectKeptModel();
    const ReadResult dicom = importDicomAsMesh(middle.c_str(), 500.0f);
    EXPECT_FALSE(dicom);
    EXPECT_EQ(firstLineOf(dicom.message), c.box) << dicom.message;
    EXPECT_NE(dicom.message.find(c.words), std::string::npos) << dicom.message;
    expectKeptModel();
  }
  setIsolatedChildHookForTest(nullptr);
  EXPECT_TRUE(importVtkFile(quad.c_str()));
}

// Through the open command: the file types reach these readers, a refusal is one "Error"
// box, and a cancelled threshold question opens nothing and says nothing.
TEST_F(DicomVtkImportTest, OpenCommandHandsVolumesToTheseReaders) {
  const std::string middle = writeSeries(testsupport::tempDir());
  setKeptModel();
  platform::testing::script().textAnswers = {std::nullopt};
  EXPECT_EQ(loadMeshFile(middle.c_str(), true), 0);
  EXPECT_TRUE(messages().empty());
  expectKeptModel();

  platform::testing::script().textAnswers = {std::string("500")};
  EXPECT_EQ(loadMeshFile(middle.c_str(), true), 1);
  EXPECT_GT(gTriangleCount, 12);

  setKeptModel();
  platform::testing::clearRecords();
  platform::testing::script().textAnswers = {std::string("9000")};
  EXPECT_EQ(loadMeshFile(middle.c_str(), true), 0);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Error");
  EXPECT_EQ(messages()[0].text.rfind(std::string(kDicomNoSurfaceText) + "\nFile: slice5.dcm", 0), 0u)
      << messages()[0].text;
  expectKeptModel();

  // A file the check refuses: one box without the threshold's sentence.
  const std::string folder = testsupport::tempDir();
  std::filesystem::copy_file(
      std::filesystem::path(KELMAR_SOURCE_DIR) / "tests/fuzz/regressions/dicom/bits_allocated_1.dcm",
      folder + "/one.dcm");
  platform::testing::clearRecords();
  platform::testing::script().textAnswers = {std::string("128")};
  EXPECT_EQ(loadMeshFile((folder + "/one.dcm").c_str(), true), 0);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text.rfind(std::string(kDicomUnreadableText) + "\nFile: one.dcm\n", 0), 0u)
      << messages()[0].text;
  EXPECT_NE(messages()[0].text.find("Bits Allocated"), std::string::npos) << messages()[0].text;
  EXPECT_EQ(messages()[0].text.find("threshold"), std::string::npos) << messages()[0].text;
  EXPECT_TRUE(platform::testing::questions().empty()) << "the threshold was asked for a file refused anyway";
  expectKeptModel();

  const std::string quad = testsupport::writeTestFile("open.vtk", kColouredQuad);
  EXPECT_EQ(loadMeshFile(quad.c_str(), true), 1);
  EXPECT_EQ(gTriangleCount, 2);
}

}  // namespace

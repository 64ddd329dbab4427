// The checks in front of VTK's DICOM and legacy VTK readers, on their own: which files are
// DICOM at all, what a DICOM file's pixel data must hold (through sequences, in implicit and
// explicit encodings), and legacy files whose lists are complete or not.
#include "reconstruction/dicom_check.h"
#include "reconstruction/legacy_vtk_check.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkCellData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkUnsignedCharArray.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& relative) {
  std::ifstream in(fs::path(KELMAR_SOURCE_DIR) / "tests" / "fuzz" / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file with its Bits Allocated element (US, length 2) set to bits.
std::string withBits(std::string bytes, unsigned bits) {
  const std::string tag("\x28\x00\x00\x01US\x02\x00", 8);
  const std::size_t at = bytes.find(tag);
  if (at == std::string::npos) return std::string();
  bytes[at + 8] = static_cast<char>(bits & 0xff);
  bytes[at + 9] = static_cast<char>(bits >> 8);
  return bytes;
}

// Inserts bytes before the first element of the data set (after the file meta group).
std::string beforeDataSet(std::string file, const std::string& bytes) {
  const std::size_t at = file.find(std::string("\x08\x00\x60\x00", 4));
  return file.insert(at, bytes);
}

std::string le16(unsigned v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

TEST(DicomCheckTest, PixelDataAgainstTheImage) {
  const std::string explicitFile = fixture("seeds/dicom/explicit.dcm");
  const std::string implicitFile = fixture("seeds/dicom/implicit.dcm");
  ASSERT_FALSE(explicitFile.empty()) << "the seed files are part of the sources";
  // A sequence of undefined length holding an icon image of 64 x 64: its rows and columns
  // describe the icon, not the image.
  const std::string icon = std::string("\x88\x00\x00\x02SQ\0\0", 8) + le32(0xffffffffu) +
                           std::string("\xfe\xff\x00\xe0", 4) + le32(0xffffffffu) +
                           std::string("\x28\x00\x10\x00US", 6) + le16(2) + le16(64) +
                           std::string("\x28\x00\x11\x00US", 6) + le16(2) + le16(64) +
                           std::string("\xfe\xff\x0d\xe0", 4) + le32(0) + std::string("\xfe\xff\xdd\xe0", 4) + le32(0);
  // The file ends right after a sequence and an item of undefined length have begun.
  std::string openSequence = beforeDataSet(explicitFile, icon.substr(0, 20));
  openSequence.resize(openSequence.find(icon.substr(0, 20)) + 20);
  struct Case {
    const char* name;
    std::string bytes;
    bool isDicom;
    const char* problem;  // nullptr: none
  } cases[] = {
      {"explicit little endian", explicitFile, true, nullptr},
      {"implicit little endian", implicitFile, true, nullptr},
      {"icon sequence before the image", beforeDataSet(explicitFile, icon), true, nullptr},
      {"pixel data shorter than the image", fixture("regressions/dicom/pixel_data_shorter_than_image.dcm"), true,
       "bytes of pixel data for an image of 64 x 64"},
      {"cut inside the pixel data", explicitFile.substr(0, explicitFile.size() - 4), true,
       "cut short inside its pixel data"},
      {"cut inside an element", explicitFile.substr(0, 0xd8), true, "cut short inside an element"},
      {"sequence without its end", openSequence, true, "ends inside a sequence"},
      {"8 bits a value", withBits(explicitFile, 8), true, nullptr},
      {"12 bits a value", withBits(explicitFile, 12), true,
       "has a Bits Allocated element (0028,0100) of 12, and only images of 8 or 16 bits a value are read whole"},
      {"32 bits a value", withBits(explicitFile, 32), true, "Bits Allocated element (0028,0100) of 32,"},
      {"2 bits a value", withBits(explicitFile, 2), true, "Bits Allocated element (0028,0100) of 2,"},
      {"text file", "hello, this is text\n", false, nullptr},
      {"no mark at byte 128", std::string(128, '\0') + "DICX" + explicitFile.substr(132), false, nullptr},
      {"shorter than the mark", std::string(100, '\0'), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DicomFileCheck check = checkDicomBytes(c.bytes);
    EXPECT_EQ(check.isDicom, c.isDicom);
    if (c.problem) EXPECT_NE(check.problem.find(c.problem), std::string::npos) << check.problem;
    else EXPECT_TRUE(check.problem.empty()) << check.problem;
  }
}

// VTK's parser reads element after element and never steps into a sequence or an item of
// defined length: what follows a stray delimiter at the top, and the elements of a sequence of
// undefined length, are read as the top level and must hold their values too. It also takes
// files without the mark at byte 128 for DICOM (the mark at the start, or a first group of
// 0002 or 0008), and these are checked as it reads them.
TEST(DicomCheckTest, EveryElementTheParserReads) {
  const std::string explicitFile = fixture("seeds/dicom/explicit.dcm");
  ASSERT_FALSE(explicitFile.empty()) << "the seed files are part of the sources";
  const std::string emptyBits = std::string("\x28\x00\x00\x01US", 6) + le16(0);
  const std::string emptySliceLocation = std::string("\x20\x00\x41\x10\x44S", 6) + le16(0);
  // An item delimiter with a length of 8, read as an element whose value is passed over.
  const std::string strayDelimiter = std::string("\xfe\xff\x0d\xe0", 4) + le32(8) + std::string(8, ' ');
  const std::string undefinedSequence = std::string("\x09\x00\x10\x00SQ\0\0", 8) + le32(0xffffffffu);
  const std::string definedSequence = std::string("\x09\x00\x10\x00SQ\0\0", 8) + le32(8);
  std::string withoutPreamble = explicitFile.substr(128);
  std::string groupEightFirst = explicitFile.substr(132);
  groupEightFirst = groupEightFirst.substr(groupEightFirst.find(std::string("\x08\x00\x60\x00", 4)));
  struct Case {
    const char* name;
    std::string bytes;
    const char* problem;  // nullptr: none
  } cases[] = {
      {"Bits Allocated of unknown representation and undefined length after a stray delimiter",
       fixture("regressions/dicom/bits_allocated_of_undefined_length.dcm"), "has an empty Bits Allocated element"},
      {"a second, empty Transfer Syntax element", fixture("regressions/dicom/second_transfer_syntax_empty.dcm"),
       "has an empty Transfer Syntax UID element"},
      {"empty element after a stray delimiter", beforeDataSet(explicitFile, strayDelimiter + emptyBits),
       "has an empty Bits Allocated element"},
      {"empty element inside a sequence of undefined length",
       beforeDataSet(explicitFile, undefinedSequence + emptyBits + std::string("\xfe\xff\xdd\xe0", 4) + le32(0)),
       "has an empty Bits Allocated element"},
      {"empty element inside a sequence the parser passes over",
       beforeDataSet(explicitFile, definedSequence + emptyBits), nullptr},
      {"empty Slice Location", beforeDataSet(explicitFile, emptySliceLocation),
       "has an empty Slice Location element"},
      {"mark at the start", withoutPreamble, nullptr},
      {"mark at the start, empty element", beforeDataSet(withoutPreamble, emptyBits),
       "has an empty Bits Allocated element"},
      {"first group 0008 without a mark", groupEightFirst, nullptr},
      {"first group 0008 without a mark, empty element after the pixels", groupEightFirst + emptyBits,
       "has an empty Bits Allocated element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DicomFileCheck check = checkDicomBytes(c.bytes);
    EXPECT_TRUE(check.isDicom);
    if (c.problem)
      EXPECT_NE(check.problem.find(c.problem), std::string::npos) << check.problem;
    else
      EXPECT_TRUE(check.problem.empty()) << check.problem;
  }
  // A file with the mark at its start is taken however short it is.
  const std::string path = testsupport::writeTestFile("kelmar_mark_at_start.dcm", "DICM" + emptyBits);
  EXPECT_EQ(checkDicomFile(path).problem, "The file kelmar_mark_at_start.dcm has an empty Bits Allocated element.");
}

// A file without the mark is read no further than the mark: an endless one returns at once.
TEST(DicomCheckTest, FilesWithoutTheMarkAreNotReadToTheirEnd) {
  if (!fs::exists("/dev/zero")) GTEST_SKIP() << "/dev/zero is absent";
  const DicomFileCheck check = checkDicomFile("/dev/zero");
  EXPECT_FALSE(check.isDicom);
  EXPECT_TRUE(check.problem.empty());
  // A file's problem names the file.
  const std::string path = testsupport::writeTestFile("kelmar_short_pixels.dcm",
                                                      fixture("regressions/dicom/pixel_data_shorter_than_image.dcm"));
  EXPECT_EQ(checkDicomFile(path).problem.rfind("The file kelmar_short_pixels.dcm holds ", 0), 0u)
      << checkDicomFile(path).problem;
}

TEST(LegacyVtkCheckTest, CompleteFilesPass) {
  for (const char* seed : {"ascii.vtk", "binary.vtk", "offsets.vtk"}) {
    SCOPED_TRACE(seed);
    const std::string bytes = fixture(std::string("seeds/legacy_vtk/") + seed);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(legacyVtkProblem(bytes), "");
  }
  // Field data is walked over.
  EXPECT_EQ(legacyVtkProblem("# vtk DataFile Version 5.1\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n"
                             "0 0 0 1 0 0 0 1 0\nPOLYGONS 2 3\nOFFSETS vtktypeint64\n0 3\n"
                             "CONNECTIVITY vtktypeint64\n0 1 2\nPOINT_DATA 3\nFIELD f 1\nlabel 1 3 int\n1 2 3\n"),
            "");
}

// What VTK's own writer makes of a mesh with every kind of attribute passes, in ASCII and
// in binary.
TEST(LegacyVtkCheckTest, FilesOfVtksWriterPass) {
  vtkNew<vtkPolyData> poly;
  vtkNew<vtkPoints> points;
  for (int i = 0; i < 4; ++i) points->InsertNextPoint(0.01 * (i & 1), 0.01 * (i >> 1), 0.002 * i);
  poly->SetPoints(points);
  vtkNew<vtkCellArray> polys, lines, verts;
  const vtkIdType a[3] = {0, 1, 2}, b[3] = {1, 3, 2}, l[2] = {0, 3}, v[1] = {2};
  polys->InsertNextCell(3, a);
  polys->InsertNextCell(3, b);
  lines->InsertNextCell(2, l);
  verts->InsertNextCell(1, v);
  poly->SetPolys(polys);
  poly->SetLines(lines);
  poly->SetVerts(verts);
  vtkNew<vtkUnsignedCharArray> colors;
  colors->SetName("Colors");
  colors->SetNumberOfComponents(3);
  for (int i = 0; i < 4; ++i) colors->InsertNextTuple3(10 * i, 20, 30);
  poly->GetPointData()->SetScalars(colors);
  vtkNew<vtkFloatArray> normals;
  normals->SetNumberOfComponents(3);
  for (int i = 0; i < 4; ++i) normals->InsertNextTuple3(0, 0, 1);
  poly->GetPointData()->SetNormals(normals);
  vtkNew<vtkFloatArray> uv;
  uv->SetNumberOfComponents(2);
  for (int i = 0; i < 4; ++i) uv->InsertNextTuple2(i, 0);
  poly->GetPointData()->SetTCoords(uv);
  vtkNew<vtkIntArray> label;
  label->SetName("label");
  for (int i = 0; i < 4; ++i) label->InsertNextValue(i);
  poly->GetCellData()->AddArray(label);
  vtkNew<vtkIntArray> tag;
  tag->SetName("tag");
  tag->InsertNextValue(7);
  poly->GetFieldData()->AddArray(tag);
  for (int type : {VTK_ASCII, VTK_BINARY}) {
    for (int version : {vtkPolyDataWriter::VTK_LEGACY_READER_VERSION_4_2, vtkPolyDataWriter::VTK_LEGACY_READER_VERSION_5_1}) {
      SCOPED_TRACE((type == VTK_ASCII ? "ascii " : "binary ") + std::to_string(version));
      vtkNew<vtkPolyDataWriter> writer;
      writer->SetInputData(poly);
      writer->SetFileType(type);
      writer->SetFileVersion(version);
      writer->WriteToOutputStringOn();
      ASSERT_EQ(writer->Write(), 1);
      const std::string bytes = writer->GetOutputStdString();
      EXPECT_EQ(legacyVtkProblem(bytes), "");
      // A binary file cut anywhere inside its points (4 x 3 floats) is refused.
      if (type == VTK_BINARY) {
        const std::size_t points = bytes.find('\n', bytes.find("POINTS")) + 1;
        for (std::size_t cut = points; cut < points + 48; ++cut)
          EXPECT_NE(legacyVtkProblem(bytes.substr(0, cut)), "") << "cut at " << cut;
      }
    }
  }
}

// Files on which the reader would stop midway (and then read from a closed file) or run
// past a list.
// Numbers too small for the type are read by the reader's stream as the nearest value (0 or
// a subnormal), as every other text reader reads them.
TEST(LegacyVtkCheckTest, NumbersTooSmallForTheTypePass) {
  for (const char* type : {"float", "double"})
    for (const char* n :
         {"1e-38", "1e-46", "1e-50", "-1e-39", "1e-400", "0.000000000000000000000000000000000000000001"}) {
      SCOPED_TRACE(std::string(type) + " " + n);
      const std::string bytes = std::string("# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 ") +
                                type + "\n0 0 0 1 0 0 0 1 " + n + "\nPOLYGONS 1 4\n3 0 1 2\n";
      EXPECT_EQ(legacyVtkProblem(bytes), "");
    }
}

TEST(LegacyVtkCheckTest, FilesTheReaderWouldStumbleOver) {
  const std::string kTriangleHead = "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"polygons cut after their header", fixture("regressions/legacy_vtk/polygons_cut_after_header.vtk"),
       "smaller than its cell count"},
      {"a polygon with fewer indices", fixture("regressions/legacy_vtk/polygon_with_fewer_indices.vtk"),
       "Cell 1 of the POLYGONS list announces more indices"},
      {"binary polygon with fewer indices", fixture("regressions/legacy_vtk/binary_polygon_with_fewer_indices.vtk"),
       "Cell 2 of the POLYGONS list"},
      {"polygons cut inside their list",
       "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOLYGONS 2 8\n3 0 1 2\n3 0\n", "cut short"},
      {"no header", "POINTS 3 float\n", "# vtk DataFile"},
      {"version line without a version", fixture("regressions/legacy_vtk/version_line_without_version.vtk"),
       "no file version"},
      {"metadata after binary points", fixture("regressions/legacy_vtk/binary_lowercase_metadata.vtk"), "metadata"},
      {"not a number", kTriangleHead + "0 0 0 1 0 0 0 nan 0\n",
       "Line 6 holds a coordinate that is not a finite number (nan or inf)."},
      {"infinite", kTriangleHead + "0 0 0\n1 0 0\n0 -inf 0\n",
       "Line 8 holds a coordinate that is not a finite number (nan or inf)."},
      {"hexadecimal number", kTriangleHead + "0 0 0 1 0 0 0 0x1p0 0\n",
       "Line 6: the POINTS list holds \"0x1p0\" where a number belongs."},
      {"beyond float range", kTriangleHead + "0 0 0 1e40 0 0 0 1 0\n",
       "Line 6: the number 1e40 is beyond the range of a float."},
      {"just beyond float range", kTriangleHead + "0 0 0\n3.5e38 0 0 0 1 0\n",
       "Line 7: the number 3.5e38 is beyond the range of a float."},
      {"beyond double range",
       "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 double\n0 0 0 1e400 0 0 0 1 0\n",
       "Line 6: the number 1e400 is beyond the range of a double."},
      {"nan colour",
       kTriangleHead + "0 0 0 1 0 0 0 1 0\nPOINT_DATA 3\nSCALARS c float 1\nLOOKUP_TABLE default\n0 nan 0\n",
       "Line 10: the SCALARS list holds \"nan\", a number that is not finite (nan or inf)."},
      {"fraction in a cell list", kTriangleHead + "0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n3 0 1.5 2\n", "\"1.5\""},
      {"index beyond int", kTriangleHead + "0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n3 0 1 4294967296\n", "4294967296"},
      {"title longer than a line",
       "# vtk DataFile Version 3.0\n" + std::string(300, 't') + "\nASCII\nDATASET POLYDATA\n", "longer than 255"},
      // Bytes of the file are quoted escaped: a NUL would end the text where it is shown.
      {"keyword holding a NUL",
       "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\n" + std::string("POI\0NTS\x01 3 float\n", 17),
       "The keyword \"POI\\x00NTS\\x01\" is not part of a poly data file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    const std::string problem = legacyVtkProblem(c.bytes);
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
  }
  EXPECT_EQ(legacyVtkFileProblem("/nonexistent/file.vtk"), "The file cannot be read.");
}

}  // namespace

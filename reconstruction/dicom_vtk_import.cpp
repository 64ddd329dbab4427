// DICOM series and legacy VTK files as meshes: the threshold prompt, the volume's
// iso-surface through the program's contour filter, the legacy reader, the checks that keep
// hostile files away from the readers, and the model replacement.
#include "reconstruction/dicom_vtk_import.h"

#include "core/app_state.h"
#include "core/alloc_errors.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/progress.h"
#include "core/prompts.h"
#include "core/services.h"
#include "core/vtk_bridge.h"
#include "platform/platform.h"
#include "reconstruction/mesh_tool_frame.h"
#include "vtkfilters/contour_filter.h"

#include <vtkCleanPolyData.h>
#include <vtkDICOMImageReader.h>
#include <vtkDataObject.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkPolyDataReader.h>
#include <vtkNew.h>
#include <vtkOutputWindow.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

float dicomThresholdFromText(const std::string& text) {
  if (!isPositiveNumber(text.c_str())) return kDicomDefaultThreshold;
  const float v = static_cast<float>(std::strtod(text.c_str(), nullptr));
  return v >= 0.0f && v < 10001.0f ? v : kDicomDefaultThreshold;
}

std::optional<float> askDicomThreshold() {
  const std::optional<std::string> answer = platform::askText(kDicomThresholdQuestion, kDicomThresholdDefaultText);
  if (!answer) return std::nullopt;
  return dicomThresholdFromText(*answer);
}

namespace {

// While it lives, what VTK reports (errors, warnings, the readers' generic warnings about
// data cut short) is collected here instead of going to VTK's output window, so a refusal
// can say why. The user-interface thread is the only one reading files.
class VtkReportCapture {
 public:
  VtkReportCapture() : previous_(vtkOutputWindow::GetInstance()) {
    window_->owner = this;
    vtkOutputWindow::SetInstance(window_);
  }
  ~VtkReportCapture() { vtkOutputWindow::SetInstance(previous_); }
  VtkReportCapture(const VtkReportCapture&) = delete;
  VtkReportCapture& operator=(const VtkReportCapture&) = delete;

  bool reported() const { return !first_.empty(); }
  // The message of the first report, without the source line and the object's address.
  std::string firstReport() const {
    std::istringstream lines(first_);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || (line.find("In ") != std::string::npos && line.find(", line ") != std::string::npos)) continue;
      const std::size_t body = line.find("): ");
      return body == std::string::npos ? line : line.substr(body + 3);
    }
    return first_;
  }

 private:
  class Window : public vtkOutputWindow {
   public:
    static Window* New() { return new Window; }
    void DisplayText(const char* text) override {
      if (owner && text && owner->first_.empty()) owner->first_ = text;
    }
    VtkReportCapture* owner = nullptr;
  };
  vtkSmartPointer<vtkOutputWindow> previous_;
  vtkNew<Window> window_;
  std::string first_;
};

ReadResult refusal(const char* boxText, const std::string& reason) {
  endProgress();
  return ReadResult::failure(reason.empty() ? std::string(boxText) : std::string(boxText) + "\n" + reason);
}

// The header lines of a legacy file give counts; a count the file cannot hold (each value
// takes at least one byte in binary files and two characters in text) is refused before
// VTK allocates for it. Returns the reason, empty when the counts fit.
std::string legacyCountsReason(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return "The file cannot be read.";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "The file cannot be read.";
  std::string line;
  if (!std::getline(in, line) || line.rfind("# vtk DataFile", 0) != 0)
    return "The file does not start with the \"# vtk DataFile\" line of a legacy VTK file.";
  long long lineNumber = 1;
  while (std::getline(in, line)) {
    ++lineNumber;
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    int valuesPerItem = 0;
    if (keyword == "POINTS") valuesPerItem = 3;
    else if (keyword == "VERTICES" || keyword == "LINES" || keyword == "POLYGONS" || keyword == "TRIANGLE_STRIPS" ||
             keyword == "POINT_DATA" || keyword == "CELL_DATA")
      valuesPerItem = 1;
    if (!valuesPerItem) continue;
    long long count = 0, second = 0;
    words >> count;
    if (!words || count < 0) return "Line " + std::to_string(lineNumber) + " gives no valid count for " + keyword + ".";
    if (words >> second) {
      if (second < 0) return "Line " + std::to_string(lineNumber) + " gives a negative size for " + keyword + ".";
      count = std::max(count, second);
    }
    if (count > static_cast<long long>(size) / valuesPerItem)
      return "Line " + std::to_string(lineNumber) + " announces " + std::to_string(count) + " for " + keyword +
             ", more than the file can hold.";
  }
  return {};
}

// A standard exception: its text on the console, the processing-error box, the refusal.
ReadResult caughtFailure(const char* boxText, const std::exception& e) {
  reportMeshToolException(e);
  return ReadResult::failure(std::string(boxText) + "\n" + e.what());
}

// One DICOM volume's voxels against the bytes of the folder's files: a header that
// announces more pixels than the files hold is refused before the pixels are read.
std::string dicomExtentReason(vtkDICOMImageReader* reader, std::uintmax_t folderBytes) {
  int extent[6];
  reader->GetDataExtent(extent);
  long long voxels = 1;
  for (int axis = 0; axis < 3; ++axis) {
    const long long n = static_cast<long long>(extent[2 * axis + 1]) - extent[2 * axis] + 1;
    if (n <= 0) return "The series holds no image.";
    voxels *= n;
    if (voxels > static_cast<long long>(folderBytes)) break;
  }
  if (voxels > static_cast<long long>(folderBytes))
    return "The image headers announce more pixels than the files hold.";
  return {};
}

// The pixel data element of one file must lie inside the file: a slice cut short would
// otherwise be read past its end into a volume of whatever memory held. Files without a
// pixel data element are left to the reader (it passes over what is no image).
std::string dicomPixelDataReason(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t tag = bytes.find(std::string("\xE0\x7F\x10\x00", 4));
  if (tag == std::string::npos) return {};
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  const std::string name = file.filename().string();
  const std::string vr = bytes.substr(tag + 4, 2);
  const bool explicitVr = vr == "OW" || vr == "OB" || vr == "UN";
  const std::size_t lengthAt = tag + (explicitVr ? 8 : 4);
  if (lengthAt + 4 > bytes.size()) return "The file " + name + " ends inside its pixel data header.";
  const std::uint32_t length = le32(lengthAt);
  if (length == 0xffffffffu) return "The file " + name + " holds compressed pixel data, which is not read here.";
  if (lengthAt + 4 + static_cast<std::uint64_t>(length) > bytes.size())
    return "The file " + name + " is cut short inside its pixel data.";
  return {};
}

// VTK's global release-data switch, on for one import and back as it was afterwards: left
// on, it makes every later pipeline of the program drop its filters' outputs after use.
class GlobalReleaseData {
 public:
  GlobalReleaseData() : previous_(vtkDataObject::GetGlobalReleaseDataFlag()) {
    vtkDataObject::SetGlobalReleaseDataFlag(1);
  }
  ~GlobalReleaseData() { vtkDataObject::SetGlobalReleaseDataFlag(previous_); }
  GlobalReleaseData(const GlobalReleaseData&) = delete;
  GlobalReleaseData& operator=(const GlobalReleaseData&) = delete;

 private:
  vtkTypeBool previous_;
};

}  // namespace

ReadResult importDicomAsMesh(const char* path, float threshold) {
  try {
    if (!path || !*path) return refusal(kDicomNoSurfaceText, "No file was given.");
    const fs::path folder = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
    std::error_code ec;
    std::uintmax_t folderBytes = 0;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::error_code sizeError;
      if (!entry.is_regular_file(sizeError)) continue;
      folderBytes += entry.file_size(sizeError);
      ++files;
    }
    if (ec || files == 0) return refusal(kDicomNoSurfaceText, "The folder of the file cannot be read.");
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::error_code typeError;
      if (!entry.is_regular_file(typeError)) continue;
      const std::string pixelReason = dicomPixelDataReason(entry.path());
      if (!pixelReason.empty()) return refusal(kDicomNoSurfaceText, pixelReason);
    }

    auto reader = vtkSmartPointer<vtkDICOMImageReader>::New();
    VtkReportCapture readerErrors;
    reader->SetDirectoryName(folder.string().c_str());
    GlobalReleaseData releaseData;
    reader->UpdateInformation();
    std::string reason = dicomExtentReason(reader, folderBytes);
    if (!reason.empty() && readerErrors.reported()) reason = readerErrors.firstReport();
    if (!reason.empty()) return refusal(kDicomNoSurfaceText, reason);
    reader->Update();
    vtkImageData* volume = reader->GetOutput();
    if (!volume || !volume->GetPointData() || !volume->GetPointData()->GetScalars()) {
      reason = readerErrors.firstReport();
      return refusal(kDicomNoSurfaceText, reason.empty() ? "The series holds no pixel data." : reason);
    }

    auto contour = vtkSmartPointer<kvtk::vtkContourFilter>::New();
    contour->SetInputConnection(reader->GetOutputPort());
    contour->UseScalarTreeOn();
    setFirstContourValue(contour.Get(), threshold);
    contour->ReleaseDataFlagOn();
    contour->Update();

    auto largest = vtkSmartPointer<vtkPolyDataConnectivityFilter>::New();
    largest->SetInputConnection(contour->GetOutputPort());
    largest->SetExtractionModeToLargestRegion();
    largest->Update();
    // The connectivity filter passes every point on; the points of the pieces left out
    // would stay in the model as stray points (and pull its centre), so unused points go.
    auto unusedPoints = vtkSmartPointer<vtkCleanPolyData>::New();
    unusedPoints->SetInputConnection(largest->GetOutputPort());
    unusedPoints->PointMergingOff();
    unusedPoints->ConvertLinesToPointsOff();
    unusedPoints->ConvertPolysToLinesOff();
    unusedPoints->ConvertStripsToPolysOff();
    unusedPoints->Update();
    auto result = vtkSmartPointer<vtkPolyData>::New();
    result->ShallowCopy(unusedPoints->GetOutput());

    if (result->GetNumberOfPoints() < 2 && result->GetNumberOfPolys() == 0) {
      std::ostringstream reason;
      reason << "No surface lies at the threshold " << threshold << ".";
      return refusal(kDicomNoSurfaceText, reason.str());
    }
    if (!replaceModelWithImport(result)) return ReadResult::failure(kDicomNoSurfaceText);
    return ReadResult::success();
  } catch (const std::exception& e) {
    return caughtFailure(kDicomNoSurfaceText, e);
  }
}

vtkSmartPointer<vtkPolyData> readVtkPolyDataFile(const char* path, ReadResult& refused) {
  refused = ReadResult::success();
  if (!path || !*path) {
    refused = refusal(kVtkUnreadableText, "No file was given.");
    return nullptr;
  }
  const std::string countsReason = legacyCountsReason(fs::path(path));
  if (!countsReason.empty()) {
    refused = refusal(kVtkUnreadableText, countsReason);
    return nullptr;
  }
  auto reader = vtkSmartPointer<vtkPolyDataReader>::New();
  VtkReportCapture readerErrors;
  reader->SetFileName(path);
  GlobalReleaseData releaseData;
  reader->Update();
  vtkPolyData* result = reader->GetOutput();
  // A file the reader stumbled over (cut short, bad numbers) is refused as a whole.
  if (readerErrors.reported() || !result || (result->GetNumberOfPoints() < 2 && result->GetNumberOfPolys() == 0)) {
    refused = refusal(kVtkUnreadableText, readerErrors.firstReport());
    return nullptr;
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->ShallowCopy(result);
  return polyData;
}

ReadResult importVtkFile(const char* path) {
  try {
    ReadResult refused;
    const vtkSmartPointer<vtkPolyData> result = readVtkPolyDataFile(path, refused);
    if (!result) return refused;
    if (!replaceModelWithImport(result)) return ReadResult::failure(kVtkUnreadableText);
    return ReadResult::success();
  } catch (const std::exception& e) {
    return caughtFailure(kVtkUnreadableText, e);
  }
}

// DICOM series and legacy VTK files as meshes: the threshold prompt, the volume's
// iso-surface through the program's contour filter, the legacy reader, the checks that keep
// hostile files away from the readers, and the model replacement.
#include "reconstruction/dicom_vtk_import.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/progress.h"
#include "core/prompts.h"
#include "core/services.h"
#include "core/vtk_bridge.h"
#include "core/isolated_run.h"
#include "formats/read_failure.h"
#include "platform/deferred_load.h"
#include "platform/file_reads.h"
#include "platform/platform.h"
#include "reconstruction/dicom_check.h"
#include "reconstruction/legacy_vtk_check.h"
#include "reconstruction/mesh_tool_frame.h"
#include "vtkfilters/contour_filter.h"

#include <vtkCleanPolyData.h>
#include <vtkDICOMImageReader.h>
#include <vtkDataSetReader.h>
#include <vtkDataSetWriter.h>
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
#include <functional>
#include <filesystem>
#include <cstdint>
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

// A reason that is itself a refusal (the reader's child stopped at its memory limit) keeps
// its own box.
ReadResult refusal(const char* boxText, const std::string& reason) {
  endProgress();
  return readFailureOrRefusal(boxText, reason);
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

// A VTK reader run in the import child: read() gives the data set, or nothing with the
// reason. The child hands the data set over in VTK's binary legacy form, which the parent
// reads back; a reader that crashes, loops or grows without end on a damaged file costs
// the import, not the program (the child's limits end it).
struct ChildRead {
  vtkSmartPointer<vtkDataSet> data;
  // The reader of the handed-over bytes: a pipeline takes its port, so that a filter run
  // again after VTK's release-data switch dropped the data finds it read again.
  vtkSmartPointer<vtkDataSetReader> reader;
  std::string reason;
};

ChildRead readInChild(const std::function<vtkDataSet*(std::string& reason)>& read) {
  platform::loadDeferredLibraryOf(&vtkDataSetWriter::New);  // the child finds VTK's legacy format loaded
  const IsolatedOutcome outcome = runIsolated([&read](IsolatedChannel& channel) {
    ByteWriter out;
    std::string reason;
    vtkDataSet* data = read(reason);
    if (data) {
      auto writer = vtkSmartPointer<vtkDataSetWriter>::New();
      writer->SetInputData(data);
      writer->SetFileTypeToBinary();
      writer->WriteToOutputStringOn();
      if (writer->Write() == 1) {
        out.value<char>(1);
        out.text(writer->GetOutputStdString());
        channel.result(out.bytes);
        return;
      }
      reason = "The data could not be handed over.";
    }
    out.value<char>(0);
    out.text(reason);
    channel.result(out.bytes);
  });
  ChildRead result;
  if (!outcome.ok) {
    result.reason = outcome.failure;
    return result;
  }
  ByteReader in(outcome.bytes);
  const bool ok = in.value<char>() != 0;
  const std::string text = in.text();
  if (!in.ok()) {
    result.reason = "The reader's result was incomplete.";
  } else if (!ok) {
    result.reason = text;
  } else {
    result.reader = vtkSmartPointer<vtkDataSetReader>::New();
    result.reader->ReadFromInputStringOn();
    result.reader->SetInputString(text);
    result.reader->Update();
    result.data = result.reader->GetOutput();
    if (!result.data) result.reason = "The reader's result was incomplete.";
  }
  return result;
}

}  // namespace

ReadResult checkDicomSeries(const char* path, CheckedDicomSeries& series) {
  try {
    if (!path || !*path) return refusal(kDicomUnreadableText, "No file was given.");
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
    if (ec || files == 0) return refusal(kDicomUnreadableText, "The folder of the file cannot be read.");
    // The reader takes every file of the folder; the DICOM ones must hold what their
    // headers announce (other files it passes over, and so does the check).
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::error_code typeError;
      if (entry.is_directory(typeError)) continue;
      // The reader opens every name of the folder: a pipe or a device there would hold it.
      if (const platform::ReadableFile file = platform::openForReading(entry.path().string());
          !file && file.kind() != platform::OpenedKind::Missing && file.kind() != platform::OpenedKind::Folder)
        return refusal(kDicomUnreadableText, "The folder of the series holds something that is not a file: " +
                                                 file.reason());
      const DicomFileCheck check = checkDicomFile(entry.path().string());
      if (!check.problem.empty()) return refusal(kDicomUnreadableText, check.problem);
    }
    series.folder = folder.string();
    series.bytes = folderBytes;
    return ReadResult::success();
  } catch (const std::exception& e) {
    return caughtFailure(kDicomUnreadableText, e);
  }
}

ReadResult importDicomAsMesh(const char* path, float threshold) {
  CheckedDicomSeries series;
  const ReadResult checked = checkDicomSeries(path, series);
  if (!checked) return checked;
  return importDicomSeries(series, threshold);
}

ReadResult importDicomSeries(const CheckedDicomSeries& series, float threshold) {
  try {
    const fs::path folder = series.folder;
    const std::uintmax_t folderBytes = series.bytes;
    GlobalReleaseData releaseData;
    platform::loadDeferredLibraryOf(&vtkDICOMImageReader::New);
    const ChildRead read = readInChild([&](std::string& reason) -> vtkDataSet* {
      static vtkSmartPointer<vtkDICOMImageReader> reader;  // lives until the child ends
      reader = vtkSmartPointer<vtkDICOMImageReader>::New();
      VtkReportCapture readerErrors;
      reader->SetDirectoryName(folder.string().c_str());
      reader->UpdateInformation();
      reason = dicomExtentReason(reader, folderBytes);
      if (!reason.empty() && readerErrors.reported()) reason = readerErrors.firstReport();
      if (!reason.empty()) return nullptr;
      reader->Update();
      vtkImageData* volume = reader->GetOutput();
      if (!volume || !volume->GetPointData() || !volume->GetPointData()->GetScalars()) {
        reason = readerErrors.firstReport();
        if (reason.empty()) reason = "The series holds no pixel data.";
        return nullptr;
      }
      return volume;
    });
    vtkImageData* volume = vtkImageData::SafeDownCast(read.data);
    if (!volume || !volume->GetPointData() || !volume->GetPointData()->GetScalars())
      return refusal(kDicomUnreadableText, read.reason.empty() ? "The series holds no pixel data." : read.reason);

    auto contour = vtkSmartPointer<kvtk::vtkContourFilter>::New();
    contour->SetInputConnection(read.reader->GetOutputPort());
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
    return caughtFailure(kDicomUnreadableText, e);
  }
}

vtkSmartPointer<vtkPolyData> readVtkPolyDataFile(const char* path, ReadResult& refused) {
  refused = ReadResult::success();
  if (!path || !*path) {
    refused = refusal(kVtkUnreadableText, "No file was given.");
    return nullptr;
  }
  const std::string problem = legacyVtkFileProblem(path);
  if (!problem.empty()) {
    refused = refusal(kVtkUnreadableText, problem);
    return nullptr;
  }
  GlobalReleaseData releaseData;
  const ChildRead read = readInChild([path](std::string& reason) -> vtkDataSet* {
    static vtkSmartPointer<vtkPolyDataReader> reader;  // lives until the child ends
    reader = vtkSmartPointer<vtkPolyDataReader>::New();
    VtkReportCapture readerErrors;
    reader->SetFileName(path);
    reader->Update();
    // A file the reader stumbled over (cut short, bad numbers) is refused as a whole.
    reason = readerErrors.firstReport();
    return readerErrors.reported() ? nullptr : reader->GetOutput();
  });
  vtkPolyData* result = vtkPolyData::SafeDownCast(read.data);
  if (!result || (result->GetNumberOfPoints() < 2 && result->GetNumberOfPolys() == 0)) {
    refused = refusal(kVtkUnreadableText, read.reason);
    return nullptr;
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->ShallowCopy(result);
  return polyData;
}

ReadResult importVtkFile(const char* path) {
  try {
    GlobalReleaseData releaseData;
    ReadResult refused;
    const vtkSmartPointer<vtkPolyData> result = readVtkPolyDataFile(path, refused);
    if (!result) return refused;
    if (!replaceModelWithImport(result)) return ReadResult::failure(kVtkUnreadableText);
    return ReadResult::success();
  } catch (const std::exception& e) {
    return caughtFailure(kVtkUnreadableText, e);
  }
}

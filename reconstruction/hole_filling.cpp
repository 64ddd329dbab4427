// fillHoles: the model through the exact clean pass and VTK's hole filler, then installed as
// a new model.
#include "reconstruction/hole_filling.h"

#include "core/mesh_model.h"
#include "core/progress.h"
#include "platform/platform.h"
#include "reconstruction/mesh_tool_frame.h"

#include <vtkCleanPolyData.h>
#include <vtkFillHolesFilter.h>
#include <vtkPolyData.h>

#include <exception>

// Runs the model through two filters on a separate poly data object; the model is replaced only as
// the last step, after the result check, so a Failed return leaves it in place.
FillHolesOutcome fillHoles(double holeSize) {
  if (!meshToolHasTriangles()) return FillHolesOutcome::NoModel;
  try {
    const bool hadColors = gVertexColors != nullptr;
    vtkSmartPointer<vtkPolyData> polyData = modelAsPolyData(hadColors);
    if (!polyData) return FillHolesOutcome::Error;

    vtkSmartPointer<vtkCleanPolyData> clean = makeCleanPass();
    clean->SetInputData(polyData);
    // Lets the pipeline free the cleaned mesh once the filler has consumed it, which lowers peak
    // memory.
    clean->ReleaseDataFlagOn();
    clean->Update();

    auto filler = vtkSmartPointer<vtkFillHolesFilter>::New();
    filler->SetInputConnection(clean->GetOutputPort());
    filler->SetHoleSize(holeSize);
    filler->Update();
    filler->ReleaseDataFlagOn();

    auto result = vtkSmartPointer<vtkPolyData>::New();
    // The shallow copy shares the filler's arrays by reference count, so they outlive both
    // filters, which are dropped before the model is replaced.
    result->ShallowCopy(filler->GetOutput());
    filler = nullptr;
    clean = nullptr;

    if (!meshToolResultUsable(result, ResultRule::Strict)) {
      platform::showMessage("Error", kNoHoleFilledText, platform::MessageIcon::Error);
      endProgress();
      return FillHolesOutcome::Failed;
    }
    if (!replaceModelWithResult(result, true)) return FillHolesOutcome::Error;
    return FillHolesOutcome::Filled;
  } catch (const std::exception& e) {
    // Catches only what derives from std::exception; anything else passes to the caller.
    reportMeshToolException(e);
    return FillHolesOutcome::Error;
  }
}

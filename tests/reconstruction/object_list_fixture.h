// A batch object list made in the test: surfaces as the batch import leaves them (the poly
// data, and a normals filter on it with point normals), an ellipsoid with no symmetry that a
// rigid motion could slide along, and the rigid motions the registration tests undo.
#pragma once

#include "core/vtk_bridge.h"

#include <vtkCellArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <cmath>
#include <vector>

namespace objectlist {

// An ellipsoid with half-axes 2, 1.4 and 1 (triangles only).
inline vtkSmartPointer<vtkPolyData> ellipsoid(int resolution = 30) {
  auto sphere = vtkSmartPointer<vtkSphereSource>::New();
  sphere->SetThetaResolution(resolution);
  sphere->SetPhiResolution(resolution);
  sphere->SetRadius(1.0);
  auto scale = vtkSmartPointer<vtkTransform>::New();
  scale->Scale(2.0, 1.4, 1.0);
  auto filter = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  filter->SetInputConnection(sphere->GetOutputPort());
  filter->SetTransform(scale);
  filter->Update();
  auto out = vtkSmartPointer<vtkPolyData>::New();
  out->DeepCopy(filter->GetOutput());
  out->GetPointData()->Initialize();  // the source's normals belong to the unit sphere
  return out;
}

// Turned by `degrees` about the axis (1, 2, 3) through the origin, then moved by `shift`.
inline vtkSmartPointer<vtkTransform> smallMotion(double degrees, double dx, double dy, double dz) {
  auto t = vtkSmartPointer<vtkTransform>::New();
  t->PostMultiply();
  t->RotateWXYZ(degrees, 1, 2, 3);
  t->Translate(dx, dy, dz);
  return t;
}

inline vtkSmartPointer<vtkPolyData> moved(vtkPolyData* surface, vtkTransform* motion) {
  auto filter = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  filter->SetInputData(surface);
  filter->SetTransform(motion);
  filter->Update();
  auto out = vtkSmartPointer<vtkPolyData>::New();
  out->DeepCopy(filter->GetOutput());
  return out;
}

// The points of a surface alone, with no cells at all.
inline vtkSmartPointer<vtkPolyData> pointsOnly(vtkPolyData* surface) {
  auto out = vtkSmartPointer<vtkPolyData>::New();
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->DeepCopy(surface->GetPoints());
  out->SetPoints(points);
  return out;
}

// Replaces the object list by copies of these surfaces (the count set to their number;
// releasing the list empties its surfaces, so the caller's stay apart).
inline void setObjectList(const std::vector<vtkSmartPointer<vtkPolyData>>& surfaces) {
  freeObjectPipelines();
  gObjectPipelines = new ObjectPipeline[surfaces.size()];
  for (size_t i = 0; i < surfaces.size(); ++i) {
    gObjectPipelines[i].surface = vtkSmartPointer<vtkPolyData>::New();
    gObjectPipelines[i].surface->DeepCopy(surfaces[i]);
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SetInputData(gObjectPipelines[i].surface);
    normals->ComputePointNormalsOn();
    normals->ComputeCellNormalsOff();
    normals->SplittingOff();
    normals->Update();
    gObjectPipelines[i].normals = normals;
  }
  gObjectPipelineCount = static_cast<int>(surfaces.size());
}

inline void clearObjectList() {
  freeObjectPipelines();
  gObjectPipelineCount = 0;
}

inline vtkPolyData* objectSurface(int i) { return gObjectPipelines[i].normals->GetOutput(); }

// Root mean square of the distances between points of equal id.
inline double rmsPointDistance(vtkPolyData* a, vtkPolyData* b) {
  const vtkIdType n = a->GetNumberOfPoints();
  if (n == 0 || n != b->GetNumberOfPoints()) return HUGE_VAL;
  double sum = 0;
  for (vtkIdType i = 0; i < n; ++i) {
    double p[3], q[3];
    a->GetPoint(i, p);
    b->GetPoint(i, q);
    sum += vtkMath::Distance2BetweenPoints(p, q);
  }
  return std::sqrt(sum / static_cast<double>(n));
}

}  // namespace objectlist

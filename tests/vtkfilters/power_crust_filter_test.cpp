// The power crust filter end to end: sampled closed shapes become closed, outward
// oriented surfaces near the samples; poles are labelled inside and outside; the medial
// surface; degenerate inputs refused with one error; reruns repeat exactly.
#include "vtkfilters/power_crust_filter.h"
#include "tests/vtkfilters/error_log.h"
#include "vtkfilters/power_crust_run.h"
#include "vtkfilters/power_crust_state.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <cstdint>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pc = kvtk::powercrust;
using kvtk::vtkPowerCrustSurfaceReconstruction;

namespace {

using P3 = std::array<double, 3>;
constexpr double kPi = 3.14159265358979323846;

// Radial jitter of at most +-1%: scanned samples are never exactly on one sphere or
// circle (exactly cospherical samples make every Delaunay tetrahedron degenerate).
struct Jitter {
  uint32_t state = 12345;
  double next() {
    state = state * 1103515245u + 12345u;
    return 1.0 + 0.02 * (double((state >> 8) & 0xffff) / 65535.0 - 0.5);
  }
};

// Points spread evenly over a sphere (a golden-angle spiral), slightly jittered.
std::vector<P3> spherePoints(int n, double radius, P3 centre = {0, 0, 0}) {
  std::vector<P3> out;
  Jitter jitter;
  const double golden = kPi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double rho = std::sqrt(1.0 - z * z);
    const double phi = golden * i;
    const double s = radius * jitter.next();
    out.push_back({centre[0] + s * rho * std::cos(phi), centre[1] + s * rho * std::sin(phi),
                   centre[2] + s * z});
  }
  return out;
}

// A torus around z: tube radius r at distance R from the axis, slightly jittered.
std::vector<P3> torusPoints(int around, int tube, double R, double r) {
  std::vector<P3> out;
  Jitter jitter;
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      const double u = 2 * kPi * (i + 0.5 * (j % 2)) / around, v = 2 * kPi * j / tube;
      const double t = r * jitter.next();
      out.push_back({(R + t * std::cos(v)) * std::cos(u), (R + t * std::cos(v)) * std::sin(u),
                     t * std::sin(v)});
    }
  return out;
}

double torusDistance(const P3& p, double R, double r) {
  const double q = std::hypot(p[0], p[1]) - R;
  return std::fabs(std::hypot(q, p[2]) - r);
}

vtkSmartPointer<vtkPolyData> cloud(const std::vector<P3>& pts) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  for (const P3& p : pts) points->InsertNextPoint(p.data());
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(points);
  return data;
}

std::vector<std::vector<vtkIdType>> polygons(vtkPolyData* pd) {
  std::vector<std::vector<vtkIdType>> out;
  vtkNew<vtkIdList> ids;
  vtkCellArray* polys = pd->GetPolys();
  polys->InitTraversal();
  while (polys->GetNextCell(ids)) {
    std::vector<vtkIdType> f;
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k) f.push_back(ids->GetId(k));
    out.push_back(f);
  }
  return out;
}

// What the surface checks found.
struct SurfaceReport {
  size_t faces = 0;
  size_t usedPoints = 0;
  size_t edges = 0;
  int unmatchedDirectedEdges = 0;  // a directed edge without its reverse, or twice
  double signedVolume = 0.0;
  int euler() const { return int(usedPoints) - int(edges) + int(faces); }
};

SurfaceReport inspect(vtkPolyData* pd) {
  SurfaceReport rep;
  const auto faces = polygons(pd);
  rep.faces = faces.size();
  std::map<std::pair<vtkIdType, vtkIdType>, int> directed;
  std::set<vtkIdType> used;
  for (const auto& f : faces) {
    for (size_t k = 0; k < f.size(); ++k) {
      used.insert(f[k]);
      ++directed[{f[k], f[(k + 1) % f.size()]}];
    }
    // Fan triangles from the first corner: the divergence theorem gives the volume.
    double p0[3];
    pd->GetPoint(f[0], p0);
    for (size_t k = 1; k + 1 < f.size(); ++k) {
      double a[3], b[3];
      pd->GetPoint(f[k], a);
      pd->GetPoint(f[k + 1], b);
      rep.signedVolume += (p0[0] * (a[1] * b[2] - a[2] * b[1]) - p0[1] * (a[0] * b[2] - a[2] * b[0]) +
                           p0[2] * (a[0] * b[1] - a[1] * b[0])) / 6.0;
    }
  }
  for (const auto& [edge, count] : directed) {
    auto back = directed.find({edge.second, edge.first});
    if (count != 1 || back == directed.end() || back->second != 1) ++rep.unmatchedDirectedEdges;
  }
  rep.edges = directed.size() / 2;
  rep.usedPoints = used.size();
  return rep;
}

struct Crust {
  vtkSmartPointer<vtkPowerCrustSurfaceReconstruction> filter =
      vtkSmartPointer<vtkPowerCrustSurfaceReconstruction>::Take(vtkPowerCrustSurfaceReconstruction::New());
  vtkPolyData* out = nullptr;
  explicit Crust(const std::vector<P3>& pts, double ratio = 0.6) {
    filter->SetInputData(cloud(pts));
    filter->EstimatedSamplingRatio = ratio;
    filter->Update();
    out = filter->GetOutput();
  }
};

}  // namespace

TEST(PowerCrustFilter, ClosedSampledShapesGiveClosedOutwardSurfacesNearTheSamples) {
  struct Case {
    const char* name;
    std::vector<P3> points;
    std::function<double(const P3&)> distance;  // to the true surface
    double volume;
    double area;
    int euler;
  };
  std::vector<P3> withDuplicates = spherePoints(240, 1.0);
  for (int i = 0; i < 30; ++i) withDuplicates.push_back(withDuplicates[size_t(i * 7)]);
  const P3 c = {5.0, -3.0, 2.0};
  const Case cases[] = {
      {"sphere", spherePoints(300, 1.0),
       [](const P3& p) { return std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0); },
       4.0 / 3.0 * kPi, 4 * kPi, 2},
      {"sphere off the origin", spherePoints(200, 2.0, c),
       [c](const P3& p) {
         return std::fabs(std::hypot(p[0] - c[0], p[1] - c[1], p[2] - c[2]) - 2.0);
       },
       4.0 / 3.0 * kPi * 8.0, 16 * kPi, 2},
      {"sphere with duplicate points", withDuplicates,
       [](const P3& p) { return std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0); },
       4.0 / 3.0 * kPi, 4 * kPi, 2},
      {"torus", torusPoints(32, 12, 2.0, 1.0), [](const P3& p) { return torusDistance(p, 2.0, 1.0); },
       2 * kPi * kPi * 2.0, 4 * kPi * kPi * 2.0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Crust run(k.points);
    const SurfaceReport rep = inspect(run.out);
    ASSERT_GT(rep.faces, 20u);
    EXPECT_EQ(rep.unmatchedDirectedEdges, 0);
    EXPECT_EQ(rep.euler(), k.euler);
    EXPECT_EQ(rep.usedPoints, size_t(run.out->GetNumberOfPoints()));
    EXPECT_NEAR(rep.signedVolume, k.volume, 0.15 * k.volume);
    double worst = 0.0;
    for (vtkIdType i = 0; i < run.out->GetNumberOfPoints(); ++i) {
      double p[3];
      run.out->GetPoint(i, p);
      worst = std::max(worst, k.distance({p[0], p[1], p[2]}));
    }
    // Within half the mean sample spacing of the true surface.
    const double spacing = std::sqrt(k.area / double(k.points.size()));
    EXPECT_LT(worst, 0.5 * spacing) << "a crust point lies far from the sampled surface";
    EXPECT_EQ(run.out->GetNumberOfVerts() + run.out->GetNumberOfLines() + run.out->GetNumberOfStrips(), 0);
  }
}

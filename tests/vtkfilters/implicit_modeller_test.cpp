// The program's implicit modeller: settings and their clamps, the grid it lays over the input,
// the signed distances of both sampling modes, the split over threads, VTK's own modeller as peer.
#include "vtkfilters/implicit_modeller.h"

#include <gtest/gtest.h>

#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkExplicitStructuredGrid.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkImplicitModeller.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkUnstructuredGrid.h>
#include <vtkVersion.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Modeller = kvtk::vtkImplicitModeller;
const float kCap = static_cast<float>(1.0e38);

vtkSmartPointer<vtkPolyData> triangles(const std::vector<std::array<double, 3>>& pts,
                                       const std::vector<std::array<vtkIdType, 3>>& tris) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const auto& p : pts) points->InsertNextPoint(p.data());
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  for (const auto& t : tris) cells->InsertNextCell(3, t.data());
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(points);
  poly->SetPolys(cells);
  return poly;
}

// Counter-clockwise seen from +z, so its front normal points up; far wider than the grids below.
vtkSmartPointer<vtkPolyData> flatTriangle() { return triangles({{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}}, {{0, 1, 2}}); }

// Closed box 0..sx x 0..sy x 0..sz, outward faces counter-clockwise.
vtkSmartPointer<vtkPolyData> box(double sx, double sy, double sz) {
  return triangles({{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0}, {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}},
                   {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                    {2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5}, {0, 4, 7}, {0, 7, 3}});
}

vtkSmartPointer<vtkPolyData> sphere(double radius, int resolution) {
  vtkNew<vtkSphereSource> src;
  src->SetRadius(radius);
  src->SetThetaResolution(resolution);
  src->SetPhiResolution(resolution);
  src->Update();
  return src->GetOutput();
}

vtkSmartPointer<Modeller> makeModeller(int threads, int mode = Modeller::PerVoxel) {
  vtkSmartPointer<Modeller> m = vtkSmartPointer<Modeller>::Take(Modeller::New());
  m->SetNumberOfThreads(threads);
  m->SetProcessMode(mode);
  return m;
}

// Runs the filter and returns its output (owned by the filter).
vtkImageData* run(Modeller* m, vtkDataSet* input) {
  m->SetInputData(input);
  m->Update();
  return m->GetOutput();
}

std::vector<float> values(vtkImageData* image) {
  auto* a = vtkFloatArray::SafeDownCast(image->GetPointData()->GetScalars());
  if (!a) return {};
  return std::vector<float>(a->GetPointer(0), a->GetPointer(0) + a->GetNumberOfTuples());
}

// Collects the texts of a VTK object's error events.
struct ErrorLog {
  std::vector<std::string> texts;
  vtkNew<vtkCallbackCommand> command;
  explicit ErrorLog(vtkObject* o) {
    command->SetClientData(this);
    command->SetCallback([](vtkObject*, unsigned long, void* self, void* text) {
      static_cast<ErrorLog*>(self)->texts.emplace_back(text ? static_cast<const char*>(text) : "");
    });
    o->AddObserver(vtkCommand::ErrorEvent, command);
  }
  bool has(const std::string& part) const {
    for (const auto& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST(ImplicitModellerSettings, ClampsStoresAndMarksModifiedOnlyOnChange) {
  auto m = makeModeller(1);
  EXPECT_STREQ(m->GetClassName(), "vtkImplicitModeller");
  EXPECT_TRUE(m->IsA("vtkImageAlgorithm"));
  EXPECT_EQ(m->GetMaximumDistance(), 0.1);
  EXPECT_EQ(m->GetAdjustDistance(), 0.0125);
  EXPECT_EQ(m->GetCapValue(), double(kCap));
  EXPECT_EQ(m->GetOutputScalarType(), VTK_FLOAT);
  EXPECT_EQ(m->GetLocatorMaxLevel(), 5);
  EXPECT_EQ(m->GetCapping(), 1);
  EXPECT_EQ(m->GetAdjustBounds(), 1);

  struct Case {
    const char* name;
    void (*set)(Modeller*);
    double (*get)(Modeller*);
    double stored;
  } cases[] = {
    {"distance above 1", [](Modeller* f) { f->SetMaximumDistance(2.0); }, [](Modeller* f) { return f->GetMaximumDistance(); }, 1.0},
    {"distance below 0", [](Modeller* f) { f->SetMaximumDistance(-1.0); }, [](Modeller* f) { return f->GetMaximumDistance(); }, 0.0},
    {"adjust below -1", [](Modeller* f) { f->SetAdjustDistance(-3.0); }, [](Modeller* f) { return f->GetAdjustDistance(); }, -1.0},
    {"threads 0", [](Modeller* f) { f->SetNumberOfThreads(0); }, [](Modeller* f) { return double(f->GetNumberOfThreads()); }, 1},
    {"threads 100", [](Modeller* f) { f->SetNumberOfThreads(100); }, [](Modeller* f) { return double(f->GetNumberOfThreads()); }, 64},
    {"mode 7", [](Modeller* f) { f->SetProcessMode(7); }, [](Modeller* f) { return double(f->GetProcessMode()); }, 1},
    {"mode -2", [](Modeller* f) { f->SetProcessMode(-2); }, [](Modeller* f) { return double(f->GetProcessMode()); }, 0},
    {"locator level unclamped", [](Modeller* f) { f->SetLocatorMaxLevel(40); }, [](Modeller* f) { return double(f->GetLocatorMaxLevel()); }, 40},
    {"model bounds as array", [](Modeller* f) { const double b[6] = {0, 1, 0, 2, 0, 3}; f->SetModelBounds(b); },
     [](Modeller* f) { return f->GetModelBounds()[3]; }, 2},
  };
  for (const Case& c : cases) {
    auto f = makeModeller(2);
    c.set(f);
    EXPECT_EQ(c.get(f), c.stored) << c.name;
    const vtkMTimeType after = f->GetMTime();
    c.set(f);  // the same value again changes nothing
    EXPECT_EQ(f->GetMTime(), after) << c.name;
  }
}

TEST(ImplicitModellerSettings, SampleDimensionsRefuseWhatIsNoVolume) {
  struct Case {
    int dim[3];
    const char* error;  // nullptr: accepted or unchanged without a word
    int expected[3];
  } cases[] = {
    {{0, 50, 50}, "Bad Sample Dimensions, retaining previous values", {50, 50, 50}},
    {{20, -3, 20}, "Bad Sample Dimensions, retaining previous values", {50, 50, 50}},
    {{1, 50, 50}, "Sample dimensions must define a volume!", {50, 50, 50}},
    {{50, 50, 50}, nullptr, {50, 50, 50}},
    {{2, 3, 4}, nullptr, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    auto m = makeModeller(1);
    ErrorLog log(m);
    const vtkMTimeType before = m->GetMTime();
    m->SetSampleDimensions(c.dim);
    int got[3];
    m->GetSampleDimensions(got);
    EXPECT_EQ(std::vector<int>(got, got + 3), std::vector<int>(c.expected, c.expected + 3)) << c.dim[0] << c.dim[1];
    if (c.error) {
      EXPECT_TRUE(log.has(c.error)) << c.error;
      EXPECT_EQ(m->GetMTime(), before);
    } else {
      EXPECT_TRUE(log.texts.empty());
      const bool changed = c.expected[0] != 50;
      EXPECT_EQ(m->GetMTime() != before, changed);
    }
  }
}

TEST(ImplicitModellerSettings, PrintsItsSettingsAndRevision) {
  auto m = makeModeller(3, Modeller::PerCell);
  std::ostringstream os;
  m->Print(os);
  for (const char* line : {"Maximum Distance: 0.1", "Sample Dimensions: (50, 50, 50)", "  Xmin,Xmax: (0, 0)",
                           "AdjustBounds: On", "ScaleToMaximumDistance: Off", "Process Mode: 1", "Process Mode: PerCell",
                           "Locator Max Level: 5", "Capping: On", "Number Of Threads (for PerVoxel mode): 3"})
    EXPECT_NE(os.str().find(line), std::string::npos) << line;
  std::ostringstream rev;
  m->CollectRevisions(rev);
  EXPECT_EQ(rev.str(), "vtkImplicitModeller $Revision: 1.98 $\n");
}

// An object factory that hands out VTK's own modeller for the shared class name.
class VtkModellerFactory : public vtkObjectFactory {
public:
  static VtkModellerFactory* New() {
    auto* f = new VtkModellerFactory;
    f->InitializeObjectBase();
    return f;
  }
  vtkTypeMacro(VtkModellerFactory, vtkObjectFactory);
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "VTK's modeller under the shared name"; }

protected:
  VtkModellerFactory() {
    RegisterOverride("vtkImplicitModeller", "vtkImplicitModeller", "VTK's modeller", 1,
                     []() -> vtkObject* { return ::vtkImplicitModeller::New(); });
  }
};

TEST(ImplicitModellerSettings, NewNeverHandsOutVtksClassOfTheSameName) {
  vtkNew<VtkModellerFactory> factory;
  vtkObjectFactory::RegisterFactory(factory);
  Modeller* m = Modeller::New();
  vtkObjectFactory::UnRegisterFactory(factory);
  ASSERT_NE(dynamic_cast<Modeller*>(static_cast<vtkObject*>(m)), nullptr);
  m->Delete();
}

TEST(ImplicitModellerGrid, LaysTheGridOverTheInputOnceForTheObject) {
  // Default settings on a 2 x 1 x 1 box: L = 2, bounds widened by 0.025, D = 0.2.
  auto m = makeModeller(1);
  vtkImageData* out = run(m, box(2, 1, 1));
  const double expected[6] = {-0.025, 2.025, -0.025, 1.025, -0.025, 1.025};
  for (int a = 0; a < 6; ++a) EXPECT_NEAR(m->GetModelBounds()[a], expected[a], 1e-12) << a;
  EXPECT_NEAR(m->GetInternalMaxDistance(), 0.2, 1e-12);
  EXPECT_NEAR(out->GetSpacing()[0], 2.05 / 49, 1e-12);
  EXPECT_NEAR(out->GetOrigin()[1], -0.025, 1e-12);
  int dims[3];
  out->GetDimensions(dims);
  EXPECT_EQ(dims[0] * dims[1] * dims[2], 50 * 50 * 50);

  // The same object on another mesh keeps the first grid and limit.
  out = run(m, box(8, 8, 8));
  EXPECT_NEAR(out->GetSpacing()[0], 2.05 / 49, 1e-12);
  EXPECT_NEAR(m->GetInternalMaxDistance(), 0.2, 1e-12);

  // Without adjustment and without model bounds the grid spans the input exactly.
  auto exact = makeModeller(1);
  exact->AdjustBoundsOff();
  exact->SetSampleDimensions(11, 6, 6);
  out = run(exact, box(2, 1, 1));
  EXPECT_DOUBLE_EQ(out->GetOrigin()[0], 0.0);
  EXPECT_NEAR(out->GetSpacing()[0], 0.2, 1e-12);
  EXPECT_NEAR(out->GetSpacing()[2], 0.2, 1e-12);
}

TEST(ImplicitModellerGrid, CappingWritesTheCapOnEveryFace) {
  for (int capping : {1, 0}) {
    auto m = makeModeller(1);
    m->SetCapping(capping);
    m->SetSampleDimensions(8, 9, 10);
    m->SetMaximumDistance(1.0);  // every sample is near the box
    vtkImageData* out = run(m, box(1, 1, 1));
    const std::vector<float> v = values(out);
    int faceCaps = 0, faces = 0;
    for (int k = 0; k < 10; ++k)
      for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 8; ++i) {
          if (i == 0 || i == 7 || j == 0 || j == 8 || k == 0 || k == 9) {
            ++faces;
            faceCaps += v[i + j * 8 + k * 72] == kCap;
          } else {
            EXPECT_LT(std::fabs(v[i + j * 8 + k * 72]), 1.0f);
          }
        }
    EXPECT_EQ(faceCaps, capping ? faces : 0) << "capping " << capping;
  }
}

// A flat counter-clockwise triangle at z = 0 and a 5 x 5 x 9 grid over -1..1: D = 0.6, layers
// 0.25 apart. Per voxel the front (above) is negative, per cell positive; beyond D the cap.
TEST(ImplicitModellerSampling, SignedDistanceToAFlatTriangle) {
  struct Case {
    const char* name;
    int mode, threads;
    double signAbove;
  } cases[] = {
    {"per voxel, one thread", Modeller::PerVoxel, 1, -1},
    {"per voxel, four threads", Modeller::PerVoxel, 4, -1},
    {"per voxel, more threads than layers", Modeller::PerVoxel, 20, -1},
    {"per cell", Modeller::PerCell, 1, +1},
  };
  for (const Case& c : cases) {
    auto m = makeModeller(c.threads, c.mode);
    m->SetModelBounds(-1, 1, -1, 1, -1, 1);
    m->AdjustBoundsOff();
    m->CappingOff();
    m->SetSampleDimensions(5, 5, 9);
    m->SetMaximumDistance(0.3);
    const std::vector<float> v = values(run(m, flatTriangle()));
    ASSERT_EQ(v.size(), 225u) << c.name;
    for (int k = 0; k < 9; ++k) {
      const double z = -1 + 0.25 * k;
      for (int n = 0; n < 25; ++n) {
        const float got = v[n + 25 * k];
        if (std::fabs(z) > 0.6)
          EXPECT_EQ(got, kCap) << c.name << " z=" << z;
        else
          EXPECT_NEAR(got, c.signAbove * z, 1e-6) << c.name << " z=" << z;
      }
    }
  }
}

// Where the nearest point is on an edge, per voxel the value shrinks by the cosine between the
// normal and the direction to the sample; per cell it is the full distance.
TEST(ImplicitModellerSampling, BeyondAnEdgeTheModesDiffer) {
  auto tri = triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  for (int mode : {Modeller::PerVoxel, Modeller::PerCell}) {
    auto m = makeModeller(1, mode);
    m->SetModelBounds(-1, 1, -1, 1, -1, 1);
    m->AdjustBoundsOff();
    m->CappingOff();
    m->SetSampleDimensions(3, 3, 3);  // samples at -1, 0, 1
    m->SetMaximumDistance(1.0);       // D = 2
    const std::vector<float> v = values(run(m, tri));
    // Sample (0, -1, 1): nearest point (0, 0, 0), distance sqrt(2), cosine to the normal 1/sqrt(2).
    const float got = v[1 + 0 * 3 + 2 * 9];
    if (mode == Modeller::PerVoxel)
      EXPECT_NEAR(got, -1.0, 1e-6);
    else
      EXPECT_NEAR(got, std::sqrt(2.0), 1e-6);
    // Sample (0, -1, 0), in the triangle's plane: per voxel 0, per cell the distance 1.
    EXPECT_NEAR(v[1 + 0 * 3 + 1 * 9], mode == Modeller::PerVoxel ? 0.0 : 1.0, 1e-6);
  }
}

// Splitting the grid over threads must not change a single value: one thread against several,
// more threads than layers, model bounds that cut the mesh, an unstructured grid, a deep locator.
TEST(ImplicitModellerSampling, ThreadsAndLocatorDepthDoNotChangeTheResult) {
  auto mesh = sphere(1.0, 16);
  auto reference = [&](bool cutBounds) {
    auto m = makeModeller(1);
    m->CappingOff();  // the faces too: the slabs at the ends of the grid matter
    m->SetSampleDimensions(14, 13, 12);
    if (cutBounds) m->SetModelBounds(-0.7, 0.7, -0.7, 0.7, -0.6, 0.6);
    m->SetMaximumDistance(0.15);
    return values(run(m, mesh));
  };
  vtkNew<vtkUnstructuredGrid> ugrid;
  ugrid->SetPoints(mesh->GetPoints());
  ugrid->SetCells(VTK_TRIANGLE, mesh->GetPolys());

  struct Case {
    const char* name;
    int threads;
    bool cutBounds;
    int locatorLevel;
    bool unstructured;
  } cases[] = {
    {"four threads", 4, false, 5, false},
    {"three threads, uneven slabs", 3, false, 5, false},
    {"more threads than layers", 20, false, 5, false},
    {"model bounds cut the mesh", 4, true, 5, false},
    {"unstructured grid on three threads", 3, false, 5, true},
    {"absurd locator depth", 1, false, 40, false},
  };
  const std::vector<float> whole = reference(false), cut = reference(true);
  for (const Case& c : cases) {
    auto m = makeModeller(c.threads);
    m->CappingOff();
    m->SetSampleDimensions(14, 13, 12);
    if (c.cutBounds) m->SetModelBounds(-0.7, 0.7, -0.7, 0.7, -0.6, 0.6);
    m->SetMaximumDistance(0.15);
    m->SetLocatorMaxLevel(c.locatorLevel);
    const std::vector<float> got =
        c.unstructured ? values(run(m, ugrid)) : values(run(m, mesh));
    const std::vector<float>& want = c.cutBounds ? cut : whole;
    ASSERT_EQ(got.size(), want.size()) << c.name;
    int differ = 0, sampled = 0;
    for (size_t n = 0; n < got.size(); ++n) {
      sampled += want[n] != kCap;
      // A sample equally near several cells (at a vertex of the sphere) takes the normal of the
      // one the locator meets first, which depends on the locator's tree and the pieces: allow
      // a little of the value, never the cap against a distance.
      if ((got[n] == kCap) != (want[n] == kCap) || std::fabs(got[n] - want[n]) > 0.05 * 0.3) ++differ;
    }
    EXPECT_GT(sampled, 100) << c.name;
    EXPECT_EQ(differ, 0) << c.name;
  }
}

// VTK's own modeller gives unsigned distances: per cell ours has the same magnitude; per voxel
// on a flat mesh (every nearest point inside a face) too.
TEST(ImplicitModellerSampling, AgreesWithVtksModellerInMagnitude) {
  struct Case {
    const char* name;
    int mode;
    vtkSmartPointer<vtkPolyData> mesh;
    double bounds[6];
  } cases[] = {
    {"per cell, sphere", Modeller::PerCell, sphere(1.0, 10), {-1.3, 1.3, -1.3, 1.3, -1.3, 1.3}},
    {"per voxel, flat square", Modeller::PerVoxel,
     triangles({{-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}}, {{0, 1, 2}, {0, 2, 3}}), {-1, 1, -1, 1, -1, 1}},
  };
  for (const Case& c : cases) {
    auto ours = makeModeller(2, c.mode);
    vtkNew<::vtkImplicitModeller> peer;
    ours->SetModelBounds(c.bounds);
    peer->SetModelBounds(c.bounds);
    ours->AdjustBoundsOff();
    peer->AdjustBoundsOff();
    ours->CappingOff();
    peer->CappingOff();
    ours->SetSampleDimensions(11, 11, 11);
    peer->SetSampleDimensions(11, 11, 11);
    ours->SetMaximumDistance(0.2);
    peer->SetMaximumDistance(0.2);
    peer->SetOutputScalarTypeToFloat();
    peer->ScaleToMaximumDistanceOff();
    peer->SetProcessModeToPerCell();
    const std::vector<float> got = values(run(ours, c.mesh));
    peer->SetInputData(c.mesh);
    peer->Update();
    const std::vector<float> want = values(peer->GetOutput());
    ASSERT_EQ(got.size(), want.size()) << c.name;
    const double D = ours->GetInternalMaxDistance();
    int compared = 0;
    for (size_t n = 0; n < got.size(); ++n) {
      if (got[n] == kCap) {
        EXPECT_GE(want[n], D * 0.999) << c.name << " sample " << n;
      } else {
        ++compared;
        EXPECT_NEAR(std::fabs(got[n]), want[n], 1e-5) << c.name << " sample " << n;
      }
    }
    EXPECT_GT(compared, 50) << c.name;
  }
}

// Inputs that have no surface to sample: nothing but the cap, and no crash.
TEST(ImplicitModellerSampling, EmptyFlatAndPointlikeInputs) {
  vtkNew<vtkPolyData> empty;
  auto flat = flatTriangle();  // no model bounds, no adjustment: the grid is flat along z
  auto lines = vtkSmartPointer<vtkPolyData>::New();
  {
    vtkNew<vtkPoints> pts;
    pts->InsertNextPoint(0, 0, 0);
    pts->InsertNextPoint(1, 1, 1);
    vtkNew<vtkCellArray> cells;
    const vtkIdType line[2] = {0, 1};
    cells->InsertNextCell(2, line);
    lines->SetPoints(pts);
    lines->SetLines(cells);
  }
  struct Case {
    const char* name;
    vtkPolyData* input;
    int mode, threads;
    bool anySampled;
  } cases[] = {
    {"empty, per voxel", empty, Modeller::PerVoxel, 4, false},
    {"empty, per cell", empty, Modeller::PerCell, 1, false},
    {"flat grid, per voxel", flat, Modeller::PerVoxel, 3, true},
    {"flat grid, per cell", flat, Modeller::PerCell, 1, true},
    {"a line, per voxel", lines, Modeller::PerVoxel, 2, true},
    {"a line, per cell", lines, Modeller::PerCell, 1, true},
  };
  for (const Case& c : cases) {
    auto m = makeModeller(c.threads, c.mode);
    m->AdjustBoundsOff();
    m->CappingOff();
    m->SetSampleDimensions(6, 6, 6);
    const std::vector<float> v = values(run(m, c.input));
    ASSERT_EQ(v.size(), 216u) << c.name;
    int sampled = 0;
    for (float x : v) {
      if (x == kCap) continue;
      ++sampled;
      EXPECT_TRUE(std::isfinite(x)) << c.name;
      EXPECT_LE(std::fabs(x), m->GetInternalMaxDistance() + 1e-6) << c.name;
    }
    EXPECT_EQ(sampled > 0, c.anySampled) << c.name;
  }
}

TEST(ImplicitModellerSampling, PerCellReportsProgressEveryFiftiethOfTheCells) {
  // 60 squares of two triangles: 120 cells, a report after cells 0, 2, ..., 118.
  std::vector<std::array<double, 3>> pts;
  std::vector<std::array<vtkIdType, 3>> tris;
  for (int s = 0; s < 60; ++s) {
    const vtkIdType b = pts.size();
    pts.push_back({double(s), 0, 0});
    pts.push_back({s + 1.0, 0, 0});
    pts.push_back({s + 1.0, 1, 0});
    pts.push_back({double(s), 1, 0});
    tris.push_back({b, b + 1, b + 2});
    tris.push_back({b, b + 2, b + 3});
  }
  auto m = makeModeller(1, Modeller::PerCell);
  m->SetSampleDimensions(4, 4, 4);
  std::vector<double> progress;
  vtkNew<vtkCallbackCommand> cb;
  cb->SetClientData(&progress);
  cb->SetCallback([](vtkObject*, unsigned long, void* list, void* value) {
    static_cast<std::vector<double>*>(list)->push_back(*static_cast<double*>(value));
  });
  m->AddObserver(vtkCommand::ProgressEvent, cb);
  run(m, triangles(pts, tris));
  std::vector<double> perCell;
  for (double p : progress)
    if (p > 0.0 && p < 1.0) perCell.push_back(p);
  ASSERT_EQ(perCell.size(), 60u);
  for (size_t n = 0; n < perCell.size(); ++n) EXPECT_NEAR(perCell[n], (2.0 * n + 1) / 120.0, 1e-12) << n;
}

TEST(ImplicitModellerSampling, SeveralThreadsRefuseAnUnknownDataSetType) {
  vtkNew<vtkExplicitStructuredGrid> odd;
  auto m = makeModeller(2);
  ErrorLog log(m);
  m->SetSampleDimensions(4, 4, 4);
  const std::vector<float> v = values(run(m, odd));
  EXPECT_TRUE(log.has("Unexpected DataSet type!"));
  ASSERT_EQ(v.size(), 64u);
  for (float x : v) EXPECT_EQ(x, kCap);
}

TEST(ImplicitModellerPipeline, NoInputRunsWithoutData) {
  auto m = makeModeller(1);
  m->Update();  // nothing connected: no error, no samples
  EXPECT_EQ(m->GetOutput()->GetNumberOfPoints(), 0);
}

}  // namespace

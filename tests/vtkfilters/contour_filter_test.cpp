// The program's contour filter: which contouring each kind of data set gets (checked
// against VTK's own classes on the same input), the cell-by-cell path (positions, cell
// data, grouping by cell dimension, scalar tree, chosen array), settings, piece
// priorities, factory overrides and the error for cells of unknown type.
#include "vtkfilters/contour_filter.h"
#include "tests/vtkfilters/error_log.h"
#include "vtkfilters/synchronized_templates_3d.h"

#include <gtest/gtest.h>

#include <vtkBitArray.h>
#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCommand.h>
#include <vtkContourFilter.h>
#include <vtkContourGrid.h>
#include <vtkContourValues.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkGridSynchronizedTemplates3D.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationDoubleKey.h>
#include <vtkInformationDoubleVectorKey.h>
#include <vtkInformationRequestKey.h>
#include <vtkInformationVector.h>
#include <vtkIntArray.h>
#include <vtkMergePoints.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRectilinearGrid.h>
#include <vtkRectilinearSynchronizedTemplates.h>
#include <vtkSimpleScalarTree.h>
#include <vtkSmartPointer.h>
#include <vtkStructuredGrid.h>
#include <vtkSynchronizedTemplates2D.h>
#include <vtkTable.h>
#include <vtkExecutive.h>
#include <vtkUniformGrid.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkVersion.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Distance from the point (3.6, 3.3, 3.8), so the contour at value v is a sphere of radius v. The
// centre lies off the integer lattice, which gives neighbouring samples different values. At (3,
// 3, 4) the field is sqrt(0.36 + 0.09 + 0.04) = 0.7.
double sphereField(double x, double y, double z) {
  return std::sqrt((x - 3.6) * (x - 3.6) + (y - 3.3) * (y - 3.3) + (z - 3.8) * (z - 3.8));
}

// Fills point scalars "s" (and an unrelated array "other") of any data set from its points.
template <typename Array = vtkFloatArray>
void addField(vtkDataSet* ds, const std::function<double(const double*)>& f) {
  // Array sets the type the field is stored in. With the default, the double from f is rounded to
  // float, so contour points are exact only to about float precision.
  vtkNew<Array> s;
  s->SetName("s");
  vtkNew<vtkFloatArray> other;
  other->SetName("other");
  for (vtkIdType i = 0; i < ds->GetNumberOfPoints(); ++i) {
    double p[3];
    ds->GetPoint(i, p);
    s->InsertNextValue(f(p));
    other->InsertNextValue(static_cast<float>(p[0]));
  }
  // Only "s" becomes the active scalars, the array a contour filter takes when nothing else is
  // chosen. "other" holds the x coordinate and is merely attached, so a test has to name it to
  // contour it.
  ds->GetPointData()->SetScalars(s);
  ds->GetPointData()->AddArray(other);
}

// Adapts the three-argument field to the pointer form that addField expects.
double sphereAt(const double* p) { return sphereField(p[0], p[1], p[2]); }

// The sizes count samples, not cells: image(9, 8, 1) has 72 points in a single flat layer. The
// Image parameter lets the same samples be held by a vtkUniformGrid, which the filter under test
// treats differently from a plain image.
template <typename Image = vtkImageData>
vtkSmartPointer<Image> image(int nx, int ny, int nz) {
  auto img = vtkSmartPointer<Image>::New();
  img->SetDimensions(nx, ny, nz);
  img->SetSpacing(1, 1, 1);
  addField(img, sphereAt);
  return img;
}

vtkSmartPointer<vtkRectilinearGrid> rectilinear() {
  auto g = vtkSmartPointer<vtkRectilinearGrid>::New();
  g->SetDimensions(8, 7, 8);
  vtkNew<vtkDoubleArray> x, y, z;
  // The spacing grows along x (0, 0.12, 0.48, 1.08 up to 5.88), so a contouring that assumed even
  // spacing would put its points elsewhere. The coordinate counts 8, 7 and 8 must match the
  // dimensions set above.
  for (int i = 0; i < 8; ++i) x->InsertNextValue(i * i * 0.12);
  for (int i = 0; i < 7; ++i) y->InsertNextValue(i * 1.1);
  for (int i = 0; i < 8; ++i) z->InsertNextValue(i);
  g->SetXCoordinates(x);
  g->SetYCoordinates(y);
  g->SetZCoordinates(z);
  addField(g, sphereAt);
  return g;
}

vtkSmartPointer<vtkStructuredGrid> structured() {
  auto g = vtkSmartPointer<vtkStructuredGrid>::New();
  g->SetDimensions(7, 7, 7);
  vtkNew<vtkPoints> pts;
  // A structured grid finds its points by position, with i running fastest, then j, then k, so the
  // nesting of these loops must stay. The lattice is sheared: i = 2, j = 3, k = 1 lands at (2.3,
  // 3, 1.1), which makes the cells differ from axis-aligned boxes.
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 7; ++i) pts->InsertNextPoint(i + 0.1 * j, j, k + 0.05 * i);
  g->SetPoints(pts);
  addField(g, sphereAt);
  return g;
}

// Tetrahedra of the cubes of an n^3 lattice (five per cube).
vtkSmartPointer<vtkUnstructuredGrid> tetraGrid(int n) {
  auto g = vtkSmartPointer<vtkUnstructuredGrid>::New();
  vtkNew<vtkPoints> pts;
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) pts->InsertNextPoint(i, j, k);
  g->SetPoints(pts);
  // Follows the insertion order of the points above, with n + 1 points along each axis. For n = 5,
  // id(1, 2, 3) = 1 + 6 * (2 + 6 * 3) = 121.
  auto id = [n](int i, int j, int k) { return vtkIdType(i + (n + 1) * (j + (n + 1) * k)); };
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        // The corner number is a bit pattern: bit 0 steps in i, bit 1 in j and bit 2 in k. Corner
        // 5, binary 101, is therefore (i + 1, j, k + 1). The table of tetrahedra below relies on
        // this numbering.
        vtkIdType c[8] = {id(i, j, k),         id(i + 1, j, k),     id(i, j + 1, k),
                          id(i + 1, j + 1, k), id(i, j, k + 1),     id(i + 1, j, k + 1),
                          id(i, j + 1, k + 1), id(i + 1, j + 1, k + 1)};
        // The first four tetrahedra cut off corners 0, 3, 5 and 6 of the cube; the last, 1-2-4-7,
        // is the one left in the middle.
        const int tets[5][4] = {{0, 1, 2, 4}, {1, 3, 2, 7}, {1, 4, 5, 7}, {2, 4, 7, 6}, {1, 2, 4, 7}};
        for (const auto& t : tets) {
          vtkIdType ids[4] = {c[t[0]], c[t[1]], c[t[2]], c[t[3]]};
          g->InsertNextCell(VTK_TETRA, 4, ids);
        }
      }
  addField(g, sphereAt);
  return g;
}

// A triangulated sheet z = 0 of n x n squares.
vtkSmartPointer<vtkPolyData> sheet(int n) {
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> pts;
  vtkNew<vtkCellArray> polys;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) pts->InsertNextPoint(i, j, 0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // Here a and b are the lower corners of the square, c and d the upper ones. For n = 6, i =
      // 2, j = 1 they are 9, 10, 16 and 17, giving triangles 9-10-17 and 9-17-16, which share the
      // diagonal a-d.
      vtkIdType a = i + (n + 1) * j, b = a + 1, c = a + n + 1, d = c + 1;
      vtkIdType t1[3] = {a, b, d}, t2[3] = {a, d, c};
      polys->InsertNextCell(3, t1);
      polys->InsertNextCell(3, t2);
    }
  pd->SetPoints(pts);
  pd->SetPolys(polys);
  addField(pd, sphereAt);
  return pd;
}

// Sorted point coordinates, for comparing surfaces whose point order differs.
std::vector<std::array<double, 3>> sortedPoints(vtkPolyData* pd) {
  std::vector<std::array<double, 3>> out;
  for (vtkIdType i = 0; i < pd->GetNumberOfPoints(); ++i) {
    std::array<double, 3> p;
    pd->GetPoint(i, p.data());
    // Rounding has to come before the sort. Two points with nearly the same x, such as 2.50001 and
    // 2.49998, would otherwise be ordered by that noise instead of by y and z, and the two lists
    // would no longer pair up.
    for (double& c : p) c = std::round(c * 1e4) / 1e4;
    out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Compares the number of cells of each kind and then the point positions, leaving the order of the
// points free.
void expectSameGeometry(vtkPolyData* mine, vtkPolyData* ref) {
  EXPECT_EQ(mine->GetNumberOfVerts(), ref->GetNumberOfVerts());
  EXPECT_EQ(mine->GetNumberOfLines(), ref->GetNumberOfLines());
  EXPECT_EQ(mine->GetNumberOfPolys(), ref->GetNumberOfPolys());
  // The loop below indexes both lists by the size of the first, so unequal counts must stop here.
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(mine->GetNumberOfPoints(), ref->GetNumberOfPoints());
  auto a = sortedPoints(mine), b = sortedPoints(ref);
  // The tolerance is wider than one rounding step of 1e-4, because two nearly equal coordinates
  // can round to neighbouring steps.
  for (size_t i = 0; i < a.size(); ++i)
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(a[i][c], b[i][c], 2e-4) << "point " << i;
}

// A templates filter that counts its runs; handed out by the test factory below.
class CountingTemplates : public kvtk::vtkSynchronizedTemplates3D {
 public:
  // Builds the object directly, without asking the object factories, since a registered factory
  // calls this very function. InitializeObjectBase finishes the set-up VTK needs after plain new,
  // and the caller owns the one reference returned.
  static CountingTemplates* New() {
    auto* r = new CountingTemplates;
    r->InitializeObjectBase();
    return r;
  }
  vtkTypeMacro(CountingTemplates, kvtk::vtkSynchronizedTemplates3D);
  // Static, because the contour filter creates the instance itself and the test holds no pointer
  // to it. FactoryScope sets it back to zero.
  static int runs;

 protected:
  int RequestData(vtkInformation* r, vtkInformationVector** in, vtkInformationVector* out) override {
    // Only passes that produce data are counted; the information and extent requests of the
    // pipeline do not come through here. The real work is still done by the superclass, so the
    // surface can be compared as usual.
    ++runs;
    return Superclass::RequestData(r, in, out);
  }
};
int CountingTemplates::runs = 0;

// Behaves as its base class does and differs only in its class name, which is how a test sees that
// the override was taken.
class MarkedContourFilter : public kvtk::vtkContourFilter {
 public:
  static MarkedContourFilter* New() {
    auto* r = new MarkedContourFilter;
    r->InitializeObjectBase();
    return r;
  }
  vtkTypeMacro(MarkedContourFilter, kvtk::vtkContourFilter);
};

class TestFactory : public vtkObjectFactory {
 public:
  static TestFactory* New() {
    auto* r = new TestFactory;
    r->InitializeObjectBase();
    return r;
  }
  vtkTypeMacro(TestFactory, vtkObjectFactory);
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "contour filter test overrides"; }

 protected:
  TestFactory() {
    // The first name is the class that is asked for, the second the one handed out instead, and
    // the 1 switches the override on. The lambda returns a new object whose reference passes to
    // whoever asked.
    this->RegisterOverride("vtkSynchronizedTemplates3D", "CountingTemplates", "counting", 1,
                           []() -> vtkObject* { return CountingTemplates::New(); });
    this->RegisterOverride("vtkContourFilter", "MarkedContourFilter", "marked", 1,
                           []() -> vtkObject* { return MarkedContourFilter::New(); });
  }
};

// Registers the test overrides for the life of one test.
struct FactoryScope {
  // VTK's list of factories is shared by the whole process, so the overrides must be taken out
  // again or they would reach later tests. Doing that in the destructor covers a test that leaves
  // early through a failed ASSERT as well.
  vtkNew<TestFactory> factory;
  FactoryScope() {
    CountingTemplates::runs = 0;
    vtkObjectFactory::RegisterFactory(factory);
  }
  ~FactoryScope() { vtkObjectFactory::UnRegisterFactory(factory); }
};

// Runs the program's filter once. The optional setup is called after the input and values are set
// and before Update, so its settings count for that one run. A default-constructed setup is empty
// and is skipped, as calling it would throw.
vtkSmartPointer<vtkPolyData> runMine(vtkDataObject* input, const std::vector<double>& values,
                                     const std::function<void(kvtk::vtkContourFilter*)>& setup = {}) {
  // New returns an object that already carries one reference. Take adopts it; an ordinary
  // assignment would add a second one and the filter would never be freed.
  vtkSmartPointer<kvtk::vtkContourFilter> f = vtkSmartPointer<kvtk::vtkContourFilter>::Take(
      kvtk::vtkContourFilter::New());
  f->SetInputData(input);
  for (size_t i = 0; i < values.size(); ++i) f->SetValue(int(i), values[i]);
  if (setup) setup(f);
  f->Update();
  // The filter goes away when this function returns, so the result is handed out as a copy of its
  // own.
  auto out = vtkSmartPointer<vtkPolyData>::New();
  out->DeepCopy(f->GetOutput());
  return out;
}

// Runs one of VTK's own classes, with its default settings, on the same input. Callers write the
// leading :: to get VTK's class and not the one of the same name in kvtk.
template <typename Ref>
vtkSmartPointer<vtkPolyData> runRef(vtkDataObject* input, double value) {
  vtkNew<Ref> r;
  r->SetInputData(input);
  r->SetValue(0, value);
  r->Update();
  auto out = vtkSmartPointer<vtkPolyData>::New();
  out->DeepCopy(r->GetOutput());
  return out;
}

// ---------------------------------------------------------------- routing

TEST(ContourFilter, EachKindOfDataSetGetsItsContouringAndVtksSurface) {
  // The contour values are chosen to cut each input. On the flat z = 0 data, 4.5 gives a circle of
  // radius sqrt(4.5^2 - 3.8^2), about 2.4. On the single row of nine samples, 5.5 is crossed
  // twice, between x = 1 and 2 and between x = 5 and 6.
  struct Case {
    const char* name;
    std::function<vtkSmartPointer<vtkDataSet>()> input;
    double value;
    std::function<vtkSmartPointer<vtkPolyData>(vtkDataSet*, double)> reference;
    int templateRuns;  // runs of the 3D templates filter (through the factory)
    bool normals;      // whether the output carries point normals
    bool sameOrder;    // a delegate of VTK's gives VTK's points in VTK's order
  } cases[] = {
      {"3D image through our templates filter", [] { return image(9, 8, 10); }, 2.7,
       runRef<::vtkContourFilter>, 1, true, false},
      {"image one sample thick: 2D templates", [] { return image(9, 8, 1); }, 4.5,
       runRef<::vtkSynchronizedTemplates2D>, 0, false, true},
      {"image thin on two axes: cell by cell", [] { return image(9, 1, 1); }, 5.5,
       runRef<::vtkContourFilter>, 0, false, false},
      {"uniform grid: cell by cell", [] { return image<vtkUniformGrid>(7, 7, 7); }, 2.2,
       runRef<::vtkContourFilter>, 0, false, false},
      {"rectilinear grid", [] { return rectilinear(); }, 2.4,
       runRef<::vtkRectilinearSynchronizedTemplates>, 0, true, true},
      {"structured grid", [] { return structured(); }, 2.4,
       runRef<::vtkGridSynchronizedTemplates3D>, 0, true, true},
      {"unstructured grid through vtkContourGrid", [] { return tetraGrid(5); }, 2.2,
       runRef<::vtkContourGrid>, 0, false, true},
      {"poly data: cell by cell", [] { return sheet(6); }, 4.5, runRef<::vtkContourFilter>, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the run counter starts from zero and a count belongs to one data
    // set. It has to exist before runMine, because the contour filter obtains its templates filter
    // through the factory.
    FactoryScope overrides;
    auto in = c.input();
    auto mine = runMine(in, {c.value});
    auto ref = c.reference(in, c.value);
    // Two empty outputs would compare as equal, so the reference must have cut something for the
    // comparison to mean anything.
    ASSERT_GT(ref->GetNumberOfPoints(), 0);
    expectSameGeometry(mine, ref);
    EXPECT_EQ(CountingTemplates::runs, c.templateRuns);
    EXPECT_EQ(mine->GetPointData()->GetNormals() != nullptr, c.normals);
    // For these delegates the coordinates must be equal to the last bit and in the same sequence,
    // a stricter demand than the rounded, sorted comparison above.
    if (c.sameOrder) {
      for (vtkIdType i = 0; i < mine->GetNumberOfPoints(); ++i)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(mine->GetPoint(i)[k], ref->GetPoint(i)[k]) << "point " << i;
    }
  }
}

TEST(ContourFilter, BitScalarsAreContouredCellByCellAtTheSamePlaces) {
  // The same 0/1 pattern as bits and as bytes: the byte volume goes to the templates
  // filter, the bit volume cell by cell; both cross the edges half way.
  auto bytes = image(5, 5, 5);
  // A second image is needed because each one gets its own scalars in place of the sphere field.
  auto bits = image(5, 5, 5);
  vtkNew<vtkUnsignedCharArray> b8;
  vtkNew<vtkBitArray> b1;
  for (vtkIdType i = 0; i < bytes->GetNumberOfPoints(); ++i) {
    double p[3];
    bytes->GetPoint(i, p);
    // Point (3, 3, 4) is 0.7 from the centre and becomes 1; point (1, 3, 4) is about 2.6 away and
    // becomes 0. On an edge from 0 to 1 the value 0.5 lies at (0.5 - 0) / (1 - 0) = 0.5 of its
    // length.
    const int inside = sphereField(p[0], p[1], p[2]) < 1.8 ? 1 : 0;
    b8->InsertNextValue(inside);
    b1->InsertNextValue(inside);
  }
  bytes->GetPointData()->SetScalars(b8);
  bits->GetPointData()->SetScalars(b1);
  auto fromBytes = runMine(bytes, {0.5});
  auto fromBits = runMine(bits, {0.5});
  ASSERT_GT(fromBits->GetNumberOfPolys(), 0);
  // Edge midpoints such as 2.5 are the same number on both paths, so the sorted lists can be
  // compared for plain equality, sizes included.
  EXPECT_EQ(sortedPoints(fromBits), sortedPoints(fromBytes));
  // The normals show which path was taken: the templates filter adds them by default, while the
  // cell-by-cell path makes none.
  EXPECT_EQ(fromBits->GetPointData()->GetNormals(), nullptr);
  EXPECT_NE(fromBytes->GetPointData()->GetNormals(), nullptr);
}

TEST(ContourFilter, FactoryOverridesAreTakenForBothClasses) {
  {
    // The inner block ends the overrides before the second half of the test, which creates a
    // filter with no test factory registered.
    FactoryScope overrides;
    vtkSmartPointer<kvtk::vtkContourFilter> f =
        vtkSmartPointer<kvtk::vtkContourFilter>::Take(kvtk::vtkContourFilter::New());
    EXPECT_STREQ(f->GetClassName(), "MarkedContourFilter");
    EXPECT_STREQ(f->GetSynchronizedTemplates3D()->GetClassName(), "CountingTemplates");
  }
  vtkNew<kvtk::vtkContourFilter> plain;
  EXPECT_STREQ(plain->GetClassName(), "vtkContourFilter");
  EXPECT_TRUE(plain->IsA("vtkPolyDataAlgorithm"));
  // VTK's own class reports the same name, so the name check alone could not tell the two apart.
  // The cast succeeds only for the class in kvtk.
  EXPECT_NE(dynamic_cast<kvtk::vtkSynchronizedTemplates3D*>(plain->GetSynchronizedTemplates3D()), nullptr);
  EXPECT_STREQ(plain->GetSynchronizedTemplates3D()->GetClassName(), "vtkSynchronizedTemplates3D");
}

TEST(ContourFilter, VolumesIgnoreTheScalarTreeAndKeepTheFiltersSwitches) {
  auto img = image(8, 8, 8);
  auto plain = runMine(img, {2.5});
  vtkSmartPointer<kvtk::vtkContourFilter> f = vtkSmartPointer<kvtk::vtkContourFilter>::New();
  f->SetInputData(img);
  f->SetValue(0, 2.5);
  // The tree is requested although a 3D image has no use for it; the null check below shows that
  // none is built. The other three switches are each set against their defaults, so each must
  // reach the templates filter to show in the output.
  f->UseScalarTreeOn();
  f->ComputeNormalsOff();
  f->ComputeGradientsOn();
  f->ComputeScalarsOff();
  f->Update();
  expectSameGeometry(f->GetOutput(), plain);
  EXPECT_EQ(f->GetScalarTree(), nullptr);
  EXPECT_EQ(f->GetOutput()->GetPointData()->GetNormals(), nullptr);
  EXPECT_NE(f->GetOutput()->GetPointData()->GetArray("Gradients"), nullptr);
  EXPECT_EQ(f->GetOutput()->GetPointData()->GetScalars(), nullptr);
}

TEST(ContourFilter, UnstructuredGridsKeepVtkContourGridsOwnSwitches) {
  auto grid = tetraGrid(4);
  auto ref = runRef<::vtkContourGrid>(grid, 1.9);
  // All three settings are the opposite of the contour filter's defaults or ask for extra arrays,
  // yet the output must carry the same scalars and normals as a vtkContourGrid left at its
  // defaults.
  auto mine = runMine(grid, {1.9}, [](kvtk::vtkContourFilter* f) {
    f->ComputeScalarsOff();
    f->ComputeNormalsOn();
    f->ComputeGradientsOn();
  });
  expectSameGeometry(mine, ref);
  // Without this check the next comparison would also hold if neither output had scalars, which is
  // just what ComputeScalarsOff would lead to if it were passed on.
  ASSERT_NE(ref->GetPointData()->GetScalars(), nullptr);  // vtkContourGrid computes scalars
  EXPECT_EQ(mine->GetPointData()->GetScalars() != nullptr, ref->GetPointData()->GetScalars() != nullptr);
  EXPECT_EQ(mine->GetPointData()->GetNormals() != nullptr, ref->GetPointData()->GetNormals() != nullptr);
  EXPECT_EQ(mine->GetPointData()->GetArray("Gradients"), nullptr);
}

// ---------------------------------------------------------------- cell by cell

TEST(ContourFilter, CellByCellLinesLieAtTheValuesWithInterpolatedAndCopiedData) {
  // A unit square of two triangles with s = x: each value crosses the bottom edge, the
  // diagonal and the top edge, giving two segments through three points.
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> pts;
  pts->InsertNextPoint(0, 0, 0);
  pts->InsertNextPoint(1, 0, 0);
  pts->InsertNextPoint(1, 1, 0);
  pts->InsertNextPoint(0, 1, 0);
  vtkNew<vtkCellArray> polys;
  vtkIdType t0[3] = {0, 1, 2}, t1[3] = {0, 2, 3};
  polys->InsertNextCell(3, t0);
  polys->InsertNextCell(3, t1);
  pd->SetPoints(pts);
  pd->SetPolys(polys);
  addField(pd, [](const double* p) { return p[0]; });
  vtkNew<vtkIntArray> tag;
  // One tuple per triangle in insertion order: 70 for the lower one, 71 for the upper one.
  tag->SetName("tag");
  tag->InsertNextValue(70);
  tag->InsertNextValue(71);
  pd->GetCellData()->AddArray(tag);

  struct Case {
    std::vector<double> values;
    int computeScalars;
    int useTree;
  } cases[] = {{{0.25}, 1, 0}, {{0.25, 0.75}, 1, 0}, {{0.25, 0.75}, 0, 1}, {{0.6}, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.values.size() << " values, scalars " << c.computeScalars
                                    << ", tree " << c.useTree);
    auto out = runMine(pd, c.values, [&](kvtk::vtkContourFilter* f) {
      f->SetComputeScalars(c.computeScalars);
      f->SetUseScalarTree(c.useTree);
    });
    EXPECT_EQ(out->GetNumberOfLines(), vtkIdType(2 * c.values.size()));
    // The two segments meet on the diagonal, and that point must be stored once. The value 0.25
    // gives (0.25, 0), (0.25, 0.25) and (0.25, 1), three points rather than four.
    EXPECT_EQ(out->GetNumberOfPoints(), vtkIdType(3 * c.values.size()));
    EXPECT_EQ(out->GetNumberOfPolys(), 0);
    vtkDataArray* s = out->GetPointData()->GetScalars();
    ASSERT_EQ(s != nullptr, c.computeScalars != 0);
    for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i) {
      const double x = out->GetPoint(i)[0];
      // An output point does not say which contour value it came from, so its x may match any of
      // them. As s equals x, the interpolated scalar must equal x too.
      EXPECT_TRUE(std::any_of(c.values.begin(), c.values.end(), [x](double v) { return std::abs(x - v) < 1e-6; }))
          << x;
      if (s) { EXPECT_NEAR(s->GetTuple1(i), x, 1e-6); }
    }
    // Each segment carries the tag of the triangle it was cut from.
    vtkDataArray* tags = out->GetCellData()->GetArray("tag");
    ASSERT_NE(tags, nullptr);
    ASSERT_EQ(tags->GetNumberOfTuples(), out->GetNumberOfCells());
    for (vtkIdType cell = 0; cell < out->GetNumberOfCells(); ++cell) {
      vtkIdType n;
      const vtkIdType* ids;
      out->GetCellPoints(cell, n, ids);
      // The mean y tells the triangles apart. For 0.25 the lower segment runs from y = 0 to 0.25
      // with mean 0.125, below x, hence tag 70; the upper one runs from 0.25 to 1 with mean 0.625,
      // hence tag 71.
      const double cy = (out->GetPoint(ids[0])[1] + out->GetPoint(ids[1])[1]) / 2;
      const double cx = out->GetPoint(ids[0])[0];
      // Triangle 0 is below the diagonal (y < x), triangle 1 above it.
      EXPECT_EQ(tags->GetTuple1(cell), cy < cx ? 70 : 71) << "cell " << cell;
    }
  }
}

TEST(ContourFilter, TheChosenArrayIsContouredOnEveryPath) {
  // "other" is x; the active scalars are the sphere field. Contouring "other" at 3.5
  // puts every point on the plane x = 3.5.
  struct Case {
    const char* name;
    std::function<vtkSmartPointer<vtkDataSet>()> input;
    int useTree;
  } cases[] = {
      {"3D image", [] { return image(8, 8, 8); }, 0},
      {"poly data", [] { return sheet(7); }, 0},
      {"poly data with scalar tree", [] { return sheet(7); }, 1},
      {"uniform grid with scalar tree", [] { return image<vtkUniformGrid>(8, 8, 8); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = runMine(c.input(), {3.5}, [&](kvtk::vtkContourFilter* f) {
      // The three zeros are the array index, input port and connection. The named array takes the
      // place of the active scalars.
      f->SetInputArrayToProcess(0, 0, 0, vtkDataObject::FIELD_ASSOCIATION_POINTS, "other");
      f->SetUseScalarTree(c.useTree);
    });
    ASSERT_GT(out->GetNumberOfPoints(), 0);
    // Had the active scalars been contoured instead, the points would lie on a sphere or circle
    // around the field's centre and their x would vary.
    for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i) ASSERT_NEAR(out->GetPoint(i)[0], 3.5, 1e-6);
  }
}

TEST(ContourFilter, ScalarTreeGivesTheSameSurfaceAndIsKept) {
  // A uniform grid is used because it goes cell by cell, the path on which the scalar tree has an
  // effect.
  auto grid = image<vtkUniformGrid>(8, 7, 9);
  auto without = runMine(grid, {2.1, 3.3});
  vtkNew<kvtk::vtkContourFilter> f;
  f->SetInputData(grid);
  f->SetValue(0, 2.1);
  f->SetValue(1, 3.3);
  f->UseScalarTreeOn();
  f->Update();
  expectSameGeometry(f->GetOutput(), without);
  // No tree or locator was set beforehand, so the filter must have created both during Update, and
  // they must still be there afterwards.
  ASSERT_NE(f->GetScalarTree(), nullptr);
  EXPECT_TRUE(f->GetScalarTree()->IsA("vtkSimpleScalarTree"));
  EXPECT_NE(f->GetLocator(), nullptr);
}

// An unstructured grid that does not call itself one (so it is contoured cell by cell)
// and reports one chosen cell with a type VTK does not know.
class OddGrid : public vtkUnstructuredGrid {
 public:
  static OddGrid* New() {
    auto* r = new OddGrid;
    r->InitializeObjectBase();
    return r;
  }
  vtkTypeMacro(OddGrid, vtkUnstructuredGrid);
  int GetDataObjectType() override { return VTK_UNSTRUCTURED_GRID_BASE; }
  // Only the type lookup by cell id is altered; the other ids are answered by the base class.
  int GetCellType(vtkIdType id) override { return id == oddCell ? 200 : Superclass::GetCellType(id); }
  // Cell ids start at 0, so -1 means that no cell is odd.
  vtkIdType oddCell = -1;
};

TEST(ContourFilter, MixedCellsComeOutGroupedByDimensionAndUnknownTypesAreReported) {
  // Cells in the order triangle, line, tetrahedron, vertex (reported as unknown), with
  // s = x and a cell tag; the line makes a vertex, the triangle a segment, the tetrahedron
  // a triangle. Output cells are numbered verts, lines, polys, so the cell data only lines
  // up when the cells are visited lowest dimension first.
  vtkNew<OddGrid> g;
  vtkNew<vtkPoints> pts;
  // Each cell has points of its own, so nothing is merged between cells. At x = 0.5 the line gives
  // (0.5, 0, 2) and the triangle a segment from (0.5, 0, 0) to (0.5, 0.5, 0). In the tetrahedron
  // only point 6 has x = 1, so its three edges are cut.
  const double p[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}, {1, 0, 2}, {0, 0, 4},
                         {1, 0, 4}, {0, 1, 4}, {0, 0, 5}, {0, 3, 0}};
  for (const auto& q : p) pts->InsertNextPoint(q);
  g->SetPoints(pts);
  vtkIdType tri[3] = {0, 1, 2}, line[2] = {3, 4}, tet[4] = {5, 6, 7, 8}, vert[1] = {9};
  g->InsertNextCell(VTK_TRIANGLE, 3, tri);
  g->InsertNextCell(VTK_LINE, 2, line);
  g->InsertNextCell(VTK_TETRA, 4, tet);
  g->InsertNextCell(VTK_VERTEX, 1, vert);
  // The vertex was inserted fourth and so has id 3.
  g->oddCell = 3;
  addField(g, [](const double* q) { return q[0]; });
  vtkNew<vtkIntArray> tag;
  tag->SetName("tag");
  for (int t : {2, 1, 3, 0}) tag->InsertNextValue(t);  // the cell's dimension
  g->GetCellData()->AddArray(tag);

  for (int useTree : {0, 1}) {
    SCOPED_TRACE(useTree ? "scalar tree" : "passes by dimension");
    vtkNew<kvtk::vtkContourFilter> f;
    // Must be attached before Update, since the message is raised while the filter runs.
    ErrorLog log(f);
    f->SetInputData(g);
    f->SetValue(0, 0.5);
    f->SetUseScalarTree(useTree);
    f->Update();
    vtkPolyData* out = f->GetOutput();
    EXPECT_EQ(out->GetNumberOfVerts(), 1);
    EXPECT_EQ(out->GetNumberOfLines(), 1);
    EXPECT_EQ(out->GetNumberOfPolys(), 1);
    // With the tree only the cell counts are checked. The order of the cell data and the error
    // text are expectations about the passes by dimension.
    if (!useTree) {
      vtkDataArray* tags = out->GetCellData()->GetArray("tag");
      ASSERT_NE(tags, nullptr);
      ASSERT_EQ(tags->GetNumberOfTuples(), 3);
      // Output cell 0 is the vertex cut from the line (tag 1), cell 1 the segment from the
      // triangle (tag 2) and cell 2 the triangle from the tetrahedron (tag 3), hence c + 1.
      for (vtkIdType c = 0; c < 3; ++c) EXPECT_EQ(tags->GetTuple1(c), c + 1) << "output cell " << c;
      // Exactly one message: the cell is reported once, not again in each pass.
      ASSERT_EQ(log.texts.size(), 1u);
      EXPECT_NE(log.texts[0].find("ERROR: In VTK\\vtkContourFilter_modified, line 446\n"), std::string::npos)
          << log.texts[0];
      // The object's address is printed between the parentheses and changes from run to run, so
      // the text before and after it is looked for separately.
      EXPECT_NE(log.texts[0].find("vtkContourFilter ("), std::string::npos);
      EXPECT_NE(log.texts[0].find("): Unknown cell type 200"), std::string::npos);
    }
  }
  // With VTK's warning display off the cell is still skipped, silently.
  vtkObject::GlobalWarningDisplayOff();
  vtkNew<kvtk::vtkContourFilter> quiet;
  ErrorLog log(quiet);
  quiet->SetInputData(g);
  quiet->SetValue(0, 0.5);
  quiet->Update();
  // The flag is global to the process, so it is put back straight after the run and before the
  // checks, whatever their outcome.
  vtkObject::GlobalWarningDisplayOn();
  EXPECT_TRUE(log.texts.empty());
  EXPECT_EQ(quiet->GetOutput()->GetNumberOfCells(), 3);
}

TEST(ContourFilter, EmptyInputsGiveEmptyOutputs) {
  auto noArray = sheet(3);
  // Drops both "s" and "other", leaving the triangles without any point array to contour.
  noArray->GetPointData()->Initialize();
  struct Case {
    const char* name;
    vtkSmartPointer<vtkDataSet> input;
    std::vector<double> values;
  } cases[] = {
      {"no contour values", sheet(3), {}},
      {"no array to process", noArray, {1.0}},
      {"no cells", vtkSmartPointer<vtkPolyData>::New(), {1.0}},
      {"value outside the field", sheet(3), {100.0}},
      {"3D image without values", image(5, 5, 5), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtkNew<kvtk::vtkContourFilter> f;
    f->SetInputData(c.input);
    for (size_t i = 0; i < c.values.size(); ++i) f->SetValue(int(i), c.values[i]);
    f->Update();
    // Checking the points as well catches an output that has no cells but still carries points.
    EXPECT_EQ(f->GetOutput()->GetNumberOfCells(), 0);
    EXPECT_EQ(f->GetOutput()->GetNumberOfPoints(), 0);
  }
}

// ---------------------------------------------------------------- settings and requests

TEST(ContourFilter, SettersMarkModifiedOnlyOnChange) {
  // A filter fresh from New, so these four values are its defaults. They must be read before the
  // loop below changes them.
  vtkNew<kvtk::vtkContourFilter> f;
  EXPECT_EQ(f->GetComputeNormals(), 1);
  EXPECT_EQ(f->GetComputeGradients(), 0);
  EXPECT_EQ(f->GetComputeScalars(), 1);
  EXPECT_EQ(f->GetUseScalarTree(), 0);
  using Setter = void (kvtk::vtkContourFilter::*)(int);
  using Getter = int (kvtk::vtkContourFilter::*)();
  struct Case {
    const char* name;
    Setter set;
    Getter get;
  } cases[] = {
      {"normals", &kvtk::vtkContourFilter::SetComputeNormals, &kvtk::vtkContourFilter::GetComputeNormals},
      {"gradients", &kvtk::vtkContourFilter::SetComputeGradients, &kvtk::vtkContourFilter::GetComputeGradients},
      {"scalars", &kvtk::vtkContourFilter::SetComputeScalars, &kvtk::vtkContourFilter::GetComputeScalars},
      {"scalar tree", &kvtk::vtkContourFilter::SetUseScalarTree, &kvtk::vtkContourFilter::GetUseScalarTree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting the value already held must leave the modification time alone; otherwise each
    // repeated call would make the pipeline run again.
    const int current = (f.Get()->*c.get)();
    vtkMTimeType before = f->GetMTime();
    (f.Get()->*c.set)(current);
    EXPECT_EQ(f->GetMTime(), before);
    (f.Get()->*c.set)(7);  // no clamping
    EXPECT_EQ((f.Get()->*c.get)(), 7);
    EXPECT_GT(f->GetMTime(), before);
  }
  // Contour values live in their own list, which counts for the filter's time.
  vtkMTimeType before = f->GetMTime();
  // The value goes straight into the list, past the filter's own SetValue, so the filter's time
  // rises only if its GetMTime takes the list into account. Index 0 of an empty list makes the
  // list one long.
  f->GetContourValues()->SetValue(0, 4.5);
  EXPECT_GT(f->GetMTime(), before);
  EXPECT_EQ(f->GetNumberOfContours(), 1);
  EXPECT_EQ(f->GetValues()[0], 4.5);

  // The scalar tree is held by one reference while set.
  vtkNew<vtkSimpleScalarTree> tree;
  // Counts are compared with this starting value. Setting the tree adds one reference, setting the
  // same tree again changes neither count nor time, and setting null gives the reference back.
  const int refs = tree->GetReferenceCount();
  f->SetScalarTree(tree);
  EXPECT_EQ(tree->GetReferenceCount(), refs + 1);
  before = f->GetMTime();
  f->SetScalarTree(tree);
  EXPECT_EQ(f->GetMTime(), before);
  f->SetScalarTree(nullptr);
  EXPECT_EQ(tree->GetReferenceCount(), refs);
  EXPECT_GT(f->GetMTime(), before);
}

TEST(ContourFilter, PrintSelfAndRevisionText) {
  vtkNew<kvtk::vtkContourFilter> f;
  f->SetValue(0, 1.25);
  std::ostringstream os;
  f->PrintSelf(os, vtkIndent());
  const std::string text = os.str();
  for (const char* line : {"Compute Gradients: Off\n", "Compute Normals: On\n", "Compute Scalars: On\n",
                           "Use Scalar Tree: Off\n", "Scalar Tree: (none)\n", "Locator: (none)\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The order of the printed lines is checked too, not just their presence.
  EXPECT_LT(text.find("Compute Scalars"), text.find("Use Scalar Tree"));
  EXPECT_NE(text.find("1.25"), std::string::npos);
  std::ostringstream rev;
  f->CollectRevisions(rev);
  // The whole text is compared, so it must consist of this one line with nothing from the base
  // classes.
  EXPECT_EQ(rev.str(), "vtkContourFilter $Revision: 1.127 $\n");

  f->SetInputData(sheet(3));
  f->Update();  // the cell-by-cell path makes its locator
  std::ostringstream after;
  f->PrintSelf(after, vtkIndent());
  EXPECT_EQ(after.str().find("Locator: (none)"), std::string::npos);
}

TEST(ContourFilter, PiecePriorityFollowsTheScalarRange) {
  // The recorded range is 2 to 10 with both ends included. One value within it keeps the incoming
  // priority, or gives 1 if there is none; no value within it gives 0. So -1 and 3 with 0.4 give
  // 0.4, and 11 and 1 with 0.9 give 0.
  struct Case {
    const char* name;
    std::vector<double> values;
    bool withRange;
    double incoming;  // < 0: none given
    double expected;  // < 0: output priority left unset
  } cases[] = {
      {"value inside the range", {5.0}, true, -1, 1.0},
      {"value on the upper bound keeps the incoming priority", {10.0}, true, 0.7, 0.7},
      {"value on the lower bound", {2.0}, true, 0.3, 0.3},
      {"second value inside", {-1.0, 3.0}, true, 0.4, 0.4},
      {"all values outside", {11.0, 1.0}, true, 0.9, 0.0},
      {"no contour values", {}, true, 0.9, 0.0},
      {"no recorded range", {5.0}, false, 0.9, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtkNew<kvtk::vtkContourFilter> f;
    for (size_t i = 0; i < c.values.size(); ++i) f->SetValue(int(i), c.values[i]);
    vtkNew<vtkInformation> request;
    // The request and both information objects are built by hand and passed to ProcessRequest
    // directly, so no data is needed and only this one pass is run.
    request->Set(kvtk::vtkContourFilter::REQUEST_UPDATE_EXTENT_INFORMATION());
    vtkNew<vtkInformationVector> inVec;
    vtkNew<vtkInformation> inInfo;
    inVec->Append(inInfo);
    // Describes "s" as the active point scalars with one component. This entry must exist before
    // the range can be attached to it below.
    vtkDataObject::SetActiveAttributeInfo(inInfo, vtkDataObject::FIELD_ASSOCIATION_POINTS,
                                          vtkDataSetAttributes::SCALARS, "s", VTK_FLOAT, 1, -1);
    if (c.withRange) {
      vtkInformation* field = vtkDataObject::GetActiveFieldInformation(
          inInfo, vtkDataObject::FIELD_ASSOCIATION_POINTS, vtkDataSetAttributes::SCALARS);
      ASSERT_NE(field, nullptr);
      const double range[2] = {2.0, 10.0};
      field->Set(vtkDataObject::FIELD_RANGE(), range, 2);
    }
    if (c.incoming >= 0) inInfo->Set(kvtk::vtkContourFilter::PRIORITY(), c.incoming);
    vtkNew<vtkInformationVector> outVec;
    vtkNew<vtkInformation> outInfo;
    outVec->Append(outInfo);
    vtkInformationVector* inputs[1] = {inVec};
    EXPECT_EQ(f->ProcessRequest(request, inputs, outVec), 1);
    if (c.expected < 0) {
      // With no range to judge by, the output must carry no priority at all, not even the incoming
      // 0.9.
      EXPECT_FALSE(outInfo->Has(kvtk::vtkContourFilter::PRIORITY()));
    } else {
      ASSERT_TRUE(outInfo->Has(kvtk::vtkContourFilter::PRIORITY()));
      EXPECT_DOUBLE_EQ(outInfo->Get(kvtk::vtkContourFilter::PRIORITY()), c.expected);
    }
  }
}

}  // namespace

namespace {

TEST(ContourFilter, VolumePiecesTogetherGiveTheWholeSurface) {
  // Streaming a volume in pieces: each piece is a part of the surface, and the pieces'
  // points together are the whole surface's points.
  auto img = image(12, 10, 11);
  auto whole = runMine(img, {3.2});
  auto all = sortedPoints(whole);
  std::vector<std::array<double, 3>> joined;
  for (int piece = 0; piece < 3; ++piece) {
    // A new filter for each piece, so no piece can be answered from the output of an earlier one.
    vtkNew<kvtk::vtkContourFilter> f;
    f->SetInputData(img);
    f->SetValue(0, 3.2);
    // Asks for one of three pieces without ghost levels.
    ASSERT_TRUE(f->UpdatePiece(piece, 3, 0));
    vtkPolyData* part = f->GetOutput();
    EXPECT_GT(part->GetNumberOfPolys(), 0);
    // A filter that ignored the piece request would return the whole surface each time, and the
    // joined points alone would not show it.
    EXPECT_LT(part->GetNumberOfPolys(), whole->GetNumberOfPolys());
    auto pts = sortedPoints(part);
    joined.insert(joined.end(), pts.begin(), pts.end());
  }
  std::sort(joined.begin(), joined.end());
  // Points on the border between two pieces occur in both. unique removes only neighbouring
  // duplicates, so the sort must come first.
  joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
  EXPECT_EQ(joined, all);
}

TEST(ContourFilter, InputThatIsNoDataSetIsRefused) {
  vtkNew<kvtk::vtkContourFilter> f;
  vtkNew<vtkTable> table;
  f->SetInputData(table);
  f->SetValue(0, 1.0);
  // The log listens to the executive rather than the filter, because the executive checks the
  // input type and reports the mismatch before the filter is asked for data.
  ErrorLog log(f->GetExecutive());
  EXPECT_FALSE(f->UpdatePiece(0, 1, 0));
  ASSERT_FALSE(log.texts.empty());
  EXPECT_NE(log.texts[0].find("vtkDataSet"), std::string::npos) << log.texts[0];
  EXPECT_EQ(f->GetOutput()->GetNumberOfPoints(), 0);
}

}  // namespace

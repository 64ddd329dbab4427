// The outlier removal filter: which points it keeps, in which order, how many, and
// how its one setting and its class identity behave in a VTK pipeline.
#include "vtkfilters/point_set_outlier_removal.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkExecutive.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkVersion.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

using kvtk::vtkPointSetOutlierRemoval;
using Point = std::array<double, 3>;
using FPoint = std::array<float, 3>;

namespace {

// Points are stored in double precision, so the filter starts from the same coordinates that
// bruteForceKept measures. No cells are added, and an empty list still gives a poly data with a
// points object of size zero.
vtkSmartPointer<vtkPolyData> cloud(const std::vector<Point>& pts) {
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (const Point& p : pts) points->InsertNextPoint(p.data());
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(points);
  return poly;
}

// Holds its own reference to the output, which therefore outlives the filter that run creates and
// destroys.
struct RunResult {
  std::vector<Point> points;
  vtkSmartPointer<vtkPolyData> output;
};

// Coordinates are widened back to double on reading, so comparing them with the input by == works
// only for values a float holds exactly, such as small integers or 1.5. Random clouds go through
// outputAsFloats instead.
RunResult run(vtkPolyData* input, double fraction) {
  vtkNew<vtkPointSetOutlierRemoval> filter;
  filter->SetInputData(input);
  filter->SetRemovalFraction(fraction);
  filter->Update();
  RunResult r;
  r.output = filter->GetOutput();
  for (vtkIdType i = 0; i < r.output->GetNumberOfPoints(); ++i) {
    Point p;
    r.output->GetPoint(i, p.data());
    r.points.push_back(p);
  }
  return r;
}

// Every output point is a vertex cell of its own, numbered in output order, and the
// output holds nothing else.
void expectOneVertexPerPoint(vtkPolyData* out) {
  // A failed ASSERT leaves only this helper and the calling test carries on. The count check comes
  // first because the traversal below expects exactly n cells.
  const vtkIdType n = out->GetNumberOfPoints();
  ASSERT_EQ(out->GetNumberOfVerts(), n);
  EXPECT_EQ(out->GetNumberOfLines(), 0);
  EXPECT_EQ(out->GetNumberOfPolys(), 0);
  EXPECT_EQ(out->GetNumberOfStrips(), 0);
  EXPECT_EQ(out->GetPointData()->GetNumberOfArrays(), 0);
  vtkCellArray* verts = out->GetVerts();
  vtkNew<vtkIdList> ids;
  verts->InitTraversal();
  for (vtkIdType c = 0; c < n; ++c) {
    ASSERT_TRUE(verts->GetNextCell(ids));
    ASSERT_EQ(ids->GetNumberOfIds(), 1);
    EXPECT_EQ(ids->GetId(0), c);
  }
}

// The output's single-precision coordinates as they are stored. (Compared as floats:
// a double(float(x)) round trip in the test itself may be folded away by the
// optimiser.)
std::vector<FPoint> outputAsFloats(vtkPolyData* out) {
  // Needs an output that has a points object even when nothing is kept, as GetPoints() is
  // dereferenced unchecked.
  std::vector<FPoint> pts(static_cast<size_t>(out->GetNumberOfPoints()));
  auto* data = vtkFloatArray::SafeDownCast(out->GetPoints()->GetData());
  if (!data) {
    // ASSERT macros need a void function, so the failure is recorded by hand and an empty list
    // returned.
    ADD_FAILURE() << "output points are not single precision";
    return {};
  }
  for (size_t i = 0; i < pts.size(); ++i) data->GetTypedTuple(static_cast<vtkIdType>(i), pts[i].data());
  return pts;
}

// Reference: brute-force nearest-neighbour squared distances, ascending, ties in
// input order, the first floor(N * (1 - f)) kept, stored in single precision.
std::vector<FPoint> bruteForceKept(const std::vector<Point>& pts, double fraction) {
  const size_t n = pts.size();
  std::vector<std::pair<size_t, double>> order;
  for (size_t i = 0; i < n; ++i) {
    // A lone point has no neighbour and would keep an infinite distance; it gets 0 instead. With
    // two or more points the inner loop lowers the infinity to a real distance.
    double best = n < 2 ? 0.0 : std::numeric_limits<double>::infinity();
    for (size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const double dx = pts[i][0] - pts[j][0], dy = pts[i][1] - pts[j][1], dz = pts[i][2] - pts[j][2];
      best = std::min(best, dx * dx + dy * dy + dz * dz);
    }
    order.push_back({i, best});
  }
  // Ties occur in any cloud of two or more points: the closest pair are each other's nearest
  // neighbours, so both get the same squared distance. A stable sort leaves them in input order,
  // without which the expected sequence would not be defined.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // The form of this expression matters. For 150 points and fraction 0.9, 1.0 - 0.9 is slightly
  // below 0.1, the product slightly below 15, and the cast gives 14; n - n * fraction would give
  // 15. The filter has to arrive at the same count for the "most" case to match.
  const size_t keep = static_cast<size_t>(static_cast<double>(n) * (1.0 - fraction));
  std::vector<FPoint> kept(keep);
  for (size_t k = 0; k < keep; ++k)
    for (int c = 0; c < 3; ++c) kept[k][c] = static_cast<float>(pts[order[k].first][c]);
  return kept;
}

// A fixed seed makes the cloud repeatable on one standard library. Another library's distribution
// may draw other values, which does no harm where the expected result is computed from the same
// points.
std::vector<Point> randomCloud(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  std::vector<Point> pts(n);
  for (Point& p : pts) p = {u(rng), u(rng), u(rng)};
  return pts;
}

// With two or more points each one's nearest neighbour is exactly 1 away, so all distances tie and
// only the number kept is of interest.
std::vector<Point> row(int n) {  // points on the x axis at 0, 1, 2, ...
  std::vector<Point> pts;
  for (int i = 0; i < n; ++i) pts.push_back({double(i), 0, 0});
  return pts;
}

// Records the error texts sent to one VTK object's observers.
struct ErrorCatcher : vtkCommand {
  // vtkNew calls this and takes over the initial reference; the caller of New() owns the object.
  static ErrorCatcher* New() { return new ErrorCatcher; }
  void Execute(vtkObject*, unsigned long, void* data) override {
    // The text is copied into a string, since the buffer belongs to the sender and need not
    // outlive the call.
    texts.push_back(data ? static_cast<const char*>(data) : "");
  }
  std::vector<std::string> texts;
};

}  // namespace

// Compares order as well as content: even at fraction 0.0 the points must come out sorted by
// nearest-neighbour distance, not in input order. At 1.0 both sides are empty, yet the output must
// still carry a single-precision array.
TEST(PointSetOutlierRemoval, KeepsTheNearestPointsInTheOrderOfABruteForceSearch) {
  struct Case { const char* name; size_t n; unsigned seed; double fraction; };
  const Case cases[] = {
      {"nothing removed, still reordered", 60, 1, 0.0},
      {"a quarter", 200, 2, 0.25},
      {"most", 150, 3, 0.9},
      {"all", 40, 4, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Point> pts = randomCloud(c.n, c.seed);
    const RunResult r = run(cloud(pts), c.fraction);
    EXPECT_EQ(outputAsFloats(r.output), bruteForceKept(pts, c.fraction));
    expectOneVertexPerPoint(r.output);
  }
}

// Grid points have a neighbour at distance 1, while the least remote outlier, (20, 20, 20), is
// about 29.5 from (4, 3, 2). The outliers are also far from each other, so none of them can pass
// as a close neighbour of another.
TEST(PointSetOutlierRemoval, DropsPlantedFarPointsFromAGrid) {
  std::vector<Point> pts;
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 4; ++y)
      for (int z = 0; z < 3; ++z) pts.push_back({double(x), double(y), double(z)});  // 60 grid points
  const std::vector<Point> far = {{50, 0, 0}, {0, -80, 3}, {20, 20, 20}, {7, 300, 1}};
  // Spread the outliers among the grid points so input order does not decide.
  for (size_t k = 0; k < far.size(); ++k) pts.insert(pts.begin() + static_cast<long>(k * 13), far[k]);
  // 4/64 is exact in binary, so 64 * 0.9375 is exactly 60 and truncation cannot lose a point.
  const RunResult r = run(cloud(pts), 4.0 / 64.0);  // 64 points, 60 kept
  ASSERT_EQ(r.points.size(), 60u);
  for (const Point& p : r.points)
    EXPECT_TRUE(std::find(far.begin(), far.end(), p) == far.end()) << p[0] << " " << p[1] << " " << p[2];
}

TEST(PointSetOutlierRemoval, KeepsTheTruncatedShareOfThePoints) {
  struct Case { int n; double fraction; vtkIdType kept; };
  const Case cases[] = {
      {10, 0.25, 7},  // 7.5 truncated, not rounded
      {3, 0.5, 1},    // 1.5 truncated
      {10, 0.0, 10},  {10, 1.0, 0},  {2, 0.5, 1},   {1, 0.0, 1},  {1, 0.5, 0},
      {0, 0.0, 0},    {0, 0.3, 0},   {7, 0.999, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " points, fraction " << c.fraction);
    const RunResult r = run(cloud(row(c.n)), c.fraction);
    EXPECT_EQ(r.output->GetNumberOfPoints(), c.kept);
    expectOneVertexPerPoint(r.output);
    // The points and vertex objects must exist even when nothing is kept or the input is empty.
    ASSERT_NE(r.output->GetPoints(), nullptr);
    ASSERT_NE(r.output->GetVerts(), nullptr);
  }
}

// In the last case the nearest distances are 1, 1, 1 and 7, and 4 * 0.75 keeps three, so the point
// at 9 goes. With all points at one place every distance is 0 and only the count decides. All
// coordinates are exact as floats, which allows the direct comparison.
TEST(PointSetOutlierRemoval, DegenerateCloudsKeepTheirPointsWithoutFault) {
  struct Case { const char* name; std::vector<Point> pts; double fraction; std::vector<Point> expected; };
  const Case cases[] = {
      // Duplicates have distance 0 and lead; then 5 (4 to 3), 0 (9 to 3); 10 (25 to 5) goes.
      {"duplicate pair", {{0, 0, 0}, {10, 0, 0}, {3, 0, 0}, {3, 0, 0}, {5, 0, 0}}, 0.2,
       {{3, 0, 0}, {3, 0, 0}, {5, 0, 0}, {0, 0, 0}}},
      {"one point", {{1.5, -2, 3}}, 0.0, {{1.5, -2, 3}}},
      {"all at one place", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 0.5, {{1, 1, 1}, {1, 1, 1}}},
      {"collinear, one gap", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {9, 0, 0}}, 0.25, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(cloud(c.pts), c.fraction);
    expectOneVertexPerPoint(r.output);
    EXPECT_EQ(r.points, c.expected);
  }
}

// The first three points have a neighbour at distance 1 and (5, 5, 5) has none nearer than about
// 8.1, so the three corners of the triangle survive. Its polygon and the weights must still not
// reach the output.
TEST(PointSetOutlierRemoval, OutputIsOnlyVertexCellsWhateverTheInputCarried) {
  auto input = cloud({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}});
  vtkNew<vtkCellArray> polys;
  const vtkIdType tri[3] = {0, 1, 2};
  polys->InsertNextCell(3, tri);
  input->SetPolys(polys);
  vtkNew<vtkFloatArray> scalars;
  scalars->SetName("weight");
  for (int i = 0; i < 4; ++i) scalars->InsertNextValue(float(i));
  input->GetPointData()->SetScalars(scalars);

  const RunResult r = run(input, 0.25);
  ASSERT_EQ(r.points.size(), 3u);
  expectOneVertexPerPoint(r.output);
  EXPECT_EQ(r.output->GetPoints()->GetDataType(), VTK_FLOAT);
  EXPECT_EQ(input->GetNumberOfPolys(), 1);  // the input is left as it was
  EXPECT_EQ(input->GetNumberOfPoints(), 4);
}

// One NaN coordinate makes every squared distance from that point NaN, and NaN compares false with
// every number, so a plain ascending sort has no defined place for it. The two bad points must
// rank behind the 30 real ones to be the two removed.
TEST(PointSetOutlierRemoval, CoordinatesThatAreNotNumbersAreDroppedFirst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Point> pts = randomCloud(32, 9);
  pts[4] = {nan, 0, 0};
  pts[17] = {1, nan, nan};
  const RunResult r = run(cloud(pts), 2.0 / 32.0);  // 32 points, 30 kept
  ASSERT_EQ(r.points.size(), 30u);
  for (const Point& p : r.points)
    for (double v : p) EXPECT_FALSE(std::isnan(v));
}

// The clamped value is what counts as a change: setting 7.0 on a stored 1.0 clamps to 1.0 and
// leaves the modification time alone. Infinities clamp to the nearer limit, whereas NaN is ignored
// and the old fraction stays.
TEST(PointSetOutlierRemoval, FractionIsClampedAndOnlyChangesMarkTheFilterModified) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double start; double set; double stored; bool modified; };
  const Case cases[] = {
      {0.5, -0.5, 0.0, true}, {0.5, 3.0, 1.0, true},  {0.5, 0.25, 0.25, true}, {0.5, 0.5, 0.5, false},
      {1.0, 7.0, 1.0, false}, {0.0, -2.0, 0.0, false}, {0.5, inf, 1.0, true},  {0.5, -inf, 0.0, true},
      {0.3, nan, 0.3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.start << " set " << c.set);
    vtkNew<vtkPointSetOutlierRemoval> filter;
    filter->SetRemovalFraction(c.start);
    // Read after the starting value is set, so only the second call can move it.
    const vtkMTimeType before = filter->GetMTime();
    filter->SetRemovalFraction(c.set);
    EXPECT_EQ(filter->GetRemovalFraction(), c.stored);
    EXPECT_EQ(filter->GetMTime() != before, c.modified);
  }
  vtkNew<vtkPointSetOutlierRemoval> filter;
  EXPECT_EQ(filter->GetRemovalFractionMinValue(), 0.0);
  EXPECT_EQ(filter->GetRemovalFractionMaxValue(), 1.0);
  EXPECT_EQ(filter->GetRemovalFraction(), 0.0);  // keeps everything until told otherwise
}

TEST(PointSetOutlierRemoval, RunsAgainOnlyWhenTheFractionChanges) {
  auto input = cloud(row(10));
  vtkNew<vtkPointSetOutlierRemoval> filter;
  filter->SetInputData(input);
  filter->SetRemovalFraction(0.5);
  filter->Update();
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 5);
  // The output's modification time serves as the sign of a new execution; the point count alone
  // would be the same after a needless rerun.
  const vtkMTimeType first = filter->GetOutput()->GetMTime();
  filter->SetRemovalFraction(0.5);
  filter->Update();
  EXPECT_EQ(filter->GetOutput()->GetMTime(), first);
  filter->SetRemovalFraction(0.2);
  filter->Update();
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 8);
}

TEST(PointSetOutlierRemoval, ClassIdentityFollowsVtkConventions) {
  vtkNew<vtkPointSetOutlierRemoval> filter;
  EXPECT_STREQ(filter->GetClassName(), "vtkPointSetOutlierRemoval");
  for (const char* type : {"vtkPointSetOutlierRemoval", "vtkPolyDataAlgorithm", "vtkAlgorithm", "vtkObject"})
    EXPECT_TRUE(filter->IsA(type)) << type;
  EXPECT_FALSE(filter->IsA("vtkImageAlgorithm"));
  EXPECT_EQ(filter->GetNumberOfInputPorts(), 1);
  EXPECT_EQ(filter->GetNumberOfOutputPorts(), 1);

  // NewInstance hands over a reference, which Take adopts without adding another; a plain
  // assignment would leak the copy.
  vtkSmartPointer<vtkObjectBase> copy = vtkSmartPointer<vtkObjectBase>::Take(filter->NewInstance());
  EXPECT_STREQ(copy->GetClassName(), "vtkPointSetOutlierRemoval");

  std::ostringstream printed;
  filter->Print(printed);
  EXPECT_NE(printed.str().find("vtkPointSetOutlierRemoval"), std::string::npos);
}

namespace {

// Declares no type macro, so GetClassName still gives the base class's name. Only a dynamic_cast
// tells the two apart.
class MarkedOutlierRemoval : public vtkPointSetOutlierRemoval {
public:
  static MarkedOutlierRemoval* New();
};
vtkStandardNewMacro(MarkedOutlierRemoval);

// Matches the callback signature of RegisterOverride. The override is registered for the base
// class's name, so creating the subclass here does not lead back into it.
vtkObject* createMarked() { return MarkedOutlierRemoval::New(); }

class OverrideFactory : public vtkObjectFactory {
public:
  static OverrideFactory* New();
  // VTK compares this with its own version when the factory is registered, so it comes from the
  // headers the test is built with.
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "test override of the outlier removal filter"; }

protected:
  OverrideFactory() {
    // The 1 enables the override; with 0 it would be registered but not used.
    RegisterOverride("vtkPointSetOutlierRemoval", "MarkedOutlierRemoval", "test", 1, createMarked);
  }
};
vtkStandardNewMacro(OverrideFactory);

}  // namespace

TEST(PointSetOutlierRemoval, NewTakesAnObjectFactoryOverrideFirst) {
  vtkNew<OverrideFactory> factory;
  vtkObjectFactory::RegisterFactory(factory);
  vtkSmartPointer<vtkPointSetOutlierRemoval> overridden = vtkSmartPointer<vtkPointSetOutlierRemoval>::Take(
      vtkPointSetOutlierRemoval::New());
  // Registration is global to the process. Left in place, the factory would also supply the object
  // created below and those of later tests.
  vtkObjectFactory::UnRegisterFactory(factory);
  EXPECT_NE(dynamic_cast<MarkedOutlierRemoval*>(overridden.Get()), nullptr);

  vtkNew<vtkPointSetOutlierRemoval> plain;
  EXPECT_EQ(dynamic_cast<MarkedOutlierRemoval*>(plain.Get()), nullptr);
}

TEST(PointSetOutlierRemoval, ThePipelineRefusesInputThatIsNotPolyData) {
  vtkNew<vtkImageData> image;
  image->SetDimensions(3, 3, 3);
  vtkNew<vtkPointSetOutlierRemoval> filter;
  filter->SetRemovalFraction(0.5);
  // Compiles because the setter takes any data object; the type is checked only when the pipeline
  // updates.
  filter->SetInputData(image);
  vtkNew<ErrorCatcher> errors;
  // The executive, not the filter, checks the input type and reports the error, so the observer
  // has to be attached there.
  filter->GetExecutive()->AddObserver(vtkCommand::ErrorEvent, errors);
  filter->Update();
  EXPECT_FALSE(errors->texts.empty());
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 0);
}

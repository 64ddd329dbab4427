// Tests of the sqrt(3) subdivision filter: counts and topology of the result,
// positions of the relaxed and the new points against computations made here
// (and against VTK's Loop filter, which relaxes old vertices the same way),
// point and cell data, pass-through, errors and awkward input.
#include "vtkfilters/sq3_subdivision_filter.h"

#include <gtest/gtest.h>

#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCommand.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkLoopSubdivisionFilter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kvtk::vtkSQ3SubdivisionFilter;
using Vec = std::array<double, 3>;
using Tri = std::vector<vtkIdType>;
using Mesh = vtkSmartPointer<vtkPolyData>;

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec cross(const Vec& a, const Vec& b)
{
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Mesh makeMesh(const std::vector<Vec>& pts, const std::vector<Tri>& polys)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  for (const Vec& p : pts)
    points->InsertNextPoint(p.data());
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  for (const Tri& t : polys)
    cells->InsertNextCell(static_cast<vtkIdType>(t.size()), t.data());
  auto mesh = Mesh::New();
  mesh->SetPoints(points);
  mesh->SetPolys(cells);
  return mesh;
}

// Turns every triangle of a solid around the origin to face outwards.
std::vector<Tri> outward(const std::vector<Vec>& pts, std::vector<Tri> tris)
{
  for (Tri& t : tris)
  {
    const Vec n = cross(sub(pts[t[1]], pts[t[0]]), sub(pts[t[2]], pts[t[0]]));
    if (dot(n, pts[t[0]]) < 0)
      std::swap(t[1], t[2]);
  }
  return tris;
}

// All triples of points at a common edge length form the faces of the solid.
std::vector<Tri> facesAtEdgeLength(const std::vector<Vec>& pts, double edge)
{
  auto near = [&](size_t a, size_t b) {
    const Vec d = sub(pts[a], pts[b]);
    return std::abs(std::sqrt(dot(d, d)) - edge) < 1e-9;
  };
  std::vector<Tri> tris;
  for (size_t a = 0; a < pts.size(); ++a)
    for (size_t b = a + 1; b < pts.size(); ++b)
      for (size_t c = b + 1; c < pts.size(); ++c)
        if (near(a, b) && near(b, c) && near(a, c))
          tris.push_back({vtkIdType(a), vtkIdType(b), vtkIdType(c)});
  return outward(pts, tris);
}

Mesh tetrahedron()
{
  const std::vector<Vec> pts{{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  return makeMesh(pts, facesAtEdgeLength(pts, std::sqrt(8.0)));
}

Mesh octahedron()
{
  const std::vector<Vec> pts{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  return makeMesh(pts, facesAtEdgeLength(pts, std::sqrt(2.0)));
}

Mesh icosahedron()
{
  const double g = (1 + std::sqrt(5.0)) / 2;
  std::vector<Vec> pts;
  for (double s : {-1.0, 1.0})
    for (double t : {-g, g})
    {
      pts.push_back({0, s, t});
      pts.push_back({s, t, 0});
      pts.push_back({t, 0, s});
    }
  return makeMesh(pts, facesAtEdgeLength(pts, 2.0));
}

// Two triangles for each of nu x nv quads, all split along the same diagonal;
// id(i, j) numbers the quads' corners, i and j running one past the last quad.
std::vector<Tri> splitQuads(int nu, int nv, const std::function<vtkIdType(int, int)>& id)
{
  std::vector<Tri> tris;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j)
    {
      tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  return tris;
}

// A torus of nu x nv quads split the same way: every vertex has six neighbours.
Mesh torus(int nu = 8, int nv = 6)
{
  std::vector<Vec> pts;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j)
    {
      const double u = 2 * pi * i / nu, v = 2 * pi * j / nv;
      pts.push_back({(3 + std::cos(v)) * std::cos(u), (3 + std::cos(v)) * std::sin(u), std::sin(v)});
    }
  return makeMesh(pts, splitQuads(nu, nv, [&](int i, int j) { return vtkIdType((i % nu) * nv + j % nv); }));
}

// Two apexes (ids 0 and 1) over a ring of n points: the apexes have n neighbours.
Mesh bipyramid(int n, double h)
{
  const double pi = std::acos(-1.0);
  std::vector<Vec> pts{{0, 0, h}, {0, 0, -h}};
  for (int i = 0; i < n; ++i)
    pts.push_back({std::cos(2 * pi * i / n), std::sin(2 * pi * i / n), 0});
  std::vector<Tri> tris;
  for (int i = 0; i < n; ++i)
  {
    const vtkIdType a = 2 + i, b = 2 + (i + 1) % n;
    tris.push_back({0, a, b});
    tris.push_back({1, b, a});
  }
  return makeMesh(pts, tris);
}

// An open square patch of n x n quads, each split in two.
Mesh grid(int n)
{
  std::vector<Vec> pts;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j)
      pts.push_back({double(i), double(j), 0.1 * ((i * 7 + j * 3) % 5)});
  return makeMesh(pts, splitQuads(n, n, [&](int i, int j) { return vtkIdType(i * (n + 1) + j); }));
}

Mesh loneTriangle() { return makeMesh({{0, 0, 0}, {4, 0, 0}, {0, 8, 0}}, {{0, 1, 2}}); }

Mesh subdivide(vtkPolyData* input, int levels)
{
  auto filter = vtkSmartPointer<vtkSQ3SubdivisionFilter>::New();
  filter->SetInputData(input);
  filter->SetNumberOfSubdivisions(levels);
  filter->Update();
  auto out = Mesh::New();
  out->ShallowCopy(filter->GetOutput());
  return out;
}

Vec point(vtkPolyData* mesh, vtkIdType id)
{
  Vec p;
  mesh->GetPoint(id, p.data());
  return p;
}

std::vector<Tri> cellsOf(vtkPolyData* mesh)
{
  std::vector<Tri> out;
  auto ids = vtkSmartPointer<vtkIdList>::New();
  vtkCellArray* polys = mesh->GetPolys();
  polys->InitTraversal();
  while (polys->GetNextCell(ids))
  {
    Tri t;
    for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i)
      t.push_back(ids->GetId(i));
    out.push_back(t);
  }
  return out;
}

// The distinct points joined to each point by an edge of a polygon.
std::vector<std::set<vtkIdType>> neighbourSets(vtkPolyData* mesh)
{
  std::vector<std::set<vtkIdType>> n(static_cast<size_t>(mesh->GetNumberOfPoints()));
  for (const Tri& t : cellsOf(mesh))
    for (size_t i = 0; i < t.size(); ++i)
    {
      const vtkIdType a = t[i], b = t[(i + 1) % t.size()];
      n[a].insert(b);
      n[b].insert(a);
    }
  return n;
}

// Six times the signed volume enclosed by a closed triangle mesh.
double signedVolume(vtkPolyData* mesh)
{
  double v = 0;
  for (const Tri& t : cellsOf(mesh))
    v += dot(point(mesh, t[0]), cross(point(mesh, t[1]), point(mesh, t[2])));
  return v;
}

// Adds a named array of one value per tuple to point or cell data.
vtkDoubleArray* addValues(vtkDataSetAttributes* data, const char* name, std::initializer_list<double> values)
{
  auto array = vtkSmartPointer<vtkDoubleArray>::New();
  array->SetName(name);
  for (double v : values)
    array->InsertNextValue(v);
  data->AddArray(array);
  return array;
}

Vec centreOf(const Vec& a, const Vec& b, const Vec& c)
{
  Vec m;
  for (int k = 0; k < 3; ++k)
    m[k] = 0.33333 * a[k] + 0.33333 * b[k] + 0.33334 * c[k];
  return m;
}

void expectNear(const Vec& got, const Vec& want, double tol, const std::string& what)
{
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(got[k], want[k], tol) << what << " axis " << k;
}

// Collects the texts of one event (error or warning) of an object.
struct EventLog
{
  std::vector<std::string> texts;
  vtkSmartPointer<vtkCallbackCommand> command = vtkSmartPointer<vtkCallbackCommand>::New();

  EventLog(vtkObject* object, unsigned long event)
  {
    command->SetClientData(this);
    command->SetCallback([](vtkObject*, unsigned long, void* self, void* text) {
      static_cast<EventLog*>(self)->texts.emplace_back(text ? static_cast<const char*>(text) : "");
    });
    object->AddObserver(event, command);
  }
};

// Keeps VTK's global message switch as a test found it.
struct WarningDisplay
{
  int saved = vtkObject::GetGlobalWarningDisplay();
  explicit WarningDisplay(int on) { vtkObject::SetGlobalWarningDisplay(on); }
  ~WarningDisplay() { vtkObject::SetGlobalWarningDisplay(saved); }
};

} // namespace

TEST(Sq3SubdivisionFilter, FollowsVtkClassConventions)
{
  auto filter = vtkSmartPointer<vtkSQ3SubdivisionFilter>::New();
  EXPECT_STREQ(filter->GetClassName(), "vtkSQ3SubdivisionFilter");
  EXPECT_TRUE(filter->IsA("vtkSQ3SubdivisionFilter"));
  EXPECT_TRUE(filter->IsA("vtkPolyDataAlgorithm"));
  EXPECT_TRUE(filter->IsA("vtkObject"));
  EXPECT_FALSE(filter->IsA("vtkImageAlgorithm"));
  EXPECT_EQ(filter->GetNumberOfSubdivisions(), 1);

  auto other = vtkSmartPointer<vtkSQ3SubdivisionFilter>::Take(filter->NewInstance());
  EXPECT_STREQ(other->GetClassName(), "vtkSQ3SubdivisionFilter");
  EXPECT_EQ(other->GetNumberOfSubdivisions(), 1);

  // Only a change marks the filter modified; there is no clamp.
  const vtkMTimeType before = filter->GetMTime();
  filter->SetNumberOfSubdivisions(1);
  EXPECT_EQ(filter->GetMTime(), before);
  filter->SetNumberOfSubdivisions(-7);
  EXPECT_GT(filter->GetMTime(), before);
  EXPECT_EQ(filter->GetNumberOfSubdivisions(), -7);

  std::ostringstream printed;
  filter->Print(printed);
  EXPECT_NE(printed.str().find("Number of subdivisions: -7\n"), std::string::npos) << printed.str();

  std::ostringstream revisions;
  filter->CollectRevisions(revisions);
  EXPECT_EQ(revisions.str(), "vtkSQ3SubdivisionFilter $Revision: 1.20 $\n");
}

TEST(Sq3SubdivisionFilter, CountsPointsAndTriangles)
{
  struct Case
  {
    const char* name;
    std::function<Mesh()> make;
    int levels;
    vtkIdType points, triangles;
  };
  const std::vector<Case> cases{
    {"lone triangle: a border triangle per edge", loneTriangle, 1, 4, 3},
    {"two triangles: one interior edge, four border edges",
      [] { return makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}); }, 1, 6, 6},
    {"tetrahedron", tetrahedron, 1, 8, 12},
    {"tetrahedron twice", tetrahedron, 2, 20, 36},
    {"torus", [] { return torus(); }, 1, 48 + 96, 3 * 96},
    {"torus twice", [] { return torus(); }, 2, 48 + 96 + 288, 9 * 96},
    {"no levels", tetrahedron, 0, 4, 4},
    {"negative levels", tetrahedron, -1, 4, 4},
    {"a quad is dropped, its points kept", [] { return makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}); },
      1, 4, 0},
    {"a triangle beside a quad sees a border there",
      [] { return makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}, {{0, 1, 2, 3}, {1, 4, 2}}); }, 1, 6, 3},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Mesh out = subdivide(c.make(), c.levels);
    EXPECT_EQ(out->GetNumberOfPoints(), c.points);
    EXPECT_EQ(out->GetNumberOfPolys(), c.triangles);
    EXPECT_EQ(out->GetNumberOfVerts() + out->GetNumberOfLines() + out->GetNumberOfStrips(), 0);
    for (const Tri& t : cellsOf(out))
    {
      ASSERT_EQ(t.size(), 3u);
      for (vtkIdType id : t)
        ASSERT_TRUE(id >= 0 && id < out->GetNumberOfPoints());
    }
  }
}

TEST(Sq3SubdivisionFilter, LoneTriangleByHand)
{
  Mesh in = loneTriangle();
  Mesh out = subdivide(in, 1);
  ASSERT_EQ(out->GetNumberOfPoints(), 4);
  const Vec a = point(in, 0), b = point(in, 1), c = point(in, 2);
  // Border corners: three quarters of themselves, an eighth of each other corner.
  expectNear(point(out, 0), {0.5, 1.0, 0}, 1e-12, "corner 0");
  expectNear(point(out, 1), {3.0, 1.0, 0}, 1e-12, "corner 1");
  expectNear(point(out, 2), {0.5, 6.0, 0}, 1e-12, "corner 2");
  // The centre comes from the corners before they moved.
  expectNear(point(out, 3), centreOf(a, b, c), 1e-12, "centre");
  // Edges in the order (c, a), (a, b), (b, c), each closed by the centre; same winding.
  const std::vector<Tri> want{{2, 0, 3}, {0, 1, 3}, {1, 2, 3}};
  EXPECT_EQ(cellsOf(out), want);
}

TEST(Sq3SubdivisionFilter, ClosedMeshesStayClosedWithTheirWinding)
{
  const std::vector<std::pair<const char*, std::function<Mesh()>>> solids{
    {"tetrahedron", tetrahedron}, {"octahedron", octahedron}, {"icosahedron", icosahedron},
    {"torus", [] { return torus(); }}};
  for (const auto& [name, make] : solids)
    for (int levels : {1, 2})
    {
      SCOPED_TRACE(std::string(name) + " levels " + std::to_string(levels));
      Mesh in = make();
      Mesh out = subdivide(in, levels);
      // Every directed edge once and its reverse once: closed and consistently turned.
      std::map<std::pair<vtkIdType, vtkIdType>, int> directed;
      for (const Tri& t : cellsOf(out))
        for (size_t i = 0; i < 3; ++i)
          ++directed[{t[i], t[(i + 1) % 3]}];
      for (const auto& [edge, count] : directed)
      {
        EXPECT_EQ(count, 1) << edge.first << "-" << edge.second;
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second;
      }
      EXPECT_GT(signedVolume(in), 0);
      EXPECT_GT(signedVolume(out), 0) << "winding turned";
      if (levels != 1)
        continue;
      // Old edges are gone: each old vertex is joined to the centres of its
      // triangles only, and each centre to three corners and three centres.
      const vtkIdType old = in->GetNumberOfPoints();
      const auto before = neighbourSets(in);
      const auto after = neighbourSets(out);
      for (vtkIdType p = 0; p < old; ++p)
      {
        EXPECT_EQ(after[p].size(), before[p].size()) << "point " << p;
        for (vtkIdType q : after[p])
          EXPECT_GE(q, old) << "old edge " << p << "-" << q << " kept";
      }
      for (vtkIdType m = old; m < out->GetNumberOfPoints(); ++m)
        EXPECT_EQ(after[m].size(), 6u) << "centre " << m;
    }
}

TEST(Sq3SubdivisionFilter, RelaxesOldVerticesWithLoopWeights)
{
  // Every vertex of these solids has the same number K of neighbours.
  struct Case
  {
    const char* name;
    std::function<Mesh()> make;
    double beta; // weight of each neighbour; the vertex keeps 1 - K beta
    double tol;
  };
  const std::vector<Case> cases{
    {"tetrahedron, K = 3", tetrahedron, 0.1875, 1e-12},
    {"octahedron, K = 4", octahedron, 0.12109375, 1e-12},
    {"icosahedron, K = 5", icosahedron, 0.0840932, 1e-6},
    {"torus, K = 6", [] { return torus(); }, 0.0625, 1e-12},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Mesh in = c.make();
    Mesh out = subdivide(in, 1);
    const auto rings = neighbourSets(in);
    for (vtkIdType p = 0; p < in->GetNumberOfPoints(); ++p)
    {
      const double k = static_cast<double>(rings[p].size());
      Vec want = point(in, p);
      for (double& x : want)
        x *= 1 - k * c.beta;
      for (vtkIdType q : rings[p])
        for (int a = 0; a < 3; ++a)
          want[a] += c.beta * point(in, q)[a];
      expectNear(point(out, p), want, c.tol * 10, "vertex " + std::to_string(p));
    }
    // Each new point is the weighted centre of one input triangle, each triangle has one.
    std::vector<Tri> tris = cellsOf(in);
    std::vector<bool> used(tris.size(), false);
    for (vtkIdType m = in->GetNumberOfPoints(); m < out->GetNumberOfPoints(); ++m)
    {
      bool found = false;
      for (size_t t = 0; t < tris.size() && !found; ++t)
      {
        const Vec w = centreOf(point(in, tris[t][0]), point(in, tris[t][1]), point(in, tris[t][2]));
        const Vec d = sub(point(out, m), w);
        if (!used[t] && dot(d, d) < 1e-20)
          used[t] = found = true;
      }
      EXPECT_TRUE(found) << "centre " << m;
    }
  }
}

TEST(Sq3SubdivisionFilter, OldVerticesMatchVtkLoopOnAnOpenPatch)
{
  // VTK's Loop filter places the old vertices by the same rule (ring weights
  // inside, 3/4 and 1/8 on the border) and keeps their ids.
  Mesh in = grid(4);
  Mesh ours = subdivide(in, 1);
  auto loop = vtkSmartPointer<vtkLoopSubdivisionFilter>::New();
  loop->SetInputData(in);
  loop->SetNumberOfSubdivisions(1);
  loop->Update();
  vtkPolyData* theirs = loop->GetOutput();
  ASSERT_GE(theirs->GetNumberOfPoints(), in->GetNumberOfPoints());
  for (vtkIdType p = 0; p < in->GetNumberOfPoints(); ++p)
    expectNear(point(ours, p), point(theirs, p), 1e-5, "vertex " + std::to_string(p));
}

TEST(Sq3SubdivisionFilter, VertexOfManyNeighbours)
{
  // 300 triangles round each apex: the weights are not limited to a fixed count.
  const int n = 300;
  const double h = 2.0;
  Mesh out = subdivide(bipyramid(n, h), 1);
  ASSERT_EQ(out->GetNumberOfPolys(), 3 * 2 * n);
  const double pi = std::acos(-1.0);
  const double t = 0.375 + 0.25 * std::cos(2 * pi / n);
  const double beta = (0.625 - t * t) / n;
  // The ring is centred on the axis, so only the apex's own weight is left.
  expectNear(point(out, 0), {0, 0, (1 - n * beta) * h}, 1e-6, "top apex");
  expectNear(point(out, 1), {0, 0, -(1 - n * beta) * h}, 1e-6, "bottom apex");
}

TEST(Sq3SubdivisionFilter, PointAndCellDataFollow)
{
  Mesh in = tetrahedron();
  vtkDoubleArray* values = addValues(in->GetPointData(), "heat", {10, 20, 40, 80});
  in->GetPointData()->SetActiveScalars("heat");
  vtkDoubleArray* tags = addValues(in->GetCellData(), "tag", {1, 2, 3, 4});

  Mesh out = subdivide(in, 1);
  vtkDataArray* heat = out->GetPointData()->GetArray("heat");
  vtkDataArray* tag = out->GetCellData()->GetArray("tag");
  ASSERT_NE(heat, nullptr);
  ASSERT_NE(tag, nullptr);
  ASSERT_EQ(heat->GetNumberOfTuples(), out->GetNumberOfPoints());
  ASSERT_EQ(tag->GetNumberOfTuples(), out->GetNumberOfPolys());
  EXPECT_EQ(out->GetPointData()->GetScalars(), heat);

  // Old vertices of triangles keep their values; centres mix their corners.
  for (vtkIdType p = 0; p < 4; ++p)
    EXPECT_DOUBLE_EQ(heat->GetTuple1(p), values->GetValue(p));
  const std::vector<Tri> tris = cellsOf(in);
  std::map<vtkIdType, vtkIdType> parentOfCentre;
  for (vtkIdType m = 4; m < out->GetNumberOfPoints(); ++m)
    for (size_t t = 0; t < tris.size(); ++t)
    {
      const Vec d = sub(point(out, m), centreOf(point(in, tris[t][0]), point(in, tris[t][1]), point(in, tris[t][2])));
      if (dot(d, d) < 1e-20)
      {
        parentOfCentre[m] = vtkIdType(t);
        const double want = 0.33333 * values->GetValue(tris[t][0]) + 0.33333 * values->GetValue(tris[t][1]) +
          0.33334 * values->GetValue(tris[t][2]);
        EXPECT_NEAR(heat->GetTuple1(m), want, 1e-12) << "centre " << m;
      }
    }
  ASSERT_EQ(parentOfCentre.size(), 4u);

  // Each new triangle carries the data of a parent whose centre it touches.
  const std::vector<Tri> outTris = cellsOf(out);
  for (size_t i = 0; i < outTris.size(); ++i)
  {
    std::set<double> allowed;
    for (vtkIdType id : outTris[i])
      if (parentOfCentre.count(id))
        allowed.insert(tags->GetValue(parentOfCentre[id]));
    EXPECT_EQ(allowed.count(tag->GetTuple1(vtkIdType(i))), 1u) << "triangle " << i;
  }
}

TEST(Sq3SubdivisionFilter, NoLevelsPassesTheMeshThroughAndTheInputIsNeverChanged)
{
  for (int levels : {0, -3, 2})
  {
    SCOPED_TRACE(levels);
    Mesh in = tetrahedron();
    vtkDoubleArray* values = addValues(in->GetPointData(), "v", {1, 2, 3, 4});
    addValues(in->GetCellData(), "t", {5, 6, 7, 8});
    std::vector<Vec> pointsBefore;
    for (vtkIdType p = 0; p < 4; ++p)
      pointsBefore.push_back(point(in, p));
    const std::vector<Tri> trisBefore = cellsOf(in);

    Mesh out = subdivide(in, levels);
    for (vtkIdType p = 0; p < 4; ++p)
      EXPECT_EQ(point(in, p), pointsBefore[p]);
    EXPECT_EQ(cellsOf(in), trisBefore);
    EXPECT_EQ(values->GetValue(0), 1.0);
    if (levels > 0)
      continue;
    ASSERT_EQ(out->GetNumberOfPoints(), 4);
    for (vtkIdType p = 0; p < 4; ++p)
      EXPECT_EQ(point(out, p), pointsBefore[p]);
    EXPECT_EQ(cellsOf(out), trisBefore);
    ASSERT_NE(out->GetPointData()->GetArray("v"), nullptr);
    ASSERT_NE(out->GetCellData()->GetArray("t"), nullptr);
    EXPECT_EQ(out->GetPointData()->GetArray("v")->GetTuple1(3), 4.0);
    EXPECT_EQ(out->GetCellData()->GetArray("t")->GetTuple1(2), 7.0);
  }
}

TEST(Sq3SubdivisionFilter, OtherCellsAreLeftOutWithTheirData)
{
  // A vertex cell and a line come before the triangles in the cell order; the
  // cell data of the triangles must stay with the triangles.
  Mesh in = tetrahedron();
  in->GetPoints()->InsertNextPoint(5, 5, 5); // 4: used by the vertex cell only
  in->GetPoints()->InsertNextPoint(6, 6, 6); // 5: used by the line only
  auto verts = vtkSmartPointer<vtkCellArray>::New();
  const vtkIdType v[1] = {4};
  verts->InsertNextCell(1, v);
  auto lines = vtkSmartPointer<vtkCellArray>::New();
  const vtkIdType l[2] = {5, 0};
  lines->InsertNextCell(2, l);
  in->SetVerts(verts);
  in->SetLines(lines);
  addValues(in->GetCellData(), "tag", {100, 200, 1, 2, 3, 4});

  for (int levels : {0, 1})
  {
    SCOPED_TRACE(levels);
    auto filter = vtkSmartPointer<vtkSQ3SubdivisionFilter>::New();
    EventLog warnings(filter, vtkCommand::WarningEvent);
    filter->SetInputData(in);
    filter->SetNumberOfSubdivisions(levels);
    filter->Update();
    vtkPolyData* out = filter->GetOutput();
    EXPECT_EQ(out->GetNumberOfVerts() + out->GetNumberOfLines(), 0);
    EXPECT_EQ(out->GetNumberOfPolys(), levels ? 12 : 4);
    vtkDataArray* tag = out->GetCellData()->GetArray("tag");
    ASSERT_NE(tag, nullptr);
    ASSERT_EQ(tag->GetNumberOfTuples(), out->GetNumberOfPolys());
    // (The last triangle of a tetrahedron finds all its edges made already.)
    std::set<double> seen;
    for (vtkIdType i = 0; i < tag->GetNumberOfTuples(); ++i)
      seen.insert(tag->GetTuple1(i));
    EXPECT_EQ(seen, (levels ? std::set<double>{1, 2, 3} : std::set<double>{1, 2, 3, 4}));
    // The two points no polygon uses stay where they were, with a warning each.
    expectNear(point(out, 4), {5, 5, 5}, 0, "vertex-cell point");
    expectNear(point(out, 5), {6, 6, 6}, 0, "line point");
    if (levels)
    {
      ASSERT_EQ(warnings.texts.size(), 2u);
      EXPECT_NE(warnings.texts[0].find("numCellsInLoop < 1: 0"), std::string::npos) << warnings.texts[0];
    }
  }
}

TEST(Sq3SubdivisionFilter, ReportsErrorsTheVtkWay)
{
  struct Case
  {
    const char* name;
    std::function<Mesh()> input; // null: no input at all
    int display;
    const char* error; // expected error text, or null for none
  };
  const std::vector<Case> cases{
    {"no input", nullptr, 1, "Input is NULL"},
    {"no input, messages off", nullptr, 0, nullptr},
    {"empty mesh", [] { return Mesh::New(); }, 1, nullptr},
    {"points without cells", [] { return makeMesh({{0, 0, 0}, {1, 0, 0}}, {}); }, 1, nullptr},
    {"polygon naming a missing point", [] { return makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 7}}); }, 1,
      "refers to point 7"},
    {"polygon naming a negative point", [] { return makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, -1, 2}}); }, 1,
      "refers to point -1"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    WarningDisplay display(c.display);
    auto filter = vtkSmartPointer<vtkSQ3SubdivisionFilter>::New();
    EventLog errors(filter, vtkCommand::ErrorEvent);
    if (c.input)
      filter->SetInputData(c.input());
    filter->Update();
    vtkPolyData* out = filter->GetOutput();
    EXPECT_EQ(out->GetNumberOfPoints(), 0);
    EXPECT_EQ(out->GetNumberOfCells(), 0);
    if (!c.error)
    {
      EXPECT_TRUE(errors.texts.empty()) << errors.texts.front();
      continue;
    }
    ASSERT_EQ(errors.texts.size(), 1u);
    const std::string& text = errors.texts[0];
    EXPECT_EQ(text.rfind("ERROR: In ", 0), 0u) << text;
    EXPECT_NE(text.find("sq3_subdivision_filter.cpp, line "), std::string::npos) << text;
    EXPECT_NE(text.find("vtkSQ3SubdivisionFilter ("), std::string::npos) << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n") << text;
  }
}

TEST(Sq3SubdivisionFilter, SurvivesDegenerateTopology)
{
  const std::vector<Vec> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}};
  const std::vector<std::pair<const char*, Mesh>> cases{
    {"polygons of one and two points", makeMesh(square, {{0}, {1, 2}, {0, 1, 2}})},
    {"triangle with a repeated corner", makeMesh(square, {{0, 0, 1}, {0, 1, 2}})},
    {"triangle of one point", makeMesh(square, {{3, 3, 3}, {0, 1, 2}})},
    {"edge shared by three triangles", makeMesh(square, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}})},
    {"the same triangle twice", makeMesh(square, {{0, 1, 2}, {0, 1, 2}})},
    {"two fans meeting at one point", makeMesh(square, {{0, 1, 4}, {0, 4, 2}, {0, 2, 3}})},
  };
  for (const auto& [name, mesh] : cases)
  {
    SCOPED_TRACE(name);
    WarningDisplay quiet(0);
    Mesh out = subdivide(mesh, 2);
    EXPECT_GT(out->GetNumberOfPolys(), 0);
    for (vtkIdType p = 0; p < out->GetNumberOfPoints(); ++p)
      for (double x : point(out, p))
        EXPECT_TRUE(std::isfinite(x) && std::abs(x) < 10) << "point " << p;
    for (const Tri& t : cellsOf(out))
      for (vtkIdType id : t)
        ASSERT_TRUE(id >= 0 && id < out->GetNumberOfPoints());
  }
}

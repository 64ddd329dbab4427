// Catmull-Clark subdivision filter: counts, positions against an independent computation, point
// sharing, winding, levels, input left alone, dirty input, and the size guard.
#include "vtkfilters/catmull_clark_filter.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkIdList.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using kvtk::vtkCatmullClarkFilter;

namespace {

using P3 = std::array<double, 3>;
using Loop = std::vector<vtkIdType>;

// Both toPolyData and Reference read this one description, so the filter's result and the expected
// values start from the same numbers. The comparison by index only works while point and polygon
// order stay as listed here.
struct Mesh
{
  std::vector<P3> points;
  // Each loop names its corners as indices into points, in winding order. The closing edge from
  // the last corner back to the first is implied, not listed.
  std::vector<Loop> polys;
};

vtkSmartPointer<vtkPolyData> toPolyData(const Mesh& m)
{
  // vtkPoints stores float by default, so coordinates such as 0.7 are rounded here while Reference
  // keeps computing in double. The tolerance in expectNear has to cover that difference.
  auto pts = vtkSmartPointer<vtkPoints>::New();
  for (const P3& p : m.points)
    pts->InsertNextPoint(p.data());
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  // Polygons go in one by one in list order, so cell i of the result is polys[i]. The tests rely
  // on this when they pair output quads with input corners.
  for (const Loop& l : m.polys)
    polys->InsertNextCell(static_cast<vtkIdType>(l.size()), l.data());
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  pd->SetPoints(pts);
  pd->SetPolys(polys);
  return pd;
}

// Cube [-1, 1]^3 with outward quads.
Mesh cube()
{
  return {{{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
          {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}}};
}

Mesh tetrahedron()
{
  return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
}

// The triangles share edge 0-2 and the last point is lifted to z = 0.5, so they do not lie in one
// plane. All four points are border points. One step gives 2 face + 5 edge + 4 vertex points = 11.
Mesh twoTriangles()
{
  return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5}}, {{0, 1, 2}, {0, 2, 3}}};
}

// 2 x 2 quads on a bumpy 3 x 3 grid: one interior vertex, eight border vertices.
Mesh grid()
{
  // The heights differ between rows and columns, so a result that mixes up neighbours shows in z
  // as well. Only the middle point, index 4, has no border edge and takes the interior rule.
  Mesh m;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      m.points.push_back({double(i), double(j), (i == 1 && j == 1) ? 0.7 : 0.1 * i * j});
  // Row j starts at index 3j. For i = 1, j = 0 the quad is 1, 2, 5, 4.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i)
      m.polys.push_back({j * 3 + i, j * 3 + i + 1, (j + 1) * 3 + i + 1, (j + 1) * 3 + i});
  return m;
}

// Closed square pyramid: a quad and four triangles.
Mesh pyramid()
{
  return {{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 1.5}},
          {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}};
}

// Three triangles sharing the edge 0-1.
Mesh fin()
{
  // Edge 0-1 belongs to three cells, so points 0 and 1 fit neither the interior nor the simple
  // border rule and must stay put. Points 2, 3 and 4 each have two border edges and do move.
  return {{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}};
}

// Closed triangle sphere: valence 8 at the poles, 6 elsewhere, as the triangle meshes of the model.
Mesh sphere()
{
  auto source = vtkSmartPointer<vtkSphereSource>::New();
  source->SetThetaResolution(8);
  source->SetPhiResolution(6);
  source->Update();
  vtkPolyData* pd = source->GetOutput();
  // The points and cells are copied into a Mesh of their own, because the output belongs to the
  // source, which is released when this function returns.
  Mesh m;
  for (vtkIdType i = 0; i < pd->GetNumberOfPoints(); ++i) {
    P3 p;
    pd->GetPoint(i, p.data());
    m.points.push_back(p);
  }
  auto ids = vtkSmartPointer<vtkIdList>::New();
  for (vtkIdType c = 0; c < pd->GetNumberOfCells(); ++c) {
    pd->GetCellPoints(c, ids);
    m.polys.emplace_back(ids->begin(), ids->end());
  }
  return m;
}

P3 pointOf(vtkPolyData* pd, vtkIdType id)
{
  P3 p;
  pd->GetPoint(id, p.data());
  return p;
}

// Returns a + s * b. The first argument is taken by value and used as the accumulator, which lets
// callers nest calls to build weighted sums.
P3 add(P3 a, const P3& b, double s = 1.0)
{
  for (int k = 0; k < 3; ++k)
    a[k] += s * b[k];
  return a;
}

P3 scale(P3 a, double s)
{
  for (double& x : a)
    x *= s;
  return a;
}

// The expected points of one step, computed from the textbook rules (face centroid; edge point the
// mean of its ends and the two face centroids, the midpoint on a border; vertex point
// (F + 2R + (n - 3) P) / n with F the mean of the face centroids and R the mean of the edge midpoints,
// (6 P + a + b) / 8 on a simple border, unmoved elsewhere).
struct Reference
{
  // The order of the loops matters: edge points need the face centroids, and vertex points need
  // both the centroids and the finished edgeCells table.
  explicit Reference(const Mesh& m) : mesh(m)
  {
    for (const Loop& l : m.polys) {
      P3 c{0, 0, 0};
      for (vtkIdType v : l)
        c = add(c, m.points[v], 1.0 / double(l.size()));
      face.push_back(c);
    }
    // Records for each undirected edge which cells use it. The modulo adds the closing edge, and
    // the set counts a cell once even if it met the same edge twice.
    for (size_t i = 0; i < m.polys.size(); ++i) {
      const Loop& l = m.polys[i];
      for (size_t j = 0; j < l.size(); ++j)
        edgeCells[key(l[j], l[(j + 1) % l.size()])].insert(vtkIdType(i));
    }
    for (auto& [e, cells] : edgeCells) {
      const P3 mid = scale(add(m.points[e.first], m.points[e.second]), 0.5);
      // An entry only exists once a cell was inserted, so the size is at least one. One cell means
      // a border edge, and the other branch can count on two.
      if (cells.size() == 1) {
        edge[e] = mid;
      } else {
        auto it = cells.begin();
        // The set iterates in ascending order, so an edge with more than two cells averages the
        // two with the lowest indices. For edge 0-1 of fin() these are cells 0 and 1, and cell 2
        // has no influence on the edge point.
        const P3 f1 = face[*it++], f2 = face[*it];
        edge[e] = scale(add(add(m.points[e.first], m.points[e.second]), add(f1, f2)), 0.25);
      }
    }
    for (size_t v = 0; v < m.points.size(); ++v)
      vertexPoint(vtkIdType(v));
  }

  // Sorts the two ends so that neighbouring cells, which run along a shared edge in opposite
  // directions, reach the same map entry.
  static std::pair<vtkIdType, vtkIdType> key(vtkIdType a, vtkIdType b) { return {std::min(a, b), std::max(a, b)}; }

  // Finds the faces and edges around v by scanning the whole mesh. That is slow but needs no
  // adjacency structure, which keeps the reference simple and is affordable on meshes this small.
  void vertexPoint(vtkIdType v)
  {
    std::vector<vtkIdType> faces;
    for (size_t i = 0; i < mesh.polys.size(); ++i)
      if (std::count(mesh.polys[i].begin(), mesh.polys[i].end(), v))
        faces.push_back(vtkIdType(i));
    // A point that no polygon uses gets no entry, so pointCount() leaves it out, and vertex.at()
    // would throw for it.
    if (faces.empty())
      return;
    // ring collects the other end of every edge at v, border only those reached over an edge with
    // a single cell. The size of border then selects the rule.
    std::vector<vtkIdType> ring, border;
    bool manifold = true;
    for (auto& [e, cells] : edgeCells) {
      if (e.first != v && e.second != v)
        continue;
      const vtkIdType u = e.first == v ? e.second : e.first;
      ring.push_back(u);
      if (cells.size() == 1)
        border.push_back(u);
      if (cells.size() > 2)
        manifold = false;
    }
    const P3& p = mesh.points[v];
    if (border.empty() && manifold) {
      // Around a closed manifold vertex there are as many faces as edges, so the number of edges
      // serves as n for both averages.
      const double n = double(ring.size());
      P3 f{0, 0, 0}, r{0, 0, 0};
      for (vtkIdType i : faces)
        f = add(f, face[i], 1.0 / n);
      for (vtkIdType u : ring)
        r = add(r, scale(add(p, mesh.points[u]), 0.5), 1.0 / n);
      // This is F/n + 2R/n + (n - 3)P/n. At valence 3 the old position drops out entirely, as at
      // the cube corners. At valence 4 it keeps a weight of 1/4.
      vertex[v] = add(add(scale(f, 1.0 / n), r, 2.0 / n), p, (n - 3) / n);
    } else if (border.size() == 2) {
      // Corners of an open mesh are smoothed like any other border point. Corner (0, 0, 0) of
      // grid(), with neighbours (1, 0, 0) and (0, 1, 0), moves to (0.125, 0.125, 0).
      vertex[v] = add(scale(p, 0.75), add(mesh.points[border[0]], mesh.points[border[1]]), 0.125);
    } else {
      vertex[v] = p;
    }
  }

  size_t pointCount() const { return face.size() + edge.size() + vertex.size(); }

  // Held by reference, so the mesh must outlive the Reference. Give the constructor a named Mesh,
  // not a temporary.
  const Mesh& mesh;
  std::vector<P3> face;
  std::map<std::pair<vtkIdType, vtkIdType>, std::set<vtkIdType>> edgeCells;
  std::map<std::pair<vtkIdType, vtkIdType>, P3> edge;
  std::map<vtkIdType, P3> vertex;
};

// Runs the filter and returns a detached copy of its output. Pass a filter to keep its limit and
// observers or to test a second run on it; without one, a fresh filter is created and released
// here.
vtkSmartPointer<vtkPolyData> subdivide(vtkPolyData* input, int levels, vtkCatmullClarkFilter* filter = nullptr)
{
  // Declared outside the if so that the new filter stays alive until its output has been copied.
  vtkSmartPointer<vtkCatmullClarkFilter> own;
  if (!filter) {
    own = vtkSmartPointer<vtkCatmullClarkFilter>::New();
    filter = own;
  }
  filter->SetInputData(input);
  filter->SetNumberOfSubdivisions(levels);
  filter->Update();
  auto out = vtkSmartPointer<vtkPolyData>::New();
  // The filter reuses its output object on the next run. The deep copy keeps earlier results
  // unchanged when a test runs the same filter again.
  out->DeepCopy(filter->GetOutput());
  return out;
}

Loop cellIds(vtkPolyData* pd, vtkIdType cell)
{
  auto ids = vtkSmartPointer<vtkIdList>::New();
  pd->GetCellPoints(cell, ids);
  return Loop(ids->begin(), ids->end());
}

// Six times the enclosed volume, positive for outward winding (fan triangulation of each polygon).
double signedVolume(vtkPolyData* pd)
{
  // Adds a · (b × d) for each fan triangle, six times the signed volume of its tetrahedron with
  // the origin. The cube gives 48, hence the division by 6 in the callers. The mesh must be closed
  // for the sum to be a volume.
  double sum = 0;
  for (vtkIdType c = 0; c < pd->GetNumberOfCells(); ++c) {
    const Loop l = cellIds(pd, c);
    const P3 a = pointOf(pd, l[0]);
    for (size_t k = 1; k + 1 < l.size(); ++k) {
      const P3 b = pointOf(pd, l[k]), d = pointOf(pd, l[k + 1]);
      sum += a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) +
             a[2] * (b[0] * d[1] - b[1] * d[0]);
    }
  }
  return sum;
}

void expectNear(const P3& got, const P3& want, const std::string& what)
{
  // The tolerance is absolute and suits meshes with coordinates of about one. Larger test meshes
  // would need a wider one because of float storage.
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(got[k], want[k], 1e-5) << what << " axis " << k;
}

// VTK hands a warning's text to an observer of WarningEvent as the call data. The cast in Execute
// holds only for events that carry text, so register this command for those alone.
struct WarningRecorder : vtkCommand
{
  static WarningRecorder* New() { return new WarningRecorder; }
  void Execute(vtkObject*, unsigned long, void* text) override { messages.push_back(static_cast<const char*>(text)); }
  std::vector<std::string> messages;
};

} // namespace

// --- One step on small meshes: counts, positions and which quads share which new points ------------

struct MeshCase
{
  const char* name;
  std::function<Mesh()> make;
  // Expected number of faces + edges + used vertices of the input, written out by hand so that it
  // also checks Reference. The tetrahedron gives 4 + 6 + 4 = 14.
  vtkIdType points;
  // One quad per polygon corner: the pyramid gives 4 + 4 * 3 = 16.
  vtkIdType quads;
};

TEST(CatmullClarkFilter, OneStepMatchesTheTextbookRulesAndSharesEveryNewPoint)
{
  const MeshCase cases[] = {
      {"cube", cube, 26, 24},        {"tetrahedron", tetrahedron, 14, 12}, {"two triangles", twoTriangles, 11, 6},
      {"open grid", grid, 25, 16},   {"pyramid", pyramid, 18, 16},         {"three cells on one edge", fin, 15, 9},
      {"triangle sphere", sphere, 34 + 96 + 64, 192},
  };
  for (const MeshCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh mesh = c.make();
    const Reference ref(mesh);
    auto out = subdivide(toPolyData(mesh), 1);
    ASSERT_EQ(out->GetNumberOfPoints(), c.points);
    ASSERT_EQ(out->GetNumberOfPoints(), vtkIdType(ref.pointCount()));
    // The counts are asserted, not just expected, because the loops below index output cells and
    // would run past the end if there were too few.
    ASSERT_EQ(out->GetNumberOfCells(), c.quads);
    EXPECT_EQ(out->GetNumberOfVerts() + out->GetNumberOfLines() + out->GetNumberOfStrips(), 0);
    EXPECT_EQ(out->GetPointData()->GetNumberOfArrays(), 0);

    // Each new point stands for exactly one face, edge or vertex of the input.
    std::map<std::string, vtkIdType> idOf;
    std::set<vtkIdType> used;
    // Checks both directions. A key seen before must come back with the same id, so neighbouring
    // quads really share the point; a new key must bring an id no other key holds, so different
    // elements are not merged.
    auto same = [&](const std::string& key, vtkIdType id) {
      auto [it, fresh] = idOf.emplace(key, id);
      EXPECT_EQ(it->second, id) << key << " has two new points";
      if (fresh) {
        EXPECT_TRUE(used.insert(id).second) << key << " shares point " << id << " with another element";
      }
    };
    // Runs on across all polygons, because the output keeps the input cell order and gives each
    // polygon as many consecutive quads as it has corners.
    vtkIdType quad = 0;
    for (size_t i = 0; i < mesh.polys.size(); ++i) {
      const Loop& l = mesh.polys[i];
      const size_t n = l.size();
      for (size_t k = 0; k < n; ++k, ++quad) {
        // Quad k sits at corner b = l[k + 1], between the edges a-b and b-d. For the last k the
        // modulo wraps around, so b is the polygon's first corner.
        const vtkIdType a = l[k], b = l[(k + 1) % n], d = l[(k + 2) % n];
        const Loop q = cellIds(out, quad);
        ASSERT_EQ(q.size(), 4u);
        const auto eab = Reference::key(a, b), ebd = Reference::key(b, d);
        expectNear(pointOf(out, q[0]), ref.vertex.at(b), "vertex " + std::to_string(b));
        expectNear(pointOf(out, q[1]), ref.edge.at(eab), "edge " + std::to_string(a) + "-" + std::to_string(b));
        expectNear(pointOf(out, q[2]), ref.face[i], "face " + std::to_string(i));
        expectNear(pointOf(out, q[3]), ref.edge.at(ebd), "edge " + std::to_string(b) + "-" + std::to_string(d));
        same("v" + std::to_string(b), q[0]);
        same("e" + std::to_string(eab.first) + "_" + std::to_string(eab.second), q[1]);
        same("f" + std::to_string(i), q[2]);
        same("e" + std::to_string(ebd.first) + "_" + std::to_string(ebd.second), q[3]);
      }
    }
    // Every output point must have been reached through some quad, which rules out points that no
    // cell uses.
    EXPECT_EQ(used.size(), size_t(out->GetNumberOfPoints()));
  }
}

TEST(CatmullClarkFilter, CubeCornersAndEdgesLandWhereTheRulesPutThem)
{
  auto out = subdivide(toPolyData(cube()), 1);
  ASSERT_EQ(out->GetNumberOfPoints(), 26);
  // Points run per input cell: its face point, its new edge points, its new corner points.
  // Cell 0 is the bottom face 0, 3, 2, 1 of the cube.
  expectNear(pointOf(out, 0), {0, 0, -1}, "face point of the bottom");
  // The ends add up to (-2, 0, -2) and the centroids of the bottom and the x = -1 side to (-1, 0,
  // -1). A quarter of the total is (-0.75, 0, -0.75).
  expectNear(pointOf(out, 1), {-0.75, 0, -0.75}, "edge 0-3");
  // Here n = 3, each coordinate of F is -1/3 and of R is -2/3, so (F + 2R) / 3 = (-1/3 - 4/3) / 3
  // = -5/9. The id is 5 because the face point and four edge points come first.
  expectNear(pointOf(out, 5), {-5.0 / 9, -5.0 / 9, -5.0 / 9}, "corner 0");
  expectNear(pointOf(out, 6), {-5.0 / 9, 5.0 / 9, -5.0 / 9}, "corner 3");
  // The first quad of a cell sits at its second corner and runs V(p1), E(p0, p1), F, E(p1, p2).
  EXPECT_EQ(cellIds(out, 0), (Loop{6, 1, 0, 2}));
  // The last quad wraps around to the cell's first corner: corner 0 is point 5, edge 1-0 is point
  // 4, the face is 0 and edge 0-3 is point 1.
  EXPECT_EQ(cellIds(out, 3), (Loop{5, 4, 0, 1}));
}

// --- Levels and winding ----------------------------------------------------------------------------

TEST(CatmullClarkFilter, EachStepQuadruplesAndReversesTheWinding)
{
  struct Case
  {
    int levels;
    vtkIdType quads;
    vtkIdType points;
    // A quad runs corner, incoming edge, face, outgoing edge, which is against the input's
    // direction. One step therefore flips the sign of the volume and a second restores it.
    bool outward;
  } cases[] = {{1, 24, 26, false}, {2, 96, 98, true}, {3, 384, 386, false}};
  auto input = toPolyData(cube());
  ASSERT_GT(signedVolume(input), 0.0);
  double previous = signedVolume(input) / 6.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    auto out = subdivide(input, c.levels);
    EXPECT_EQ(out->GetNumberOfCells(), c.quads);
    EXPECT_EQ(out->GetNumberOfPoints(), c.points); // closed: V - E + F = 2
    const double volume = signedVolume(out);
    EXPECT_EQ(volume > 0, c.outward) << volume;
    // Every step cuts the corners further: the volume shrinks but the solid stays around the centre.
    EXPECT_LT(std::abs(volume) / 6.0, previous);
    EXPECT_GT(std::abs(volume) / 6.0, 2.0);
    previous = std::abs(volume) / 6.0;
  }
  // Two steps equal one step applied twice.
  auto twice = subdivide(subdivide(input, 1), 1);
  auto two = subdivide(input, 2);
  // Equal counts make the index loop valid. The loop then also requires both routes to number
  // their points alike, not merely to produce the same shape.
  ASSERT_EQ(twice->GetNumberOfPoints(), two->GetNumberOfPoints());
  for (vtkIdType i = 0; i < two->GetNumberOfPoints(); ++i)
    expectNear(pointOf(two, i), pointOf(twice, i), "point " + std::to_string(i));
}

TEST(CatmullClarkFilter, NoStepsLeaveTheOutputEmptyEvenAfterAnEarlierRun)
{
  auto filter = vtkSmartPointer<vtkCatmullClarkFilter>::New();
  auto input = toPolyData(tetrahedron());
  ASSERT_EQ(subdivide(input, 1, filter)->GetNumberOfCells(), 12);
  // The same filter has just produced 12 quads, so leftovers in its output would show here.
  // INT_MIN covers the most negative request.
  for (int levels : {0, -1, INT_MIN}) {
    SCOPED_TRACE(levels);
    auto out = subdivide(input, levels, filter);
    EXPECT_EQ(out->GetNumberOfPoints(), 0);
    EXPECT_EQ(out->GetNumberOfCells(), 0);
  }
}

TEST(CatmullClarkFilter, InputIsLeftAsItWas)
{
  auto input = toPolyData(pyramid());
  auto before = vtkSmartPointer<vtkPolyData>::New();
  before->DeepCopy(input);
  // The time of a vtkPolyData also covers its points and cell arrays, so an in-place edit that is
  // marked as modified shows up here too.
  const vtkMTimeType mtime = input->GetMTime();
  const int references = input->GetReferenceCount();
  for (int levels : {1, 3}) {
    auto filter = vtkSmartPointer<vtkCatmullClarkFilter>::New();
    subdivide(input, levels, filter);
    // Disconnects the input so the filter gives up its hold on it. Only then can the reference
    // count be compared with the one taken before the loop.
    filter->SetInputData(nullptr);
  }
  EXPECT_EQ(input->GetReferenceCount(), references);
  EXPECT_EQ(input->GetMTime(), mtime);
  ASSERT_EQ(input->GetNumberOfPoints(), before->GetNumberOfPoints());
  ASSERT_EQ(input->GetNumberOfCells(), before->GetNumberOfCells());
  for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
    EXPECT_EQ(pointOf(input, i), pointOf(before, i));
  for (vtkIdType c = 0; c < input->GetNumberOfCells(); ++c)
    EXPECT_EQ(cellIds(input, c), cellIds(before, c));
}

// --- Dirty and empty input ---------------------------------------------------------------------------

TEST(CatmullClarkFilter, CellsThatAreNoPolygonsAreLeftOut)
{
  const Mesh clean = tetrahedron();
  // Each case below adds only cells that must be ignored, so the result has to equal this one in
  // counts, positions and point order.
  const auto want = subdivide(toPolyData(clean), 1);
  struct Case
  {
    const char* name;
    std::function<void(vtkPolyData*)> spoil;
  } cases[] = {
      {"vertex and line cells", [](vtkPolyData* pd) {
         auto verts = vtkSmartPointer<vtkCellArray>::New();
         const vtkIdType v[] = {0};
         verts->InsertNextCell(1, v);
         auto lines = vtkSmartPointer<vtkCellArray>::New();
         const vtkIdType l[] = {0, 1, 2};
         lines->InsertNextCell(3, l);
         pd->SetVerts(verts);
         pd->SetLines(lines);
       }},
      {"polygons of one or two points", [](vtkPolyData* pd) {
         // The last one has three ids but a single distinct corner, so counting ids alone would
         // let it through.
         const vtkIdType a[] = {1}, b[] = {2, 3}, c[] = {3, 3, 3};
         pd->GetPolys()->InsertNextCell(1, a);
         pd->GetPolys()->InsertNextCell(2, b);
         pd->GetPolys()->InsertNextCell(3, c);
       }},
      {"polygon naming points the mesh lacks", [](vtkPolyData* pd) {
         // Valid ids here are 0 to 3. One polygon exceeds the upper bound and the other is
         // negative, so both ends of the range are tested.
         const vtkIdType a[] = {0, 1, 99}, b[] = {0, -5, 2};
         pd->GetPolys()->InsertNextCell(3, a);
         pd->GetPolys()->InsertNextCell(3, b);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since spoil changes the mesh in place and the additions would
    // otherwise pile up.
    auto input = toPolyData(clean);
    c.spoil(input);
    auto out = subdivide(input, 1);
    ASSERT_EQ(out->GetNumberOfPoints(), want->GetNumberOfPoints());
    ASSERT_EQ(out->GetNumberOfCells(), want->GetNumberOfCells());
    EXPECT_EQ(out->GetNumberOfVerts() + out->GetNumberOfLines(), 0);
    for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
      expectNear(pointOf(out, i), pointOf(want, i), "point " + std::to_string(i));
  }
}

TEST(CatmullClarkFilter, RepeatedCornersCollapseIntoOnePolygonCorner)
{
  // Square with its corners 1 and 3 listed twice and the first repeated at the end.
  Mesh m = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 1, 2, 3, 3, 0}}};
  // The seven listed ids reduce to 0, 1, 2, 3. That leaves 4 quads and 1 face + 4 edge + 4 corner
  // points = 9.
  auto out = subdivide(toPolyData(m), 1);
  EXPECT_EQ(out->GetNumberOfCells(), 4);
  EXPECT_EQ(out->GetNumberOfPoints(), 9);
}

TEST(CatmullClarkFilter, EmptyInputGivesEmptyOutputForAnyNumberOfSteps)
{
  for (int levels : {1, 5, INT_MAX}) {
    SCOPED_TRACE(levels);
    auto filter = vtkSmartPointer<vtkCatmullClarkFilter>::New();
    auto recorder = vtkSmartPointer<WarningRecorder>::New();
    filter->AddObserver(vtkCommand::WarningEvent, recorder);
    auto none = vtkSmartPointer<vtkPolyData>::New();
    auto out = subdivide(none, levels, filter);
    EXPECT_EQ(out->GetNumberOfPoints(), 0);
    EXPECT_EQ(out->GetNumberOfCells(), 0);
    // Points without polygons are not carried over, so the output has no points at all.
    auto pointsOnly = toPolyData({{{0, 0, 0}, {1, 0, 0}}, {}});
    EXPECT_EQ(subdivide(pointsOnly, levels, filter)->GetNumberOfPoints(), 0);
    EXPECT_TRUE(recorder->messages.empty()) << "nothing grows, so nothing was cut short";
  }
}

// --- Size guard ----------------------------------------------------------------------------------

TEST(CatmullClarkFilter, StepsStopAtTheOutputSizeLimitWithAWarning)
{
  struct Case
  {
    int levels;
    vtkIdType limit;
    vtkIdType quads;
    bool warned;
  } cases[] = {
      {2, 96, 96, false}, {3, 96, 96, true}, {1000, 100, 96, true}, {INT_MAX, 400, 384, true}, {1, 23, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " steps within " + std::to_string(c.limit));
    auto filter = vtkSmartPointer<vtkCatmullClarkFilter>::New();
    auto recorder = vtkSmartPointer<WarningRecorder>::New();
    filter->AddObserver(vtkCommand::WarningEvent, recorder);
    filter->SetMaximumNumberOfOutputCells(c.limit);
    auto out = subdivide(toPolyData(cube()), c.levels, filter);
    EXPECT_EQ(out->GetNumberOfCells(), c.quads);
    EXPECT_EQ(!recorder->messages.empty(), c.warned);
    if (c.warned) {
      EXPECT_NE(recorder->messages[0].find("limit of " + std::to_string(c.limit)), std::string::npos)
          << recorder->messages[0];
    }
  }
}

TEST(CatmullClarkFilter, StepsWithinLimitNeverOverflows)
{
  struct Case
  {
    // Total number of polygon corners, which equals the quads after the first step. Each further
    // step multiplies by four, so k steps need sides * 4^(k - 1) cells.
    vtkIdType sides;
    int requested;
    vtkIdType limit;
    // With no sides nothing grows and all requested steps are granted. With 3 sides and a 64-bit
    // id, 3 * 4^30 = 3 * 2^60 still fits but 3 * 2^62 does not, hence 31. Starting from
    // VTK_ID_MAX, one multiplication would already overflow.
    int steps;
  } cases[] = {
      {24, 1, 1000, 1},      {24, 3, 384, 3},        {24, 3, 383, 2},        {24, INT_MAX, 24, 1},
      {25, 5, 24, 0},        {0, 7, 10, 7},          {24, 0, 1000, 0},       {24, -3, 1000, 0},
      {3, INT_MAX, VTK_ID_MAX, 31}, {VTK_ID_MAX, 2, VTK_ID_MAX, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vtkCatmullClarkFilter::StepsWithinLimit(c.sides, c.requested, c.limit), c.steps)
        << c.sides << " sides, " << c.requested << " steps, limit " << c.limit;
}

// --- Class conventions ---------------------------------------------------------------------------

TEST(CatmullClarkFilter, FollowsVtkClassConventions)
{
  auto filter = vtkSmartPointer<vtkCatmullClarkFilter>::New();
  EXPECT_STREQ(filter->GetClassName(), "vtkCatmullClarkFilter");
  for (const char* name : {"vtkCatmullClarkFilter", "vtkPolyDataAlgorithm", "vtkAlgorithm", "vtkObject"})
    EXPECT_TRUE(filter->IsA(name)) << name;
  EXPECT_FALSE(filter->IsA("vtkImageAlgorithm"));
  EXPECT_EQ(filter->GetNumberOfSubdivisions(), 1);

  const vtkMTimeType t0 = filter->GetMTime();
  filter->SetNumberOfSubdivisions(1);
  EXPECT_EQ(filter->GetMTime(), t0) << "storing the same value marks the filter modified";
  filter->SetNumberOfSubdivisions(-7);
  EXPECT_GT(filter->GetMTime(), t0);
  EXPECT_EQ(filter->GetNumberOfSubdivisions(), -7) << "the number of steps is stored unclamped";
  // Unlike the number of steps, the limit is clamped, and its smallest value is 1.
  filter->SetMaximumNumberOfOutputCells(-5);
  EXPECT_EQ(filter->GetMaximumNumberOfOutputCells(), 1);

  // NewInstance returns a reference the caller owns. TakeSmartPointer adopts it without adding
  // another, so the object is freed at the end of the test.
  auto other = vtk::TakeSmartPointer(filter->NewInstance());
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(other->GetClassName(), "vtkCatmullClarkFilter");
  // The new object has the default of 1, not the -7 set on the filter it came from: NewInstance
  // copies the class, not the settings.
  EXPECT_EQ(vtkCatmullClarkFilter::SafeDownCast(other)->GetNumberOfSubdivisions(), 1);
}

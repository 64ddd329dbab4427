// Synchronized-templates case table and contouring kernel: the table against the
// marching-cubes geometry it is built from, the kernel against VTK's own iso-surface
// filters on small distance fields, and the kernel's rules (crossings at grid points,
// gradients, normals, attributes, refusals).
#include "vtkfilters/synchronized_templates_3d.h"
#include "tests/vtkfilters/error_log.h"
#include "vtkfilters/synchronized_templates_cases.h"
#include "vtkfilters/synchronized_templates_kernel.h"

#include <gtest/gtest.h>

#include <vtkBitArray.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkInformation.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkMarchingCubes.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkShortArray.h>
#include <vtkSmartPointer.h>
#include <vtkSynchronizedTemplates3D.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <set>
#include <vector>

namespace {

using Tri = std::array<int, 3>;

// Returns the triangles stored for one key as triples of edge numbers. index[key] is the offset of
// the key's list inside the shared lists array, and a negative entry ends the list, so a key whose
// offset points straight at a terminator gives an empty vector.
std::vector<Tri> trianglesOfKey(int key) {
  const kvtk::TemplateCaseTable& t = kvtk::templateCaseTable();
  std::vector<Tri> out;
  for (const int* p = t.lists + t.index[key]; *p >= 0; p += 3) out.push_back({p[0], p[1], p[2]});
  return out;
}

// Inside bit (0 or 1) of the cube corner at pos under the given marching-cubes case, where bit c
// of the case belongs to row c of kMarchingCubesCorners. A position that is no cube corner gives
// -1.
int cornerState(int mcCase, const int pos[3]) {
  for (int c = 0; c < 8; ++c)
    if (kvtk::kMarchingCubesCorners[c][0] == pos[0] && kvtk::kMarchingCubesCorners[c][1] == pos[1] &&
        kvtk::kMarchingCubesCorners[c][2] == pos[2])
      return (mcCase >> c) & 1;
  return -1;
}

// ---------------------------------------------------------------- case table

TEST(SynchronizedTemplatesCases, TellingRowsGiveTheirKeysAndTriangles) {
  // The keys can be worked out by hand: a crossed edge e sets bit 11 - e, and corner bit 0x80 of
  // the case sets bit 12. Case 1 crosses edges 0, 1 and 2, so its key is 2048 + 1024 + 512 = 3584.
  // Case 254 is its complement: same edges plus 4096 gives 7680, and the triangle runs the other
  // way round, {0, 2, 1}. Case 255 crosses nothing and keeps just the 4096.
  struct Row {
    int mcCase, key;
    std::vector<Tri> tris;
  } rows[] = {
      {0, 0, {}},
      {1, 3584, {{0, 1, 2}}},
      {2, 2432, {{0, 4, 3}}},
      {3, 1920, {{3, 1, 2}, {4, 3, 2}}},
      {15, 688, {{4, 7, 2}, {7, 6, 2}}},
      {65, 3603, {{0, 1, 2}, {10, 11, 7}}},
      {128, 4133, {{9, 6, 11}}},
      {254, 7680, {{0, 2, 1}}},
      {255, 4096, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mcCase);
    EXPECT_EQ(kvtk::templateKeyOfCase(r.mcCase), r.key);
    EXPECT_EQ(trianglesOfKey(r.key), r.tris);
  }
}

TEST(SynchronizedTemplatesCases, EdgesFollowTheMarchingCubesGeometry) {
  // Indexed by marching-cubes edge, holding the template edge. A source triangle 0, 3, 8 therefore
  // becomes 0, 1, 2, which is the triangle expected for case 1 above.
  const int expected[12] = {0, 3, 5, 1, 8, 10, 11, 9, 2, 4, 6, 7};
  for (int e = 0; e < 12; ++e) EXPECT_EQ(kvtk::templateEdgeOfMarchingCubesEdge(e), expected[e]) << e;
  EXPECT_EQ(kvtk::templateEdgeOfMarchingCubesEdge(12), -1);
}

TEST(SynchronizedTemplatesCases, SizesAndTriangleCountsOfTheWholeTable) {
  const kvtk::TemplateCaseTable& t = kvtk::templateCaseTable();
  // 820 triangles take 2460 entries. The 254 cases that have triangles add one terminator each,
  // and one more terminator at offset 0 serves the empty lists: 2460 + 254 + 1 = 2715.
  EXPECT_EQ(t.listSize, 2715);
  EXPECT_EQ(t.lists[0], -1);
  std::set<int> keys;
  std::map<int, int> casesWithCount;
  int triangles = 0;
  for (int c = 0; c < 256; ++c) {
    keys.insert(kvtk::templateKeyOfCase(c));
    int n = int(trianglesOfKey(kvtk::templateKeyOfCase(c)).size());
    ++casesWithCount[n];
    triangles += n;
  }
  // No two cases may share a key, or one triangle list would have to serve two different corner
  // patterns.
  EXPECT_EQ(keys.size(), 256u);
  EXPECT_EQ(triangles, 820);
  // The counts cover all 256 cases, and weighting them by triangles per case gives 16 + 100 + 240
  // + 304 + 160 = 820. The two cases without triangles are 0 and 255.
  EXPECT_EQ(casesWithCount, (std::map<int, int>{{0, 2}, {1, 16}, {2, 50}, {3, 80}, {4, 76}, {5, 32}}));
  int empty = 0;
  for (int key = 0; key < kvtk::kTemplateKeyCount; ++key) empty += trianglesOfKey(key).empty();
  EXPECT_EQ(empty, 7936 + 2);  // the keys of no case, and cases 0 and 255
  // Besides the two real cases 0 and 4096, these keys claim a single crossed edge: 2048 is edge 0
  // alone and 1 is edge 11 alone, each with and without the 4096 bit. No corner pattern produces
  // that, because going round a cube face the state must change an even number of times.
  for (int key : {0, 4096, 2048, 1, 4096 + 2048, 4096 + 1}) EXPECT_TRUE(trianglesOfKey(key).empty()) << key;
}

// For every corner pattern: triangles use only crossed edges, every crossed edge is
// used, each triangle's three corners differ, and every triangle faces the same way
// relative to the inside corners (the row's corner order is kept, never flipped).
TEST(SynchronizedTemplatesCases, EveryPatternUsesItsCrossedEdgesFacingOneWay) {
  // Midpoint of an edge in unit-cube coordinates. It stands in for the crossing, since the facing
  // of a triangle is judged here from the corner pattern without sample values.
  auto mid = [](int e, double out[3]) {
    for (int a = 0; a < 3; ++a)
      out[a] = 0.5 * (kvtk::kTemplateEdgeEnds[e][0][a] + kvtk::kTemplateEdgeEnds[e][1][a]);
  };
  // Slot 1 counts triangles whose normal points toward the inside corners, slot 0 the others, a
  // zero dot product included.
  int facing[2] = {0, 0};
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    std::set<int> crossed, used;
    // An edge is crossed when exactly one of its two ends is inside. This is worked out from the
    // corner positions alone, independently of the key, so it can be compared with what the table
    // uses.
    for (int e = 0; e < 12; ++e)
      if (cornerState(c, kvtk::kTemplateEdgeEnds[e][0]) != cornerState(c, kvtk::kTemplateEdgeEnds[e][1]))
        crossed.insert(e);
    int key = kvtk::templateKeyOfCase(c);
    for (const Tri& tri : trianglesOfKey(key)) {
      EXPECT_TRUE(tri[0] != tri[1] && tri[1] != tri[2] && tri[0] != tri[2]);
      double m[3][3], towardInside[3] = {0, 0, 0};
      for (int v = 0; v < 3; ++v) {
        EXPECT_TRUE(crossed.count(tri[v])) << "edge " << tri[v];
        used.insert(tri[v]);
        mid(tri[v], m[v]);
        // Picks the end of the crossed edge that lies inside: end 0 if its state is set, otherwise
        // end 1, which must then be the inside one.
        const int* endIn = kvtk::kTemplateEdgeEnds[tri[v]][cornerState(c, kvtk::kTemplateEdgeEnds[tri[v]][0]) ? 0 : 1];
        // Adds up the steps from the three edge midpoints to their inside ends. The sum gives a
        // direction toward the inside that does not depend on the order of the triangle's corners.
        for (int a = 0; a < 3; ++a) towardInside[a] += endIn[a] - m[v][a];
      }
      double u[3], w[3];
      for (int a = 0; a < 3; ++a) u[a] = m[1][a] - m[0][a], w[a] = m[2][a] - m[0][a];
      // Cross product of the two sides leaving corner 0, so swapping two corners of the triangle
      // flips its sign and with it the sign of d.
      double nrm[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      double d = nrm[0] * towardInside[0] + nrm[1] * towardInside[1] + nrm[2] * towardInside[2];
      ++facing[d > 0 ? 1 : 0];
    }
    // Set equality works both ways: a triangle on an uncrossed edge and a crossed edge left
    // without a triangle both fail here.
    EXPECT_EQ(used, crossed);
    EXPECT_EQ((key & kvtk::kTemplateCurrentPointBit) != 0, bool(c & 0x80));
  }
  // One of the two counters has to stay at zero over the whole table. Which one is left open,
  // since only consistency matters here; the outward direction is tested on a real surface with
  // the normals further down.
  EXPECT_EQ(facing[0] == 0 || facing[1] == 0, true) << facing[0] << " / " << facing[1];
}

TEST(SynchronizedTemplatesCases, MalformedSourceRowsAreRefused) {
  static int rows[256][16];
  // Static storage starts out as zeros, and 0 is a valid edge number, so each row has to be filled
  // with -1 before it counts as empty.
  for (auto& r : rows) std::fill(std::begin(r), std::end(r), -1);
  int index[kvtk::kTemplateKeyCount], lists[64], size = 0;
  // One well-formed row as the baseline. The steps below each break one thing and first undo the
  // break before it, so that every refusal has a single cause.
  rows[1][0] = 0, rows[1][1] = 3, rows[1][2] = 8;
  EXPECT_TRUE(kvtk::buildTemplateCaseTable(rows, index, lists, 64, &size));
  // The shared terminator at offset 0, three edges and the list's own terminator make five
  // entries.
  EXPECT_EQ(size, 5);
  rows[1][2] = 12;  // no such edge
  EXPECT_FALSE(kvtk::buildTemplateCaseTable(rows, index, lists, 64, &size));
  rows[1][2] = 8, rows[1][3] = 9;  // not a whole triangle
  EXPECT_FALSE(kvtk::buildTemplateCaseTable(rows, index, lists, 64, &size));
  for (int i = 0; i < 16; ++i) rows[2][i] = 0;  // no terminator
  // Ends row 1 after its three edges again, so the refusal that follows comes from row 2 alone.
  rows[1][3] = -1;
  EXPECT_FALSE(kvtk::buildTemplateCaseTable(rows, index, lists, 64, &size));
}

// ---------------------------------------------------------------- kernel

struct Volume {
  // Sample counts per axis, not cell counts: 4 samples span 3 cubes, and an axis with 1 sample has
  // no cube at all.
  int dims[3];
  // Position of sample (0, 0, 0) and the distance between neighbouring samples on each axis.
  double origin[3], spacing[3];
};

// A volume whose samples come from f(x, y, z) at the grid positions, as `Array`.
template <class Array, class F>
vtkSmartPointer<vtkImageData> makeVolume(const Volume& v, F f, const char* name = "density") {
  auto img = vtkSmartPointer<vtkImageData>::New();
  img->SetDimensions(v.dims[0], v.dims[1], v.dims[2]);
  img->SetOrigin(v.origin[0], v.origin[1], v.origin[2]);
  img->SetSpacing(v.spacing[0], v.spacing[1], v.spacing[2]);
  auto a = vtkSmartPointer<Array>::New();
  a->SetName(name);
  // The first factor is widened to vtkIdType so that the whole product is computed in that type.
  a->SetNumberOfTuples(vtkIdType(v.dims[0]) * v.dims[1] * v.dims[2]);
  // Ids advance with x fastest, then y, then z. That is the order in which vtkImageData numbers
  // its points, so the loops have to stay nested this way for a sample to land at its own
  // position.
  vtkIdType id = 0;
  for (int k = 0; k < v.dims[2]; ++k)
    for (int j = 0; j < v.dims[1]; ++j)
      for (int i = 0; i < v.dims[0]; ++i)
        a->SetValue(id++, f(v.origin[0] + i * v.spacing[0], v.origin[1] + j * v.spacing[1],
                            v.origin[2] + k * v.spacing[2]));
  img->GetPointData()->SetScalars(a);
  return img;
}

// Runs the kernel directly over the whole image, without a pipeline. A null array means the
// image's active scalars. Whether the kernel accepted the input is reported through ran and not
// asserted here, so the refusal tests can share this helper.
vtkSmartPointer<vtkPolyData> contour(vtkImageData* img, const kvtk::TemplateContourSettings& st,
                                     vtkDataArray* array = nullptr, bool* ran = nullptr,
                                     std::vector<double>* progress = nullptr) {
  auto out = vtkSmartPointer<vtkPolyData>::New();
  int ext[6];
  img->GetExtent(ext);
  // Stays an empty function when no progress is wanted, and that is what the kernel then receives.
  std::function<void(double)> report;
  if (progress) report = [progress](double f) { progress->push_back(f); };
  // The same extent is passed twice: once as the samples present and once as the block to contour.
  // They differ only in the test for a block that reaches past the samples.
  bool ok = kvtk::contourImageBlock(st, img, ext, ext,
                                    array ? array : img->GetPointData()->GetScalars(), out, report);
  if (ran) *ran = ok;
  return out;
}

// Sets just the contour values. Normals and scalars are on by default, as the tests that read them
// without asking rely on, and a test that wants them off says so itself.
kvtk::TemplateContourSettings settingsFor(std::vector<double> values) {
  kvtk::TemplateContourSettings st;
  st.values = std::move(values);
  return st;
}

// Point ids of each output triangle in cell order, so entry t belongs to cell t. A cell with
// another number of points fails the test and is left out, which would shift the entries after it.
std::vector<Tri> trianglesOf(vtkPolyData* pd) {
  std::vector<Tri> out;
  vtkCellArray* polys = pd->GetPolys();
  if (!polys) return out;
  // NewIterator hands over a reference that the caller owns. TakeSmartPointer adopts it without
  // adding another, so the iterator is released at the end of the function.
  auto it = vtk::TakeSmartPointer(polys->NewIterator());
  for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell()) {
    vtkIdType n;
    const vtkIdType* ids;
    it->GetCurrentCell(n, ids);
    EXPECT_EQ(n, 3);
    if (n == 3) out.push_back({int(ids[0]), int(ids[1]), int(ids[2])});
  }
  return out;
}

// Maps every point of `a` to the point of `b` within `tol` (brute force: small volumes).
std::vector<int> matchPoints(vtkPolyData* a, vtkPolyData* b, double tol) {
  // Entries stay -1 for points without a partner. The first partner in range wins, so tol has to
  // be well below the distance between neighbouring surface points.
  std::vector<int> map(a->GetNumberOfPoints(), -1);
  for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i) {
    double p[3], q[3];
    a->GetPoint(i, p);
    for (vtkIdType j = 0; j < b->GetNumberOfPoints(); ++j) {
      b->GetPoint(j, q);
      if (std::fabs(p[0] - q[0]) < tol && std::fabs(p[1] - q[1]) < tol && std::fabs(p[2] - q[2]) < tol) {
        map[i] = int(j);
        break;
      }
    }
  }
  return map;
}

// Brings a triangle to a standard starting corner by rotation only, which keeps its orientation.
// {5, 9, 2} goes through {9, 2, 5} to {2, 5, 9}, while the opposite triangle {5, 2, 9} becomes {2,
// 9, 5}, so the two still compare as different.
Tri rotateToSmallest(Tri t) {
  while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
  return t;
}

// The kernel's surface is VTK's own: same points, same triangles in the same
// orientation as VTK's marching cubes, same triangle count as VTK's synchronized templates.
TEST(SynchronizedTemplatesKernel, SphereDistanceFieldsMatchVtksIsoSurfaces) {
  // The centres lie off the grid. In the third case the radius of 3.05 exceeds the centre's
  // distance to the low x and z faces, so the surface is open there; the other spheres fit inside
  // their volumes and give closed surfaces.
  struct Case {
    const char* name;
    Volume vol;
    double centre[3];
    std::vector<double> values;
  } cases[] = {
      {"unit grid", {{12, 11, 10}, {0, 0, 0}, {1, 1, 1}}, {5.3, 5.1, 4.7}, {3.7}},
      {"shifted, uneven spacing", {{9, 14, 8}, {-2, 1, 0.5}, {0.7, 0.4, 0.9}}, {1.1, 3.6, 3.4}, {2.3}},
      {"sphere cut by the faces", {{8, 8, 8}, {0, 0, 0}, {1, 1, 1}}, {2.2, 3.3, 1.4}, {3.05}},
      {"two shells", {{13, 13, 13}, {0, 0, 0}, {1, 1, 1}}, {6.2, 5.9, 6.1}, {2.35, 4.45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = makeVolume<vtkDoubleArray>(c.vol, [&](double x, double y, double z) {
      return std::sqrt((x - c.centre[0]) * (x - c.centre[0]) + (y - c.centre[1]) * (y - c.centre[1]) +
                       (z - c.centre[2]) * (z - c.centre[2]));
    });
    auto mine = contour(img, settingsFor(c.values));

    vtkNew<vtkMarchingCubes> mc;
    vtkNew<vtkSynchronizedTemplates3D> st;
    mc->SetInputData(img);
    st->SetInputData(img);
    for (size_t i = 0; i < c.values.size(); ++i) {
      mc->SetValue(int(i), c.values[i]);
      st->SetValue(int(i), c.values[i]);
    }
    mc->Update();
    st->Update();
    vtkPolyData* ref = mc->GetOutput();

    // Without this floor two empty surfaces would agree in every comparison below.
    ASSERT_GT(mine->GetNumberOfPolys(), 20);
    EXPECT_EQ(mine->GetNumberOfPolys(), st->GetOutput()->GetNumberOfPolys());
    EXPECT_EQ(mine->GetNumberOfPolys(), ref->GetNumberOfPolys());
    EXPECT_EQ(mine->GetNumberOfPoints(), ref->GetNumberOfPoints());
    // The two filters may number their points differently, so triangles can be compared only after
    // translating this kernel's ids into the reference's ids by position.
    std::vector<int> map = matchPoints(mine, ref, 1e-5);
    EXPECT_EQ(std::count(map.begin(), map.end(), -1), 0);
    // Multisets, so that a triangle produced twice by one side is not hidden.
    std::multiset<Tri> expected, got;
    for (const Tri& t : trianglesOf(ref)) expected.insert(rotateToSmallest(t));
    for (const Tri& t : trianglesOf(mine))
      got.insert(rotateToSmallest({map[t[0]], map[t[1]], map[t[2]]}));
    EXPECT_TRUE(got == expected) << "triangles differ from VTK's marching cubes";
  }
}

TEST(SynchronizedTemplatesKernel, NormalsPointOutOfABrightSphereAndScalarsCarryTheValue) {
  Volume vol{{11, 11, 11}, {0, 0, 0}, {1, 1, 1}};
  const double cx = 5.2, cy = 4.9, cz = 5.1;
  // The field is 4 minus the distance to the centre, so values fall going outward and the surface
  // for 1.0 is a sphere of radius 3.
  auto img = makeVolume<vtkFloatArray>(vol, [&](double x, double y, double z) {
    return float(4.0 - std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz)));
  });
  auto st = settingsFor({1.0});
  st.computeGradients = true;
  auto out = contour(img, st);
  vtkDataArray* normals = out->GetPointData()->GetNormals();
  vtkDataArray* grads = out->GetPointData()->GetVectors();
  vtkDataArray* scalars = out->GetPointData()->GetScalars();
  ASSERT_TRUE(normals && grads && scalars);
  EXPECT_STREQ(normals->GetName(), "Normals");
  EXPECT_STREQ(grads->GetName(), "Gradients");
  EXPECT_STREQ(scalars->GetName(), "density");
  ASSERT_GT(out->GetNumberOfPoints(), 50);
  for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i) {
    double p[3], n[3], g[3];
    out->GetPoint(i, p);
    normals->GetTuple(i, n);
    grads->GetTuple(i, g);
    double r[3] = {p[0] - cx, p[1] - cy, p[2] - cz};
    double rl = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-5);
    // Cosine of the angle between the normal and the outward radius. Dividing by rl is enough
    // because the normal was just checked to have length 1.
    EXPECT_GT((n[0] * r[0] + n[1] * r[1] + n[2] * r[2]) / rl, 0.9) << "point " << i;
    // The gradient points toward rising values, here inward, so it runs against the radius while
    // the normal runs along it.
    EXPECT_LT(g[0] * r[0] + g[1] * r[1] + g[2] * r[2], 0.0);
    // Exact comparison is possible because the contour value itself is stored, not an interpolated
    // sample.
    EXPECT_EQ(scalars->GetTuple1(i), 1.0);
    // Distance is not linear along a grid edge, so linear interpolation places points slightly off
    // the true radius of 3.
    EXPECT_NEAR(rl, 3.0, 0.1);
  }
}

// Gradients: central differences inside (factor 0.5), one-sided differences on the
// volume's faces, each divided by the spacing, blended along the edge.
TEST(SynchronizedTemplatesKernel, GradientsUseCentralAndOneSidedDifferences) {
  Volume vol{{4, 2, 2}, {0, 0, 0}, {0.5, 2, 1}};
  // Samples along x: 0, 1, 4, 9 (x index squared); y and z add nothing.
  auto img = makeVolume<vtkDoubleArray>(vol, [](double x, double, double) { return 4 * x * x; });
  // 0.5 lies between the first two samples, 0 and 1, and nowhere else along x.
  auto st = settingsFor({0.5});
  st.computeGradients = true;
  // With normals off, the gradients have to be delivered on their own, and no normals array may
  // appear.
  st.computeNormals = false;
  auto out = contour(img, st);
  // The crossing sits halfway between x index 0 and 1 on each of the 4 x-edges.
  ASSERT_EQ(out->GetNumberOfPoints(), 4);
  vtkDataArray* g = out->GetPointData()->GetVectors();
  ASSERT_TRUE(g);
  EXPECT_EQ(out->GetPointData()->GetNormals(), nullptr);
  for (vtkIdType i = 0; i < 4; ++i) {
    double p[3];
    out->GetPoint(i, p);
    EXPECT_NEAR(p[0], 0.25, 1e-6);
    // At index 0 (a face): (1 - 0) / 0.5 = 2; at index 1: 0.5 (4 - 0) / 0.5 = 4; halfway: 3.
    EXPECT_NEAR(g->GetComponent(i, 0), 3.0, 1e-6);
    EXPECT_NEAR(g->GetComponent(i, 1), 0.0, 1e-9);
    EXPECT_NEAR(g->GetComponent(i, 2), 0.0, 1e-9);
  }
}

// A crossing at a grid point (sample equal to the value) or within 1e-9 of one makes
// no point; every point lies strictly inside its edge and every triangle has three
// different, valid points.
TEST(SynchronizedTemplatesKernel, CrossingsAtGridPointsMakeNoPoints) {
  struct Case {
    const char* name;
    double value;
    // The nudge of 4e-9 leaves those samples just above 128. Toward a neighbour of 122 the
    // crossing then lies 4e-9 / 6, about 6.7e-10 of the edge, from the grid point, which is inside
    // the 1e-9 limit.
    double nudge;  // added to the samples equal to 128
  } cases[] = {{"sample equals the value", 128.0, 0.0},
               {"sample within 1e-9 of the value", 128.0, 1e-10 * 40},
               {"value between samples", 127.5, 0.0}};
  Volume vol{{7, 7, 7}, {0, 0, 0}, {1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = makeVolume<vtkDoubleArray>(vol, [&](double x, double y, double z) {
      // floor makes all samples whole numbers. 128 occurs where the squared distance from the
      // centre is 8, as at offset (2, 2, 0): 100 + 10 * 2.828 = 128.28, cut to 128.
      double s = std::floor(100.0 + 10.0 * std::sqrt((x - 3) * (x - 3) + (y - 3) * (y - 3) + (z - 3) * (z - 3)));
      return s == 128.0 ? s + c.nudge : s;
    });
    auto out = contour(img, settingsFor({c.value}));
    int onGrid = 0;
    for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i) {
      double p[3];
      out->GetPoint(i, p);
      // Counts points with three whole coordinates. On this unit grid those are exactly the grid
      // points.
      onGrid += p[0] == std::round(p[0]) && p[1] == std::round(p[1]) && p[2] == std::round(p[2]);
    }
    EXPECT_EQ(onGrid, 0);
    for (const Tri& t : trianglesOf(out)) {
      EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
      for (int id : t) { EXPECT_TRUE(id >= 0 && id < out->GetNumberOfPoints()); }
    }
    // Only 127.5, which no whole-number sample can equal, is required to give triangles. The other
    // two cases are checked just for the validity of whatever they produce.
    if (c.value == 127.5) { EXPECT_GT(out->GetNumberOfPolys(), 0); }
  }
  // A lone sample at the value in an empty volume gives nothing at all.
  auto lone = makeVolume<vtkShortArray>(Volume{{3, 3, 3}, {0, 0, 0}, {1, 1, 1}},
                                        [](double x, double y, double z) { return short(x == 1 && y == 1 && z == 1 ? 128 : 0); });
  // Each of the six edges at the centre could be crossed only at the centre sample itself, so all
  // of them drop out, and the triangles that would have used them go too.
  auto out = contour(lone, settingsFor({128}));
  EXPECT_EQ(out->GetNumberOfPoints(), 0);
  EXPECT_EQ(out->GetNumberOfPolys(), 0);
}

TEST(SynchronizedTemplatesKernel, NotANumberCountsAsInsideAndMakesNoPoint) {
  Volume vol{{3, 3, 3}, {0, 0, 0}, {1, 1, 1}};
  // A position interpolated toward a NaN sample would itself be NaN, so the six edges around the
  // centre must not give points even though their other ends are ordinary zeros.
  auto img = makeVolume<vtkFloatArray>(vol, [](double x, double y, double z) {
    return x == 1 && y == 1 && z == 1 ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
  });
  auto out = contour(img, settingsFor({0.5}));
  EXPECT_EQ(out->GetNumberOfPoints(), 0);
  // The same volume with 1 at the centre: six points around it.
  auto ref = makeVolume<vtkFloatArray>(vol, [](double x, double y, double z) {
    return x == 1 && y == 1 && z == 1 ? 1.0f : 0.0f;
  });
  EXPECT_EQ(contour(ref, settingsFor({0.5}))->GetNumberOfPoints(), 6);
  // The six points form an octahedron around the centre, with one triangle in each of the eight
  // cubes that meet there.
  EXPECT_EQ(contour(ref, settingsFor({0.5}))->GetNumberOfPolys(), 8);
}

// Several values are swept one after another with their own points; progress runs
// from 0 to 1 over all of them.
TEST(SynchronizedTemplatesKernel, SeveralValuesKeepTheirOwnPoints) {
  Volume vol{{9, 9, 9}, {0, 0, 0}, {1, 1, 1}};
  auto img = makeVolume<vtkUnsignedCharArray>(vol, [](double x, double y, double z) {
    return (unsigned char)(std::min(255.0, 30.0 * std::sqrt((x - 4.1) * (x - 4.1) + (y - 3.8) * (y - 3.8) + (z - 4.3) * (z - 4.3))));
  });
  // Samples are whole numbers and both values end in .5, so no crossing is lost at a grid point.
  // Each value is contoured alone first to give the counts that the joint run has to add up to.
  auto a = contour(img, settingsFor({45.5}));
  auto b = contour(img, settingsFor({75.5}));
  std::vector<double> progress;
  auto both = contour(img, settingsFor({45.5, 75.5}), nullptr, nullptr, &progress);
  ASSERT_GT(a->GetNumberOfPolys(), 0);
  ASSERT_GT(b->GetNumberOfPolys(), 0);
  EXPECT_EQ(both->GetNumberOfPoints(), a->GetNumberOfPoints() + b->GetNumberOfPoints());
  EXPECT_EQ(both->GetNumberOfPolys(), a->GetNumberOfPolys() + b->GetNumberOfPolys());
  vtkDataArray* s = both->GetPointData()->GetScalars();
  ASSERT_TRUE(s);
  // The first point carries the first value and the last point the second, which shows the order
  // in which the values are swept.
  EXPECT_EQ(s->GetTuple1(0), 45.5);
  EXPECT_EQ(s->GetTuple1(both->GetNumberOfPoints() - 1), 75.5);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // Each value sweeps 9 slices, so entry 9 is the tenth report, with 9 of 18 slices done: 9 / 18 =
  // 0.5.
  EXPECT_NEAR(progress[9], 0.5, 1e-12);  // the second value's first slice
}

// Other point arrays are interpolated onto the new points, the contoured array is not;
// cell arrays are copied from the cube each triangle came from; a component of a
// multi-component array contours like that component alone.
TEST(SynchronizedTemplatesKernel, AttributesFollowTheirPointsAndCubes) {
  Volume vol{{6, 5, 4}, {0, 0, 0}, {1, 1, 1}};
  auto img = makeVolume<vtkDoubleArray>(vol, [](double x, double y, double z) { return x + 0.3 * y + 0.1 * z; }, "ramp");
  // "xcoord" as the active scalars, the contoured ramp as a second (3-component) array.
  vtkIdType n = img->GetNumberOfPoints();
  vtkNew<vtkDoubleArray> xs, ramp3;
  xs->SetName("xcoord");
  ramp3->SetName("ramp3");
  ramp3->SetNumberOfComponents(3);
  ramp3->SetNumberOfTuples(n);
  xs->SetNumberOfTuples(n);
  vtkDataArray* ramp = img->GetPointData()->GetScalars();
  for (vtkIdType i = 0; i < n; ++i) {
    double p[3];
    img->GetPoint(i, p);
    xs->SetValue(i, p[0]);
    // Components 0 and 2 are constant and never cross 2.45. Reading the wrong component would give
    // an empty surface and not a subtly different one.
    ramp3->SetTuple3(i, -1.0, ramp->GetTuple1(i), 7.0);
  }
  vtkNew<vtkIntArray> cellIds;
  cellIds->SetName("cellId");
  cellIds->SetNumberOfTuples(img->GetNumberOfCells());
  // Every cell stores its own id, so a copied value names the cube it was taken from.
  for (vtkIdType c = 0; c < img->GetNumberOfCells(); ++c) cellIds->SetValue(c, int(c));
  img->GetCellData()->AddArray(cellIds);
  img->GetPointData()->AddArray(ramp3);
  img->GetPointData()->AddArray(xs);
  // The array has to be in the point data before it can be made active by name. The active scalars
  // now differ from the contoured array, which is passed to the kernel explicitly.
  img->GetPointData()->SetActiveScalars("xcoord");

  auto st = settingsFor({2.45});
  st.arrayComponent = 1;
  st.computeNormals = false;
  auto out = contour(img, st, ramp3);
  ASSERT_GT(out->GetNumberOfPolys(), 0);
  vtkDataArray* xOut = out->GetPointData()->GetArray("xcoord");
  ASSERT_TRUE(xOut);
  // ramp3 is the contoured array, so its three components are not carried over. Its name comes
  // back on the single-component contour values, as the next checks show.
  EXPECT_EQ(out->GetPointData()->GetNumberOfArrays(), 3);  // ramp, xcoord and the contour values
  ASSERT_TRUE(out->GetPointData()->GetScalars());
  EXPECT_STREQ(out->GetPointData()->GetScalars()->GetName(), "ramp3");
  EXPECT_EQ(out->GetPointData()->GetScalars()->GetNumberOfComponents(), 1);
  for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i) {
    double p[3];
    out->GetPoint(i, p);
    // The array holds each sample's x, which linear interpolation reproduces exactly up to
    // rounding, so it has to match the point's own x.
    EXPECT_NEAR(xOut->GetTuple1(i), p[0], 1e-6);
    EXPECT_NEAR(p[0] + 0.3 * p[1] + 0.1 * p[2], 2.45, 1e-5);  // on the plane
  }
  vtkDataArray* cOut = out->GetCellData()->GetArray("cellId");
  ASSERT_TRUE(cOut);
  std::vector<Tri> tris = trianglesOf(out);
  for (size_t t = 0; t < tris.size(); ++t) {
    // Starts above any coordinate in this volume, so the first corner always replaces it. The 1e-9
    // added before floor keeps a coordinate a hair below a whole number from falling into the cube
    // before.
    double lo[3] = {1e9, 1e9, 1e9};
    for (int v : tris[t]) {
      double p[3];
      out->GetPoint(v, p);
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], std::floor(p[a] + 1e-9));
    }
    // The triangle's cube is the one holding its points' lowest grid coordinates.
    double cube[3] = {lo[0], lo[1], lo[2]};
    // Cell ids of a 6 x 5 x 4 sample grid, which has 5 cubes per row and 4 rows per slice. Cube
    // (2, 1, 1) is 2 + 5 * (1 + 4 * 1) = 27.
    int expected = int(cube[0] + 5 * (cube[1] + 4 * cube[2]));
    EXPECT_EQ(int(cOut->GetTuple1(vtkIdType(t))), expected) << "triangle " << t;
  }
  // Same surface as contouring the ramp itself.
  auto single = contour(img, settingsFor({2.45}), ramp);
  EXPECT_EQ(single->GetNumberOfPolys(), out->GetNumberOfPolys());
  EXPECT_EQ(single->GetNumberOfPoints(), out->GetNumberOfPoints());
}

// Inputs that cannot be contoured leave the output empty and say so.
TEST(SynchronizedTemplatesKernel, RefusesWhatItCannotContour) {
  // One sample along x leaves no cube to contour.
  Volume flat{{1, 5, 5}, {0, 0, 0}, {1, 1, 1}};
  Volume cube{{4, 4, 4}, {0, 0, 0}, {1, 1, 1}};
  auto field = [](double x, double y, double z) { return x + y + z; };
  auto flatImg = makeVolume<vtkDoubleArray>(flat, field);
  auto img = makeVolume<vtkDoubleArray>(cube, field);
  vtkNew<vtkBitArray> bits;
  // The length matches the image, so the array's type is the only thing left to refuse.
  bits->SetNumberOfTuples(img->GetNumberOfPoints());
  struct Case {
    const char* name;
    vtkImageData* image;
    vtkDataArray* array;
    int component;
  } cases[] = {
      {"flat volume", flatImg, nullptr, 0},
      {"component past the last", img, nullptr, 1},
      {"negative component", img, nullptr, -1},
      {"bit array", img, bits, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = settingsFor({4.5});
    st.arrayComponent = c.component;
    // Starts as true, so a false afterwards must have come from the kernel.
    bool ran = true;
    auto out = contour(c.image, st, c.array, &ran);
    EXPECT_FALSE(ran);
    EXPECT_EQ(out->GetNumberOfPoints(), 0);
    EXPECT_EQ(out->GetNumberOfPolys(), 0);
  }
  // A block reaching past the samples present is cut to them.
  auto out = vtkSmartPointer<vtkPolyData>::New();
  // The block asks for x up to 9 and y from -4, while samples exist only from 0 to 3. Cut back, it
  // equals the whole volume, so its triangle count must match an ordinary run.
  int whole[6] = {0, 3, 0, 3, 0, 3}, block[6] = {0, 9, -4, 3, 0, 3};
  EXPECT_TRUE(kvtk::contourImageBlock(settingsFor({4.5}), img, whole, block,
                                      img->GetPointData()->GetScalars(), out));
  EXPECT_EQ(out->GetNumberOfPolys(), contour(img, settingsFor({4.5}))->GetNumberOfPolys());
}

// ---------------------------------------------------------------- filter

double sphereField(double x, double y, double z) {
  // Distance from a centre that lies off the grid on all three axes. The filter tests share this
  // field.
  return std::sqrt((x - 4.3) * (x - 4.3) + (y - 4.6) * (y - 4.6) + (z - 4.1) * (z - 4.1));
}

// Records what the filter reports through its ErrorEvent.
TEST(SynchronizedTemplatesFilter, PipelineGivesVtksSurfaceAndNormals) {
  auto img = makeVolume<vtkShortArray>(Volume{{10, 11, 9}, {0, 0, 0}, {1, 1, 1}},
                                       [](double x, double y, double z) { return short(100 * sphereField(x, y, z)); });
  // Both classes have the same name. The leading :: on the next declaration selects VTK's own
  // class as the reference.
  vtkNew<kvtk::vtkSynchronizedTemplates3D> mine;
  vtkNew<::vtkSynchronizedTemplates3D> ref;
  mine->SetInputData(img);
  ref->SetInputData(img);
  // Samples are distances times 100 cut to whole numbers, so 310.5 is a sphere of radius about 3.1
  // and never equals a sample.
  mine->SetValue(0, 310.5);
  ref->SetValue(0, 310.5);
  mine->Update();
  ref->Update();
  vtkPolyData* a = mine->GetOutput();
  vtkPolyData* b = ref->GetOutput();
  ASSERT_GT(a->GetNumberOfPolys(), 50);
  EXPECT_EQ(a->GetNumberOfPolys(), b->GetNumberOfPolys());
  ASSERT_EQ(a->GetNumberOfPoints(), b->GetNumberOfPoints());
  std::vector<int> map = matchPoints(a, b, 1e-4);
  vtkDataArray* na = a->GetPointData()->GetNormals();
  vtkDataArray* nb = b->GetPointData()->GetNormals();
  ASSERT_TRUE(na && nb);
  for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i) {
    // Stops the test at an unmatched point, because map[i] is used as a tuple index just below.
    ASSERT_GE(map[i], 0) << "point " << i;
    double u[3], v[3];
    na->GetTuple(i, u);
    nb->GetTuple(map[i], v);
    // Both normals have unit length, so the dot product is the cosine of the angle between them;
    // 0.999 allows about 2.6 degrees.
    EXPECT_GT(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], 0.999) << "point " << i;
  }
  EXPECT_STREQ(a->GetPointData()->GetScalars()->GetName(), "density");
  const int* ee = mine->GetExecuteExtent();
  // Extents are inclusive on both ends: 10 samples run from 0 to 9.
  EXPECT_EQ(std::vector<int>(ee, ee + 6), (std::vector<int>{0, 9, 0, 10, 0, 8}));
}

// The block each piece contours, and the input block it asks for (one layer more on
// the inner sides when gradients or normals are computed).
TEST(SynchronizedTemplatesFilter, PiecesSplitTheVolumeAndAskForTheirNeighbours) {
  struct Case {
    const char* name;
    int piece, pieces;
    bool normals, gradients;
  } cases[] = {
      {"whole, normals", 0, 1, true, false}, {"first half, normals", 0, 2, true, false},
      {"second half, gradients", 1, 2, false, true}, {"second half, plain", 1, 2, false, false},
      {"third of three, plain", 2, 3, false, false},
  };
  auto img = makeVolume<vtkFloatArray>(Volume{{10, 10, 10}, {0, 0, 0}, {1, 1, 1}},
                                       [](double x, double y, double z) { return float(sphereField(x, y, z)); });
  vtkNew<kvtk::vtkSynchronizedTemplates3D> whole;
  whole->SetInputData(img);
  whole->SetValue(0, 3.3);
  whole->Update();
  // The triangle count of an undivided run is the reference for the sum of the two halves.
  const vtkIdType total = whole->GetOutput()->GetNumberOfPolys();
  std::map<int, vtkIdType> trianglesByPieces;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtkNew<kvtk::vtkSynchronizedTemplates3D> f;
    f->SetInputData(img);
    f->SetValue(0, 3.3);
    f->SetComputeNormals(c.normals);
    f->SetComputeGradients(c.gradients);
    // Piece number, number of pieces and no ghost levels. Any extra layer in the request below
    // therefore comes from the filter's own need for neighbouring samples.
    f->UpdatePiece(c.piece, c.pieces, 0);
    const int* e = f->GetExecuteExtent();
    int asked[6];
    // The update extent left on the input information is the block the filter asked its source
    // for.
    f->GetInputInformation()->Get(vtkStreamingDemandDrivenPipeline::UPDATE_EXTENT(), asked);
    for (int a = 0; a < 6; ++a) {
      // Even entries are lower sides and odd entries upper sides. A side on the volume's border
      // does not grow, since there are no samples beyond it: with normals on, a block covering 0
      // to 4 of the 0 to 9 range asks for 0 to 5.
      const bool border = e[a] == (a % 2 ? 9 : 0);
      const int grow = (c.normals || c.gradients) && !border ? (a % 2 ? 1 : -1) : 0;
      EXPECT_EQ(asked[a], e[a] + grow) << "side " << a;
    }
    // A single piece must cover everything. Otherwise the block's cube count is held below 729 for
    // two pieces and below 364 for three, so a piece that took the whole volume would fail.
    if (c.pieces == 1)
      EXPECT_EQ(std::vector<int>(e, e + 6), (std::vector<int>{0, 9, 0, 9, 0, 9}));
    else
      EXPECT_LT((e[1] - e[0]) * (e[3] - e[2]) * (e[5] - e[4]), 9 * 9 * 9 / (c.pieces - 1));
    // Piece 1 of 2 occurs twice in the table, and the later, plain run's count is the one kept.
    // The first half runs with normals, so its extra input layer must not add triangles.
    if (c.pieces == 2) trianglesByPieces[c.piece] = f->GetOutput()->GetNumberOfPolys();
  }
  // The two halves share their seam's points but no cube: their triangles add up.
  EXPECT_EQ(trianglesByPieces[0] + trianglesByPieces[1], total);
}

TEST(SynchronizedTemplatesFilter, RefusalsAndTheirMessages) {
  auto img = makeVolume<vtkDoubleArray>(Volume{{5, 5, 5}, {0, 0, 0}, {1, 1, 1}},
                                        [](double x, double y, double z) { return x + y + z; });
  vtkNew<vtkDoubleArray> rgb;
  rgb->SetName("rgb");
  rgb->SetNumberOfComponents(3);
  rgb->SetNumberOfTuples(img->GetNumberOfPoints());
  // The contents play no part in the refusals; the array is there for its three components.
  rgb->Fill(1.0);
  img->GetPointData()->AddArray(rgb);
  auto flat = makeVolume<vtkDoubleArray>(Volume{{1, 6, 6}, {0, 0, 0}, {1, 1, 1}},
                                         [](double x, double y, double z) { return x + y + z; });
  struct Case {
    const char* name;
    vtkImageData* image;
    const char* array;
    int component;
    const char* message;  // nullptr: silent
  } cases[] = {
      {"component 3 of 3", img, "rgb", 3,
       "Scalars have 3 components. ArrayComponent must be smaller than 3\n\n"},
      {"negative component", img, "rgb", -1, "Scalars have 3 components."},
      {"flat volume", flat, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtkNew<kvtk::vtkSynchronizedTemplates3D> f;
    // Attached before the update so that errors raised while the filter executes are caught.
    ErrorLog log(f);
    f->SetInputData(c.image);
    // Without a name the filter keeps its default choice of input array.
    if (c.array) f->SetInputArrayToProcess(0, 0, 0, vtkDataObject::FIELD_ASSOCIATION_POINTS, c.array);
    f->SetArrayComponent(c.component);
    f->SetValue(0, 2.5);
    f->Update();
    EXPECT_EQ(f->GetOutput()->GetNumberOfPoints(), 0);
    EXPECT_EQ(f->GetOutput()->GetNumberOfPolys(), 0);
    if (!c.message) {
      EXPECT_TRUE(log.texts.empty());
      continue;
    }
    // Exactly one message is expected, and the assertion stops here otherwise because texts[0] is
    // read next.
    ASSERT_EQ(log.texts.size(), 1u);
    // The prefix contains the filter's address, so it has to be built for each run. The cast
    // prints the pointer as a vtkObject.
    std::ostringstream head;
    head << "ERROR: In VTK\\vtkSynchronizedTemplates3D_modified, line 715\nvtkSynchronizedTemplates3D ("
         << static_cast<vtkObject*>(f.GetPointer()) << "): ";
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test.
    EXPECT_EQ(log.texts[0].rfind(head.str(), 0), 0u) << log.texts[0];
    EXPECT_NE(log.texts[0].find(c.message), std::string::npos) << log.texts[0];
  }
}

TEST(SynchronizedTemplatesFilter, SettingsClassAndPrintout) {
  vtkNew<kvtk::vtkSynchronizedTemplates3D> f;
  EXPECT_STREQ(f->GetClassName(), "vtkSynchronizedTemplates3D");
  EXPECT_TRUE(f->IsA("vtkPolyDataAlgorithm"));
  EXPECT_EQ(f->GetComputeNormals(), 1);
  EXPECT_EQ(f->GetComputeGradients(), 0);
  EXPECT_EQ(f->GetComputeScalars(), 1);
  EXPECT_EQ(f->GetArrayComponent(), 0);
  // The modification time decides whether a pipeline executes again, so it must move when a
  // setting really changes and stay put when it does not.
  vtkMTimeType t0 = f->GetMTime();
  f->SetComputeNormals(1);
  EXPECT_EQ(f->GetMTime(), t0);  // unchanged value, unchanged time
  f->ComputeNormalsOff();
  vtkMTimeType t1 = f->GetMTime();
  EXPECT_GT(t1, t0);
  f->SetValue(1, 7.5);  // the contour values' own time counts
  EXPECT_GT(f->GetMTime(), t1);
  // Setting index 1 on a fresh filter grows the list to two values.
  EXPECT_EQ(f->GetNumberOfContours(), 2);
  EXPECT_EQ(f->GetValues()[1], 7.5);
  std::ostringstream os;
  f->ComputeGradientsOn();
  f->SetArrayComponent(2);
  f->PrintSelf(os, vtkIndent());
  // Normals read Off because they were switched off above. Each line is searched for on its own,
  // so text from the base classes may surround it.
  for (const char* line : {"Compute Normals: Off\n", "Compute Gradients: On\n", "Compute Scalars: On\n",
                           "ArrayComponent: 2\n"})
    EXPECT_NE(os.str().find(line), std::string::npos) << line;
  std::ostringstream rev;
  f->CollectRevisions(rev);
  EXPECT_EQ(rev.str(), "vtkSynchronizedTemplates3D $Revision: 1.10 $\n");
}

}  // namespace

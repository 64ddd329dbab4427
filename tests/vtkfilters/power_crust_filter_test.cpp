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
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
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

// Jitter of at most +-amount/2 around 1 (scanned samples are never exactly on one
// sphere, circle or plane); amount 0 keeps samples exactly on the shape, which makes
// many Delaunay tetrahedra share their centres.
struct Jitter {
  // The full width of the factor's range, not the deviation to one side: 0.02 gives factors from
  // 0.99 to 1.01.
  double amount = 0.02;
  // Each shape function builds a new Jitter and sets only the amount, so the sequence starts from
  // this seed again and equal arguments give equal clouds. The rerun test relies on that kind of
  // repeatability in its inputs.
  uint32_t state = 12345;
  double next() {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on every
    // platform.
    state = state * 1103515245u + 12345u;
    // Takes the 16 bits above the lowest eight. A value of 0 gives 1 - amount / 2 and 65535 gives
    // 1 + amount / 2.
    return 1.0 + amount * (double((state >> 8) & 0xffff) / 65535.0 - 0.5);
  }
};

// Points spread evenly over a sphere (a golden-angle spiral).
std::vector<P3> spherePoints(int n, double radius, P3 centre = {0, 0, 0}, double jitterAmount = 0.02) {
  std::vector<P3> out;
  Jitter jitter{jitterAmount};
  const double golden = kPi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    // Heights sit in the middle of n equal slabs, and slabs of equal height cut equal areas from a
    // sphere, which keeps the density even. For n = 300 they run from 0.9967 down to -0.9967, so
    // rho stays above zero.
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double rho = std::sqrt(1.0 - z * z);
    const double phi = golden * i;
    // One factor scales all three offsets from the centre, so the jitter moves a sample along its
    // radius and leaves its direction alone.
    const double s = radius * jitter.next();
    out.push_back({centre[0] + s * rho * std::cos(phi), centre[1] + s * rho * std::sin(phi),
                   centre[2] + s * z});
  }
  return out;
}

// A torus around z: tube radius r at distance R from the axis.
std::vector<P3> torusPoints(int around, int tube, double R, double r, double jitterAmount = 0.02) {
  std::vector<P3> out;
  Jitter jitter{jitterAmount};
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      // Odd tube rows are turned by half a step, so neighbouring rows are staggered. With 32 steps
      // around, the shift is 5.625 degrees.
      const double u = 2 * kPi * (i + 0.5 * (j % 2)) / around, v = 2 * kPi * j / tube;
      // The jitter changes the tube radius, so a sample moves along the normal of the torus while
      // its two angles stay fixed.
      const double t = r * jitter.next();
      out.push_back({(R + t * std::cos(v)) * std::cos(u), (R + t * std::cos(v)) * std::sin(u),
                     t * std::sin(v)});
    }
  return out;
}

// The box [-1, 1]^3 with a g x g grid of samples on each face.
std::vector<P3> boxPoints(int g, double jitterAmount) {
  std::vector<P3> out;
  Jitter jitter{jitterAmount};
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < g; ++i)
      for (int j = 0; j < g; ++j) {
        P3 p;
        // Faces come in pairs per axis, the odd one on the positive side: f = 3 gives axis 1 and
        // the face y = 1. The three index expressions below then set every coordinate of p once.
        const int axis = f / 2;
        p[size_t(axis)] = (f % 2 ? 1.0 : -1.0) * jitter.next();
        // Samples lie at cell centres, so without jitter none falls on a box edge: for g = 6 the
        // outermost ones are at -0.8333 and 0.8333.
        p[size_t((axis + 1) % 3)] = (-1.0 + 2.0 * (i + 0.5) / g) * jitter.next();
        p[size_t((axis + 2) % 3)] = (-1.0 + 2.0 * (j + 0.5) / g) * jitter.next();
        out.push_back(p);
      }
  return out;
}

// Zero exactly on the surface, where the largest absolute coordinate is 1. A point such as (0.8,
// 0.1, 0) gives 0.2, its distance to the face x = 1.
double boxDistance(const P3& p) {
  return std::fabs(std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])}) - 1.0);
}

// Works in the half plane through the z axis and p, where the tube is a circle and q is the signed
// offset from its centre. With r = 0 the result is the distance to the core circle, which the
// medial surface test uses. For R = 2, r = 1 the point (2.5, 0, 0) gives 0.5.
double torusDistance(const P3& p, double R, double r) {
  const double q = std::hypot(p[0], p[1]) - R;
  return std::fabs(std::hypot(q, p[2]) - r);
}

vtkSmartPointer<vtkPolyData> cloud(const std::vector<P3>& pts) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  // Must come before the first insertion: vtkPoints stores single precision by default, which
  // would round the samples and disturb the inputs meant to lie exactly on a shape.
  points->SetDataTypeToDouble();
  for (const P3& p : pts) points->InsertNextPoint(p.data());
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(points);
  return data;
}

// Copies the corner ids in their stored order, since inspect() reads the orientation of a face
// from that order.
std::vector<std::vector<vtkIdType>> polygons(vtkPolyData* pd) {
  std::vector<std::vector<vtkIdType>> out;
  vtkNew<vtkIdList> ids;
  vtkCellArray* polys = pd->GetPolys();
  // The traversal position is kept in the cell array itself, so it has to be rewound before each
  // walk.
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
  // Positive when faces run counterclockwise seen from outside, negative when the whole surface is
  // turned inside out.
  double signedVolume = 0.0;
  // Vertices minus edges plus faces: 2 for a closed sphere-like surface, 0 for a torus; a
  // tetrahedron gives 4 - 6 + 4 = 2. The conversions come first so that the subtraction is signed.
  int euler() const { return int(usedPoints) - int(edges) + int(faces); }
};

// Gathers directed edges and volume in one pass over the faces, then pairs the edges up. Every
// face must have at least one corner, because the fan starts from f[0].
SurfaceReport inspect(vtkPolyData* pd) {
  SurfaceReport rep;
  const auto faces = polygons(pd);
  rep.faces = faces.size();
  std::map<std::pair<vtkIdType, vtkIdType>, int> directed;
  std::set<vtkIdType> used;
  for (const auto& f : faces) {
    for (size_t k = 0; k < f.size(); ++k) {
      used.insert(f[k]);
      // The modulo closes the loop from the last corner to the first. On a closed, consistently
      // oriented surface the two faces at an edge walk it in opposite directions, so each
      // direction is counted once.
      ++directed[{f[k], f[(k + 1) % f.size()]}];
    }
    // Fan triangles from the first corner: the divergence theorem gives the volume.
    double p0[3];
    pd->GetPoint(f[0], p0);
    // A triangle gives one fan triangle, a quad two, and a face with fewer than three corners adds
    // no volume.
    for (size_t k = 1; k + 1 < f.size(); ++k) {
      double a[3], b[3];
      pd->GetPoint(f[k], a);
      pd->GetPoint(f[k + 1], b);
      // This is p0 . (a x b) / 6, the signed volume of the tetrahedron from the origin to the fan
      // triangle. On a closed surface the parts outside it cancel, so the origin may lie anywhere.
      rep.signedVolume += (p0[0] * (a[1] * b[2] - a[2] * b[1]) - p0[1] * (a[0] * b[2] - a[2] * b[0]) +
                           p0[2] * (a[0] * b[1] - a[1] * b[0])) / 6.0;
    }
  }
  for (const auto& [edge, count] : directed) {
    auto back = directed.find({edge.second, edge.first});
    // An open edge counts once. If a to b occurs twice and b to a once, both directions count,
    // since each sees the wrong number on one side.
    if (count != 1 || back == directed.end() || back->second != 1) ++rep.unmatchedDirectedEdges;
  }
  // Half the directed edges is the true edge count only when every edge has its reverse, so
  // euler() is meaningful only together with unmatchedDirectedEdges == 0.
  rep.edges = directed.size() / 2;
  rep.usedPoints = used.size();
  return rep;
}

// Runs the whole filter in the constructor and keeps it alive, because out is a plain pointer to
// data the filter owns.
struct Crust {
  vtkSmartPointer<vtkPowerCrustSurfaceReconstruction> filter =
      vtkSmartPointer<vtkPowerCrustSurfaceReconstruction>::Take(vtkPowerCrustSurfaceReconstruction::New());
  vtkPolyData* out = nullptr;
  explicit Crust(const std::vector<P3>& pts, double ratio = 0.6) {
    filter->SetInputData(cloud(pts));
    // Written straight to the field and before Update(), so the value reaches the run without
    // passing through the setter.
    filter->EstimatedSamplingRatio = ratio;
    filter->Update();
    out = filter->GetOutput();
  }
};

}  // namespace

// Checks topology, orientation, volume and distance together, since each alone can be met by a
// wrong surface: a closed surface may be inside out, and one with the right volume may have holes.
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
  // Repeats samples 0, 7, up to 203, all within the original 240, which makes 270 points. The
  // repeats also enter the spacing computed below and make that bound slightly tighter.
  for (int i = 0; i < 30; ++i) withDuplicates.push_back(withDuplicates[size_t(i * 7)]);
  // The origin lies about 6.2 from this centre, outside the sphere of radius 2, so the volume
  // comes out right only if the outer parts cancel.
  const P3 c = {5.0, -3.0, 2.0};
  // Expected volume and area come from the closed formulas; for the torus they are 2 pi^2 R r^2
  // and 4 pi^2 R r with R = 2 and r = 1. The last column is the Euler number, 0 for the two tori.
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
      {"torus sampled exactly on rings", torusPoints(32, 12, 2.0, 1.0, 0.0),
       [](const P3& p) { return torusDistance(p, 2.0, 1.0); }, 2 * kPi * kPi * 2.0, 4 * kPi * kPi * 2.0, 0},
      {"sphere sampled exactly on its surface", spherePoints(300, 1.0, {0, 0, 0}, 0.0),
       [](const P3& p) { return std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0); },
       4.0 / 3.0 * kPi, 4 * kPi, 2},
      {"box", boxPoints(6, 0.02), boxDistance, 8.0, 24.0, 2},
      {"box sampled on exact grids", boxPoints(6, 0.0), boxDistance, 8.0, 24.0, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Crust run(k.points);
    const SurfaceReport rep = inspect(run.out);
    // Stops the case on an empty result, for which the edge check below would pass with nothing to
    // count.
    ASSERT_GT(rep.faces, 20u);
    EXPECT_EQ(rep.unmatchedDirectedEdges, 0);
    EXPECT_EQ(rep.euler(), k.euler);
    // Every output point must be a corner of some face, so no unused points are left in the
    // output.
    EXPECT_EQ(rep.usedPoints, size_t(run.out->GetNumberOfPoints()));
    // Also the orientation check: an inward-facing unit sphere would give about -4.19 instead of
    // 4.19, far outside the 15 percent allowed.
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

namespace {

// Binds a run to fresh containers, as the filter does, for the tests that look at the
// run between its halves.
struct BoundRun {
  vtkSmartPointer<vtkPolyData> input, output, medial;
  explicit BoundRun(const std::vector<P3>& pts, double ratio = 0.6) {
    input = cloud(pts);
    output = vtkSmartPointer<vtkPolyData>::New();
    output->SetPoints(vtkSmartPointer<vtkPoints>::New());
    output->SetPolys(vtkSmartPointer<vtkCellArray>::New());
    medial = vtkSmartPointer<vtkPolyData>::New();
    medial->SetPoints(vtkSmartPointer<vtkPoints>::New());
    medial->SetPolys(vtkSmartPointer<vtkCellArray>::New());
    vtkNew<vtkFloatArray> weights;
    // SetScalars takes its own reference, so the array outlives the local vtkNew.
    medial->GetPointData()->SetScalars(weights);
    pc::RunState& r = pc::runState();
    r.input = input;
    r.output = output;
    r.medialSurface = medial;
    r.samplingRatio = ratio;
  }
  // The destructor body runs before the members are destroyed, so the run state is released while
  // its data objects still exist.
  ~BoundRun() { pc::releasePowerCrust(); }
};

P3 pointOf(vtkPolyData* pd, vtkIdType i) {
  double p[3];
  pd->GetPoint(i, p);
  return {p[0], p[1], p[2]};
}

double norm(const P3& p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

}  // namespace

TEST(PowerCrustFilter, SpherePolesAreLabelledInsideNearTheCentreAndOutsideBeyondTheSurface) {
  const std::vector<P3> pts = spherePoints(300, 1.0);
  BoundRun bound(pts);
  ASSERT_TRUE(pc::runPowerCrustUntilLabelled());
  const pc::RunState& r = pc::runState();
  // Medial point i and pole i belong together; the loop below reads the label from one and the
  // position from the other by the same index.
  ASSERT_EQ(vtkIdType(r.poleCount), bound.medial->GetNumberOfPoints());
  ASSERT_GT(r.poleCount, int(pts.size()));  // most samples give two poles
  ASSERT_EQ(bound.medial->GetPointData()->GetScalars()->GetNumberOfTuples(), vtkIdType(r.poleCount));
  int inner = 0, outer = 0;
  for (int i = 0; i < r.poleCount; ++i) {
    const P3 c = pointOf(bound.medial, i);
    const short label = r.poles[size_t(i)].label;
    SCOPED_TRACE(i);
    if (label == pc::kPoleInner) {
      ++inner;
      // The medial axis of a sphere is its centre; jittered samples spread it a little.
      EXPECT_LT(norm(c), 0.5) << "an inner pole far from the centre";
    } else if (label == pc::kPoleOuter) {
      ++outer;
      EXPECT_GT(norm(c), 1.0) << "an outer pole inside the sphere";
    }
    // The scalar is the pole's weight: |c|^2 minus its squared radius, the radius being
    // the distance to the nearest sample (the pole is a Voronoi vertex of the samples).
    double nearest = 1e300;
    // Finds the radius by brute force over all samples, independently of the hull. For a pole at
    // the centre the nearest sample is about 1 away, so its weight should be about 0 - 1 = -1.
    for (const P3& s : pts)
      nearest = std::min(nearest, std::hypot(c[0] - s[0], c[1] - s[1], c[2] - s[2]));
    const double weight = bound.medial->GetPointData()->GetScalars()->GetTuple1(i);
    // The tolerance grows with |c|^2 because the weights are held in single precision and outer
    // poles can lie far away, where a fixed bound would be too strict.
    EXPECT_NEAR(weight, norm(c) * norm(c) - nearest * nearest, 1e-4 * (1 + norm(c) * norm(c)));
  }
  EXPECT_GT(inner, 10);
  EXPECT_GT(outer, 10);
  // A pole with any other label enters neither count, so this is where an unlabelled one shows up.
  EXPECT_EQ(inner + outer, r.poleCount) << "every pole of a closed sample gets a label";
}

TEST(PowerCrustFilter, MedialSurfaceHoldsThePolesAndTrianglesBetweenInnerPoles) {
  // A torus's medial axis is its core circle: the medial triangles lie near it.
  Crust run(torusPoints(32, 12, 2.0, 1.0));
  vtkPolyData* medial = run.filter->GetMedialSurface();
  // 384 is the number of samples, 32 times 12, so exceeding it means some samples contributed a
  // second pole.
  ASSERT_GT(medial->GetNumberOfPoints(), 384);
  ASSERT_NE(medial->GetPointData()->GetScalars(), nullptr);
  EXPECT_EQ(medial->GetPointData()->GetScalars()->GetNumberOfComponents(), 1);
  EXPECT_EQ(medial->GetPointData()->GetScalars()->GetNumberOfTuples(), medial->GetNumberOfPoints());
  const auto triangles = polygons(medial);
  ASSERT_GT(triangles.size(), 10u);
  for (const auto& t : triangles) {
    ASSERT_EQ(t.size(), 3u);
    for (vtkIdType id : t) {
      ASSERT_LT(id, medial->GetNumberOfPoints());
      const P3 c = pointOf(medial, id);
      // The bound is half the tube radius: corners must lie nearer the core circle than the torus
      // surface, which is 1 away from it.
      EXPECT_LT(torusDistance(c, 2.0, 0.0), 0.5) << "a medial triangle corner far from the core circle";
    }
  }
}

TEST(PowerCrustFilter, InputsThatSpanNoVolumeAreRefusedWithOneError) {
  // Three clouds of lower dimension: a sheared grid at z = 1.5, a line along (1, 2, -3), and one
  // position repeated 20 times. All have at least four points, so they get past the count check.
  std::vector<P3> plane, line, spot;
  for (int x = 0; x < 6; ++x)
    for (int y = 0; y < 6; ++y) plane.push_back({x * 0.3, y * 0.2 + x * 0.01, 1.5});
  for (int i = 0; i < 20; ++i) line.push_back({i * 0.1, i * 0.2, -i * 0.3});
  for (int i = 0; i < 20; ++i) spot.push_back({0.5, 0.25, -1.0});
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<P3> points;
    const char* message;
  } cases[] = {
      {"no points", {}, "Power crust needs at least 4 points, the input has 0"},
      {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, "Power crust needs at least 4 points, the input has 3"},
      {"points on a plane", plane, "Power crust needs points that span a volume"},
      {"points on a line", line, "Power crust needs points that span a volume"},
      {"one spot many times", spot, "Power crust needs points that span a volume"},
      {"a coordinate that is not a number", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, nan}, {1, 1, 1}},
       "Point 3 has a coordinate that is not finite or too large"},
      {"a coordinate far too large", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1e12, 0, 1}, {1, 1, 1}},
       "Point 3 has a coordinate that is not finite or too large"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto filter = vtkSmartPointer<vtkPowerCrustSurfaceReconstruction>::Take(
        vtkPowerCrustSurfaceReconstruction::New());
    // Attached before Update() so that it records the errors of this run.
    ErrorLog log(filter);
    filter->SetInputData(cloud(k.points));
    filter->Update();
    // Exactly one error: a second report from a later step would fail here. It is an ASSERT
    // because texts[0] is read below.
    ASSERT_EQ(log.texts.size(), 1u);
    std::ostringstream head;
    head << "ERROR: In Hybrid\\vtkPowerCrustSurfaceReconstruction, line ";
    // rfind with start 0 matches only at the beginning of the text. The prefix ends before the
    // line number, which is therefore not compared.
    EXPECT_EQ(log.texts[0].rfind(head.str(), 0), 0u) << log.texts[0];
    std::ostringstream who;
    // The message names the object by its address, so the expected text is built from this very
    // filter.
    who << "\nvtkPowerCrustSurfaceReconstruction (" << static_cast<void*>(filter.Get()) << "): " << k.message;
    EXPECT_NE(log.texts[0].find(who.str()), std::string::npos) << log.texts[0];
    EXPECT_EQ(log.texts[0].substr(log.texts[0].size() - 2), "\n\n");
    EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 0);
    EXPECT_EQ(filter->GetOutput()->GetNumberOfPolys(), 0);
    EXPECT_EQ(filter->GetMedialSurface()->GetNumberOfPoints(), 0);
    EXPECT_EQ(pc::siteCount(), 0) << "the failed run released its state";
  }
  // A refused input leaves nothing behind for the next run.
  Crust after(spherePoints(120, 1.0));
  EXPECT_EQ(inspect(after.out).unmatchedDirectedEdges, 0);
  EXPECT_GT(after.out->GetNumberOfPolys(), 20);
}

TEST(PowerCrustFilter, RerunsGiveTheSameResult) {
  // Copies the coordinates out, because the first filter is run again below and its earlier output
  // would no longer be there to compare with.
  auto points = [](vtkPolyData* pd) {
    std::vector<P3> out;
    for (vtkIdType i = 0; i < pd->GetNumberOfPoints(); ++i) out.push_back(pointOf(pd, i));
    return out;
  };
  const std::vector<P3> sphere = spherePoints(200, 1.0);
  Crust first(sphere);
  const auto firstPoints = points(first.out);
  const auto firstFaces = polygons(first.out);
  const auto firstMedial = points(first.filter->GetMedialSurface());
  ASSERT_FALSE(firstFaces.empty());

  // Another input in between, then the same filter again and a second filter.
  Crust other(torusPoints(24, 10, 2.0, 1.0));
  // Without this the pipeline would see nothing new and skip the run, and the comparison would
  // hold without testing anything.
  first.filter->Modified();
  first.filter->Update();
  Crust second(sphere);
  for (Crust* again : {&first, &second}) {
    // Compares doubles for equality without a tolerance, and in order, so point numbering has to
    // repeat as well.
    EXPECT_EQ(points(again->filter->GetOutput()), firstPoints);
    EXPECT_EQ(polygons(again->filter->GetOutput()), firstFaces);
    EXPECT_EQ(points(again->filter->GetMedialSurface()), firstMedial);
  }
}

TEST(PowerCrustFilter, ClassConventionsAndPipelineRequests) {
  auto filter = vtkSmartPointer<vtkPowerCrustSurfaceReconstruction>::Take(
      vtkPowerCrustSurfaceReconstruction::New());
  EXPECT_STREQ(filter->GetClassName(), "vtkPowerCrustSurfaceReconstruction");
  EXPECT_TRUE(filter->IsA("vtkPowerCrustSurfaceReconstruction"));
  EXPECT_TRUE(filter->IsA("vtkPolyDataAlgorithm"));
  EXPECT_DOUBLE_EQ(filter->EstimatedSamplingRatio, 0.6);
  ASSERT_NE(filter->GetMedialSurface(), nullptr);
  std::ostringstream revisions;
  filter->CollectRevisions(revisions);
  EXPECT_EQ(revisions.str(), "vtkPowerCrustSurfaceReconstruction $Revision: 1.4 $\n");

  // Setter keeps the ratio usable; writing it never marks the filter modified.
  const vtkMTimeType before = filter->GetMTime();
  struct Case {
    double in, stored;
  } ratios[] = {{0.3, 0.3}, {-1.0, 0.0}, {std::nan(""), 0.0}, {2.5, 2.5}};
  for (const Case& k : ratios) {
    filter->SetEstimatedSamplingRatio(k.in);
    EXPECT_DOUBLE_EQ(filter->GetEstimatedSamplingRatio(), k.stored) << k.in;
  }
  EXPECT_EQ(filter->GetMTime(), before);

  // No input: "No Input" from the information and the extent requests, nothing else.
  {
    ErrorLog log(filter);
    filter->Update();
    ASSERT_FALSE(log.texts.empty());
    // The number of errors is left open, but each one must be the "No Input" message.
    for (const std::string& t : log.texts) EXPECT_NE(t.find("): No Input\n\n"), std::string::npos) << t;
    EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 0);
  }

  // With an input the ratio written after an update does not make the next update run.
  filter->SetInputData(cloud(spherePoints(100, 1.0)));
  // Puts the default back, since the setter loop above left 2.5 in the field.
  filter->EstimatedSamplingRatio = 0.6;
  filter->Update();
  // The output's modification time serves as the sign of a run: unchanged means the filter did not
  // execute, larger means it rebuilt its output.
  const vtkMTimeType built = filter->GetOutput()->GetMTime();
  ASSERT_GT(filter->GetOutput()->GetNumberOfPolys(), 0);
  filter->EstimatedSamplingRatio = 0.9;
  filter->Update();
  EXPECT_EQ(filter->GetOutput()->GetMTime(), built);
  filter->Modified();
  filter->Update();
  EXPECT_GT(filter->GetOutput()->GetMTime(), built);

  // The program's New answers with our class; PrintSelf prints what the base prints.
  std::ostringstream printed;
  filter->Print(printed);
  EXPECT_EQ(printed.str().find("EstimatedSamplingRatio"), std::string::npos);
  EXPECT_EQ(printed.str().find("MedialSurface"), std::string::npos);
}

TEST(PowerCrustFilter, SamplingRatioDecidesWhichSecondPolesAreKept) {
  // r = 0 makes every feature-size bound infinite: no second pole survives and no pole
  // has an opposite. From r = 1 on no bound is kept and no second pole is rejected.
  const std::vector<P3> pts = spherePoints(150, 1.0);
  struct Case {
    double ratio;
    bool opposites;
  } cases[] = {{0.0, false}, {0.6, true}, {1.0, true}, {2.0, true}};
  int previous = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ratio);
    // Declared inside the loop so that its destructor releases the shared state before the next
    // ratio is bound.
    BoundRun bound(pts, k.ratio);
    ASSERT_TRUE(pc::runPowerCrustUntilLabelled());
    const pc::RunState& r = pc::runState();
    int linked = 0;
    // Counts poles that have an opposite; oppositePoles uses the same index as poles.
    for (int i = 0; i < r.poleCount; ++i) linked += r.oppositePoles[size_t(i)] != nullptr;
    EXPECT_EQ(linked > 0, k.opposites);
    EXPECT_GE(r.poleCount, previous) << "a larger ratio never rejects more second poles";
    if (k.ratio == 0.0) {
      // With no second poles each sample contributes at most one, so the count cannot exceed the
      // 150 samples.
      EXPECT_LE(r.poleCount, int(pts.size()));
    }
    if (k.ratio == 2.0) {
      EXPECT_EQ(r.poleCount, previous) << "no bound at 1 and at 2 alike";
    }
    previous = r.poleCount;
  }
}

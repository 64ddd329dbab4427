// Power crust labelling and face orientation on hand-made inputs: the pole queue, how
// evidence spreads through opposite poles and deeply intersecting neighbours, the
// final pass, the ball intersection value and the orientation of crust faces.
#include "vtkfilters/power_crust_labels.h"
#include "vtkfilters/power_crust_output.h"
#include "vtkfilters/power_crust_run.h"
#include "vtkfilters/power_crust_state.h"

#include <gtest/gtest.h>

#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <cmath>
#include <vector>

namespace pc = kvtk::powercrust;

namespace {

class PowerCrustLabels : public ::testing::Test {
 protected:
  vtkSmartPointer<vtkPolyData> medial = vtkSmartPointer<vtkPolyData>::New();

  // Poles at the given centres (weight 0), read back as second-pass sites, inside a
  // data box of [-1, 1]^3.
  void makePoles(const std::vector<std::array<double, 3>>& centres) {
    pc::releasePowerCrust();
    medial->SetPoints(vtkSmartPointer<vtkPoints>::New());
    auto weights = vtkSmartPointer<vtkFloatArray>::New();
    for (const auto& c : centres) {
      medial->GetPoints()->InsertNextPoint(c.data());
      weights->InsertNextTuple1(0.0);
    }
    medial->GetPointData()->SetScalars(weights);
    pc::RunState& r = pc::runState();
    r.medialSurface = medial;
    for (int a = 0; a < 3; ++a) {
      r.boxMin[a] = -pc::kCoordinateScale;
      r.boxMax[a] = pc::kCoordinateScale;
    }
    pc::beginSitePass(4);
    pc::allocatePoleStorage(long(centres.size()));
    for (size_t i = 0; i < centres.size(); ++i) ASSERT_TRUE(pc::readPoleSite(long(i)));
    r.poleCount = int(centres.size());
  }
  void opposite(int a, int b, double cosine) {
    pc::RunState& r = pc::runState();
    r.oppositeLinkStore.push_back({b, cosine, r.oppositePoles[size_t(a)]});
    r.oppositePoles[size_t(a)] = &r.oppositeLinkStore.back();
    r.oppositeLinkStore.push_back({a, cosine, r.oppositePoles[size_t(b)]});
    r.oppositePoles[size_t(b)] = &r.oppositeLinkStore.back();
  }
  void neighbours(int a, int b, double value) {
    pc::RunState& r = pc::runState();
    r.edgeLinkStore.push_back({0, value, nullptr, b, r.poles[size_t(a)].adjacency});
    r.poles[size_t(a)].adjacency = &r.edgeLinkStore.back();
    r.edgeLinkStore.push_back({0, value, nullptr, a, r.poles[size_t(b)].adjacency});
    r.poles[size_t(b)].adjacency = &r.edgeLinkStore.back();
  }
  const pc::PoleRecord& pole(int i) { return pc::runState().poles[size_t(i)]; }
  void TearDown() override { pc::releasePowerCrust(); }
};

}  // namespace

TEST_F(PowerCrustLabels, QueueHandsOutPolesByPriorityAndRequeuesMixedEvidence) {
  makePoles(std::vector<std::array<double, 3>>(8, {0, 0, 0}));
  pc::RunState& r = pc::runState();
  r.heap.assign(9, pc::PoleHeapEntry{});
  const double priorities[] = {0.5, 2.0, -1.0, 3.5, 0.75, 2.0, 1.0};
  for (int i = 0; i < 7; ++i) pc::heapInsert(i, priorities[i]);
  for (int k = 1; k <= r.heapSize; ++k) {
    EXPECT_EQ(pole(r.heap[size_t(k)].pole).heapIndex, k);
    if (k > 1) {
      EXPECT_LE(r.heap[size_t(k)].priority, r.heap[size_t(k / 2)].priority);
    }
  }
  // Pole 2 (priority -1) gets evidence for both sides: in 4, out 1.5 give 4 - 1.5 - 1.
  r.poles[2].in = 4.0;
  r.poles[2].out = 1.5;
  pc::updatePolePriority(pole(2).heapIndex, 2);
  EXPECT_DOUBLE_EQ(r.heap[size_t(pole(2).heapIndex)].priority, 1.5);
  // A stale index (entry k does not hold the pole) changes nothing.
  pc::updatePolePriority(1, 4);
  const int expected[] = {3, 1, 5, 2, 6, 4, 0};
  for (int want : expected) EXPECT_EQ(pc::heapPop(), want);
  EXPECT_EQ(pc::heapPop(), -1);
}

TEST_F(PowerCrustLabels, LabelsSpreadFromFarPolesThroughOppositeAndDeepNeighbours) {
  // 0: far outside the data box (a seed). 1: opposite pole of 0 for one site.
  // 2: deep neighbour of 1. 3: meets 1 at a right angle only. 4: no links at all.
  // 5: outer neighbour of 0 (shallow) and deep inner neighbour of 2.
  // 6: reached by nothing in the queue; its opposite pole 1 is inner.
  makePoles({{5, 0, 0}, {0, 0, 0}, {0.1, 0, 0}, {0, 0.2, 0}, {0, 0, 0.3}, {0.2, 0.2, 0}, {0, 0, -0.4}});
  opposite(0, 1, -0.99);
  neighbours(1, 2, 0.5);
  neighbours(1, 3, 0.0);
  neighbours(0, 5, 0.1);
  neighbours(2, 5, 0.9);
  pc::RunState& r = pc::runState();
  r.oppositeLinkStore.push_back({1, 0.2, nullptr});  // one-sided: 6 knows 1, 1 does not know 6
  r.oppositePoles[6] = &r.oppositeLinkStore.back();
  pc::labelPoles();

  EXPECT_EQ(pole(0).label, pc::kPoleOuter);
  EXPECT_EQ(pole(1).label, pc::kPoleInner);
  EXPECT_NEAR(pole(1).in, 0.99, 1e-12) << "cosine near -1 carries nearly all the evidence";
  EXPECT_EQ(pole(2).label, pc::kPoleInner);
  EXPECT_NEAR(pole(2).in, 0.99 * 0.5, 1e-12);
  EXPECT_EQ(pole(3).label, pc::kPoleUnlabelled) << "a right angle carries no label";
  EXPECT_EQ(pole(4).label, pc::kPoleUnlabelled) << "a pole without links takes no part";
  EXPECT_EQ(pole(5).label, pc::kPoleInner);
  EXPECT_NEAR(pole(5).out, 0.1, 1e-12);
  EXPECT_NEAR(pole(5).in, 0.99 * 0.5 * 0.9, 1e-12);
  EXPECT_EQ(pole(6).label, pc::kPoleOuter) << "the final pass takes the opposite of its opposite pole";
  EXPECT_EQ(r.heapSize, 0);
}

TEST(PowerCrustGeometry, BallIntersectionIsTheCosineOfTheMeetingAngle) {
  struct Case {
    const char* name;
    double ra, rb, d, value;
  } cases[] = {
      {"concentric equal balls", 1, 1, 0, 1},
      {"right angle (3-4-5)", 3, 4, 5, 0},
      {"touching from outside", 1, 2, 3, -1},
      {"one inside the other", 3, 1, 0.5, (9 + 1 - 0.25) / 6},
      {"a ball of no radius", 0, 2, 1, 0},
  };
  for (const Case& k : cases)
    EXPECT_NEAR(pc::ballIntersection(k.ra * k.ra, k.rb * k.rb, k.d * k.d), k.value, 1e-12) << k.name;
}

TEST(PowerCrustGeometry, CrustFacesTurnFromTheInnerTowardsTheOuterPole) {
  using C = std::array<double, 3>;
  const double inner[3] = {0, 0, 0};
  struct Case {
    const char* name;
    std::vector<C> corners;
    std::array<double, 3> outer;
    bool keeps;
  } cases[] = {
      {"counter-clockwise seen from the outer pole", {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {0, 0, 2}, true},
      {"clockwise seen from the outer pole", {{0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}}, {0, 0, 2}, false},
      // Normal (1, -0.1, -0.1) against direction (1, 0.1, 0.1): only x agrees, but the
      // face does point towards the outer pole.
      {"agreeing in one coordinate only", {{0, 0, 0}, {0.1, 1, 0}, {0.1, 0, 1}}, {1, 0.1, 0.1}, true},
      // The first three corners are in line: the rest of the face decides.
      {"first corners in line", {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {2, 1, 1}, {0, 1, 1}}, {0, 0, 3}, true},
  };
  for (const Case& k : cases)
    EXPECT_EQ(pc::crustFaceKeepsOrder(k.corners.data(), int(k.corners.size()), inner, k.outer.data()), k.keeps)
        << k.name;
}

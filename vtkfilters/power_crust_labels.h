// Second pass of a power crust run, after the regular triangulation of the weighted
// poles is built: power centres (power-diagram vertices), the power-diagram adjacency
// of the poles with how deeply their balls intersect, and the inner/outer labelling of
// the poles by a priority queue seeded with the poles far outside the data. Reads and
// writes runState(); second-pass site i is pole i.
#pragma once

#include "vtkfilters/power_crust_hull.h"

namespace kvtk::powercrust {

// Below or at this adjacency value two neighbouring balls carry no label to each other.
constexpr double kDeepIntersection = 0.0;

// Visit operation of the second pass: links the poles of each edge of s (once per pole
// pair), then computes s's power centre (status 1, or -1 when flat; 0 with infinity).
void computePowerVertex(HullSimplex* s);

// Cosine of the angle at which two polar balls meet: (ra^2 + rb^2 - d^2) / (2 ra rb).
double ballIntersection(double ra2, double rb2, double d2);

// The priority queue of poles (a max-heap in runState().heap, used from index 1).
void heapInsert(int pole, double priority);
void heapify(int k);
void heapUpdate(int k, double priority);
void updatePolePriority(int k, int pole);
// Takes the pole of highest priority off the queue; -1 when the queue is empty.
int heapPop();

void propagateToOpposite(int pole);
void propagateToNeighbours(int pole);
void labelUnlabeledPoles(int poleCount);

// The whole labelling: seeds outside the grown data box, the queue, the final pass.
void labelPoles();

}  // namespace kvtk::powercrust

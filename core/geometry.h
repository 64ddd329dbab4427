// Geometry of the global mesh and shared numeric routines, by topic: bounds, normals,
// transforms, point arrays, intersections and tolerances, measures. New code includes the
// topic header it needs; this header gathers them for the files that use several.
#pragma once

#include "core/bounds.h"
#include "core/intersections.h"
#include "core/mesh_measures.h"
#include "core/normals.h"
#include "core/point_arrays.h"
#include "core/transforms.h"
